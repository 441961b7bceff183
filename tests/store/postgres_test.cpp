// What only the PostgreSQL store has: its schema and its version table, the connection string
// kept out of the logs, connections the server dropped, and the lease of a process that died.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "store/armazem_pg.hpp"
#include "store/libpq.hpp"
#include "support/postgres.hpp"

namespace tucano::store {
namespace {

using namespace std::chrono_literals;

const std::string kCNPJ = "12345678000195";
const std::string kChave = "41240312345678000195650010000001231123456789";

class ArmazemPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* pg = test::PostgresLocal::Get();
    if (pg == nullptr) GTEST_SKIP() << test::PostgresLocal::kAusente;
    conninfo_ = pg->NovoBanco();
    ::testing::internal::CaptureStdout();
    capturando_ = true;
  }
  void TearDown() override {
    if (!capturando_) return;
    const std::string saida = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << saida;  // the failures' messages are in it
  }
  std::shared_ptr<Armazem> Abrir() const {
    auto a = AbrirPostgres(conninfo_);
    if (!a) throw std::runtime_error(a.error().Message());
    return *a;
  }
  // One statement on a connection of the test's own; its rows.
  std::vector<std::vector<std::string>> Sql(const std::string& sql) const {
    auto c = pg::Conexao::Abrir(conninfo_);
    if (!c) throw std::runtime_error(c.error().Message());
    auto r = (*c)->Exec(sql);
    if (!r) throw std::runtime_error(r.error().Message());
    return r->Linhas;
  }

  std::string conninfo_;
  bool capturando_ = false;
};

TEST_F(ArmazemPostgres, TheSchemaIsCreatedOnceByInstancesStartingTogetherAndRowsAreNeverChanged) {
  std::vector<std::shared_ptr<Armazem>> abertos(4);
  {
    std::vector<std::jthread> ts;
    for (auto& a : abertos) ts.emplace_back([&a, this] { a = Abrir(); });
  }
  EXPECT_EQ(Sql("SELECT versao::text FROM tucano_esquema"), (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(kVersaoEsquema, 1);
  ASSERT_TRUE(GravarUm(*abertos[0], Novo{{kCNPJ, kChave, Tipo::Envio}, "<a/>"}));
  EXPECT_EQ(Sql("SELECT tipo || ' ' || cnpj || ' ' || chave || ' ' || tentativa || ' ' || "
                "convert_from(dados, 'UTF8') FROM documento"),
            (std::vector<std::vector<std::string>>{{"env " + kCNPJ + " " + kChave + " 1 <a/>"}}));
  for (const char* sql : {"UPDATE documento SET dados = 'x'", "DELETE FROM documento"}) {
    SCOPED_TRACE(sql);
    auto c = pg::Conexao::Abrir(conninfo_);
    ASSERT_TRUE(c);
    auto r = (*c)->Exec(sql);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().Message().find("documento guardado não pode ser alterado nem apagado"), std::string::npos)
        << r.error().Message();
  }
  EXPECT_EQ((*abertos[3]->Listar({kCNPJ, kChave, Tipo::Envio})).front().Dados, "<a/>");

  // A database written by a newer program is not touched.
  Sql("INSERT INTO tucano_esquema (versao) VALUES (99)");
  auto novo = AbrirPostgres(conninfo_);
  ASSERT_FALSE(novo.has_value());
  EXPECT_EQ(novo.error().Message(), "esquema do banco de dados: o banco está na versão 99, mais nova que a deste programa (1)");
}

TEST_F(ArmazemPostgres, ThePasswordNeverAppearsInWhatIsLogged) {
  struct Caso {
    std::string conninfo, sem;
  };
  const Caso casos[] = {
      {"host=/run/x dbname=tucano user=tucano password=segredo", "user='tucano' dbname='tucano' host='/run/x'"},
      {"postgresql://tucano:segredo@db.exemplo:5433/tucano?sslmode=require",
       "user='tucano' dbname='tucano' host='db.exemplo' port='5433' sslmode='require'"},
      {"postgresql://tucano@h/db?password=segredo", "user='tucano' dbname='db' host='h'"},
      {"host=/run/x application_name='a b\\'c'", "host='/run/x' application_name='a b\\'c'"},
      {"host=/run/x nao_existe=1 password=segredo", "(conninfo inválido)"},
  };
  for (const auto& c : casos) EXPECT_EQ(pg::SemSenha(c.conninfo), c.sem) << c.conninfo;

  auto a = AbrirPostgres("host=/nao/existe dbname=tucano password=segredo connect_timeout=2");
  ASSERT_FALSE(a.has_value());
  EXPECT_TRUE(a.error().Message().starts_with("não foi possível conectar ao banco de dados ")) << a.error().Message();
  EXPECT_NE(a.error().Message().find("host='/nao/existe'"), std::string::npos) << a.error().Message();
  EXPECT_EQ(a.error().Message().find("segredo"), std::string::npos) << a.error().Message();
  EXPECT_EQ(a.error().Code(), kCodigoIndisponivel);  // answered 503: try again later
}

// The server ends the pool's idle connections (a restart, a failover, an administrator): the
// next operations open new ones instead of failing.
TEST_F(ArmazemPostgres, ConnectionsTheServerDroppedAreReplaced) {
  auto a = Abrir();
  ASSERT_TRUE(GravarUm(*a, Novo{{kCNPJ, kChave, Tipo::Envio}, "<a/>"}));
  const std::string banco = Sql("SELECT current_database()")[0][0];
  Sql("SELECT pg_terminate_backend(pid)::text FROM pg_stat_activity WHERE datname = '" + banco +
      "' AND pid <> pg_backend_pid()");
  for (int i = 0; i < 100 && Sql("SELECT count(*)::text FROM pg_stat_activity WHERE datname = '" + banco +
                                 "' AND pid <> pg_backend_pid()")[0][0] != "0";
       ++i) {
    std::this_thread::sleep_for(20ms);
  }
  auto docs = a->Listar({kCNPJ, kChave, Tipo::Envio});
  ASSERT_TRUE(docs.has_value()) << docs.error().Message();
  EXPECT_EQ(docs->size(), 1u);
  EXPECT_EQ(*GravarUm(*a, Novo{{kCNPJ, kChave, Tipo::Envio}, "<b/>"}), 2);
  EXPECT_TRUE(a->Arrendar(kCNPJ, kChave, 1s).has_value());
}

// A process that dies holding a key (kill -9) leaves it to the others: its connection ends
// and the lock with it.
TEST_F(ArmazemPostgres, TheLeaseOfAKilledProcessIsReleased) {
  int canal[2];
  ASSERT_EQ(::pipe(canal), 0);
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    ::close(canal[0]);
    auto a = AbrirPostgres(conninfo_);
    auto l = a ? (*a)->Arrendar(kCNPJ, kChave, 5s) : Result<Arrendamento>(Fail("sem banco"));
    const char ok = l ? '1' : '0';
    if (::write(canal[1], &ok, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(canal[1]);
  char ok = 0;
  ASSERT_EQ(::read(canal[0], &ok, 1), 1);
  ::close(canal[0]);
  ASSERT_EQ(ok, '1');

  auto a = Abrir();
  auto ocupada = a->Arrendar(kCNPJ, kChave, 100ms);
  ASSERT_FALSE(ocupada.has_value());
  EXPECT_EQ(ocupada.error().Code(), kCodigoOcupado);
  ::kill(filho, SIGKILL);
  int st = 0;
  ::waitpid(filho, &st, 0);
  auto livre = a->Arrendar(kCNPJ, kChave, 5s);
  EXPECT_TRUE(livre.has_value()) << livre.error().Message();
}

}  // namespace
}  // namespace tucano::store
