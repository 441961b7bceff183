#pragma once
// The receipt as a PDF by the HTML route: the note read from its XML, the template chosen
// by TemplateNFCeHTML (or the built-in one), filled, and printed by the headless browser.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::receipt {

// The PDF of the note in `xml` (an nfeProc, an NFe, or a bare infNFe as the converters write
// it) on "58mm" or 80 mm paper. A note
// without infNFeSupl/qrCode is printed with the QR-code text of GerarQRCodeNFCe (built from the
// note, TokenNFCe and IdTokenNFCe); when that cannot be built, without a QR code.
// Fails "erro ao decodificar XML: <cause>", "XML inválido: faltam dados obrigatórios",
// "erro ao localizar template: <cause>", "erro ao gerar HTML: <cause>" or
// "erro ao gerar PDF: <cause>".
// The logo (LinkLogotipo) may be a data: URI, an http(s) address, or a local image file
// that the print's own page server hands to the browser.
[[nodiscard]] Result<std::string> GerarDANFCePDF(std::string_view xml, std::string_view paper,
                                                 const config::ConfigNfce& cfg);

// The template file of the configuration: empty for the built-in template; the configured
// path when it exists; for a relative path, the working directory's or the executable
// directory's file. Fails "template não encontrado: <path> (verifique a configuração
// 'TemplateNFCeHTML')".
[[nodiscard]] Result<std::string> getTemplatePath(const config::ConfigNfce& cfg);

// The largest local logo file served.
inline constexpr std::size_t kMaxLogoBytes = 2u << 20;

}  // namespace tucano::receipt
