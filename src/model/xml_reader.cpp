// The generic XML reader: parses the text into a libxml2 tree and fills a record by
// walking its field table, matching elements and attributes by local name.
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "model/engine.hpp"
#include "model/time.hpp"

namespace tucano::model::engine {
namespace {

std::string_view Name(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view(); }

std::string_view Namespace(const xmlNode* n) { return n->ns ? Name(n->ns->href) : std::string_view(); }

// The element's own text: its text and CDATA children, nested elements left out.
std::string OwnText(const xmlNode* n) {
  const xmlNode* c = n->children;
  if (c && !c->next && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)) return std::string(Name(c->content));
  std::string text;
  for (; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) text.append(Name(c->content));
  }
  return text;
}

std::string AttrText(const xmlAttr* a) {
  const xmlNode* c = a->children;
  if (c && !c->next && c->type == XML_TEXT_NODE) return std::string(Name(c->content));
  std::string text;
  for (; c; c = c->next) {
    if (c->type == XML_TEXT_NODE) text.append(Name(c->content));
  }
  return text;
}

// The element's content as XML text.
std::string InnerXML(xmlNode* n) {
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buf(xmlBufferCreate(), &xmlBufferFree);
  for (xmlNode* c = n->children; c; c = c->next) xmlNodeDump(buf.get(), n->doc, c, 0, 0);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf.get())), xmlBufferLength(buf.get()));
}

// The default namespace declared on the element itself (its xmlns attribute), or "".
std::string DeclaredDefaultNamespace(const xmlNode* n) {
  for (const xmlNs* ns = n->nsDef; ns; ns = ns->next) {
    if (ns->prefix == nullptr) return std::string(Name(ns->href));
  }
  return {};
}

Result<std::int64_t> ParseInteger(std::string_view elem, std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && std::strchr(" \t\r\n", t.front())) t.remove_prefix(1);
  while (!t.empty() && std::strchr(" \t\r\n", t.back())) t.remove_suffix(1);
  if (t.empty() && text.empty()) return 0;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || (t.front() == '-' && t.size() == 1)) {
    return Failf("campo <{}>: número inteiro inválido: {:?}", elem, text);
  }
  return v;
}

class Reader {
 public:
  Result<void> Fill(xmlNode* node, void* obj, const Record& rec) {
    for (std::size_t i = 0; i < rec.count; ++i) {
      const Field& f = rec.fields[i];
      if (f.kind == Kind::XmlName) {
        auto* v = static_cast<model::XMLName*>(f.at(obj));
        v->Space = Namespace(node);
        v->Local = Name(node->name);
      } else if (f.kind == Kind::Chardata) {
        *static_cast<std::string*>(f.at(obj)) = OwnText(node);
      } else if (f.kind == Kind::Inner) {
        *static_cast<std::string*>(f.at(obj)) = InnerXML(node);
      } else if (f.kind == Kind::Attr && f.xml == "xmlns") {
        *static_cast<std::string*>(f.at(obj)) = DeclaredDefaultNamespace(node);
      }
    }
    for (const xmlAttr* a = node->properties; a; a = a->next) {
      if (const Field* f = Find(rec, Name(a->name), true)) *static_cast<std::string*>(f->at(obj)) = AttrText(a);
    }
    std::size_t hint = 0;
    for (xmlNode* c = node->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const Field* f = FindChild(rec, Name(c->name), hint);
      if (!f) continue;
      if ((f->flags & kDsig) && Namespace(c) != kDsigNamespace) continue;
      if ((f->flags & kNfeNs) && Namespace(c) != kNfeNamespace) continue;
      if (auto ok = Set(*f, c, f->at(obj)); !ok) return ok;
    }
    return {};
  }

 private:
  Result<void> Set(const Field& f, xmlNode* c, void* m) {
    switch (f.kind) {
      case Kind::Text:
        *static_cast<std::string*>(m) = OwnText(c);
        break;
      case Kind::OptText:
        *static_cast<std::optional<std::string>*>(m) = OwnText(c);
        break;
      case Kind::TextList:
        static_cast<std::vector<std::string>*>(m)->push_back(OwnText(c));
        break;
      case Kind::Int: {
        auto v = ParseInteger(f.xml, OwnText(c));
        if (!v) return Fail(std::move(v.error()));
        *static_cast<std::int64_t*>(m) = *v;
        break;
      }
      case Kind::Time: {
        auto v = ParseRFC3339(OwnText(c));
        if (!v) return Fail(Error::Wrap(std::move(v.error()), fmt::format("campo <{}>", f.xml)));
        *static_cast<model::Time*>(m) = *v;
        break;
      }
      case Kind::Value:
        return Fill(c, m, *f.sub);
      case Kind::Sub:
      case Kind::List:
        return Fill(c, f.seq->add(m), *f.sub);
      case Kind::Attr:
      case Kind::Chardata:
      case Kind::Inner:
      case Kind::XmlName:
        break;
    }
    return {};
  }

  static bool IsChild(const Field& f) {
    return f.kind != Kind::Attr && f.kind != Kind::Chardata && f.kind != Kind::Inner && f.kind != Kind::XmlName;
  }

  static const Field* Find(const Record& rec, std::string_view name, bool attr) {
    for (std::size_t i = 0; i < rec.count; ++i) {
      const Field& f = rec.fields[i];
      if ((f.kind == Kind::Attr) == attr && f.xml == name && !(attr && name == "xmlns")) return &f;
    }
    return nullptr;
  }

  // Children usually come in table order: the search starts after the last match.
  static const Field* FindChild(const Record& rec, std::string_view name, std::size_t& hint) {
    for (std::size_t k = 0; k < rec.count; ++k) {
      const std::size_t i = (hint + k) % rec.count;
      const Field& f = rec.fields[i];
      if (f.xml == name && IsChild(f)) {
        hint = i;
        return &f;
      }
    }
    return nullptr;
  }
};

// The first error the parser reports (the later ones follow from it).
struct FirstError {
  std::string message;
  int line = 0;
  bool set = false;
};
void KeepFirstError(void* ctxt, xmlError* e) {
  auto* first = static_cast<FirstError*>(static_cast<xmlParserCtxt*>(ctxt)->_private);
  if (first->set || e->level < XML_ERR_ERROR) return;
  first->set = true;
  first->message = e->message ? e->message : "";
  while (!first->message.empty() && (first->message.back() == '\n' || first->message.back() == ' ')) first->message.pop_back();
  first->line = e->line;
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

}  // namespace

Result<void> ReadXML(std::string_view xml, void* record, const Record& rec) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) return Fail("erro ao ler o XML: memória insuficiente");
  FirstError first;
  ctxt->_private = &first;
  ctxt->sax->serror = &KeepFirstError;
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_COMPACT;
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlCtxtReadMemory(ctxt.get(), xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kOptions));
  if (!doc || !ctxt->wellFormed) {
    if (!first.set) return Fail("XML mal formado: documento vazio");
    return Failf("XML mal formado (linha {}): {}", first.line, first.message);
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return Fail("XML mal formado: documento sem elemento raiz");
  if (!rec.anyRoot && Name(root->name) != rec.name) {
    return Failf("elemento raiz <{}> inesperado: esperado <{}>", Name(root->name), rec.name);
  }
  if (!rec.ns.empty() && Namespace(root) != rec.ns) {
    return Failf("elemento raiz <{}> fora do namespace {}", Name(root->name), rec.ns);
  }
  return Reader().Fill(root, record, rec);
}

}  // namespace tucano::model::engine
