/*
 * Exercises the file-backed document store against real directories. A write names an issuer, a
 * key and a kind, and its rule decides whether it gets a new attempt number, reuses one with equal
 * bytes, or is refused; listing, catalogue and single reads must then agree with what was written.
 * Leases give a key to one holder at a time, and a cleaning step removes what dead writers left.
 * The fixture gives each test its own temporary roots, so attempt numbers start at 1.
 */
#include "store/armazem.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "store/armazem_arquivos.hpp"
#include "support/server.hpp"
#include "support/test_certs.hpp"

namespace tucano::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LerArquivo;

const std::string kCNPJ = "12345678000195";
const std::string kChave = "41240312345678000195650010000001231123456789";

// Holds stdout from set-up to tear-down and discards it. Google Test allows one stdout capture at
// a time, so a test on this fixture must not start its own.
class ArmazemArquivos : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    a_ = AbrirArquivos(Raizes{(dir_.Path() / "log").string(), (dir_.Path() / "cont").string(),
                              (dir_.Path() / "dest").string()});
  }
  void TearDown() override { ::testing::internal::GetCapturedStdout(); }
  fs::path Log(const std::string& nome) const { return dir_.Path() / "log" / kCNPJ / nome; }
  std::vector<std::string> Nomes(const fs::path& d) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Attempt 0 asks for no particular number and lets the store take the next one.
  Result<int> Um(Tipo t, std::string_view dados, Regra r = Regra::Nova, int tentativa = 0) {
    return GravarUm(*a_, Novo{{kCNPJ, kChave, t}, dados, r, tentativa});
  }

  // Declared before the store so that it is destroyed after it, and the directories outlast their
  // user.
  test::TempDir dir_;
  std::unique_ptr<store::Armazem> a_;
};

TEST_F(ArmazemArquivos, TheFirstAttemptKeepsTheOldNameLaterOnesAreNumberedNothingIsReplaced) {
  EXPECT_EQ(*Um(Tipo::Envio, "<a/>"), 1);
  EXPECT_EQ(*Um(Tipo::Envio, "<b/>"), 2);
  EXPECT_EQ(*Um(Tipo::Envio, "<c/>"), 3);
  EXPECT_EQ(LerArquivo(Log(kChave + "-env.xml")), "<a/>");
  EXPECT_EQ(LerArquivo(Log(kChave + "-env-2.xml")), "<b/>");
  EXPECT_EQ(LerArquivo(Log(kChave + "-env-3.xml")), "<c/>");
  // The answer of attempt 2 is stored as 2; asked for a number already taken, it takes the next.
  EXPECT_EQ(*Um(Tipo::Retorno, "<r2/>", Regra::Nova, 2), 2);
  // Callers must use the number returned, not the one they asked for: 2 is taken, so this becomes
  // 3.
  EXPECT_EQ(*Um(Tipo::Retorno, "<r2b/>", Regra::Nova, 2), 3);
  // There is no plain ret file, as no answer was stored as attempt 1. Numbered names sort first
  // because a hyphen precedes a dot.
  EXPECT_EQ(Nomes(dir_.Path() / "log" / kCNPJ),
            (std::vector<std::string>{kChave + "-env-2.xml", kChave + "-env-3.xml", kChave + "-env.xml",
                                      kChave + "-ret-2.xml", kChave + "-ret-3.xml"}));

  auto lista = a_->Listar({kCNPJ, kChave, Tipo::Envio});
  ASSERT_TRUE(lista.has_value());
  ASSERT_EQ(lista->size(), 3u);
  EXPECT_EQ((*lista)[0].Tentativa, 1);
  EXPECT_EQ((*lista)[2].Dados, "<c/>");
  EXPECT_EQ(a_->Listar({kCNPJ, kChave, Tipo::Consulta})->size(), 0u);  // other kinds are apart

  struct stat st {};
  ASSERT_EQ(stat(Log(kChave + "-env.xml").c_str(), &st), 0);
  // The mask can be read here just by setting it, hence the swap and immediate restore. With mask
  // 022 the file must be 0644, with 077 it must be 0600.
  const mode_t mascara = umask(0);
  umask(mascara);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mascara);
}

TEST_F(ArmazemArquivos, EqualBytesKeepTheirAttemptAndADocumentThatMayExistOnceIsNeverChanged) {
  EXPECT_EQ(*Um(Tipo::Destinatario, "<p1/>", Regra::SeDiferente), 1);
  // Equal bytes return the number they already have, so repeating a write adds no attempt.
  EXPECT_EQ(*Um(Tipo::Destinatario, "<p1/>", Regra::SeDiferente), 1);
  EXPECT_EQ(*Um(Tipo::Destinatario, "<p2/>", Regra::SeDiferente), 2);
  EXPECT_TRUE(fs::exists(dir_.Path() / "dest" / kCNPJ / (kChave + "-nfce.xml")));

  EXPECT_EQ(*Um(Tipo::Contingencia, "<n/>", Regra::Unica), 1);
  EXPECT_EQ(*Um(Tipo::Contingencia, "<n/>", Regra::Unica), 1);
  // Unica accepts a repeat of the same bytes but answers different ones with a conflict, and the
  // first file stays as it was.
  auto outra = Um(Tipo::Contingencia, "<outra/>", Regra::Unica);
  ASSERT_FALSE(outra.has_value());
  EXPECT_EQ(outra.error().Code(), kCodigoConflito);
  EXPECT_EQ(outra.error().Message(), "XML de contingência já guardado para a chave " + kChave + " com outro conteúdo");
  EXPECT_EQ(LerArquivo(dir_.Path() / "cont" / kCNPJ / (kChave + ".xml")), "<n/>");
}

TEST_F(ArmazemArquivos, OneStepIsWrittenTogetherAndANameFromOutsideNeverBecomesAPath) {
  const std::string faixa = ChaveFaixa(kCNPJ, "26", "7", "40", "45");
  const Novo passo[] = {{{kCNPJ, faixa, Tipo::Inutilizacao}, "<pedido/>"},
                        {{kCNPJ, faixa, Tipo::RetornoInutilizacao}, "<ret/>"}};
  auto r = a_->Gravar(passo);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(*r, (std::vector<int>{1, 1}));
  // For a range the answer takes the bare name and the request gets the env suffix.
  EXPECT_EQ(LerArquivo(Log(kCNPJ + "_26_inut_7_40_45.xml")), "<ret/>");
  EXPECT_EQ(LerArquivo(Log(kCNPJ + "_26_inut_7_40_45-env.xml")), "<pedido/>");

  for (const Ref& ref : {Ref{kCNPJ, "../../etc/passwd", Tipo::Envio}, Ref{"../x", kChave, Tipo::Envio},
                         Ref{kCNPJ, "a/../b", Tipo::RetornoInutilizacao}}) {
    SCOPED_TRACE(ref.Chave + " " + ref.CNPJ);
    // Bad names fail on reading as well as writing, so they cannot be mistaken for a key without
    // documents.
    EXPECT_FALSE(GravarUm(*a_, Novo{ref, "x"}).has_value());
    EXPECT_FALSE(a_->Listar(ref).has_value());
  }
  // Nothing half-written: no temporary file left.
  for (const auto& e : fs::recursive_directory_iterator(dir_.Path())) {
    EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

TEST_F(ArmazemArquivos, TheCatalogueNamesEveryKindAndKeyWithItsAttemptsWithoutTheBytes) {
  const std::string outra = "41240312345678000195650010000001241123456786";
  const std::string faixa = ChaveFaixa(kCNPJ, "26", "7", "40", "45");
  // One batch may hold the same key and kind twice: the two Envio entries for kChave become 1 and
  // 2. Retorno asks for 2 and leaves a gap at 1, which the catalogue must show.
  const Novo passo[] = {{{kCNPJ, kChave, Tipo::Envio}, "<a/>"},
                        {{kCNPJ, kChave, Tipo::Envio}, "<b/>"},
                        {{kCNPJ, kChave, Tipo::Retorno}, "<r2/>", Regra::Nova, 2},
                        {{kCNPJ, outra, Tipo::Envio}, "<c/>"},
                        {{kCNPJ, outra, Tipo::Cancelamento}, "<ev/>"},
                        {{kCNPJ, outra, Tipo::RetornoCancelamento}, "<evr/>"},
                        {{kCNPJ, outra, Tipo::ProcCancelamento}, "<proc/>"},
                        {{kCNPJ, outra, Tipo::Contingencia}, "<nota/>"},
                        {{kCNPJ, outra, Tipo::Destinatario}, "<dest/>"},
                        {{kCNPJ, outra, Tipo::NaoEnviado}, "<nao/>"},
                        {{kCNPJ, outra, Tipo::Consulta}, "<cons/>"},
                        {{kCNPJ, faixa, Tipo::Inutilizacao}, "<pedido/>"},
                        {{kCNPJ, faixa, Tipo::RetornoInutilizacao}, "<ret/>"},
                        {{kCNPJ, faixa, Tipo::RetornoInutilizacao}, "<ret2/>"},
                        {{kCNPJ, kChave, Tipo::Fila}, "tentativas=1"},
                        {{kCNPJ, faixa, Tipo::Fila}, "tentativas=1"}};
  ASSERT_TRUE(a_->Gravar(passo));
  // Names that are no document of this store are not in it.
  for (const char* nome : {"leia-me.xml", "41240312345678000195650010000001231123456789-env-02.xml",
                           "41240312345678000195650010000001231123456789-env.xml.tmp-1-1", "x-fila.xml"}) {
    std::ofstream(Log(nome)) << "?";
  }
  using V = std::vector<int>;
  // Entries are grouped by key in text order, then in a fixed order of kinds, so the range comes
  // before the notes.
  const std::vector<Catalogado> esperado = {
      {faixa, Tipo::Inutilizacao, V{1}},       {faixa, Tipo::RetornoInutilizacao, V{1, 2}},
      {faixa, Tipo::Fila, V{1}},               {kChave, Tipo::Envio, V{1, 2}},
      {kChave, Tipo::Retorno, V{2}},           {kChave, Tipo::Fila, V{1}},
      {outra, Tipo::Envio, V{1}},              {outra, Tipo::Consulta, V{1}},
      {outra, Tipo::Cancelamento, V{1}},       {outra, Tipo::RetornoCancelamento, V{1}},
      {outra, Tipo::ProcCancelamento, V{1}},   {outra, Tipo::Contingencia, V{1}},
      {outra, Tipo::Destinatario, V{1}},       {outra, Tipo::NaoEnviado, V{1}},
  };
  auto cat = a_->Catalogo(kCNPJ);
  ASSERT_TRUE(cat) << cat.error().Message();
  ASSERT_EQ(cat->size(), esperado.size());
  for (std::size_t i = 0; i < esperado.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*cat)[i].Chave, esperado[i].Chave);
    EXPECT_EQ((*cat)[i].Tipo, esperado[i].Tipo);
    EXPECT_EQ((*cat)[i].Tentativas, esperado[i].Tentativas);
  }
  // One attempt is read alone; another issuer has nothing; a CNPJ that cannot name a folder is refused.
  EXPECT_EQ(*a_->Ler({kCNPJ, kChave, Tipo::Envio}, 2), std::optional<std::string>("<b/>"));
  // A missing attempt is a success holding nothing; an unusable name is an error.
  EXPECT_EQ(*a_->Ler({kCNPJ, kChave, Tipo::Retorno}, 1), std::nullopt);
  EXPECT_TRUE(a_->Catalogo("11222333000181")->empty());
  EXPECT_FALSE(a_->Catalogo("../x"));
  EXPECT_FALSE(a_->Ler({kCNPJ, "../x", Tipo::Envio}, 1));
}

TEST_F(ArmazemArquivos, AnswersStoredUnderTheirRequestsAttemptAreFoundAcrossGaps) {
  for (const char* d : {"<a/>", "<b/>", "<c/>", "<d/>"}) ASSERT_TRUE(Um(Tipo::Envio, d));
  // Only the answers of attempts 2 and 4 came; attempt 3 certainly never left.
  ASSERT_EQ(*Um(Tipo::Retorno, "<r2/>", Regra::Nova, 2), 2);
  ASSERT_EQ(*Um(Tipo::Retorno, "<r4/>", Regra::Nova, 4), 4);
  ASSERT_EQ(*Um(Tipo::NaoEnviado, "<n3/>", Regra::Nova, 3), 3);
  struct Caso {
    Tipo tipo;
    std::vector<int> tentativas;
  };
  for (const Caso& c : {Caso{Tipo::Envio, {1, 2, 3, 4}}, Caso{Tipo::Retorno, {2, 4}}, Caso{Tipo::NaoEnviado, {3}},
                        Caso{Tipo::Consulta, {}}}) {
    SCOPED_TRACE(static_cast<int>(c.tipo));
    auto docs = a_->Listar({kCNPJ, kChave, c.tipo});
    ASSERT_TRUE(docs);
    std::vector<int> ns;
    for (const auto& d : *docs) ns.push_back(d.Tentativa);
    EXPECT_EQ(ns, c.tentativas);
  }
  // The next answer without a number follows the last one; equal bytes are found past the gaps.
  EXPECT_EQ(*Um(Tipo::Retorno, "<r5/>"), 5);
  // The match is found at 4 although 5 is now the latest, so the comparison reaches earlier
  // attempts too.
  EXPECT_EQ(*Um(Tipo::Retorno, "<r4/>", Regra::SeDiferente), 4);
  // Two writers asking for the next attempt at once each get their own number.
  std::vector<std::thread> ts;
  std::vector<int> ns(8);
  for (std::size_t i = 0; i < ns.size(); ++i) {
    // Each thread writes its own slot, so the vector needs no lock; i is copied because the loop
    // goes on changing it.
    ts.emplace_back([&, i] { ns[i] = *Um(Tipo::Consulta, "<c" + std::to_string(i) + "/>"); });
  }
  for (auto& t : ts) t.join();
  std::sort(ns.begin(), ns.end());
  // A duplicate here would mean that two writers claimed one attempt, and a hole that a number was
  // skipped.
  EXPECT_EQ(ns, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(ArmazemArquivos, TheLeaseOfAKeyWaitsAtMostItsLimitOtherKeysAreFree) {
  auto primeira = a_->Arrendar(kCNPJ, kChave, 1s);
  ASSERT_TRUE(primeira.has_value());
  // The first lease is still held by this same thread, so leases are not re-entrant: this request
  // waits out its 50 ms and fails.
  auto segunda = a_->Arrendar(kCNPJ, kChave, 50ms);
  ASSERT_FALSE(segunda.has_value());
  EXPECT_EQ(segunda.error().Code(), kCodigoOcupado);
  EXPECT_EQ(segunda.error().Message(), "nota em processamento: chave " + kChave);
  EXPECT_TRUE(a_->Arrendar(kCNPJ, "41240312345678000195650010000001241123456786", 50ms).has_value());

  // One holder at a time; a waiter gets the key when it is released.
  std::atomic<int> dentro{0}, maximo{0};
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < 4; ++i) {
      ts.emplace_back([&] {
        // Each worker opens its own store, and that temporary is gone at the end of this statement
        // while the lease lives on. Exclusion must therefore hold between instances, and a lease
        // must not depend on the store that gave it.
        auto l = AbrirArquivos({})->Arrendar(kCNPJ, "outra", 5s);
        ASSERT_TRUE(l.has_value());
        const int n = ++dentro;
        int m = maximo.load();
        // Raises the maximum without a lock: a failed exchange reloads m, and the loop ends once m
        // is at least n.
        while (n > m && !maximo.compare_exchange_weak(m, n)) {
        }
        // Keeps the key long enough for overlapping holders to be seen; four turns of 20 ms stay
        // far below the 5 s limit.
        std::this_thread::sleep_for(20ms);
        // Counts down before the lease is destroyed, otherwise the next holder could enter first
        // and be counted as a second.
        --dentro;
      });
    }
  }
  EXPECT_EQ(maximo.load(), 1);
  { Arrendamento solta = std::move(*primeira); }
  // The lease was moved into a local that has just gone out of scope; the moved-from object still
  // exists but must not hold the key.
  EXPECT_TRUE(a_->Arrendar(kCNPJ, kChave, 50ms).has_value());
}

TEST_F(ArmazemArquivos, TemporaryFilesOfADeadProcessAreRemovedAtStart) {
  ASSERT_TRUE(Um(Tipo::Envio, "<a/>").has_value());
  // A process that is gone: its pid is known and reaped.
  const pid_t morto = fork();
  // Leaving with _exit keeps the child from running exit handlers or flushing output buffers
  // copied from the parent.
  if (morto == 0) _exit(0);
  int st = 0;
  // Without reaping, the child would remain as a zombie and its pid would still look like an
  // existing process.
  waitpid(morto, &st, 0);
  const fs::path d = dir_.Path() / "log" / kCNPJ;
  const fs::path velho = d / fmt::format("{}-ret.xml.tmp-{}-0", kChave, morto);
  // The two temporary files differ in nothing but the pid, so that alone must decide which one is
  // removed.
  const fs::path vivo = d / fmt::format("{}-ret.xml.tmp-{}-0", kChave, getpid());
  std::ofstream(velho) << "<meio";
  std::ofstream(vivo) << "<meio";
  config::ConfigNfce cfg;
  cfg.NFE.DiretorioLog = (dir_.Path() / "log").string();
  EXPECT_EQ(LimparRaizes(cfg), 1);
  EXPECT_FALSE(fs::exists(velho));
  EXPECT_TRUE(fs::exists(vivo));  // a live writer's file is its own
  EXPECT_TRUE(fs::exists(d / (kChave + "-env.xml")));
}

}  // namespace
}  // namespace tucano::store
