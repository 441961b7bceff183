// Every SEFAZ endpoint end to end: the real service binary talking over mutual TLS to the real
// local tax authority (sefaz-local) on loopback, and the authority's injected faults against
// each endpoint that sends something. Whatever the authority does, nothing is lost (the send
// log is written before sending, with the signed bytes), no stored file is half-written, the
// service keeps serving and its answer says what happened.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "core/base64.hpp"
#include "function/assinatura.hpp"
#include "support/agora.hpp"
#include "support/notas.hpp"
#include "support/sefaz_local.hpp"
#include "support/server.hpp"
#include "support/test_certs.hpp"
#include "support/xml_oracles.hpp"
#include "support/texto.hpp"
#include "support/xpath.hpp"

namespace tucano::views::api {
namespace {

namespace fs = std::filesystem;
using test::SefazLocal;
using test::TucanoServer;
using testing::TestCerts;
using testing::L;
using testing::Trocar;
using testing::Um;
using testing::XPathDoc;

const std::string kCNPJ = "12345678000195";
const std::string kCSC = "CSC-SECRETO-0123456789";
const std::string kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kJustificativa = "Cancelamento por erro de digitacao";


// The files under `dir` whose names show an interrupted atomic write.
std::vector<std::string> Temporarios(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp") != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

class SefazE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sefaz_ = new SefazLocal();
    server_ = new TucanoServer();
    ASSERT_EQ(sefaz_->RegistrarCSC(kCNPJ, "000001", kCSC).status, 200);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete sefaz_;
    sefaz_ = nullptr;
  }
  void TearDown() override {
    EXPECT_EQ(sefaz_->LimparFalhas().status, 200);
    if (HasFailure()) std::cout << server_->Stdout().substr(server_->Stdout().size() > 4000 ? server_->Stdout().size() - 4000 : 0);
  }

  // The configuration header (one line of JSON): issuer, certificate, the authority's endpoint
  // table and the storage roots under this test's directory. No receipt is rendered (the
  // template does not exist): /processar-nfce answers the recipient XML.
  std::string Config(const std::string& saida = "", const nlohmann::json& mais = {}) const {
    nlohmann::json nfe = {{"Documento", "NFCE"},
                          {"UF", "PR"},
                          {"CNPJ", kCNPJ},
                          {"Ambiente", "2"},
                          {"TokenNFCe", kCSC},
                          {"IdTokenNFCe", "000001"},
                          {"QRcode", "2"},
                          {"ArquivoServidoresHom", sefaz_->ArquivoServidores().string()},
                          {"DiretorioLog", (dir_.Path() / "log").string()},
                          {"DiretorioXmlDestinatario", (dir_.Path() / "dest").string()},
                          {"Saida", saida},
                          {"TemplateNFCeHTML", "/nao/existe/nfce.html"},
                          {"SenhaCertificado", TestCerts::Get().Senha()},
                          {"Certificado", core::Base64Encode(TestCerts::Get().Bytes("a1.pfx"))}};
    if (mais.is_object()) nfe.update(mais);
    return nlohmann::json{{"NFE", nfe}}.dump();
  }
  httplib::Result Post(const std::string& path, httplib::Headers headers, const std::string& body = "",
                       const std::string& tipo = "application/xml") const {
    return server_->Client().Post(path, headers, body, tipo);
  }
  static std::string Erro(const httplib::Result& r) {
    if (!r) return "<sem resposta>";
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "<não é um erro: " + r->body + ">";
  }

  // The sample note (unsigned) with a number never used before in this run.
  static std::string Nota(const std::function<std::string(std::string)>& editar = {}) {
    std::string in = testing::ComDhEmiAgora(
        testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml"));
    in = Trocar(in, "<nNF>123</nNF>", "<nNF>" + std::to_string(++numero_) + "</nNF>");
    return editar ? editar(in) : in;
  }

  fs::path Logs() const { return dir_.Path() / "log" / kCNPJ; }
  fs::path Destinatario(const std::string& chave) const {
    return dir_.Path() / "dest" / kCNPJ / (chave + "-nfce.xml");
  }
  // The keys of the notes whose send log is in this test's log directory.
  std::vector<std::string> ChavesEnviadas() const {
    std::vector<std::string> out;
    if (!fs::exists(Logs())) return out;
    for (const auto& e : fs::directory_iterator(Logs())) {
      const std::string n = e.path().filename().string();
      if (n.size() == 44 + 8 && n.ends_with("-env.xml")) out.push_back(n.substr(0, 44));
    }
    return out;
  }

  // Authorises a fresh note through /enviar: its key and protocol number.
  std::pair<std::string, std::string> Autorizada() {
    auto r = Post("/enviar", {{"config", Config()}}, Nota());
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "");
    if (!r) return {};
    return {Um(r->body, "protNFe/infProt/chNFe"), Um(r->body, "protNFe/infProt/nProt")};
  }

  // The service keeps serving and nothing under the test's directory or the authority's state
  // was left half-written.
  void ContinuaSaudavel() const {
    auto h = server_->Client().Get("/health");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200);
    EXPECT_EQ(Temporarios(dir_.Path()), std::vector<std::string>());
    EXPECT_EQ(Temporarios(sefaz_->Estado()), std::vector<std::string>());
  }

  // The send log of a note: written before sending, the note as signed (the signature verifies)
  // and, when the authority holds it, the very note it authorised (same digest).
  void LogDeEnvioConfere(const std::string& chave, bool autorizadaNaSefaz) {
    const fs::path env = Logs() / (chave + "-env.xml");
    ASSERT_TRUE(fs::exists(env)) << env;
    const std::string log = testing::LerArquivo(env);
    auto v = testing::VerificarAssinatura(log, "infNFe");
    EXPECT_EQ(v.Status, 0) << v.Texto;
    auto c = Post("/consultar", {{"config", Config()}, {"chave", chave}});
    ASSERT_TRUE(c);
    ASSERT_EQ(c->status, 200) << c->body;
    EXPECT_EQ(Um(c->body, "retConsSitNFe/cStat"), autorizadaNaSefaz ? "100" : "217");
    if (autorizadaNaSefaz) {
      EXPECT_EQ(Um(c->body, "protNFe/infProt/digVal"), Um(log, "Signature/SignedInfo/Reference/DigestValue"));
    }
  }

  test::TempDir dir_;
  static inline SefazLocal* sefaz_ = nullptr;
  static inline TucanoServer* server_ = nullptr;
  static inline std::atomic<int> numero_{1000};
};

TEST_F(SefazE2E, EnviarAuthorisesSignsStoresAndAnswersInBothForms) {
  auto r = Post("/enviar", {{"config", Config()}}, Nota());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/xml; charset=UTF-8");
  ASSERT_TRUE(r->body.starts_with(kDeclaracao));
  EXPECT_EQ(Um(r->body, "protNFe/infProt/cStat"), "100");
  const std::string chave = Um(r->body, "protNFe/infProt/chNFe");
  const std::string nProt = Um(r->body, "protNFe/infProt/nProt");
  EXPECT_TRUE(std::regex_match(nProt, std::regex(R"(141\d{12})"))) << nProt;
  EXPECT_TRUE(std::regex_match(Um(r->body, "protNFe/infProt/dhRecbto"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
  EXPECT_NE(r->body.find("<qrCode><![CDATA["), std::string::npos);

  // The stored recipient XML: the official schema, the signature, the authority's protocol; the
  // answer is those very bytes.
  const std::string dest = testing::LerArquivo(Destinatario(chave));
  EXPECT_EQ(r->body, kDeclaracao + dest);
  EXPECT_FALSE(r->has_header("X-NFCe-Tentativa-Anterior"));
  auto xsd = testing::ValidarSchema(dest, "procNFe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto;
  auto v = testing::VerificarAssinatura(dest, "infNFe");
  EXPECT_EQ(v.Status, 0) << v.Texto;
  EXPECT_EQ(Um(dest, "protNFe/infProt/nProt"), nProt);
  LogDeEnvioConfere(chave, true);
  EXPECT_NE(testing::LerArquivo(Logs() / (chave + "-ret.xml")).find("<cStat>100</cStat>"), std::string::npos);

  // JSON when Saida says so.
  auto j = Post("/enviar", {{"config", Config("json")}}, Nota());
  ASSERT_TRUE(j);
  ASSERT_EQ(j->status, 200) << j->body;
  EXPECT_EQ(j->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(j->body)["protNFe"]["infProt"]["cStat"], "100");
  ContinuaSaudavel();
}

TEST_F(SefazE2E, ANoteSentTwiceKeepsItsFirstEvidenceAndItsAuthorisation) {
  auto primeira = Post("/enviar", {{"config", Config()}}, Nota());
  ASSERT_TRUE(primeira);
  ASSERT_EQ(primeira->status, 200) << primeira->body;
  const std::string chave = Um(primeira->body, "protNFe/infProt/chNFe");
  const std::string nProt = Um(primeira->body, "protNFe/infProt/nProt");
  const std::string ret = testing::LerArquivo(Logs() / (chave + "-ret.xml"));
  const std::string dest = testing::LerArquivo(Destinatario(chave));

  // The same signed note again: the authority answers 204, the query finds this note's
  // authorisation, and the answer is that authorisation (not a failure).
  const std::string assinada = testing::LerArquivo(Logs() / (chave + "-env.xml"));
  const std::string nfe = assinada.substr(assinada.find("<NFe"), assinada.find("</NFe>") + 6 - assinada.find("<NFe"));
  auto segunda = Post("/processar-nfce", {{"config", Config()}}, nfe);
  ASSERT_TRUE(segunda);
  ASSERT_EQ(segunda->status, 200) << segunda->body;
  EXPECT_EQ(Um(segunda->body, "protNFe/infProt/nProt"), nProt);
  EXPECT_EQ(testing::LerArquivo(Logs() / (chave + "-ret.xml")), ret);
  EXPECT_EQ(Um(testing::LerArquivo(Logs() / (chave + "-ret-2.xml")), "retEnviNFe/protNFe/infProt/cStat"), "204");
  EXPECT_EQ(testing::LerArquivo(Destinatario(chave)), dest);

  // The same series and number under another key (another signing of the sale): 539 names the
  // key the authority holds, whose stored attempt is this note's first one: that proof is the
  // answer, said to come from an earlier attempt.
  const std::string numero = Um(nfe, "NFe/infNFe/ide/nNF");
  auto outra = [&] {
    std::string in = testing::ComDhEmiAgora(
        testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml"));
    in = Trocar(in, "<nNF>123</nNF>", "<nNF>" + numero + "</nNF>");
    return Trocar(in, "<cNF>12345678</cNF>", "<cNF>87654321</cNF>");
  };
  auto env = Post("/enviar", {{"config", Config()}}, outra());
  ASSERT_TRUE(env);
  ASSERT_EQ(env->status, 200) << env->body;
  EXPECT_EQ(Um(env->body, "protNFe/infProt/cStat"), "100");
  EXPECT_EQ(Um(env->body, "protNFe/infProt/chNFe"), chave);
  EXPECT_EQ(env->body, kDeclaracao + dest);
  EXPECT_EQ(env->get_header_value("X-NFCe-Tentativa-Anterior"), chave + " 1");

  // Without that attempt in the store nothing proves the sale: 409 naming the key and protocol.
  const std::string outroLog = Config("", nlohmann::json{{"DiretorioLog", (dir_.Path() / "outro-log").string()}});
  auto proc = Post("/processar-nfce", {{"config", outroLog}}, outra());
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->status, 409);
  EXPECT_TRUE(Erro(proc).starts_with("Erro ao processar NFC-e: Erro na autorização da NFe: a SEFAZ já autorizou a chave " +
                                     chave + " com o protocolo " + nProt + ", e nenhuma tentativa guardada"))
      << Erro(proc);
  ContinuaSaudavel();
}

TEST_F(SefazE2E, WhatTheAuthorityRejectsIsAnsweredAsARejection) {
  // A signed note changed after signing: 297 from the authority's own signature check.
  auto ok = Post("/enviar", {{"config", Config()}}, Nota());
  ASSERT_TRUE(ok && ok->status == 200);
  const std::string chave = Um(ok->body, "protNFe/infProt/chNFe");
  const std::string log = testing::LerArquivo(Logs() / (chave + "-env.xml"));
  std::string nfe = log.substr(log.find("<NFe"), log.find("</NFe>") + 6 - log.find("<NFe"));
  nfe = Trocar(nfe, "Obrigado pela preferencia!", "Obrigado pela visita!");
  auto env = Post("/enviar", {{"config", Config()}}, nfe);
  ASSERT_TRUE(env);
  ASSERT_EQ(env->status, 200) << env->body;
  EXPECT_EQ(Um(env->body, "protNFe/infProt/cStat"), "297");
  auto proc = Post("/processar-nfce", {{"config", Config()}}, nfe);
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->status, 400);
  EXPECT_TRUE(Erro(proc).starts_with("Erro ao processar NFC-e: NFC-e não autorizada. cStat: 297 - ")) << Erro(proc);
  // The authorised note and its evidence were not touched by the rejected copy.
  EXPECT_TRUE(testing::LerArquivo(Destinatario(chave)).find("<cStat>100</cStat>") != std::string::npos);
  ContinuaSaudavel();
}

// A note the authority would refuse for its content is kept from it: 422 with the authority's
// code and text, and nothing is sent (no send log, no request at sefaz-local).
TEST_F(SefazE2E, PreFlightRefusalsAreAnswered422AndNothingIsSent) {
  using namespace std::chrono_literals;
  const auto atrasada = [](std::string n) { return testing::ComDhEmiAgora(std::move(n), -10min); };
  struct Caso {
    std::string nome, rota;
    std::function<std::string(std::string)> editar;
    std::string cStat, xMotivo;
  } casos[] = {
      {"10 minutos atrasada", "/enviar", atrasada, "704", "Rejeição: NFC-e com Data-Hora de emissão atrasada"},
      {"10 minutos atrasada", "/processar-nfce", atrasada, "704",
       "Rejeição: NFC-e com Data-Hora de emissão atrasada"},
      {"total dos produtos", "/enviar",
       [](std::string n) { return Trocar(n, "<vProd>81.92</vProd>", "<vProd>81.90</vProd>"); }, "564",
       "Rejeição: Total do Produto / Serviço difere do somatório dos itens"},
      {"pagamento a menor", "/enviar",
       [](std::string n) { return Trocar(n, "<vPag>50.00</vPag>", "<vPag>40.00</vPag>"); }, "865",
       "Rejeição: Total dos pagamentos menor que o total da nota"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome + " " + c.rota);
    const auto enviadas = ChavesEnviadas();
    auto r = Post(c.rota, {{"config", Config()}}, Nota(c.editar));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 422) << r->body;
    const auto body = nlohmann::json::parse(r->body);
    EXPECT_EQ(body["cStat"], c.cStat);
    EXPECT_EQ(body["xMotivo"], c.xMotivo);
    const std::string prefixo = c.rota == "/enviar" ? "Erro ao enviar NFC-e: " : "Erro ao processar NFC-e: ";
    EXPECT_TRUE(Erro(r).starts_with(prefixo + "NFC-e não enviada, pois a SEFAZ a rejeitaria: " + c.cStat + " - " +
                                    c.xMotivo + " ("))
        << Erro(r);
    EXPECT_EQ(ChavesEnviadas(), enviadas);
  }

  // A signed note whose key disagrees with its content (nNF 123 in the key, the content signed
  // again with another nNF) is not sent either.
  auto assinada = Post("/assinar", {{"config", Config()}}, Nota());
  ASSERT_TRUE(assinada && assinada->status == 200);
  std::string nfe = assinada->body.substr(kDeclaracao.size());
  const std::string nNF = Um(nfe, "NFe/infNFe/ide/nNF");
  nfe = Trocar(nfe, "<nNF>" + nNF + "</nNF>", "<nNF>" + std::to_string(std::stoi(nNF) + 1) + "</nNF>");
  auto reassinada = testing::Reassinar(nfe, TestCerts::Get().Bytes("a1.pfx"), TestCerts::Get().Senha());
  ASSERT_TRUE(reassinada) << reassinada.error().Message();
  nfe = std::move(*reassinada);
  ASSERT_EQ(testing::VerificarAssinatura(nfe, "infNFe").Status, 0);
  const auto enviadas = ChavesEnviadas();
  auto r = Post("/enviar", {{"config", Config()}}, nfe);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 422) << r->body;
  EXPECT_EQ(nlohmann::json::parse(r->body)["cStat"], "502");
  EXPECT_EQ(ChavesEnviadas(), enviadas);
  ContinuaSaudavel();
}

TEST_F(SefazE2E, ContingencyNotesAreStoredOnlyWhenValid) {
  const auto cont = nlohmann::json{{"DiretorioXmlContingencia", (dir_.Path() / "cont").string()}};
  auto offline = [](std::string in) { return Trocar(in, "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>"); };
  auto r = Post("/enviar", {{"config", Config("", cont)}}, Nota(offline));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Um(r->body, "protNFe/infProt/cStat"), "900");
  EXPECT_EQ(Um(r->body, "protNFe/infProt/xMotivo"),
            "XML salvo em contingência. Caminho: " + (dir_.Path() / "cont" / kCNPJ).string());
  std::vector<fs::path> guardadas;
  for (const auto& e : fs::directory_iterator(dir_.Path() / "cont" / kCNPJ)) guardadas.push_back(e.path());
  ASSERT_EQ(guardadas.size(), 1u);
  const std::string guardada = testing::LerArquivo(guardadas[0]);
  auto xsd = testing::ValidarSchema(guardada, "nfe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto;
  EXPECT_TRUE(ChavesEnviadas().empty()) << "a contingency note is not sent";

  // /processar-nfce stops a signed contingency note too, with a 400.
  auto p = Post("/processar-nfce", {{"config", Config("", cont)}}, guardada);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, 400);
  EXPECT_EQ(Erro(p), "Erro ao processar NFC-e: XML salvo em Contingência no caminho: " + (dir_.Path() / "cont").string());

  // The same key saved again with other content is refused; the stored note stays.
  std::string mudada = Trocar(guardada, "Obrigado pela preferencia!", "Obrigado pela visita!");
  auto conflito = Post("/processar-nfce", {{"config", Config("", cont)}}, mudada);
  ASSERT_TRUE(conflito);
  EXPECT_EQ(conflito->status, 409);
  EXPECT_TRUE(Erro(conflito).starts_with("Erro ao processar NFC-e: Erro ao salvar XML Contingencia: XML de contingência já "
                                         "guardado para a chave "))
      << Erro(conflito);
  EXPECT_EQ(testing::LerArquivo(guardadas[0]), guardada);

  // A note the authority could never authorise is refused now and not stored.
  auto invalida = Post("/enviar", {{"config", Config("", cont)}}, Nota([&](std::string in) {
                         return Trocar(offline(in), "<NCM>09012100</NCM>", "<NCM>0901210</NCM>");
                       }));
  ASSERT_TRUE(invalida);
  EXPECT_EQ(invalida->status, 400);
  EXPECT_TRUE(Erro(invalida).starts_with(
      "Erro ao enviar NFC-e: Erro ao salvar XML Contingencia. Detalhes: XML de contingência inválido (1 erro(s) de "
      "validação); o primeiro: NFe/infNFe/det[1]/prod/NCM: o valor '0901210' não segue o padrão"))
      << Erro(invalida);
  // So is one the authority would refuse for its content when it is sent (payments below the total):
  // 422 with the authority's code, as before a send.
  auto recusada = Post("/enviar", {{"config", Config("", cont)}}, Nota([&](std::string in) {
                         return Trocar(offline(in), "<vPag>31.92</vPag>", "<vPag>21.92</vPag>");
                       }));
  ASSERT_TRUE(recusada);
  EXPECT_EQ(recusada->status, 422) << recusada->body;
  const auto recusa = nlohmann::json::parse(recusada->body);
  EXPECT_EQ(recusa["cStat"], "865");
  EXPECT_TRUE(recusa["error"].get<std::string>().starts_with(
      "Erro ao enviar NFC-e: Erro ao salvar XML Contingencia. Detalhes: NFC-e em contingência não guardada, pois a "
      "SEFAZ a rejeitaria: 865 - Rejeição: Total dos pagamentos menor que o total da nota ("))
      << recusa;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.Path() / "cont" / kCNPJ)) ++n;
  EXPECT_EQ(n, 1u);

  // Sent later, posted signed, it is authorised.
  auto depois = Post("/enviar", {{"config", Config()}}, guardada);
  ASSERT_TRUE(depois);
  ASSERT_EQ(depois->status, 200) << depois->body;
  EXPECT_EQ(Um(depois->body, "protNFe/infProt/cStat"), "100");
  ContinuaSaudavel();
}

TEST_F(SefazE2E, StatusConsultaCancelaInutilizaAndTheRecipientXML) {
  auto st = Post("/status", {{"config", Config()}});
  ASSERT_TRUE(st);
  ASSERT_EQ(st->status, 200) << st->body;
  EXPECT_EQ(Um(st->body, "retConsStatServ/cStat"), "107");
  auto stJson = Post("/status", {{"config", Config("JSON")}});
  ASSERT_TRUE(stJson);
  EXPECT_EQ(nlohmann::json::parse(stJson->body)["cStat"], 107);

  auto a = Post("/enviar", {{"config", Config()}}, Nota());
  ASSERT_TRUE(a && a->status == 200);
  const std::string chave = Um(a->body, "protNFe/infProt/chNFe"), nProt = Um(a->body, "protNFe/infProt/nProt");
  auto c = Post("/consultar", {{"config", Config()}}, "chave=" + chave, "application/x-www-form-urlencoded");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->status, 200) << c->body;
  EXPECT_EQ(Um(c->body, "retConsSitNFe/cStat"), "100");
  EXPECT_EQ(Um(c->body, "protNFe/infProt/nProt"), nProt);
  EXPECT_TRUE(fs::exists(Logs() / (chave + "-cons.xml")));

  // A key that cannot be one is refused before the authority is called.
  std::string errada = chave;
  errada.back() = errada.back() == '0' ? '1' : '0';
  for (const std::string& k : {errada, std::string("../../etc/passwd")}) {
    SCOPED_TRACE(k);
    auto e = Post("/consultar", {{"config", Config()}, {"chave", k}});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 400);
    EXPECT_TRUE(Erro(e).starts_with("Erro ao consultar NFC-e: Erro na consultar NFe. Detalhes: chave de acesso inválida"))
        << Erro(e);
  }

  // The recipient XML is rebuilt from the authority's protocol of this very note.
  fs::remove(Destinatario(chave));
  auto g = Post("/gerarxmldestinatario", {{"config", Config()}, {"chave", chave}});
  ASSERT_TRUE(g);
  ASSERT_EQ(g->status, 200) << g->body;
  ASSERT_TRUE(g->body.starts_with(kDeclaracao + "<nfeProc"));
  auto xsd = testing::ValidarSchema(g->body.substr(kDeclaracao.size()), "procNFe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto;
  EXPECT_EQ(Um(g->body, "protNFe/infProt/nProt"), nProt);
  // The authority's own protocol: its date of authorisation, not the time of the query.
  EXPECT_EQ(Um(g->body, "protNFe/infProt/dhRecbto"), Um(a->body, "protNFe/infProt/dhRecbto"));
  EXPECT_EQ(Um(g->body, "protNFe/infProt/digVal"), Um(a->body, "protNFe/infProt/digVal"));

  // Cancelled once (135); a second time the authority's registered event is answered without
  // sending anything, and the first event's logs stay.
  const httplib::Headers canc = {{"config", Config()}, {"chave", chave}, {"protocolo", nProt},
                                 {"justificativa", kJustificativa}};
  auto k1 = Post("/cancelar", canc);
  ASSERT_TRUE(k1);
  ASSERT_EQ(k1->status, 200) << k1->body;
  EXPECT_EQ(Um(k1->body, "retEvento/infEvento/cStat"), "135");
  const std::string env = testing::LerArquivo(Logs() / (chave + "-canc-env.xml"));
  auto v = testing::VerificarAssinatura(env, "infEvento");
  EXPECT_EQ(v.Status, 0) << v.Texto;
  const std::string ret = testing::LerArquivo(Logs() / (chave + "-canc-ret.xml"));
  auto xsdCanc = testing::ValidarSchema(k1->body.substr(kDeclaracao.size()), "procEventoCancNFe_v1.00.xsd");
  EXPECT_EQ(xsdCanc.Status, 0) << xsdCanc.Texto;
  EXPECT_EQ(testing::LerArquivo(Logs() / (chave + "-canc-proc.xml")), k1->body.substr(kDeclaracao.size()));
  auto k2 = Post("/cancelar", canc);
  ASSERT_TRUE(k2);
  ASSERT_EQ(k2->status, 200) << k2->body;
  EXPECT_EQ(Um(k2->body, "retEvento/infEvento/cStat"), "135");
  EXPECT_EQ(Um(k2->body, "retEvento/infEvento/nProt"), Um(k1->body, "retEvento/infEvento/nProt"));
  EXPECT_EQ(testing::LerArquivo(Logs() / (chave + "-canc-env.xml")), env);
  EXPECT_EQ(testing::LerArquivo(Logs() / (chave + "-canc-ret.xml")), ret);
  EXPECT_FALSE(fs::exists(Logs() / (chave + "-canc-env-2.xml")));
  EXPECT_FALSE(fs::exists(Logs() / (chave + "-canc-ret-2.xml")));
  auto depois = Post("/consultar", {{"config", Config()}, {"chave", chave}});
  ASSERT_TRUE(depois);
  EXPECT_EQ(Um(depois->body, "retConsSitNFe/cStat"), "101");
  // No recipient XML for a note that is no longer authorised.
  auto g2 = Post("/gerarxmldestinatario", {{"config", Config()}, {"chave", chave}});
  ASSERT_TRUE(g2);
  EXPECT_EQ(g2->status, 400) << g2->body;
  EXPECT_EQ(Erro(g2), "Erro ao gerar XML destinatário: NFC-e não autorizada na SEFAZ: cStat 101 - Cancelamento de "
                      "NF-e homologado");

  // A range voided once (102); again it is a duplicate (563) and the first answer is kept.
  const httplib::Headers inut = {{"config", Config("json")}, {"ano", "2026"}, {"serie", "7"}, {"nIni", "40"},
                                 {"nFin", "45"}, {"justificativa", "Numeracao pulada por falha do caixa"}};
  auto i1 = Post("/inutilizar", inut);
  ASSERT_TRUE(i1);
  ASSERT_EQ(i1->status, 200) << i1->body;
  EXPECT_EQ(nlohmann::json::parse(i1->body)["InfInut"]["CStat"], "102");
  const fs::path inutLog = Logs() / (kCNPJ + "_26_inut_7_40_45.xml");
  const std::string primeiro = testing::LerArquivo(inutLog);
  auto i2 = Post("/inutilizar", inut);
  ASSERT_TRUE(i2);
  ASSERT_EQ(i2->status, 200) << i2->body;
  EXPECT_EQ(nlohmann::json::parse(i2->body)["InfInut"]["CStat"], "563");
  EXPECT_EQ(testing::LerArquivo(inutLog), primeiro);
  ContinuaSaudavel();
}

TEST_F(SefazE2E, ConcurrentSendsOfOneNoteEndInOneAuthorisation) {
  auto r = Post("/enviar", {{"config", Config()}}, Nota());
  ASSERT_TRUE(r && r->status == 200);
  const std::string chave = Um(r->body, "protNFe/infProt/chNFe");
  const std::string nProt = Um(r->body, "protNFe/infProt/nProt");
  const std::string log = testing::LerArquivo(Logs() / (chave + "-env.xml"));
  const std::string nfe = log.substr(log.find("<NFe"), log.find("</NFe>") + 6 - log.find("<NFe"));
  fs::remove(Destinatario(chave));
  std::vector<std::string> protocolos(4);
  std::vector<std::thread> ts;
  for (std::size_t i = 0; i < protocolos.size(); ++i) {
    ts.emplace_back([&, i] {
      auto a = server_->Client().Post("/enviar", {{"config", Config()}}, nfe, "application/xml");
      protocolos[i] = a && a->status == 200 ? Um(a->body, "protNFe/infProt/nProt") : "falhou";
    });
  }
  for (auto& t : ts) t.join();
  for (const auto& p : protocolos) EXPECT_EQ(p, nProt);
  EXPECT_EQ(Um(testing::LerArquivo(Destinatario(chave)), "protNFe/infProt/nProt"), nProt);
  ContinuaSaudavel();
}

// The sample's emission time changed: the same sale signed again.
std::string ComDhEmi(const std::string& nota, const std::string& dhEmi) {
  return Trocar(nota, "<dhEmi>" + Um(nota, "ide/dhEmi") + "</dhEmi>", "<dhEmi>" + dhEmi + "</dhEmi>");
}

// A send whose answer is lost and whose follow-up queries all fail: nobody knows yet.
void EnvioSemDesfecho(const SefazLocal& sefaz) {
  ASSERT_EQ(sefaz.ProgramarFalha("derrubar", "NFeAutorizacao4", 1).status, 200);
  ASSERT_EQ(sefaz.ProgramarFalha("http500", "NFeConsultaProtocolo4", 5).status, 200);
}

TEST_F(SefazE2E, AReSignedRetryAfterALostAnswerIsAnsweredWithTheEarlierAttemptsProof) {
  const std::string nota = Nota();
  EnvioSemDesfecho(*sefaz_);
  auto r1 = Post("/enviar", {{"config", Config()}}, nota);
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 503) << r1->body;
  EXPECT_EQ(r1->get_header_value("Retry-After"), "30");
  EXPECT_NE(Erro(r1).find("situação da NFC-e desconhecida na SEFAZ"), std::string::npos) << Erro(r1);
  EXPECT_NE(Erro(r1).find("A tentativa foi guardada pelo serviço; consulte a situação com /consultar"), std::string::npos);
  ASSERT_EQ(ChavesEnviadas().size(), 1u);
  const std::string chave = ChavesEnviadas()[0];
  EXPECT_EQ(sefaz_->LimparFalhas().status, 200);

  // The point of sale signs the sale again (another dhEmi, the same key) and sends it: the
  // authority answers 204, and the note it holds is the first attempt.
  auto r2 = Post("/enviar", {{"config", Config()}}, ComDhEmi(nota, testing::DhEmiAgora(std::chrono::seconds(60))));
  ASSERT_TRUE(r2);
  ASSERT_EQ(r2->status, 200) << r2->body;
  EXPECT_EQ(Um(r2->body, "protNFe/infProt/cStat"), "100");
  EXPECT_EQ(r2->get_header_value("X-NFCe-Tentativa-Anterior"), chave + " 1");
  const std::string env1 = testing::LerArquivo(Logs() / (chave + "-env.xml"));
  const std::string env2 = testing::LerArquivo(Logs() / (chave + "-env-2.xml"));
  const std::string digest1 = Um(env1, "Signature/SignedInfo/Reference/DigestValue");
  EXPECT_NE(Um(env2, "Signature/SignedInfo/Reference/DigestValue"), digest1);
  EXPECT_EQ(Um(r2->body, "NFe/Signature/SignedInfo/Reference/DigestValue"), digest1);
  EXPECT_EQ(Um(r2->body, "protNFe/infProt/digVal"), digest1);
  EXPECT_EQ(Um(r2->body, "ide/dhEmi"), Um(nota, "ide/dhEmi"));
  EXPECT_EQ(r2->body, kDeclaracao + testing::LerArquivo(Destinatario(chave)));
  auto v = testing::VerificarAssinatura(r2->body.substr(kDeclaracao.size()), "infNFe");
  EXPECT_EQ(v.Status, 0) << v.Texto;
  EXPECT_EQ(Um(testing::LerArquivo(Logs() / (chave + "-ret-2.xml")), "retEnviNFe/protNFe/infProt/cStat"), "204");
  ContinuaSaudavel();
}

// A retry signed under another key with the same number (a new random code cNF here; a retry
// across a month boundary changes AAMM the same way) gets 539 naming the key the authority holds.
TEST_F(SefazE2E, ARetryUnderAnotherKeyIsAnsweredWithTheKeyTheAuthorityHolds) {
  const std::string nota = Nota();
  EnvioSemDesfecho(*sefaz_);
  auto r1 = Post("/enviar", {{"config", Config()}}, nota);
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 503) << r1->body;
  ASSERT_EQ(ChavesEnviadas().size(), 1u);
  const std::string chave = ChavesEnviadas()[0];
  EXPECT_EQ(sefaz_->LimparFalhas().status, 200);

  // Signed again with a new cNF: another key, the same number → 539 naming the first.
  auto r2 = Post("/processar-nfce", {{"config", Config()}}, Trocar(nota, "<cNF>12345678</cNF>", "<cNF>87654321</cNF>"));
  ASSERT_TRUE(r2);
  ASSERT_EQ(r2->status, 200) << r2->body;
  EXPECT_EQ(Um(r2->body, "protNFe/infProt/cStat"), "100");
  EXPECT_EQ(Um(r2->body, "protNFe/infProt/chNFe"), chave);
  EXPECT_EQ(r2->get_header_value("X-NFCe-Tentativa-Anterior"), chave + " 1");
  EXPECT_EQ(r2->body, kDeclaracao + testing::LerArquivo(Destinatario(chave)));
  const auto enviadas = ChavesEnviadas();
  ASSERT_EQ(enviadas.size(), 2u);  // the second key's attempt is kept too
  for (const auto& k : enviadas) {
    if (k != chave) {
      EXPECT_EQ(k.substr(35, 8), "87654321");
      EXPECT_EQ(Um(testing::LerArquivo(Logs() / (k + "-ret.xml")), "retEnviNFe/protNFe/infProt/cStat"), "539");
      EXPECT_FALSE(fs::exists(Destinatario(k)));
    }
  }
  ContinuaSaudavel();
}

TEST_F(SefazE2E, ACancellationIsIdempotentAndChecksTheProtocol) {
  const auto [chave, nProt] = Autorizada();
  ASSERT_FALSE(chave.empty());
  auto canc = [&](const std::string& protocolo) {
    return Post("/cancelar", {{"config", Config()}, {"chave", chave}, {"protocolo", protocolo},
                              {"justificativa", kJustificativa}});
  };
  // Another sale's protocol (a typo) is refused before anything is signed.
  auto errado = canc("141000000000001");
  ASSERT_TRUE(errado);
  EXPECT_EQ(errado->status, 400);
  EXPECT_EQ(Erro(errado), "Erro ao cancelar NFC-e: Erro na cancelar NFe. Detalhes: o protocolo informado "
                          "141000000000001 não é o protocolo de autorização da chave " + chave + " na SEFAZ (" +
                              nProt + ")");
  EXPECT_FALSE(fs::exists(Logs() / (chave + "-canc-env.xml")));

  // The answer is lost: the query after it finds the event registered, and that is the answer.
  ASSERT_EQ(sefaz_->ProgramarFalha("derrubar", "NFeRecepcaoEvento4", 1).status, 200);
  auto k1 = canc(nProt);
  ASSERT_TRUE(k1);
  ASSERT_EQ(k1->status, 200) << k1->body;
  EXPECT_EQ(Um(k1->body, "retEvento/infEvento/cStat"), "135");
  auto xsd = testing::ValidarSchema(k1->body.substr(kDeclaracao.size()), "procEventoCancNFe_v1.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto;
  const std::string env = testing::LerArquivo(Logs() / (chave + "-canc-env.xml"));
  EXPECT_EQ(Um(k1->body, "evento/Signature/SignatureValue"), Um(env, "evento/Signature/SignatureValue"));

  // Asked again: the registered event, nothing sent, the registered event's request kept.
  auto k2 = canc(nProt);
  ASSERT_TRUE(k2);
  ASSERT_EQ(k2->status, 200) << k2->body;
  EXPECT_EQ(k2->body, k1->body);
  EXPECT_EQ(testing::LerArquivo(Logs() / (chave + "-canc-env.xml")), env);
  EXPECT_FALSE(fs::exists(Logs() / (chave + "-canc-env-2.xml")));
  ContinuaSaudavel();
}

TEST_F(SefazE2E, VoidingTakesTheModelFromDocumentoInAnyCaseAndChecksTheRange) {
  const auto faixa = [&](const std::string& documento, const std::string& serie, const std::string& ini,
                         const std::string& fin) {
    return Post("/inutilizar", {{"config", Config("", nlohmann::json{{"Documento", documento}})},
                                {"ano", "2026"},
                                {"serie", serie},
                                {"nIni", ini},
                                {"nFin", fin},
                                {"justificativa", "Numeracao pulada por falha do caixa"}});
  };
  auto r = faixa("nfce", "008", "0070", "71");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Um(r->body, "retInutNFe/infInut/cStat"), "102");
  EXPECT_EQ(Um(r->body, "retInutNFe/infInut/mod"), "65");
  const std::string pedido = testing::LerArquivo(Logs() / (kCNPJ + "_26_inut_8_70_71-env.xml"));
  EXPECT_EQ(Um(pedido, "inutNFe/infInut/mod"), "65");
  EXPECT_EQ(Um(pedido, "inutNFe/infInut/serie"), "8");
  EXPECT_EQ(Um(pedido, "inutNFe/infInut/nNFIni"), "70");
  auto v = testing::VerificarAssinatura(pedido, "infInut");
  EXPECT_EQ(v.Status, 0) << v.Texto;
  EXPECT_TRUE(fs::exists(Logs() / (kCNPJ + "_26_inut_8_70_71.xml")));

  struct Caso {
    std::string documento, serie, ini, fin, erro;
  } casos[] = {
      {"nfse", "1", "1", "2", R"(Documento "nfse" não admite inutilização: use NFCE ou NFE)"},
      {"NFCE", "1000", "1", "2", R"(Série inválida: "1000" (0 a 999))"},
      {"NFCE", "1", "0", "2", R"(Número inicial (nIni) inválido: "0" (1 a 999999999))"},
      {"NFCE", "1", "9", "2", "Número inicial (nIni) 9 maior que o final (nFin) 2"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.erro);
    auto e = faixa(c.documento, c.serie, c.ini, c.fin);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 400);
    EXPECT_EQ(Erro(e), "Erro ao inutilizar: " + c.erro);
  }
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Logs())) ++n;
  EXPECT_EQ(n, 2u);  // nothing signed or stored for a refused range
  ContinuaSaudavel();
}

// Answers that are not final are followed up inside the call; what stays unknown is a 503 that
// says so, never a rejection.
TEST_F(SefazE2E, AnswersThatAreNotFinalAreFollowedUpOrReportedAsUnknown) {
  struct Caso {
    const char* falha;
    int http;
    std::string cStat;  // 200: the protocol's status
    std::string motivo;  // 503: what the message names
  } casos[] = {
      {"lote103", 200, "100", ""},
      {"lote105", 200, "100", ""},
      {"lote104,visivel-apos=3", 200, "100", ""},  // 217 for 3 s, then the authorisation
      {"lote104,visivel-apos=60", 503, "", "cStat 104 - "},
      {"paralisado", 503, "", "cStat 108 - "},
      {"paralisado-sem-previsao", 503, "", "cStat 109 - "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.falha);
    ASSERT_EQ(sefaz_->ProgramarFalha(c.falha, "NFeAutorizacao4", 1).status, 200);
    const auto antes = ChavesEnviadas().size();
    auto r = Post("/enviar", {{"config", Config()}}, Nota());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.http) << r->body;
    EXPECT_EQ(ChavesEnviadas().size(), antes + 1);  // the attempt is kept either way
    if (c.http == 200) {
      EXPECT_EQ(Um(r->body, "protNFe/infProt/cStat"), c.cStat);
      const std::string chave = Um(r->body, "protNFe/infProt/chNFe");
      EXPECT_EQ(r->body, kDeclaracao + testing::LerArquivo(Destinatario(chave)));
    } else {
      EXPECT_EQ(r->get_header_value("Retry-After"), "30");
      EXPECT_TRUE(Erro(r).starts_with("Erro ao enviar NFC-e: Erro na autorização da NFe. Detalhes: situação da NFC-e "
                                      "desconhecida na SEFAZ (chave "))
          << Erro(r);
      EXPECT_NE(Erro(r).find(c.motivo), std::string::npos) << Erro(r);
      EXPECT_NE(Erro(r).find("consulte a situação com /consultar"), std::string::npos) << Erro(r);
    }
    EXPECT_EQ(sefaz_->LimparFalhas().status, 200);
  }

  // 656: the authority refuses to look again at a request it rejected too often.
  ASSERT_EQ(sefaz_->ProgramarFalha("consumo-indevido=2", "NFeAutorizacao4").status, 200);
  auto ok = Post("/enviar", {{"config", Config()}}, Nota());
  ASSERT_TRUE(ok && ok->status == 200);
  const std::string log = testing::LerArquivo(Logs() / (Um(ok->body, "protNFe/infProt/chNFe") + "-env.xml"));
  const std::string mudada = Trocar(log.substr(log.find("<NFe"), log.find("</NFe>") + 6 - log.find("<NFe")),
                                    "Obrigado pela preferencia!", "Obrigado pela visita!");
  for (int i = 0; i < 2; ++i) {
    auto rej = Post("/enviar", {{"config", Config()}}, mudada);
    ASSERT_TRUE(rej);
    ASSERT_EQ(rej->status, 200) << rej->body;
    EXPECT_EQ(Um(rej->body, "protNFe/infProt/cStat"), "297");
  }
  auto indevido = Post("/enviar", {{"config", Config()}}, mudada);
  ASSERT_TRUE(indevido);
  EXPECT_EQ(indevido->status, 503) << indevido->body;
  EXPECT_EQ(indevido->get_header_value("Retry-After"), "30");
  EXPECT_NE(Erro(indevido).find("cStat 656 - "), std::string::npos) << Erro(indevido);
  ContinuaSaudavel();
}

// The faults the local authority injects, against each endpoint that sends something.
enum class Rota { Enviar, Processar, Consultar, Cancelar, Inutilizar };

struct CasoFalha {
  const char* falha;
  Rota rota;
  int http;            // the service's HTTP status
  std::string cStat;   // 200: the status in the answer
  std::string erro;    // 400: how the error message starts
  bool autorizada;     // /enviar, /processar-nfce: the authority holds the note authorised afterwards
};

const char* Nome(Rota r) {
  switch (r) {
    case Rota::Enviar: return "/enviar";
    case Rota::Processar: return "/processar-nfce";
    case Rota::Consultar: return "/consultar";
    case Rota::Cancelar: return "/cancelar";
    case Rota::Inutilizar: return "/inutilizar";
  }
  return "";
}
const char* Servico(Rota r) {
  switch (r) {
    case Rota::Enviar:
    case Rota::Processar: return "NFeAutorizacao4";
    case Rota::Consultar: return "NFeConsultaProtocolo4";
    case Rota::Cancelar: return "NFeRecepcaoEvento4";
    case Rota::Inutilizar: return "NFeInutilizacao4";
  }
  return "";
}

TEST_F(SefazE2E, FaultMatrix) {
  const std::string desconhecida =
      "Erro ao enviar NFC-e: Erro na autorização da NFe. Detalhes: situação da NFC-e desconhecida na SEFAZ (chave ";
  const std::string desconhecidaP =
      "Erro ao processar NFC-e: Erro na autorização da NFe: situação da NFC-e desconhecida na SEFAZ (chave ";
  const std::string cancelaIncerto =
      "Erro ao cancelar NFC-e: Erro na cancelar NFe. Detalhes: situação da NFC-e desconhecida na SEFAZ (chave ";
  const std::string consulta = "Erro ao consultar NFC-e: Erro na consultar NFe. Detalhes: ";
  const std::string cancela = "Erro ao cancelar NFC-e: Erro na cancelar NFe. Detalhes: ";
  const std::string inutiliza = "Erro ao inutilizar: Erro na inutilização da NFe. Detalhes: ";
  // clang-format off
  const CasoFalha casos[] = {
      {"atraso=300", Rota::Enviar,     200, "100", "", true},
      {"atraso=300", Rota::Processar,  200, "100", "", true},
      {"atraso=300", Rota::Consultar,  200, "100", "", true},
      {"atraso=300", Rota::Cancelar,   200, "135", "", true},
      {"atraso=300", Rota::Inutilizar, 200, "102", "", true},
      {"http500",    Rota::Enviar,     503, "", desconhecida, false},
      {"http500",    Rota::Processar,  503, "", desconhecidaP, false},
      {"http500",    Rota::Consultar,  400, "", consulta, true},
      {"http500",    Rota::Cancelar,   503, "", cancelaIncerto, true},
      {"http500",    Rota::Inutilizar, 200, "102", "", true},
      {"soap-fault", Rota::Enviar,     503, "", desconhecida, false},
      {"soap-fault", Rota::Processar,  503, "", desconhecidaP, false},
      {"soap-fault", Rota::Consultar,  400, "", consulta, true},
      {"soap-fault", Rota::Cancelar,   503, "", cancelaIncerto, true},
      {"soap-fault", Rota::Inutilizar, 200, "102", "", true},
      {"malformado", Rota::Enviar,     200, "100", "", true},
      {"malformado", Rota::Processar,  200, "100", "", true},
      {"malformado", Rota::Consultar,  400, "", consulta, true},
      {"malformado", Rota::Cancelar,   200, "135", "", true},
      {"malformado", Rota::Inutilizar, 200, "102", "", true},
      {"derrubar",   Rota::Enviar,     200, "100", "", true},
      {"derrubar",   Rota::Processar,  200, "100", "", true},
      {"derrubar",   Rota::Consultar,  200, "100", "", true},  // a query is sent once more on a new connection
      {"derrubar",   Rota::Cancelar,   200, "135", "", true},
      {"derrubar",   Rota::Inutilizar, 200, "102", "", true},
      {"lote104",    Rota::Enviar,     200, "100", "", true},
      {"lote104",    Rota::Processar,  200, "100", "", true},
      {"lote104",    Rota::Consultar,  200, "100", "", true},
      {"lote104",    Rota::Cancelar,   200, "135", "", true},
      {"lote104",    Rota::Inutilizar, 200, "102", "", true},
      {"dh-sem-fuso", Rota::Enviar,     200, "100", "", true},
      {"dh-sem-fuso", Rota::Processar,  200, "100", "", true},
      {"dh-sem-fuso", Rota::Consultar,  200, "100", "", true},
      {"dh-sem-fuso", Rota::Cancelar,   200, "135", "", true},
      {"dh-sem-fuso", Rota::Inutilizar, 200, "102", "", true},
      {"nprot17",    Rota::Enviar,     200, "100", "", true},
      {"nprot17",    Rota::Processar,  200, "100", "", true},
      {"nprot17",    Rota::Consultar,  200, "100", "", true},
      {"nprot17",    Rota::Cancelar,   200, "135", "", true},
      {"nprot17",    Rota::Inutilizar, 200, "102", "", true},
      {"cstat4",     Rota::Enviar,     200, "1999", "", false},
      {"cstat4",     Rota::Processar,  400, "", "Erro ao processar NFC-e: NFC-e não autorizada. cStat: 1999 - ", false},
      {"cstat4",     Rota::Consultar,  200, "1999", "", true},
      {"cstat4",     Rota::Cancelar,   200, "1999", "", true},
      {"cstat4",     Rota::Inutilizar, 200, "1999", "", true},
  };
  // clang-format on
  int faixa = 100;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.falha) + " × " + Nome(c.rota));
    test::TempDir caso;  // this case's storage roots
    const auto raizes = nlohmann::json{{"DiretorioLog", (caso.Path() / "log").string()},
                                       {"DiretorioXmlDestinatario", (caso.Path() / "dest").string()}};
    const std::string cfg = Config("", raizes);
    const fs::path logs = caso.Path() / "log" / kCNPJ;

    // What the operation works on: a fresh authorised note for the query and the cancellation.
    std::string chave, nProt;
    if (c.rota == Rota::Consultar || c.rota == Rota::Cancelar) {
      auto a = Post("/enviar", {{"config", cfg}}, Nota());
      ASSERT_TRUE(a && a->status == 200);
      chave = Um(a->body, "protNFe/infProt/chNFe");
      nProt = Um(a->body, "protNFe/infProt/nProt");
    }
    ASSERT_EQ(sefaz_->ProgramarFalha(c.falha, Servico(c.rota), 1).status, 200);

    const std::string nIni = std::to_string(++faixa);
    auto r = [&] {
      switch (c.rota) {
        case Rota::Enviar: return Post("/enviar", {{"config", cfg}}, Nota());
        case Rota::Processar: return Post("/processar-nfce", {{"config", cfg}}, Nota());
        case Rota::Consultar: return Post("/consultar", {{"config", cfg}, {"chave", chave}});
        case Rota::Cancelar:
          return Post("/cancelar",
                      {{"config", cfg}, {"chave", chave}, {"protocolo", nProt}, {"justificativa", kJustificativa}});
        case Rota::Inutilizar: break;
      }
      return Post("/inutilizar", {{"config", cfg}, {"ano", "26"}, {"serie", "9"}, {"nIni", nIni}, {"nFin", nIni},
                                  {"justificativa", "Numeracao pulada por falha do caixa"}});
    }();
    ASSERT_TRUE(r) << "no answer from the service";
    EXPECT_EQ(r->status, c.http) << r->body;
    // A state nobody knows yet says when to ask again.
    EXPECT_EQ(r->get_header_value("Retry-After"), c.http == 503 ? "30" : "");
    if (c.http == 200) {
      const char* onde = c.rota == Rota::Consultar    ? "retConsSitNFe/cStat"
                         : c.rota == Rota::Cancelar   ? "retEvento/infEvento/cStat"
                         : c.rota == Rota::Inutilizar ? "retInutNFe/infInut/cStat"
                                                      : "protNFe/infProt/cStat";
      EXPECT_EQ(Um(r->body, onde), c.cStat) << r->body;
      if (std::string(c.falha) == "nprot17" && c.rota != Rota::Consultar) {
        const char* prot = c.rota == Rota::Cancelar     ? "retEvento/infEvento/nProt"
                           : c.rota == Rota::Inutilizar ? "retInutNFe/infInut/nProt"
                                                        : "protNFe/infProt/nProt";
        EXPECT_EQ(Um(r->body, prot).size(), 17u) << r->body;
      }
    } else {
      EXPECT_TRUE(Erro(r).starts_with(c.erro)) << Erro(r);
      // ... and names what went wrong.
      const std::map<std::string, std::string> motivo = {{"http500", ": 500 - 500"},
                                                         {"soap-fault", "SOAP Fault: \"Falha injetada"},
                                                         {"malformado", "XML mal formado"},
                                                         {"derrubar", "Empty reply from server"},
                                                         {"cstat4", "cStat: 1999 - "}};
      // A send whose kept connection dropped after it left is reported as possibly received.
      const bool perdida = std::string(c.falha) == "derrubar" &&
                           Erro(r).find("a conexão caiu depois do envio, sem resposta (a requisição pode ter sido "
                                        "recebida)") != std::string::npos;
      EXPECT_TRUE(perdida || Erro(r).find(motivo.at(c.falha)) != std::string::npos) << Erro(r);
    }

    // Nothing lost: the note's send log was written before sending, with the signed bytes,
    // and it is the note the authority holds; the recipient XML exactly when authorised.
    if (c.rota == Rota::Enviar || c.rota == Rota::Processar) {
      std::vector<std::string> chaves;
      if (fs::exists(logs)) {
        for (const auto& e : fs::directory_iterator(logs)) {
          const std::string n = e.path().filename().string();
          if (n.ends_with("-env.xml")) chaves.push_back(n.substr(0, n.size() - 8));
        }
      }
      ASSERT_EQ(chaves.size(), 1u);
      chave = chaves[0];
      const std::string log = testing::LerArquivo(logs / (chave + "-env.xml"));
      auto v = testing::VerificarAssinatura(log, "infNFe");
      EXPECT_EQ(v.Status, 0) << v.Texto;
      auto q = Post("/consultar", {{"config", cfg}, {"chave", chave}});
      ASSERT_TRUE(q && q->status == 200);
      EXPECT_EQ(Um(q->body, "retConsSitNFe/cStat"), c.autorizada ? "100" : "217");
      if (c.autorizada) {
        EXPECT_EQ(Um(q->body, "protNFe/infProt/digVal"), Um(log, "Signature/SignedInfo/Reference/DigestValue"));
      }
      const fs::path dest = caso.Path() / "dest" / kCNPJ / (chave + "-nfce.xml");
      EXPECT_EQ(fs::exists(dest), c.http == 200 && c.cStat == "100");
      if (fs::exists(dest)) {
        const std::string d = testing::LerArquivo(dest);
        EXPECT_EQ(Um(d, "protNFe/infProt/digVal"), Um(log, "Signature/SignedInfo/Reference/DigestValue"));
        if (std::string(c.falha) != "dh-sem-fuso") {  // else the authority's protocol is kept as it came
          auto xsd = testing::ValidarSchema(d, "procNFe_v4.00.xsd");
          EXPECT_EQ(xsd.Status, 0) << xsd.Texto;
        }
      }
    }
    if (c.rota == Rota::Cancelar) {
      const fs::path env = logs / (chave + "-canc-env.xml");
      ASSERT_TRUE(fs::exists(env));
      auto v = testing::VerificarAssinatura(testing::LerArquivo(env), "infEvento");
      EXPECT_EQ(v.Status, 0) << v.Texto;
    }
    EXPECT_EQ(Temporarios(caso.Path()), std::vector<std::string>());
    ContinuaSaudavel();
  }
}

}  // namespace
}  // namespace tucano::views::api
