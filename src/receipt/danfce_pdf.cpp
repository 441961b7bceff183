#include "receipt/danfce_pdf.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "core/files.hpp"
#include "receipt/nfce_html.hpp"
#include "receipt/qrcode_fallback.hpp"
#include "model/xml.hpp"
#include "receipt/browser_pdf.hpp"

namespace tucano::receipt {

namespace {

constexpr std::string_view kLogoPath = "/logotipo";

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string LowerExt(std::string_view path) {
  std::size_t dot = path.rfind('.');
  std::string ext(dot == std::string_view::npos ? "" : path.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return ext;
}

// A logo named by a local path: read (a regular file under the cap) and served by the page
// server; an address with a scheme stays as it is. A local file that cannot be read prints
// the receipt without a logo.
std::pair<std::string, std::optional<PageExtra>> Logo(const std::string& link) {
  std::string lower = link;
  std::ranges::transform(lower, lower.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  if (link.empty() || lower.starts_with("data:") || lower.starts_with("http://") || lower.starts_with("https://"))
    return {link, std::nullopt};
  std::string path = lower.starts_with("file://") ? link.substr(7) : link;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes = {{
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"svg", "image/svg+xml"}, {"webp", "image/webp"}}};
  std::string ext = LowerExt(path);
  auto type = std::ranges::find_if(kTypes, [&](const auto& t) { return t.first == ext; });
  struct stat st {};
  if (type == kTypes.end() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > kMaxLogoBytes)
    return {"", std::nullopt};
  auto body = core::ReadFile(path);
  if (!body || body->size() > kMaxLogoBytes) return {"", std::nullopt};
  return {std::string(kLogoPath), PageExtra{std::string(kLogoPath), std::string(type->second), std::move(*body)}};
}

}  // namespace

Result<std::string> getTemplatePath(const config::ConfigNfce& cfg) {
  const std::string& configured = cfg.NFE.TemplateNFCeHTML;
  if (configured.empty()) return std::string();
  if (Exists(configured)) return configured;
  if (!configured.starts_with("/")) {
    if (char cwd[4096]; ::getcwd(cwd, sizeof cwd) != nullptr) {
      std::string p = core::JoinClean(cwd, configured);
      if (Exists(p)) return p;
    }
    if (auto dir = core::ExecutableDir()) {
      std::string p = core::JoinClean(*dir, configured);
      if (Exists(p)) return p;
    }
  }
  return Failf("template não encontrado: {} (verifique a configuração 'TemplateNFCeHTML')", configured);
}

Result<std::string> GerarDANFCePDF(std::string_view xml, std::string_view paper, const config::ConfigNfce& cfg) {
  model::NfeProc proc;
  auto asProc = model::FromXML<model::NfeProc>(xml);
  if (asProc && asProc->NFe) {
    proc = std::move(*asProc);
  } else {
    // An NFe, or a bare infNFe as the LN4 and JSON converters write it.
    auto asNFe = model::FromXML<model::NFe>(xml);
    if (asNFe) {
      proc.NFe = std::move(*asNFe);
    } else if (auto inf = model::FromXML<model::InfNFe>(xml)) {
      proc.NFe.emplace().InfNFe = std::move(*inf);
    } else {
      return std::unexpected(Error::Wrap(std::move(asNFe.error()), "erro ao decodificar XML"));
    }
  }
  if (!proc.NFe || !proc.NFe->InfNFe) return Fail("XML inválido: faltam dados obrigatórios");

  // A note without its QR-code text gets one built from the note and the configuration; when
  // that fails too, the receipt prints without a QR code.
  auto& supl = proc.NFe->InfNFeSupl;
  if (!supl || supl->QrCode.empty()) {
    if (auto qr = GerarQRCodeNFCe(&proc, cfg); qr && !qr->empty()) {
      if (!supl) supl.emplace();
      supl->QrCode = std::move(*qr);
    }
  }

  auto path = getTemplatePath(cfg);
  if (!path) return std::unexpected(Error::Wrap(std::move(path.error()), "erro ao localizar template"));
  auto [link, extra] = Logo(cfg.NFE.LinkLogotipo);
  auto html = GenerateNFCeHTMLWithConfig(&proc, *path, link);
  if (!html) return std::unexpected(Error::Wrap(std::move(html.error()), "erro ao gerar HTML"));
  auto pdf = GeneratePDFFromHTML(*html, CupomOptions(paper), extra ? &*extra : nullptr);
  if (!pdf) return std::unexpected(Error::Wrap(std::move(pdf.error()), "erro ao gerar PDF"));
  return pdf;
}

}  // namespace tucano::receipt
