#include "email/mensagem.hpp"

#include <random>

#include "core/base64.hpp"
#include "core/encoding.hpp"

namespace tucano::email {
namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::size_t kLinhaBase64 = 76;
// An RFC 2047 encoded word is at most 75 characters: "=?utf-8?B?" + base64 + "?=" leaves 63
// characters of base64, that is 45 bytes of text.
constexpr std::size_t kBytesPorPalavra = 45;
// Characters of one RFC 2231 value segment, so that a header line stays short.
constexpr std::size_t kSegmento2231 = 60;

// Printable ASCII only: such text is written as it is.
bool ASCIIImprimivel(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string Fronteira() {
  std::random_device rd;
  std::uniform_int_distribution<int> byte(0, 255);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(60);
  for (int i = 0; i < 30; ++i) {
    const int b = byte(rd);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// Length of the UTF-8 sequence that starts with `c` (1 for a stray continuation byte).
std::size_t TamanhoUTF8(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// RFC 2047: "=?utf-8?B?...?=" words of at most 45 bytes each, never splitting a character,
// joined by a folding line break.
std::string PalavrasCodificadas(std::string_view texto) {
  const std::string utf8 = core::ParaUTF8(texto);
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t fim = i;
    while (fim < utf8.size()) {
      const std::size_t n = TamanhoUTF8(static_cast<unsigned char>(utf8[fim]));
      if (fim + n - i > kBytesPorPalavra) break;
      fim += n;
    }
    if (fim == i) fim = std::min(utf8.size(), i + 1);
    if (!out.empty()) out.append(kCRLF).append(" ");
    out.append("=?utf-8?B?").append(core::Base64Encode(std::string_view(utf8).substr(i, fim - i))).append("?=");
    i = fim;
  }
  return out;
}

// The value of an RFC 2231 extended parameter: UTF-8, every byte that is not an attribute
// character written as %XX.
std::string Percentual2231(std::string_view texto) {
  static constexpr std::string_view kEspeciais = "*'%()<>@,;:\\\"/[]?=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : core::ParaUTF8(texto)) {
    if (c > 0x20 && c < 0x7F && kEspeciais.find(static_cast<char>(c)) == std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// "name=value" for printable ASCII; otherwise "name*=utf-8''..." or, when long, the numbered
// segments "name*0*=utf-8''...;" CRLF SP "name*1*=..." (a %XX triple is never split).
std::string Parametro(std::string_view nome, std::string_view valor) {
  if (ASCIIImprimivel(valor)) return fmt::format("{}={}", nome, valor);
  const std::string cod = Percentual2231(valor);
  if (cod.size() <= kSegmento2231) return fmt::format("{}*=utf-8''{}", nome, cod);
  std::string out;
  std::size_t i = 0;
  for (int n = 0; i < cod.size(); ++n) {
    std::size_t fim = std::min(cod.size(), i + kSegmento2231);
    if (fim < cod.size() && fim >= 1 && cod[fim - 1] == '%') fim -= 1;
    else if (fim < cod.size() && fim >= 2 && cod[fim - 2] == '%') fim -= 2;
    if (n > 0) out.append(";").append(kCRLF).append(" ");
    out.append(fmt::format("{}*{}*={}{}", nome, n, n == 0 ? "utf-8''" : "", cod.substr(i, fim - i)));
    i = fim;
  }
  return out;
}

void Cabecalho(std::string& out, std::string_view nome, std::string_view valor) {
  out.append(nome).append(": ").append(valor).append(kCRLF);
}

}  // namespace

Result<std::string> criarMessagem(const std::vector<std::string>& destinatarios, std::string_view remetente,
                                  std::string_view assunto, std::string_view corpo, const Anexos& anexos) {
  const std::string fronteira = Fronteira();
  std::string para;
  for (const auto& d : destinatarios) {
    if (!para.empty()) para += ", ";
    para += d;
  }
  std::string out;
  Cabecalho(out, "From", remetente);
  Cabecalho(out, "To", para);
  Cabecalho(out, "Subject", ASCIIImprimivel(assunto) ? std::string(assunto) : PalavrasCodificadas(assunto));
  Cabecalho(out, "MIME-Version", "1.0");
  Cabecalho(out, "Content-Type", "multipart/mixed; boundary=" + fronteira);
  out.append(kCRLF);

  out.append("--").append(fronteira).append(kCRLF);
  Cabecalho(out, "Content-Type", "text/plain; charset=utf-8");
  out.append(kCRLF);
  out.append(corpo);

  for (const auto& [nome, bytes] : anexos) {
    out.append(kCRLF).append("--").append(fronteira).append(kCRLF);
    Cabecalho(out, "Content-Disposition", "attachment; " + Parametro("filename", nome));
    Cabecalho(out, "Content-Transfer-Encoding", "base64");
    Cabecalho(out, "Content-Type", "application/octet-stream; " + Parametro("name", nome));
    out.append(kCRLF);
    const std::string b64 = core::Base64Encode(bytes);
    for (std::size_t i = 0; i < b64.size(); i += kLinhaBase64) {
      out.append(std::string_view(b64).substr(i, kLinhaBase64)).append(kCRLF);
    }
  }
  out.append(kCRLF).append("--").append(fronteira).append("--").append(kCRLF);
  return out;
}

}  // namespace tucano::email
