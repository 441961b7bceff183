// The receipt step of the whole issue: the PDF printed from the recipient document, stored under
// DiretorioImpressao, and a failure that never fails the issue.
#include "controller/danfce_nfce.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "controller/enviar_nfce.hpp"
#include "model/xml.hpp"
#include "support/agora.hpp"
#include "support/nfce_note.hpp"
#include "support/sefaz_fake.hpp"
#include "support/server.hpp"

namespace tucano::controller {
namespace {

namespace fs = std::filesystem;
using testing::SefazFake;
using tucano::test::Shell;
using tucano::test::Slurp;
using tucano::test::TempDir;
using tucano::test::WriteText;

const std::string kCNPJ = "12345678000195";
const std::string kChaveAmostra = "41240312345678000195650010000001231123456789";

// umask can only be read by setting it, so this puts in 0 and restores the old value at once. The
// mask belongs to the whole process, so the two calls must stay together.
mode_t Umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Text (pdftotext -layout) and QR code (zbarimg on a 300 dpi rendering) of a PDF.
struct Lido {
  std::string texto, qr;
};
// Writes the PDF into the test's directory because the outside tools read files. The intermediate
// names are fixed, so a second call in the same directory overwrites the first one's files.
Lido Ler(const TempDir& dir, const std::string& pdf) {
  const fs::path arquivo = dir.Path() / "lido.pdf";
  WriteText(arquivo, pdf);
  Lido l;
  l.texto = Shell("pdftotext -layout " + arquivo.string() + " -").out;
  // pdftoppm adds the page number to the prefix, which gives the pagina-1.png read below. Only
  // page 1 is rendered, so a code printed on a later page would not be found.
  Shell("pdftoppm -r 300 -png -f 1 -l 1 " + arquivo.string() + " " + (dir.Path() / "pagina").string());
  l.qr = Shell("zbarimg -q --raw " + (dir.Path() / "pagina-1.png").string() + " 2>/dev/null").out;
  // zbarimg ends its output with a newline that is not part of the code; left in, it would break
  // the exact comparison with QrCode.
  if (!l.qr.empty() && l.qr.back() == '\n') l.qr.pop_back();
  return l;
}

TEST(DANFCeDaEmissao, AuthorisedNoteAnswersAndStoresTheReceipt) {
  TempDir dir;
  SefazFake fake(dir.Path());
  config::ConfigNfce cfg = fake.Config(dir.Path());
  // DiretorioImpressao is the root; the PDF is expected one level down, in a folder named after
  // the CNPJ.
  cfg.NFE.DiretorioImpressao = (dir.Path() / "impressao").string();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  auto r = ProcessarNFCeCompleto(
      testing::ComDhEmiAgora(Slurp(fs::path(TUCANO_SOURCE_DIR) / "tests/data/nfce_sample_infnfe.xml")), cfg);
  (void)::testing::internal::GetCapturedStdout();
  // The log goes to stderr and is kept because it must name the stored file, and because it
  // explains a missing PDF in the assertions below.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_TRUE(r->PDF.has_value()) << log;
  ASSERT_TRUE(r->PDF->starts_with("%PDF-"));

  auto proc = model::FromXML<model::NfeProc>(r->XMLDestinatario);
  ASSERT_TRUE(proc.has_value());
  // The key is taken from the protocol in the answer, so the file name is checked against the note
  // that was really authorised.
  const std::string chave = proc->ProtNFe->InfProt->ChNFe;
  const fs::path pasta = dir.Path() / "impressao" / kCNPJ;
  const fs::path arquivo = pasta / (chave + "-nfce.pdf");
  EXPECT_EQ(Slurp(arquivo), *r->PDF);
  EXPECT_NE(log.find("PDF do cupom salvo com sucesso: " + arquivo.string()), std::string::npos) << log;
  struct stat st {};
  ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
  // The expected mode depends on who runs the test: with umask 022 the file is 0644 and the folder
  // 0755, with umask 077 they are 0600 and 0700.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~Umask());
  ASSERT_EQ(::stat(pasta.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~Umask());
  std::size_t arquivos = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(pasta)) ++arquivos;
  EXPECT_EQ(arquivos, 1u);  // no temporary file left beside it

  Lido l = Ler(dir, *r->PDF);
  // Reading the code back from the rendered page proves that it can be scanned and that it holds
  // the same address as the signed document.
  EXPECT_EQ(l.qr, proc->NFe->InfNFeSupl->QrCode);
  // The key in groups of four (however the lines break).
  std::string corrido;
  // Dropping spaces and line breaks joins the groups again, so the 44 digits can be searched for
  // as one run.
  for (char c : l.texto) {
    if (c != ' ' && c != '\n') corrido += c;
  }
  EXPECT_NE(corrido.find(chave), std::string::npos) << l.texto;
}

TEST(DANFCeDaEmissao, WithoutAPrintDirectoryThePDFIsOnlyAnswered) {
  TempDir dir;
  config::ConfigNfce cfg;
  cfg.NFE.CNPJ = kCNPJ;
  const fs::path antes = fs::current_path();
  // Working from an empty directory makes a stray relative write visible: with no print directory
  // set, a path built from an empty root could land here.
  fs::current_path(dir.Path());
  auto pdf = GerarESalvarDANFCe(test::SampleNote(), kChaveAmostra, cfg);
  // Restored before any ASSERT, since a failed one returns at once and would leave the process in
  // a directory that is about to go.
  fs::current_path(antes);
  ASSERT_TRUE(pdf.has_value());
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// A failure to render gives no PDF; a failure to store keeps the PDF. Each is logged, and none
// names a file outside the print directory.
TEST(DANFCeDaEmissao, FailuresAreOnlyLogged) {
  TempDir dir;
  // A plain file used as the print root makes mkdir fail with "Not a directory", whatever rights
  // the user has.
  WriteText(dir.Path() / "arquivo", "x");
  struct Caso {
    std::string nome, template_, raiz, cnpj, chave;
    bool comPDF;
    std::string aviso;
  };
  const std::string raiz = (dir.Path() / "impressao").string();
  const std::string arquivo = (dir.Path() / "arquivo").string();
  // All cases share one temporary directory, and the checks after the loop look at what they left
  // together. The CNPJ folder must have been made by then, as is_empty throws on a path that does
  // not exist.
  for (const Caso& c : std::vector<Caso>{
           {"template ausente", "/nao/existe/nfce.html", raiz, kCNPJ, kChaveAmostra, false,
            "AVISO: Erro ao gerar PDF: erro ao localizar template: template não encontrado: /nao/existe/nfce.html "
            "(verifique a configuração 'TemplateNFCeHTML')"},
           {"raiz é um arquivo", "", arquivo, kCNPJ, kChaveAmostra, true,
            "AVISO: Erro ao criar diretório PDF: mkdir(" + arquivo + "/" + kCNPJ + "): Not a directory"},
           {"CNPJ que sai da raiz", "", raiz, "../../../tmp", kChaveAmostra, true,
            "AVISO: Erro ao criar diretório PDF: CNPJ inválido: \"../../../tmp\""},
           {"chave que sai da raiz", "", raiz, kCNPJ, "../../x", true,
            "AVISO: Erro ao salvar PDF: chave de acesso inválida: \"../../x\""},
       }) {
    SCOPED_TRACE(c.nome);
    config::ConfigNfce cfg;
    cfg.NFE.CNPJ = c.cnpj;
    cfg.NFE.DiretorioImpressao = c.raiz;
    cfg.NFE.TemplateNFCeHTML = c.template_;
    ::testing::internal::CaptureStderr();
    auto pdf = GerarESalvarDANFCe(test::SampleNote(), c.chave, cfg);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Only the missing template leaves the caller without a PDF; in the other three cases the
    // receipt was rendered and only the storing failed.
    EXPECT_EQ(pdf.has_value(), c.comPDF);
    if (pdf) {
      EXPECT_TRUE(pdf->starts_with("%PDF-"));
    }
    EXPECT_NE(log.find(c.aviso), std::string::npos) << log;
    // The success line must be absent as well, or a warning followed by a false "saved" would
    // pass.
    EXPECT_EQ(log.find("salvo com sucesso"), std::string::npos) << log;
  }
  // Only the print directory's own folder (the CNPJ) was made, and nothing was written in it.
  EXPECT_TRUE(fs::is_empty(dir.Path() / "impressao" / kCNPJ));
  EXPECT_FALSE(fs::exists(dir.Path() / "tmp"));
}

}  // namespace
}  // namespace tucano::controller
