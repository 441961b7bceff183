/*
 * Pins the JSON form of a configuration in both directions. DecodeConfig turns text into a
 * ConfigNfce or a Portuguese message that callers show as it stands, so the tests compare whole
 * strings. EncodeConfig writes the same members back, compact or indented, with secrets in clear
 * or masked. ParseJSON is the step that limits nesting, and DecodeConfig reports its error
 * unchanged.
 */
#include "config/config_json.hpp"

#include <gtest/gtest.h>

namespace tucano::config {
namespace {

TEST(DecodeConfig, MatchesMembersWithoutCaseExactFirstAndIgnoresUnknown) {
  auto cfg = DecodeConfig(R"({"nfe": {"uf": "PR", "cnpj": "123", "Desconhecido": "x", "VERSAO": "4.00"},
                             "email": {"HOST": "smtp.x", "porta": "587", "Port": "ignorado"}})");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(cfg->NFE.UF, "PR");
  EXPECT_EQ(cfg->NFE.CNPJ, "123");
  EXPECT_EQ(cfg->NFE.Versao, "4.00");
  EXPECT_EQ(cfg->EMAIL.Host, "smtp.x");
  // "Port" is the field name, not the member name "porta": unknown, ignored.
  EXPECT_EQ(cfg->EMAIL.Port, "587");
}

// The four bytes 00 01 02 ff start with a NUL, so the expected string needs its explicit length;
// built from the literal alone it would be empty. A null member or section leaves the defaults in
// place instead of failing as a wrong type.
TEST(DecodeConfig, CertificadoIsStandardBase64AndNullsAreSkipped) {
  auto cfg = DecodeConfig(R"({"NFE": {"Certificado": "AAEC/w==", "UF": null}, "EMAIL": null})");
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->NFE.Certificado, std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(cfg->NFE.UF, "");
}

TEST(DecodeConfig, ExplainsBadDocuments) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Base64 offsets count bytes from zero: in "não-base64" the n is byte 0 and the first byte of ã
  // is byte 1. Syntax positions count from one: in {"NFE" x} the x is the eighth character. Type
  // errors name the member by its JSON path, hence "EMAIL.porta".
  const Case cases[] = {
      {R"({"NFE": {"Certificado": "não-base64"}})", "illegal base64 data at input byte 1"},
      {R"({"NFE": {"UF": 41}})", "o membro \"NFE.UF\" deve ser texto, não número"},
      {R"({"EMAIL": {"porta": true}})", "o membro \"EMAIL.porta\" deve ser texto, não booleano"},
      {R"({"NFE": []})", "o membro \"NFE\" deve ser um objeto, não lista"},
      {R"([1])", "a configuração deve ser um objeto JSON, não lista"},
      {R"({"NFE": {)", "JSON inválido: fim inesperado do texto"},
      {R"({"NFE" x})", "JSON inválido: erro de sintaxe na posição 8"},
      {"", "JSON inválido: fim inesperado do texto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto cfg = DecodeConfig(c.in);
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().Message(), c.want);
  }
}

TEST(DecodeConfig, NullIsTheEmptyConfiguration) {
  auto cfg = DecodeConfig(" null ");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(*cfg, ConfigNfce{});
}

TEST(ParseJSON, RefusesNestingBeyond512Levels) {
  // The two objects count as levels too, so this text is 100002 deep.
  const std::string deep = R"({"NFE": {"UF": )" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  auto parsed = ParseJSON(deep);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().Message(), "JSON inválido: mais de 512 níveis de aninhamento");
  auto decoded = DecodeConfig(deep);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().Message(), "JSON inválido: mais de 512 níveis de aninhamento");
  // Two objects plus 510 lists make exactly 512 levels, the deepest accepted text. Only ParseJSON
  // is asked, because DecodeConfig would refuse a list as the value of UF.
  const std::string limit = R"({"NFE": {"UF": )" + std::string(510, '[') + std::string(510, ']') + "}}";
  EXPECT_TRUE(ParseJSON(limit).has_value());
}

TEST(EncodeConfig, OmitsEmptyKeepsOrderAndBothSections) {
  ConfigNfce cfg;
  cfg.NFE.Certificado = std::string("\x00\xff", 2);
  cfg.NFE.CNPJ = "12345678000199";
  cfg.NFE.UF = "PR";
  cfg.NFE.LinkLogotipo = "https://x/logo.png?a=1&b=<2>";
  EXPECT_EQ(EncodeConfig(cfg, Layout::Compact),
            R"({"NFE":{"UF":"PR","CNPJ":"12345678000199","LinkLogotipo":"https://x/logo.png?a=1\u0026b=\u003c2\u003e","Certificado":"AP8="},"EMAIL":{}})");
  cfg.EMAIL.Port = "587";
  cfg.NFE.LinkLogotipo.clear();
  EXPECT_EQ(EncodeConfig(cfg, Layout::Indented),
            "{\n  \"NFE\": {\n    \"UF\": \"PR\",\n    \"CNPJ\": \"12345678000199\",\n    \"Certificado\": \"AP8=\"\n  },\n"
            "  \"EMAIL\": {\n    \"porta\": \"587\"\n  }\n}");
  EXPECT_EQ(EncodeConfig(ConfigNfce{}, Layout::Indented), "{\n  \"NFE\": {},\n  \"EMAIL\": {}\n}");
}

TEST(EncodeConfig, RoundTripsEveryMember) {
  ConfigNfce cfg;
  int i = 0;
  // A running number gives every member a different value, so two swapped members would break the
  // comparison at the end. The members come from the field tables, so one added there is covered
  // without a change here.
  for (const auto& f : NFEFields()) cfg.NFE.*(f.value) = "n" + std::to_string(i++);
  for (const auto& f : EmailFields()) cfg.EMAIL.*(f.value) = "e" + std::to_string(i++);
  auto back = DecodeConfig(EncodeConfig(cfg, Layout::Indented));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, cfg);
}

TEST(EncodeConfig, MasksEveryNonEmptySecret) {
  ConfigNfce cfg;
  cfg.NFE.SenhaCertificado = "s";
  cfg.NFE.TokenNFCe = "t";
  cfg.NFE.Certificado = "c";
  // IdTokenNFCe and, below, Usuario are not secrets and must stay readable in the masked text.
  cfg.NFE.IdTokenNFCe = "000001";
  cfg.EMAIL.ClientSecret = "cs";
  cfg.EMAIL.RefreshToken = "rt";
  cfg.EMAIL.AccessToken = "at";
  cfg.EMAIL.Senha = "p";
  cfg.EMAIL.Usuario = "u";
  EXPECT_EQ(EncodeConfig(cfg, Layout::Compact, Secrets::Masked),
            R"({"NFE":{"SenhaCertificado":"***","TokenNFCe":"***","IdTokenNFCe":"000001","Certificado":"***"},)"
            R"("EMAIL":{"client-secret":"***","refresh-token":"***","access-token":"***","usuario":"u","senha":"***"}})");
  // An empty secret is left out, not masked, so "***" tells the reader that a value is set.
  EXPECT_EQ(EncodeConfig(ConfigNfce{}, Layout::Compact, Secrets::Masked), R"({"NFE":{},"EMAIL":{}})");
}

}  // namespace
}  // namespace tucano::config
