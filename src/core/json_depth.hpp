#pragma once
// The nesting limit of every JSON text the service reads. Deeper documents are refused
// before they are parsed, so no recursive copy, walk or dump of a parsed value can run
// out of stack.
#include <cstddef>
#include <string_view>

#include "core/error.hpp"

namespace tucano::core {

// Objects and arrays nest at most this deep.
inline constexpr std::size_t kMaxJsonDepth = 512;

// "JSON inválido: mais de 512 níveis de aninhamento".
Error JsonTooDeep();

// Fails with JsonTooDeep when an object or array of `text` opens deeper than kMaxJsonDepth
// (brackets inside strings do not count). Says nothing else about the syntax.
[[nodiscard]] Result<void> CheckJsonDepth(std::string_view text);

}  // namespace tucano::core
