// The generic JSON writer: one object per record, members in table order under their
// JSON names.
#include <charconv>

#include "model/engine.hpp"
#include "model/escape.hpp"
#include "model/time.hpp"

namespace tucano::model::engine {
namespace {

// Appends one record tree to a caller-owned string. Object recurses through nested records, and
// Name and String do the quoting, so no intermediate tree is built.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // Which cast is valid depends on f.kind alone, so a table entry must name the member's real C++
  // type. A record with nothing to write still gives "{}".
  void Object(const void* record, const Record& rec) {
    void* obj = const_cast<void*>(record);  // read only: the accessors are shared with the reader
    out_.push_back('{');
    bool first = true;
    for (std::size_t i = 0; i < rec.count; ++i) {
      const Field& f = rec.fields[i];
      // Skipped before anything is written, so neither flag can leave a stray comma.
      if (f.flags & (kNoJson | kOlderName)) continue;
      const bool always = f.flags & kJsonAlways;
      const void* m = f.at(obj);
      switch (f.kind) {
        case Kind::Attr:
        case Kind::Text:
        case Kind::Chardata:
        case Kind::Inner: {
          const auto& v = *static_cast<const std::string*>(m);
          // The continue belongs to the for loop: it leaves before Name, so no key is written
          // without its value and first stays true.
          if (v.empty() && !always) continue;
          Name(f, first);
          String(v);
          break;
        }
        case Kind::OptText: {
          const auto& v = *static_cast<const std::optional<std::string>*>(m);
          if (!v && !always) continue;
          Name(f, first);
          // A present but empty text gives "", an absent one null, and null needs kJsonAlways.
          if (v) String(*v);
          else out_.append("null");
          break;
        }
        case Kind::Int: {
          const auto v = *static_cast<const std::int64_t*>(m);
          if (v == 0 && !always) continue;
          Name(f, first);
          // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 suffice and
          // to_chars cannot run out of room.
          char buf[24];
          const auto r = std::to_chars(buf, buf + sizeof buf, v);
          // to_chars adds no terminator, so r.ptr marks the end.
          out_.append(buf, r.ptr);
          break;
        }
        // Has no emptiness test: a time is written whatever its value.
        case Kind::Time:
          Name(f, first);
          String(FormatRFC3339(*static_cast<const model::Time*>(m)));
          break;
        case Kind::TextList: {
          const auto& v = *static_cast<const std::vector<std::string>*>(m);
          if (v.empty() && !always) continue;
          Name(f, first);
          // Reached with an empty list when kJsonAlways is set; the result is null, not [].
          if (v.empty()) {
            out_.append("null");
            break;
          }
          out_.push_back('[');
          for (std::size_t k = 0; k < v.size(); ++k) {
            if (k) out_.push_back(',');
            String(v[k]);
          }
          out_.push_back(']');
          break;
        }
        case Kind::XmlName: {
          const auto& v = *static_cast<const model::XMLName*>(m);
          Name(f, first);
          out_.append("{\"Space\":");
          String(v.Space);
          out_.append(",\"Local\":");
          String(v.Local);
          out_.push_back('}');
          break;
        }
        // Held directly in the parent, so there is no absent state to test.
        case Kind::Value:
          Name(f, first);
          Object(m, *f.sub);
          break;
        case Kind::Sub: {
          const bool present = f.seq->count(m) != 0;
          if (!present && !always) continue;
          Name(f, first);
          // The Seq accessors treat an optional sub-record as a list of zero or one entries, hence
          // index 0.
          if (present) Object(f.seq->item(m, 0), *f.sub);
          else out_.append("null");
          break;
        }
        case Kind::List: {
          const std::size_t n = f.seq->count(m);
          if (n == 0 && !always) continue;
          Name(f, first);
          if (n == 0) {
            out_.append("null");
            break;
          }
          out_.push_back('[');
          for (std::size_t k = 0; k < n; ++k) {
            if (k) out_.push_back(',');
            Object(f.seq->item(m, k), *f.sub);
          }
          out_.push_back(']');
          break;
        }
      }
    }
    out_.push_back('}');
  }

 private:
  // Writes the separator before a member, not after it: two members give {"a":1,"b":2}. The JSON
  // name goes out unescaped, so table names must need no escaping.
  void Name(const Field& f, bool& first) {
    if (!first) out_.push_back(',');
    first = false;
    out_.push_back('"');
    out_.append(f.json);
    out_.append("\":");
  }

  void String(std::string_view v) {
    out_.push_back('"');
    AppendEscapedJSON(out_, v);
    out_.push_back('"');
  }

  std::string& out_;
};

}  // namespace

void WriteJSON(std::string& out, const void* record, const Record& rec) { Writer(out).Object(record, rec); }

}  // namespace tucano::model::engine
