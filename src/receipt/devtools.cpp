/*
 * Starts a headless browser as a child process and exchanges DevTools messages with it over two
 * socket pairs. Launch creates the profile directory, spawns the browser with its socket ends on
 * descriptors 3 and 4, and returns the object whose destructor undoes all of that. Call numbers a
 * command, writes it under write_, then waits for the reply with that number. Waiting callers take
 * turns as the single thread inside ReadMessages, which files replies by id under mu_. A non-empty
 * closed_ marks the connection as finished and makes later calls fail.
 */
#include "receipt/devtools.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace tucano::receipt {

namespace {

// The print switches; no debugging port, no "disable-web-security".
const std::vector<std::string> kSwitches = {
    "--headless", "--hide-scrollbars", "--mute-audio", "--no-first-run", "--no-default-browser-check",
    "--disable-background-networking", "--enable-features=NetworkService,NetworkServiceInProcess",
    "--disable-background-timer-throttling", "--disable-backgrounding-occluded-windows", "--disable-breakpad",
    "--disable-client-side-phishing-detection", "--disable-default-apps", "--disable-dev-shm-usage",
    "--disable-extensions", "--disable-features=VizDisplayCompositor,SpareRendererForSitePerProcess", "--disable-hang-monitor",
    "--disable-ipc-flooding-protection", "--disable-popup-blocking", "--disable-prompt-on-repost",
    "--disable-renderer-backgrounding", "--disable-sync", "--force-color-profile=srgb", "--metrics-recording-only",
    "--safebrowsing-disable-auto-update", "--enable-automation", "--password-store=basic", "--use-mock-keychain",
    "--disable-gpu", "--no-sandbox", "--remote-debugging-pipe"};

// A past deadline gives 0, so poll returns at once; a negative value would make it wait for ever.
// The cap keeps the result within poll's int.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A blocked-signal mask and ignored signals survive exec, so without these two sets the child
    // would inherit whatever the calling thread and the service had chosen.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 makes the child leader of a new group whose id is its own pid, which is what lets
    // kill(-pid) reach its descendants too.
    posix_spawnattr_setpgroup(&attr, 0);
    // Each attribute set above takes effect only when its flag is given here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Runs argv; `tmpdir`, when given, replaces TMPDIR in the child's environment.
  int Spawn(const std::vector<std::string>& argv, pid_t& pid, const std::string& tmpdir = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    std::string tmpVar = "TMPDIR=" + tmpdir;
    // The inherited TMPDIR is left out when a new one is given, so the child sees a single value.
    for (char** e = environ; *e != nullptr; ++e)
      if (tmpdir.empty() || std::string_view(*e).substr(0, 7) != "TMPDIR=") env.push_back(*e);
    if (!tmpdir.empty()) env.push_back(tmpVar.data());
    env.push_back(nullptr);
    return posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data());
  }
};

void KillGroup(pid_t pid) {
  // The guard matters: kill would read a negated -1 or 0 as a process or group other than the
  // child's.
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Polls every 5 ms because waitpid takes no deadline. An empty argv, a failed spawn and death by
// signal also return -1.
int RunProbe(const std::vector<std::string>& argv, Clock::time_point deadline) {
  SpawnSetup setup;
  pid_t pid = -1;
  if (argv.empty() || setup.Spawn(argv, pid) != 0) return -1;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      ::kill(-pid, SIGKILL);  // anything it left behind in its group
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      KillGroup(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Result<std::unique_ptr<Browser>> Browser::Launch(const std::string& executable) {
  // The object owns each resource from the moment its field is set, so every early return below
  // lets the destructor remove the profile and close the sockets already stored.
  std::unique_ptr<Browser> b(new Browser());
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = fmt::format("{}/tucano-chromium-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (::mkdtemp(templ.data()) == nullptr) return std::unexpected(Error::FromErrno("mkdtemp", templ, errno));
  b->profile_ = templ;
  // The browser's own temporary files go inside the profile and leave with it.
  const std::string tmpdir = b->profile_ + "/tmp";
  if (::mkdir(tmpdir.c_str(), 0700) != 0) return std::unexpected(Error::FromErrno("mkdir", tmpdir, errno));

  // Socket pairs rather than pipes: a command sent to a browser that died fails with EPIPE
  // (MSG_NOSIGNAL) instead of raising SIGPIPE in the service.
  int cmd[2], reply[2];
  // Close-on-exec keeps these ends out of other programs the service starts; a stray copy there
  // would hold the stream open and hide its end.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cmd) != 0)
    return std::unexpected(Error::FromErrno("socketpair", "", errno));
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, reply) != 0) {
    int err = errno;
    ::close(cmd[0]);
    ::close(cmd[1]);
    return std::unexpected(Error::FromErrno("socketpair", "", err));
  }
  // Above the numbers the child will use, so that dup2 onto 3 and 4 always copies.
  int childIn = ::fcntl(cmd[0], F_DUPFD_CLOEXEC, 10);
  int childOut = ::fcntl(reply[1], F_DUPFD_CLOEXEC, 10);
  ::close(cmd[0]);
  ::close(reply[1]);
  // The parent writes on one pair and reads on the other; each pair is used in one direction.
  b->toBrowser_ = cmd[1];
  b->fromBrowser_ = reply[0];

  SpawnSetup setup;
  // The copies made by dup2 do not carry close-on-exec, so 3 and 4 survive into the browser while
  // the original descriptors close at exec.
  posix_spawn_file_actions_adddup2(&setup.actions, childIn, 3);
  posix_spawn_file_actions_adddup2(&setup.actions, childOut, 4);
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), kSwitches.begin(), kSwitches.end());
  argv.push_back("--user-data-dir=" + b->profile_);
  argv.push_back("about:blank");
  pid_t pid = -1;
  // The child's ends are closed here whether or not the spawn worked. If the parent kept childOut,
  // reading fromBrowser_ would never report that the browser had gone.
  int rc = setup.Spawn(argv, pid, tmpdir);
  ::close(childIn);
  ::close(childOut);
  if (rc != 0) return std::unexpected(Error::FromErrno("posix_spawn", executable, rc));
  // Set only after a successful spawn; until then pid_ is -1 and KillGroup does nothing.
  b->pid_ = pid;
  return b;
}

Browser::~Browser() { Kill(); }

bool Browser::Alive() {
  std::scoped_lock lock(mu_);
  if (pid_ <= 0 || !closed_.empty()) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    ::kill(-pid_, SIGKILL);  // whatever it left behind in its group
    // Once reaped, the number may be given to another process, so it is forgotten before Kill
    // could signal it.
    pid_ = -1;
    return false;
  }
  return true;
}

// The browser is killed and reaped before its profile is removed, so it is no longer writing
// there. No lock is taken: the destructor must not run while another thread is still inside Call.
void Browser::Kill() {
  KillGroup(pid_);
  pid_ = -1;
  if (toBrowser_ >= 0) ::close(toBrowser_);
  if (fromBrowser_ >= 0) ::close(fromBrowser_);
  toBrowser_ = fromBrowser_ = -1;
  if (!profile_.empty()) {
    std::error_code ec;
    // The error_code overload reports failure without throwing, as a destructor needs.
    std::filesystem::remove_all(profile_, ec);
    profile_.clear();
  }
}

// Does at most one poll and one read, then returns; Call loops and decides whether to go on
// waiting.
void Browser::ReadMessages(Clock::time_point deadline) {
  pollfd p{fromBrowser_, POLLIN, 0};
  int n = ::poll(&p, 1, MsLeft(deadline));
  if (n <= 0) return;  // the caller looks at the time again (EINTR included)
  char buf[65536];
  ssize_t got = ::read(fromBrowser_, buf, sizeof buf);
  if (got < 0 && errno == EINTR) return;
  if (got <= 0) {
    std::scoped_lock lock(mu_);
    closed_ = "o navegador fechou a conexão DevTools";
    return;
  }
  buffer_.append(buf, static_cast<std::size_t>(got));
  // Messages are parsed into this list without mu_, which is then held only while the replies are
  // filed.
  std::vector<std::pair<long, Result<std::string>>> lidas;
  std::size_t start = 0;
  // One read may hold several messages or part of one. With {"id":1}, NUL and the start of
  // another, the first is parsed, `start` becomes 9 and the erase below keeps the tail for the
  // next read.
  for (std::size_t nul; (nul = buffer_.find('\0', start)) != std::string::npos; start = nul + 1) {
    auto msg = nlohmann::json::parse(std::string_view(buffer_).substr(start, nul - start), nullptr, false);
    if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_integer()) continue;  // events
    const long id = msg["id"].get<long>();
    if (msg.contains("error")) {
      lidas.emplace_back(id, Fail(msg["error"].value("message", std::string("erro desconhecido"))));
    } else {
      lidas.emplace_back(id, msg.contains("result") ? msg["result"].dump() : std::string("{}"));
    }
  }
  buffer_.erase(0, start);
  std::scoped_lock lock(mu_);
  for (auto& [id, reply] : lidas) {
    // For an abandoned id, erase returns 1: the reply is dropped and the id forgotten, so neither
    // container keeps it.
    if (abandoned_.erase(id) == 0) replies_.emplace(id, std::move(reply));
  }
}

Result<std::string> Browser::Call(std::string_view method, std::string_view params, std::string_view session,
                                  Clock::time_point deadline) {
  long id = 0;
  {
    std::scoped_lock lock(mu_);
    if (!closed_.empty()) return Fail(closed_);
    if (toBrowser_ < 0) return Fail("navegador encerrado");
    // Threads may write in another order than they took their numbers; that is harmless because
    // replies are matched by id.
    id = ++nextId_;
  }
  // The outer brace stays open so that sessionId can follow. Nothing is escaped here: `params`
  // must already be JSON, and the method and session must be plain names.
  std::string msg = fmt::format(R"({{"id":{},"method":"{}","params":{})", id, method, params.empty() ? "{}" : params);
  if (!session.empty()) msg += fmt::format(R"(,"sessionId":"{}")", session);
  msg += "}";
  msg.push_back('\0');
  {
    std::scoped_lock lock(write_);
    std::string_view rest = msg;
    while (!rest.empty()) {
      pollfd p{toBrowser_, POLLOUT, 0};
      if (::poll(&p, 1, MsLeft(deadline)) <= 0) {
        // Part of the message may be in the pipe: nothing sent after it would be understood.
        std::scoped_lock closing(mu_);
        // If no byte has gone out, the stream is still whole, so only this call fails and the
        // connection stays usable.
        if (rest.size() != msg.size()) closed_ = fmt::format("tempo esgotado enviando {}", method);
        return Failf("tempo esgotado enviando {}", method);
      }
      ssize_t n = ::send(toBrowser_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // mu_ is taken here while write_ is held. No code takes them in the opposite order, which
        // is what keeps the two from deadlocking.
        std::scoped_lock closing(mu_);
        closed_ = "o navegador fechou a conexão DevTools";
        return Fail(closed_);
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  std::unique_lock lock(mu_);
  for (;;) {
    // Looked up before closed_ and the deadline, so a reply that has already arrived is returned
    // even if the connection ended just after it.
    if (auto it = replies_.find(id); it != replies_.end()) {
      Result<std::string> r = std::move(it->second);
      replies_.erase(it);
      if (!r) return Failf("{}: {}", method, r.error().Message());
      return r;
    }
    if (!closed_.empty()) return Fail(closed_);
    if (Clock::now() >= deadline) {
      abandoned_.insert(id);
      return Failf("tempo esgotado aguardando {}", method);
    }
    // Another caller is reading. This one sleeps until it is notified or its deadline passes, then
    // checks everything again from the top.
    if (reading_) {
      cv_.wait_until(lock, deadline);
      continue;
    }
    reading_ = true;
    // ReadMessages locks mu_ itself, so it must be free here; reading_, set beforehand, keeps
    // other threads from entering.
    lock.unlock();
    ReadMessages(deadline);
    lock.lock();
    reading_ = false;
    // Wakes all waiters, since the replies just filed may belong to several of them and one
    // without a reply must take over the reading.
    cv_.notify_all();
  }
}

}  // namespace tucano::receipt
