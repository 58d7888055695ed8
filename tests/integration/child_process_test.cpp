// The test programs' child processes: a signal reaches the process and what it started, but
// not a Wine desktop; the end of the test (or a time-out) ends them too.
#include "child_process.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Whether `pid` runs. A process whose parent is gone may stay a zombie for as long as
// the machine's first process does not reap it: that one runs no more.
bool Alive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// Waits up to `ms` for `pid` to be gone.
bool GoneWithin(pid_t pid, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!Alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !Alive(pid);
}

// A shell that starts two long sleeps of its own, one of them named as a Wine prefix's
// desktop process, and says their ids.
std::unique_ptr<ChildProcess> ShellWithChildren(pid_t* sleeper, pid_t* desktop) {
  auto shell = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/bin/bash", "-c",
      "sleep 30 & echo $!; (exec -a 'C:\\windows\\system32\\explorer.exe /desktop' sleep 30) & echo $!; "
      "wait"});
  std::string line;
  if (!shell->ReadLine(line, 5000)) return nullptr;
  *sleeper = static_cast<pid_t>(std::atoi(line.c_str()));
  if (!shell->ReadLine(line, 5000)) return nullptr;
  *desktop = static_cast<pid_t>(std::atoi(line.c_str()));
  return shell;
}

// A signal reaches the process and what it started (under Wine, a 64-bit program runs
// in a process of its own beside the one started), but not a Wine desktop, which other
// programs of the prefix go on using.
TEST(ChildProcess, ASignalReachesWhatTheProcessStartedButNotAWineDesktop) {
  pid_t sleeper = 0, desktop = 0;
  auto shell = ShellWithChildren(&sleeper, &desktop);
  ASSERT_TRUE(shell && sleeper > 0 && desktop > 0);
  shell->Signal(SIGKILL);
  EXPECT_EQ(shell->Wait(5000), -1) << "the signal did not end the process";
  EXPECT_TRUE(GoneWithin(sleeper, 5000)) << "the signal did not reach what the process started";
  EXPECT_TRUE(Alive(desktop)) << "the signal reached the Wine desktop";
  kill(sleeper, SIGKILL);
  kill(desktop, SIGKILL);
  EXPECT_TRUE(GoneWithin(desktop, 5000));
}

TEST(ChildProcess, TheEndOfATestEndsWhatItStarted) {
  pid_t sleeper = 0, desktop = 0;
  auto shell = ShellWithChildren(&sleeper, &desktop);
  ASSERT_TRUE(shell && sleeper > 0 && desktop > 0);
  shell.reset();
  EXPECT_TRUE(GoneWithin(sleeper, 5000)) << "a process the test started outlived it";
  kill(sleeper, SIGKILL);
  kill(desktop, SIGKILL);
}

}  // namespace
