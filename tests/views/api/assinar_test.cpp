// POST /assinar against the real binary, checked with xmlsec1 and the official schema.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "support/server.hpp"
#include "support/test_certs.hpp"
#include "support/xml_oracles.hpp"
#include "views/api/docs/openapi.hpp"

namespace tucano::views::api {
namespace {

using tucano::test::TucanoServer;
using testing::TestCerts;

// The answer must begin with exactly these bytes, line feed included; the signing test also uses
// their length to cut them off.
const std::string kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The path starts at the source directory, so the working directory of the test run does not
// matter.
std::string Amostra() {
  return testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml");
}

// Only the password varies, which lets the wrong-password case differ from a good request in that
// one point. It is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
// The certificate travels as base64 because a header cannot carry its raw bytes.
std::string ConfigHeader(const std::string& senha) {
  // One line: a header value cannot hold a line break.
  return std::string(R"({"NFE": {"Documento": "NFCE", "CNPJ": "12345678000195", "UF": "PR", "Ambiente": "2", )") +
         R"("TokenNFCe": "CSC-SECRETO-0123456789", "IdTokenNFCe": "000001", "SenhaCertificado": ")" + senha +
         R"(", "Certificado": ")" + core::Base64Encode(TestCerts::Get().Bytes("a1.pfx")) + R"("}})";
}

// One server process serves the whole suite. That works because a request brings its own
// configuration in a header and the tests store none on the server.
class Assinar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TucanoServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  httplib::Result Post(const std::string& body, const std::string& config) {
    httplib::Headers headers;
    // An empty text leaves the header out altogether, which is how the "no configuration" case is
    // made.
    if (!config.empty()) headers.emplace("config", config);
    return server_->Client().Post("/assinar", headers, body, "application/xml");
  }
  static TucanoServer* server_;
};
TucanoServer* Assinar::server_ = nullptr;

TEST_F(Assinar, AnswersTheSignedNoteAsXML) {
  const std::string arquivo = testing::EscreverTemp(Amostra(), "nota.xml").string();
  // The body may be the XML itself or the path of a file, which the server can open because it
  // runs on the same machine.
  for (const std::string& body : {Amostra(), arquivo}) {
    SCOPED_TRACE(body.substr(0, 40));
    auto res = Post(body, ConfigHeader(TestCerts::Get().Senha()));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/xml; charset=UTF-8");
    // A fatal assertion, since the substr below would cut at the wrong place without this prefix.
    ASSERT_TRUE(res->body.starts_with(kDeclaracao)) << res->body;
    const std::string nfe = res->body.substr(kDeclaracao.size());
    // The signature refers to its target by Id, and xmlsec1 has to be told which element carries
    // that attribute. The declaration is removed for this check but kept for the schema check.
    auto sig = testing::VerificarAssinatura(nfe, "infNFe");
    EXPECT_EQ(sig.Status, 0) << sig.Texto;
    auto xsd = testing::ValidarSchema(res->body, "nfe_v4.00.xsd");
    EXPECT_EQ(xsd.Status, 0) << xsd.Texto;
  }
}

// Messages are compared by their beginning only, so the detail that a parser or library adds after
// it may vary.
TEST_F(Assinar, Failures) {
  const std::string ok = ConfigHeader(TestCerts::Get().Senha());
  struct Case {
    const char* name;
    std::string body, config, error;
  } cases[] = {
      {"empty body", "", ok, "Conteudo do XML nao pode ser vazio."},
      {"neither path nor note", "qualquer coisa", ok, "Erro ao assinar XML: arquivo XML nulo"},
      {"missing file", "/nao/existe/nota.xml", ok,
       "Erro ao assinar XML: erro ao ler o arquivo XML: open(/nao/existe/nota.xml): No such file or directory"},
      {"root NFe", "<NFe><infNFe Id=\"NFe1\"></infNFe></NFe>", ok,
       "Erro ao assinar XML: Erro: falha ao desserializar XML: "},
      {"wrong password", Amostra(), ConfigHeader("errada"),
       "Erro ao assinar XML: Erro: falha ao gerar assinatura: erro ao gerar arquivos PEM: falha ao decodificar "
       "certificado mesmo após conversão legada: error:11800071:PKCS12 routines::mac verify failure"},
      {"no configuration", Amostra(), "", "Erro ao obter configuração: nenhuma configuração disponível."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Post(c.body, c.config);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // With exceptions turned off, a body that is not JSON gives a discarded value, which the next
    // assertion reports together with the text.
    auto j = nlohmann::json::parse(res->body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << res->body;
    EXPECT_TRUE(j["error"].get<std::string>().starts_with(c.error)) << res->body;
    // Checked for every row, though it matters for the wrong-password one: the rejected password
    // must not be repeated in the answer.
    EXPECT_EQ(res->body.find("errada"), std::string::npos);
  }
  auto get = server_->Client().Get("/assinar");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
}

// Builds the document in the test process, so it needs neither the fixture nor a server.
TEST(AssinarDocs, OpenAPIDocumentListsTheEndpoint) {
  auto doc = docs::BuildOpenAPIDocument();
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  auto j = nlohmann::json::parse(*doc);
  // On a non-const value, operator[] yields null for a missing member, so an absent endpoint fails
  // the expectation instead of throwing.
  EXPECT_TRUE(j["paths"]["/assinar"]["post"].is_object());
}

}  // namespace
}  // namespace tucano::views::api
