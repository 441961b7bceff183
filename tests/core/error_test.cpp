/*
 * Checks that wrapping an error keeps its cause, its code and both messages. Two small functions
 * play the layers: ReadNumber fails with an errno error, and Layer adds context to it or doubles
 * the number.
 */
#include "core/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace tucano {
namespace {

Result<int> ReadNumber(bool ok) {
  if (!ok) return Fail(Error::FromErrno("open", "/x/nota.json", ENOENT));
  return 7;
}

Result<int> Layer(bool ok) {
  auto n = ReadNumber(ok);
  // The error can be moved out because n is not used again on this path.
  if (!n) return Fail(Error::Wrap(std::move(n.error()), "erro ao ler o arquivo JSON"));
  return *n * 2;
}

TEST(Error, WrapKeepsCauseAndJoinsMessages) {
  auto r = Layer(false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "erro ao ler o arquivo JSON: open(/x/nota.json): No such file or directory");
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Message(), "open(/x/nota.json): No such file or directory");
  // The errno given to the inner error is still readable on the outer one.
  EXPECT_EQ(r.error().Code(), ENOENT);
  // Is() looks down to the cause: this text is not the whole outer message, yet it matches.
  EXPECT_TRUE(r.error().Is("open(/x/nota.json): No such file or directory"));
  EXPECT_FALSE(r.error().Is("outra"));
  EXPECT_EQ(Layer(true).value(), 14);
}

TEST(Error, FormatAndWithCause) {
  Error e = Error::Format("documento {} não encontrado!", "NFX");
  EXPECT_EQ(e.Message(), "documento NFX não encontrado!");
  EXPECT_EQ(e.Cause(), nullptr);
  Error w = Error::WithCause("Erro ao obter configuração: " + e.Message(), e);
  EXPECT_TRUE(w.Is("documento NFX não encontrado!"));
}

}  // namespace
}  // namespace tucano
