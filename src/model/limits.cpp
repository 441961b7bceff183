/*
 * Builds the item-limit error from kMaxItens, keeping text and limit together.
 */
#include "model/limits.hpp"

namespace tucano::model {

Error TooManyItems() { return Error::Format("a nota excede o limite de {} itens do leiaute", kMaxItens); }

}  // namespace tucano::model
