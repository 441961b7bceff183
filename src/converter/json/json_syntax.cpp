/*
 * Formats the two JSON errors; the position must arrive counted from 1, as it is printed
 * unchanged.
 */
#include "converter/json/json_syntax.hpp"

namespace tucano::converter::json {

Error SyntaxError(std::size_t position) {
  return Error::Format("JSON inválido: erro de sintaxe no byte {}", position);
}

Error NumberOutOfRange() { return Error("JSON inválido: número fora do intervalo representável"); }

}  // namespace tucano::converter::json
