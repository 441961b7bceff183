#pragma once
// The consumer receipt (DANFCE) drawn as a PDF for a roll printer, from the note's XML
// alone: one page as tall as its content, Liberation Mono from the "fonts" folder beside
// the executable, the note's own QR-code text as a QR code.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::receipt {

// The PDF bytes of the receipt of `xml` (an nfeProc or a bare NFe). The page is 80 mm wide
// when `papel` is exactly "80mm", otherwise 58 mm. Fails with "empty XML data",
// "Erro ao decodificar XML: <cause>", "XML inválido: faltam dados obrigatórios (InfNFe)",
// "error loading regular font: <cause>" / "error loading bold font: <cause>", or
// "erro ao gerar PDF: <reason>".
[[nodiscard]] Result<std::string> GenerateCupomPDF(std::string_view xml, std::string_view papel);

}  // namespace tucano::receipt
