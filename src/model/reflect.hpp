#pragma once
// Read-only access to the records of the document model by field name, for code that walks
// a note generically (the receipt template language). A field's name is its element or
// attribute name with the first letter in upper case ("InfNFe", "Ide", "NNF", "Id").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/nfe.hpp"

namespace tucano::model {

namespace engine {
struct Record;
}

// One record of the model and its field table.
struct RecordView {
  const void* record = nullptr;
  const engine::Record* table = nullptr;
};

// The note's top record.
RecordView ViewOf(const NFe& nfe);

// What a field holds.
struct FieldView {
  enum class Kind : std::uint8_t { Text, Int, Record, RecordList, TextList };
  Kind kind = Kind::Text;
  const std::string* text = nullptr;      // Text (an absent optional leaf reads as empty)
  std::int64_t number = 0;                // Int
  std::optional<RecordView> record;       // Record: absent sub-record → nullopt
  const void* list = nullptr;             // RecordList / TextList: the member itself
  const engine::Record* table = nullptr;  // RecordList: the entries' table
  const void* seq = nullptr;              // RecordList: how to reach the entries
};

// The field of `view` named `name`, or nullopt when the record has no such field.
std::optional<FieldView> FieldOf(RecordView view, std::string_view name);

// Entries of a RecordList or TextList field.
std::size_t ListSize(const FieldView& field);
RecordView RecordAt(const FieldView& field, std::size_t index);
const std::string& TextAt(const FieldView& field, std::size_t index);

// The record's element name ("det", "prod").
std::string_view RecordName(RecordView view);

// Every field of the record, in table order.
std::size_t FieldCount(RecordView view);
FieldView FieldAt(RecordView view, std::size_t index);

}  // namespace tucano::model
