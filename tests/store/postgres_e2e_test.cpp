// The service with its documents in PostgreSQL, end to end: two instances of the real binary
// started with -store on one database and the local tax authority. A note issued through one
// is served by both; nothing is written in the configured folders; a database that cannot be
// reached stops the start with a message that keeps the password out.
#include <ctime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/armazem_pg.hpp"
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
using testing::Trocar;
using testing::Um;

const std::string kCNPJ = "12345678000195";
const std::string kCSC = "CSC-SECRETO-0123456789";

TEST(PostgresE2E, ANoteIssuedByOneInstanceIsServedByAnyAndNoFolderIsWritten) {
  auto* pg = test::PostgresLocal::Get();
  if (pg == nullptr) GTEST_SKIP() << test::PostgresLocal::kAusente;
  const std::string conninfo = pg->NovoBanco();
  test::SefazLocal sefaz;
  ASSERT_EQ(sefaz.RegistrarCSC(kCNPJ, "000001", kCSC).status, 200);
  test::TempDir dir;
  nlohmann::json nfe = test::ConfigHomologacao(sefaz, kCNPJ, kCSC, dir.Path() / "log");
  const std::string config = nlohmann::json{{"NFE", nfe}}.dump();
  test::TucanoServer um({}, {"-store", conninfo, "-fila=false"});
  test::TucanoServer dois({}, {"-store", conninfo, "-fila=false"});
  EXPECT_NE(um.Stderr().find("Documentos guardados no PostgreSQL: "), std::string::npos) << um.Stderr();

  std::string nota = testing::AmostraInfNFe();
  nota = Trocar(nota, "<dhEmi>2024-03-15T10:30:00-03:00</dhEmi>", "");
  nota = Trocar(nota, "<nNF>123</nNF>", "<nNF>" + std::to_string(1000 + std::time(nullptr) % 100000) + "</nNF>");
  auto e = um.Client().Post("/enviar", {{"config", config}}, nota, "application/xml");
  ASSERT_TRUE(e);
  ASSERT_EQ(e->status, 200) << e->body;
  ASSERT_EQ(Um(e->body, "protNFe/infProt/cStat"), "100") << e->body;
  const std::string chave = Um(e->body, "protNFe/infProt/chNFe");

  // Both instances answer, the one that issued it by its configuration, the other by the CNPJ.
  for (auto* s : {&um, &dois}) {
    auto x = s == &um ? s->Client().Get("/xml-destinatario/" + chave, {{"config", config}})
                      : s->Client().Get("/xml-destinatario/" + chave + "?cnpj=" + kCNPJ);
    ASSERT_TRUE(x);
    ASSERT_EQ(x->status, 200) << x->body;
    EXPECT_EQ(Um(x->body, "protNFe/infProt/chNFe"), chave);
    EXPECT_EQ(Um(x->body, "protNFe/infProt/cStat"), "100");
  }
  // The receipt was drawn on the first machine (or nowhere): the second draws it from the database.
  auto pdf = dois.Client().Get("/pdf/" + chave + "?cnpj=" + kCNPJ);
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->status, 200) << pdf->body;
  EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
  EXPECT_TRUE(pdf->body.starts_with("%PDF-")) << pdf->body.substr(0, 200);

  const std::string outra = "41240312345678000195650010000001231123456789";  // never issued
  auto falta = dois.Client().Get("/xml-destinatario/" + outra + "?cnpj=" + kCNPJ);
  ASSERT_TRUE(falta);
  EXPECT_EQ(falta->status, 404);
  EXPECT_NE(falta->body.find("XML não encontrado: postgresql:destinatario/" + kCNPJ + "/" + outra + "#1"), std::string::npos)
      << falta->body;

  // An offline note is kept in the database, and the answer says where.
  const std::string offline = Trocar(Trocar(nota, "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>"), "<nNF>",
                                     "<nNF>1");
  auto c = um.Client().Post("/enviar", {{"config", config}}, offline, "application/xml");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->status, 200) << c->body;
  EXPECT_EQ(Um(c->body, "protNFe/infProt/cStat"), "900") << c->body;
  EXPECT_NE(Um(c->body, "protNFe/infProt/xMotivo").find("Caminho: postgresql:contingencia/" + kCNPJ + "/"),
            std::string::npos)
      << c->body;

  // The proofs are rows of the database, and no folder holds any.
  auto banco = AbrirPostgres(conninfo);
  ASSERT_TRUE(banco) << banco.error().Message();
  for (Tipo t : {Tipo::Envio, Tipo::Retorno, Tipo::Destinatario}) {
    SCOPED_TRACE(static_cast<int>(t));
    auto docs = (*banco)->Listar({kCNPJ, chave, t});
    ASSERT_TRUE(docs.has_value());
    EXPECT_EQ(docs->size(), 1u);
  }
  EXPECT_FALSE(fs::exists(dir.Path() / "log"));
  for (auto* s : {&um, &dois}) EXPECT_FALSE(fs::exists(s->Dir() / kCNPJ));
}

TEST(PostgresE2E, ADatabaseThatCannotBeReachedStopsTheStartWithoutShowingThePassword) {
  test::Installation inst;
  auto r = test::RunTucano(inst, {"-port", std::to_string(test::FreePort()), "-store",
                                  "host=/nao/existe dbname=tucano user=tucano password=segredo connect_timeout=2"});
  EXPECT_EQ(r.code, 1);
  const std::string tudo = r.out + r.err;
  EXPECT_NE(tudo.find("ERRO FATAL: Falha ao abrir o banco de dados dos documentos: não foi possível conectar ao banco de "
                      "dados user='tucano' connect_timeout='2' dbname='tucano' host='/nao/existe': "),
            std::string::npos)
      << tudo;
  EXPECT_EQ(tudo.find("segredo"), std::string::npos) << tudo;
}

}  // namespace
}  // namespace tucano::store
