#pragma once
// JSON form of the records (the answers of the endpoints when the configured output is
// JSON). Defined (explicitly instantiated) for every record of the model package.
#include <string>

namespace tucano::model {

// One JSON object: members in table order under their JSON names, empty texts, absent
// sub-records and empty lists left out except where always written ("" or null), integer
// leaves as numbers, timestamps as RFC 3339 texts, '<' '>' '&' escaped as \u003c \u003e
// \u0026.
template <typename T>
std::string ToJSON(const T& record);

}  // namespace tucano::model
