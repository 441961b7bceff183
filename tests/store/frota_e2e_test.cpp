// A fleet on one PostgreSQL database, for real on this machine: two instances of the service
// behind haproxy on loopback, the local tax authority dropping a quarter of the authorisation
// answers (processed, never answered), sixteen clients sending notes at once, and one instance
// killed with SIGKILL in the middle. The other instance finishes its own work and what the dead
// one left: at the end every note the authority authorised has exactly one recipient XML in the
// database, and nothing is pending.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/armazem_pg.hpp"
#include "support/agora.hpp"
#include "support/notas.hpp"
#include "support/postgres.hpp"
#include "support/sefaz_local.hpp"
#include "support/server.hpp"
#include "support/test_certs.hpp"
#include "support/texto.hpp"
#include "support/xpath.hpp"

namespace tucano::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Trocar;
using testing::Um;

const std::string kCNPJ = "12345678000195";
const std::string kCSC = "CSC-SECRETO-0123456789";
const char* kHaproxy = "/usr/sbin/haproxy";

// haproxy in the foreground, stopped (SIGTERM to its process id) when destroyed.
class Balanceador {
 public:
  Balanceador(const fs::path& dir, int porta, const std::vector<int>& instancias) : porta_(porta) {
    std::string cfg =
        "global\n    maxconn 200\n"
        "defaults\n    mode http\n    timeout connect 1s\n    timeout client 60s\n    timeout server 60s\n"
        "    timeout check 1s\n    retries 2\n    option redispatch\n"
        "frontend fe\n    bind 127.0.0.1:" + std::to_string(porta) + "\n    default_backend be\n"
        "backend be\n    balance roundrobin\n    option httpchk GET /health\n    http-check expect status 200\n"
        "    default-server inter 500ms fall 2 rise 2\n";
    for (std::size_t i = 0; i < instancias.size(); ++i) {
      cfg += "    server s" + std::to_string(i + 1) + " 127.0.0.1:" + std::to_string(instancias[i]) + " check\n";
    }
    test::WriteText(dir / "haproxy.cfg", cfg);
    pid_ = test::Spawn(kHaproxy, {"-f", (dir / "haproxy.cfg").string(), "-db"}, dir, dir / "haproxy.out",
                       dir / "haproxy.err");
  }
  ~Balanceador() {
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  Balanceador(const Balanceador&) = delete;
  Balanceador& operator=(const Balanceador&) = delete;
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", porta_);
    c.set_read_timeout(60, 0);
    c.set_connection_timeout(5, 0);
    return c;
  }

 private:
  int porta_;
  pid_t pid_ = -1;
};

bool Esperar(const std::function<bool()>& pronto, int segundos) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  while (std::chrono::steady_clock::now() < fim) {
    if (pronto()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return pronto();
}

TEST(FrotaE2E, OneInstanceKilledTheOtherFinishesEveryNoteAndEachHasOneRecipientXml) {
  auto* pg = test::PostgresLocal::Get();
  if (pg == nullptr) GTEST_SKIP() << test::PostgresLocal::kAusente;
  if (::access(kHaproxy, X_OK) != 0) GTEST_SKIP() << "haproxy não instalado (apt-get install haproxy)";
  const std::string conninfo = pg->NovoBanco();
  test::TempDir dir;
  test::SefazLocal sefaz(dir.Path() / "estado");
  ASSERT_EQ(sefaz.RegistrarCSC(kCNPJ, "000001", kCSC).status, 200);
  const json nfe = test::ConfigHomologacao(sefaz, kCNPJ, kCSC, dir.Path() / "log");
  const std::string cfg = json{{"NFE", nfe}}.dump();
  const auto preparar = [&](const fs::path& d) { test::WriteText(d / "config" / "config.json", cfg); };
  const std::vector<std::string> args = {"-store", conninfo, "-fila-intervalo", "300ms", "-fila-espera-maxima", "2s",
                                         "-sefaz-send-timeout", "5", "-sefaz-query-timeout", "5"};
  auto um = std::make_unique<test::TucanoServer>(preparar, args);
  test::TucanoServer dois(preparar, args);
  Balanceador lb(dir.Path(), test::FreePort(), {um->Port(), dois.Port()});
  ASSERT_TRUE(Esperar([&] {
    auto r = lb.Client().Get("/health");
    return r && r->status == 200;
  }, 20));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // both marked up
  ASSERT_EQ(sefaz.ProgramarFalha("derrubar", "NFeAutorizacao4", 0, "", 25).status, 200);

  std::atomic<int> numero{10000 + static_cast<int>(std::time(nullptr) % 1000) * 50}, feitos{0}, autorizadas{0};
  {
    std::vector<std::jthread> clientes;
    for (int c = 0; c < 16; ++c) {
      clientes.emplace_back([&] {
        auto cli = lb.Client();
        for (int i = 0; i < 4; ++i) {
          std::string nota = testing::ComDhEmiAgora(testing::AmostraInfNFe());
          nota = Trocar(nota, "<nNF>123</nNF>", "<nNF>" + std::to_string(++numero) + "</nNF>");
          auto r = cli.Post("/enviar", nota, "application/xml");
          if (r && r->status == 200 && Um(r->body, "protNFe/infProt/cStat") == "100") ++autorizadas;
          ++feitos;
        }
      });
    }
    ASSERT_TRUE(Esperar([&] { return feitos >= 20; }, 120));
    um->Signal(SIGKILL);
    EXPECT_EQ(um->WaitExit(10), 128 + SIGKILL);
  }
  EXPECT_EQ(feitos, 64);
  EXPECT_GT(autorizadas, 0);
  ASSERT_EQ(sefaz.LimparFalhas().status, 200);

  // The survivor's sender settles what was left uncertain, its own and the dead one's.
  json pendentes;
  EXPECT_TRUE(Esperar([&] {
    auto r = dois.Client().Get("/pendentes");
    if (!r || r->status != 200) return false;
    pendentes = json::parse(r->body);
    return pendentes.empty();
  }, 120)) << pendentes.dump();

  auto banco = AbrirPostgres(conninfo);
  ASSERT_TRUE(banco) << banco.error().Message();
  int notas = 0;
  for (const auto& e : fs::directory_iterator(dir.Path() / "estado" / "nfe")) {
    const std::string chave = e.path().stem().string();
    SCOPED_TRACE(chave);
    ++notas;
    auto dest = (*banco)->Listar({kCNPJ, chave, Tipo::Destinatario});
    ASSERT_TRUE(dest) << dest.error().Message();
    ASSERT_EQ(dest->size(), 1u);
    EXPECT_EQ(Um(dest->front().Dados, "protNFe/infProt/chNFe"), chave);
    EXPECT_EQ(Um(dest->front().Dados, "protNFe/infProt/cStat"), "100");
    EXPECT_FALSE((*banco)->Listar({kCNPJ, chave, Tipo::Envio})->empty());
  }
  EXPECT_GE(notas, autorizadas.load());
  std::cout << "notas autorizadas pela SEFAZ: " << notas << "; respondidas 100 ao cliente: " << autorizadas << "\n";

  // A new instance on the same database sees nothing pending either; no folder was written.
  test::TucanoServer tres(preparar, {"-store", conninfo, "-fila=false"});
  auto r = tres.Client().Get("/pendentes");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body), json::array());
  EXPECT_FALSE(fs::exists(dir.Path() / "log"));
  if (HasFailure()) std::cout << dois.Stderr().substr(dois.Stderr().size() > 8000 ? dois.Stderr().size() - 8000 : 0);
}

}  // namespace
}  // namespace tucano::store
