/*
 * Exercises APIHandler inside the test process, with no server: a test builds a Request from
 * headers alone, asks for its configuration and compares the result or the exact error text.
 * Configuration can come from the "config" header, from a file named by "config-path", or from the
 * handler's memory, and the certificate may arrive apart from it in "certificado". The fixture's
 * handler holds an empty configuration, so what it returns must have come from the request; tests
 * about memory build their own handler. The last two tests call the free functions that turn a
 * certificate path or base64 text into certificate data.
 */
#include "views/api/api_handler.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "support/server.hpp"

namespace tucano::views::api {
namespace {

using tucano::test::TempDir;
using tucano::test::WriteText;

// Expected from both getters when a request names no source and the handler holds a
// default-constructed configuration: an empty one counts as none.
constexpr const char* kNoConfig =
    "nenhuma configuração disponível. Passe via header 'config', 'config-path' ou execute /setconfig";

// Only the headers are filled in; the rest of the Request keeps its defaults.
Request WithHeaders(std::initializer_list<std::pair<std::string, std::string>> headers) {
  Request req;
  for (const auto& [k, v] : headers) req.headers.emplace(k, v);
  return req;
}

// GoogleTest builds a new fixture for each test, so files written by one test are not seen by the
// next.
class APIHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pfx_ = (dir_.Path() / "a.pfx").string();
    // These nine bytes are no real PKCS#12 file, so the getters must load a certificate without
    // parsing it. The size in the log check of ConfigPathWithCertificateHeader depends on this
    // length.
    WriteText(pfx_, "PFX-BYTES");
  }
  // A "config" header text with these NFE members.
  static std::string Header(const std::string& members) { return R"({"NFE": {)" + members + "}}"; }

  TempDir dir_;
  std::string pfx_;
  APIHandler empty_{config::ConfigNfce{}, config::EmailConfig{}};
};

TEST_F(APIHandlerTest, HeaderConfigWithCertificateFromPathOrBase64) {
  // Ends in a comma so that a case can append exactly one certificate member before Header closes
  // both objects.
  const std::string base = R"("Documento": "NFCE", "CNPJ": "123", "SenhaCertificado": "s", )";
  struct Case {
    std::string name, header;
  };
  // "Certificado" takes a path or base64 under the same name, and the three spellings must give
  // the same result.
  const Case cases[] = {
      {"CaminhoCertificado", Header(base + R"("CaminhoCertificado": ")" + pfx_ + "\"")},
      {"Certificado as path", Header(base + R"("Certificado": ")" + pfx_ + "\"")},
      {"Certificado as base64", Header(base + R"("Certificado": ")" + core::Base64Encode("PFX-BYTES") + "\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "certificado" header is ignored when the configuration carries a certificate.
    auto cfg = empty_.getConfigFromRequest(WithHeaders({{"config", c.header}, {"certificado", "%%%"}}));
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
    // The field holds the raw bytes even when base64 was sent, so later code need not know which
    // form was used.
    EXPECT_EQ(cfg->NFE.Certificado, "PFX-BYTES");
    EXPECT_EQ(cfg->NFE.CNPJ, "123");
  }
}

// Compares whole messages, so a change in wording or in the order of the checks shows up here.
TEST_F(APIHandlerTest, HeaderAndFileConfigErrors) {
  std::string file = (dir_.Path() / "cfg.json").string();
  // Parses well but has no password, so the row that uses it gets past reading and parsing and
  // stops at validation.
  WriteText(file, R"({"NFE": {"Documento": "NFCE"}})");
  std::string badFile = (dir_.Path() / "bad.json").string();
  WriteText(badFile, "{");
  std::string missing = (dir_.Path() / "nao.json").string();
  struct Case {
    Request req;
    std::string want;
  };
  // Rows 1 to 3 (from 0) show the order of the checks: Documento, then SenhaCertificado, then
  // Certificado, with one more obstacle removed each time. Row 1 fails on Documento because its
  // section is called NFCE, not NFE. The JSON position counts from 1, so the x of "{x" is at 2;
  // the base64 offset counts from 0, so in "não!" the n passes and the first byte of ã fails at 1.
  const Case cases[] = {
      {WithHeaders({{"config", "{x"}}), "erro ao fazer parse do header 'config': JSON inválido: erro de sintaxe na posição 2"},
      {WithHeaders({{"config", R"({"NFCE": {"Documento": "NFCE"}})"}}), "campo 'Documento' é obrigatório na configuração"},
      {WithHeaders({{"config", Header(R"("Documento": "NFCE")")}}), "campo 'SenhaCertificado' é obrigatório na configuração"},
      {WithHeaders({{"config", Header(R"("Documento": "NFCE", "SenhaCertificado": "s")")}}),
       "campo 'Certificado' é obrigatório (na config ou header separado)"},
      {WithHeaders({{"config", Header(R"("Documento": "NFCE", "SenhaCertificado": "s")")}, {"certificado", "não!"}}),
       "erro ao processar certificado: certificado deve ser base64 ou caminho de arquivo válido: illegal base64 data at "
       "input byte 1"},
      {WithHeaders({{"config-path", missing}}),
       "erro ao ler arquivo de configuração '" + missing + "': open(" + missing + "): No such file or directory"},
      {WithHeaders({{"config-path", badFile}}),
       "erro ao fazer parse do arquivo de configuração: JSON inválido: fim inesperado do texto"},
      {WithHeaders({{"config-path", file}}), "campo 'SenhaCertificado' é obrigatório na configuração"},
      {WithHeaders({}), kNoConfig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto cfg = empty_.getConfigFromRequest(c.req);
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().Message(), c.want);
  }
  // The wrapped decoder message stays reachable.
  auto wrapped = empty_.getConfigFromRequest(cases[4].req);
  // Index 4 is the "não!" row, so a row inserted above it would shift this. Is finds the inner
  // text although Message() puts two prefixes before it.
  EXPECT_TRUE(wrapped.error().Is("illegal base64 data at input byte 1"));
}

TEST_F(APIHandlerTest, ConfigPathWithCertificateHeader) {
  std::string file = (dir_.Path() / "cfg.json").string();
  WriteText(file, R"({"NFE": {"Documento": "NFCE", "CNPJ": "9", "SenhaCertificado": "s"}})");
  // A WSL path to the file is translated before it is read.
  std::string wsl = "\\\\wsl$\\Debian" + pfx_;
  // Turns the Linux part of the path into backslashes as well, so the translation must drop the
  // \\wsl$\Debian prefix and also restore the slashes.
  std::replace(wsl.begin(), wsl.end(), '/', '\\');
  ::testing::internal::CaptureStderr();
  auto cfg = empty_.getConfigFromRequest(WithHeaders({{"config-path", file}, {"certificado", wsl}}));
  // Capturing ends before the first assertion, which could leave the test early with stderr still
  // redirected.
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(cfg->NFE.Certificado, "PFX-BYTES");
  // The log names the translated path, not the WSL text that was sent.
  EXPECT_NE(log.find(" Certificado carregado do arquivo: " + pfx_ + " (9 bytes)\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Usando configuração do arquivo '" + file + "' para CNPJ: 9\n"), std::string::npos) << log;
  // The password is the single letter s, which occurs in ordinary words, so the search includes
  // the JSON quotes: it would catch the configuration text being echoed.
  EXPECT_EQ(log.find("\"s\""), std::string::npos);
}

// With neither password nor certificate present the password is reported first; once Replace has
// supplied it, the certificate becomes the next obstacle.
TEST_F(APIHandlerTest, MemoryConfigTakesCertificateHeaderForOneRequestOnly) {
  config::ConfigNfce mem;
  mem.NFE.Documento = "NFCE";
  mem.NFE.CNPJ = "77";
  APIHandler h(mem, {});
  auto noPassword = h.getConfigFromRequest(WithHeaders({}));
  ASSERT_FALSE(noPassword.has_value());
  EXPECT_EQ(noPassword.error().Message(), "senha do certificado não configurada");

  mem.NFE.SenhaCertificado = "s";
  h.Replace(mem, {});
  auto withHeader = h.getConfigFromRequest(WithHeaders({{"certificado", core::Base64Encode("B64")}}));
  ASSERT_TRUE(withHeader.has_value());
  EXPECT_EQ(withHeader->NFE.Certificado, "B64");
  // The header's certificate goes into the returned configuration only. Were it stored, a later
  // request could sign with another caller's certificate.
  EXPECT_EQ(h.Config().NFE.Certificado, "");
  auto without = h.getConfigFromRequest(WithHeaders({}));
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error().Message(), "certificado não configurado (nem em memória nem no header 'certificado')");
}

TEST_F(APIHandlerTest, ReadersSeeTheOldOrTheNewConfigurationNeverAMix) {
  // Gives every listed field the same value, so a configuration with fields from two different
  // versions equals neither a nor b.
  auto make = [](const std::string& v) {
    config::ConfigNfce cfg;
    for (const auto& f : config::NFEFields()) cfg.NFE.*(f.value) = v;
    config::EmailConfig email;
    for (const auto& f : config::EmailFields()) email.*(f.value) = v;
    return std::pair{cfg, email};
  };
  const auto [a, emailA] = make("a");
  // Sixty-four characters exceed the inline buffer of common std::string implementations, so
  // swapping with the one-letter value changes lengths and storage, not just characters.
  const auto [b, emailB] = make(std::string(64, 'b'));
  APIHandler h(a, emailA);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Even steps install b and odd ones a, so the first Replace already changes the configuration
    // and the last, i = 1999, restores a.
    for (int i = 0; i < 2000; ++i) (i % 2 ? h.Replace(a, emailA) : h.Replace(b, emailB));
    done = true;
  });
  int mixed = 0;
  // Configuration and e-mail settings are read by separate calls and checked separately: a Replace
  // between the two reads is allowed and not counted as a mix.
  while (!done) {
    config::ConfigNfce seen = h.Config();
    if (seen != a && seen != b) ++mixed;
    config::EmailConfig email = h.EmailSettings();
    if (email != emailA && email != emailB) ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
}

// Read-only lookups skip the Documento, password and certificate checks, yet share the sources and
// the parse errors of getConfigFromRequest.
TEST_F(APIHandlerTest, ReadOnlyNeedsOnlyTheCNPJ) {
  auto fromHeader = empty_.getConfigForReadOnly(WithHeaders({{"config", Header(R"("CNPJ": "55")")}}));
  ASSERT_TRUE(fromHeader.has_value());
  EXPECT_EQ(fromHeader->NFE.CNPJ, "55");
  std::string file = (dir_.Path() / "cfg.json").string();
  WriteText(file, R"({"NFE": {"UF": "PR"}})");
  struct Case {
    Request req;
    std::string want;
  };
  const Case cases[] = {
      {WithHeaders({{"config", Header(R"("UF": "PR")")}}), "campo 'CNPJ' é obrigatório na configuração"},
      {WithHeaders({{"config", "["}}), "erro ao fazer parse do header 'config': JSON inválido: fim inesperado do texto"},
      {WithHeaders({{"config-path", file}}), "campo 'CNPJ' é obrigatório na configuração"},
      {WithHeaders({}), kNoConfig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto cfg = empty_.getConfigForReadOnly(c.req);
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().Message(), c.want);
  }
  config::ConfigNfce mem;
  mem.NFE.CNPJ = "66";
  APIHandler h(mem, {});
  EXPECT_EQ(h.getConfigForReadOnly(WithHeaders({})).value().NFE.CNPJ, "66");
}

// Input with nothing to resolve must come back byte for byte, including text that is not JSON and
// a path that cannot be read.
TEST_F(APIHandlerTest, ResolveConfigCertificadoLeavesEverythingElseUntouched) {
  const std::string cases[] = {
      "{x",
      "[1]",
      R"({"NFCE": {"CaminhoCertificado": ")" + pfx_ + R"("}})",
      R"({"NFE": "texto"})",
      R"({"NFE": {"CaminhoCertificado": "/nao/existe.pfx", "Certificado": "QUJD"}})",
      R"({"NFE": {"Certificado": ""}})",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(resolveConfigCertificado(c), c);
  }
  std::string resolved = resolveConfigCertificado(R"({"NFE": {"CaminhoCertificado": ")" + pfx_ + R"("}, "EMAIL": {}})");
  // A resolved text is written out again in compact form, members in their original order and
  // Certificado added last. The inputs above with spaces after their colons would therefore reveal
  // a needless rewrite.
  EXPECT_EQ(resolved, R"({"NFE":{"CaminhoCertificado":")" + pfx_ + R"(","Certificado":")" +
                          core::Base64Encode("PFX-BYTES") + R"("},"EMAIL":{}})");
}

// A missing header is a success with an empty value, not an error, so the caller has to decide
// whether a certificate is required. "QUJD" is base64 for "ABC".
TEST_F(APIHandlerTest, ProcessCertificateHeader) {
  EXPECT_EQ(processCertificateHeader(WithHeaders({})).value(), "");
  EXPECT_EQ(processCertificateHeader(WithHeaders({{"certificado", pfx_}})).value(), "PFX-BYTES");
  EXPECT_EQ(processCertificateHeader(WithHeaders({{"certificado", "QUJD"}})).value(), "ABC");
}

}  // namespace
}  // namespace tucano::views::api
