// The field tables against the official schemas themselves: the XSDs of tests/data/schemas
// are read with libxml2 and, for every group the model writes (from the NF-e and from each
// SEFAZ message, down to the leaves), the schema's child elements are compared with the
// table: the same names, none missing, none extra, and the table's order keeping every
// order the schema imposes (the branches of a choice may share names, so the schema gives
// a partial order; a table is one order that satisfies it). Attributes are compared by name.
// A difference fails naming the group (its path from the root) and the element.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "model/engine.hpp"

namespace tucano::model {
namespace {

namespace fs = std::filesystem;
using engine::Field;
using engine::Kind;
using engine::Record;

constexpr std::string_view kXs = "http://www.w3.org/2001/XMLSchema";

std::string_view Str(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

bool IsXs(const xmlNode* n, std::string_view local) {
  return n->type == XML_ELEMENT_NODE && n->ns != nullptr && Str(n->ns->href) == kXs && Str(n->name) == local;
}

std::string Attr(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  std::string out(Str(v));
  xmlFree(v);
  return out;
}

// A qualified name: namespace URI and local part.
using QName = std::pair<std::string, std::string>;

// One entry schema file with everything it includes and imports: its global complex types
// and elements by qualified name.
class Schema {
 public:
  explicit Schema(const std::string& file) { Load(Dir() / file); }
  ~Schema() {
    for (xmlDoc* d : docs_) xmlFreeDoc(d);
  }
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  static fs::path Dir() { return fs::path(TUCANO_SOURCE_DIR) / "tests/data/schemas"; }

  const xmlNode* Element(const QName& q) const {
    auto it = elements_.find(q);
    return it == elements_.end() ? nullptr : it->second;
  }
  const xmlNode* ComplexType(const QName& q) const {
    auto it = types_.find(q);
    return it == types_.end() ? nullptr : it->second;
  }

  // The name of a QName-valued attribute (type, ref) resolved against the node's namespaces;
  // an unqualified name in an included schema without a target namespace takes the
  // namespace of the schema that includes it.
  QName Resolve(const xmlNode* n, const std::string& value) const {
    const auto colon = value.find(':');
    const std::string prefix = colon == std::string::npos ? "" : value.substr(0, colon);
    const std::string local = colon == std::string::npos ? value : value.substr(colon + 1);
    xmlNs* ns = xmlSearchNs(n->doc, const_cast<xmlNode*>(n),
                            prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
    if (ns != nullptr) return {std::string(Str(ns->href)), local};
    auto it = chameleon_.find(n->doc);
    return {it == chameleon_.end() ? std::string() : it->second, local};
  }

 private:
  void Load(const fs::path& path, const std::string& includer = {}) {
    const std::string key = fs::weakly_canonical(path).string();
    if (!loaded_.insert(key).second) return;
    xmlDoc* doc = xmlReadFile(key.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (doc == nullptr) {
      ADD_FAILURE() << "schema ilegível: " << key;
      return;
    }
    docs_.push_back(doc);
    const xmlNode* root = xmlDocGetRootElement(doc);
    std::string target = Attr(root, "targetNamespace");
    if (target.empty() && !includer.empty()) {
      target = includer;
      chameleon_.emplace(doc, target);
    }
    for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
      if (IsXs(n, "include")) {
        Load(path.parent_path() / Attr(n, "schemaLocation"), target);
      } else if (IsXs(n, "import")) {
        Load(path.parent_path() / Attr(n, "schemaLocation"));
      } else if (IsXs(n, "complexType")) {
        types_.emplace(QName{target, Attr(n, "name")}, n);
      } else if (IsXs(n, "element")) {
        elements_.emplace(QName{target, Attr(n, "name")}, n);
      }
    }
  }

  std::set<std::string> loaded_;
  std::vector<xmlDoc*> docs_;
  std::map<QName, const xmlNode*> types_;
  std::map<QName, const xmlNode*> elements_;
  std::map<const xmlDoc*, std::string> chameleon_;
};

// The children of one complex type, flattened: the element names in document order (a
// name that several choice branches share appears once, with the declaration first met),
// the order constraints (a before b) that the sequences impose, and the attribute names.
struct Children {
  std::vector<std::string> Names;
  std::map<std::string, const xmlNode*> Decl;  // the xs:element (resolved through ref)
  std::set<std::pair<std::string, std::string>> Before;
  std::set<std::string> Attributes;
  bool Any = false;  // an xs:any: the content is not described
};

class Flattener {
 public:
  Flattener(const Schema& schema, Children& out) : schema_(schema), out_(out) {}

  void Type(const xmlNode* ct) {
    for (const xmlNode* n = ct->children; n != nullptr; n = n->next) {
      if (IsXs(n, "sequence") || IsXs(n, "choice") || IsXs(n, "all") || IsXs(n, "element") || IsXs(n, "any")) {
        Particle(n);
      } else if (IsXs(n, "attribute")) {
        out_.Attributes.insert(Attr(n, "name"));
      } else if (IsXs(n, "simpleContent")) {
        for (const xmlNode* e = n->children; e != nullptr; e = e->next) {
          for (const xmlNode* a = e->children; a != nullptr; a = a->next) {
            if (IsXs(a, "attribute")) out_.Attributes.insert(Attr(a, "name"));
          }
        }
      }
    }
  }

 private:
  // The element names inside a particle, recording the sequences' constraints on the way.
  std::vector<std::string> Particle(const xmlNode* n) {
    std::vector<std::string> all;
    if (IsXs(n, "element")) {
      std::string name = Attr(n, "name");
      const xmlNode* decl = n;
      if (name.empty()) {
        const QName ref = schema_.Resolve(n, Attr(n, "ref"));
        name = ref.second;
        decl = schema_.Element(ref);
        if (decl == nullptr) ADD_FAILURE() << "elemento global ausente no schema: " << ref.second;
      }
      if (out_.Decl.emplace(name, decl).second) out_.Names.push_back(name);
      all.push_back(name);
    } else if (IsXs(n, "any")) {
      out_.Any = true;
    } else {
      const bool sequence = IsXs(n, "sequence");
      for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || IsXs(c, "annotation")) continue;
        std::vector<std::string> part = Particle(c);
        if (sequence) {
          for (const auto& a : all) {
            for (const auto& b : part) {
              if (a != b) out_.Before.emplace(a, b);
            }
          }
        }
        all.insert(all.end(), part.begin(), part.end());
      }
    }
    return all;
  }

  const Schema& schema_;
  Children& out_;
};

// The complex type of an element declaration (named or anonymous); null for a leaf.
const xmlNode* TypeOf(const Schema& schema, const xmlNode* decl) {
  if (decl == nullptr) return nullptr;
  const std::string type = Attr(decl, "type");
  if (!type.empty()) return schema.ComplexType(schema.Resolve(decl, type));
  for (const xmlNode* c = decl->children; c != nullptr; c = c->next) {
    if (IsXs(c, "complexType")) return c;
  }
  return nullptr;
}

// A field that is a child element of the record's element (not an attribute, the element's
// own text, or a JSON-only name).
bool IsElement(const Field& f) {
  return f.kind != Kind::Attr && f.kind != Kind::Chardata && f.kind != Kind::XmlName;
}
bool IsGroup(const Field& f) { return f.kind == Kind::Sub || f.kind == Kind::Value || f.kind == Kind::List; }

// Walks a record and its sub-records beside the schema's types, collecting differences.
class Comparer {
 public:
  explicit Comparer(const Schema& schema) : schema_(schema) {}

  void Compare(const std::string& path, const Record& rec, const xmlNode* ct) {
    if (!seen_.emplace(&rec, ct).second) return;
    Children kids;
    Flattener(schema_, kids).Type(ct);
    if (kids.Any) return;  // content left open by the schema

    std::vector<const Field*> model;
    std::map<std::string, std::size_t> index;
    std::set<std::string> attributes;
    for (std::size_t i = 0; i < rec.count; ++i) {
      const Field& f = rec.fields[i];
      if (f.kind == Kind::Attr) {
        if (f.xml != "xmlns") attributes.emplace(f.xml);
      } else if (IsElement(f) && !(f.flags & engine::kOlderName) && index.emplace(std::string(f.xml), model.size()).second) {
        model.push_back(&f);
      }
    }

    for (const auto& name : kids.Names) {
      if (!index.contains(name)) Diff(path, "falta o elemento " + name);
    }
    for (const Field* f : model) {
      if (!kids.Decl.contains(std::string(f->xml))) Diff(path, "elemento fora do schema: " + std::string(f->xml));
    }
    for (const auto& [a, b] : kids.Before) {
      auto ia = index.find(a), ib = index.find(b);
      if (ia != index.end() && ib != index.end() && ia->second > ib->second) {
        Diff(path, "ordem: " + a + " vem antes de " + b);
      }
    }
    for (const auto& a : kids.Attributes) {
      if (!attributes.contains(a)) Diff(path, "falta o atributo " + a);
    }
    for (const auto& a : attributes) {
      if (!kids.Attributes.contains(a)) Diff(path, "atributo fora do schema: " + a);
    }

    for (const Field* f : model) {
      const std::string name(f->xml);
      auto decl = kids.Decl.find(name);
      if (decl == kids.Decl.end()) continue;
      const xmlNode* sub = TypeOf(schema_, decl->second);
      if (IsGroup(*f)) {
        if (sub == nullptr) {
          Diff(path, "o grupo " + name + " é uma folha no schema");
        } else {
          Compare(path + "/" + name, *f->sub, sub);
        }
      } else if (sub != nullptr && f->kind != Kind::Inner) {
        Diff(path, "a folha " + name + " é um grupo no schema");
      }
    }
  }

  const std::vector<std::string>& Differences() const { return diffs_; }

 private:
  void Diff(const std::string& path, const std::string& what) { diffs_.push_back(path + ": " + what); }

  const Schema& schema_;
  std::set<std::pair<const Record*, const xmlNode*>> seen_;
  std::vector<std::string> diffs_;
};

struct Root {
  const char* File;     // entry schema in tests/data/schemas
  const char* Element;  // global element of the NF-e namespace
  const Record& Table;
};

constexpr std::string_view kNfe = "http://www.portalfiscal.inf.br/nfe";

// Differences kept on purpose, with the reason. One protNFe record serves the answer to a
// sending (whose schema ends infProt with cMsg and xMsg) and the answer to a query (whose
// schema has neither); both are written only when filled, and a query's answer never
// carries them.
const std::set<std::string> kAccepted = {
    "retConsSitNFe/protNFe/infProt: elemento fora do schema: cMsg",
    "retConsSitNFe/protNFe/infProt: elemento fora do schema: xMsg",
};

TEST(SchemaTables, EveryGroupMatchesTheOfficialSchema) {
  const Root roots[] = {
      {"nfe_v4.00.xsd", "NFe", engine::RecordOf<NFe>()},
      {"enviNFe_v4.00.xsd", "enviNFe", engine::RecordOf<EnviNFe>()},
      {"retEnviNFe_v4.00.xsd", "retEnviNFe", engine::RecordOf<TRetEnviNFe>()},
      {"procNFe_v4.00.xsd", "nfeProc", engine::RecordOf<NfeProc>()},
      {"consSitNFe_v4.00.xsd", "consSitNFe", engine::RecordOf<ConsSitNFe>()},
      {"retConsSitNFe_v4.00.xsd", "retConsSitNFe", engine::RecordOf<RetConsSitNFe>()},
      {"consStatServ_v4.00.xsd", "consStatServ", engine::RecordOf<ConsStatServ>()},
      {"retConsStatServ_v4.00.xsd", "retConsStatServ", engine::RecordOf<RetConsStatServ>()},
      {"eventoCancNFe_v1.00.xsd", "evento", engine::RecordOf<EventoNFe>()},
      {"retEnvEventoCancNFe_v1.00.xsd", "retEnvEvento", engine::RecordOf<RetEnvEvento>()},
      {"procEventoCancNFe_v1.00.xsd", "procEventoNFe", engine::RecordOf<ProcEventoNFe>()},
      {"inutNFe_v4.00.xsd", "inutNFe", engine::RecordOf<InutNFe>()},
      {"retInutNFe_v4.00.xsd", "retInutNFe", engine::RecordOf<RetInutNFe>()},
  };
  std::set<std::string> accepted;
  for (const Root& root : roots) {
    SCOPED_TRACE(root.File);
    const Schema schema(root.File);
    const xmlNode* decl = schema.Element({std::string(kNfe), root.Element});
    ASSERT_NE(decl, nullptr) << root.Element;
    const xmlNode* ct = TypeOf(schema, decl);
    ASSERT_NE(ct, nullptr) << root.Element;
    EXPECT_EQ(root.Table.name, root.Element);
    Comparer cmp(schema);
    cmp.Compare(root.Element, root.Table, ct);
    for (const auto& d : cmp.Differences()) {
      if (kAccepted.contains(d)) {
        accepted.insert(d);
      } else {
        ADD_FAILURE() << d;
      }
    }
  }
  EXPECT_EQ(accepted, kAccepted) << "uma diferença aceita deixou de existir: tire-a da lista";
}

// The first element declaration named `name` at or below `n`, depth first.
const xmlNode* FindDeclaration(const xmlNode* n, std::string_view name) {
  for (; n != nullptr; n = n->next) {
    if (IsXs(n, "element") && Attr(n, "name") == name) return n;
    if (const xmlNode* found = FindDeclaration(n->children, name)) return found;
  }
  return nullptr;
}

// The comparison itself: a table that breaks the schema's order or names is caught.
TEST(SchemaTables, ADifferenceIsReportedWithGroupAndElement) {
  const Schema schema("nfe_v4.00.xsd");
  constexpr Field kSwapped[] = {
      engine::Text<&RefECF::NECF>("nECF"),
      engine::Text<&RefECF::Mod>("mod"),
      engine::Text<&RefECF::NCOO>("nCOOx"),
  };
  const Record swapped{"refECF", kSwapped, std::size(kSwapped), {}, false, 0};
  // refECF is an anonymous type inside NFref inside ide: find its declaration.
  const xmlNode* ct = TypeOf(schema, schema.Element({std::string(kNfe), "NFe"}));
  ASSERT_NE(ct, nullptr);
  const xmlNode* refECF = FindDeclaration(xmlDocGetRootElement(ct->doc), "refECF");
  ASSERT_NE(refECF, nullptr);
  Comparer cmp(schema);
  cmp.Compare("refECF", swapped, TypeOf(schema, refECF));
  std::vector<std::string> diffs = cmp.Differences();
  std::sort(diffs.begin(), diffs.end());
  EXPECT_EQ(diffs, (std::vector<std::string>{"refECF: elemento fora do schema: nCOOx", "refECF: falta o elemento nCOO",
                                             "refECF: ordem: mod vem antes de nECF"}));
}

}  // namespace
}  // namespace tucano::model
