#include "converter/json/json_syntax.hpp"

namespace tucano::converter::json {

Error SyntaxError(std::size_t position) {
  return Error::Format("JSON inválido: erro de sintaxe no byte {}", position);
}

}  // namespace tucano::converter::json
