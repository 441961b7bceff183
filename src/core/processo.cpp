/*
 * Spawns a command, drains the one pipe that carries both its output streams, then reaps it, all
 * against a single deadline fixed before the spawn. The child leads its own process group, so its
 * pid doubles as the group id for kill. Output past the size cap is still read but dropped, so a
 * talkative child does not block on a full pipe.
 */
#include "core/processo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

extern char** environ;

namespace tucano::core {
namespace {

using Clock = std::chrono::steady_clock;

// Time left as a poll timeout, clamped to 0..1000 so it fits an int. With 2500 ms left it returns
// 1000, and the caller's loop polls again.
int MsAte(Clock::time_point fim) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Clock::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1000));
}

// The negative pid signals the whole group, while waitpid collects just the direct child, retrying
// when a signal interrupts it.
void MatarGrupo(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The child's exit status once it has ended, waiting until `fim`; nullopt when time ran out.
std::optional<int> Esperar(pid_t pid, Clock::time_point fim) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= fim) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

Result<Execucao> ExecutarComLimite(const std::vector<std::string>& argv, std::chrono::milliseconds limite) {
  if (argv.empty()) return Fail(Error::FromErrno("posix_spawn", "", EINVAL));
  const Clock::time_point fim = Clock::now() + limite;
  int fds[2];
  // Close-on-exec leaves the child with just the copies made by dup2, and keeps a process started
  // by another thread from inheriting the write end and delaying end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Error::FromErrno("pipe", argv[0], errno));

  posix_spawn_file_actions_t acoes;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&acoes);
  posix_spawnattr_init(&attr);
  sigset_t nenhum, padrao;
  sigemptyset(&nenhum);
  sigemptyset(&padrao);
  sigaddset(&padrao, SIGPIPE);
  // The signal mask and ignored signals survive exec, so both are reset here rather than passed on
  // from the service.
  posix_spawnattr_setsigmask(&attr, &nenhum);
  posix_spawnattr_setsigdefault(&attr, &padrao);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acoes, fds[1], 1);
  posix_spawn_file_actions_adddup2(&acoes, fds[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &acoes, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return Fail(Error::FromErrno("posix_spawn", argv[0], rc));
  }

  Execucao e;
  // End of file needs every copy of the write end closed, so a background descendant holding one
  // can keep this loop going until `fim`.
  bool aberto = true;
  while (aberto && Clock::now() < fim) {
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, MsAte(fim));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    char buf[4096];
    ssize_t lidos = ::read(fds[0], buf, sizeof buf);
    if (lidos < 0 && errno == EINTR) continue;
    if (lidos <= 0) {
      aberto = false;
    } else if (e.Saida.size() < kMaxSaidaProcesso) {
      e.Saida.append(buf, std::min<std::size_t>(static_cast<std::size_t>(lidos), kMaxSaidaProcesso - e.Saida.size()));
    }
  }
  ::close(fds[0]);
  // Esperar tries waitpid before it looks at the clock, so a command that has already ended counts
  // as finished even at the deadline.
  auto status = Esperar(pid, fim);
  if (!status) {
    MatarGrupo(pid);
    return Failf("tempo esgotado ({} ms) executando {}", limite.count(), argv[0]);
  }
  ::kill(-pid, SIGKILL);  // whatever it left running in its group
  e.Status = *status;
  return e;
}

}  // namespace tucano::core
