/*
 * Draws a QR matrix pixel by pixel into a cairo image, lets cairo encode it as PNG into a string,
 * and can wrap those bytes as a data URI. Failures from the encoder pass through unchanged.
 */
#include "receipt/qrcode_png.hpp"

#include <cstdint>
#include <memory>

#include <cairo.h>

#include "core/base64.hpp"
#include "receipt/qr_matriz.hpp"

namespace tucano::receipt {

namespace {

constexpr int kQuietZone = 4;

// cairo calls this repeatedly with successive chunks, so each one is appended to the string behind
// closure.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<std::string> QRCodePNG(std::string_view text, int scale) {
  auto qr = CodificarQRCode(text);
  if (!qr) return std::unexpected(std::move(qr.error()));
  const int modules = qr->Lado + 2 * kQuietZone;
  // A 21-module code at scale 4 gives (21 + 8) * 4 = 116 pixels per side.
  const int size = modules * scale;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size), &cairo_surface_destroy);
  // cairo requires a flush before direct pixel access and a mark_dirty after it.
  cairo_surface_flush(surface.get());
  unsigned char* pixels = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  // A failed creation yields an error surface, not a null pointer; its missing pixel data is what
  // reveals it.
  if (pixels == nullptr) return Fail("erro ao gerar QR Code: imagem não criada");
  for (int y = 0; y < size; ++y) {
    // The stride counts bytes and may exceed the row's width, so it is applied before the cast.
    auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    // At scale 4, pixels 0 to 15 map to -4 to -1, which is the margin and stays white.
    int my = y / scale - kQuietZone;
    for (int x = 0; x < size; ++x) {
      int mx = x / scale - kQuietZone;
      bool dark = mx >= 0 && my >= 0 && mx < qr->Lado && my < qr->Lado && qr->Modulos[static_cast<std::size_t>(my * qr->Lado + mx)] != 0;
      row[x] = dark ? 0x000000u : 0xFFFFFFu;
    }
  }
  cairo_surface_mark_dirty(surface.get());
  std::string png;
  if (cairo_surface_write_to_png_stream(surface.get(), &Append, &png) != CAIRO_STATUS_SUCCESS)
    return Fail("erro ao gerar QR Code: falha ao escrever PNG");
  return png;
}

Result<std::string> QRCodeDataURI(std::string_view text, int scale) {
  auto png = QRCodePNG(text, scale);
  if (!png) return std::unexpected(std::move(png.error()));
  return "data:image/png;base64," + core::Base64Encode(*png);
}

}  // namespace tucano::receipt
