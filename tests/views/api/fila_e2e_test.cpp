// The background sender end to end: the real service binary, its configuration in memory (the
// file beside it), and the real local tax authority (sefaz-local) on loopback with its faults.
// Offline-contingency notes and sends whose outcome was lost are finished by the service itself,
// across a kill -9, without any call from the point of sale; what waits is listed by
// GET /pendentes. The sender's intervals are made short by its flags; every wait below is a
// bounded poll with a generous deadline.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/base64.hpp"
#include "support/agora.hpp"
#include "support/sefaz_local.hpp"
#include "support/server.hpp"
#include "support/test_certs.hpp"
#include "support/texto.hpp"
#include "support/xpath.hpp"

namespace tucano::views::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::SefazLocal;
using test::TucanoServer;
using testing::TestCerts;
using testing::Trocar;
using testing::Um;

const std::string kCNPJ = "12345678000195";
const std::string kCSC = "CSC-SECRETO-0123456789";
const std::string kFaixa = kCNPJ + "_26_inut_1_900_905";  // the range voided below

// Polls `pronto` every 100 ms for at most `segundos`; whether it came true.
bool Esperar(const std::function<bool()>& pronto, int segundos) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  while (std::chrono::steady_clock::now() < fim) {
    if (pronto()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return pronto();
}

class FilaE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sefaz_.RegistrarCSC(kCNPJ, "000001", kCSC).status, 200); }
  void TearDown() override {
    sefaz_.LimparFalhas();
    if (HasFailure() && server_) {
      const std::string err = server_->Stderr();
      std::cout << err.substr(err.size() > 6000 ? err.size() - 6000 : 0) << sefaz_.Stderr();
    }
  }

  // The configuration (nested JSON): issuer, certificate, the authority's endpoint table and the
  // storage roots under this test's directory.
  json Nfe(const std::string& csc = kCSC) const {
    return {{"Documento", "NFCE"},
            {"UF", "PR"},
            {"CNPJ", kCNPJ},
            {"Ambiente", "2"},
            {"TokenNFCe", csc},
            {"IdTokenNFCe", "000001"},
            {"QRcode", "2"},
            {"ArquivoServidoresHom", sefaz_.ArquivoServidores().string()},
            {"DiretorioLog", (dir_.Path() / "log").string()},
            {"DiretorioXmlDestinatario", (dir_.Path() / "dest").string()},
            {"DiretorioXmlContingencia", (dir_.Path() / "cont").string()},
            {"TemplateNFCeHTML", "/nao/existe/nfce.html"},
            {"SenhaCertificado", TestCerts::Get().Senha()},
            {"Certificado", core::Base64Encode(TestCerts::Get().Bytes("a1.pfx"))}};
  }

  // Starts (or starts again) the service with the configuration in memory and short intervals.
  void Iniciar(std::vector<std::string> mais = {}) {
    const std::string cfg = json{{"NFE", Nfe()}}.dump();
    std::vector<std::string> args = {"-fila-intervalo", "200ms", "-fila-espera-maxima", "2s", "-sefaz-send-timeout",
                                     "3", "-sefaz-query-timeout", "3", "-sefaz-probe-interval", "1"};
    args.insert(args.end(), mais.begin(), mais.end());
    server_.reset();
    server_ = std::make_unique<TucanoServer>([&](const fs::path& d) { test::WriteText(d / "config" / "config.json", cfg); },
                                             args);
  }

  // The sample note (unsigned) with a number never used before in this test, online or offline.
  static std::string Nota(bool offline, std::chrono::seconds desvio = {}) {
    std::string in = testing::ComDhEmiAgora(
        testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml"), desvio);
    in = Trocar(in, "<nNF>123</nNF>", "<nNF>" + std::to_string(++numero_) + "</nNF>");
    return offline ? Trocar(in, "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>") : in;
  }

  // Issues an offline note through /enviar (configuration in memory, or `config` when given):
  // its key, read from the contingency folder.
  std::string Offline(std::chrono::seconds desvio = {}, const std::string& config = "") {
    const auto antes = Guardadas();
    httplib::Headers h;
    if (!config.empty()) h.emplace("config", config);
    auto r = server_->Client().Post("/enviar", h, Nota(true, desvio), "application/xml");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "sem resposta");
    if (r) {
      EXPECT_EQ(Um(r->body, "protNFe/infProt/cStat"), "900");
    }
    for (const auto& k : Guardadas()) {
      if (!antes.contains(k)) return k;
    }
    ADD_FAILURE() << "nenhuma nota nova na pasta de contingência";
    return "";
  }

  std::set<std::string> Guardadas() const {
    std::set<std::string> out;
    const fs::path d = dir_.Path() / "cont" / kCNPJ;
    if (!fs::exists(d)) return out;
    for (const auto& e : fs::directory_iterator(d)) {
      const std::string n = e.path().filename().string();
      if (n.size() == 48 && n.ends_with(".xml")) out.insert(n.substr(0, 44));
    }
    return out;
  }

  json Pendentes() const {
    auto r = server_->Client().Get("/pendentes");
    if (!r || r->status != 200) return json::object({{"falha", r ? r->body : "sem resposta"}});
    return json::parse(r->body);
  }
  std::optional<json> Item(const std::string& chave) const {
    const json l = Pendentes();
    if (!l.is_array()) return std::nullopt;
    for (const auto& i : l) {
      if (i["chave"] == chave) return i;
    }
    return std::nullopt;
  }
  bool Vazia() const {
    const json l = Pendentes();
    return l.is_array() && l.empty();
  }

  fs::path Logs() const { return dir_.Path() / "log" / kCNPJ; }
  fs::path Destinatario(const std::string& chave, int n = 1) const {
    return dir_.Path() / "dest" / kCNPJ / (chave + (n == 1 ? "" : "-" + std::to_string(n)) + "-nfce.xml");
  }
  std::size_t Autorizadas() const {
    const fs::path d = dir_.Path() / "dest" / kCNPJ;
    if (!fs::exists(d)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
  }

  // Each key authorised at the authority exactly once, with one recipient XML holding the
  // authorisation and one send log (the signed note was sent unchanged: no second attempt).
  void AutorizadasUmaVez(const std::vector<std::string>& chaves) {
    for (const auto& k : chaves) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(fs::exists(Destinatario(k)));
      const std::string dest = testing::LerArquivo(Destinatario(k));
      EXPECT_EQ(Um(dest, "protNFe/infProt/cStat"), "100");
      EXPECT_EQ(Um(dest, "protNFe/infProt/chNFe"), k);
      EXPECT_FALSE(fs::exists(dir_.Path() / "dest" / kCNPJ / (k + "-nfce-2.xml")));
      EXPECT_TRUE(fs::exists(Logs() / (k + "-env.xml")));
      EXPECT_FALSE(fs::exists(Logs() / (k + "-env-2.xml")));
      EXPECT_TRUE(fs::exists(sefaz_.Estado() / "nfe" / (k + ".json")));
    }
    EXPECT_EQ(Autorizadas(), chaves.size());
    EXPECT_EQ(NaSefaz(), chaves.size());
  }
  // How many notes the authority holds.
  std::size_t NaSefaz() const {
    const fs::path d = sefaz_.Estado() / "nfe";
    if (!fs::exists(d)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
  }

  inline static int numero_ = 500;
  test::TempDir dir_;
  SefazLocal sefaz_;
  std::unique_ptr<TucanoServer> server_;
};

// Offline notes issued while the authority is down are all listed, tried and backed off; when
// it answers again each is authorised exactly once, with its recipient XML, and nothing waits.
TEST_F(FilaE2E, OfflineNotesAreTransmittedOnceWhenTheAuthorityComesBack) {
  Iniciar();
  ASSERT_EQ(sefaz_.ProgramarFalha("http500").status, 200);
  std::vector<std::string> chaves;
  for (int i = 0; i < 20; ++i) chaves.push_back(Offline());
  ASSERT_TRUE(Esperar(
      [&] {
        const json l = Pendentes();
        if (!l.is_array() || l.size() != chaves.size()) return false;
        for (const auto& i : l) {
          if (i["tipo"] != "contingencia" || i["tentativas"].get<int>() < 1) return false;
        }
        return true;
      },
      60))
      << Pendentes().dump();
  for (const auto& i : Pendentes()) {
    EXPECT_FALSE(i["ultimoErro"].get<std::string>().empty());
    EXPECT_FALSE(i["rejeitada"].get<bool>());
    EXPECT_FALSE(i["vencido"].get<bool>());
    EXPECT_TRUE(i["prazo"].is_string());
    EXPECT_TRUE(i["proximaTentativa"].is_string());
    EXPECT_GE(i["idade"].get<int>(), 0);
  }
  EXPECT_EQ(NaSefaz(), 0u);

  ASSERT_EQ(sefaz_.LimparFalhas().status, 200);
  ASSERT_TRUE(Esperar([&] { return Vazia(); }, 60)) << Pendentes().dump();
  AutorizadasUmaVez(chaves);
}

// The same with the service killed (SIGKILL) in the middle of the queue: started again, it
// resumes from the store and nothing is sent twice.
TEST_F(FilaE2E, AKillInTheMiddleOfTheQueueLosesAndDoublesNothing) {
  Iniciar();
  ASSERT_EQ(sefaz_.ProgramarFalha("http500").status, 200);
  std::vector<std::string> chaves;
  for (int i = 0; i < 12; ++i) chaves.push_back(Offline());
  // Each authorisation is slow, so that the kill falls inside the queue.
  ASSERT_EQ(sefaz_.LimparFalhas().status, 200);
  ASSERT_EQ(sefaz_.ProgramarFalha("atraso=400", "NFeAutorizacao4").status, 200);
  ASSERT_TRUE(Esperar([&] { return Autorizadas() >= 2; }, 60));
  server_->Signal(SIGKILL);
  EXPECT_EQ(server_->WaitExit(30), 128 + SIGKILL);
  EXPECT_LT(Autorizadas(), chaves.size()) << "a fila terminou antes do kill";

  Iniciar();
  ASSERT_TRUE(Esperar([&] { return Vazia(); }, 60)) << Pendentes().dump();
  AutorizadasUmaVez(chaves);
}

// A note the authority rejects stays listed with its cStat and reason and is not tried again on
// its own; the legal window of each contingency note is tracked, loudly near its end.
TEST_F(FilaE2E, RejectedNotesStayListedAndTheLegalWindowIsTracked) {
  Iniciar({"-fila-prazo", "24h"});
  // Signed with a CSC the authority does not know: its QR code is refused (464).
  const std::string outroCSC = json{{"NFE", Nfe("CSC-QUE-A-SEFAZ-NAO-CONHECE-0000")}}.dump();
  ASSERT_EQ(sefaz_.ProgramarFalha("http500").status, 200);
  const std::string rejeitada = Offline({}, outroCSC);
  const std::string quase = Offline(-std::chrono::hours(23));
  const std::string vencida = Offline(-std::chrono::hours(25));
  ASSERT_TRUE(Esperar(
      [&] {
        auto q = Item(quase), v = Item(vencida);
        return q && v && (*q)["tentativas"].get<int>() >= 1 && (*v)["tentativas"].get<int>() >= 1;
      },
      60));
  auto v = Item(vencida);
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["vencido"].get<bool>());
  EXPECT_FALSE((*Item(quase))["vencido"].get<bool>());
  const std::string log = server_->Stderr();
  EXPECT_NE(log.find("PRAZO VENCIDO: a NFC-e em contingência " + vencida), std::string::npos);
  EXPECT_NE(log.find("ATENÇÃO: a NFC-e em contingência " + quase + " ainda não foi autorizada"), std::string::npos);

  ASSERT_EQ(sefaz_.LimparFalhas().status, 200);
  ASSERT_TRUE(Esperar(
      [&] {
        auto r = Item(rejeitada);
        return r && (*r)["rejeitada"].get<bool>();
      },
      60))
      << Pendentes().dump();
  const json r = *Item(rejeitada);
  EXPECT_EQ(r["cStat"], "464") << r.dump();
  EXPECT_NE(r["ultimoErro"].get<std::string>().find("QR-Code"), std::string::npos) << r.dump();
  EXPECT_TRUE(r["proximaTentativa"].is_null());
  const int tentativas = r["tentativas"].get<int>();
  // The others are authorised (past its window or not: the authority decides), it stays.
  ASSERT_TRUE(Esperar(
      [&] {
        const json l = Pendentes();
        return l.is_array() && l.size() == 1;
      },
      60))
      << Pendentes().dump();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ((*Item(rejeitada))["tentativas"].get<int>(), tentativas);

  // Asked for, it is tried again (and rejected again).
  auto t = server_->Client().Post("/pendentes/" + rejeitada + "/tentar", "", "application/json");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->status, 200) << t->body;
  const json j = json::parse(t->body);
  EXPECT_EQ(j["desfecho"], "rejeitado");
  EXPECT_EQ(j["tentativas"].get<int>(), tentativas + 1);
  auto nada = server_->Client().Post("/pendentes/" + quase + "/tentar", "", "application/json");
  ASSERT_TRUE(nada);
  EXPECT_EQ(nada->status, 404);
  auto cnpj = server_->Client().Get("/pendentes?cnpj=123");
  ASSERT_TRUE(cnpj);
  EXPECT_EQ(cnpj->status, 400);
  auto outro = server_->Client().Get("/pendentes?cnpj=11222333000181");
  ASSERT_TRUE(outro);
  EXPECT_EQ(outro->status, 200);
  EXPECT_EQ(outro->body, "[]\n");
}

// A rejected note a human has dealt with is dismissed with a reason: nothing stored changes, the
// sender's record says so, and it leaves the list; an item still waiting for the authority cannot be.
TEST_F(FilaE2E, ARejectedNoteIsDismissedWithAReasonAndNothingStoredChanges) {
  Iniciar();
  const std::string outroCSC = json{{"NFE", Nfe("CSC-QUE-A-SEFAZ-NAO-CONHECE-0000")}}.dump();
  ASSERT_EQ(sefaz_.ProgramarFalha("http500").status, 200);
  const std::string rejeitada = Offline({}, outroCSC);
  const std::string aguardando = Offline();
  ASSERT_TRUE(Esperar([&] { return Item(aguardando) && (*Item(aguardando))["tentativas"].get<int>() >= 1; }, 60));
  const httplib::Params motivo{{"motivo", "reemitida com outro número após corrigir o CSC"}};
  auto cedo = server_->Client().Post("/pendentes/" + aguardando + "/descartar", motivo);
  ASSERT_TRUE(cedo);
  EXPECT_EQ(cedo->status, 409) << cedo->body;
  EXPECT_NE(cedo->body.find("ainda espera desfecho da SEFAZ"), std::string::npos) << cedo->body;

  ASSERT_EQ(sefaz_.LimparFalhas().status, 200);
  ASSERT_TRUE(Esperar(
      [&] {
        const json l = Pendentes();
        return l.is_array() && l.size() == 1 && l[0]["chave"] == rejeitada && l[0]["rejeitada"].get<bool>();
      },
      60))
      << Pendentes().dump();

  // Every stored document, but the sender's records, by name and bytes.
  auto guardados = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.Path())) {
      const std::string n = e.path().string();
      if (e.is_regular_file() && n.find("-fila") == std::string::npos) out[n] = testing::LerArquivo(e.path());
    }
    return out;
  };
  const auto antes = guardados();
  struct Caso {
    httplib::Params corpo;
    int status;
    std::string erro;
  };
  for (const Caso& c : {Caso{{}, 400, "Motivo é obrigatório!"},
                        Caso{{{"motivo", "corrigida"}}, 400, "Motivo deve ter no mínimo 15 caracteres!"}}) {
    auto r = server_->Client().Post("/pendentes/" + rejeitada + "/descartar", c.corpo);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(json::parse(r->body)["error"], c.erro) << r->body;
  }
  auto r = server_->Client().Post("/pendentes/" + rejeitada + "/descartar", motivo);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const json j = json::parse(r->body);
  EXPECT_EQ(j["desfecho"], "descartado");
  EXPECT_EQ(j["chave"], rejeitada);
  EXPECT_EQ(j["cStat"], "464");
  EXPECT_EQ(j["motivo"], motivo.begin()->second);
  EXPECT_TRUE(Vazia()) << Pendentes().dump();
  EXPECT_EQ(guardados(), antes);
  // The last record of the key holds the dismissal and its reason.
  std::string ultimo;
  auto registro = [&](int n) {
    return Logs() / (rejeitada + "-fila" + (n == 1 ? "" : "-" + std::to_string(n)) + ".xml");
  };
  for (int n = 1; fs::exists(registro(n)); ++n) ultimo = testing::LerArquivo(registro(n));
  EXPECT_NE(ultimo.find("desfecho=descartado\n"), std::string::npos) << ultimo;
  EXPECT_NE(ultimo.find("descarte=" + motivo.begin()->second + "\n"), std::string::npos) << ultimo;
  EXPECT_NE(server_->Stderr().find("contingencia " + rejeitada + " DESCARTADA a pedido (cStat 464)"),
            std::string::npos);
  // Gone from the list, it is neither tried nor dismissed again.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(Vazia());
  auto de_novo = server_->Client().Post("/pendentes/" + rejeitada + "/descartar", motivo);
  ASSERT_TRUE(de_novo);
  EXPECT_EQ(de_novo->status, 404);
}

// Sends whose answer was lost (a black hole; an answer dropped and the note visible to the
// query only later) end in 503 at the point of sale and are then authorised by the service
// itself, with no further call from it.
TEST_F(FilaE2E, UncertainSendsEndAuthorisedWithoutThePointOfSale) {
  Iniciar();
  auto enviar = [&](int* status) {
    auto r = server_->Client().Post("/enviar", Nota(false), "application/xml");
    *status = r ? r->status : 0;
  };
  ASSERT_EQ(sefaz_.ProgramarFalha("buraco-negro", "NFeAutorizacao4", 1).status, 200);
  int a = 0, b = 0;
  std::thread ta(enviar, &a);
  ASSERT_TRUE(Esperar([&] { return fs::exists(Logs()) && !fs::is_empty(Logs()); }, 30));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the black hole holds the first send
  ASSERT_EQ(sefaz_.ProgramarFalha("derrubar,visivel-apos=17", "NFeAutorizacao4", 1).status, 200);
  std::thread tb(enviar, &b);
  ta.join();
  tb.join();
  EXPECT_EQ(a, 503);
  EXPECT_EQ(b, 503);
  std::vector<std::string> chaves;
  for (const auto& e : fs::directory_iterator(Logs())) {
    const std::string n = e.path().filename().string();
    if (n.size() == 52 && n.ends_with("-env.xml")) chaves.push_back(n.substr(0, 44));
  }
  ASSERT_EQ(chaves.size(), 2u);
  ASSERT_TRUE(Esperar([&] { return Vazia() && Autorizadas() == 2; }, 60)) << Pendentes().dump();
  AutorizadasUmaVez(chaves);
}

// A send that certainly never left (nothing listens at the authority's address: the connection
// is refused before a byte of the note goes out) is answered 503 "nothing was sent"; the attempt is recorded as not
// sent and the sender never transmits it on its own, since the point of sale issues the sale
// again (offline).
TEST_F(FilaE2E, ASendThatNeverLeftIsNotTransmittedLater) {
  Iniciar();
  const fs::path servidores = dir_.Path() / "servidores-fechados.json";
  std::string tabela = testing::LerArquivo(sefaz_.ArquivoServidores());
  const std::string porta = ":" + std::to_string(sefaz_.Porta()) + "/", fechada = ":" + std::to_string(test::FreePort()) + "/";
  for (auto at = tabela.find(porta); at != std::string::npos; at = tabela.find(porta, at + fechada.size())) {
    tabela.replace(at, porta.size(), fechada);
  }
  ASSERT_EQ(tabela.find(porta), std::string::npos);
  test::WriteText(servidores, tabela);
  json cfg = Nfe();
  cfg["ArquivoServidoresHom"] = servidores.string();
  auto r = server_->Client().Post("/enviar", {{"config", json{{"NFE", cfg}}.dump()}}, Nota(false), "application/xml");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503) << r->body;
  EXPECT_NE(r->body.find("a SEFAZ recusou a conexão (nada foi enviado)"), std::string::npos) << r->body;
  EXPECT_EQ(r->get_header_value("Retry-After"), "10");
  std::vector<std::string> naoEnviadas;
  for (const auto& e : fs::directory_iterator(Logs())) {
    const std::string n = e.path().filename().string();
    if (n.ends_with("-nao-enviado.xml")) naoEnviadas.push_back(n.substr(0, 44));
  }
  ASSERT_EQ(naoEnviadas.size(), 1u);
  EXPECT_TRUE(fs::exists(Logs() / (naoEnviadas[0] + "-env.xml")));
  // Passes of the sender later, nothing waits and the authority never saw the note.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(Vazia()) << Pendentes().dump();
  EXPECT_EQ(NaSefaz(), 0u);
}

// A cancellation and a voiding whose answers never came (the authority held them) are finished
// by the service with the fields of the stored requests.
TEST_F(FilaE2E, UncertainCancellationsAndVoidingsAreFinishedByTheService) {
  Iniciar();
  auto e = server_->Client().Post("/enviar", Nota(false), "application/xml");
  ASSERT_TRUE(e && e->status == 200) << (e ? e->body : "");
  const std::string chave = Um(e->body, "protNFe/infProt/chNFe"), nProt = Um(e->body, "protNFe/infProt/nProt");

  ASSERT_EQ(sefaz_.ProgramarFalha("buraco-negro", "NFeRecepcaoEvento4", 1).status, 200);
  auto c = server_->Client().Post(
      "/cancelar", {{"chave", chave}, {"protocolo", nProt}, {"justificativa", "Venda desfeita pelo cliente na loja"}}, "",
      "application/xml");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->status, 503) << c->body;
  ASSERT_EQ(sefaz_.ProgramarFalha("buraco-negro", "NFeInutilizacao4", 2).status, 200);
  auto i = server_->Client().Post("/inutilizar",
                                  {{"ano", "26"}, {"serie", "1"}, {"nIni", "900"}, {"nFin", "905"},
                                   {"justificativa", "Numeracao pulada pelo sistema do caixa"}},
                                  "", "application/xml");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->status, 503) << i->body;

  ASSERT_TRUE(Esperar([&] { return Vazia(); }, 60)) << Pendentes().dump();
  const std::string proc = testing::LerArquivo(Logs() / (chave + "-canc-proc.xml"));
  EXPECT_EQ(Um(proc, "retEvento/infEvento/cStat"), "135") << proc;
  EXPECT_TRUE(fs::exists(sefaz_.Estado() / "evento" / (chave + "-110111-1.json")));
  const std::string inut = testing::LerArquivo(Logs() / (kFaixa + ".xml"));
  EXPECT_EQ(Um(inut, "infInut/cStat"), "102") << inut;
}

// A 656 (the authority's block for repeated rejections) makes the sender wait its longest wait
// before the key is tried again; after the block it is authorised.
TEST_F(FilaE2E, A656BacksOffAndTheNoteIsSentAfterTheBlock) {
  Iniciar({"-fila-espera-maxima", "4s"});
  // Signed here, not stored yet: its key is asked about once (217 counts as a rejection).
  auto s = server_->Client().Post("/assinar", Nota(true), "application/xml");
  ASSERT_TRUE(s && s->status == 200) << (s ? s->body : "");
  const std::string assinada = s->body.substr(s->body.find('\n') + 1);
  const std::string chave = testing::XPathDoc(assinada).One(testing::L("infNFe") + "/@Id").substr(3);
  auto c = server_->Client().Post("/consultar", {{"chave", chave}}, "", "application/xml");
  ASSERT_TRUE(c);
  ASSERT_EQ(sefaz_.ProgramarFalha("consumo-indevido=1", "NFeConsultaProtocolo4").status, 200);
  auto p = server_->Client().Post("/processar-nfce", assinada, "application/xml");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->status, 400) << p->body;  // stored in contingency

  ASSERT_TRUE(Esperar(
      [&] {
        auto i = Item(chave);
        return i && (*i)["cStat"] == "656";
      },
      60))
      << Pendentes().dump();
  const json i = *Item(chave);
  EXPECT_FALSE(i["rejeitada"].get<bool>());
  EXPECT_EQ(i["tentativas"].get<int>(), 1);
  // The next try waits the longest wait (4 s), not the interval.
  EXPECT_NE(server_->Stderr().find("contingencia " + chave + " ainda sem desfecho (tentativa 1): "), std::string::npos);
  EXPECT_NE(server_->Stderr().find("cStat 656 - Rejeição: Consumo Indevido"), std::string::npos);
  EXPECT_NE(server_->Stderr().find("; próxima em 4 s"), std::string::npos) << server_->Stderr();

  ASSERT_EQ(sefaz_.LimparFalhas().status, 200);
  ASSERT_TRUE(Esperar([&] { return Vazia(); }, 60)) << Pendentes().dump();
  AutorizadasUmaVez({chave});
}

}  // namespace
}  // namespace tucano::views::api
