/*
 * Checks how the address of an authority's service is found. GetServidorURL looks in the built-in
 * tables by state, environment and service; GetServerConfig takes these from a configuration and
 * first consults the override file it names, if there is one. GetUrlQrCode and GetQRCodeURLs
 * return the pair of consumer addresses. Lookup failures travel in the returned string itself, as
 * text starting with "erro:", which EhErroServidor tells from an address.
 */
#include "config/servidores.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/embedded.hpp"

namespace tucano::config {
namespace {

// Everything else keeps its default, so no override file is consulted until a test sets one.
ConfigNfce Cfg(std::string uf, std::string ambiente) {
  ConfigNfce c;
  c.NFE.UF = std::move(uf);
  c.NFE.Ambiente = std::move(ambiente);
  return c;
}

// A table file in a fresh temporary directory, removed by the test.
struct TabelaTemp {
  // Must be declared before `path`, whose initializer uses it. The name depends only on the
  // process id, so two objects alive in one process share the same directory and file.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tucano-serv-" + std::to_string(getpid()));
  std::string path = (dir / "servidores.json").string();
  explicit TabelaTemp(const std::string& json) {
    std::filesystem::create_directories(dir);
    // The unnamed stream closes at the end of this statement, so the content is on disk before a
    // test reads it.
    std::ofstream(path) << json;
  }
  ~TabelaTemp() { std::filesystem::remove_all(dir); }
};

TEST(Servidores, BuiltInTablesHaveTheExpectedShape) {
  ASSERT_TRUE(CarregarServidores().has_value());
  for (const char* file : {"servidores/servidores-producao.json", "servidores/servidores-homologacao.json"}) {
    SCOPED_TRACE(file);
    auto m = LerServidoresMap(*core::EmbeddedFile(file));
    ASSERT_TRUE(m.has_value());
    // The checks below account for 29 of the 30 entries: 27 states and the two address tables,
    // URLCONSULTACHAVE and URLQRCODE.
    EXPECT_EQ(m->size(), 30u);
    for (const char* uf : {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                           "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"}) {
      SCOPED_TRACE(uf);
      for (const char* key : {"NfeRecepcao4", "NfeRetRecepcao4", "NfeConsulta4", "NfeStatusServico4",
                              "nfeRecepcaoEvento4", "NfeInutilizacao4"}) {
        // at() throws on a missing state or service, which GoogleTest reports as a failure under
        // the names traced above.
        const auto& v = m->at(uf).at(key);
        ASSERT_TRUE(v.is_string());
        EXPECT_TRUE(v.get<std::string>().starts_with("https://")) << key;
      }
      EXPECT_TRUE(m->at("URLCONSULTACHAVE").contains(uf));
      EXPECT_TRUE(m->at("URLQRCODE").contains(uf));
    }
  }
}

TEST(Servidores, GetServidorURLLooksUpOrExplains) {
  struct Case {
    const char *key1, *ambiente, *key2, *want;
  } cases[] = {
      {"PR", "1", "NfeRecepcao4", "https://nfce.sefa.pr.gov.br/nfce/NFeAutorizacao4"},
      {"PR", "2", "NfeRecepcao4", "https://homologacao.nfce.sefa.pr.gov.br/nfce/NFeAutorizacao4"},
      {"MG", "1", "CadConsulta4", ""},
      {"PR", "3", "NfeRecepcao4", "erro: ambiente inválido '3' (use '1' para Produção ou '2' para Homologação)"},
      {"PR", "11", "NfeRecepcao4", "erro: ambiente inválido '11' (use '1' para Produção ou '2' para Homologação)"},
      {"XX", "1", "NfeRecepcao4", "erro: UF 'XX' não encontrada na configuração de servidores"},
      {"PR", "1", "NfeFoo4", "erro: chave 'NfeFoo4' não encontrada para UF 'PR'"},
      {"URLQRCODE", "1", "ZZ", "erro: chave 'URLQRCODE' não encontrada para UF 'ZZ'"},
      {"URLCONSULTACHAVE", "2", "ZZ", "erro: chave 'URLCONSULTACHAVE' não encontrada para UF 'ZZ'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key1) + "/" + c.ambiente + "/" + c.key2);
    EXPECT_EQ(GetServidorURL(c.key1, c.ambiente, c.key2), c.want);
  }
}

TEST(Servidores, AmbienteIsNormalised) {
  EXPECT_EQ(NormalizarAmbiente("producao"), "1");
  EXPECT_EQ(NormalizarAmbiente("PRODUCAO"), "1");
  EXPECT_EQ(NormalizarAmbiente("Homologacao"), "2");
  // Only the unaccented words are known. Other text passes through unchanged and is refused later,
  // by the lookup, which can then quote it as the user wrote it.
  EXPECT_EQ(NormalizarAmbiente("Produção"), "Produção");
  EXPECT_EQ(NormalizarAmbiente("2"), "2");
  EXPECT_EQ(GetServerConfig("NfeStatusServico4", Cfg("PR", "producao")),
            "https://nfce.sefa.pr.gov.br/nfce/NFeStatusServico4");
  EXPECT_EQ(GetServerConfig("NfeStatusServico4", Cfg("PR", "Produção")),
            "erro: ambiente inválido 'Produção' (use '1' para Produção ou '2' para Homologação)");
}

TEST(Servidores, OverrideFileWinsAndFailsSilently) {
  TabelaTemp file(R"({"PR": {"NfeStatusServico4": "https://local/status", "Numero": 5}})");
  ConfigNfce c = Cfg("PR", "1");
  c.NFE.ArquivoServidoresProd = file.path;
  EXPECT_EQ(GetServerConfig("NfeStatusServico4", c), "https://local/status");
  // The file has no NfeRecepcao4 for PR, so this one service falls back to the built-in table
  // while the one above comes from the file.
  EXPECT_EQ(GetServerConfig("NfeRecepcao4", c), "https://nfce.sefa.pr.gov.br/nfce/NFeAutorizacao4");
  // Homologation reads ArquivoServidoresHom only.
  c.NFE.Ambiente = "2";
  EXPECT_EQ(GetServerConfig("NfeStatusServico4", c), "https://homologacao.nfce.sefa.pr.gov.br/nfce/NFeStatusServico4");
  // An Ambiente outside 1 and 2 still consults the production file.
  c.NFE.Ambiente = "9";
  EXPECT_EQ(GetServerConfig("NfeStatusServico4", c), "https://local/status");
  EXPECT_EQ(GetServerConfig("NfeRecepcao4", c),
            "erro: ambiente inválido '9' (use '1' para Produção ou '2' para Homologação)");
  c.NFE.Ambiente = "1";
  c.NFE.ArquivoServidoresProd = file.path + ".nao-existe";
  EXPECT_EQ(GetServerConfig("NfeStatusServico4", c), "https://nfce.sefa.pr.gov.br/nfce/NFeStatusServico4");

  EXPECT_EQ(GetServidorURLFromFile(file.path, "PR", "NfeStatusServico4"),
            std::make_pair(std::string("https://local/status"), true));
  // In turn: a value that is not text, a service the state lacks and a state the file lacks. All
  // give the same empty string and false.
  for (auto [k1, k2] : {std::pair{"PR", "Numero"}, {"PR", "Outro"}, {"SP", "NfeStatusServico4"}}) {
    SCOPED_TRACE(k2);
    EXPECT_EQ(GetServidorURLFromFile(file.path, k1, k2), std::make_pair(std::string(), false));
  }
  // This overwrites the table of `file`, as both have the same path, so nothing after this line
  // can rely on the first content. Both destructors remove the directory; the second finds
  // nothing, which remove_all accepts.
  TabelaTemp bad("{nao e json");
  EXPECT_FALSE(GetServidorURLFromFile(bad.path, "PR", "NfeStatusServico4").second);
}

TEST(Servidores, OverrideFileMustBeARegularFileOfSaneNesting) {
  // The table itself is not used; the object supplies a directory for the FIFO and removes both at
  // the end.
  TabelaTemp dir("{}");
  const std::string fifo = (dir.dir / "fila.json").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ConfigNfce c = Cfg("PR", "1");
  // Neither waits for a writer nor drains a device: the built-in table answers.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    c.NFE.ArquivoServidoresProd = path;
    EXPECT_EQ(GetServerConfig("NfeStatusServico4", c), "https://nfce.sefa.pr.gov.br/nfce/NFeStatusServico4");
  }
  auto deep = LerServidoresMap(R"({"PR": {"x": )" + std::string(100000, '[') + std::string(100000, ']') + "}}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "JSON inválido: mais de 512 níveis de aninhamento");
}

TEST(Servidores, QRCodeAddresses) {
  // With no UF, GetUrlQrCode answers for PR.
  auto pr = GetUrlQrCode(Cfg("", "1"));
  EXPECT_EQ(pr.QRCode, "http://www.fazenda.pr.gov.br/nfce/qrcode");
  EXPECT_EQ(pr.Chave, "http://www.fazenda.pr.gov.br/nfce/consulta");
  auto mg = GetUrlQrCode(Cfg("MG", "homologacao"));
  EXPECT_EQ(mg.QRCode, "https://portalsped.fazenda.mg.gov.br/portalnfce/sistema/qrcode.xhtml");
  auto sp = GetQRCodeURLs("SP", "2");
  EXPECT_FALSE(EhErroServidor(sp.QRCode));
  EXPECT_FALSE(EhErroServidor(sp.Chave));
  auto xx = GetQRCodeURLs("XX", "1");
  EXPECT_EQ(xx.QRCode, "erro: chave 'URLQRCODE' não encontrada para UF 'XX'");
  // When the first lookup fails, both members carry its message, so Chave also names URLQRCODE.
  EXPECT_EQ(xx.Chave, xx.QRCode);
  // An empty environment has its own message, apart from the "ambiente inválido" given for an
  // unknown one.
  auto sem = GetUrlQrCode(Cfg("PR", ""));
  EXPECT_EQ(sem.QRCode, "erro: ambiente não especificado");
  EXPECT_EQ(sem.Chave, "erro: ambiente não especificado");
}

}  // namespace
}  // namespace tucano::config
