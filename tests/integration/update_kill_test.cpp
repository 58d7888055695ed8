// update.exe killed at any moment: the real program and Durnix.dll under Wine, against
// the real update-server on a loopback address, updating an installation of files of
// many sizes in many folders (some new, some unchanged, one read-only), is ended hard
// (SIGKILL to the process, as a power cut spares the disk but nothing else) at moments
// spread over the whole run: a time after the answer, the N-th file being staged, the
// N-th file moved into place, the version just recorded (the last three seen from
// outside, as the staging folder and the version file change), and, with a file whose
// place is blocked so that the install fails and is undone, while it is being undone.
// After each kill:
//   - every installed file is whole: its old bytes or its new ones (a new file: absent
//     or whole), and what the manifest does not name is untouched;
//   - the recorded version is still the old one, unless the install had finished;
//   - every third time the next run is killed too, somewhere in its course;
//   - then a run to its end completes the update: every file new, the new version
//     recorded, nothing of the update's own left behind.
// Run from the Windows test run, which provides Wine, the display and these paths:
// UPDATE_EXE, DURNIX_DLL, UI_DRIVER, TARGET_EXE, WINE_RUN, HARNESS, PUBLISH,
// UPDATE_SERVER, and KILL_PREFIX: a Wine prefix of its own, so that no other test's
// window or program is taken for this one's. UPDATE_KILLS sets the number of kills
// (default 52).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../portable/temp_dir.h"
#include "child_process.h"
#include "test_env.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kOldVersion = 1;
constexpr int kNewVersion = 2;
// The updater's own port, on an address no other test uses.
constexpr char kAddress[] = "127.0.1.17";
// The target program's name: one that no other running test's updater ends.
constexpr char kTarget[] = "KillTarget.exe";

void WriteBytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> ReadIfThere(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return ReadFileBytes(p.string());
}

// What a file holds, in words: the test's files are random bytes, and printing them
// helps no one.
std::string Describe(const std::optional<std::string>& there, const std::optional<std::string>& old,
                     const std::string& now) {
  if (!there) return "missing";
  if (*there == now) return "the new file";
  if (old && *there == *old) return "the old file";
  return std::to_string(there->size()) + " bytes, neither old nor new";
}

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Entry {
  std::string path;                // inside the installation, with '/' (UTF-8)
  std::optional<std::string> old;  // none: new in this version
  std::string now;                 // the published bytes
};

// What a kill left, as far as it shows from outside.
enum class Phase { kUntouched, kStaging, kMoving, kFinished };
const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::kUntouched: return "nothing changed yet";
    case Phase::kStaging: return "downloads staged";
    case Phase::kMoving: return "moves under way (journal)";
    case Phase::kFinished: return "version recorded";
  }
  return "?";
}

class UpdateKill : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"UPDATE_EXE", "DURNIX_DLL", "UI_DRIVER", "TARGET_EXE", "WINE_RUN", "HARNESS",
                          "PUBLISH", "UPDATE_SERVER", "KILL_PREFIX"}) {
      ASSERT_FALSE(Env(v).empty()) << v << " is not set: run this test through the Windows ctest";
    }
    prefix = Env("KILL_PREFIX");
    // The prefix is made on first use and its Wine server kept running for the test,
    // its service processes started away from any test's output.
    ChildProcess up({"/bin/bash", "-c", "source \"$0\" && harness_wine_up \"$1\"", Env("HARNESS"), prefix});
    ASSERT_EQ(up.Wait(180000), 0) << "the test's Wine prefix could not be made";

    MakeFiles();
    published = dir.path() / "published";
    for (const auto& e : entries) WriteBytes(published / e.path, e.now);
    ChildProcess pub({Env("PUBLISH"), published.string(), "--version", std::to_string(kNewVersion)});
    ASSERT_EQ(pub.Wait(60000), 0);

    pristine = dir.path() / "pristine";
    fs::create_directories(pristine);
    fs::copy_file(Env("UPDATE_EXE"), pristine / "update.exe");
    fs::copy_file(Env("DURNIX_DLL"), pristine / "Durnix.dll");
    fs::copy_file(Env("TARGET_EXE"), pristine / kTarget);
    WriteBytes(pristine / (std::string(kTarget) + ".exit"), "");
    WriteBytes(pristine / "update.ini",
               std::string("[update]\r\nhost=") + kAddress + "\r\nExeName=" + kTarget + "\r\n");
    WriteBytes(pristine / "lastVer.txt", "[ver]\r\nlastVer=" + std::to_string(kOldVersion) + "\r\n");
    WriteBytes(pristine / "save.dat", RandomBytes(3000, 99));  // the player's, in no manifest
    for (const auto& e : entries) {
      if (e.old) WriteBytes(pristine / e.path, *e.old);
    }
    fs::permissions(pristine / readOnly,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    for (const auto& f : fs::recursive_directory_iterator(pristine)) {
      if (f.is_regular_file())
        untouched[fs::relative(f.path(), pristine).string()] = ReadFileBytes(f.path().string());
    }
    for (const auto& e : entries) untouched.erase(e.path);
    untouched.erase("lastVer.txt");
    untouched.erase(std::string(kTarget) + ".log");

    server = std::make_unique<ChildProcess>(std::vector<std::string>{
        Env("UPDATE_SERVER"), "--root", published.string(), "--listen", kAddress, "--port", "6001"});
    std::string line;
    ASSERT_TRUE(server->ReadLine(line, 10000));
    ASSERT_NE(line.find("serving"), std::string::npos) << line;
    // The server logs a line per transfer, thousands in this test: read they must be,
    // or the pipe fills and the server stops in the middle of a write.
    drain = std::thread([this] {
      std::string logLine;
      while (!stopDrain) server->ReadLine(logLine, 100);
    });
    install = dir.path() / "install";
  }

  void TearDown() override {
    stopDrain = true;
    if (drain.joinable()) drain.join();
    if (server) {
      server->Signal(SIGTERM);
      server->Wait(5000);
    }
    ChildProcess down({"/bin/bash", "-c", "WINEPREFIX=\"$0\" wineserver -k", prefix});
    down.Wait(20000);
  }

  // Sizes around the digest's skipped head and the block, up to a few MiB, in folders
  // old and new; every fifth file is new, every seventh unchanged.
  void MakeFiles() {
    const size_t sizes[] = {0, 1, 880, 4047, 4048, 4049, 10000, 65536, 100000, 300000, 700000, 2u << 20};
    const char* folders[] = {"",       "a/",    "a/b/",       "a/b/c/", u8"皮肤/", u8"皮肤/图片/",
                             "sound/", "new1/", "new1/deep/", "docs/"};
    unsigned seed = 1;
    for (int i = 0; i < 60; ++i) {
      Entry e;
      const size_t size = sizes[i % (sizeof sizes / sizeof sizes[0])];
      const std::string folder = folders[i % (sizeof folders / sizeof folders[0])];
      e.path = folder + "file" + std::to_string(i) + ".bin";
      e.now = RandomBytes(size, seed++);
      const bool isNew = i % 5 == 4 || folder.rfind("new1/", 0) == 0;
      if (!isNew) e.old = i % 7 == 3 ? e.now : RandomBytes(size + (i % 3) * 100, seed++);
      entries.push_back(std::move(e));
    }
    readOnly = entries[1].path;
  }

  std::vector<std::string> Wine(const std::string& exe, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/bin/bash", Env("WINE_RUN"), exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::vector<std::string> PrefixEnv() { return {"WINEPREFIX=" + prefix}; }
  std::unique_ptr<ChildProcess> StartUpdate() {
    return std::make_unique<ChildProcess>(Wine((install / "update.exe").string(), {}), PrefixEnv());
  }
  std::unique_ptr<ChildProcess> AnswerYes(int timeoutMs) {
    return std::make_unique<ChildProcess>(
        Wine(Env("UI_DRIVER"), {"answer", "--caption", u8"自动升级", "--button", "yes", "--timeout",
                                std::to_string(timeoutMs)}),
        PrefixEnv());
  }

  void Restore() {
    std::error_code ec;
    if (fs::exists(install)) {
      for (const auto& f : fs::recursive_directory_iterator(install)) {
        fs::permissions(f.path(), fs::perms::owner_write, fs::perm_options::add, ec);
      }
      fs::remove_all(install);
    }
    fs::copy(pristine, install, fs::copy_options::recursive);
  }

  int InstalledVersion() {
    for (const char* name : {"lastVer.txt", "lastver.txt"}) {
      const auto s = ReadIfThere(install / name);
      if (!s) continue;
      const size_t eq = s->find('=');
      return eq == std::string::npos ? 0 : std::atoi(s->c_str() + eq + 1);
    }
    return 0;
  }
  bool JournalThere() { return fs::exists(install / "update.staging" / "journal.txt"); }

  // Checks what a kill left and says what it found; `what` names the kill.
  Phase ExpectWhole(const std::string& what) {
    int fresh = 0;
    for (const auto& e : entries) {
      const auto there = ReadIfThere(install / e.path);
      const bool isOld = e.old ? there == e.old : !there;
      const bool isNew = there == e.now;
      EXPECT_TRUE(isOld || isNew) << what << ": " << e.path << " is neither the old file nor the new one ("
                                  << Describe(there, e.old, e.now) << ")";
      if (isNew && !isOld) ++fresh;
    }
    for (const auto& [path, bytes] : untouched) {
      EXPECT_TRUE(ReadIfThere(install / path) == bytes) << what << ": " << path << " changed";
    }
    const int version = InstalledVersion();
    EXPECT_TRUE(version == kOldVersion || version == kNewVersion) << what << ": version " << version;
    if (version == kNewVersion) {
      for (const auto& e : entries) {
        const auto there = ReadIfThere(install / e.path);
        EXPECT_TRUE(there == e.now) << what << ": the new version is recorded but " << e.path << " is "
                                    << Describe(there, e.old, e.now);
      }
      return Phase::kFinished;
    }
    if (JournalThere()) return Phase::kMoving;
    EXPECT_EQ(fresh, 0) << what << ": files changed without a journal to finish them";
    return fs::exists(install / "update.staging") ? Phase::kStaging : Phase::kUntouched;
  }

  // How far a run has come, as it shows in the installation: the staged files
  // ("fileN.dat" in the staging folder), the journal (the moves have begun: each move
  // takes one staged file away) and the version file.
  struct Progress {
    int staged = 0;   // staged files there now
    int backups = 0;  // backups of replaced files ("fileN.dat.old"): each one undone takes one away
    bool journal = false;
    bool undoing = false;  // the marker of an install being undone
    bool recorded = false;
  };
  Progress Look() {
    Progress p;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(install / "update.staging", ec)) {
      const std::string name = f.path().filename().string();
      const auto ends = [&](const char* s) {
        const size_t n = std::strlen(s);
        return name.size() > n && name.compare(name.size() - n, n, s) == 0;
      };
      if (name.rfind("file", 0) == 0 && ends(".dat")) ++p.staged;
      if (name.rfind("file", 0) == 0 && ends(".dat.old")) ++p.backups;
      if (name == "rollback.txt") p.undoing = true;
    }
    p.journal = JournalThere();
    p.recorded = InstalledVersion() == kNewVersion;
    return p;
  }

  // When to kill a run: a moment of its course, seen from outside.
  struct Moment {
    enum Kind { kAfterMs, kStaged, kMoved, kRecorded, kUndone } kind;
    double n;  // ms after the answer (or the start); files staged; files moved; files undone
    std::string Name() const {
      const std::string num = std::to_string(static_cast<int>(n));
      switch (kind) {
        case kAfterMs: return num + " ms in";
        case kStaged: return "when " + num + " files were being staged";
        case kMoved: return "when " + num + " files had been moved";
        case kRecorded: return "when the version had been recorded";
        case kUndone: return "when " + num + " files had been put back";
      }
      return "?";
    }
  };

  // One run of update.exe, killed at `m` (the clock runs from the answer to its
  // question, or when it asks none, from its start). True when the kill found it
  // running.
  bool RunAndKill(const Moment& m, bool asks) {
    ++runs;
    auto update = StartUpdate();
    std::unique_ptr<ChildProcess> answer;
    if (asks) {
      answer = AnswerYes(30000);
      std::string line;
      EXPECT_TRUE(answer->WaitForLine("box ", line, 40000)) << "no question";
    }
    const auto t0 = Clock::now();
    int stagedMost = 0;
    int backupsAtUndo = -1;
    for (;;) {
      if (MsSince(t0) > 60000 || !update->Running()) break;
      if (m.kind == Moment::kAfterMs) {
        if (MsSince(t0) >= m.n) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      // Looked at often: the moves of a whole update take a few ms. The pause keeps
      // this loop from taking a whole core from the programs it watches.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      const Progress p = Look();
      stagedMost = std::max(stagedMost, p.staged);
      if (m.kind == Moment::kStaged && p.staged >= m.n) break;
      if (m.kind == Moment::kMoved && p.journal && stagedMost - p.staged >= m.n) break;
      if (m.kind == Moment::kRecorded && p.recorded) break;
      if (m.kind == Moment::kUndone && p.undoing) {
        if (backupsAtUndo < 0) backupsAtUndo = p.backups;
        if (backupsAtUndo - p.backups >= m.n) break;
      }
    }
    update->Signal(SIGKILL);
    const int exit = update->Wait(10000);
    if (answer) answer->Wait(30000);
    if (exit >= 0) {
      EXPECT_EQ(exit, 0) << "a run that ended before its kill failed; its log:" << Said(*update);
    }
    return exit < 0;
  }

  // What the installation holds besides the files: the version file, the journal and
  // what is staged. For the messages of a failure.
  std::string State() {
    std::string out = "version " + std::to_string(InstalledVersion());
    out += JournalThere() ? ", a journal" : ", no journal";
    std::error_code ec;
    if (fs::is_directory(install / "update.staging", ec)) {
      out += ", staged:";
      for (const auto& f : fs::directory_iterator(install / "update.staging", ec))
        out += " " + f.path().filename().string();
    }
    return out;
  }

  // What a run wrote to its output: the updater copies its log there.
  static std::string Said(const ChildProcess& run) {
    std::string said;
    for (const auto& line : run.Lines()) said += "\n    " + line;
    return said.empty() ? " (nothing)" : said;
  }

  // A run still going after its time: its log and any box it shows, then it is ended.
  std::string WhyItHangs() {
    std::string said;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"text", "--caption", u8"自动升级", "--name", "Memo1"},
          std::vector<std::string>{"dump", "--caption", "update"}}) {
      args.insert(args.end(), {"--timeout", "3000"});
      ChildProcess driver(Wine(Env("UI_DRIVER"), args), PrefixEnv());
      std::string line;
      while (driver.ReadLine(line, 5000)) said += "\n    " + line;
      driver.Wait(10000);
    }
    return said.empty() ? " (no window found)" : said;
  }

  // A run to its end: the question is answered when one is due.
  void RunToTheEnd(const std::string& what) {
    // A journal is finished at the start, before the version is compared: with it the
    // installation is up to date and there is nothing to ask.
    const bool asks = !JournalThere() && InstalledVersion() == kOldVersion;
    const std::string before = State();
    ++runs;
    auto update = StartUpdate();
    std::unique_ptr<ChildProcess> answer;
    if (asks) answer = AnswerYes(60000);
    const auto t0 = Clock::now();
    while (update->Running() && MsSince(t0) < 90000)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (update->Running()) {
      ADD_FAILURE() << what << ": the run did not end in 90 s (before it: " << before
                    << "); what it shows:" << WhyItHangs();
    }
    EXPECT_EQ(update->Wait(1000), 0) << what << " (before it: " << before << "); its log:" << Said(*update);
    if (answer) {
      EXPECT_EQ(answer->Wait(30000), 0) << what << ": the question was not asked";
    }
    int wrong = 0;
    for (const auto& e : entries) {
      const auto there = ReadIfThere(install / e.path);
      if (there == e.now) continue;
      if (++wrong <= 5) ADD_FAILURE() << what << ": " << e.path << " is " << Describe(there, e.old, e.now);
    }
    EXPECT_EQ(wrong, 0) << what << ": files not new after the run (before it: " << before
                        << ", after: " << State() << ")";
    for (const auto& [path, bytes] : untouched)
      EXPECT_TRUE(ReadIfThere(install / path) == bytes) << what << ": " << path << " changed";
    EXPECT_EQ(InstalledVersion(), kNewVersion) << what;
    for (const char* left : {"update.staging", "temp.dat", "lastver.txt.tmp"}) {
      EXPECT_FALSE(fs::exists(install / left)) << what << ": " << left << " was left behind";
    }
  }

  // A run that must fail (the install meets a blocked place and is undone): the question
  // answered, the failure box acknowledged. Then the installation is exactly the old
  // one: every file old (a new one absent), the old version, nothing of the update.
  void RunToFailure(const std::string& what) {
    const std::string before = State();
    ++runs;
    auto update = StartUpdate();
    auto answer = AnswerYes(60000);
    std::string line;
    EXPECT_TRUE(answer->WaitForLine("box ", line, 70000))
        << what << ": no question (before it: " << before << ")";
    ChildProcess ok(
        Wine(Env("UI_DRIVER"), {"answer", "--caption", "update", "--button", "ok", "--timeout", "60000"}),
        PrefixEnv());
    EXPECT_TRUE(ok.WaitForLine("box ", line, 70000))
        << what << ": no failure box; what it shows:" << WhyItHangs();
    ok.Wait(20000);
    EXPECT_EQ(update->Wait(60000), 1) << what << " (before it: " << before << "); its log:" << Said(*update);
    answer->Wait(20000);
    for (const auto& e : entries) {
      const auto there = ReadIfThere(install / e.path);
      EXPECT_TRUE(e.old ? there == e.old : !there)
          << what << ": after the failed run " << e.path << " is " << Describe(there, e.old, e.now);
    }
    for (const auto& [path, bytes] : untouched)
      EXPECT_TRUE(ReadIfThere(install / path) == bytes) << what << ": " << path << " changed";
    EXPECT_EQ(InstalledVersion(), kOldVersion) << what;
    EXPECT_FALSE(fs::exists(install / "update.staging")) << what << ": " << State();
  }

  TempDir dir;
  std::string prefix;
  std::vector<Entry> entries;
  std::string readOnly;
  std::map<std::string, std::string> untouched;  // files no update may change
  fs::path published, pristine, install;
  std::unique_ptr<ChildProcess> server;
  std::thread drain;
  std::atomic<bool> stopDrain{false};
  int runs = 0;
};

}  // namespace

TEST_F(UpdateKill, AKilledUpdateLeavesWholeFilesAndTheNextRunCompletesIt) {
  const int kills = Env("UPDATE_KILLS").empty() ? 52 : std::atoi(Env("UPDATE_KILLS").c_str());

  // One whole run first, watched from outside: when the staging folder appears, when
  // the journal does (the moves begin) and when the new version is recorded.
  Restore();
  double staged = -1, moving = -1, recorded = -1, ended = -1;
  {
    auto update = StartUpdate();
    auto answer = AnswerYes(60000);
    std::string line;
    ASSERT_TRUE(answer->WaitForLine("box ", line, 60000));
    const auto t0 = Clock::now();
    ChildProcess* u = update.get();
    std::thread watch([&] {
      while (ended < 0 && MsSince(t0) < 60000) {
        const double t = MsSince(t0);
        if (staged < 0 && fs::exists(install / "update.staging")) staged = t;
        if (moving < 0 && JournalThere()) moving = t;
        if (recorded < 0 && InstalledVersion() == kNewVersion) recorded = t;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    EXPECT_EQ(u->Wait(60000), 0);
    ended = MsSince(t0);
    watch.join();
    answer->Wait(30000);
  }
  for (const auto& e : entries)
    ASSERT_EQ(ReadIfThere(install / e.path), e.now) << "the whole run: " << e.path;
  ASSERT_GT(recorded, 0) << "the whole run recorded no version";
  if (moving < 0) moving = recorded;  // the moves were quicker than the watch
  std::printf("a whole run: staging after %.0f ms, moves from %.0f ms, version at %.0f ms, end at %.0f ms\n",
              staged, moving, recorded, ended);

  // The moments, in turn: a time in the run, a file being staged, a file moved, the
  // version just recorded; spread evenly (golden-ratio steps), not drawn at random,
  // so that each run of the test kills at the same moments.
  int changed = 0;
  for (const auto& e : entries) changed += e.old != e.now;
  std::map<Phase, int> found;
  int killed = 0, followUps = 0, tries = 0;
  runs = 0;
  double frac = 0.0;
  while (killed < kills && tries < kills * 2) {
    frac = frac + 0.6180339887;
    frac -= static_cast<int>(frac);
    Moment m{static_cast<Moment::Kind>(tries % 4), 0};
    ++tries;
    switch (m.kind) {
      case Moment::kAfterMs: m.n = frac * ended; break;
      case Moment::kStaged: m.n = 1 + static_cast<int>(frac * changed); break;
      case Moment::kMoved: m.n = static_cast<int>(frac * changed); break;
      case Moment::kRecorded:
      case Moment::kUndone: break;  // the undoing has a test of its own
    }
    Restore();
    const std::string what = "kill " + std::to_string(killed + 1) + " " + m.Name();
    if (!RunAndKill(m, true)) {
      RunToTheEnd(what + " (the run ended first)");
      continue;
    }
    ++killed;
    const Phase phase = ExpectWhole(what);
    ++found[phase];
    std::printf("%s: %s\n", what.c_str(), PhaseName(phase));
    if (HasFailure()) break;
    if (killed % 3 == 0 && killed < kills) {
      // The next run, killed too: an install finished from its journal, or a new
      // attempt, cut short in turn. Without a question the run is timed from its
      // start, which under Wine takes a good part of a second before the
      // installation is touched.
      const bool asks = !JournalThere() && InstalledVersion() == kOldVersion;
      const Moment again{Moment::kAfterMs, frac * (asks ? ended : 1500.0)};
      if (RunAndKill(again, asks)) {
        ++killed;
        ++followUps;
        const std::string then = what + ", then the next run " + again.Name();
        const Phase next = ExpectWhole(then);
        ++found[next];
        std::printf("%s: %s\n", then.c_str(), PhaseName(next));
        if (HasFailure()) break;
      }
    }
    RunToTheEnd(what + ": the run after it");
    if (HasFailure()) break;
  }
  std::printf("%d kills (%d of them of the run after a kill) in %d runs; what each left:\n", killed,
              followUps, runs);
  for (const auto& [phase, n] : found) std::printf("  %-28s %d\n", PhaseName(phase), n);
  EXPECT_GE(killed, kills) << "too many runs ended before their kill";
  EXPECT_GT(found[Phase::kMoving], 0) << "no kill came while files were moved";
}

// The install fails at a file whose place is taken by a folder (the last files of the
// update, in the folder the manifest lists last), and is undone; the run is killed
// while it undoes the install, after the marker and after each number of files put
// back. After each kill every file is whole and the version the old one; the next run,
// with the place still blocked, finishes the undoing, tries again, fails again and
// leaves the old installation exactly; once the place is free a run completes.
TEST_F(UpdateKill, AKillWhileAFailedInstallIsUndoneLeavesTheOldVersion) {
  const int kills = Env("UPDATE_KILLS").empty() ? 9 : std::max(3, std::atoi(Env("UPDATE_KILLS").c_str()) / 6);
  const std::vector<std::string> blockers = {u8"皮肤/file54.bin", u8"皮肤/file4.bin", u8"皮肤/file14.bin"};
  for (const auto& b : blockers) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == b; });
    ASSERT_TRUE(it != entries.end() && !it->old) << b << " is no new file of the update";
  }
  int changed = 0;
  for (const auto& e : entries) changed += e.old != e.now;
  int killed = 0, tries = 0, caught = 0;
  double frac = 0.0;
  runs = 0;
  while (killed < kills && tries < kills * 3) {
    const std::string blocker = blockers[static_cast<size_t>(tries % 3)];
    frac = frac + 0.6180339887;
    frac -= static_cast<int>(frac);
    // Every file before the blocked one was moved; up to that many are put back.
    const Moment m{Moment::kUndone,
                   tries % 4 == 0 ? 0.0 : static_cast<double>(1 + static_cast<int>(frac * changed / 2))};
    ++tries;
    Restore();
    fs::create_directories(install / blocker);
    const std::string what =
        "undo kill " + std::to_string(killed + 1) + " " + m.Name() + " (" + blocker + " blocked)";
    if (!RunAndKill(m, true)) {
      // It failed and undid everything before the kill: that is a run to failure too.
      std::printf("%s: the run ended first\n", what.c_str());
    } else {
      ++killed;
      if (JournalThere()) ++caught;
      const Phase phase = ExpectWhole(what);
      std::printf("%s: %s%s\n", what.c_str(), PhaseName(phase), JournalThere() ? ", being undone" : "");
      if (HasFailure()) break;
    }
    RunToFailure(what + ": the run after it");
    if (HasFailure()) break;
    fs::remove(install / blocker);
    if (tries % 3 == 0) {
      RunToTheEnd(what + ": the place free again");
      if (HasFailure()) break;
    }
  }
  std::printf("%d kills while an install was undone (%d with the undoing under way) in %d runs\n", killed,
              caught, runs);
  EXPECT_GE(killed, kills) << "too many runs ended before their kill";
  EXPECT_GT(caught, 0) << "no kill came while the undoing was under way";
}
