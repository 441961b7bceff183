// The issuing and tax-authority endpoints of the real binary, talking to a stand-in authority
// on loopback over mutual TLS.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "support/agora.hpp"
#include "support/sefaz_fake.hpp"
#include "support/server.hpp"
#include "support/xml_oracles.hpp"

namespace tucano::views::api {
namespace {

namespace fs = std::filesystem;
using tucano::test::TucanoServer;
using testing::ModoAutorizacao;
using testing::SefazFake;
using testing::TestCerts;

// Expected at the start of each XML answer, newline included. The copy in the recipient directory
// does not have it, so tests prepend it to compare the two, or cut it off before verifying a
// signature.
const std::string kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// A well-formed 44-digit key that no test issues. The fake authority does not know it until
// Autorizar registers it, and some cases below depend on that.
const std::string kChave = "41240312345678000195650010000001231123456789";

// One server process serves the whole suite, while each test gets its own temporary directory and
// fake authority. The two meet only through the "config" header: each request carries the fake's
// settings, so the shared server talks to the right authority. A request sent without Config()
// would not be tied to this test's fake.
class SefazEndpoints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TucanoServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A new fake per test, so Modo, the authorised keys and the recorded Pedidos start afresh.
    fake_ = std::make_unique<SefazFake>(dir_.Path());
  }
  // The configuration header for the stand-in authority (one line).
  std::string Config(const std::string& saida = "") const {
    const auto c = fake_->Config(dir_.Path());
    // The certificate file is binary, so it goes in as Base64: dump() throws on a string that is
    // not valid UTF-8.
    nlohmann::json nfe = {{"Documento", c.NFE.Documento}, {"UF", c.NFE.UF}, {"CNPJ", c.NFE.CNPJ},
                          {"Ambiente", c.NFE.Ambiente}, {"TokenNFCe", c.NFE.TokenNFCe},
                          {"IdTokenNFCe", c.NFE.IdTokenNFCe}, {"QRcode", c.NFE.QRcode},
                          {"ArquivoServidoresHom", c.NFE.ArquivoServidoresHom}, {"DiretorioLog", c.NFE.DiretorioLog},
                          {"DiretorioXmlDestinatario", c.NFE.DiretorioXmlDestinatario}, {"Saida", saida},
                          {"SenhaCertificado", TestCerts::Get().Senha()},
                          {"Certificado", core::Base64Encode(TestCerts::Get().Bytes("a1.pfx"))}};
    // dump() without an indent writes no line breaks, which a header value could not carry.
    return nlohmann::json{{"NFE", nfe}}.dump();
  }
  // The result is empty when no HTTP answer came back at all, so callers assert on it before
  // reading the status or body.
  httplib::Result Post(const std::string& path, httplib::Headers headers, const std::string& body = "",
                       const std::string& tipo = "application/xml") {
    return server_->Client().Post(path, headers, body, tipo);
  }
  static std::string Amostra() {
    return testing::ComDhEmiAgora(
        testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml"));
  }

  // Declared before fake_ so that it is destroyed after it: the fake is built on this directory
  // and must not outlive it.
  tucano::test::TempDir dir_;
  std::unique_ptr<SefazFake> fake_;
  static TucanoServer* server_;
};
TucanoServer* SefazEndpoints::server_ = nullptr;

// The access key of an answered nfeProc (its protocol's chNFe): the sample is issued now, so
// its key carries this month.
std::string ChaveDe(const std::string& nfeProc) {
  // Skips the 7 characters of the opening tag and takes the 44 of the key. ASSERT_* cannot be used
  // in a function that returns a value, so a missing tag records a failure and yields an empty
  // string, and the caller carries on.
  const auto ini = nfeProc.find("<chNFe>");
  EXPECT_NE(ini, std::string::npos) << nfeProc;
  return ini == std::string::npos ? "" : nfeProc.substr(ini + 7, 44);
}

TEST_F(SefazEndpoints, EnviarAnswersTheAuthorisedDocument) {
  auto res = Post("/enviar", {{"config", Config()}}, Amostra());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/xml; charset=UTF-8");
  ASSERT_TRUE(res->body.starts_with(kDeclaracao));
  EXPECT_NE(res->body.find("<cStat>100</cStat>"), std::string::npos);
  // The QR code must be a real CDATA section. Were it escaped on the way out, the marker itself
  // would become part of the text, which the next check rules out.
  EXPECT_NE(res->body.find("<qrCode><![CDATA["), std::string::npos);
  EXPECT_EQ(res->body.find("&lt;![CDATA["), std::string::npos);
  const fs::path dest = dir_.Path() / "dest" / "12345678000195" / (ChaveDe(res->body) + "-nfce.xml");
  const std::string guardado = testing::LerArquivo(dest);
  EXPECT_EQ(res->body, kDeclaracao + guardado);  // the answer is the stored proof
  // Verified on the stored bytes; as the answer was just found equal to them, this covers both.
  auto v = testing::VerificarAssinatura(guardado, "infNFe");
  EXPECT_EQ(v.Status, 0) << v.Texto;

  // A rejection is an answer, not a failure; JSON when Saida says so.
  fake_->Modo = ModoAutorizacao::Rejeita;
  auto rej = Post("/enviar", {{"config", Config("json")}}, Amostra());
  ASSERT_TRUE(rej);
  ASSERT_EQ(rej->status, 200) << rej->body;
  EXPECT_EQ(rej->get_header_value("Content-Type"), "application/json");
  auto j = nlohmann::json::parse(rej->body);
  EXPECT_EQ(j["protNFe"]["infProt"]["cStat"], "778");

  // The fake still rejects. Where /enviar passes the rejection on with status 200, this route has
  // no receipt to give and answers 400, with the authority's code and reason in the error text.
  auto proc = Post("/processar-nfce", {{"config", Config()}}, Amostra());
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->status, 400);
  EXPECT_EQ(nlohmann::json::parse(proc->body)["error"],
            "Erro ao processar NFC-e: NFC-e não autorizada. cStat: 778 - Rejeição: Informado NCM inexistente");
}

TEST_F(SefazEndpoints, ProcessarAnswersTheReceiptPDF) {
  auto res = Post("/processar-nfce", {{"config", Config()}}, Amostra());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "inline; filename=danfce.pdf");
  EXPECT_TRUE(res->body.starts_with("%PDF-"));
}

// When no receipt can be rendered (here: a template file that does not exist), the answer is
// the recipient XML.
TEST_F(SefazEndpoints, ProcessarAnswersTheRecipientXMLWhenNoPDFCanBeMade) {
  // Parsed and dumped again to add one member, which keeps the header on a single line.
  auto cfg = nlohmann::json::parse(Config());
  cfg["NFE"]["TemplateNFCeHTML"] = "/nao/existe/nfce.html";
  auto res = Post("/processar-nfce", {{"config", cfg.dump()}}, Amostra());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  ASSERT_TRUE(res->body.starts_with(kDeclaracao));
  auto v = testing::VerificarAssinatura(res->body.substr(kDeclaracao.size()), "infNFe");
  EXPECT_EQ(v.Status, 0) << v.Texto;

  // Depends on the note issued above: the key is read from that answer, and Config names the same
  // directories and the same fake.
  auto ger = Post("/gerarxmldestinatario", {{"config", Config("JSON")}, {"chave", ChaveDe(res->body)}});
  ASSERT_TRUE(ger);
  ASSERT_EQ(ger->status, 200) << ger->body;
  EXPECT_TRUE(ger->body.starts_with(kDeclaracao + "<nfeProc"));  // XML whatever Saida says
}

TEST_F(SefazEndpoints, StatusConsultaAndTheirForms) {
  auto st = Post("/status", {{"config", Config("json")}});
  ASSERT_TRUE(st);
  ASSERT_EQ(st->status, 200) << st->body;
  // A number here, whereas cStat inside protNFe is compared as a string; nlohmann::json does not
  // treat 107 and "107" as equal.
  EXPECT_EQ(nlohmann::json::parse(st->body)["cStat"], 107);
  auto stXml = Post("/status", {{"config", Config()}});
  ASSERT_TRUE(stXml);
  EXPECT_TRUE(stXml->body.starts_with(kDeclaracao + "<retConsStatServ")) << stXml->body;

  // The key travels in the form body instead of a header. It is answered with 217 because this
  // test never authorises kChave.
  auto form = Post("/consultar", {{"config", Config()}}, "chave=" + kChave, "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  ASSERT_EQ(form->status, 200) << form->body;
  EXPECT_NE(form->body.find("<cStat>217</cStat>"), std::string::npos);
  // With the key in neither the header nor the body, the request is refused with 400.
  auto semChave = Post("/consultar", {{"config", Config()}});
  ASSERT_TRUE(semChave);
  EXPECT_EQ(semChave->status, 400);
  EXPECT_EQ(nlohmann::json::parse(semChave->body)["error"], "Chave da nota não informada!");
}

TEST_F(SefazEndpoints, ValidationOrderOfCancelarAndInutilizar) {
  const std::string curta = "Justificativa!";  // 14 bytes
  // Most cases add one field to the case before, so the error shows which check comes next. The
  // last /cancelar case passes them all and fails because kChave has no protocol yet. The first
  // /inutilizar case sends its fields as a form and still gets the error for a missing year:
  // unlike /consultar, this route wants them as headers.
  struct Caso {
    std::string path;
    httplib::Headers headers;
    std::string body, erro;
  } casos[] = {
      {"/cancelar", {{"protocolo", "1"}}, "", "Chave é obrigatória!"},
      {"/cancelar", {{"chave", kChave}}, "", "Protocolo é obrigatório!"},
      {"/cancelar", {{"chave", kChave}, {"protocolo", "1"}}, "", "Justificativa é obrigatória!"},
      {"/cancelar", {{"chave", kChave}, {"protocolo", "1"}, {"justificativa", curta}}, "",
       "Justificativa deve ter no mínimo 15 caracteres!"},
      {"/cancelar", {{"chave", kChave}, {"protocolo", "1"}, {"justificativa", "Cancelamento por erro"}}, "",
       "Erro ao cancelar NFC-e: Erro na cancelar NFe. Detalhes: NFC-e sem retorno do protocolo informado!"},
      {"/inutilizar", {}, "ano=24&serie=1&nIni=1&nFin=2&justificativa=Numeracao+pulada+no+caixa", "Ano é obrigatório!"},
      {"/inutilizar", {{"ano", "24"}}, "", "Série é obrigatória!"},
      {"/inutilizar", {{"ano", "24"}, {"serie", "1"}}, "", "Número inicial (nIni) é obrigatório!"},
      {"/inutilizar", {{"ano", "24"}, {"serie", "1"}, {"nIni", "1"}}, "", "Número final (nFin) é obrigatório!"},
      {"/inutilizar", {{"ano", "24"}, {"serie", "1"}, {"nIni", "1"}, {"nFin", "2"}, {"justificativa", curta}}, "",
       "Justificativa deve ter no mínimo 15 caracteres!"},
  };
  // By reference and not const, since the config header is added to each case's own headers.
  for (auto& c : casos) {
    SCOPED_TRACE(c.path + " " + c.erro);
    c.headers.emplace("config", Config());
    auto res = Post(c.path, c.headers, c.body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(nlohmann::json::parse(res->body)["error"], c.erro);
  }
  // Checked before the successful calls below, which do reach these two paths.
  EXPECT_TRUE(fake_->Pedidos("/evento").empty());
  EXPECT_TRUE(fake_->Pedidos("/inut").empty());

  // Accented letters are accepted in the justification, sent as plain UTF-8 in the header.
  auto inut = Post("/inutilizar", {{"config", Config()}, {"ano", "2024"}, {"serie", "1"}, {"nIni", "10"}, {"nFin", "15"},
                                   {"justificativa", "Numeração pulada no caixa"}});
  ASSERT_TRUE(inut);
  ASSERT_EQ(inut->status, 200) << inut->body;
  EXPECT_NE(inut->body.find("<cStat>102</cStat>"), std::string::npos);

  // Must come after the loop, whose last /cancelar case needs the key unknown. It must also
  // precede NProt, which reads the protocol of the authorised note.
  fake_->Autorizar(kChave, "x=");
  auto canc = Post("/cancelar", {{"config", Config()}, {"chave", kChave}, {"protocolo", fake_->NProt(kChave)},
                                 {"justificativa", "Cancelamento por erro"}});
  ASSERT_TRUE(canc);
  ASSERT_EQ(canc->status, 200) << canc->body;
  EXPECT_NE(canc->body.find("<cStat>135</cStat>"), std::string::npos);
  auto ps = fake_->Pedidos("/evento");
  // Exactly one event: the refused cases sent none, and the accepted cancellation was sent once.
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_NE(ps[0].Corpo.find("<nSeqEvento>1</nSeqEvento>"), std::string::npos);
  // The current local time with its offset (the service's time zone).
  EXPECT_FALSE(testing::Capturar(ps[0].Corpo, R"(<dhEvento>(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)</dhEvento>)").empty());
}

TEST_F(SefazEndpoints, ACancellationOrVoidingItsSchemaRefusesIs422AndNotSent) {
  // A dash from a word processor is outside the characters the justification admits (215).
  const std::string just = "Cancelamento — erro de digitação";
  // Without an authorised note, the cancellation would stop at the missing protocol and never
  // reach the schema check.
  fake_->Autorizar(kChave, "x=");
  const struct {
    const char* path;
    httplib::Headers headers;
    std::string prefixo;
  } casos[] = {
      {"/cancelar", {{"chave", kChave}, {"protocolo", fake_->NProt(kChave)}},
       "Erro ao cancelar NFC-e: Erro na cancelar NFe. Detalhes: evento não enviado, pois a SEFAZ o rejeitaria: "},
      {"/inutilizar", {{"ano", "2024"}, {"serie", "1"}, {"nIni", "10"}, {"nFin", "15"}},
       "Erro ao inutilizar: Erro na inutilização da NFe. Detalhes: inutilização não enviada, pois a SEFAZ a "
       "rejeitaria: "},
  };
  // A copy, because the table is const and two headers are added to each case.
  for (auto c : casos) {
    SCOPED_TRACE(c.path);
    c.headers.emplace("config", Config());
    c.headers.emplace("justificativa", just);
    auto res = Post(c.path, c.headers);
    ASSERT_TRUE(res);
    // Distinct from the 400 for missing or short fields: here the fields are present, but the
    // document built from them breaks the schema.
    EXPECT_EQ(res->status, 422) << res->body;
    const auto j = nlohmann::json::parse(res->body);
    EXPECT_EQ(j["cStat"], "215");
    EXPECT_EQ(j["xMotivo"], "Rejeição: Falha no schema XML");
    // Only the start is compared, up to the opening parenthesis; the detail that follows is left
    // open.
    EXPECT_TRUE(j["error"].get<std::string>().starts_with(c.prefixo + "215 - Rejeição: Falha no schema XML (")) << j;
  }
  // The 215 came from the service's own check, as neither path of the fake received a request.
  EXPECT_TRUE(fake_->Pedidos("/evento").empty());
  EXPECT_TRUE(fake_->Pedidos("/inut").empty());
}

}  // namespace
}  // namespace tucano::views::api
