// The generic XML reader: libxml2 parses the text and reports its elements as SAX2 events,
// which fill the record directly by walking its field table (no document tree is built:
// that halves the time of a read). Elements and attributes match by local name.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "model/data_hora_resposta.hpp"
#include "model/engine.hpp"
#include "model/limits.hpp"
#include "model/time.hpp"

namespace tucano::model::engine {
namespace {

std::string_view Str(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view(); }

Result<std::int64_t> ParseInteger(std::string_view elem, std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && std::strchr(" \t\r\n", t.front())) t.remove_prefix(1);
  while (!t.empty() && std::strchr(" \t\r\n", t.back())) t.remove_suffix(1);
  if (text.empty()) return 0;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    return Failf("campo <{}>: número inteiro inválido: {:?}", elem, text);
  }
  return v;
}

// One open element that is being read into something.
struct Frame {
  const Field* field;     // the field it fills (nullptr for the root)
  void* target;           // the record (record frames) or the member (leaf frames)
  const Record* rec;      // the record's table; nullptr for a leaf frame
  std::string text;       // the leaf's text, or the record's own text when it has a Chardata field
  bool keepText = true;   // leaves and records with a Chardata field
  std::size_t hint = 0;   // children usually come in table order: the search starts at the last match
  std::size_t innerStart = 0;
};

class Reader {
 public:
  Reader(xmlParserCtxt* ctxt, std::string_view source, void* record, const Record& rec)
      : ctxt_(ctxt), source_(source), record_(record), rec_(rec) {
    frames_.reserve(16);
  }

  const std::optional<Error>& Failure() const { return failure_; }
  const std::optional<Error>& SyntaxError() const { return syntax_; }

  static void OnStart(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar* uri, int nbNs,
                      const xmlChar** ns, int nbAttrs, int, const xmlChar** attrs) {
    static_cast<Reader*>(ctx)->Start(Str(local), Str(uri), nbNs, ns, nbAttrs, attrs);
  }
  static void OnEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { static_cast<Reader*>(ctx)->End(); }
  static void OnText(void* ctx, const xmlChar* ch, int len) { static_cast<Reader*>(ctx)->Text(ch, len); }
  // Keeps the first fatal error (a well-formedness error; the later ones follow from it).
  // Namespace errors such as an undeclared prefix are not fatal and do not fail the read.
  static void OnError(void* ctx, xmlError* e) {
    auto* r = static_cast<Reader*>(ctx);
    if (r->syntax_ || e->level != XML_ERR_FATAL) return;
    std::string msg = e->message ? e->message : "";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    r->syntax_ = Error::Format("XML mal formado (linha {}): {}", e->line, msg);
  }

 private:
  void Start(std::string_view local, std::string_view uri, int nbNs, const xmlChar** ns, int nbAttrs,
             const xmlChar** attrs) {
    if (skip_ > 0) {
      ++skip_;
      return;
    }
    if (frames_.empty()) {
      if (!rec_.anyRoot && local != rec_.name) {
        return Stop(Error::Format("elemento raiz <{}> inesperado: esperado <{}>", local, rec_.name));
      }
      if (!rec_.ns.empty() && uri != rec_.ns) {
        return Stop(Error::Format("elemento raiz <{}> fora do namespace {}", local, rec_.ns));
      }
      return OpenRecord(nullptr, record_, rec_, local, uri, nbNs, ns, nbAttrs, attrs);
    }
    Frame& top = frames_.back();
    const Field* f = top.rec ? FindChild(top, local) : nullptr;
    if (!f || ((f->flags & kDsig) && uri != kDsigNamespace) || ((f->flags & kNfeNs) && uri != kNfeNamespace)) {
      skip_ = 1;  // unknown here (or an element inside a leaf): skipped with all it holds
      return;
    }
    void* m = f->at(top.target);
    switch (f->kind) {
      case Kind::Value:
        return OpenRecord(f, m, *f->sub, local, uri, nbNs, ns, nbAttrs, attrs);
      case Kind::Sub:
        return OpenRecord(f, f->seq->add(m), *f->sub, local, uri, nbNs, ns, nbAttrs, attrs);
      case Kind::List:
        if (f->xml == "det" && f->seq->count(m) >= kMaxItens) return Stop(TooManyItems());
        if (f->seq->entrySize >= kLargeEntry && f->seq->count(m) == 0) f->seq->reserve(m, CountAhead(local));
        return OpenRecord(f, f->seq->add(m), *f->sub, local, uri, nbNs, ns, nbAttrs, attrs);
      default:
        frames_.push_back(Frame{f, m, nullptr, {}});
    }
  }

  void OpenRecord(const Field* field, void* obj, const Record& rec, std::string_view local, std::string_view uri,
                  int nbNs, const xmlChar** ns, int nbAttrs, const xmlChar** attrs) {
    if (rec.traits & (kHasXmlName | kHasXmlns)) {
      for (std::size_t i = 0; i < rec.count; ++i) {
        const Field& f = rec.fields[i];
        if (f.kind == Kind::XmlName) {
          auto* v = static_cast<model::XMLName*>(f.at(obj));
          v->Space = uri;
          v->Local = local;
        } else if (f.kind == Kind::Attr && f.xml == "xmlns") {
          auto& v = *static_cast<std::string*>(f.at(obj));
          v.clear();  // the default namespace declared on this element, if any
          for (int k = 0; k < nbNs; ++k) {
            if (ns[2 * k] == nullptr) v = Str(ns[2 * k + 1]);
          }
        }
      }
    }
    if (rec.traits & kHasAttr) {
      for (int k = 0; k < nbAttrs; ++k) {
        const xmlChar** a = attrs + 5 * k;  // localname, prefix, URI, value, end of value
        if (const Field* f = FindAttr(rec, Str(a[0]))) {
          static_cast<std::string*>(f->at(obj))->assign(reinterpret_cast<const char*>(a[3]), a[4] - a[3]);
        }
      }
    }
    Frame& frame = frames_.emplace_back(Frame{field, obj, &rec, {}});
    frame.keepText = rec.traits & kHasChardata;
    if (rec.traits & kHasInner) frame.innerStart = Offset() + 1;  // just after the '>'
  }

  void Text(const xmlChar* ch, int len) {
    if (skip_ > 0 || frames_.empty() || !frames_.back().keepText) return;
    frames_.back().text.append(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
  }

  void End() {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    Frame& top = frames_.back();
    if (top.rec) {
      CloseRecord(top);
    } else if (auto ok = SetLeaf(*top.field, top.target, std::move(top.text)); !ok) {
      return Stop(std::move(ok.error()));
    }
    frames_.pop_back();
  }

  void CloseRecord(Frame& top) {
    if (!(top.rec->traits & (kHasChardata | kHasInner))) return;
    for (std::size_t i = 0; i < top.rec->count; ++i) {
      const Field& f = top.rec->fields[i];
      if (f.kind == Kind::Chardata) {
        *static_cast<std::string*>(f.at(top.target)) = top.text;
      } else if (f.kind == Kind::Inner) {
        // The raw text between the start tag and the end tag that was just read, cut from the
        // caller's text (libxml2 drops the part of its own buffer it has read). Offsets are
        // those of the decoded input, so a document in another encoding cannot be cut.
        if (ctxt_->input->buf != nullptr && ctxt_->input->buf->encoder != nullptr) {
          return Stop(Error::Format("campo <{}>: o XML interno só pode ser lido de um documento UTF-8", f.xml));
        }
        const std::string_view whole = source_.substr(0, std::min(Offset(), source_.size()));
        const std::size_t close = whole.rfind('<');
        *static_cast<std::string*>(f.at(top.target)) =
            close != std::string_view::npos && close >= top.innerStart ? whole.substr(top.innerStart, close - top.innerStart)
                                                                       : std::string_view();
      }
    }
  }

  static Result<void> SetLeaf(const Field& f, void* m, std::string text) {
    switch (f.kind) {
      case Kind::Text:
        *static_cast<std::string*>(m) = std::move(text);
        break;
      case Kind::OptText:
        *static_cast<std::optional<std::string>*>(m) = std::move(text);
        break;
      case Kind::TextList:
        static_cast<std::vector<std::string>*>(m)->push_back(std::move(text));
        break;
      case Kind::Int: {
        auto v = ParseInteger(f.xml, text);
        if (!v) return Fail(std::move(v.error()));
        *static_cast<std::int64_t*>(m) = *v;
        break;
      }
      case Kind::Time: {
        auto v = ParseDataHoraResposta(text);
        if (!v) return Fail(Error::Wrap(std::move(v.error()), fmt::format("campo <{}>", f.xml)));
        *static_cast<model::Time*>(m) = *v;
        break;
      }
      default:
        break;
    }
    return {};
  }

  void Stop(Error e) {
    if (!failure_) failure_ = std::move(e);
    xmlStopParser(ctxt_);
  }

  // Entries of large records (an item is ~19 KB) are reserved up front, since moving them
  // as the list grows costs more than the whole parse. The count of start tags of that name
  // in the rest of the input is only a capacity hint (bounded; the NF-e allows 990 items).
  static constexpr std::size_t kLargeEntry = 4096;
  std::size_t CountAhead(std::string_view local) const {
    const std::string_view rest(reinterpret_cast<const char*>(ctxt_->input->cur),
                                static_cast<std::size_t>(ctxt_->input->end - ctxt_->input->cur));
    std::size_t n = 1;
    for (std::size_t at = rest.find('<'); at != std::string_view::npos && n < 1000; at = rest.find('<', at + 1)) {
      if (rest.compare(at + 1, local.size(), local) != 0) continue;
      const std::size_t after = at + 1 + local.size();
      if (after < rest.size() && rest[after] != '\0' && std::strchr(" \t\r\n/>", rest[after])) ++n;
    }
    return n;
  }

  // Byte offset of the parser in the input.
  std::size_t Offset() const {
    return static_cast<std::size_t>(ctxt_->input->consumed) + static_cast<std::size_t>(ctxt_->input->cur - ctxt_->input->base);
  }

  static bool IsChild(const Field& f) {
    return f.kind != Kind::Attr && f.kind != Kind::Chardata && f.kind != Kind::Inner && f.kind != Kind::XmlName;
  }

  static bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0;
  }

  static const Field* FindAttr(const Record& rec, std::string_view name) {
    for (std::size_t i = 0; i < rec.count; ++i) {
      const Field& f = rec.fields[i];
      if (f.kind == Kind::Attr && !name.empty() && SameName(f.xml, name) && name != "xmlns") return &f;
    }
    return nullptr;
  }

  // Children usually come in table order, and list entries repeat: the search starts at the
  // last match.
  static const Field* FindChild(Frame& frame, std::string_view name) {
    const Record& rec = *frame.rec;
    if (name.empty()) return nullptr;
    for (std::size_t k = 0, i = frame.hint; k < rec.count; ++k, ++i) {
      if (i == rec.count) i = 0;
      const Field& f = rec.fields[i];
      if (SameName(f.xml, name) && IsChild(f)) {
        frame.hint = i;
        return &f;
      }
    }
    return nullptr;
  }

  xmlParserCtxt* ctxt_;
  std::string_view source_;
  void* record_;
  const Record& rec_;
  std::vector<Frame> frames_;
  int skip_ = 0;  // depth inside an element that is being skipped
  std::optional<Error> failure_, syntax_;
};

}  // namespace

Result<void> ReadXML(std::string_view xml, void* record, const Record& rec) {
  xmlInitParser();  // once per process; libxml2 guards it
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) return Fail("XML mal formado: documento grande demais");
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size()));
  if (!ctxt) return xml.empty() ? Fail("XML mal formado (linha 1): Document is empty") : Fail("erro ao ler o XML: memória insuficiente");
  // References come decoded only when entities are replaced. No entity can ever be declared
  // (no declaration callback, and userData is not the context, which keeps libxml2 from
  // declaring them itself), so nothing else is expanded and nothing is loaded.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NOENT | XML_PARSE_NONET);
  Reader reader(ctxt, xml, record, rec);
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = &Reader::OnStart;
  sax.endElementNs = &Reader::OnEnd;
  sax.characters = &Reader::OnText;
  sax.ignorableWhitespace = &Reader::OnText;
  sax.cdataBlock = &Reader::OnText;
  sax.serror = &Reader::OnError;
  xmlSAXHandlerPtr own = ctxt->sax;
  ctxt->sax = &sax;
  ctxt->userData = &reader;
  xmlParseDocument(ctxt);
  ctxt->sax = own;
  const bool wellFormed = ctxt->wellFormed;
  xmlFreeParserCtxt(ctxt);
  if (reader.Failure()) return Fail(*reader.Failure());
  if (!wellFormed) return Fail(reader.SyntaxError() ? *reader.SyntaxError() : Error("XML mal formado"));
  return {};
}

}  // namespace tucano::model::engine
