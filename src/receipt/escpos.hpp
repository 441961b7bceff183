#pragma once
// The receipt as ESC/POS commands for a 32-column thermal printer: issuer, items, total,
// emission date and a closing note (no QR code, key or payments).
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::receipt {

// The byte stream of the receipt of `xml` (an nfeProc; a bare NFe is read too). Begins
// 1B 40 1B 61 01 and ends 1B 64 04 1B 69. Fails with the XML reader's error, "XML inválido:
// faltam dados obrigatórios (<group>)" for a missing infNFe, emit, ide or total/ICMSTot, or
// "error converting QCom|VUnCom|VProd|VNF to float: <reason>" for a value that is not a
// decimal number.
[[nodiscard]] Result<std::string> NFCeToESCPos(std::string_view xml);

// The text in plain ASCII for the printer: combining marks dropped, accented Latin vowels
// and Ç/ç mapped to their base letters, then every character that is not an ASCII letter,
// digit or white space (space, tab, CR, LF, FF) removed ("Padaria São João Ltda." →
// "Padaria Sao Joao Ltda").
std::string limparTexto(std::string_view texto);

}  // namespace tucano::receipt
