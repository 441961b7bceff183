// POST /validar against the real binary.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "function/assinatura.hpp"
#include "support/agora.hpp"
#include "support/server.hpp"
#include "support/test_certs.hpp"
#include "support/texto.hpp"
#include "support/xml_oracles.hpp"

namespace tucano::views::api {
namespace {

using testing::Trocar;

using tucano::test::TucanoServer;
using testing::TestCerts;

using namespace std::chrono_literals;

// The sample note, issued now (or `desvio` from now).
std::string Amostra(std::chrono::seconds desvio = {}) {
  return testing::ComDhEmiAgora(
      testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml"), desvio);
}

// Assinada checks for this exact prefix, line break included, and cuts it off, so the text it
// returns begins right after the declaration.
const std::string kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The note signed again after an edit, with the test certificate: a signature that holds over
// content that the authority would refuse.
std::string Reassinar(std::string nfe) {
  // The input must already hold a signature: the new digest and signature value are computed from
  // the edited text and put in place of the old ones. The rest of the Signature element stays as
  // it was, which works because the same test certificate signs again.
  auto v = function::ToSign(nfe, TestCerts::Get().Bytes("a1.pfx"), TestCerts::Get().Senha(), "infNFe");
  // GoogleTest evaluates the streamed message only when the expectation fails, so v.error() is not
  // reached when signing succeeded.
  EXPECT_TRUE(v) << v.error().Message();
  // Replaces the text between the end of the opening tag and the matching closing tag, in the
  // first element found. The tag must exist in the note. Searching for "<" + tag without the ">"
  // lets the opening tag carry attributes.
  auto texto = [&](const std::string& tag, const std::string& valor) {
    const auto ini = nfe.find("<" + tag) , abre = nfe.find('>', ini) + 1, fim = nfe.find("</" + tag + ">", abre);
    nfe.replace(abre, fim - abre, valor);
  };
  texto("DigestValue", v->DigestValue);
  texto("SignatureValue", v->SignatureValue);
  return nfe;
}

// Builds the JSON that travels in the "config" request header. The certificate is binary, so it
// goes as Base64 to fit in a JSON string. The token identifier is a parameter because one of the
// refusals depends on it; the password is pasted without escaping, so it must not contain quotes
// or backslashes.
std::string ConfigHeader(const std::string& idToken) {
  return std::string(R"({"NFE": {"Documento": "NFCE", "CNPJ": "12345678000195", "UF": "PR", "Ambiente": "2", )") +
         R"("TokenNFCe": "CSC-SECRETO-0123456789", "IdTokenNFCe": ")" + idToken + R"(", "SenhaCertificado": ")" +
         TestCerts::Get().Senha() + R"(", "Certificado": ")" + core::Base64Encode(TestCerts::Get().Bytes("a1.pfx")) +
         R"("}})";
}

// One server process serves the whole suite, so a test must not rely on being the first to reach
// it. Post sends a note to /validar, Assinada obtains a signed one from /assinar, and Rejeicoes
// flattens the answer for comparison.
class Validar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TucanoServer(); }
  static void TearDownTestSuite() {
    delete server_;
    // Cleared after the delete so that no dangling pointer stays behind if the suite is set up
    // again.
    server_ = nullptr;
  }
  httplib::Result Post(const std::string& body, const std::string& config) {
    httplib::Headers headers;
    // An empty config leaves the header out altogether instead of sending it with an empty value.
    if (!config.empty()) headers.emplace("config", config);
    return server_->Client().Post("/validar", headers, body, "application/xml");
  }
  // The note signed by the service (POST /assinar), without the XML declaration.
  std::string Assinada(const std::string& nota) {
    auto res = server_->Client().Post("/assinar", {{"config", ConfigHeader("000001")}}, nota, "application/xml");
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
    // function returns a string. Callers therefore assert that the result is not empty before they
    // go on.
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "sem resposta");
    return res && res->body.starts_with(kDeclaracao) ? res->body.substr(kDeclaracao.size()) : "";
  }
  // The answer's rejections as "cStat xMotivo".
  static std::vector<std::string> Rejeicoes(const nlohmann::json& body) {
    std::vector<std::string> out;
    // A missing "rejeicoes" key counts as an empty list, so an accepted note can be compared with
    // {} like the other cases.
    for (const auto& r : body.value("rejeicoes", nlohmann::json::array())) {
      out.push_back(r["cStat"].get<std::string>() + " " + r["xMotivo"].get<std::string>());
    }
    return out;
  }
  static TucanoServer* server_;
};
TucanoServer* Validar::server_ = nullptr;

TEST_F(Validar, AValidNote) {
  // The body may be the XML itself or the path of a file that holds it; the loop expects the same
  // answer for both.
  const std::string arquivo = testing::EscreverTemp(Amostra(), "nota.xml").string();
  for (const std::string& body : {Amostra(), arquivo}) {
    // Forty characters are enough to tell the XML from the path without printing the whole note on
    // a failure.
    SCOPED_TRACE(body.substr(0, 40));
    auto res = Post(body, ConfigHeader("000001"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    // The body is compared as raw text, so an extra "erros" or "rejeicoes" key, or a lost final
    // line break, would also fail the test.
    EXPECT_EQ(res->body, "{\"valido\":true}\n");
  }
}

TEST_F(Validar, FindingsWithLineElementAndMessage) {
  std::string nota = Trocar(Amostra(), "<tpAmb>2</tpAmb>", "<tpAmb>3</tpAmb>");
  // The check digits of 123456789 are 09: the first weighted sum is 210, remainder 1 modulo 11,
  // giving 0; the second is 255, remainder 2, giving 9. Ending the number in 00 therefore keeps
  // eleven digits but breaks the check.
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
  // The CPF finding is expected last although dest comes before infNFeSupl in the note, so the
  // list does not follow document order.
  EXPECT_EQ(body["erros"][2]["elemento"], "NFe/infNFe/dest/CPF");
  EXPECT_EQ(body["erros"][2]["mensagem"], "CPF 12345678900: dígitos verificadores 00 inválidos; os corretos são 09");
}

// These requests end in status 400 with a single "error" text, unlike a note that was examined and
// found wrong, which is answered with 200 and "valido" false.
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

// Each note differs from the accepted sample in one point. The answer is still 200, with the
// findings under "rejeicoes" rather than "erros". Taking 0.02 off the products total upsets two
// sums, the one over the items and the one that makes up the note's total, hence two rejections in
// that case.
TEST_F(Validar, WhatTheAuthorityWouldRefuseWithItsCode) {
  struct Caso {
    std::string nome, nota;
    std::vector<std::string> rejeicoes;
  } casos[] = {
      {"10 minutos atrasada", Amostra(-10min), {"704 Rejeição: NFC-e com Data-Hora de emissão atrasada"}},
      {"10 minutos no futuro", Amostra(10min),
       {"703 Rejeição: Data-Hora de Emissão posterior ao horário de recebimento"}},
      {"total dos produtos",
       Trocar(Amostra(), "<vProd>81.92</vProd>", "<vProd>81.90</vProd>"),
       {"564 Rejeição: Total do Produto / Serviço difere do somatório dos itens",
        "610 Rejeição: Total da NF difere do somatório dos Valores compõe o valor Total da NF."}},
      {"pagamento a menor", Trocar(Amostra(), "<vPag>50.00</vPag>", "<vPag>40.00</vPag>"),
       {"865 Rejeição: Total dos pagamentos menor que o total da nota"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto res = Post(c.nota, ConfigHeader("000001"));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto body = nlohmann::json::parse(res->body);
    EXPECT_EQ(body["valido"], false);
    // The absence of "erros" shows that the edited note raised no finding of the other kind, so
    // the rejection comes from the business rules alone.
    EXPECT_FALSE(body.contains("erros")) << res->body;
    EXPECT_EQ(Rejeicoes(body), c.rejeicoes) << res->body;
  }
}

TEST_F(Validar, ASignedNoteAndTheSameNoteAlteredAfterSigning) {
  const std::string assinada = Assinada(Amostra());
  ASSERT_FALSE(assinada.empty());
  EXPECT_EQ(testing::VerificarAssinatura(assinada, "infNFe").Status, 0);
  const std::string alterada = Trocar(assinada, "Obrigado pela preferencia!", "Obrigado pela visita!");
  EXPECT_NE(testing::VerificarAssinatura(alterada, "infNFe").Status, 0);  // xmlsec1 agrees
  const std::string arquivo = testing::EscreverTemp(assinada, "assinada.xml").string();
  // The key says nNF 123; the content, signed again, says 124.
  const std::string outraChave = Reassinar(Trocar(assinada, "<nNF>123</nNF>", "<nNF>124</nNF>"));
  // The note signed again must verify, otherwise the 502 expected below could be mixed with a
  // signature rejection.
  EXPECT_EQ(testing::VerificarAssinatura(outraChave, "infNFe").Status, 0);

  // An empty list of rejections means that the note must be accepted.
  struct Caso {
    std::string nome, nota;
    std::vector<std::string> rejeicoes;
  } casos[] = {
      {"assinada", assinada, {}},
      {"arquivo .xml assinado", arquivo, {}},
      {"alterada depois de assinada", alterada, {"297 Rejeição: Assinatura difere do calculado"}},
      {"chave diferente do conteúdo", outraChave,
       {"502 Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos "
        "correspondentes"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto res = Post(c.nota, ConfigHeader("000001"));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto body = nlohmann::json::parse(res->body);
    EXPECT_EQ(Rejeicoes(body), c.rejeicoes) << res->body;
    // "valido" must be true exactly when the case expects no rejection, which ties the two fields
    // of the answer together.
    EXPECT_EQ(body["valido"], c.rejeicoes.empty()) << res->body;
  }
  // Rejeicoes drops "detalhe", so the altered note is sent once more to look at that field.
  auto res = Post(alterada, ConfigHeader("000001"));
  ASSERT_TRUE(res);
  const auto detalhe = nlohmann::json::parse(res->body)["rejeicoes"][0]["detalhe"].get<std::string>();
  EXPECT_NE(detalhe.find("a nota foi alterada depois de assinada"), std::string::npos) << detalhe;
}

TEST_F(Validar, TheQRCodeOfASignedNoteAgainstItsStateAndTheConfiguredCSC) {
  const std::string assinada = Assinada(Amostra());
  ASSERT_FALSE(assinada.empty());
  // Here the configuration varies too. In the first case the note is untouched and the CSC differs
  // from the one used to sign, so the recomputed hash no longer matches. In the second urlChave is
  // edited after signing, yet no 297 is expected: it sits in infNFeSupl, outside the signed
  // infNFe.
  struct Caso {
    std::string nome, nota, config, rejeicao;
  } casos[] = {
      {"outro CSC com o mesmo identificador", assinada,
       Trocar(ConfigHeader("000001"), "CSC-SECRETO-0123456789", "OUTRO-CSC-0123456789"),
       "464 Rejeição: Código de Hash no QR-Code difere do calculado"},
      {"urlChave de outro estado",
       Trocar(assinada, "<urlChave>http://www.fazenda.pr.gov.br/nfce/consulta</urlChave>",
              "<urlChave>https://www.sefaz.rs.gov.br/nfce/consulta</urlChave>"),
       ConfigHeader("000001"), "878 Rejeição: Endereço do site da UF da Consulta por chave de acesso diverge do previsto"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto res = Post(c.nota, c.config);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // Comparing with a list of one element also proves that no second rejection came along.
    EXPECT_EQ(Rejeicoes(nlohmann::json::parse(res->body)), std::vector<std::string>{c.rejeicao}) << res->body;
  }
}

}  // namespace
}  // namespace tucano::views::api
