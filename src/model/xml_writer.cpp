// The generic XML writer: walks a record's field table and appends its element to one
// string, compact or indented (the indentation follows the usual encoder rule: a newline
// and two spaces per level before every start tag, and before an end tag that closes
// child elements).
#include <charconv>

#include "model/engine.hpp"
#include "model/escape.hpp"
#include "model/time.hpp"

namespace tucano::model::engine {
namespace {

// Holds the indentation state for one document. Element and Child call each other to descend
// through nested records, and each Open must be matched by a Close or the depth drifts.
class Writer {
 public:
  Writer(std::string& out, Layout layout) : out_(out), indent_(layout == Layout::Indented) {}

  // Makes two passes over the table, because attributes must be written before the '>' wherever
  // their fields stand in it.
  void Element(std::string_view name, std::string_view ns, const void* record, const Record& rec) {
    void* obj = const_cast<void*>(record);  // read only: the accessors are shared with the reader
    Open(name, ns);
    for (std::size_t i = 0; i < rec.count; ++i) {
      const Field& f = rec.fields[i];
      if (f.kind != Kind::Attr) continue;
      const auto& v = *static_cast<const std::string*>(f.at(obj));
      if (v.empty() && !(f.flags & kAlways)) continue;
      out_.append(" ").append(f.xml).append("=\"");
      AppendEscapedXML(out_, v);
      out_.push_back('"');
    }
    out_.push_back('>');
    for (std::size_t i = 0; i < rec.count; ++i) {
      const Field& f = rec.fields[i];
      // Fields flagged kOlderName can still be matched by the reader but are not written as
      // children; the second list of a pair is written together with the first.
      if (f.flags & (kOlderName | kPairedWithPrevious)) continue;
      if (f.flags & kPairedWithNext) {
        // Relies on the next field being the other text list of the pair, as Pairs casts both
        // without checking.
        Pairs(f, rec.fields[i + 1], obj);
      } else {
        Child(f, obj);
      }
    }
    Close(name);
  }

 private:
  void Child(const Field& f, void* obj) {
    const void* m = f.at(obj);
    switch (f.kind) {
      case Kind::Attr:
      case Kind::XmlName:
        return;
      case Kind::Text: {
        const auto& v = *static_cast<const std::string*>(m);
        if (!v.empty() || (f.flags & kAlways)) Leaf(f, v);
        return;
      }
      // Presence decides here, not content: an optional that holds an empty string still gives an
      // element, unlike Kind::Text.
      case Kind::OptText: {
        const auto& v = *static_cast<const std::optional<std::string>*>(m);
        if (v) Leaf(f, *v);
        return;
      }
      case Kind::Chardata:
        AppendEscapedXML(out_, *static_cast<const std::string*>(m));
        return;
      // Copied verbatim, neither escaped nor re-indented, so the member must already hold
      // well-formed XML.
      case Kind::Inner:
        out_.append(*static_cast<const std::string*>(m));
        return;
      case Kind::Int: {
        const auto v = *static_cast<const std::int64_t*>(m);
        if (v == 0 && !(f.flags & kAlways)) return;
        // Room for the longest 64-bit value, 20 characters with its sign, so the to_chars result
        // needs no check.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        Leaf(f, std::string_view(buf, r.ptr - buf));
        return;
      }
      case Kind::Time: {
        const auto& t = *static_cast<const model::Time*>(m);
        // IsZero ignores the offset, so a zero instant is left out whatever its Offset.
        if (!t.IsZero() || (f.flags & kAlways)) Leaf(f, FormatRFC3339(t));
        return;
      }
      // Empty entries are written too, which keeps the number of elements equal to the number of
      // entries.
      case Kind::TextList:
        for (const auto& v : *static_cast<const std::vector<std::string>*>(m)) Leaf(f, v);
        return;
      // A record held by value has no absent state, so its element is written even when all its
      // fields are empty.
      case Kind::Value:
        Element(f.xml, Namespace(f), m, *f.sub);
        return;
      case Kind::Sub:
      case Kind::List: {
        const std::size_t n = f.seq->count(m);
        for (std::size_t k = 0; k < n; ++k) Element(f.xml, Namespace(f), f.seq->item(m, k), *f.sub);
        return;
      }
    }
  }

  // Two text lists as pairs: a[0], b[0], a[1], b[1], ... (an entry that the other list lacks
  // is written alone).
  void Pairs(const Field& a, const Field& b, void* obj) {
    const auto& va = *static_cast<const std::vector<std::string>*>(a.at(obj));
    const auto& vb = *static_cast<const std::vector<std::string>*>(b.at(obj));
    // With two entries in a and one in b the order is a[0], b[0], a[1].
    for (std::size_t k = 0; k < va.size() || k < vb.size(); ++k) {
      if (k < va.size()) Leaf(a, va[k]);
      if (k < vb.size()) Leaf(b, vb[k]);
    }
  }

  // Reads f.sub unless kDsig is set, so it suits only fields that have a record table; Leaf picks
  // its namespace itself.
  std::string_view Namespace(const Field& f) const { return (f.flags & kDsig) ? kDsigNamespace : f.sub->ns; }

  void Leaf(const Field& f, std::string_view value) {
    Open(f.xml, (f.flags & kDsig) ? kDsigNamespace : std::string_view());
    out_.push_back('>');
    AppendEscapedXML(out_, value);
    Close(f.xml);
  }

  // The start tag up to its attributes.
  void Open(std::string_view name, std::string_view ns) {
    // The line is indented at the parent's depth before the depth grows for the children.
    if (indent_) {
      NewLine();
      ++depth_;
      indentedIn_ = true;
    }
    out_.append("<").append(name);
    if (!ns.empty()) out_.append(" xmlns=\"").append(ns).append("\"");
  }

  void Close(std::string_view name) {
    if (indent_) {
      --depth_;
      // The flag is still set when no child element was opened since the start tag, so the end tag
      // stays on the same line. For b inside a, closing b clears it, and closing a then starts a
      // new line.
      if (indentedIn_) indentedIn_ = false;
      else NewLine();
    }
    out_.append("</").append(name).append(">");
  }

  void NewLine() {
    // Skipped the first time, so the output does not begin with an empty line.
    if (putNewline_) out_.push_back('\n');
    putNewline_ = true;
    out_.append(2 * depth_, ' ');
  }

  std::string& out_;
  bool indent_;
  std::size_t depth_ = 0;
  bool putNewline_ = false;
  bool indentedIn_ = false;
};

}  // namespace

// Appends to out without clearing it. The record must be of the type that rec describes, since
// members are reached through untyped pointers.
void WriteXML(std::string& out, const void* record, const Record& rec, Layout layout) {
  Writer(out, layout).Element(rec.name, rec.ns, record, rec);
}

}  // namespace tucano::model::engine
