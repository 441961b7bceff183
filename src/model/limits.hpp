#pragma once
// Limits of the NF-e layout that every reader of a note enforces before it allocates records.
#include <cstddef>

#include "core/error.hpp"

namespace tucano::model {

// The most items (infNFe/det) a note may have.
inline constexpr std::size_t kMaxItens = 990;

// "a nota excede o limite de 990 itens do leiaute".
Error TooManyItems();

}  // namespace tucano::model
