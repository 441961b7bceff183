// The contract of the store, the same cases for each back end: the filesystem and PostgreSQL
// (a private cluster of this test program, a fresh database per test). "Two instances" are two
// stores opened on the same place, as two processes of a fleet would (for PostgreSQL, two
// connection pools).
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <numeric>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "store/armazem.hpp"
#include "store/armazem_arquivos.hpp"
#include "store/armazem_pg.hpp"
#include "support/postgres.hpp"
#include "support/server.hpp"

namespace tucano::store {
namespace {

using namespace std::chrono_literals;

const std::string kCNPJ = "12345678000195";
const std::string kChave = "41240312345678000195650010000001231123456789";
const std::string kOutra = "41240312345678000195650010000001241123456786";

enum class Fundo { Arquivos, Postgres };

class Contrato : public ::testing::TestWithParam<Fundo> {
 protected:
  void SetUp() override {
    if (GetParam() == Fundo::Postgres) {
      auto* pg = test::PostgresLocal::Get();
      if (pg == nullptr) GTEST_SKIP() << test::PostgresLocal::kAusente;
      conninfo_ = pg->NovoBanco();
    }
    ::testing::internal::CaptureStdout();
    a_ = Instancia();
    b_ = Instancia();
  }
  void TearDown() override {
    if (!a_) return;
    const std::string saida = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << saida;  // the failures' messages are in it
  }

  // Another store on the same place.
  std::shared_ptr<Armazem> Instancia() const {
    if (GetParam() == Fundo::Arquivos) {
      return AbrirArquivos(Raizes{(dir_.Path() / "log").string(), (dir_.Path() / "cont").string(),
                                  (dir_.Path() / "dest").string()});
    }
    auto a = AbrirPostgres(conninfo_);
    if (!a) throw std::runtime_error(a.error().Message());
    return *a;
  }
  Result<int> Um(Tipo t, std::string_view dados, Regra r = Regra::Nova, int tentativa = 0, const std::string& chave = kChave) {
    return GravarUm(*a_, Novo{{kCNPJ, chave, t}, dados, r, tentativa});
  }
  std::vector<int> Tentativas(const Ref& ref) const {
    std::vector<int> out;
    const auto docs = a_->Listar(ref);
    for (const auto& d : *docs) out.push_back(d.Tentativa);
    return out;
  }

  test::TempDir dir_;
  std::string conninfo_;
  std::shared_ptr<Armazem> a_, b_;
};

INSTANTIATE_TEST_SUITE_P(Fundos, Contrato, ::testing::Values(Fundo::Arquivos, Fundo::Postgres),
                         [](const auto& info) { return info.param == Fundo::Arquivos ? "Arquivos" : "Postgres"; });

TEST_P(Contrato, AttemptsAreNumberedInOrderAndNothingIsReplaced) {
  const std::string binario("<a>\0\xff\x01</a>", 10);
  EXPECT_EQ(*Um(Tipo::Envio, binario), 1);
  EXPECT_EQ(*Um(Tipo::Envio, "<b/>"), 2);
  EXPECT_EQ(*Um(Tipo::Envio, "<c/>"), 3);
  // The answer of attempt 2 is stored as 2; asked for a number already taken, it takes the next.
  EXPECT_EQ(*Um(Tipo::Retorno, "<r2/>", Regra::Nova, 2), 2);
  EXPECT_EQ(*Um(Tipo::Retorno, "<r2b/>", Regra::Nova, 2), 3);

  auto lista = b_->Listar({kCNPJ, kChave, Tipo::Envio});  // another instance reads them
  ASSERT_TRUE(lista.has_value()) << lista.error().Message();
  ASSERT_EQ(lista->size(), 3u);
  EXPECT_EQ((*lista)[0].Tentativa, 1);
  EXPECT_EQ((*lista)[0].Dados, binario);
  EXPECT_EQ((*lista)[2].Tentativa, 3);
  EXPECT_EQ((*lista)[2].Dados, "<c/>");
  EXPECT_EQ(Tentativas({kCNPJ, kChave, Tipo::Retorno}), (std::vector<int>{2, 3}));
  EXPECT_EQ(a_->Listar({kCNPJ, kChave, Tipo::Consulta})->size(), 0u);  // other kinds are apart
  EXPECT_EQ(a_->Listar({"11222333000181", kChave, Tipo::Envio})->size(), 0u);  // and other issuers

  if (GetParam() == Fundo::Postgres) {
    EXPECT_EQ(a_->Local({kCNPJ, kChave, Tipo::Envio}, 2), "postgresql:env/" + kCNPJ + "/" + kChave + "#2");
    EXPECT_EQ(a_->Local({kCNPJ, kChave, Tipo::Destinatario}, 0), "postgresql:destinatario/" + kCNPJ + "/" + kChave + "#1");
  }
}

TEST_P(Contrato, EqualBytesKeepTheirAttemptAndADocumentThatMayExistOnceIsNeverChanged) {
  EXPECT_EQ(*Um(Tipo::Destinatario, "<p1/>", Regra::SeDiferente), 1);
  EXPECT_EQ(*Um(Tipo::Destinatario, "<p1/>", Regra::SeDiferente), 1);
  EXPECT_EQ(*Um(Tipo::Destinatario, "<p2/>", Regra::SeDiferente), 2);
  EXPECT_EQ(*Um(Tipo::Destinatario, "<p1/>", Regra::SeDiferente), 1);

  EXPECT_EQ(*Um(Tipo::Contingencia, "<n/>", Regra::Unica), 1);
  EXPECT_EQ(*Um(Tipo::Contingencia, "<n/>", Regra::Unica), 1);
  auto outra = Um(Tipo::Contingencia, "<outra/>", Regra::Unica);
  ASSERT_FALSE(outra.has_value());
  EXPECT_EQ(outra.error().Code(), kCodigoConflito);
  EXPECT_EQ(outra.error().Message(), "XML de contingência já guardado para a chave " + kChave + " com outro conteúdo");

  // A step holding such a conflict writes nothing at all.
  const Novo passo[] = {{{kCNPJ, kOutra, Tipo::Envio}, "<e/>"},
                        {{kCNPJ, kChave, Tipo::Contingencia}, "<terceira/>", Regra::Unica}};
  auto r = a_->Gravar(passo);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Code(), kCodigoConflito);
  EXPECT_TRUE(a_->Listar({kCNPJ, kOutra, Tipo::Envio})->empty());
  ASSERT_EQ(a_->Listar({kCNPJ, kChave, Tipo::Contingencia})->size(), 1u);
  EXPECT_EQ(a_->Listar({kCNPJ, kChave, Tipo::Contingencia})->front().Dados, "<n/>");
}

TEST_P(Contrato, AStepIsWrittenTogetherAndANameThatCannotBeADocumentIsRefused) {
  const std::string faixa = ChaveFaixa(kCNPJ, "26", "7", "40", "45");
  const Novo passo[] = {{{kCNPJ, faixa, Tipo::Inutilizacao}, "<pedido/>"},
                        {{kCNPJ, faixa, Tipo::RetornoInutilizacao}, "<ret/>"},
                        {{kCNPJ, faixa, Tipo::Fila}, "tentativas=1"}};
  auto r = a_->Gravar(passo);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(*r, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(a_->Listar({kCNPJ, faixa, Tipo::RetornoInutilizacao})->front().Dados, "<ret/>");

  struct Caso {
    Ref ref;
    std::string erro;
  };
  const Caso casos[] = {
      {{kCNPJ, "../../etc/passwd", Tipo::Envio}, "chave de acesso inválida: "},
      {{kCNPJ, kChave.substr(0, 43) + "0", Tipo::Envio}, "chave de acesso inválida: "},
      {{"../x", kChave, Tipo::Envio}, "CNPJ inválido: "},
      {{"1234567800019", kChave, Tipo::Destinatario}, "CNPJ inválido: "},
      {{kCNPJ, "a/../b", Tipo::RetornoInutilizacao}, "faixa de inutilização inválida: "},
      {{kCNPJ, "x' OR '1'='1", Tipo::Fila}, "faixa de inutilização inválida: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ref.Chave + " " + c.ref.CNPJ);
    auto g = GravarUm(*a_, Novo{c.ref, "x"});
    ASSERT_FALSE(g.has_value());
    EXPECT_TRUE(g.error().Message().starts_with(c.erro)) << g.error().Message();
    auto l = a_->Listar(c.ref);
    ASSERT_FALSE(l.has_value());
    EXPECT_TRUE(l.error().Message().starts_with(c.erro)) << l.error().Message();
  }
  // A refused name in a step stops the step before anything is written.
  const Novo ruim[] = {{{kCNPJ, kChave, Tipo::Envio}, "<a/>"}, {{"../x", kChave, Tipo::Envio}, "<b/>"}};
  EXPECT_FALSE(a_->Gravar(ruim).has_value());
  EXPECT_TRUE(a_->Listar({kCNPJ, kChave, Tipo::Envio})->empty());
}

TEST_P(Contrato, AnIssuersCatalogueListsEachKeyAndKindWithItsAttempts) {
  const std::string faixa = ChaveFaixa(kCNPJ, "26", "7", "40", "45");
  const Novo passo[] = {{{kCNPJ, kChave, Tipo::Envio}, "<a/>"},
                        {{kCNPJ, kChave, Tipo::Envio}, "<b/>"},
                        {{kCNPJ, kChave, Tipo::Retorno}, "<r2/>", Regra::Nova, 2},
                        {{kCNPJ, kOutra, Tipo::Envio}, "<c/>"},
                        {{kCNPJ, kOutra, Tipo::Cancelamento}, "<ev/>"},
                        {{kCNPJ, kOutra, Tipo::Contingencia}, "<nota/>"},
                        {{kCNPJ, kOutra, Tipo::Destinatario}, "<dest/>"},
                        {{kCNPJ, faixa, Tipo::Inutilizacao}, "<pedido/>"},
                        {{kCNPJ, faixa, Tipo::RetornoInutilizacao}, "<ret/>"},
                        {{kCNPJ, faixa, Tipo::RetornoInutilizacao}, "<ret2/>"},
                        {{kCNPJ, kChave, Tipo::Fila}, "tentativas=1"},
                        {{kCNPJ, faixa, Tipo::Fila}, "tentativas=1"},
                        {{"11222333000181", kChave, Tipo::Envio}, "<outro-emissor/>"}};
  ASSERT_TRUE(a_->Gravar(passo));
  using N = std::vector<int>;
  const std::vector<Catalogado> esperado = {
      {faixa, Tipo::Inutilizacao, N{1}},  {faixa, Tipo::RetornoInutilizacao, N{1, 2}}, {faixa, Tipo::Fila, N{1}},
      {kChave, Tipo::Envio, N{1, 2}},     {kChave, Tipo::Retorno, N{2}},               {kChave, Tipo::Fila, N{1}},
      {kOutra, Tipo::Envio, N{1}},        {kOutra, Tipo::Cancelamento, N{1}},          {kOutra, Tipo::Contingencia, N{1}},
      {kOutra, Tipo::Destinatario, N{1}},
  };
  auto cat = b_->Catalogo(kCNPJ);  // another instance reads it
  ASSERT_TRUE(cat) << cat.error().Message();
  ASSERT_EQ(cat->size(), esperado.size());
  for (std::size_t i = 0; i < esperado.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*cat)[i].Chave, esperado[i].Chave);
    EXPECT_EQ((*cat)[i].Tipo, esperado[i].Tipo);
    EXPECT_EQ((*cat)[i].Tentativas, esperado[i].Tentativas);
  }
  EXPECT_EQ(*b_->Ler({kCNPJ, kChave, Tipo::Envio}, 2), std::optional<std::string>("<b/>"));
  EXPECT_EQ(*b_->Ler({kCNPJ, kChave, Tipo::Retorno}, 1), std::nullopt);
  EXPECT_EQ(*b_->Ler({kCNPJ, kChave, Tipo::Envio}, 0), std::nullopt);
  EXPECT_EQ(a_->Catalogo("11222333000181")->size(), 1u);  // each issuer its own
  EXPECT_FALSE(a_->Catalogo("../x"));
  EXPECT_FALSE(a_->Ler({kCNPJ, "../x", Tipo::Envio}, 1));
}

// Two writers at once, on two instances: of one document that may exist once, equal bytes are
// both answered with attempt 1 and different bytes leave exactly one winner (the other
// conflicts); new attempts of one key all get their own number.
TEST_P(Contrato, WritersAtOnceOnTwoInstancesNeverOverwriteEachOther) {
  for (int i = 0; i < 12; ++i) {
    const std::string faixa = ChaveFaixa(kCNPJ, "26", "7", std::to_string(i), std::to_string(i));
    const bool iguais = i % 2 == 0;
    std::barrier juntos(2);
    Result<int> r[2];
    {
      std::jthread t0([&] {
        juntos.arrive_and_wait();
        r[0] = GravarUm(*a_, Novo{{kCNPJ, faixa, Tipo::Inutilizacao}, "<um/>", Regra::Unica});
      });
      std::jthread t1([&] {
        juntos.arrive_and_wait();
        r[1] = GravarUm(*b_, Novo{{kCNPJ, faixa, Tipo::Inutilizacao}, iguais ? "<um/>" : "<dois/>", Regra::Unica});
      });
    }
    SCOPED_TRACE(i);
    auto docs = a_->Listar({kCNPJ, faixa, Tipo::Inutilizacao});
    ASSERT_TRUE(docs.has_value());
    ASSERT_EQ(docs->size(), 1u);
    if (iguais) {
      EXPECT_EQ(r[0].value_or(0), 1);
      EXPECT_EQ(r[1].value_or(0), 1);
      continue;
    }
    ASSERT_NE(r[0].has_value(), r[1].has_value());
    const int vencedor = r[0].has_value() ? 0 : 1;
    EXPECT_EQ(*r[vencedor], 1);
    EXPECT_EQ(r[1 - vencedor].error().Code(), kCodigoConflito);
    EXPECT_EQ(docs->front().Dados, vencedor == 0 ? "<um/>" : "<dois/>");
  }

  std::vector<std::jthread> ts;
  for (int t = 0; t < 2; ++t) {
    ts.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(GravarUm(t == 0 ? *a_ : *b_, Novo{{kCNPJ, kChave, Tipo::Envio}, fmt::format("<{}-{}/>", t, i)}));
      }
    });
  }
  ts.clear();
  std::vector<int> esperadas(20);
  std::iota(esperadas.begin(), esperadas.end(), 1);
  EXPECT_EQ(Tentativas({kCNPJ, kChave, Tipo::Envio}), esperadas);
}

TEST_P(Contrato, TheLeaseOfAKeyIsOneHolderAtATimeAcrossInstances) {
  auto primeira = a_->Arrendar(kCNPJ, kChave, 1s);
  ASSERT_TRUE(primeira.has_value()) << primeira.error().Message();
  for (Armazem* outro : {a_.get(), b_.get()}) {
    const auto inicio = std::chrono::steady_clock::now();
    auto segunda = outro->Arrendar(kCNPJ, kChave, 100ms);
    ASSERT_FALSE(segunda.has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - inicio, 90ms);
    EXPECT_EQ(segunda.error().Code(), kCodigoOcupado);
    EXPECT_EQ(segunda.error().Message(), "nota em processamento: chave " + kChave);
  }
  EXPECT_TRUE(b_->Arrendar(kCNPJ, kOutra, 100ms).has_value());  // another key is free
  EXPECT_TRUE(b_->Arrendar("11222333000181", kChave, 100ms).has_value());  // and another issuer's

  // A waiter on the other instance gets the key once it is released.
  std::jthread espera([&] {
    auto l = b_->Arrendar(kCNPJ, kChave, 5s);
    EXPECT_TRUE(l.has_value());
  });
  std::this_thread::sleep_for(50ms);
  { Arrendamento solta = std::move(*primeira); }
  espera.join();

  // Holders on both instances take turns.
  std::atomic<int> dentro{0}, maximo{0};
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < 4; ++i) {
      ts.emplace_back([&, i] {
        auto l = (i % 2 == 0 ? a_ : b_)->Arrendar(kCNPJ, kOutra, 5s);
        ASSERT_TRUE(l.has_value());
        const int n = ++dentro;
        int m = maximo.load();
        while (n > m && !maximo.compare_exchange_weak(m, n)) {
        }
        std::this_thread::sleep_for(20ms);
        --dentro;
      });
    }
  }
  EXPECT_EQ(maximo.load(), 1);
}

}  // namespace
}  // namespace tucano::store
