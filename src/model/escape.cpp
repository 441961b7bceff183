/*
 * Escapes text for XML and JSON in one pass. Both functions copy untouched runs in bulk and append
 * a replacement only where a character needs one, with `last` marking the start of the run still
 * to copy. Bytes from 0x80 up go through a shared UTF-8 decoder, which reports a bad sequence as
 * one byte long, so the scan always moves on.
 */
#include "model/escape.hpp"

#include <cstdint>

namespace tucano::model {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Decodes the UTF-8 sequence at text[i]: the code point and its length, or (-1, 1) when
// the bytes there are not valid UTF-8 (overlong forms and surrogates included).
struct Rune {
  std::int32_t cp;
  std::size_t len;
};
Rune DecodeRune(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = b(0);
  const std::size_t rest = text.size() - i;
  // The bound is tested before the byte is read, so a sequence cut off at the end of the text is
  // rejected without reading past it.
  const auto cont = [&](std::size_t k) { return k < rest && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return {c, 1};
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2. Example: C3 A9 gives
  // (3 << 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return {((c & 0x1F) << 6) | (b(1) & 0x3F), 2};
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    const std::int32_t cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const std::int32_t cp = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
  }
  // Length 1 makes the caller resume at the next byte: E2 82 followed by 'A' yields two
  // replacements and keeps the A.
  return {-1, 1};
}

bool AllowedInXML(std::int32_t cp) {
  return cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

void AppendEscapedXML(std::string& out, std::string_view text, bool escapeNewline) {
  std::size_t last = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::string_view esc;
    std::size_t len = 1;
    if (c >= 0x80) {
      const Rune r = DecodeRune(text, i);
      len = r.len;
      // A well-formed but disallowed character such as U+FFFE is replaced whole, since len covers
      // its three bytes.
      if (r.cp < 0 || !AllowedInXML(r.cp)) esc = kReplacement;
    } else {
      switch (c) {
        case '"': esc = "&#34;"; break;
        case '\'': esc = "&#39;"; break;
        case '&': esc = "&amp;"; break;
        case '<': esc = "&lt;"; break;
        case '>': esc = "&gt;"; break;
        case '\t': esc = "&#x9;"; break;
        case '\n': if (escapeNewline) esc = "&#xA;"; break;
        case '\r': esc = "&#xD;"; break;
        default: if (c < 0x20) esc = kReplacement; break;
      }
    }
    if (!esc.empty()) {
      out.append(text.substr(last, i - last)).append(esc);
      last = i + len;
    }
    i += len;
  }
  // Copies the tail after the last escape, or the whole text when nothing was escaped.
  out.append(text.substr(last));
}

void AppendEscapedJSON(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::string_view esc;
    // Declared outside the switch because esc may still point into it at the append below.
    char buf[6];
    std::size_t len = 1;
    if (c >= 0x80) {
      const Rune r = DecodeRune(text, i);
      len = r.len;
      if (r.cp < 0) esc = "\\ufffd";
      else if (r.cp == 0x2028) esc = "\\u2028";
      else if (r.cp == 0x2029) esc = "\\u2029";
    } else {
      switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        case '\b': esc = "\\b"; break;
        case '\f': esc = "\\f"; break;
        case '<': esc = "\\u003c"; break;
        case '>': esc = "\\u003e"; break;
        case '&': esc = "\\u0026"; break;
        default:
          if (c < 0x20) {
            buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0', buf[4] = kHex[c >> 4], buf[5] = kHex[c & 15];
            esc = std::string_view(buf, 6);
          }
          break;
      }
    }
    if (!esc.empty()) {
      out.append(text.substr(last, i - last)).append(esc);
      last = i + len;
    }
    i += len;
  }
  out.append(text.substr(last));
}

}  // namespace tucano::model
