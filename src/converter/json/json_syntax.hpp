#pragma once
// The Portuguese message of a JSON syntax error, shared by the JSON readers.
#include <cstddef>

#include "core/error.hpp"

namespace tucano::converter::json {

// "JSON inválido: erro de sintaxe no byte <position>" (position counted from 1).
Error SyntaxError(std::size_t position);

}  // namespace tucano::converter::json
