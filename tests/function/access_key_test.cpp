/*
 * Checks how a 44-character access key is built, validated and read back from stored XML.
 * GerarNFeId joins the note's fields and appends the modulo 11 digit, which the tests compare with
 * DigVerificador and with keys worked out by hand or outside the code. ConferirFormatoChave
 * reports length and letter placement as errors, while ChaveNFeValida gives a plain yes or no that
 * includes the check digit. GetChaveNFe returns either a key or an error text in the same string,
 * so its result needs ChaveNFeValida before it is used as a key.
 */
#include "function/access_key.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "function/data_atual.hpp"
#include "model/nfe.hpp"
#include "model/xml.hpp"

namespace tucano::function {
namespace {

// Layout: 41, 2403 (year and month), 12345678000195 (issuer), 65, 001 (series), 000000123
// (number), 1, 12345678 and the check digit 9. That is 2+4+14+2+3+9+1+8+1 = 44 characters.
constexpr const char* kChave = "41240312345678000195650010000001231123456789";

// Binary mode keeps line endings as stored. A file that cannot be opened gives an empty string, so
// the failure shows up later, in the test that uses the text.
std::string ReadTestData(const std::string& name) {
  std::ifstream in(TUCANO_SOURCE_DIR "/tests/data/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(GerarNFeId, WorkedExample) {
  auto id = GerarNFeId("41", "2024-03-15T10:00:00-03:00", "12345678000195", "65", "1", "123", "1", "12345678");
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->Chave, kChave);
  EXPECT_EQ(id->DV, "9");
  EXPECT_EQ("NFe" + id->Chave, "NFe41240312345678000195650010000001231123456789");
}

TEST(GerarNFeId, SampleNoteCarriesItsOwnKey) {
  auto inf = model::FromXML<model::InfNFe>(ReadTestData("nfce_sample_infnfe.xml"));
  // Stops before the dereferences below when the parse fails or either group is absent.
  ASSERT_TRUE(inf && inf->Ide && inf->Emit);
  const model::Ide& ide = *inf->Ide;
  // Rebuilds the key from the note's own fields, so the result must match both the Id and the
  // check digit stored in the same file.
  auto id = GerarNFeId(ide.CUF, ide.DhEmi, inf->Emit->CNPJ, ide.Mod, ide.Serie, ide.NNF, ide.TpEmis, ide.CNF);
  ASSERT_TRUE(id);
  EXPECT_EQ("NFe" + id->Chave, inf->Id);
  EXPECT_EQ(id->DV, ide.CDV);
}

TEST(GerarNFeId, OnlySerieAndNumberAreNormalised) {
  // A series that is not a number becomes 000 and "+7" becomes 007. An 11-digit document is padded
  // to 14 with zeros. Padding sets a minimum width and cuts nothing: a ten-digit number makes the
  // key 45 characters long, and a number too large for 64 bits stops at 9223372036854775807.
  const struct {
    const char *doc, *serie, *nNF, *body;
  } cases[] = {
      {"12345678000195", "abc", "123", "4124031234567800019565000000000123112345678"},
      {"12345678000195", "+7", "000000123", "4124031234567800019565007000000123112345678"},
      {"12345678000195", "1", "1234567890", "41240312345678000195650011234567890112345678"},
      {"12345678909", "1", "123", "4124030001234567890965001000000123112345678"},
      {"12ABC34501DE35", "1", "123", "41240312ABC34501DE3565001000000123112345678"},
      {"12345678000195", "1", "99999999999999999999", "412403123456780001956500192233720368547758071" "12345678"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto id = GerarNFeId("41", "2024-03-15T10:00:00-03:00", c.doc, "65", c.serie, c.nNF, "1", "12345678");
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(id->Chave.substr(0, id->Chave.size() - 1), c.body);
    EXPECT_EQ(id->Chave.back(), id->DV[0]);
    // Computes the digit again from the expected body, so an error in joining the fields cannot
    // hide behind a digit that matches it.
    EXPECT_EQ(*DigVerificador(c.body, 9), id->DV);
  }
}

TEST(GerarNFeId, EmptyEmissionDateTakesTheCurrentMonth) {
  const std::string agora = GetDataAtual("41");
  auto id = GerarNFeId("41", "", "12345678000195", "65", "1", "123", "1", "12345678");
  ASSERT_TRUE(id);
  // From a date such as "2024-03-15", positions 2 and 5 give "24" and "03", which land right after
  // the two-digit state code.
  EXPECT_EQ(id->Chave.substr(2, 4), agora.substr(2, 2) + agora.substr(5, 2));
}

TEST(GerarNFeId, RefusesWhatCannotMakeAKey) {
  // Dates are cut by position, not parsed: "15/03/2024" gives "/0" and "/2", and only the
  // character check catches it. A series of "-1" is padded to "-01" and is refused for its sign. A
  // date too short to cut has its own message.
  const struct {
    const char *dhEmi, *doc, *serie, *message;
  } cases[] = {
      {"2024-0", "12345678000195", "1",
       "chave de acesso inválida: data de emissão \"2024-0\" curta demais para dar o ano e o mês"},
      {"2024-03-15T10:00:00-03:00", "12.345.678/0001-95", "1",
       "chave de acesso inválida: \"412403" "12.345.678/0001-95" "65001000000123112345678\" contém caractere que não é "
       "dígito decimal nem letra maiúscula"},
      {"2024-03-15T10:00:00-03:00", "12345678000195", "-1",
       "chave de acesso inválida: \"41240312345678000195" "65-01000000123112345678\" contém caractere que não é "
       "dígito decimal nem letra maiúscula"},
      {"15/03/2024", "12345678000195", "1",
       "chave de acesso inválida: \"41/0/2" "12345678000195" "65001000000123112345678\" contém caractere que não é "
       "dígito decimal nem letra maiúscula"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto id = GerarNFeId("41", c.dhEmi, c.doc, "65", c.serie, "123", "1", "12345678");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Message(), c.message);
  }
}

// Positions count from 1 in the messages, so 7 to 20 are indexes 6 to 19, right after state, year
// and month. The refused letters sit at position 5, in the month, and at position 44, the check
// digit.
TEST(ConferirFormatoChave, FortyFourCharactersWithLettersOnlyInTheIssuersCNPJ) {
  EXPECT_TRUE(ConferirFormatoChave("41240312345678000195650010000001231123456789"));
  EXPECT_TRUE(ConferirFormatoChave("41240312ABC34501DE35650010000001231123456789"));
  const struct {
    const char *chave, *message;
  } cases[] = {
      {"2403123456780001956500100000012311234567890",
       "chave de acesso inválida: \"2403123456780001956500100000012311234567890\" tem 43 caracteres, em vez de 44"},
      {"412403123456780001956500112345678901123456785",
       "chave de acesso inválida: \"412403123456780001956500112345678901123456785\" tem 45 caracteres, em vez de 44"},
      {"", "chave de acesso inválida: \"\" tem 0 caracteres, em vez de 44"},
      {"4124A312345678000195650010000001231123456789",
       "chave de acesso inválida: \"4124A312345678000195650010000001231123456789\" tem letra fora das posições 7 a "
       "20 (CNPJ do emitente)"},
      {"4124031234567800019565001000000123112345678A",
       "chave de acesso inválida: \"4124031234567800019565001000000123112345678A\" tem letra fora das posições 7 a "
       "20 (CNPJ do emitente)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chave);
    auto r = ConferirFormatoChave(c.chave);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

TEST(GerarNFeId, AlphanumericIssuerMatchesAnIndependentComputation) {
  // Python: body = "41240312ABC34501DE3565001000000123112345678"
  //   s = sum((ord(c) - 48) * w for c, w in zip(reversed(body), itertools.cycle(range(2, 10))))
  //   dv = 0 if s % 11 < 2 else 11 - s % 11  ->  s = 816, dv = 9
  auto id = GerarNFeId("41", "2024-03-15T10:00:00-03:00", "12ABC34501DE35", "65", "1", "123", "1", "12345678");
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->Chave, "41240312ABC34501DE35650010000001231123456789");
  // Builder and validator must agree on how letters are weighed, or generated keys would be
  // refused later.
  EXPECT_TRUE(ChaveNFeValida(id->Chave));
}

TEST(DigVerificador, Modulo11) {
  // Weights run from 2 to 9 starting at the rightmost character, then begin again at 2. The digit
  // is 11 minus the remainder, except that remainders 0 and 1 give 0, since 11 and 10 would not
  // fit in one digit. An empty body sums to 0 and so gives "0".
  const struct {
    const char* body;
    const char* digit;
  } cases[] = {
      {"4124031234567800019565001000000123112345678", "9"},  // sum 629, remainder 2
      {"4124031234567800019565001000000123112345607", "0"},  // sum 606, remainder 1
      {"4124031234567800019565001000000123112345601", "0"},  // sum 594, remainder 0
      {"", "0"},
      {"1", "9"},           // 1*2 = 2
      {"100000000", "9"},   // weight 2 again after 9: 1*2
      {"10000000", "2"},    // 1*9 = 9
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto dv = DigVerificador(c.body, 9);
    ASSERT_TRUE(dv);
    EXPECT_EQ(*dv, c.digit);
  }
  // Lowercase letters are refused, not converted to uppercase.
  auto bad = DigVerificador("12a4", 9);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "\"12a4\" contém caractere que não é dígito decimal nem letra maiúscula");
}

TEST(DigVerificador, LettersCountAsTheirCodeMinus48) {
  // The CNPJ 12ABC34501DE: first digit over the 12 characters, second over them and the first.
  EXPECT_EQ(*DigVerificador("12ABC34501DE", 9), "3");
  EXPECT_EQ(*DigVerificador("12ABC34501DE3", 9), "5");
  EXPECT_EQ(*DigVerificador("A", 9), "0");  // 17 * 2 = 34, remainder 1
  EXPECT_EQ(*DigVerificador("Z", 9), "4");  // 42 * 2 = 84, remainder 7
}

TEST(CNPJValido, NumericAndAlphanumeric) {
  // Besides wrong digits, this refuses lowercase letters, a 13-character document, a letter in a
  // check digit position and an empty string.
  const struct {
    const char* doc;
    bool valid;
  } cases[] = {
      {"12345678000195", true},  {"12ABC34501DE35", true},   {"12ABC34501DE36", false}, {"12abc34501de35", false},
      {"12345678000194", false}, {"1234567800019", false},   {"12ABC34501DEA5", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(CNPJValido(c.doc), c.valid);
  }
}

// CPF weights go on to 10 and 11 and do not start again after 9. For 123456789 the sum is 210,
// remainder 1, digit 0; with that 0 appended it is 255, remainder 2, digit 9.
TEST(CPFValido, ElevenDigitsWithTheirCheckDigits) {
  EXPECT_TRUE(CPFValido("12345678909"));
  EXPECT_FALSE(CPFValido("12345678900"));
  EXPECT_FALSE(CPFValido("1234567890A"));
  EXPECT_FALSE(CPFValido("123456789"));
}

TEST(GetAnoNFe, YearAndMonthOfTheEmissionDate) {
  EXPECT_EQ(*GetAnoNFe("2024-03-15T10:00:00-03:00", "41"), "2403");
  // Seven characters are the least that hold both year and month. An empty date is not treated as
  // too short: it stands for the current month.
  EXPECT_EQ(*GetAnoNFe("2024-03", "41"), "2403");
  const std::string agora = GetDataAtual("41");
  EXPECT_EQ(*GetAnoNFe("", "41"), agora.substr(2, 2) + agora.substr(5, 2));
  for (const char* curto : {"2", "2024-0"}) {
    SCOPED_TRACE(curto);
    EXPECT_FALSE(GetAnoNFe(curto, "41"));
  }
}

TEST(GetChaveNFe, KeyOfStoredDocuments) {
  // The "NFe" prefix is removed when present; any other Id comes back as it is, even one shorter
  // than the prefix. A note without infNFe gives an empty string, while a wrong root or malformed
  // XML gives the error's text.
  const struct {
    std::string xml, chave;
  } cases[] = {
      {ReadTestData("sefaz/nfe_proc.xml"), kChave},
      {"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe" + std::string(kChave) + "\"/></NFe>", kChave},
      {"<NFe><infNFe Id=\"NFe123\"/></NFe>", "123"},
      {"<NFe><infNFe Id=\"NF\"/></NFe>", "NF"},
      {"<NFe><infNFe Id=\"XYZ1\"/></NFe>", "XYZ1"},
      {"<NFe></NFe>", ""},
      {"<nfeProc><NFe></NFe></nfeProc>", ""},
      {"<nfeProc><protNFe/></nfeProc>", "elemento raiz <nfeProc> inesperado: esperado <NFe>"},
      {"<NFe><infNFe>", "XML mal formado (linha 1): Premature end of data in tag infNFe line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(GetChaveNFe(c.xml), c.chave);
  }
}

TEST(ChaveNFeValida, OnlyFortyFourDigitsWithTheirCheckDigit) {
  EXPECT_TRUE(ChaveNFeValida(kChave));
  EXPECT_FALSE(ChaveNFeValida("41240312345678000195650010000001231123456788"));
  EXPECT_FALSE(ChaveNFeValida("4124031234567800019565001000000123112345678"));
  EXPECT_FALSE(ChaveNFeValida("123"));
  EXPECT_FALSE(ChaveNFeValida(""));
  // The argument is an error text, not a key: a caller that checks the result this way does not
  // mistake a parse failure for a key.
  EXPECT_FALSE(ChaveNFeValida(GetChaveNFe("<NFe><infNFe>")));
  EXPECT_FALSE(ChaveNFeValida("../../../../../../../../../../etc/passwd00000"));
  EXPECT_TRUE(ChaveNFeValida("41240312ABC34501DE35650010000001231123456789"));
  EXPECT_FALSE(ChaveNFeValida("41240312ABC34501DE35650010000001231123456788"));
  EXPECT_FALSE(ChaveNFeValida("41240312abc34501de35650010000001231123456789"));
  // The letter stands in the month, outside the issuer's 14 characters, so it is refused although
  // letters are allowed further on.
  EXPECT_FALSE(ChaveNFeValida("4124A312ABC34501DE35650010000001231123456789"));
}

}  // namespace
}  // namespace tucano::function
