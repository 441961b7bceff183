/*
 * Renders the receipt first and treats storing it as optional. Once the PDF exists, each later
 * failure is only logged and the PDF is still returned, so an empty result means that rendering
 * failed.
 */
#include "controller/danfce_nfce.hpp"

#include <filesystem>

#include "core/files.hpp"
#include "core/logx.hpp"
#include "function/armazenamento.hpp"
#include "receipt/danfce_pdf.hpp"

namespace tucano::controller {
namespace {

// The directory of the issuer's receipts, created when missing.
Result<std::string> DiretorioPDF(const config::ConfigNfce& cfg) {
  auto dir = function::DiretorioEmissor(cfg.NFE.DiretorioImpressao, cfg.NFE.CNPJ);
  if (!dir) return dir;
  if (auto ok = core::CriarDiretorios(*dir, 0755); !ok) return Fail(std::move(ok.error()));
  return dir;
}

}  // namespace

std::optional<std::string> GerarESalvarDANFCe(std::string_view xmlDestinatario, std::string_view chave,
                                              const config::ConfigNfce& cfg) {
  auto pdf = receipt::GerarDANFCePDF(xmlDestinatario, "80mm", cfg);
  if (!pdf) {
    logx::Printf("AVISO: Erro ao gerar PDF: {}", pdf.error().Message());
    return std::nullopt;
  }
  // Tested before DiretorioPDF, so that no directory is created when no root is configured.
  if (cfg.NFE.DiretorioImpressao.empty()) return std::move(*pdf);
  auto dir = DiretorioPDF(cfg);
  if (!dir) {
    logx::Printf("AVISO: Erro ao criar diretório PDF: {}", dir.error().Message());
    return std::move(*pdf);
  }
  // The key becomes part of the file name, so it is checked before the path is built.
  if (auto ok = function::ChecarChave(chave); !ok) {
    logx::Printf("AVISO: Erro ao salvar PDF: {}", ok.error().Message());
    return std::move(*pdf);
  }
  const std::string path = (std::filesystem::path(*dir) / (std::string(chave) + "-nfce.pdf")).string();
  if (auto ok = core::WriteFileAtomic(path, *pdf, 0644); !ok) {
    logx::Printf("AVISO: Erro ao salvar PDF: {}", ok.error().Message());
  } else {
    logx::Printf("PDF do cupom salvo com sucesso: {}", path);
  }
  // The bytes are moved out only now, because the write above still needs them.
  return std::move(*pdf);
}

}  // namespace tucano::controller
