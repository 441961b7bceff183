#pragma once
// The record engine's vocabulary, used by the model package's own .cpp files: a field
// table per record (nfe_fields.cpp, sefaz_fields.cpp) and the generic writers and reader
// that walk those tables (xml_writer.cpp, xml_reader.cpp, json_writer.cpp). The tests that
// hold the tables against the official schema walk them from the roots declared below.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/json.hpp"
#include "model/sefaz.hpp"
#include "model/xml.hpp"

namespace tucano::model::engine {

inline constexpr std::string_view kNfeNamespace = "http://www.portalfiscal.inf.br/nfe";
inline constexpr std::string_view kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";

enum class Kind : std::uint8_t {
  Attr,      // attribute (std::string); an attribute named xmlns is the default-namespace declaration
  Text,      // text leaf (std::string)
  OptText,   // optional text leaf (std::optional<std::string>), written whenever present
  Chardata,  // the element's own text (std::string)
  Inner,     // raw inner XML (std::string), written unescaped
  Int,       // {integer} leaf (std::int64_t)
  Time,      // {time} leaf (model::Time), always written
  TextList,  // one leaf per entry (std::vector<std::string>)
  Sub,       // sub-record (std::optional<T>)
  Value,     // sub-record that is always present (T)
  List,      // one element per entry (std::vector<T>)
  XmlName,   // the element name as read (model::XMLName); JSON only
};

enum Flag : unsigned {
  kAlways = 1,       // XML: written even when empty
  kDsig = 2,         // element in the XML-DSig namespace: declared on writing, required on reading
  kNfeNs = 4,        // read only when the element is in the NF-e namespace
  kNoJson = 8,       // left out of the JSON form
  kJsonAlways = 16,  // JSON: written even when empty ("" for a text, null for a record or list)
  kOlderName = 32,   // an older name of the field: read into it, never written (XML or JSON)
  // Two text lists written as pairs (first[0], second[0], first[1], second[1], ...): the first
  // carries kPairedWithNext, the field after it kPairedWithPrevious.
  kPairedWithNext = 64,
  kPairedWithPrevious = 128,
};

struct Record;

// How the engine reaches the entries of a std::optional<T> (zero or one) or a std::vector<T>.
struct Seq {
  std::size_t (*count)(const void* member);
  const void* (*item)(const void* member, std::size_t index);
  void* (*add)(void* member);  // optional: the value, created when absent; vector: a new last entry
  void (*reserve)(void* member, std::size_t more);  // vector: room for more entries
  std::size_t entrySize;                             // sizeof(T)
};

struct Field {
  Kind kind;
  unsigned flags;
  std::string_view xml;
  std::string_view json;
  void* (*at)(void* owner);  // the member inside its record
  const Record* sub;         // Sub, Value, List
  const Seq* seq;            // Sub, List
};

// What a record's table holds besides child elements, so that the reader looks only when needed.
enum Trait : unsigned {
  kHasAttr = 1,
  kHasXmlns = 2,  // an attribute named xmlns
  kHasChardata = 4,
  kHasInner = 8,
  kHasXmlName = 16,
};

struct Record {
  std::string_view name;  // element name
  const Field* fields;
  std::size_t count;
  std::string_view ns;  // namespace of the element (declared on writing, required on reading), or empty
  bool anyRoot;         // read as a root whatever the root element's name
  unsigned traits;      // Trait bits
};

template <std::size_t N>
constexpr unsigned TraitsOf(const Field (&fields)[N]) {
  unsigned t = 0;
  for (const Field& f : fields) {
    if (f.kind == Kind::Attr) t |= f.xml == "xmlns" ? kHasXmlns : kHasAttr;
    if (f.kind == Kind::Chardata) t |= kHasChardata;
    if (f.kind == Kind::Inner) t |= kHasInner;
    if (f.kind == Kind::XmlName) t |= kHasXmlName;
  }
  return t;
}

// The table of a record type (defined next to each table).
template <typename T>
const Record& RecordOf();

// The tables of the documents and messages written or read as a whole; a table's fields
// list its attributes and child elements in writing order, a group's field leads to the
// group's table.
template <> const Record& RecordOf<NFe>();
template <> const Record& RecordOf<InfNFe>();
template <> const Record& RecordOf<EnviNFe>();
template <> const Record& RecordOf<TRetEnviNFe>();
template <> const Record& RecordOf<NfeProc>();
template <> const Record& RecordOf<ConsSitNFe>();
template <> const Record& RecordOf<RetConsSitNFe>();
template <> const Record& RecordOf<ConsStatServ>();
template <> const Record& RecordOf<RetConsStatServ>();
template <> const Record& RecordOf<EventoNFe>();
template <> const Record& RecordOf<RetEnvEvento>();
template <> const Record& RecordOf<ProcEventoNFe>();
template <> const Record& RecordOf<InutNFe>();
template <> const Record& RecordOf<RetInutNFe>();

// The generic operations behind ToXML, FromXML and ToJSON.
void WriteXML(std::string& out, const void* record, const Record& rec, Layout layout);
[[nodiscard]] Result<void> ReadXML(std::string_view xml, void* record, const Record& rec);
void WriteJSON(std::string& out, const void* record, const Record& rec);

// ---- building the tables -----------------------------------------------------------------

template <typename M>
struct MemberOf;
template <typename O, typename V>
struct MemberOf<V O::*> {
  using Owner = O;
  using Value = V;
};

template <auto M>
void* At(void* owner) {
  return &(static_cast<typename MemberOf<decltype(M)>::Owner*>(owner)->*M);
}

// A default-initialised record. Records are large (absent sub-records keep their storage),
// and emplace() would zero every byte of that storage before constructing the members.
template <typename T>
T Fresh() {
  T record;
  return record;
}

template <typename T>
inline constexpr Seq kOptionalSeq{
    [](const void* m) -> std::size_t { return static_cast<const std::optional<T>*>(m)->has_value() ? 1 : 0; },
    [](const void* m, std::size_t) -> const void* { return &**static_cast<const std::optional<T>*>(m); },
    [](void* m) -> void* {
      auto* o = static_cast<std::optional<T>*>(m);
      if (!o->has_value()) o->emplace(Fresh<T>());
      return &**o;
    },
    [](void*, std::size_t) {},
    sizeof(T)};

template <typename T>
inline constexpr Seq kVectorSeq{
    [](const void* m) -> std::size_t { return static_cast<const std::vector<T>*>(m)->size(); },
    [](const void* m, std::size_t i) -> const void* { return &(*static_cast<const std::vector<T>*>(m))[i]; },
    [](void* m) -> void* { return &static_cast<std::vector<T>*>(m)->emplace_back(Fresh<T>()); },
    [](void* m, std::size_t n) {
      auto* v = static_cast<std::vector<T>*>(m);
      v->reserve(v->size() + n);
    },
    sizeof(T)};

constexpr Field MakeField(Kind kind, std::string_view xml, void* (*at)(void*), const Record* sub,
                          const Seq* seq, unsigned flags, std::string_view json) {
  return Field{kind, flags, xml, json.empty() ? xml : json, at, sub, seq};
}

#define TUCANO_LEAF_BUILDER(NAME, KIND)                                                         \
  template <auto M>                                                                             \
  constexpr Field NAME(std::string_view xml, unsigned flags = 0, std::string_view json = {}) { \
    return MakeField(Kind::KIND, xml, &At<M>, nullptr, nullptr, flags, json);                   \
  }
TUCANO_LEAF_BUILDER(Attr, Attr)
TUCANO_LEAF_BUILDER(Text, Text)
TUCANO_LEAF_BUILDER(OptText, OptText)
TUCANO_LEAF_BUILDER(Chardata, Chardata)
TUCANO_LEAF_BUILDER(Inner, Inner)
TUCANO_LEAF_BUILDER(Int, Int)
TUCANO_LEAF_BUILDER(TimeLeaf, Time)
TUCANO_LEAF_BUILDER(TextList, TextList)
TUCANO_LEAF_BUILDER(XmlName, XmlName)
#undef TUCANO_LEAF_BUILDER

template <auto M>
constexpr Field Sub(std::string_view xml, const Record& rec, unsigned flags = 0, std::string_view json = {}) {
  using T = typename MemberOf<decltype(M)>::Value::value_type;
  return MakeField(Kind::Sub, xml, &At<M>, &rec, &kOptionalSeq<T>, flags, json);
}
template <auto M>
constexpr Field Value(std::string_view xml, const Record& rec, unsigned flags = 0, std::string_view json = {}) {
  return MakeField(Kind::Value, xml, &At<M>, &rec, nullptr, flags, json);
}
template <auto M>
constexpr Field List(std::string_view xml, const Record& rec, unsigned flags = 0, std::string_view json = {}) {
  using T = typename MemberOf<decltype(M)>::Value::value_type;
  return MakeField(Kind::List, xml, &At<M>, &rec, &kVectorSeq<T>, flags, json);
}

}  // namespace tucano::model::engine

namespace tucano::model {

// The tables that the SEFAZ message tables share with the document tables.
extern const engine::Record kNFe;
extern const engine::Record kSignatureType;

template <typename T>
std::string ToXML(const T& record, Layout layout) {
  std::string out;
  engine::WriteXML(out, &record, engine::RecordOf<T>(), layout);
  return out;
}

template <typename T>
Result<T> FromXML(std::string_view xml) {
  T record = engine::Fresh<T>();
  if (auto ok = engine::ReadXML(xml, &record, engine::RecordOf<T>()); !ok) return Fail(std::move(ok.error()));
  return record;
}

template <typename T>
std::string ToJSON(const T& record) {
  std::string out;
  engine::WriteJSON(out, &record, engine::RecordOf<T>());
  return out;
}

}  // namespace tucano::model

// One record's table, its RecordOf specialisation and the three entry points for it.
#define TUCANO_RECORD(T, NAME, NS, ANY_ROOT, ...)                                                     \
  constexpr engine::Field k##T##Fields[] = {__VA_ARGS__};                                            \
  constexpr engine::Record k##T{NAME, k##T##Fields, std::size(k##T##Fields), NS, ANY_ROOT,             \
                               engine::TraitsOf(k##T##Fields)};                                       \
  template <>                                                                                         \
  const engine::Record& engine::RecordOf<T>() {                                                       \
    return k##T;                                                                                      \
  }                                                                                                   \
  template std::string ToXML<T>(const T&, Layout);                                                    \
  template Result<T> FromXML<T>(std::string_view);                                                    \
  template std::string ToJSON<T>(const T&);
