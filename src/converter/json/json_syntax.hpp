#pragma once
// The Portuguese messages of JSON syntax errors, shared by the JSON readers.
#include <cstddef>

#include "core/error.hpp"

namespace tucano::converter::json {

// "JSON inválido: erro de sintaxe no byte <position>" (position counted from 1).
Error SyntaxError(std::size_t position);

// "JSON inválido: número fora do intervalo representável": a number literal beyond the
// range of a double, which the JSON library cannot read.
Error NumberOutOfRange();

}  // namespace tucano::converter::json
