// Printing the drawn receipt with the system print command, through a private CUPS scheduler
// whose raw queue writes every job to a file: the PDF that reaches the queue is checked.
#include "controller/imprimir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/cups.hpp"
#include "support/nfce_note.hpp"
#include "support/server.hpp"

namespace tucano::controller {
namespace {

namespace fs = std::filesystem;
using tucano::test::CupsPrivado;
using tucano::test::Shell;
using tucano::test::TempDir;
using tucano::test::WriteText;

// Sets an environment variable for the scope of one test.
class Ambiente {
 public:
  // The name is kept as a pointer, not copied, so it must outlive the object; the tests pass
  // string literals.
  Ambiente(const char* nome, const std::string& valor) : nome_(nome) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid after the variable changes.
    if (const char* v = std::getenv(nome)) antes_ = v;
    ::setenv(nome, valor.c_str(), 1);
  }
  ~Ambiente() {
    // A variable that had no value is removed again rather than set to empty, since programs can
    // tell the two apart.
    if (antes_) ::setenv(nome_, antes_->c_str(), 1);
    else ::unsetenv(nome_);
  }
  // A copy would restore the variable a second time, possibly over a newer value.
  Ambiente(const Ambiente&) = delete;
  Ambiente& operator=(const Ambiente&) = delete;

 private:
  const char* nome_;
  std::optional<std::string> antes_;
};

std::vector<std::string> Entradas(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

// Processes whose command line holds `texto`.
int Processos(const std::string& texto) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename();
    // Only the numeric names under /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read. The stream then yields an empty text,
    // which doesn't count.
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), {});
    // The arguments in cmdline are separated by NUL bytes. As spaces, "sleep" and "97.25" become
    // the searchable text "sleep 97.25".
    for (char& c : cmd) if (c == '\0') c = ' ';
    if (cmd.find(texto) != std::string::npos) ++n;
  }
  return n;
}

// The value of a pdfinfo field ("Pages", "Page size"), without the padding.
std::string Campo(const std::string& info, const std::string& nome) {
  // The colon is part of the search, so "Pages" can't match "Page size". From "Pages:   1" the
  // result is "1", and an absent field gives an empty text.
  auto at = info.find(nome + ":");
  if (at == std::string::npos) return {};
  auto ini = info.find_first_not_of(' ', at + nome.size() + 1);
  return info.substr(ini, info.find('\n', ini) - ini);
}

TEST(PrintNFCe, PrintsTheDrawnReceiptOnTheQueueWithTheChosenWidth) {
  CupsPrivado cups;
  if (!cups.Pronto()) GTEST_SKIP() << cups.Erro();
  // The copies the test makes go to `leitura`, because `tmp` becomes TMPDIR and has to be empty
  // after each print.
  TempDir tmp, leitura;
  Ambiente ambiente("TMPDIR", tmp.Path().string());
  test::NoteOptions nota;
  struct Caso {
    std::string largura, pagina;
  };
  int trabalhos = 0;
  std::size_t impresso = 0;
  // pdfinfo gives the width in points: 80 x 72 / 25.4 = 226.772 and 58 x 72 / 25.4 = 164.409. The
  // unit is optional, and an empty width means 80 mm.
  for (const Caso& c : std::vector<Caso>{{"80mm", "226.772"}, {"80", "226.772"}, {"", "226.772"},
                                         {"58", "164.409"}, {"58mm", "164.409"}}) {
    SCOPED_TRACE("largura \"" + c.largura + "\"");
    auto r = PrintNFCe(test::SampleNote(nota), c.largura, cups.Fila());
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, "Impressão realizada com sucesso!");
    EXPECT_TRUE(Entradas(tmp.Path()).empty()) << ::testing::PrintToString(Entradas(tmp.Path()));
    const std::string tudo = cups.EsperarTrabalho(++trabalhos);
    ASSERT_GT(tudo.size(), impresso);
    // The queue's file grows with every job, so the text beyond the length seen last time is the
    // new PDF.
    const std::string pdf = tudo.substr(impresso);
    impresso = tudo.size();
    ASSERT_TRUE(pdf.starts_with("%PDF-"));
    const fs::path arquivo = leitura.Path() / "job.pdf";
    WriteText(arquivo, pdf);
    const std::string info = Shell("pdfinfo " + arquivo.string()).out;
    EXPECT_EQ(Campo(info, "Pages"), "1") << info;
    EXPECT_TRUE(Campo(info, "Page size").starts_with(c.pagina + " x ")) << info;
    EXPECT_NE(Shell("pdftotext -layout " + arquivo.string() + " -").out.find("MERCEARIA BOA VISTA LTDA"),
              std::string::npos);
    // The page is turned into an image so that the QR code is read back as a scanner would see it,
    // then compared with the note's own text.
    Shell("pdftoppm -r 300 -png " + arquivo.string() + " " + (leitura.Path() / "p").string());
    std::string qr = Shell("zbarimg -q --raw " + (leitura.Path() / "p-1.png").string() + " 2>/dev/null").out;
    if (!qr.empty() && qr.back() == '\n') qr.pop_back();
    EXPECT_EQ(qr, nota.qrCode);
  }
}

TEST(PrintNFCe, FailuresLeaveNoTemporaryFile) {
  CupsPrivado cups;
  if (!cups.Pronto()) GTEST_SKIP() << cups.Erro();
  TempDir tmp, bin;
  Ambiente ambiente("TMPDIR", tmp.Path().string());
  const std::string nota = test::SampleNote();
  struct Caso {
    std::string nome, xml, impressora, path, erro;
  };
  for (const Caso& c : std::vector<Caso>{
           {"fila inexistente", nota, "nao-existe", "", "erro ao executar lp: código de saída 1: lp: Error - The "
                                                        "printer or class does not exist."},
           {"impressora vazia", nota, "", "", "erro ao executar lp: código de saída 1: lp: Error - The printer or "
                                              "class does not exist."},
           {"sem o comando lp", nota, cups.Fila(), bin.Path().string(),
            "erro ao executar lp: posix_spawn(lp): No such file or directory"},
           {"nota vazia", "", cups.Fila(), "", "empty XML data"},
       }) {
    SCOPED_TRACE(c.nome);
    std::optional<Ambiente> path;
    // PATH is replaced only in the case that names a directory, here an empty one where lp can't
    // be found. The optional restores it at the end of the iteration, before the next case needs
    // lp.
    if (!c.path.empty()) path.emplace("PATH", c.path);
    auto r = PrintNFCe(c.xml, "80mm", c.impressora);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.erro);
    EXPECT_TRUE(Entradas(tmp.Path()).empty()) << ::testing::PrintToString(Entradas(tmp.Path()));
  }
  // The queue's output file doesn't exist, so none of the failed cases delivered a job.
  EXPECT_FALSE(fs::exists(cups.Saida()));
}

// An lp that never returns is killed with everything it started when the limit passes.
TEST(PrintNFCe, AHungPrintCommandIsKilledAtTheLimit) {
  TempDir tmp, bin;
  Ambiente ambiente("TMPDIR", tmp.Path().string());
  // The shell starts sleep as a second process, so killing lp alone wouldn't be enough. The
  // unusual duration makes the command line easy to recognise in /proc.
  WriteText(bin.Path() / "lp", "#!/bin/sh\nsleep 97.25\n");
  fs::permissions(bin.Path() / "lp", fs::perms::owner_all);
  // The fake lp is found first, while the script can still find sleep in the system directories.
  Ambiente path("PATH", bin.Path().string() + ":/usr/bin:/bin");
  const auto inicio = std::chrono::steady_clock::now();
  auto r = ImprimirPDF("%PDF-1.4 teste", "recibo", std::chrono::milliseconds(1500));
  const auto levou = std::chrono::steady_clock::now() - inicio;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "erro ao executar lp: tempo esgotado (1500 ms) executando lp");
  // Ten seconds is well above the 1.5 s limit and far below the 97.25 s sleep, so a slow machine
  // passes but waiting for the script doesn't.
  EXPECT_LT(levou, std::chrono::seconds(10));
  // SIGKILL reaches the group at once, but a killed process takes a moment to leave /proc.
  for (int i = 0; i < 100 && Processos("sleep 97.25") > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Processos("sleep 97.25"), 0);
  EXPECT_TRUE(Entradas(tmp.Path()).empty()) << ::testing::PrintToString(Entradas(tmp.Path()));
}

}  // namespace
}  // namespace tucano::controller
