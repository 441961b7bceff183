/*
 * Runs real commands through ExecutarComLimite and checks their status, output and time limit. A
 * command that starts and then fails still gives a result carrying its status; an error means that
 * it could not start or ran past the limit.
 */
#include "core/processo.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tucano::core {
namespace {

using namespace std::chrono_literals;

TEST(ExecutarComLimite, StatusAndOutput) {
  struct Caso {
    std::vector<std::string> argv;
    int status;
    std::string saida;
  };
  for (const Caso& c : std::vector<Caso>{
           {{"sh", "-c", "echo fora; echo erro >&2; exit 0"}, 0, "fora\nerro\n"},
           {{"sh", "-c", "echo falhou >&2; exit 3"}, 3, "falhou\n"},
           {{"sh", "-c", "cat; echo fim"}, 0, "fim\n"},  // standard input is empty
           {{"sh", "-c", "kill -9 $$"}, -1, ""},
       }) {
    SCOPED_TRACE(c.argv.back());
    auto r = ExecutarComLimite(c.argv, 10s);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // A process ended by a signal has no exit code of its own, and -1 stands for that.
    EXPECT_EQ(r->Status, c.status);
    // Standard output and standard error arrive in one text, in the order written.
    EXPECT_EQ(r->Saida, c.saida);
  }
}

TEST(ExecutarComLimite, OutputIsCapped) {
  auto r = ExecutarComLimite({"sh", "-c", "head -c 200000 /dev/zero"}, 10s);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // Passing the cap does not disturb the command: the surplus is dropped and head still ends with
  // 0.
  EXPECT_EQ(r->Status, 0);
  EXPECT_EQ(r->Saida.size(), kMaxSaidaProcesso);
}

TEST(ExecutarComLimite, FailuresToStartAndTheLimit) {
  auto r = ExecutarComLimite({"comando-que-nao-existe-xyz"}, 1s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "posix_spawn(comando-que-nao-existe-xyz): No such file or directory");

  // The shell and the sleep it started (same process group) are both gone after the limit.
  const auto inicio = std::chrono::steady_clock::now();
  // The trailing true keeps the shell from replacing itself with sleep, so there are two processes
  // to end.
  r = ExecutarComLimite({"sh", "-c", "sleep 30; true"}, 300ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "tempo esgotado (300 ms) executando sh");
  // Five seconds leave room for a slow machine and are still far below the 30 that sleep would
  // take.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
}

}  // namespace
}  // namespace tucano::core
