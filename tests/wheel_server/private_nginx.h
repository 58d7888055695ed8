// A private nginx for the tests, in front of wheel-server instances over UDP: its own
// folder (configuration, pid file, error log, output), a loopback address and a free
// port, two workers.
//
// It runs the shipped stream block (packaging/nginx/gyrelot-wheel.conf) with only the
// machine-specific lines replaced: the listen address, the upstream's server lines
// (one per instance, with the first line's parameters) and, when asked, the values of
// directives the file has (proxy_timeout 3s for a short test). Everything else (the
// hash, the PROXY header, no proxy_responses, reuseport, proxy_requests) is what
// operators install; a change of the file's shape that the rewriting cannot follow
// fails Start() with the reason.
//
// nginx runs with `daemon off`, so its master is this program's child: Stop() ends
// that process (SIGTERM; SIGQUIT would wait up to proxy_timeout for the UDP sessions)
// and, when it must be killed, the workers it started. The master also gets SIGTERM
// when the thread that started it ends (a test killed by its time-out leaves nothing).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct PrivateNginxOptions {
  std::string shippedConf;             // the stream block to run
  std::string dir;                     // a folder of its own, made when missing
  std::string address = "127.0.0.1";   // IPv4 address clients send to
  uint16_t port = 0;                   // 0: a free one
  std::vector<std::string> upstreams;  // the instances, "127.0.0.1:18011"
  // New values of directives the shipped file has, e.g. {"proxy_timeout", "3s"}.
  std::vector<std::pair<std::string, std::string>> set;
  int workers = 2;
  std::string nginx = "/usr/sbin/nginx";
  std::string module = "/usr/lib/nginx/modules/ngx_stream_module.so";
};

class PrivateNginx {
 public:
  explicit PrivateNginx(PrivateNginxOptions options) : o_(std::move(options)) {}
  ~PrivateNginx() { Stop(); }
  PrivateNginx(const PrivateNginx&) = delete;
  PrivateNginx& operator=(const PrivateNginx&) = delete;

  // Whether nginx and its stream module are installed (tests skip without them).
  static bool Available(const PrivateNginxOptions& o = {}) {
    return ::access(o.nginx.c_str(), X_OK) == 0 && ::access(o.module.c_str(), R_OK) == 0;
  }

  // The configuration file for `o` listening on `port`; false with the reason.
  static bool Generate(const PrivateNginxOptions& o, uint16_t port, std::string& text, std::string& error) {
    std::ifstream in(o.shippedConf);
    if (!in) {
      error = "cannot read " + o.shippedConf;
      return false;
    }
    if (o.upstreams.empty()) {
      error = "no instances to put behind nginx";
      return false;
    }
    static const std::regex listen(R"(^(\s*listen\s+)([^\s;]+)(.*)$)");
    static const std::regex server(R"(^(\s*server\s+)([^\s{;]+)([^;]*;.*)$)");
    std::vector<std::regex> directives;
    for (const auto& [name, value] : o.set) directives.emplace_back("^(\\s*" + name + "\\s+)([^;]+)(;.*)$");
    std::vector<size_t> setCount(o.set.size(), 0);
    std::ostringstream out;
    out << "# Written by the tests' PrivateNginx from " << o.shippedConf << "\n"
        << "load_module " << o.module << ";\n"
        << "worker_processes " << o.workers << ";\n"
        << "daemon off;\n"
        << "pid " << o.dir << "/nginx.pid;\n"
        << "error_log " << o.dir << "/error.log info;\n"
        << "events { worker_connections 1024; }\n";
    int listens = 0, servers = 0;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_match(line, m, listen)) {
        ++listens;
        out << m[1] << o.address << ':' << port << m[3] << '\n';
        continue;
      }
      if (std::regex_match(line, m, server)) {
        // The first server line stands for all instances; the others go.
        if (servers++ == 0) {
          for (const std::string& u : o.upstreams) out << m[1] << u << m[3] << '\n';
        }
        continue;
      }
      bool replaced = false;
      for (size_t i = 0; i < o.set.size() && !replaced; ++i) {
        if (std::regex_match(line, m, directives[i])) {
          ++setCount[i];
          out << m[1] << o.set[i].second << m[3] << '\n';
          replaced = true;
        }
      }
      if (!replaced) out << line << '\n';
    }
    if (listens != 1 || servers == 0) {
      error = o.shippedConf + ": expected one listen line and server lines, found " +
              std::to_string(listens) + " and " + std::to_string(servers);
      return false;
    }
    for (size_t i = 0; i < o.set.size(); ++i) {
      if (setCount[i] != 1) {
        error =
            o.shippedConf + ": " + std::to_string(setCount[i]) + " lines of " + o.set[i].first + ", not one";
        return false;
      }
    }
    text = out.str();
    return true;
  }

  // Starts nginx and waits (up to 10 s) for its workers; false with Error(). A free
  // port is taken again when another program took it first.
  bool Start() {
    if (pid_ > 0) return true;
    std::error_code ec;
    std::filesystem::create_directories(o_.dir, ec);
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = o_.port != 0 ? o_.port : FreeUdpPort(o_.address);
      if (port_ == 0) {
        error_ = "no free UDP port on " + o_.address;
        return false;
      }
      if (!WriteConfig()) return false;
      if (Launch()) return true;
      if (o_.port != 0 || error_.find("Address already in use") == std::string::npos) return false;
    }
    return false;
  }

  // Writes the configuration again (with SetUpstreams' instances), sends SIGHUP and
  // waits (up to 10 s) until the new workers run and every old one has stopped taking
  // datagrams: it has ended, or logged "gracefully shutting down", which it does just
  // before closing its sockets. Old workers with sessions stay up to proxy_timeout,
  // forwarding nothing new. False with Error() when nginx refused the configuration
  // (it then runs on with the old one) or did not get there in time.
  bool Reload() {
    if (pid_ <= 0) {
      error_ = "not running";
      return false;
    }
    if (!WriteConfig()) return false;
    const std::vector<pid_t> old = Workers();
    const auto from = LogSize();
    ::kill(pid_, SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string log = ReadLog(from);
      if (log.find("[emerg]") != std::string::npos) {
        error_ = "nginx refused the configuration:\n" + log;
        return false;
      }
      if (!Running()) {
        error_ = "nginx ended during the reload:\n" + Output();
        return false;
      }
      const std::vector<pid_t> now = Workers();
      const auto fresh = std::count_if(
          now.begin(), now.end(), [&](pid_t p) { return std::find(old.begin(), old.end(), p) == old.end(); });
      const bool oldClosed = std::all_of(old.begin(), old.end(), [&](pid_t p) {
        const std::string mark = std::to_string(p) + "#" + std::to_string(p) + ": gracefully shutting down";
        return std::find(now.begin(), now.end(), p) == now.end() || log.find(mark) != std::string::npos;
      });
      if (fresh >= o_.workers && oldClosed) {
        // The line comes just before the close, in the same turn of the worker's loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "the reload did not finish in 10 s:\n" + ReadLog(from);
    return false;
  }

  // Ends nginx: SIGTERM, then (after 5 s) SIGKILL to the master and its workers. True
  // when SIGTERM was enough (or it was not running).
  bool Stop() {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    if (Ended(5000)) return true;
    const std::vector<pid_t> workers = Workers();
    ::kill(pid_, SIGKILL);
    for (const pid_t w : workers) ::kill(w, SIGKILL);
    Ended(5000);
    pid_ = -1;
    error_ = "nginx did not end on SIGTERM within 5 s; killed";
    return false;
  }

  void SetUpstreams(std::vector<std::string> upstreams) { o_.upstreams = std::move(upstreams); }

  uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  const std::string& Error() const { return error_; }
  std::string ConfigPath() const { return o_.dir + "/nginx.conf"; }
  std::string ErrorLog() const { return ReadLog(0); }

  // The master's children (its workers, old ones still shutting down among them).
  std::vector<pid_t> Workers() const {
    std::vector<pid_t> out;
    if (pid_ <= 0) return out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text;
      std::getline(stat, text);
      // "pid (name) state ppid ...": the name may hold spaces and parentheses.
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      char state = 0;
      long ppid = 0;
      if (rest >> state >> ppid && ppid == pid_ && state != 'Z')
        out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
  }

 private:
  static uint16_t FreeUdpPort(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    return port;
  }

  bool WriteConfig() {
    std::string text;
    if (!Generate(o_, port_, text, error_)) return false;
    std::ofstream out(ConfigPath(), std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      error_ = "cannot write " + ConfigPath();
      return false;
    }
    return true;
  }

  bool Launch() {
    const std::string outPath = o_.dir + "/nginx.out";
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
      error_ = "cannot write " + outPath;
      return false;
    }
    const std::string prefix = o_.dir + "/";
    const std::string config = ConfigPath();
    std::vector<const char*> argv = {o_.nginx.c_str(), "-p", prefix.c_str(), "-c", config.c_str(), nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only what is safe between fork and exec.
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(126);
      ::execv(argv[0], const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(out);
    if (pid < 0) {
      error_ = "fork failed";
      return false;
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // With reuseport the master binds every worker's socket before it starts them.
      if (static_cast<int>(Workers().size()) >= o_.workers) return true;
      if (Ended(0)) {
        error_ = "nginx ended at its start:\n" + Output() + ReadLog(0);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "nginx's workers did not start in 10 s:\n" + Output() + ReadLog(0);
    Stop();
    return false;
  }

  bool Running() { return pid_ > 0 && !Ended(0); }

  // Waits up to `ms` for the master to end; true when it has. It is then reaped and
  // its pid forgotten, so that nothing signals a pid the system may give another.
  bool Ended(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD)) {
        pid_ = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::streamoff LogSize() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(o_.dir + "/error.log", ec);
    return ec ? 0 : static_cast<std::streamoff>(size);
  }

  std::string ReadLog(std::streamoff from) const {
    std::ifstream in(o_.dir + "/error.log", std::ios::binary);
    in.seekg(from);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string Output() const {
    std::ifstream in(o_.dir + "/nginx.out", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  PrivateNginxOptions o_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string error_;
};
