/*
 * Exercises the three ways to obtain a Loaded: LoadConfig reads a JSON file, LoadConfigJson takes
 * the text itself, and carregarConfig starts from a ConfigNfce already filled in. The result holds
 * the full configuration and, apart from it, the e-mail settings. The first two also fetch the
 * certificate from the path the JSON names. Failures come back as a message and several are
 * printed too, so those tests capture standard output and compare both.
 */
#include "config/load.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "support/server.hpp"

namespace tucano::config {
namespace {

using tucano::test::TempDir;
using tucano::test::WriteText;

// Runs `f` with standard output captured; returns what was printed.
template <typename F>
std::string Printed(F f) {
  ::testing::internal::CaptureStdout();
  // GoogleTest allows one capture of standard output at a time, so `f` must not call Printed
  // itself.
  f();
  return ::testing::internal::GetCapturedStdout();
}

// GoogleTest builds a new fixture for each test, so files written by one are not seen by another.
// Path only composes a name, which is how the tests refer to files that do not exist; Write
// creates the file and returns its path, ready to be placed in the JSON.
class LoadTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_.Path() / name).string(); }
  std::string Write(const std::string& name, const std::string& content) const {
    WriteText(Path(name), content);
    return Path(name);
  }
  TempDir dir_;
};

TEST_F(LoadTest, LoadConfigReadsNestedFileAndCertificatePath) {
  std::string pfx = Write("a.pfx", "PFXBYTES");
  std::string file = Write("config.json", R"({"NFE": {"Documento": "NFE", "UF": "PR", "CaminhoCertificado": ")" + pfx +
                                              R"(", "SenhaCertificado": "s1"},
      "EMAIL": {"provedor-oauth": "gmail.com", "email": "a@b", "client-id": "id", "client-secret": "cs",
                "refresh-token": "rt", "access-token": "at", "senha": "p", "usuario": "u", "host": "smtp", "porta": "587",
                "tenant-id": "t"}})");
  // The document argument wins over the "NFE" in the file. With nullopt the certificate is read
  // from CaminhoCertificado, and an empty password keeps the "s1" of the file.
  auto loaded = LoadConfig(file, "NFCE", std::nullopt, "");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(loaded->config.NFE.Documento, "NFCE");
  EXPECT_EQ(loaded->config.NFE.Certificado, "PFXBYTES");
  EXPECT_EQ(loaded->config.NFE.SenhaCertificado, "s1");
  // The e-mail settings are the whole EMAIL section, user, host and port included.
  const EmailConfig& e = loaded->email;
  EXPECT_EQ(e.ProvedorOAuth, "gmail.com");
  EXPECT_EQ(e.Email, "a@b");
  EXPECT_EQ(e.ClientID, "id");
  EXPECT_EQ(e.ClientSecret, "cs");
  EXPECT_EQ(e.TenantID, "t");
  EXPECT_EQ(e.RefreshToken, "rt");
  EXPECT_EQ(e.AccessToken, "at");
  EXPECT_EQ(e.Senha, "p");
  EXPECT_EQ(e.Usuario, "u");
  EXPECT_EQ(e.Host, "smtp");
  EXPECT_EQ(e.Port, "587");
  EXPECT_EQ(e, loaded->config.EMAIL);

  // Uploaded bytes (even empty) take the certificate's place; a password overrides.
  auto uploaded = LoadConfig(file, "NFCE", std::string(), "s2");
  ASSERT_TRUE(uploaded.has_value());
  EXPECT_EQ(uploaded->config.NFE.Certificado, "");
  EXPECT_EQ(uploaded->config.NFE.SenhaCertificado, "s2");
}

TEST_F(LoadTest, LoadConfigFailuresArePrintedAndWrapped) {
  std::string missing = Path("nao.json");
  std::string bad = Write("bad.json", "{x");
  std::string noPfx = Write("nopfx.json", R"({"NFE": {"CaminhoCertificado": ")" + Path("nao.pfx") + R"("}})");
  std::string good = Write("good.json", R"({"NFE": {}})");
  struct Case {
    std::string path, documento, want;
  };
  // The prefix tells which step failed: reading the JSON, parsing it or reading the certificate.
  // In "{x" the error is at position 2, counted from one.
  const Case cases[] = {
      {missing, "NFCE", "erro ao ler o arquivo JSON: open(" + missing + "): No such file or directory"},
      {bad, "NFCE", "erro ao fazer parsing do JSON: JSON inválido: erro de sintaxe na posição 2"},
      {noPfx, "NFCE", "erro ao ler o arquivo .pfx: open(" + Path("nao.pfx") + "): No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Result<Loaded> r;
    std::string out = Printed([&] { r = LoadConfig(c.path, c.documento, std::nullopt, ""); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_EQ(out, c.want + "\n");
  }
  // The document name is empty, so the message has two spaces in a row where the name would stand.
  auto empty = LoadConfig(good, "", std::nullopt, "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "documento  não encontrado!");
  Result<Loaded> unknown;
  // What is printed differs from the error here: the name is in upper case and no line break
  // follows, while the returned message keeps "cte" as it was given.
  EXPECT_EQ(Printed([&] { unknown = LoadConfig(good, "cte", std::nullopt, ""); }), "documento CTE não reconhecido");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "documento cte não reconhecido");
}

TEST_F(LoadTest, LoadConfigJsonAcceptsNestedAliasAndFlatForms) {
  const std::string cert = core::Base64Encode("CERT");
  const std::string nested = R"({"NFE": {"UF": "PR", "CNPJ": "1", "Certificado": ")" + cert + R"("}, "EMAIL": {"host": "h"}})";
  const std::string alias = R"({"NFCE": {"UF": "PR", "CNPJ": "1", "Certificado": ")" + cert + R"("}, "EMAIL": {"host": "h"}})";
  auto a = LoadConfigJson(nested, "NFCE");
  auto b = LoadConfigJson(alias, "NFCE");
  ASSERT_TRUE(a.has_value() && b.has_value());
  // "NFCE" as section name must give the same result as "NFE", down to the decoded certificate and
  // the EMAIL section.
  EXPECT_EQ(a->config, b->config);
  EXPECT_EQ(a->config.NFE.Certificado, "CERT");
  EXPECT_EQ(a->config.NFE.Documento, "NFCE");

  // Flat: known members in any case land in NFE, unknown ones and a top-level EMAIL are dropped.
  auto flat = LoadConfigJson(R"({"uf": "SP", "cnpj": "2", "documento": "x", "outro": "y", "EMAIL": {"host": "h"}})", "NFE");
  ASSERT_TRUE(flat.has_value()) << flat.error().Message();
  EXPECT_EQ(flat->config.NFE.UF, "SP");
  EXPECT_EQ(flat->config.NFE.CNPJ, "2");
  // The "x" given as documento is replaced by the argument, as in the nested form.
  EXPECT_EQ(flat->config.NFE.Documento, "NFE");
  EXPECT_EQ(flat->config.EMAIL, EmailConfig{});
}

// DecodeConfig alone ignores a member called "Port", so the names used here reach their fields
// only because LoadConfigJson translates them first.
TEST_F(LoadTest, LoadConfigJsonMapsEmailAliases) {
  auto r = LoadConfigJson(R"({"NFE": {}, "EMAIL": {"ProvedorOAuth": "smtp.x", "EmailRemetente": "a@b", "Port": "587",
      "ClientID": "id", "ClientSecret": "cs", "TenantID": "t", "RefreshToken": "rt", "AccessToken": "at",
      "porta": "25"}})",
                          "NFCE");
  ASSERT_TRUE(r.has_value());
  const EmailConfig& e = r->config.EMAIL;
  EXPECT_EQ(e.ProvedorOAuth, "smtp.x");
  EXPECT_EQ(e.Email, "a@b");
  EXPECT_EQ(e.Port, "587");  // the alias replaces a member already named "porta"
  EXPECT_EQ(e.ClientID, "id");
  EXPECT_EQ(e.ClientSecret, "cs");
  EXPECT_EQ(e.TenantID, "t");
  EXPECT_EQ(e.RefreshToken, "rt");
  EXPECT_EQ(e.AccessToken, "at");
  // With both sender aliases, "Remetente" wins.
  auto both = LoadConfigJson(R"({"NFE": {}, "EMAIL": {"Remetente": "r@x", "EmailRemetente": "e@x"}})", "NFCE");
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->config.EMAIL.Email, "r@x");
}

TEST_F(LoadTest, LoadConfigJsonCertificatePathReplacesBase64) {
  std::string pfx = Write("a.pfx", "FROMFILE");
  // "QUJD" is valid base64 for "ABC", so the assertion shows that the file was preferred and not
  // that the inline certificate failed to decode.
  auto r = LoadConfigJson(R"({"CaminhoCertificado": ")" + pfx + R"(", "Certificado": "QUJD"})", "NFCE");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->config.NFE.Certificado, "FROMFILE");

  Result<Loaded> missing;
  std::string out = Printed([&] { missing = LoadConfigJson(R"({"CaminhoCertificado": ")" + Path("x.pfx") + "\"}", "NFCE"); });
  ASSERT_FALSE(missing.has_value());
  const std::string want = "erro ao abrir o arquivo .pfx: open(" + Path("x.pfx") + "): No such file or directory";
  EXPECT_EQ(missing.error().Message(), want);
  EXPECT_EQ(out, want + "\n");

  // A directory can be opened but not read, which reaches the second failure: the message says
  // "ler" and read() where the missing file above gives "abrir" and open().
  Result<Loaded> isDir;
  // The captured text is dropped; Printed serves only to keep the message out of the test output.
  Printed([&] { isDir = LoadConfigJson(R"({"CaminhoCertificado": ")" + dir_.Path().string() + "\"}", "NFCE"); });
  ASSERT_FALSE(isDir.has_value());
  EXPECT_EQ(isDir.error().Message(), "erro ao ler o arquivo .pfx: read(" + dir_.Path().string() + "): Is a directory");
}

TEST_F(LoadTest, LoadConfigJsonReportsMalformedText) {
  Result<Loaded> r;
  std::string out = Printed([&] { r = LoadConfigJson("{\"NFE\": ", "NFCE"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "erro ao fazer parsing do JSON: JSON inválido: fim inesperado do texto");
  EXPECT_EQ(out, r.error().Message() + "\n");
  // "[]" is well-formed JSON, so this failure comes from the type of the root, yet it carries the
  // same parsing prefix as the truncated text above.
  auto notObject = LoadConfigJson("[]", "NFCE");
  ASSERT_FALSE(notObject.has_value());
  EXPECT_EQ(notObject.error().Message(), "erro ao fazer parsing do JSON: a configuração deve ser um objeto JSON, não lista");
}

TEST(CarregarConfig, ValidatesDocumentAndQRCodeAndSplitsEmail) {
  struct Case {
    const char* documento;
    const char* qrcode;
    const char* id;
    const char* token;
    const char* want;  // "" = accepted
  };
  // The document name is matched in any case. QRcode "2" is refused when both the id and the token
  // are empty; either one alone is enough, and QRcode "3" or an empty one asks for neither.
  const Case cases[] = {
      {"nfce", "", "", "", ""},
      {"NFe", "3", "", "", ""},
      {"NFCE", "2", "000001", "", ""},
      {"NFCE", "2", "", "CSC", ""},
      {"NFCE", "2", "", "", "Para gerar o QR Code v2.00, precisa informar o IdToken e o Token!"},
      {"CTe", "", "", "", "documento CTe não reconhecido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.documento) + "/" + c.qrcode);
    ConfigNfce cfg;
    cfg.NFE.Documento = c.documento;
    cfg.NFE.QRcode = c.qrcode;
    cfg.NFE.IdTokenNFCe = c.id;
    cfg.NFE.TokenNFCe = c.token;
    Result<Loaded> r;
    Printed([&] { r = carregarConfig(cfg); });
    if (std::string(c.want).empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      // An accepted configuration comes back unchanged: "nfce" is not rewritten in upper case.
      EXPECT_EQ(r->config, cfg);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.want);
    }
  }
  // Plain SMTP (no provider named): the settings keep host, user and password.
  ConfigNfce cfg;
  cfg.NFE.Documento = "NFCE";
  cfg.EMAIL.Host = "smtp";
  cfg.EMAIL.Usuario = "u";
  cfg.EMAIL.Senha = "p";
  auto r = carregarConfig(cfg);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->email, cfg.EMAIL);
}

TEST(NormalizeFlatConfigKeys, RenamesKnownMembersAndDropsTheRest) {
  Json in = Json::parse(R"({"uf": "PR", "CAMINHOCERTIFICADO": "/a.pfx", "qrcode": "3", "EMAIL": {}, "x": 1})");
  // Comparing the dumped text also pins the order of the members: UF comes first, as in the input,
  // where sorted names would put CaminhoCertificado first.
  EXPECT_EQ(normalizeFlatConfigKeys(in).dump(), R"({"UF":"PR","CaminhoCertificado":"/a.pfx","QRcode":"3"})");
  // Input that is not an object yields an empty object instead of an error.
  EXPECT_EQ(normalizeFlatConfigKeys(Json::array()).dump(), "{}");
}

}  // namespace
}  // namespace tucano::config
