/*
 * Hands a text to libqrencode and copies the resulting symbol into a plain matrix, so the
 * library's allocation lives and ends inside one call.
 */
#include "receipt/qr_matriz.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <qrencode.h>

namespace tucano::receipt {

Result<QRMatriz> CodificarQRCode(std::string_view texto) {
  if (texto.empty()) return Fail("erro ao gerar QR Code: texto vazio");
  const std::string copia(texto);  // the encoder wants a NUL-terminated text
  // Cleared first so that an older error cannot be mistaken for the encoder's.
  errno = 0;
  QRcode* code = QRcode_encodeString(copia.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (code == nullptr) {
    const int err = errno;
    return Failf("erro ao gerar QR Code: {}", err == ERANGE ? "texto longo demais" : std::strerror(err));
  }
  QRMatriz out;
  out.Lado = code->width;
  out.Modulos.resize(static_cast<std::size_t>(code->width) * code->width);
  // libqrencode keeps the colour in bit 0; the other bits describe the module's role.
  for (std::size_t i = 0; i < out.Modulos.size(); ++i) out.Modulos[i] = code->data[i] & 1;
  QRcode_free(code);
  return out;
}

}  // namespace tucano::receipt
