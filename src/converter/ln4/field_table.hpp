#pragma once
// The LN4 field table: what each field line does to the document under construction.
// Keys are the NF-e layout's element name in upper case, an underscore and the field's
// identifier (CUF_B02 for ide/cUF). Built once at start-up, read-only afterwards.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/ln4/cursor.hpp"
#include "core/error.hpp"

namespace tucano::converter::ln4 {

// Writes one field's value (already trimmed) through the cursor. Only NITEM_H02 fails.
using Setter = Result<void> (*)(SetterContext&, std::string_view value);

struct FieldMapper {
  ln4::Setter Setter;
};

// The keys and their mappers, in the order added, with an open-addressing index: a power-of-two
// array of slots at most a quarter full, each the position of an entry plus one (0 = free),
// reached by the FNV-1a hash of the key (cheap for short keys). A lookup hashes the key once and
// compares it with one or two entries.
class FieldTable {
 public:
  using Entry = std::pair<std::string_view, FieldMapper>;

  explicit FieldTable(std::size_t capacity);
  // Adds a key not yet in the table (at most `capacity` keys).
  void Add(std::string_view key, FieldMapper mapper);
  const FieldMapper* Find(std::string_view key) const;

  bool contains(std::string_view key) const { return Find(key) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::vector<std::uint16_t> slots_;
};

// The table of all 321 keys, looked up by upper-case key; built on the first call (call it
// at start-up), then shared read-only.
const FieldTable& Fields();

}  // namespace tucano::converter::ln4
