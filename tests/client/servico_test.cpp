// The limits of the calls to the authorities seen from the real service binary: an authority
// that holds every call takes only its share of the workers (/health and another authority keep
// answering), and sends to an authority that stopped answering are answered 503 at once until a
// status query gets an answer again.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/base64.hpp"
#include "support/buraco_negro.hpp"
#include "support/sefaz_local.hpp"
#include "support/server.hpp"
#include "support/test_certs.hpp"

namespace tucano::client {
namespace {

namespace fs = std::filesystem;
using test::SefazLocal;
using test::TempDir;
using test::TucanoServer;
using testing::BuracoNegro;
using testing::TestCerts;

const std::string kCNPJ = "12345678000195";

// The configuration header: the issuer of the test certificate, homologation, the endpoint table.
std::string Config(const std::string& uf, const fs::path& servidores, const fs::path& raiz) {
  nlohmann::json nfe = {{"Documento", "NFCE"},
                        {"UF", uf},
                        {"CNPJ", kCNPJ},
                        {"Ambiente", "2"},
                        {"ArquivoServidoresHom", servidores.string()},
                        {"DiretorioLog", (raiz / "log").string()},
                        {"Saida", "json"},
                        {"SenhaCertificado", TestCerts::Get().Senha()},
                        {"Certificado", core::Base64Encode(TestCerts::Get().Bytes("a1.pfx"))}};
  return nlohmann::json{{"NFE", nfe}}.dump();
}

// An endpoint table whose state `uf` has every service at `url`.
fs::path Servidores(const fs::path& dir, const std::string& uf, const std::string& url) {
  const fs::path p = dir / ("servidores-" + uf + ".json");
  test::WriteText(p, nlohmann::json{{uf,
                                     {{"NfeRecepcao4", url},
                                      {"NfeConsulta4", url},
                                      {"NfeStatusServico4", url},
                                      {"nfeRecepcaoEvento4", url},
                                      {"NfeInutilizacao4", url}}}}
                         .dump());
  return p;
}

std::string Erro(const httplib::Result& r) {
  if (!r) return "<sem resposta>";
  auto j = nlohmann::json::parse(r->body, nullptr, false);
  return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "<não é um erro: " + r->body + ">";
}

TEST(ServicoSefaz, AnAuthorityThatHoldsEveryCallTakesOnlyItsShareOfTheWorkers) {
  TempDir dir;
  SefazLocal sefaz;
  BuracoNegro buraco(true);  // accepts and never answers
  const std::string parado = Config("SP", Servidores(dir.Path(), "SP", buraco.Url()), dir.Path());
  const std::string vivo = Config("PR", sefaz.ArquivoServidores(), dir.Path());
  TucanoServer srv({}, {"-sefaz-connect-timeout", "5"});  // 128 workers: 32 calls at once per host

  // 64 status queries at once to the silent authority.
  std::atomic<int> pendentes{64};
  std::vector<std::future<httplib::Result>> tempestade;
  for (int i = 0; i < 64; ++i) {
    tempestade.push_back(std::async(std::launch::async, [&] {
      auto r = srv.Client().Post("/status", {{"config", parado}}, "", "application/xml");
      --pendentes;
      return r;
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_GT(pendentes, 0);

  // Meanwhile the service answers its health check and another authority's calls.
  auto health = srv.Client().Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto outra = srv.Client().Post("/status", {{"config", vivo}}, "", "application/xml");
  ASSERT_TRUE(outra);
  EXPECT_EQ(outra->status, 200) << outra->body;
  EXPECT_GT(pendentes, 0) << "as chamadas à SEFAZ parada terminaram antes: o teste não mostrou nada";

  // Every call to the silent authority ends in a 503 that says nothing was sent.
  int semConexao = 0, ocupada = 0;
  for (auto& f : tempestade) {
    auto r = f.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << r->body;
    EXPECT_TRUE(r->has_header("Retry-After"));
    const std::string e = Erro(r);
    if (e.find("sem conexão com a SEFAZ em 5 s (nada foi enviado)") != std::string::npos) ++semConexao;
    if (e.find("chamadas à SEFAZ já em andamento; nada foi enviado") != std::string::npos) ++ocupada;
  }
  EXPECT_EQ(semConexao, 32);
  EXPECT_EQ(ocupada, 32);
}

TEST(ServicoSefaz, SendsToAnAuthorityThatStoppedAnsweringGet503UntilAStatusAnswers) {
  TempDir dir;
  SefazLocal sefaz;
  const std::string cfg = Config("PR", sefaz.ArquivoServidores(), dir.Path());
  TucanoServer srv({}, {"-sefaz-send-timeout", "1", "-sefaz-failures", "2", "-sefaz-probe-interval", "600"});
  int numero = 0;
  auto inutilizar = [&] {
    const std::string n = std::to_string(++numero);
    return srv.Client().Post("/inutilizar",
                             {{"config", cfg},
                              {"ano", "2026"},
                              {"serie", "3"},
                              {"nIni", n},
                              {"nFin", n},
                              {"justificativa", "Numeracao pulada por falha do caixa"}},
                             "", "application/xml");
  };

  // The authority answers too late: the voiding and its identical re-send both go unanswered, so
  // the state is unknown (503) and the host has now missed two calls in a row.
  ASSERT_EQ(sefaz.ProgramarFalha("atraso=3000", "NFeInutilizacao4").status, 200);
  auto incerta = inutilizar();
  ASSERT_TRUE(incerta);
  EXPECT_EQ(incerta->status, 503) << incerta->body;
  EXPECT_NE(Erro(incerta).find("a SEFAZ não respondeu em 1 s (a requisição pode ter sido recebida)"), std::string::npos)
      << incerta->body;
  EXPECT_NE(Erro(incerta).find("situação da NFC-e desconhecida na SEFAZ"), std::string::npos) << incerta->body;
  // The next send is refused at once, with nothing sent.
  ASSERT_EQ(sefaz.LimparFalhas().status, 200);
  auto recusada = inutilizar();
  ASSERT_TRUE(recusada);
  EXPECT_EQ(recusada->status, 503) << recusada->body;
  EXPECT_EQ(recusada->get_header_value("Retry-After"), "600");
  EXPECT_NE(Erro(recusada).find("a SEFAZ não responde: emita em contingência offline"), std::string::npos)
      << recusada->body;

  // A status query gets an answer: sends go through again.
  auto status = srv.Client().Post("/status", {{"config", cfg}}, "", "application/xml");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200) << status->body;
  auto depois = inutilizar();
  ASSERT_TRUE(depois);
  EXPECT_EQ(depois->status, 200) << depois->body;
  EXPECT_EQ(nlohmann::json::parse(depois->body)["InfInut"]["CStat"], "102");
}

}  // namespace
}  // namespace tucano::client
