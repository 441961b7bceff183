/*
 * Converts between bytes and padded base64 text, three bytes to four characters at a time. Both
 * directions share one alphabet, from which the decoding table is derived at compile time, so they
 * cannot drift apart.
 */
#include "core/base64.hpp"

#include <array>

namespace tucano::core {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> DecodeTable() {
  std::array<int, 256> t{};
  // -1 marks a byte outside the alphabet; 0 would not do, as it is the value of 'A'.
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr std::array<int, 256> kDecode = DecodeTable();

Error Corrupt(std::size_t at) { return Error::Format("illegal base64 data at input byte {}", at); }

bool IsNewline(char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // The exact output size, rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8
  // characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    // The missing bytes count as zero bits. "Ma" gives 0x4D6100, whose first three sextets are 19,
    // 22 and 4, so the text is "TWE=".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t si = 0;
  const std::size_t n = text.size();
  while (true) {
    unsigned acc = 0;
    int j = 0;
    std::size_t quantumStart = si;
    bool padded = false;
    for (; j < 4; ++j) {
      while (si < n && IsNewline(text[si])) ++si;
      if (si == n) {
        // The text may end only between groups of four. An end inside one is reported at the
        // group's first character.
        if (j == 0) return out;
        return Fail(Corrupt(quantumStart));
      }
      if (j == 0) quantumStart = si;
      char c = text[si++];
      if (c == '=') {
        if (j < 2) return Fail(Corrupt(si - 1));
        if (j == 2) {  // "==" closes a one-byte quantum
          while (si < n && IsNewline(text[si])) ++si;
          if (si == n) return Fail(Corrupt(n));
          if (text[si] != '=') return Fail(Corrupt(si - 1));
          ++si;
        }
        while (si < n && IsNewline(text[si])) ++si;
        // Padding closes the text, so only line breaks may follow it.
        if (si < n) return Fail(Corrupt(si));
        padded = true;
        break;
      }
      int v = kDecode[static_cast<unsigned char>(c)];
      if (v < 0) return Fail(Corrupt(si - 1));
      acc = (acc << 6) | static_cast<unsigned>(v);
    }
    if (padded) {
      // Moves the sextets read to where a full group would have them. "TWE=" leaves j = 3 and acc
      // = 0x13584; shifted by 6 it is 0x4D6100, which yields 0x4D and 0x61.
      acc <<= 6 * (4 - j);
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      if (j == 3) out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      return out;
    }
    out.push_back(static_cast<char>((acc >> 16) & 0xFF));
    out.push_back(static_cast<char>((acc >> 8) & 0xFF));
    out.push_back(static_cast<char>(acc & 0xFF));
  }
}

}  // namespace tucano::core
