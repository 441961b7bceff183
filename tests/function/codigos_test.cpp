/*
 * Checks two lookups that turn text into numeric codes, one for state abbreviations and one for
 * the environment. Each answers 0 for text it does not know, so callers have to test for 0
 * themselves.
 */
#include "function/codigos.hpp"

#include <gtest/gtest.h>

namespace tucano::function {
namespace {

TEST(GetcUF, IbgeCodesOfTheStates) {
  const std::pair<const char*, int> estados[] = {
      {"AC", 12}, {"AL", 27}, {"AP", 16}, {"AM", 13}, {"BA", 29}, {"CE", 23}, {"DF", 53}, {"ES", 32}, {"GO", 52},
      {"MA", 21}, {"MT", 51}, {"MS", 50}, {"MG", 31}, {"PA", 15}, {"PB", 25}, {"PR", 41}, {"PE", 26}, {"PI", 22},
      {"RJ", 33}, {"RN", 24}, {"RS", 43}, {"RO", 11}, {"RR", 14}, {"SC", 42}, {"SP", 35}, {"SE", 28}, {"TO", 17}};
  for (const auto& [uf, codigo] : estados) {
    SCOPED_TRACE(uf);
    EXPECT_EQ(GetcUF(uf), codigo);
  }
  // The match is exact: lower case, a leading space or one extra letter gives 0.
  for (const char* outro : {"sp", "Sp", "XX", "", "SPX", " SP", "EX"}) {
    SCOPED_TRACE(outro);
    EXPECT_EQ(GetcUF(outro), 0);
  }
}

TEST(GetAmbiente, ProductionHomologationOrZero) {
  const std::pair<const char*, int> cases[] = {
      {"1", 1}, {"PRODUCAO", 1}, {"producao", 1}, {"Producao", 1}, {"2", 2}, {"HOMOLOGACAO", 2},
      {"homologacao", 2}, {"produção", 0}, {"PRODUÇÃO", 0}, {"homologação", 0}, {"3", 0}, {"", 0},
      {" 1", 0}, {"producao ", 0}};
  // The unaccented words match in the letter cases listed here, but "produção" with its accents
  // gives 0, as does a trailing space.
  for (const auto& [texto, codigo] : cases) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(GetAmbiente(texto), codigo);
  }
}

}  // namespace
}  // namespace tucano::function
