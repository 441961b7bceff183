#pragma once
// The LN4 field table: what each field line does to the document under construction.
// Keys are the NF-e layout's element name in upper case, an underscore and the field's
// identifier (CUF_B02 for ide/cUF). Built once at start-up, read-only afterwards.
#include <string_view>
#include <unordered_map>

#include "converter/ln4/cursor.hpp"
#include "core/error.hpp"

namespace tucano::converter::ln4 {

// Writes one field's value (already trimmed) through the cursor. Only NITEM_H02 fails.
using Setter = Result<void> (*)(SetterContext&, std::string_view value);

struct FieldMapper {
  ln4::Setter Setter;
};

// FNV-1a: the keys are short, and this is cheaper than the library's hash for them.
struct KeyHash {
  std::size_t operator()(std::string_view key) const noexcept {
    std::size_t h = 14695981039346656037ull;
    for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
  }
};

using FieldTable = std::unordered_map<std::string_view, FieldMapper, KeyHash>;

// The table of all 321 keys, looked up by upper-case key; built on the first call (call it
// at start-up), then shared read-only.
const FieldTable& Fields();

}  // namespace tucano::converter::ln4
