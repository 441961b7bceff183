#pragma once
// The values a receipt template works on: texts, numbers, lists, named records built for
// the template, and records of the document model reached by field name.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/reflect.hpp"

namespace tucano::receipt::tmpl {

struct Value;
using List = std::vector<Value>;

// A record built for the template: its own fields, then (when set) the fields of an
// embedded model record.
struct Object {
  std::string type;  // named in errors ("JsonNota")
  std::vector<std::pair<std::string, Value>> fields;
  std::optional<model::RecordView> embedded;
};

struct Value {
  enum class Kind : std::uint8_t {
    Nil,     // absent: prints as nothing, false in conditions
    Bool,
    Int,
    Float,
    Text,
    HTML,    // trusted markup: inserted unescaped in element text
    URL,     // trusted address: its scheme is not filtered
    List,
    Object,
    Record,  // a record of the document model
  };
  Kind kind = Kind::Nil;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
  std::shared_ptr<const tmpl::List> list;
  std::shared_ptr<const tmpl::Object> object;
  model::RecordView record;

  static Value Bool(bool b) { Value v; v.kind = Kind::Bool; v.boolean = b; return v; }
  static Value Int(std::int64_t i) { Value v; v.kind = Kind::Int; v.integer = i; return v; }
  static Value Float(double d) { Value v; v.kind = Kind::Float; v.real = d; return v; }
  static Value Text(std::string s, Kind k = Kind::Text) { Value v; v.kind = k; v.text = std::move(s); return v; }
  static Value Of(tmpl::List l) { Value v; v.kind = Kind::List; v.list = std::make_shared<const tmpl::List>(std::move(l)); return v; }
  static Value Of(tmpl::Object o) { Value v; v.kind = Kind::Object; v.object = std::make_shared<const tmpl::Object>(std::move(o)); return v; }
  static Value Of(model::RecordView r) { Value v; v.kind = Kind::Record; v.record = r; return v; }

  bool IsText() const { return kind == Kind::Text || kind == Kind::HTML || kind == Kind::URL; }
};

}  // namespace tucano::receipt::tmpl
