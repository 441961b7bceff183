#pragma once
// Test support: runs the real `tucano` binary (TUCANO_EXE) as a child process.
//
// The binary is linked (or copied) into a fresh temporary directory, because the configuration file
// and the data directories ("config", "servidores", "Log", ...) live beside the executable.
// TucanoServer starts it on a free loopback port, waits for GET /health, hands out a
// cpp-httplib client, keeps the child's standard output and error in files, and stops the
// child in its destructor. RunTucano runs it to completion (flags, start-up failures).
//
//   tucano::test::TucanoServer srv;
//   auto res = srv.Client().Get("/health");
//   EXPECT_EQ(res->status, 200);
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

extern char** environ;

namespace tucano::test {

namespace fs = std::filesystem;

// The whole content of a file ("" when it cannot be read).
inline std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes `content` to `path`, creating its parent directories.
inline void WriteText(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A fresh directory under the system's temporary directory, removed with its content on destruction.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tucano-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// A loopback TCP port that was free a moment ago.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Starts `exe` with `args` in `dir`, standard output and error going to the two files.
inline pid_t Spawn(const fs::path& exe, const std::vector<std::string>& args, const fs::path& dir,
                   const fs::path& out, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> all{exe.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  return pid;
}

// The exit status of a finished child (128 + signal when killed).
inline int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A copy of the tucano binary in its own temporary directory. `prepare` may fill the
// directory (e.g. write config/config.json) before anything runs there.
class Installation {
 public:
  explicit Installation(const std::function<void(const fs::path& dir)>& prepare = {}) {
    exe_ = dir_.Path() / "tucano";
    // A hard link is as good as a copy (the executable's own path names this directory) and cheaper.
    std::error_code ec;
    fs::create_hard_link(TUCANO_EXE, exe_, ec);
    if (ec) fs::copy_file(TUCANO_EXE, exe_);
    if (prepare) prepare(dir_.Path());
  }
  const fs::path& Dir() const { return dir_.Path(); }
  const fs::path& Exe() const { return exe_; }
  // Links the documentation directories built beside TUCANO_EXE ("swagger", "elements", "redoc").
  void LinkDocs() const {
    fs::path built = fs::path(TUCANO_EXE).parent_path();
    for (const char* d : {"swagger", "elements", "redoc"}) fs::create_directory_symlink(built / d, Dir() / d);
  }

 private:
  TempDir dir_;
  fs::path exe_;
};

struct Finished {
  int code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the installed binary with `args` until it ends (the working directory is its own).
inline Finished RunTucano(const Installation& inst, const std::vector<std::string>& args) {
  fs::path out = inst.Dir() / "run.stdout", err = inst.Dir() / "run.stderr";
  pid_t pid = Spawn(inst.Exe(), args, inst.Dir(), out, err);
  int status = 0;
  waitpid(pid, &status, 0);
  return Finished{ExitStatus(status), Slurp(out), Slurp(err)};
}

// Output of a shell command (e.g. curl) and its exit status.
inline Finished Shell(const std::string& command) {
  Finished f;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return f;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) f.out.append(buf, n);
  f.code = ExitStatus(pclose(p));
  return f;
}

class TucanoServer {
 public:
  using Prepare = std::function<void(const fs::path& dir)>;

  // `prepare` fills the directory before start (e.g. writes config/config.json); `args` are
  // more flags (the port is added); `docs` links the built documentation directories.
  explicit TucanoServer(const Prepare& prepare = {}, const std::vector<std::string>& args = {}, bool docs = false)
      : inst_(prepare) {
    if (docs) inst_.LinkDocs();
    // The port may be taken between FreePort and the bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreePort();
      std::vector<std::string> all = args;
      all.insert(all.end(), {"-port", std::to_string(port_)});
      pid_ = Spawn(inst_.Exe(), all, inst_.Dir(), StdoutPath(), StderrPath());
      if (WaitHealthy()) return;
      Stop();
    }
    throw std::runtime_error("tucano did not start: " + Stderr());
  }
  ~TucanoServer() { Stop(); }
  TucanoServer(const TucanoServer&) = delete;
  TucanoServer& operator=(const TucanoServer&) = delete;

  int Port() const { return port_; }
  const fs::path& Dir() const { return inst_.Dir(); }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A client for 127.0.0.1:<port> (generous read timeout for sanitizer builds).
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    c.set_connection_timeout(10, 0);
    return c;
  }
  fs::path StdoutPath() const { return inst_.Dir() / "tucano.stdout"; }
  fs::path StderrPath() const { return inst_.Dir() / "tucano.stderr"; }
  std::string Stdout() const { return Slurp(StdoutPath()); }
  std::string Stderr() const { return Slurp(StderrPath()); }
  // Whether the process is still alive.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  // Sends `sig` to the process.
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  // Waits up to `seconds` for the process to end and reaps it: its exit status (128 + signal
  // when killed), or -1 when it is still running.
  int WaitExit(int seconds) {
    for (int i = 0; pid_ > 0 && i < seconds * 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return ExitStatus(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Ends the process (SIGTERM, then SIGKILL if it lingers) and reaps it.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  bool WaitHealthy() {
    for (int i = 0; i < 600; ++i) {  // up to a minute: sanitizer builds start slowly
      if (!Running()) return false;
      httplib::Client c("127.0.0.1", port_);
      c.set_connection_timeout(1, 0);
      if (auto res = c.Get("/health"); res && res->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  Installation inst_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tucano::test
