/*
 * Draws a fiscal receipt as a PDF and prints it by running the lp command on a temporary file.
 * PrintNFCe picks the paper width, has the PDF drawn and hands the bytes to ImprimirPDF, which
 * writes them out through ArquivoTemporario before it starts lp. The temporary object lives until
 * ImprimirPDF returns, so the file stays in place while lp is waited for.
 */
#include "controller/imprimir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/processo.hpp"
#include "receipt/cupom_pdf.hpp"

namespace tucano::controller {
namespace {

// A temporary file that is removed when it goes out of scope.
class ArquivoTemporario {
 public:
  ArquivoTemporario() = default;
  ~ArquivoTemporario() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  ArquivoTemporario(const ArquivoTemporario&) = delete;
  ArquivoTemporario& operator=(const ArquivoTemporario&) = delete;

  // Creates "<tmp>/nfce-XXXXXX.pdf" (0600) holding `dados`.
  Result<void> Criar(std::string_view dados) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string modelo = (dir / "nfce-XXXXXX.pdf").string();
    // The 4 is the length of ".pdf", the part after the six X's; mkostemps writes the name it
    // chose back into `modelo`.
    int fd = ::mkostemps(modelo.data(), 4, O_CLOEXEC);
    if (fd < 0) return Fail(Error::FromErrno("open", (dir / "nfce-*.pdf").string(), errno));
    // Set once the file exists, so the destructor removes it even when a later write or close
    // fails, and has nothing to remove when the open failed.
    path_ = modelo;
    while (!dados.empty()) {
      ssize_t n = ::write(fd, dados.data(), dados.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // close may change errno, so the reason of the failed write is saved first.
        int err = errno;
        ::close(fd);
        return Fail(Error::FromErrno("write", path_, err));
      }
      // write may take fewer bytes than asked; the rest goes in the next round.
      dados.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return Fail(Error::FromErrno("close", path_, errno));
    return {};
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

Result<void> ImprimirPDF(std::string_view pdf, std::string_view impressora, std::chrono::milliseconds limite) {
  ArquivoTemporario arquivo;
  if (auto ok = arquivo.Criar(pdf); !ok) return ok;
  auto r = core::ExecutarComLimite({"lp", "-d", std::string(impressora), arquivo.Path()}, limite);
  if (!r) return Fail(Error::Wrap(std::move(r.error()), "erro ao executar lp"));
  if (r->Status != 0) {
    std::string msg = r->Saida;
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return Failf("erro ao executar lp: código de saída {}: {}", r->Status, msg);
  }
  return {};
}

Result<std::string> PrintNFCe(std::string_view xml, std::string_view largura, std::string_view impressora) {
  const bool oitenta = largura.empty() || largura == "80" || largura == "80mm";
  auto pdf = receipt::GenerateCupomPDF(xml, oitenta ? "80mm" : "58mm");
  if (!pdf) return Fail(std::move(pdf.error()));
  if (auto ok = ImprimirPDF(*pdf, impressora); !ok) return Fail(std::move(ok.error()));
  return std::string("Impressão realizada com sucesso!");
}

}  // namespace tucano::controller
