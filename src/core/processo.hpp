#pragma once
// Running a system command with a time limit: the command runs in its own process group with
// standard input from /dev/null; its standard output and error are gathered together; when the
// limit passes, the whole group is killed and reaped.
#include <chrono>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tucano::core {

struct Execucao {
  int Status = -1;    // the exit status; -1 when the command ended by a signal
  std::string Saida;  // standard output and error, at most kMaxSaidaProcesso bytes
};

inline constexpr std::size_t kMaxSaidaProcesso = 64 * 1024;

// Runs argv (argv[0] searched in PATH when it has no '/'), waiting at most `limite`. Fails
// "posix_spawn(<argv[0]>): <reason>" when it cannot be started, and "tempo esgotado (<n> ms)
// executando <argv[0]>" when the limit passed (the process group is killed).
[[nodiscard]] Result<Execucao> ExecutarComLimite(const std::vector<std::string>& argv,
                                                 std::chrono::milliseconds limite);

}  // namespace tucano::core
