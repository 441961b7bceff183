#pragma once
// The QR code of a text as a PNG image (libqrencode, error correction level M, drawn with
// cairo): black modules on white with a four-module quiet zone.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::receipt {

// PNG bytes with `scale` pixels per module. Fails "erro ao gerar QR Code: <reason>" for an
// empty text or one too long to encode.
[[nodiscard]] Result<std::string> QRCodePNG(std::string_view text, int scale);

// "data:image/png;base64,..." of QRCodePNG.
[[nodiscard]] Result<std::string> QRCodeDataURI(std::string_view text, int scale);

}  // namespace tucano::receipt
