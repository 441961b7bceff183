/*
 * Checks the text helpers of the receipt with tables of inputs and expected outputs, from strict
 * decimal parsing to money, document numbers, access keys, timestamps and addresses. The parser
 * refuses what is not a plain decimal number, while the formatters hand unsuitable text back
 * instead of failing. Most cases are rows of a table, with the input as the trace; the address
 * cases fill a structure step by step.
 */
#include "receipt/danfe_format.hpp"

#include <gtest/gtest.h>

namespace tucano::receipt {
namespace {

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
  // Refused whole, with no partial result: "12a" does not give 12. "1e999" is too large for a
  // double and is refused rather than turned into infinity.
  for (const char* invalido : {"", " 1", "1 ", "abc", "1,5", "1.2.3", "1e", "e3", ".", "+", "-", "inf", "nan",
                               "Infinity", "0x10", "1_000", "1e999", "--1", "12a"}) {
    SCOPED_TRACE(invalido);
    EXPECT_FALSE(ParseDecimal(invalido).has_value());
  }
}

TEST(FormatMoneyPDF, TwoDecimalsWithComma) {
  // Blanks around the value are dropped, and empty input counts as zero. Rounding works on the
  // binary value: 0.005 is stored slightly above its decimal form and gives 0,01, while 2.675 is
  // stored slightly below and gives 2,67.
  const std::pair<const char*, const char*> cases[] = {
      {"10.00", "10,00"}, {" 12.3 ", "12,30"},  {"", "0,00"},        {"  ", "0,00"},       {"abc", "abc"},
      {" abc ", "abc"},   {"1234.5", "1234,50"}, {"0.005", "0,01"},   {"2.675", "2,67"},    {"-1.5", "-1,50"},
      {"5", "5,00"},      {"12,50", "12,50"},    {"1e2", "100,00"},   {"\t7.1\n", "7,10"}};
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(FormatMoneyPDF(in), out);
  }
}

TEST(FormatDocumentos, GroupsOnlyAtTheExactLength) {
  struct Caso {
    // A plain function pointer, so helpers with this same signature can share one table.
    std::string (*f)(std::string_view);
    const char* in;
    const char* out;
  };
  // CNPJ letters keep their places in the mask. An access key loses its "NFe" prefix even when it
  // is too short to group, but "NF" stays. A timestamp's offset is cut off, not applied: 10:30 at
  // -03:00 prints as 10:30.
  const Caso cases[] = {
      {FormatCNPJ, "12345678000195", "12.345.678/0001-95"},
      {FormatCNPJ, "12ABC34501DE35", "12.ABC.345/01DE-35"},
      {FormatCNPJ, "1234567800019", "1234567800019"},
      {FormatCNPJ, "", ""},
      {FormatCPF, "12345678909", "123.456.789-09"},
      {FormatCPF, "1234567890", "1234567890"},
      {FormatPhone, "4133334444", "(41) 3333-4444"},
      {FormatPhone, "41999994444", "(41) 99999-4444"},
      {FormatPhone, "33334444", "33334444"},
      {FormatPhone, "(41)3333-4444", "(41)3333-4444"},
      {FormatChaveAcesso, "NFe41240312345678000195650010000001231123456789",
       "4124 0312 3456 7800 0195 6500 1000 0001 2311 2345 6789"},
      {FormatChaveAcesso, "41240312345678000195650010000001231123456789",
       "4124 0312 3456 7800 0195 6500 1000 0001 2311 2345 6789"},
      {FormatChaveAcesso, "NFe4124031234", "4124031234"},
      {FormatChaveAcesso, "NFe", ""},
      {FormatChaveAcesso, "NF", "NF"},
      {FormatChaveAcesso, "", ""},
      {FormatDataHora, "2024-03-15T10:30:00-03:00", "15/03/2024 10:30:00"},
      {FormatDataHora, "2024-03-15T10:30:00", "15/03/2024 10:30:00"},
      {FormatDataHora, "2024-03-15T10:30:0", "2024-03-15T10:30:0"},
      {FormatDataHora, "2024-03-15", "2024-03-15"},
      {FormatDataHora, "", ""},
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
  EXPECT_EQ(FormatAddress(e), "RUA DAS FLORES, 123, CENTRO, CURITIBA, PR, CEP: 80010000");
  // Emptied parts take their separators with them, so no double comma is left, and without a CEP
  // its label goes too.
  e.Nro.clear();
  e.XBairro.clear();
  e.CEP.clear();
  EXPECT_EQ(FormatAddress(e), "RUA DAS FLORES, CURITIBA, PR");
  EXPECT_EQ(FormatAddress(model::TEnderEmi{}), "");
  model::TEnderEmi so_cep;
  so_cep.CEP = "80010-000";
  EXPECT_EQ(FormatAddress(so_cep), "CEP: 80010-000");
}

}  // namespace
}  // namespace tucano::receipt
