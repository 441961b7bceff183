#pragma once
// Printing a receipt on a system printer: the receipt drawn as a PDF and handed to the print
// service with its command "lp".
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::controller {

// How long "lp" may take to hand a job to the print service before it is killed.
inline constexpr std::chrono::seconds kTempoLimiteImpressao{30};

// Draws the receipt of `xml` (GenerateCupomPDF) on 80 mm paper when `largura` is empty, "80"
// or "80mm", else on 58 mm, and prints it on `impressora` with ImprimirPDF. Returns
// "Impressão realizada com sucesso!". Fails with the drawing's error or as ImprimirPDF.
[[nodiscard]] Result<std::string> PrintNFCe(std::string_view xml, std::string_view largura,
                                            std::string_view impressora);

// Writes `pdf` to a temporary file "nfce-*.pdf" in the system's temporary directory (mode 0600)
// and runs `lp -d <impressora> <file>`, waiting at most `limite`; the file is removed on every
// path. Fails "open(<pattern>): <reason>" or "write(<file>): <reason>" for the file, and
// "erro ao executar lp: <cause>" when lp cannot be started, ends with a status other than 0
// ("código de saída <n>: <lp's message>") or runs past the limit (its process group killed).
[[nodiscard]] Result<void> ImprimirPDF(std::string_view pdf, std::string_view impressora,
                                       std::chrono::milliseconds limite = kTempoLimiteImpressao);

}  // namespace tucano::controller
