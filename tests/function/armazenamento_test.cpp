#include "function/armazenamento.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "function/access_key.hpp"
#include "function/trava_chave.hpp"
#include "support/test_certs.hpp"

namespace tucano::function {
namespace {

namespace fs = std::filesystem;
using testing::LerArquivo;

const std::string kChave = "41240312345678000195650010000001231123456789";
const std::string kChaveAlfa = "41240312ABC345000195650010000001231123456780";  // alphanumeric CNPJ

class Armazenamento : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tucano-arm-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Dir(const std::string& sub) const { return (dir_ / sub).string(); }
  fs::path dir_;
};

std::string NfeProcCom(const std::string& cStat) {
  return R"(<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><NFe><infNFe Id="NFe)" + kChave +
         R"("/></NFe><protNFe versao="4.00"><infProt><chNFe>)" + kChave + "</chNFe><cStat>" + cStat +
         "</cStat></infProt></protNFe></nfeProc>";
}

TEST(Nomes, KeysAndCNPJsThatMayNameAFile) {
  struct Caso {
    std::string valor;
    bool chave, cnpj;
  } casos[] = {
      {kChave, true, false},
      {kChaveAlfa, true, false},
      {"41240312ABC345000195650010000001231123456781", false, false},  // wrong check digit
      {"4124031234567800019565001000000123112345678A", false, false},  // letter outside the CNPJ
      {"41240312abc345000195650010000001231123456780", false, false},  // lower case
      {"../../../../../../../../../../etc/passwd00000", false, false},
      {"", false, false},
      {"12345678000195", false, true},
      {"12ABC34501DE35", false, true},
      {"12ABC34501DEF5", false, false},  // the last two are digits
      {"12.345.678/0001-95", false, false},
      {"../12345678000", false, false},
      {"1234567800019", false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    EXPECT_EQ(ChaveNFeValida(c.valor), c.chave);
    EXPECT_EQ(ChecarChave(c.valor).has_value(), c.chave);
    EXPECT_EQ(FormatoCNPJValido(c.valor), c.cnpj);
  }
  EXPECT_EQ(ChecarChave("../x").error().Message(), R"(chave de acesso inválida: "../x")");
  EXPECT_EQ(DiretorioEmissor("/raiz", "../x").error().Message(), R"(CNPJ inválido: "../x")");
  EXPECT_EQ(*DiretorioEmissor("/raiz", "12345678000195"), "/raiz/12345678000195");
  EXPECT_EQ(*DiretorioEmissor("", "12345678000195"), "12345678000195");
}

TEST_F(Armazenamento, SaveXmlLogCreatesThePathAndWritesWhole) {
  const std::string d = Dir("a/b/12345678000195");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(SaveXmlLog(d, kChave + "-env", "<x/>").has_value());
  const std::string saida = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(saida, "Diretório '" + d + "' criado com sucesso.\nArquivo salvo com sucesso em: " + d + "/" + kChave +
                       "-env.xml\n");
  EXPECT_EQ(LerArquivo(d + "/" + kChave + "-env.xml"), "<x/>");
  struct stat st {};
  ASSERT_EQ(stat((d + "/" + kChave + "-env.xml").c_str(), &st), 0);
  const mode_t mascara = umask(0);
  umask(mascara);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mascara);

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(SaveXmlLog(d, kChave + "-env", "<y/>").has_value());  // a log is replaced
  EXPECT_EQ(::testing::internal::GetCapturedStdout().substr(0, 16), "O diretório '" + d.substr(0, 2));
  EXPECT_EQ(LerArquivo(d + "/" + kChave + "-env.xml"), "<y/>");
  size_t n = 0;
  for (auto& e : fs::directory_iterator(d)) n += e.is_regular_file();
  EXPECT_EQ(n, 1u);  // no temporary left behind
}

TEST_F(Armazenamento, UnsafeNamesAreRefusedBeforeAnyFile) {
  for (const std::string nome : {"../x", "a/b", "", "..", "x\\y", "a b"}) {
    SCOPED_TRACE(nome);
    auto r = SaveXmlLog(Dir("d"), nome, "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), fmt::format("nome de arquivo inválido: {:?}", nome));
  }
  EXPECT_FALSE(fs::exists(Dir("d")));
  EXPECT_EQ(SaveXMLDestinatario(Dir("d"), "../../x", "y").error().Message(), R"(chave de acesso inválida: "../../x")");
  EXPECT_EQ(GetXMLDestinatario(Dir("d"), "").error().Message(), R"(chave de acesso inválida: "")");
  EXPECT_FALSE(fs::exists(Dir("d")));
}

TEST_F(Armazenamento, EmptyDirectoryCannotBeCreated) {
  ::testing::internal::CaptureStdout();
  auto r = GetXMLDestinatario("", kChave);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "erro ao criar o diretório: mkdir(): No such file or directory");
}

TEST_F(Armazenamento, AnAuthorisedRecipientXMLIsNeverReplaced) {
  const std::string d = Dir("dest");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(SaveXMLDestinatario(d, kChave, NfeProcCom("204")).has_value());
  EXPECT_EQ(*GetXMLDestinatario(d, kChave), NfeProcCom("204"));
  ASSERT_TRUE(SaveXMLDestinatario(d, kChave, NfeProcCom("100")).has_value());  // weaker replaced by authorised
  EXPECT_EQ(*GetXMLDestinatario(d, kChave), NfeProcCom("100"));
  for (const char* depois : {"204", "539", "150"}) {
    ASSERT_TRUE(SaveXMLDestinatario(d, kChave, NfeProcCom(depois)).has_value());
    EXPECT_EQ(*GetXMLDestinatario(d, kChave), NfeProcCom("100"));
  }
  const std::string saida = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(saida.find("XML Destinatário autorizado mantido: " + d + "/" + kChave + "-nfce.xml\n"), std::string::npos);
}

TEST_F(Armazenamento, NumberedSuffixWhenEvidenceExists) {
  const std::string d = Dir("log");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(SufixoLivre(d, kChave, {"-env", "-ret"}), "");
  ASSERT_TRUE(SaveXmlLog(d, kChave + "-ret", "x").has_value());
  EXPECT_EQ(SufixoLivre(d, kChave, {"-env", "-ret"}), "-2");
  ASSERT_TRUE(SaveXmlLog(d, kChave + "-env-2", "x").has_value());
  EXPECT_EQ(SufixoLivre(d, kChave, {"-env", "-ret"}), "-3");
  ::testing::internal::GetCapturedStdout();
}

TEST_F(Armazenamento, GetEnvLogReadsTheIssuerDirectory) {
  config::ConfigNfce cfg;
  cfg.NFE.DiretorioLog = Dir("log");
  cfg.NFE.CNPJ = "12345678000195";
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(SaveXmlLog(Dir("log/12345678000195"), kChave + "-env", "<nfeProc/>").has_value());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(*GetEnvLog(kChave, cfg), "<nfeProc/>");
  const std::string outra = "41240312345678000195650010000001241123456786";
  ASSERT_TRUE(ChaveNFeValida(outra));
  EXPECT_EQ(GetEnvLog(outra, cfg).error().Message(),
            "Erro ao ler o arquivo XML: open(" + Dir("log/12345678000195/") + outra +
                "-env.xml): No such file or directory");
  cfg.NFE.CNPJ = "../../etc";
  EXPECT_EQ(GetEnvLog(kChave, cfg).error().Message(), R"(Erro ao ler o arquivo XML: CNPJ inválido: "../../etc")");
}

TEST(ValidarContingencia, OnlyAnOfflineNote) {
  const std::string nota = R"(<NFe xmlns="http://www.portalfiscal.inf.br/nfe"><infNFe Id="NFe)" + kChave +
                           R"(" versao="4.00"><ide><tpEmis>9</tpEmis></ide></infNFe></NFe>)";
  EXPECT_EQ(ValidarContingencia(nota), std::make_pair(kChave, true));
  std::string normal = nota;
  normal.replace(normal.find(">9<"), 3, ">1<");
  EXPECT_EQ(ValidarContingencia(normal), std::make_pair(std::string(), false));
  EXPECT_EQ(ValidarContingencia("<NFe/>"), std::make_pair(std::string(), false));
  EXPECT_EQ(ValidarContingencia("não é XML"), std::make_pair(std::string(), false));
}

TEST(TravaChave, SameKeyRunsOneAtATimeOtherKeysDoNot) {
  std::atomic<int> dentro{0}, maximo{0};
  auto trabalho = [&](const std::string& chave) {
    TravaChave t{chave};
    const int n = ++dentro;
    int m = maximo.load();
    while (n > m && !maximo.compare_exchange_weak(m, n)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --dentro;
  };
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < 4; ++i) ts.emplace_back(trabalho, kChave);
  }
  EXPECT_EQ(maximo.load(), 1);
  // Another key is not held: taken while the first is held.
  TravaChave primeira{kChave};
  std::atomic<bool> entrou{false};
  std::jthread outra([&] {
    TravaChave t{kChaveAlfa};
    entrou = true;
  });
  for (int i = 0; i < 500 && !entrou; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(entrou.load());
}

}  // namespace
}  // namespace tucano::function
