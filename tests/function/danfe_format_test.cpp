/*
 * Checks the text helpers that turn raw note fields into what is printed. Apart from ParseDecimal,
 * which returns an empty optional for text it refuses, the helpers here report no failure: what
 * they can't format comes back as it was, or as a fixed fallback. The tests are tables of input
 * and expected output, and SCOPED_TRACE names the failing row.
 */
#include "function/danfe_format.hpp"

#include <gtest/gtest.h>

namespace tucano::function {
namespace {

// The whole text has to be a number, with a point as separator. A bare leading or trailing point
// is accepted (".5" after a sign, "1."), but a point or sign without digits is not.
TEST(ParseDecimal, DecimalNumbersOnly) {
  const std::pair<const char*, double> validos[] = {
      {"12", 12},      {"-3.5", -3.5}, {"+.5", 0.5},  {"1.", 1},     {"1e3", 1000},
      {"2.5E-1", 0.25}, {"0.00", 0},   {"007", 7},    {"-0", 0},     {"1234567.891", 1234567.891}};
  for (const auto& [texto, valor] : validos) {
    SCOPED_TRACE(texto);
    const auto v = ParseDecimal(texto);
    ASSERT_TRUE(v.has_value());
    EXPECT_DOUBLE_EQ(*v, valor);
  }
  // Blanks are not trimmed here, hex and the words for infinity and NaN are refused, and "1e999"
  // fails because it is too large for a double.
  for (const char* invalido : {"", " 1", "1 ", "abc", "1,5", "1.2.3", "1e", "e3", ".", "+", "-", "inf", "nan",
                               "Infinity", "0x10", "1_000", "1e999", "--1", "12a"}) {
    SCOPED_TRACE(invalido);
    EXPECT_FALSE(ParseDecimal(invalido).has_value());
  }
}

// Blanks around the value are trimmed first, and nothing left means "0,00". Text that is no
// decimal number comes back trimmed, so "12,50" passes through because its comma stops it from
// being parsed. Rounding works on the binary value: 0.005 is stored slightly above the half and
// gives "0,01", while 2.675 is stored slightly below and gives "2,67".
TEST(FormatMoneyPDF, TwoDecimalsWithComma) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.00", "10,00"}, {" 12.3 ", "12,30"},  {"", "0,00"},        {"  ", "0,00"},       {"abc", "abc"},
      {" abc ", "abc"},   {"1234.5", "1234,50"}, {"0.005", "0,01"},   {"2.675", "2,67"},    {"-1.5", "-1,50"},
      {"5", "5,00"},      {"12,50", "12,50"},    {"1e2", "100,00"},   {"\t7.1\n", "7,10"}};
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(formatMoneyPDF(in), out);
  }
}

// A wrong length returns the input without separators, and letters are accepted in a CNPJ. The
// access key loses its "NFe" prefix even when the rest is too short to group: "NFe4124031234"
// gives "4124031234", while 44 digits give eleven groups of four. The date needs 19 characters;
// what follows them, such as the offset, is dropped without converting the hour.
TEST(FormatDocumentos, GroupsOnlyAtTheExactLength) {
  struct Caso {
    std::string (*f)(std::string_view);
    const char* in;
    const char* out;
  };
  const Caso cases[] = {
      {formatCNPJ, "12345678000195", "12.345.678/0001-95"},
      {formatCNPJ, "12ABC34501DE35", "12.ABC.345/01DE-35"},
      {formatCNPJ, "1234567800019", "1234567800019"},
      {formatCNPJ, "", ""},
      {formatCPF, "12345678909", "123.456.789-09"},
      {formatCPF, "1234567890", "1234567890"},
      {formatPhone, "4133334444", "(41) 3333-4444"},
      {formatPhone, "41999994444", "(41) 99999-4444"},
      {formatPhone, "33334444", "33334444"},
      {formatPhone, "(41)3333-4444", "(41)3333-4444"},
      {formatChaveAcesso, "NFe41240312345678000195650010000001231123456789",
       "4124 0312 3456 7800 0195 6500 1000 0001 2311 2345 6789"},
      {formatChaveAcesso, "41240312345678000195650010000001231123456789",
       "4124 0312 3456 7800 0195 6500 1000 0001 2311 2345 6789"},
      {formatChaveAcesso, "NFe4124031234", "4124031234"},
      {formatChaveAcesso, "NFe", ""},
      {formatChaveAcesso, "NF", "NF"},
      {formatChaveAcesso, "", ""},
      {formatDataHora, "2024-03-15T10:30:00-03:00", "15/03/2024 10:30:00"},
      {formatDataHora, "2024-03-15T10:30:00", "15/03/2024 10:30:00"},
      {formatDataHora, "2024-03-15T10:30:0", "2024-03-15T10:30:0"},
      {formatDataHora, "2024-03-15", "2024-03-15"},
      {formatDataHora, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.f(c.in), c.out);
  }
}

TEST(FormatAddress, NonEmptyPartsInOrder) {
  model::TEnderEmi e;
  e.XLgr = "RUA DAS FLORES";
  e.Nro = "123";
  e.XCpl = "SALA 2";
  e.XBairro = "CENTRO";
  e.XMun = "CURITIBA";
  e.UF = "PR";
  e.CEP = "80010000";
  // XCpl is set above, yet it does not appear in the result.
  EXPECT_EQ(formatAddress(e), "RUA DAS FLORES, 123, CENTRO, CURITIBA, PR, CEP: 80010000");
  e.Nro.clear();
  e.XBairro.clear();
  e.CEP.clear();
  // An empty part takes its separator with it, and an empty CEP takes its label too, so no stray
  // commas remain.
  EXPECT_EQ(formatAddress(e), "RUA DAS FLORES, CURITIBA, PR");
  EXPECT_EQ(formatAddress(model::TEnderEmi{}), "");
  model::TEnderEmi so_cep;
  so_cep.CEP = "80010-000";
  EXPECT_EQ(formatAddress(so_cep), "CEP: 80010-000");
}

// Codes are compared as text, so "1" is not "01". Code "99" and an unknown code give the same
// name, and the result can't tell them apart.
TEST(GetFormaPagamento, SeventeenCodesElseOutros) {
  const std::pair<const char*, const char*> cases[] = {
      {"01", "Dinheiro"},          {"02", "Cheque"},
      {"03", "Cartão de Crédito"}, {"04", "Cartão de Débito"},
      {"05", "Crédito Loja"},      {"10", "Vale Alimentação"},
      {"11", "Vale Refeição"},     {"12", "Vale Presente"},
      {"13", "Vale Combustível"},  {"14", "Duplicata Mercantil"},
      {"15", "Boleto Bancário"},   {"16", "Depósito Bancário"},
      {"17", "PIX"},               {"18", "Transferência Bancária"},
      {"19", "Programa de Fidelidade"}, {"90", "Sem Pagamento"},
      {"99", "Outros"},            {"20", "Outros"},
      {"1", "Outros"},             {"", "Outros"}};
  for (const auto& [codigo, nome] : cases) {
    SCOPED_TRACE(codigo);
    EXPECT_EQ(getFormaPagamento(codigo), nome);
  }
}

}  // namespace
}  // namespace tucano::function
