/*
 * Turns the engine's field tables into views that can be walked by name or index. ViewOf gives the
 * root, FieldOf or FieldAt describes one member, and a Record view or RecordAt leads to the next
 * level. Views point into the note and copy no text, so the note must outlive them and stay
 * unchanged meanwhile.
 */
#include "model/reflect.hpp"

#include <cctype>

#include "model/engine.hpp"
#include "model/time.hpp"

namespace tucano::model {

namespace {

// Static storage, so the pointers given out for absent texts stay valid.
const std::string kEmpty;

bool NameMatches(std::string_view xml, std::string_view name) {
  if (xml.empty() || xml.size() != name.size()) return false;
  // Raises the table's first letter only: "infNFe" matches the name "InfNFe", but asking for
  // "infNFe" fails.
  return std::toupper(static_cast<unsigned char>(xml[0])) == static_cast<unsigned char>(name[0]) &&
         xml.substr(1) == name.substr(1);
}

FieldView Describe(const engine::Field& f, const void* record) {
  void* member = f.at(const_cast<void*>(record));
  FieldView v;
  switch (f.kind) {
    case engine::Kind::OptText: {
      const auto* o = static_cast<const std::optional<std::string>*>(member);
      // Points at the string inside the optional, not at a copy.
      v.text = o->has_value() ? &**o : &kEmpty;
      break;
    }
    case engine::Kind::Int:
      v.kind = FieldView::Kind::Int;
      v.number = *static_cast<const std::int64_t*>(member);
      break;
    case engine::Kind::Sub:
      v.kind = FieldView::Kind::Record;
      // When absent, v.record stays nullopt while the kind still says Record.
      if (f.seq->count(member) == 1) v.record = RecordView{f.seq->item(member, 0), f.sub};
      break;
    case engine::Kind::Value:
      v.kind = FieldView::Kind::Record;
      v.record = RecordView{member, f.sub};
      break;
    case engine::Kind::List:
      v.kind = FieldView::Kind::RecordList;
      v.list = member;
      v.table = f.sub;
      v.seq = f.seq;
      break;
    case engine::Kind::TextList:
      v.kind = FieldView::Kind::TextList;
      v.list = member;
      break;
    case engine::Kind::Time:
    case engine::Kind::XmlName:
      v.text = &kEmpty;  // not part of the note records
      break;
    default:
      v.text = static_cast<const std::string*>(member);
      break;
  }
  return v;
}

}  // namespace

RecordView ViewOf(const NFe& nfe) { return RecordView{&nfe, &kNFe}; }

std::optional<FieldView> FieldOf(RecordView view, std::string_view name) {
  if (view.table == nullptr || view.record == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < view.table->count; ++i) {
    const engine::Field& f = view.table->fields[i];
    // Skipped here only; FieldCount and FieldAt still include such fields.
    if (f.kind == engine::Kind::XmlName || f.xml == "xmlns") continue;
    if (NameMatches(f.xml, name)) return Describe(f, view.record);
  }
  return std::nullopt;
}

std::size_t ListSize(const FieldView& field) {
  if (field.kind == FieldView::Kind::TextList) return static_cast<const std::vector<std::string>*>(field.list)->size();
  if (field.kind == FieldView::Kind::RecordList) return static_cast<const engine::Seq*>(field.seq)->count(field.list);
  return 0;
}

// Needs a RecordList field, since other kinds leave seq null, and an index below ListSize.
RecordView RecordAt(const FieldView& field, std::size_t index) {
  return RecordView{static_cast<const engine::Seq*>(field.seq)->item(field.list, index), field.table};
}

// Unchecked index into a TextList; the reference points into the note.
const std::string& TextAt(const FieldView& field, std::size_t index) {
  return (*static_cast<const std::vector<std::string>*>(field.list))[index];
}

std::string_view RecordName(RecordView view) { return view.table ? view.table->name : std::string_view{}; }

std::size_t FieldCount(RecordView view) { return view.table ? view.table->count : 0; }

// Needs a non-null view and an index below FieldCount.
FieldView FieldAt(RecordView view, std::size_t index) { return Describe(view.table->fields[index], view.record); }

}  // namespace tucano::model
