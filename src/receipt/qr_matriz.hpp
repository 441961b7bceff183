#pragma once
// The QR code of a text as a matrix of modules, for the receipt renderers
// (error-correction level M).
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::receipt {

struct QRMatriz {
  int Lado = 0;                        // modules per side, without the quiet zone
  std::vector<std::uint8_t> Modulos;   // Lado × Lado, row by row; 1 = dark module
};

// The QR code of `texto` (error correction M, automatic version, case kept). Fails with
// "erro ao gerar QR Code: <reason>" for an empty text or one too long for any version.
[[nodiscard]] Result<QRMatriz> CodificarQRCode(std::string_view texto);

}  // namespace tucano::receipt
