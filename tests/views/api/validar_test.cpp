// POST /validar against the real binary.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "support/server.hpp"
#include "support/test_certs.hpp"
#include "support/texto.hpp"
#include "support/xml_oracles.hpp"

namespace tucano::views::api {
namespace {

using testing::Trocar;

using tucano::test::TucanoServer;
using testing::TestCerts;

std::string Amostra() {
  return testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml");
}

std::string ConfigHeader(const std::string& idToken) {
  return std::string(R"({"NFE": {"Documento": "NFCE", "CNPJ": "12345678000195", "UF": "PR", "Ambiente": "2", )") +
         R"("TokenNFCe": "CSC-SECRETO-0123456789", "IdTokenNFCe": ")" + idToken + R"(", "SenhaCertificado": ")" +
         TestCerts::Get().Senha() + R"(", "Certificado": ")" + core::Base64Encode(TestCerts::Get().Bytes("a1.pfx")) +
         R"("}})";
}

class Validar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TucanoServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  httplib::Result Post(const std::string& body, const std::string& config) {
    httplib::Headers headers;
    if (!config.empty()) headers.emplace("config", config);
    return server_->Client().Post("/validar", headers, body, "application/xml");
  }
  static TucanoServer* server_;
};
TucanoServer* Validar::server_ = nullptr;

TEST_F(Validar, AValidNote) {
  const std::string arquivo = testing::EscreverTemp(Amostra(), "nota.xml").string();
  for (const std::string& body : {Amostra(), arquivo}) {
    SCOPED_TRACE(body.substr(0, 40));
    auto res = Post(body, ConfigHeader("000001"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->body, "{\"valido\":true}\n");
  }
}

TEST_F(Validar, FindingsWithLineElementAndMessage) {
  std::string nota = Trocar(Amostra(), "<tpAmb>2</tpAmb>", "<tpAmb>3</tpAmb>");
  nota = Trocar(nota, "<CPF>12345678909</CPF>", "<CPF>12345678900</CPF>");
  auto res = Post(nota, ConfigHeader("000001"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto body = nlohmann::json::parse(res->body);
  EXPECT_EQ(body["valido"], false);
  // tpAmb 3 also breaks the QR code's pattern (…|3|3): three findings.
  ASSERT_EQ(body["erros"].size(), 3u) << res->body;
  EXPECT_EQ(body["erros"][0], (nlohmann::json{{"linha", 1},
                                              {"elemento", "NFe/infNFe/ide/tpAmb"},
                                              {"mensagem", "o valor '3' não é um dos permitidos: '1', '2'"}}));
  EXPECT_EQ(body["erros"][1]["elemento"], "NFe/infNFeSupl/qrCode");
  EXPECT_EQ(body["erros"][2]["elemento"], "NFe/infNFe/dest/CPF");
  EXPECT_EQ(body["erros"][2]["mensagem"], "CPF 12345678900: dígitos verificadores 00 inválidos; os corretos são 09");
}

TEST_F(Validar, Refusals) {
  struct Case {
    std::string body, config;
    int status;
    std::string error;
  } cases[] = {
      {"", ConfigHeader("000001"), 400, "Conteudo do XML nao pode ser vazio."},
      {"nada", ConfigHeader("000001"), 400, "Erro ao validar XML: arquivo XML nulo"},
      {Amostra(), ConfigHeader("000000"), 400,
       "Erro ao validar XML: Erro: não foi possível gerar o QR Code da NFC-e: ERRO: TokenNFCe e IdTokenNFCe são "
       "obrigatórios para QR Code versão 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto res = Post(c.body, c.config);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(nlohmann::json::parse(res->body)["error"], c.error);
  }
}

}  // namespace
}  // namespace tucano::views::api
