/*
 * Runs a throwaway PostgreSQL cluster for tests and gives them single libpq connections to it. The
 * constructor finds initdb and postgres, removes folders left by dead test programs, and makes a
 * private folder. It then runs initdb there, has Launch start the server on a free loopback port,
 * waits until the server answers a ping, and creates the test database. Spawn forks each child
 * with a fixed environment and its output appended to a log in the folder, as the postgres user
 * when running as root, with a parent-death signal. Stop sends SIGINT, then SIGKILL, and reaps the
 * child; the destructor stops the server and deletes the folder.
 */
#include "private_postgres.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every folder made here starts with this prefix. SweepOrphans and the destructor check it, so
// they only ever delete folders of this form.
constexpr const char* kPrefix = "gyrelot-pg-";
constexpr const char* kSuperuser = "postgres";

bool Executable(const fs::path& p) {
  return access(p.c_str(), X_OK) == 0;
}

bool HasServer(const fs::path& bin) {
  return Executable(bin / "initdb") && Executable(bin / "postgres");
}

// The folder of initdb and postgres, or "" with the reason in `why`.
std::string FindBin(std::string& why) {
  // A set variable wins outright: if it names a folder without both programs, there is no fallback
  // to the search below.
  if (const char* env = std::getenv("GYRELOT_PG_BIN"); env != nullptr && *env != '\0') {
    if (HasServer(env)) return env;
    why = std::string("GYRELOT_PG_BIN=") + env + " holds no initdb and postgres";
    return {};
  }
  std::error_code ec;
  int best = -1;
  std::string found;
  // Keeps the highest numeric version that has both programs, so "15" and "16" give 16. Names stoi
  // rejects are skipped. A missing directory only sets ec, and the loop does nothing.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string version = entry.path().filename().string();
    int v = 0;
    try {
      v = std::stoi(version);
    } catch (const std::exception&) {
      continue;
    }
    if (v > best && HasServer(entry.path() / "bin")) {
      best = v;
      found = (entry.path() / "bin").string();
    }
  }
  if (found.empty()) why = "no initdb and postgres in /usr/lib/postgresql/<version>/bin (set GYRELOT_PG_BIN)";
  return found;
}

// Uses the steady clock, so deadlines do not move when the wall clock is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Starts `args` (args[0] a full path) with its output appended to `logPath`, as the
// given user when `switchUser`. The child dies with this thread, so that a test that
// crashes leaves no server behind.
pid_t Spawn(const std::vector<std::string>& args, const std::string& logPath, bool switchUser, uid_t uid,
            gid_t gid) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  static const char* const envp[] = {"LC_ALL=C", "LANG=C", "TZ=UTC", "PATH=/usr/bin:/bin", nullptr};
  // Append mode lets restarts add to the same log; Launch reads only past the size it recorded
  // before spawning.
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) throw std::runtime_error("cannot open " + logPath);
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Taken before fork so the child can tell whether its parent died before the death signal was
  // armed.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    dup2(devnull, 0);
    dup2(log, 1);
    dup2(log, 2);
    // Leaves the child only stdin, stdout and stderr, so the server holds none of the test's
    // sockets or files.
    close_range(3, ~0U, 0);
    // Groups are dropped and the gid set before setuid, because after setuid the process can no
    // longer change them. Exit code 126 marks this failure.
    if (switchUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    // SIGQUIT: the server's immediate shutdown, which takes its own children along.
    prctl(PR_SET_PDEATHSIG, SIGQUIT);
    // If the parent already died, no death signal will ever arrive, so the child quits instead of
    // running unwatched.
    if (getppid() != parent) _exit(125);
    // The child's environment is only C locale, UTC and a short PATH. 127 means execve itself
    // failed.
    execve(argv[0], argv.data(), const_cast<char* const*>(envp));
    _exit(127);
  }
  close(log);
  if (devnull >= 0) close(devnull);
  if (pid < 0) throw std::runtime_error("cannot fork for " + args[0]);
  return pid;
}

// Whether `pid` (our child) exited within `ms`; its status then in `status`.
bool WaitExit(pid_t pid, int64_t ms, int& status) {
  // Polls every 5 ms. ECHILD (already reaped) also counts as exited.
  const int64_t until = NowMs() + ms;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (NowMs() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Binding port 0 lets the kernel choose. The socket is closed before the server binds, so another
// program may take the port in between; Launch retries for that.
uint16_t FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("cannot make a socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0;
  close(s);
  if (!ok) throw std::runtime_error("cannot find a free port on 127.0.0.1");
  return ntohs(a.sin_port);
}

// Returns the bytes from max(from, size - most) to the end. With size 10000, from 0 and most 4000,
// that is bytes 6000 to 9999. A from past the end gives an empty string.
std::string ReadTail(const std::string& path, std::streamoff from, size_t most) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  std::streamoff start = std::max<std::streamoff>(from, size - static_cast<std::streamoff>(most));
  if (start > size) start = size;
  in.seekg(start);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A test program that crashed left its folder (a whole cluster) behind; its server went
// with it (the parent-death signal). The folder's name starts with that program's pid.
void SweepOrphans() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // rfind at position 0 is a starts-with test.
    if (name.rfind(kPrefix, 0) != 0) continue;
    const char* digits = name.c_str() + std::char_traits<char>::length(kPrefix);
    pid_t pid = 0;
    const auto [end, why] = std::from_chars(digits, name.c_str() + name.size(), pid);
    // Needs digits right after the prefix, followed by '-', and skips this process's own folders.
    if (why != std::errc() || *end != '-' || pid <= 0 || pid == getpid()) continue;
    // Signal 0 only checks existence. Only ESRCH proves the owner is gone; EPERM means it lives
    // under another user.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to ask
    fs::remove_all(entry.path(), ec);
  }
}

// A missing file counts as size 0, so the first launch reads its log from the start.
std::streamoff FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::streamoff>(size);
}

}  // namespace

PgSession::PgSession(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
    PQfinish(conn_);
    throw std::runtime_error("cannot connect to " + uri + ": " + why);
  }
  // Discards server notices, which libpq would otherwise print to stderr.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

PgSession::~PgSession() {
  PQfinish(conn_);
}

void PgSession::Exec(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  // A null result is treated as a fatal error, with the message taken from the connection.
  const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  PQclear(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(sql + ": " + PQerrorMessage(conn_));
  }
}

std::string PgSession::One(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  if (r == nullptr || PQresultStatus(r) != PGRES_TUPLES_OK) {
    PQclear(r);
    throw std::runtime_error(sql + ": " + PQerrorMessage(conn_));
  }
  std::string out;
  // Gives "" when there are no rows, no columns, or a NULL first value.
  if (PQntuples(r) > 0 && PQnfields(r) > 0 && !PQgetisnull(r, 0, 0)) out = PQgetvalue(r, 0, 0);
  PQclear(r);
  return out;
}

std::string PrivatePostgres::Missing() {
  std::string why;
  if (FindBin(why).empty()) return why;
  // As root, initdb and the server must run as "postgres", so that user has to exist.
  if (geteuid() == 0 && getpwnam(kSuperuser) == nullptr) {
    return "running as root, and there is no user \"postgres\" to run the server as";
  }
  return {};
}

PrivatePostgres::PrivatePostgres(std::string database) : database_(std::move(database)) {
  const int64_t t0 = NowMs();
  std::string why;
  bin_ = FindBin(why);
  if (bin_.empty()) throw std::runtime_error(why);
  if (geteuid() == 0) {
    const passwd* pw = getpwnam(kSuperuser);
    if (pw == nullptr) throw std::runtime_error("no user \"postgres\" to run the server as");
    switchUser_ = true;
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  }
  SweepOrphans();
  // The pid, a process-wide counter and the time together keep folder names distinct, even for
  // several objects in one process.
  static std::atomic<int> counter{0};
  folder_ = (fs::temp_directory_path() / (kPrefix + std::to_string(getpid()) + "-" +
                                          std::to_string(counter++) + "-" + std::to_string(NowMs())))
                .string();
  try {
    fs::create_directories(folder_ + "/sock");
    // Both folders are made private (0700). When switching user, they are handed to postgres so
    // the server can write in them.
    for (const std::string& p : {folder_, folder_ + "/sock"}) {
      chmod(p.c_str(), 0700);
      if (switchUser_ && chown(p.c_str(), uid_, gid_) != 0)
        throw std::runtime_error("cannot give " + p + " to postgres");
    }
    const std::string log = folder_ + "/initdb.log";
    // Trust authentication lets URIs work without a password; --no-sync skips flushing the new
    // cluster to disk.
    const pid_t initdb = Spawn({bin_ + "/initdb", "-D", folder_ + "/data", "-U", kSuperuser, "-A", "trust",
                                "-E", "UTF8", "--locale=C", "--no-sync"},
                               log, switchUser_, uid_, gid_);
    int status = 0;
    // On timeout the child is killed and then reaped, so no zombie is left.
    if (!WaitExit(initdb, 60000, status)) {
      kill(initdb, SIGKILL);
      waitpid(initdb, &status, 0);
      throw std::runtime_error("initdb did not finish within 60 s: " + ReadTail(log, 0, 4000));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("initdb failed: " + ReadTail(log, 0, 4000));
    }
    Launch(true);
    CreateDatabase(database_);
  } catch (...) {
    Stop();
    std::error_code ec;
    fs::remove_all(folder_, ec);
    throw;
  }
  setUpSeconds_ = static_cast<double>(NowMs() - t0) / 1000.0;
}

PrivatePostgres::~PrivatePostgres() {
  Stop();
  // Deletes only a folder whose name carries the prefix.
  if (fs::path(folder_).filename().string().rfind(kPrefix, 0) == 0) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::string PrivatePostgres::Uri(const std::string& database) const {
  return std::string("postgresql://") + kSuperuser + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PrivatePostgres::CreateDatabase(const std::string& name) {
  // Connects to the maintenance database "postgres", since the new one does not exist yet.
  PgSession(Uri("postgres")).Exec("CREATE DATABASE \"" + name + "\"");
  return Uri(name);
}

std::string PrivatePostgres::LogTail() const {
  return ReadTail(folder_ + "/postgres.log", 0, 4000);
}

// With anyPort, each of up to 8 attempts picks a fresh port. Without it (Start), a single attempt
// reuses port_.
void PrivatePostgres::Launch(bool anyPort) {
  const std::string log = folder_ + "/postgres.log";
  // Another program may take the port between our look and the server's bind.
  for (int attempt = 0; attempt < (anyPort ? 8 : 1); ++attempt) {
    if (anyPort) port_ = FreePort();
    // Later reads start at this offset, so only this attempt's log lines are searched for bind
    // failures.
    const std::streamoff logFrom = FileSize(log);
    pid_ = Spawn({bin_ + "/postgres", "-D", folder_ + "/data", "-p", std::to_string(port_), "-k",
                  folder_ + "/sock", "-h", "127.0.0.1", "-c", "fsync=off", "-c", "full_page_writes=off", "-c",
                  "shared_buffers=16MB", "-c", "max_connections=50", "-c", "logging_collector=off"},
                 log, switchUser_, uid_, gid_);
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port_) +
                                 " dbname=postgres user=" + kSuperuser + " connect_timeout=2";
    const int64_t until = NowMs() + 30000;
    bool exited = false;
    while (!exited) {
      int status = 0;
      // Once reaped, pid_ is cleared so Stop will not signal a pid that may now belong to someone
      // else.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        exited = true;
        const std::string said = ReadTail(log, logFrom, 4000);
        const bool portTaken = said.find("could not bind") != std::string::npos ||
                               said.find("could not create any TCP/IP sockets") != std::string::npos;
        // Only a bind failure while free to choose a port leads to another attempt; any other
        // early exit throws.
        if (!(anyPort && portTaken)) throw std::runtime_error("postgres exited at its start: " + said);
        break;
      }
      // connect_timeout=2 keeps each ping from blocking long.
      if (PQping(conninfo.c_str()) == PQPING_OK) return;
      if (NowMs() >= until) {
        // Stop kills and reaps the unresponsive server before the throw.
        Stop();
        throw std::runtime_error("postgres did not accept connections within 30 s: " +
                                 ReadTail(log, logFrom, 4000));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Reached only when all 8 attempts found their port taken.
  throw std::runtime_error("postgres found no free port on 127.0.0.1: " + LogTail());
}

void PrivatePostgres::Start() {
  // Does nothing while a server started by this object is still running.
  if (pid_ > 0) return;
  Launch(false);
}

void PrivatePostgres::Stop() {
  if (pid_ <= 0) return;
  // Our child: until we reap it, its pid cannot be anyone else's.
  kill(pid_, SIGINT);
  int status = 0;
  if (!WaitExit(pid_, 10000, status)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = 0;
}
