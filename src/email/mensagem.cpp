#include "email/mensagem.hpp"

#include <array>
#include <ctime>
#include <random>

#include "core/base64.hpp"
#include "core/encoding.hpp"

namespace tucano::email {
namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::size_t kLinhaBase64 = 76;  // also the longest quoted-printable line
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

// `n` random bytes as lower-case hexadecimal digits.
std::string HexAleatorio(int n) {
  std::random_device rd;
  std::uniform_int_distribution<int> byte(0, 255);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(static_cast<std::size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    const int b = byte(rd);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// RFC 5322 date of `t` in the host's zone: "Wed, 16 Dec 2026 02:19:14 -0300" (English names
// whatever the locale).
std::string DataRFC5322(std::time_t t) {
  static constexpr std::array<const char*, 7> kDias{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMeses{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&t, &tm);
  const long desvio = tm.tm_gmtoff / 60;
  const long absoluto = desvio < 0 ? -desvio : desvio;
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", kDias[static_cast<std::size_t>(tm.tm_wday)],
                     tm.tm_mday, kMeses[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, desvio < 0 ? '-' : '+', absoluto / 60, absoluto % 60);
}

// "<32 random hex digits@domain>": the sender's domain when it is a plain host name, else
// "localhost".
std::string IdentificadorMensagem(std::string_view remetente) {
  std::string dominio;
  if (const auto arroba = remetente.rfind('@'); arroba != std::string_view::npos) {
    dominio = remetente.substr(arroba + 1);
    while (!dominio.empty() && dominio.back() == '>') dominio.pop_back();
  }
  const bool simples = !dominio.empty() && dominio.front() != '.' && dominio.back() != '.' &&
                       dominio.find("..") == std::string::npos &&
                       dominio.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
                           std::string::npos;
  return fmt::format("<{}@{}>", HexAleatorio(16), simples ? dominio : "localhost");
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

// An RFC 2045 token: printable ASCII without space or the special characters of parameters.
bool Token(std::string_view s) {
  static constexpr std::string_view kEspeciais = "()<>@,;:\\\"/[]?=";
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || kEspeciais.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// "name=value" for a token; "name=\"value\"" (with '"' and '\\' escaped) for other short
// printable ASCII; otherwise "name*=utf-8''..." or, when long, the numbered segments
// "name*0*=utf-8''...;" CRLF SP "name*1*=..." (a %XX triple is never split).
std::string Parametro(std::string_view nome, std::string_view valor) {
  if (Token(valor) && valor.size() <= kSegmento2231) return fmt::format("{}={}", nome, valor);
  if (ASCIIImprimivel(valor) && valor.size() <= kSegmento2231) {
    std::string citado;
    for (char c : valor) {
      if (c == '"' || c == '\\') citado += '\\';
      citado += c;
    }
    return fmt::format("{}=\"{}\"", nome, citado);
  }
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

// Quoted-printable (RFC 2045) of UTF-8 text: every line break (CRLF, LF or CR) becomes a CRLF,
// '=', bytes outside printable ASCII and a space or tab ending a line become =XX, and lines
// longer than 76 characters are broken with a soft line break ("=" at the end).
std::string QuotedPrintable(std::string_view texto) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t coluna = 0;
  // Appends one encoded unit, breaking the line first when it would pass 75 characters plus "=".
  auto unidade = [&](std::string_view u) {
    if (coluna + u.size() > kLinhaBase64 - 1) {
      out.append("=").append(kCRLF);
      coluna = 0;
    }
    out.append(u);
    coluna += u.size();
  };
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(texto[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
      out.append(kCRLF);
      coluna = 0;
      continue;
    }
    const bool fimDeLinha = i + 1 == texto.size() || texto[i + 1] == '\r' || texto[i + 1] == '\n';
    const bool literal = (c >= 0x21 && c <= 0x7E && c != '=') || ((c == ' ' || c == '\t') && !fimDeLinha);
    if (literal) {
      unidade(std::string_view(texto).substr(i, 1));
    } else {
      const char cod[3] = {'=', kHex[c >> 4], kHex[c & 0xF]};
      unidade(std::string_view(cod, 3));
    }
  }
  return out;
}

// The attachment's content type, from its name's extension.
std::string_view TipoDoAnexo(std::string_view nome) {
  auto termina = [&](std::string_view ext) {
    if (nome.size() < ext.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
      const char c = nome[nome.size() - ext.size() + i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != ext[i]) return false;
    }
    return true;
  };
  if (termina(".pdf")) return "application/pdf";
  if (termina(".xml")) return "application/xml";
  return "application/octet-stream";
}

void Cabecalho(std::string& out, std::string_view nome, std::string_view valor) {
  out.append(nome).append(": ").append(valor).append(kCRLF);
}

}  // namespace

Result<std::string> criarMessagem(const std::vector<std::string>& destinatarios, std::string_view remetente,
                                  std::string_view assunto, std::string_view corpo, const Anexos& anexos) {
  const std::string fronteira = HexAleatorio(30);
  std::string para;
  for (const auto& d : destinatarios) {
    if (!para.empty()) para += ", ";
    para += d;
  }
  std::string out;
  Cabecalho(out, "From", remetente);
  Cabecalho(out, "To", para);
  Cabecalho(out, "Subject", ASCIIImprimivel(assunto) ? std::string(assunto) : PalavrasCodificadas(assunto));
  Cabecalho(out, "Date", DataRFC5322(std::time(nullptr)));
  Cabecalho(out, "Message-ID", IdentificadorMensagem(remetente));
  Cabecalho(out, "MIME-Version", "1.0");
  Cabecalho(out, "Content-Type", "multipart/mixed; boundary=" + fronteira);
  out.append(kCRLF);

  out.append("--").append(fronteira).append(kCRLF);
  Cabecalho(out, "Content-Type", "text/plain; charset=utf-8");
  Cabecalho(out, "Content-Transfer-Encoding", "quoted-printable");
  out.append(kCRLF);
  out.append(QuotedPrintable(core::ParaUTF8(corpo)));

  for (const auto& [nome, bytes] : anexos) {
    out.append(kCRLF).append("--").append(fronteira).append(kCRLF);
    Cabecalho(out, "Content-Disposition", "attachment; " + Parametro("filename", nome));
    Cabecalho(out, "Content-Transfer-Encoding", "base64");
    Cabecalho(out, "Content-Type", fmt::format("{}; {}", TipoDoAnexo(nome), Parametro("name", nome)));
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
