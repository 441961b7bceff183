/*
 * Checks the access key functions by two routes: check digits are compared with a sum worked out
 * separately by a python3 process, and the key pattern is tried against a table of good and
 * malformed keys.
 */
#include "chave.hpp"

#include <gtest/gtest.h>

#include "support/test_certs.hpp"

namespace tucano::sefazlocal {
namespace {

// Python's own arithmetic as the oracle of the check digit (character code − 48, weights 2..9).
char DigitoPython(const std::string& semDigito) {
  // Weights start at the rightmost character, and a remainder of 0 or 1 gives digit 0.
  const auto s = testing::Executar(
      "python3 -c 'import sys; k=sys.argv[1]; s=sum((ord(c)-48)*(2+i%8) for i,c in enumerate(reversed(k))); "
      "r=s%11; print(0 if r<2 else 11-r, end=\"\")' " + semDigito);
  // Empty output becomes '?', which is no digit, so the comparison fails visibly.
  return s.Texto.empty() ? '?' : s.Texto[0];
}

TEST(ChaveSefazLocal, CheckDigitCountsLettersAsCodeMinus48) {
  for (const std::string base : {"41240312345678000195650010000001231123456789",
                                 "35260112ABC34501DE35650010000000011123456789",
                                 "41260399ZZ8877000166650070000000421987654321"}) {
    // The base's last character is dropped, so it need not be the right digit.
    const std::string sem = base.substr(0, 43);
    SCOPED_TRACE(sem);
    const char dv = DigitoPython(sem);
    EXPECT_EQ(DigitoChave(sem), dv);
    EXPECT_TRUE(ChaveValida(sem + dv));
    // A 9 wraps to 0 to stay a digit: the first base sums to 629, remainder 2, digit 9, so its
    // wrong key ends in 0.
    const char errado = dv == '9' ? '0' : static_cast<char>(dv + 1);
    EXPECT_FALSE(ChaveValida(sem + errado));
  }
}

TEST(ChaveSefazLocal, PatternAllowsLettersOnlyInTheIssuerDocument) {
  struct Caso {
    std::string chave;
    bool padrao;
  };
  const std::string ok = "41240312345678000195650010000001231123456789";
  // The pattern ignores the check digit: the lettered key passes ending in 9, though its sum,
  // 1802, calls for 2.
  for (const Caso& c : std::vector<Caso>{{ok, true},
                                         {"412403ABCDEFGHIJKL95650010000001231123456789", true},
                                         {"4124A312345678000195650010000001231123456789", false},   // letter in AAMM
                                         {"41240312345678000195A50010000001231123456789", false},   // letter in mod
                                         {"412403abcdefghijkl95650010000001231123456789", false},   // lower case
                                         {ok.substr(0, 43), false},
                                         {ok + "0", false}}) {
    SCOPED_TRACE(c.chave);
    EXPECT_EQ(ChaveNoPadrao(c.chave), c.padrao);
  }
  EXPECT_TRUE(ChaveValida(ok));
  EXPECT_TRUE(SoAlfanumerico("12ABC34501DE35"));
  EXPECT_FALSE(SoAlfanumerico("../x"));
  // Empty text is refused, so true implies at least one character.
  EXPECT_FALSE(SoAlfanumerico(""));
}

}  // namespace
}  // namespace tucano::sefazlocal
