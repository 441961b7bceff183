#pragma once
// The receipt as ESC/POS commands for a thermal roll printer of 32 or 48 columns: the whole
// DANFCE (receipt/danfce.hpp) in code page 860 (Portuguese, selected with ESC t 3), no line
// longer than the width, and the QR code printed by the printer's own QR command (GS ( k).
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::receipt {

// The columns a printer may have.
inline constexpr int kColunasPadrao = 32;
bool ColunasValidas(int colunas);  // 32 or 48

// The byte stream of the receipt of `xml` (an nfeProc, an NFe or a bare infNFe) for a printer
// of `colunas` columns (32 or 48). Begins 1B 40 1B 74 03 and ends each copy with 1B 64 04 1B 69
// (feed and cut); a contingency note not yet authorised prints two copies. Fails
// "Erro ao decodificar XML: <cause>", "XML inválido: faltam dados obrigatórios (InfNFe)" or
// "número de colunas inválido: <n> (use 32 ou 48)".
[[nodiscard]] Result<std::string> NFCeToESCPos(std::string_view xml, int colunas = kColunasPadrao);

}  // namespace tucano::receipt
