#pragma once
// Text encodings of input: Windows point-of-sale programs often write Windows-1252.
#include <string>
#include <string_view>

namespace tucano::core {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points
// beyond U+10FFFF).
bool UTF8Valido(std::string_view bytes);

// `bytes` itself when it is valid UTF-8; otherwise `bytes` read as Windows-1252 and written
// as UTF-8 (the five bytes that encoding leaves undefined become the C1 control of the same
// number, as web browsers read them).
std::string ParaUTF8(std::string_view bytes);

}  // namespace tucano::core
