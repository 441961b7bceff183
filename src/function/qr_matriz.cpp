/*
 * Turns a text into a QR code matrix of 0/1 modules and draws such a matrix as a grey-scale image.
 * The encoder's output is copied into a row-by-row vector, so its memory is released before
 * returning; the raster step needs only that copy and the requested side in pixels.
 */
#include "function/qr_matriz.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <qrencode.h>

namespace tucano::function {

Result<QRMatriz> CodificarQRCode(std::string_view texto) {
  if (texto.empty()) return Fail("erro ao gerar QR Code: texto vazio");
  const std::string copia(texto);  // the encoder wants a NUL-terminated text
  // A null result gives its reason only through errno, so an old value must not linger.
  errno = 0;
  QRcode* code = QRcode_encodeString(copia.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (code == nullptr) {
    const int err = errno;
    return Failf("erro ao gerar QR Code: {}", err == ERANGE ? "texto longo demais" : std::strerror(err));
  }
  QRMatriz out;
  out.Lado = code->width;
  out.Modulos.resize(static_cast<std::size_t>(code->width) * code->width);
  for (std::size_t i = 0; i < out.Modulos.size(); ++i) out.Modulos[i] = code->data[i] & 1;
  QRcode_free(code);
  return out;
}

std::vector<std::uint8_t> RasterQRCode(const QRMatriz& qr, int pixels) {
  constexpr int kZona = 4;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(pixels) * pixels, 255);
  const int total = qr.Lado + 2 * kZona;
  std::vector<int> modulo(pixels);  // the module (or -1 in the quiet zone) of each pixel column/row
  for (int p = 0; p < pixels; ++p) {
    // With Lado 25 (total 33) and 330 pixels, p = 39 gives 3 - 4 = -1, still quiet zone, and p =
    // 40 gives module 0.
    const int m = p * total / pixels - kZona;
    modulo[p] = (m >= 0 && m < qr.Lado) ? m : -1;
  }
  for (int py = 0; py < pixels; ++py) {
    if (modulo[py] < 0) continue;
    const std::uint8_t* linha = qr.Modulos.data() + static_cast<std::size_t>(modulo[py]) * qr.Lado;
    std::uint8_t* destino = out.data() + static_cast<std::size_t>(py) * pixels;
    for (int px = 0; px < pixels; ++px) {
      if (modulo[px] >= 0 && linha[modulo[px]]) destino[px] = 0;
    }
  }
  return out;
}

}  // namespace tucano::function
