// The repeated issue flow against the local tax authority (sefaz-local) on loopback.
#include "controller/fluxo_nfce.hpp"

#include <iostream>
#include <regex>

#include <gtest/gtest.h>

#include "support/agora.hpp"
#include "support/cups.hpp"
#include "support/sefaz_local.hpp"

namespace tucano::controller {
namespace {

namespace fs = std::filesystem;
using tucano::test::SefazLocal;
using tucano::test::TempDir;
using testing::LerArquivo;
using testing::TestCerts;

// The fixture registers this token with sefaz-local and also gives it to the flow, so both sides
// hash the QR code with the same value. The rejection test changes the flow's copy alone and gets
// cStat 464.
constexpr const char* kCSC = "CSC0DEMONSTRACAO0FLUXO0123456789ABC";

// With an empty `de` the sample comes back without this edit; otherwise only the first occurrence
// is replaced. A `de` that isn't in the sample makes find return npos, and replace then throws
// std::out_of_range, so a changed sample file can't slip through as an unedited note.
std::string Amostra(const std::string& de = {}, const std::string& para = {}) {
  std::string in = testing::ComDhEmiAgora(LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml"));
  if (!de.empty()) in.replace(in.find(de), de.size(), para);
  return in;
}

// The labels of the memory blocks of a report, in order.
std::vector<std::string> Rotulos(const std::string& relatorio) {
  std::vector<std::string> out;
  // A label is a whole non-empty line directly above a line that begins with "Alloc = ".
  // "TotalAlloc = " doesn't match, because it follows a tab and not a line break, and result lines
  // count only if a memory line comes right after them.
  const std::regex re(R"(([^\n]+)\nAlloc = )");
  for (std::sregex_iterator it(relatorio.begin(), relatorio.end(), re), fim; it != fim; ++it) out.push_back((*it)[1]);
  return out;
}

// GoogleTest builds a new fixture object for each test, so the captured text and the sefaz-local
// object start afresh. Members are destroyed in reverse order, which ends sefaz_ before dir_ goes
// away.
class Fluxo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The issuer number, token id and token registered here are repeated in cfg_ below. Change
    // them together, since a hash made with another token is rejected.
    ASSERT_EQ(sefaz_.RegistrarCSC("12345678000195", "000001", kCSC).status, 200);
    cfg_.NFE.Documento = "NFCE";
    cfg_.NFE.UF = "PR";
    cfg_.NFE.CNPJ = "12345678000195";
    // FluxoPermitido refuses "1", so the tests that issue notes depend on this value.
    cfg_.NFE.Ambiente = "2";
    cfg_.NFE.QRcode = "2";
    cfg_.NFE.TokenNFCe = kCSC;
    cfg_.NFE.IdTokenNFCe = "000001";
    cfg_.NFE.Certificado = TestCerts::Get().Bytes("a1.pfx");
    cfg_.NFE.SenhaCertificado = TestCerts::Get().Senha();
    cfg_.NFE.ArquivoServidoresHom = sefaz_.ArquivoServidores().string();
    cfg_.NFE.DiretorioLog = (dir_.Path() / "log").string();
    cfg_.NFE.DiretorioXmlDestinatario = (dir_.Path() / "dest").string();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  // Erros() may already have taken part of the captured text, so the remainder is added to err_
  // before printing. The output is shown for failed tests only.
  void TearDown() override {
    const std::string out = ::testing::internal::GetCapturedStdout();
    err_ += ::testing::internal::GetCapturedStderr();
    if (HasFailure()) std::cout << out << err_ << sefaz_.Stderr();
  }

  // What the flow wrote to standard error so far.
  std::string Erros() {
    // Reading the captured text also ends the capture. A new one starts at once because TearDown
    // reads again, and err_ keeps the earlier pieces.
    err_ += ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    return err_;
  }
  // How many notes sefaz-local authorised.
  std::size_t Autorizadas() const {
    const fs::path nfe = sefaz_.Estado() / "nfe";
    // directory_iterator throws on a path that doesn't exist, so a missing directory has to be
    // answered with zero first.
    if (!fs::exists(nfe)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(nfe), fs::directory_iterator()));
  }

  TempDir dir_;
  SefazLocal sefaz_;
  config::ConfigNfce cfg_;
  std::string err_;
};

TEST_F(Fluxo, EveryRepetitionIssuesQueriesPrintsAndCancelsANewNote) {
  tucano::test::CupsPrivado cups;
  ASSERT_TRUE(cups.Pronto()) << cups.Erro();
  cfg_.NFE.ModeloImpressora = cups.Fila();
  const std::string rel = EnviarFluxoNFCe(Amostra(), 2, cfg_);
  // One opening block, four blocks for each of the two repetitions and one closing block: 1 + 2 x
  // 4 + 1 = 10 labels.
  EXPECT_EQ(Rotulos(rel), (std::vector<std::string>{"INICIO", "ENVIAR NFCE", "CONSULTAR NFCE", "IMPRESSÃO NFCE",
                                                     "CANCELAR NFCE", "ENVIAR NFCE", "CONSULTAR NFCE",
                                                     "IMPRESSÃO NFCE", "CANCELAR NFCE", "FIM"}))
      << rel;
  // nNF 123 and 124: two notes, two keys, both authorised and then cancelled with their protocol.
  std::vector<std::string> chaves;
  const std::regex emissao(R"(Emissão: cStat 100 - [^;]+; chave (\d{44}), protocolo (\d{15})\n)");
  for (std::sregex_iterator it(rel.begin(), rel.end(), emissao), fim; it != fim; ++it) chaves.push_back((*it)[1]);
  ASSERT_EQ(chaves.size(), 2u) << rel;
  // In the 44-digit key the number follows state (2), year and month (4), CNPJ (14), model (2) and
  // series (3), so it starts at index 2 + 4 + 14 + 2 + 3 = 25 and takes nine digits.
  EXPECT_EQ(chaves[0].substr(25, 9), "000000123");
  EXPECT_EQ(chaves[1].substr(25, 9), "000000124");
  EXPECT_NE(rel.find("NFCE nº 123\n"), std::string::npos);
  EXPECT_NE(rel.find("NFCE nº 124\n"), std::string::npos);
  EXPECT_EQ(std::regex_search(rel, std::regex("Consulta: cStat 100 - ")), true) << rel;
  const std::regex impressao("Impressão: Impressão realizada com sucesso!\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(rel.begin(), rel.end(), impressao), std::sregex_iterator()), 2) << rel;
  // Both receipts reached the queue as PDF documents.
  const std::string fila = cups.EsperarTrabalho(2);
  const std::regex pdf("%PDF-");
  EXPECT_EQ(std::distance(std::sregex_iterator(fila.begin(), fila.end(), pdf), std::sregex_iterator()), 2);
  const std::regex canc("Cancelamento: cStat 135 - ");
  EXPECT_EQ(std::distance(std::sregex_iterator(rel.begin(), rel.end(), canc), std::sregex_iterator()), 2) << rel;
  for (const auto& chave : chaves) {
    SCOPED_TRACE(chave);
    EXPECT_TRUE(fs::exists(sefaz_.Estado() / "nfe" / (chave + ".json")));
    // The event file shows that the cancellation was registered by sefaz-local too, and not just
    // reported by the flow.
    EXPECT_TRUE(fs::exists(sefaz_.Estado() / "evento" / (chave + "-110111-1.json")));
  }
  // Every repetition writes the report so far to standard error.
  EXPECT_NE(Erros().find("CANCELAR NFCE"), std::string::npos);
}

TEST_F(Fluxo, CountBelowOneGivesTheTwoBlocksOnly) {
  for (int n : {0, -3}) {
    SCOPED_TRACE(n);
    const std::string rel = EnviarFluxoNFCe(Amostra(), n, cfg_);
    EXPECT_EQ(Rotulos(rel), (std::vector<std::string>{"INICIO", "FIM"})) << rel;
    // regex_match must consume the whole report, so any line besides the two labels and their
    // memory lines fails here.
    EXPECT_TRUE(std::regex_match(rel, std::regex("INICIO\n(Alloc = [^\n]+\n)FIM\n(Alloc = [^\n]+\n)")));
  }
  EXPECT_EQ(Autorizadas(), 0u);
}

TEST_F(Fluxo, FailuresEndTheReportWithTheirMessageAlone) {
  auto semCSC = cfg_;
  semCSC.NFE.TokenNFCe = "OUTRO0CSC0QUE0A0SEFAZ0NAO0CONHECE00";
  const std::string rej = EnviarFluxoNFCe(Amostra(), 3, semCSC);
  EXPECT_TRUE(rej.starts_with("NFC-e não autorizada. cStat: 464 - Rejeição: Código de Hash no QR-Code difere"))
      << rej;
  EXPECT_EQ(rej.find("INICIO"), std::string::npos);

  EXPECT_EQ(EnviarFluxoNFCe("nada disso é uma nota", 1, cfg_),
            "erro ao converter para XML: formato de entrada desconhecido ou inválido");
  EXPECT_EQ(EnviarFluxoNFCe(Amostra("<nNF>123</nNF>", "<nNF>12a</nNF>"), 1, cfg_),
            "nNF \"12a\" inválido: o fluxo numera as repetições a partir dele");
  // The first repetition keeps the note's own number, as 123 and 124 show above. Three from
  // 999999998 would reach 1000000000, one digit more than nNF may have.
  EXPECT_EQ(EnviarFluxoNFCe(Amostra("<nNF>123</nNF>", "<nNF>999999998</nNF>"), 3, cfg_),
            "nNF 999999998 mais 3 repetições passa de 999999999");
}

TEST_F(Fluxo, ProductionIsRefused) {
  auto producao = cfg_;
  producao.NFE.Ambiente = "1";
  const std::string notaProducao = Amostra("<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>");
  struct Caso {
    std::string nome, nota;
    // Each case changes one side only, the configuration or the note, to show that either one is
    // enough for a refusal.
    const config::ConfigNfce* cfg;
  } casos[] = {{"Ambiente 1", Amostra(), &producao}, {"tpAmb 1", notaProducao, &cfg_}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto ok = FluxoPermitido(c.nota, *c.cfg);
    ASSERT_FALSE(ok.has_value());
    EXPECT_EQ(ok.error().Message(), kFluxoSoHomologacao);
    EXPECT_EQ(EnviarFluxoNFCe(c.nota, 1, *c.cfg), kFluxoSoHomologacao);
  }
  // The unedited pair passes, so the refusals above come from the single value that each case
  // changed.
  EXPECT_TRUE(FluxoPermitido(Amostra(), cfg_).has_value());
  EXPECT_EQ(Autorizadas(), 0u);
}

TEST(PrintMemUsage, LabelThenTheFourFigures) {
  const std::string b = printMemUsage("ROTULO");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      b, m, std::regex(R"(ROTULO\nAlloc = (\d+) KiB\tTotalAlloc = (\d+) KiB\tSys = (\d+) KiB\tNumGC = 0\n)")))
      << b;
#if defined(__SANITIZE_ADDRESS__)
  // The skip comes after the format check, so the shape of the block is still tested under
  // AddressSanitizer.
  GTEST_SKIP() << "AddressSanitizer's allocator replaces glibc's: mallinfo2 reports nothing";
#endif
  EXPECT_GT(std::stoull(m[1]), 0u);
  EXPECT_GT(std::stoull(m[2]), 0u);
  EXPECT_GE(std::stoull(m[3]), std::stoull(m[1]));  // what is live is held from the system
  // 8 MiB more in live blocks shows as about 8192 KiB more.
  std::vector<char> bloco(8 << 20, 1);
  const std::string depois = printMemUsage("X");
  // The search takes the leftmost match, which is the live figure. It also overwrites `m`, so the
  // earlier figure is read again from `b`.
  ASSERT_TRUE(std::regex_search(depois, m, std::regex(R"(Alloc = (\d+) KiB)")));
  std::smatch antes;
  std::regex_search(b, antes, std::regex(R"(Alloc = (\d+) KiB)"));
  // 8 << 20 bytes are 8192 KiB, and the bound of 8000 leaves 192 KiB for blocks freed in between.
  // Signed numbers keep a decrease negative instead of wrapping. Printing an element uses the
  // vector after the second measurement.
  EXPECT_GE(std::stoll(m[1]) - std::stoll(antes[1]), 8000) << b << depois << static_cast<int>(bloco[100]);
}

}  // namespace
}  // namespace tucano::controller
