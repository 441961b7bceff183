/*
 * Validates notes, event batches and number-voiding requests against XSD schemas embedded in the
 * binary, using libxml2. The schemas are compiled on first use into one shared static; each
 * validator checks that this worked, parses its input with lerDocumento and passes the tree to
 * validar. During validation a callback turns each libxml2 error into a finding with line, path
 * and Portuguese text. Malformed XML is a finding too, whereas a schema that did not compile or a
 * context that could not be allocated makes the call fail. For notes, the selected leaf values are
 * also collected from the same tree.
 */
#include "function/esquema_nfe.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>

#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>

#include <fmt/format.h>

#include "core/embedded.hpp"

namespace tucano::function {
namespace {

// The schema files are served to libxml2 from the binary under this URI prefix: the includes
// and the import of nfe_v4.00.xsd resolve against it, and nothing is read from disk or network.
constexpr std::string_view kPrefixo = "tucano-esquema:///";
constexpr std::string_view kPasta = "schemas/nfe-4.00/";

// Read position in one embedded file. It views the bytes without owning them, so advancing through
// the file copies nothing.
struct Leitura {
  std::string_view resto;
};

// Input callbacks are registered for the whole process, so URIs without the prefix are declined
// here and stay with libxml2's other handlers.
int casar(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(kPrefixo) ? 1 : 0;
}

void* abrir(const char* uri) {
  std::string caminho(kPasta);
  caminho.append(std::string_view(uri).substr(kPrefixo.size()));
  auto conteudo = core::EmbeddedFile(caminho);
  if (!conteudo) return nullptr;
  // libxml2 holds this pointer as its context and hands it back to fechar, which deletes it.
  return new Leitura{*conteudo};
}

int ler(void* ctx, char* buffer, int len) {
  auto* l = static_cast<Leitura*>(ctx);
  // A negative length counts as zero. Once the rest is empty n is 0, which libxml2 takes as the
  // end of the file.
  const std::size_t n = std::min(l->resto.size(), static_cast<std::size_t>(std::max(len, 0)));
  std::memcpy(buffer, l->resto.data(), n);
  l->resto.remove_prefix(n);
  return static_cast<int>(n);
}

int fechar(void* ctx) {
  delete static_cast<Leitura*>(ctx);
  return 0;
}

std::string texto(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

void coletarErroCompilacao(void* ctx, xmlErrorPtr e) {
  auto* msg = static_cast<std::string*>(ctx);
  // The first message is kept and later ones are dropped, since one broken definition tends to
  // cause further errors.
  if (e != nullptr && e->message != nullptr && msg->empty()) *msg = e->message;
}

// The root files compiled, in the order of Raiz.
enum Raiz { kNFe, kEnvEvento, kE110111, kE110112, kInutNFe, kRaizes };
// The enumerator indexes both this array and Esquemas::schema, so a new file needs an enumerator
// before kRaizes and its name at the same position here.
constexpr std::string_view kArquivos[kRaizes] = {"nfe_v4.00.xsd", "envEvento_v1.00.xsd", "e110111_v1.00.xsd",
                                                 "e110112_v1.00.xsd", "inutNFe_v4.00.xsd"};

// An empty erro means that every entry of schema is set; after a failure the entry that failed and
// those after it are null.
struct Esquemas {
  xmlSchemaPtr schema[kRaizes] = {};
  std::string erro;  // "<file>: <reason>" of the first that did not compile
};

xmlSchemaPtr compilar(std::string_view arquivo, std::string& erro) {
  const std::string uri = std::string(kPrefixo) + std::string(arquivo);
  xmlSchemaParserCtxtPtr p = xmlSchemaNewParserCtxt(uri.c_str());
  if (p == nullptr) {
    erro = "memória insuficiente";
    return nullptr;
  }
  // Must be set before xmlSchemaParse, which reports through it; the callback writes straight into
  // the caller's erro.
  xmlSchemaSetParserStructuredErrors(p, coletarErroCompilacao, &erro);
  xmlSchemaPtr s = xmlSchemaParse(p);
  xmlSchemaFreeParserCtxt(p);
  // Warnings can reach the same handler, so a schema that compiled may have left text behind.
  // Without the clear, success would come with a message.
  if (s != nullptr) erro.clear();
  if (s == nullptr && erro.empty()) erro = "esquema inválido";
  while (!erro.empty() && (erro.back() == '\n' || erro.back() == ' ')) erro.pop_back();
  return s;
}

// Every schema compiled once, on first use; read-only afterwards.
const Esquemas& esquemas() {
  // C++ runs this initializer once even when several threads arrive together; the others wait for
  // it. A failure is stored as well, so later calls return the same error instead of compiling
  // again.
  static const Esquemas e = [] {
    Esquemas out;
    xmlInitParser();
    // Registration has to precede the loop: compilar passes only a URI, and libxml2 fetches the
    // root file and its includes through these callbacks.
    if (xmlRegisterInputCallbacks(casar, abrir, ler, fechar) < 0) {
      out.erro = "não foi possível registrar a leitura dos arquivos do esquema";
      return out;
    }
    for (int r = 0; r < kRaizes; ++r) {
      std::string erro;
      out.schema[r] = compilar(kArquivos[r], erro);
      if (out.schema[r] == nullptr) {
        out.erro = fmt::format("{}: {}", kArquivos[r], erro);
        break;
      }
    }
    return out;
  }();
  return e;
}

// ---- paths ------------------------------------------------------------------------------

std::string nomeLocal(const xmlNode* n) { return texto(n->name); }

// The element's name with its position among the siblings of the same name, when it has any.
std::string passo(const xmlNode* n) {
  // The first loop over the siblings finds both the position and whether a number is needed at
  // all: the second of three det gives "det[2]", a single ide stays "ide".
  int antes = 0, total = 0;
  for (const xmlNode* s = n->parent ? n->parent->children : n; s != nullptr; s = s->next) {
    if (s->type != XML_ELEMENT_NODE || !xmlStrEqual(s->name, n->name)) continue;
    ++total;
    if (s == n) antes = total;
  }
  return total > 1 ? nomeLocal(n) + "[" + std::to_string(antes) + "]" : nomeLocal(n);
}

std::string caminhoDe(const xmlNode* n) {
  std::vector<std::string> partes;
  // Climbs from the node to the document, so the steps are gathered innermost first and joined in
  // reverse below. An Id attribute on infNFe gives "NFe/infNFe/@Id".
  for (; n != nullptr && n->type != XML_DOCUMENT_NODE; n = n->parent) {
    if (n->type == XML_ATTRIBUTE_NODE) {
      partes.push_back("@" + nomeLocal(n));
    } else if (n->type == XML_ELEMENT_NODE) {
      partes.push_back(passo(n));
    }
  }
  std::string out;
  for (auto it = partes.rbegin(); it != partes.rend(); ++it) {
    if (!out.empty()) out.push_back('/');
    out += *it;
  }
  return out;
}

// An element with no children also counts as text, so an empty tag is collected as a leaf with an
// empty value.
bool soTexto(const xmlNode* n) {
  for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) return false;
  }
  return true;
}

// Depth-first over the elements, the path kept as it goes.
void coletarFolhas(const xmlNode* pai, std::string& caminho, const std::function<bool(std::string_view)>& selecionar,
                   std::vector<FolhaXML>& out) {
  // Children named alike are numbered in the path ("det[2]"). A group has few distinct names,
  // so they are counted in a short list.
  struct Contagem {
    std::string_view Nome;
    int Total = 0, Visto = 0;
  };
  std::vector<Contagem> nomes;
  // The reference points into a vector that may grow on the next new name, so it must be used at
  // once. In the second pass below all names are already present and nothing is added.
  auto contagem = [&nomes](std::string_view nome) -> Contagem& {
    for (Contagem& n : nomes) {
      if (n.Nome == nome) return n;
    }
    return nomes.emplace_back(Contagem{nome});
  };
  // Totals are needed before any path is written: the first det can only become "det[1]" if it is
  // known that another follows.
  for (const xmlNode* c = pai->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) ++contagem(reinterpret_cast<const char*>(c->name)).Total;
  }
  for (const xmlNode* c = pai->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    const std::string_view nome = reinterpret_cast<const char*>(c->name);
    // One string serves the whole recursion. Its length is noted here and restored at the end of
    // the iteration, so each sibling starts again from the parent's path.
    const std::size_t tamanho = caminho.size();
    caminho.push_back('/');
    caminho.append(nome);
    if (Contagem& n = contagem(nome); n.Total > 1) fmt::format_to(std::back_inserter(caminho), "[{}]", ++n.Visto);
    for (const xmlAttr* a = c->properties; a != nullptr; a = a->next) {
      const std::string_view attr = reinterpret_cast<const char*>(a->name);
      if (!selecionar(attr)) continue;
      // xmlNodeGetContent returns a newly allocated string, which texto copies; it is therefore
      // released with xmlFree after the leaf is stored.
      xmlChar* v = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
      out.push_back(FolhaXML{static_cast<int>(xmlGetLineNo(c)), caminho + "/@" + std::string(attr), std::string(attr),
                             texto(v)});
      xmlFree(v);
    }
    if (soTexto(c)) {
      if (selecionar(nome)) {
        xmlChar* v = xmlNodeGetContent(c);
        out.push_back(FolhaXML{static_cast<int>(xmlGetLineNo(c)), caminho, std::string(nome), texto(v)});
        xmlFree(v);
      }
    } else {
      coletarFolhas(c, caminho, selecionar, out);
    }
    caminho.resize(tamanho);
  }
}

// ---- messages ---------------------------------------------------------------------------

// libxml2's message without the namespaces in braces and the final line feed.
std::string semNamespaces(std::string_view m) {
  std::string out;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '{') {
      const std::size_t fim = m.find('}', i);
      // Braces are dropped only around text containing "://". The value list of an enumeration
      // message, such as {'1', '2'}, also stands in braces and has to survive.
      if (fim != std::string_view::npos && m.substr(i, fim - i).find("://") != std::string_view::npos) {
        i = fim;
        continue;
      }
    }
    out.push_back(m[i]);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The captures take any character: a value may hold line breaks.
struct Traducao {
  // A pattern for the English message and the replacement text, where $1, $2 and $3 stand for the
  // captures in order.
  std::regex de;
  const char* para;
};

// Built once, because compiling this many regular expressions for each message would be costly.
// Each pattern must fit the entire message, so the short "This element is not expected." does not
// capture the longer forms that also list what was expected.
const std::vector<Traducao>& traducoes() {
  static const std::vector<Traducao> t = [] {
    const std::pair<const char*, const char*> pares[] = {
        {R"(This element is not expected\. Expected is one of \( ([\s\S]*) \)\.)",
         "elemento não esperado neste ponto; esperado um destes: $1"},
        {R"(This element is not expected\. Expected is \( ([\s\S]*) \)\.)", "elemento não esperado neste ponto; esperado: $1"},
        {R"(This element is not expected\.)", "elemento não esperado neste ponto"},
        {R"(Missing child element\(s\)\. Expected is one of \( ([\s\S]*) \)\.)",
         "falta elemento filho obrigatório; esperado um destes: $1"},
        {R"(Missing child element\(s\)\. Expected is \( ([\s\S]*) \)\.)", "falta elemento filho obrigatório: $1"},
        {R"(Missing child element\(s\)\.)", "falta elemento filho obrigatório"},
        {R"(\[facet 'pattern'\] The value '([\s\S]*)' is not accepted by the pattern '([\s\S]*)'\.)",
         "o valor '$1' não segue o padrão '$2'"},
        {R"(\[facet 'enumeration'\] The value '([\s\S]*)' is not an element of the set \{([\s\S]*)\}\.)",
         "o valor '$1' não é um dos permitidos: $2"},
        {R"(\[facet 'length'\] The value '([\s\S]*)' has a length of '([\s\S]*)'; this differs from the allowed length of '([\s\S]*)'\.)",
         "o valor '$1' tem $2 caracteres; o tamanho exigido é $3"},
        {R"(\[facet 'length'\] The value has a length of '([\s\S]*)'; this differs from the allowed length of '([\s\S]*)'\.)",
         "o valor tem $1 caracteres; o tamanho exigido é $2"},
        {R"(\[facet 'minLength'\] The value '([\s\S]*)' has a length of '([\s\S]*)'; this underruns the allowed minimum length of '([\s\S]*)'\.)",
         "o valor '$1' tem $2 caracteres; o mínimo é $3"},
        {R"(\[facet 'minLength'\] The value has a length of '([\s\S]*)'; this underruns the allowed minimum length of '([\s\S]*)'\.)",
         "o valor tem $1 caracteres; o mínimo é $2"},
        {R"(\[facet 'maxLength'\] The value '([\s\S]*)' has a length of '([\s\S]*)'; this exceeds the allowed maximum length of '([\s\S]*)'\.)",
         "o valor '$1' tem $2 caracteres; o máximo é $3"},
        {R"(\[facet 'maxLength'\] The value has a length of '([\s\S]*)'; this exceeds the allowed maximum length of '([\s\S]*)'\.)",
         "o valor tem $1 caracteres; o máximo é $2"},
        {R"(\[facet 'totalDigits'\] The value '([\s\S]*)' has more digits than are allowed \('([\s\S]*)'\)\.)",
         "o valor '$1' tem mais dígitos que os $2 permitidos"},
        {R"(\[facet 'fractionDigits'\] The value '([\s\S]*)' has more fractional digits than are allowed \('([\s\S]*)'\)\.)",
         "o valor '$1' tem mais casas decimais que as $2 permitidas"},
        {R"(\[facet 'minInclusive'\] The value '([\s\S]*)' is less than the minimum value allowed \('([\s\S]*)'\)\.)",
         "o valor '$1' é menor que o mínimo $2"},
        {R"(\[facet 'maxInclusive'\] The value '([\s\S]*)' is greater than the maximum value allowed \('([\s\S]*)'\)\.)",
         "o valor '$1' é maior que o máximo $2"},
        {R"('([\s\S]*)' is not a valid value of the local atomic type\.)", "'$1' não é um valor válido para o tipo do campo"},
        {R"('([\s\S]*)' is not a valid value of the (?:atomic|union|list) type '([\s\S]*)'\.)",
         "'$1' não é um valor válido do tipo '$2'"},
        {R"(Character content other than whitespace is not allowed because the content type is 'element-only'\.)",
         "texto não permitido: este elemento só contém outros elementos"},
        {R"(Element content is not allowed, because the content type is a simple type definition\.)",
         "elementos filhos não permitidos: este elemento só contém texto"},
        {R"(No matching global declaration available for the validation root\.)",
         "elemento raiz desconhecido no esquema (esperado NFe no namespace da NF-e)"},
        {R"(The attribute '([\s\S]*)' is required but missing\.)", "falta o atributo obrigatório '$1'"},
        {R"(The attribute '([\s\S]*)' is not allowed\.)", "o atributo '$1' não é permitido"},
    };
    std::vector<Traducao> out;
    for (const auto& [de, para] : pares) out.push_back(Traducao{std::regex(de), para});
    return out;
  }();
  return t;
}

// Called by libxml2 while validar runs, with the vector validar registered as ctx. An error
// without a node keeps an empty Elemento, and findings stay in the order they are reported.
void aoErroValidacao(void* ctx, xmlErrorPtr e) {
  if (e == nullptr) return;
  auto* erros = static_cast<std::vector<ErroValidacao>*>(ctx);
  ErroValidacao out;
  out.Linha = e->line;
  const auto* no = static_cast<const xmlNode*>(e->node);
  if (no != nullptr) out.Elemento = caminhoDe(no);
  out.Mensagem = TraduzirErroEsquema(e->message ? e->message : "");
  erros->push_back(std::move(out));
}

}  // namespace

std::string TraduzirErroEsquema(std::string_view mensagem) {
  // Namespaces go first, so that the names captured below and the translated text are plain, as in
  // "Element 'det': ...".
  std::string m = semNamespaces(mensagem);
  // "Element 'x': ..." or "Element 'x', attribute 'a': ...": the element is named apart.
  std::string atributo;
  if (m.starts_with("Element '")) {
    static const std::regex prefixo(R"(^Element '[^']*'(?:, attribute '([^']*)')?: )");
    std::smatch g;
    if (std::regex_search(m, g, prefixo)) {
      if (g[1].matched) atributo = g[1].str();
      // The suffix still refers to the characters of m, so str() makes a copy before m is
      // overwritten.
      m = g.suffix().str();
    }
  }
  // The first matching pattern wins. "[facet 'maxLength'] The value '12345' has a length of '5';
  // this exceeds the allowed maximum length of '4'." becomes "o valor '12345' tem 5 caracteres; o
  // máximo é 4". A message that fits none stays in English, without its element prefix.
  for (const Traducao& t : traducoes()) {
    if (std::regex_match(m, t.de)) {
      m = std::regex_replace(m, t.de, t.para);
      break;
    }
  }
  return atributo.empty() ? m : "atributo '" + atributo + "': " + m;
}

// Triggers the compilation on the first call and afterwards just reads its result. The validators
// call it before validar, which uses the schema pointers without testing them.
Result<void> CarregarEsquemaNFe() {
  const Esquemas& e = esquemas();
  if (!e.erro.empty()) return Failf("erro ao compilar o esquema da NF-e: {}", e.erro);
  return {};
}

namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// The document read from `xml`, or null after adding the one finding "XML mal formado: ...".
Result<DocPtr> lerDocumento(std::string_view xml, std::vector<ErroValidacao>& erros) {
  // xmlCtxtReadMemory takes the size as an int, so a larger text would be cut or turn negative in
  // the cast.
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) {
    erros.push_back(ErroValidacao{0, "", "XML mal formado: documento grande demais"});
    return DocPtr();
  }
  xmlParserCtxtPtr p = xmlNewParserCtxt();
  if (p == nullptr) return Fail("erro ao ler o XML: memória insuficiente");
  // Parser messages are kept off the standard error stream and network access is off; the cause of
  // a failure is read from the context instead.
  DocPtr doc(xmlCtxtReadMemory(p, xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc || !p->wellFormed) {
    // The error record belongs to the parser context, so line and message are copied into the
    // finding before the context is freed.
    const xmlError* e = xmlCtxtGetLastError(p);
    erros.push_back(ErroValidacao{e != nullptr ? e->line : 0, "",
                                  "XML mal formado: " + semNamespaces(e && e->message ? e->message : "")});
    // A null document inside a successful result tells the callers that the finding is already
    // recorded and there is no tree to validate.
    doc.reset();
  }
  xmlFreeParserCtxt(p);
  return doc;
}

// Validates the whole document, or only the subtree of `elemento` when it is given, against
// the schema `raiz`, adding the findings.
Result<void> validar(Raiz raiz, xmlDoc* doc, xmlNode* elemento, std::vector<ErroValidacao>& erros) {
  // The compiled schema is shared, while the state of one validation lives in this context, so
  // every call creates and frees its own. Findings do not make the call fail; they are appended to
  // erros.
  xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(esquemas().schema[raiz]);
  if (v == nullptr) return Fail("erro ao validar o XML: memória insuficiente");
  xmlSchemaSetValidStructuredErrors(v, aoErroValidacao, &erros);
  if (elemento != nullptr) {
    xmlSchemaValidateOneElement(v, elemento);
  } else {
    xmlSchemaValidateDoc(v, doc);
  }
  xmlSchemaFreeValidCtxt(v);
  return {};
}

bool chamado(const xmlNode* n, std::string_view nome) {
  // Compares the local name alone; namespaces are left to the schema validation.
  return n != nullptr && n->type == XML_ELEMENT_NODE && nome == reinterpret_cast<const char*>(n->name);
}

// Looks at direct children and returns the first with that name, or null.
xmlNode* filho(xmlNode* pai, std::string_view nome) {
  for (xmlNode* c = pai->children; c != nullptr; c = c->next) {
    if (chamado(c, nome)) return c;
  }
  return nullptr;
}

}  // namespace

Result<ValidacaoEsquema> ValidarEsquemaNFe(std::string_view xml,
                                           const std::function<bool(std::string_view)>& selecionar) {
  if (auto ok = CarregarEsquemaNFe(); !ok) return Fail(std::move(ok.error()));
  ValidacaoEsquema out;
  auto doc = lerDocumento(xml, out.Erros);
  if (!doc) return Fail(std::move(doc.error()));
  // Malformed input ends here with its single finding and no leaves.
  if (!*doc) return out;
  if (auto ok = validar(kNFe, doc->get(), nullptr, out.Erros); !ok) return Fail(std::move(ok.error()));
  if (const xmlNode* raiz = xmlDocGetRootElement(doc->get())) {
    // The walk appends "/" and a name for each level, so it needs the root's name to start from:
    // "NFe" grows into "NFe/infNFe/ide".
    std::string caminho = nomeLocal(raiz);
    coletarFolhas(raiz, caminho, selecionar, out.Folhas);
  }
  return out;
}

Result<std::vector<ErroValidacao>> ValidarEsquemaLoteEvento(std::string_view xml) {
  if (auto ok = CarregarEsquemaNFe(); !ok) return Fail(std::move(ok.error()));
  std::vector<ErroValidacao> erros;
  auto doc = lerDocumento(xml, erros);
  if (!doc) return Fail(std::move(doc.error()));
  if (!*doc) return erros;
  // The batch as a whole comes first, then each detEvento against the schema of its own event
  // type. Both passes add to the same list, so the batch's findings precede those of the single
  // events.
  if (auto ok = validar(kEnvEvento, doc->get(), nullptr, erros); !ok) return Fail(std::move(ok.error()));
  xmlNode* lote = xmlDocGetRootElement(doc->get());
  for (xmlNode* ev = lote ? lote->children : nullptr; ev != nullptr; ev = ev->next) {
    // Whitespace between elements appears as text nodes among the children; chamado rejects them,
    // and the null is carried through to the test below.
    xmlNode* inf = chamado(ev, "evento") ? filho(ev, "infEvento") : nullptr;
    xmlNode* det = inf ? filho(inf, "detEvento") : nullptr;
    if (det == nullptr) continue;  // the generic schema reports it
    const xmlNode* tp = filho(inf, "tpEvento");
    // A missing tpEvento yields an empty tipo, which is then reported as a type without a schema.
    // The xmlFree below accepts the null pointer.
    xmlChar* t = tp ? xmlNodeGetContent(tp) : nullptr;
    const std::string tipo = texto(t);
    xmlFree(t);
    if (tipo != "110111" && tipo != "110112") {
      erros.push_back(ErroValidacao{static_cast<int>(xmlGetLineNo(det)), caminhoDe(det),
                                    fmt::format("tpEvento '{}' sem esquema de detEvento", tipo)});
      continue;
    }
    // Only the det subtree is validated, since the rest of the event was covered by the batch
    // schema. "110111" selects kE110111; the test above leaves "110112" as the sole alternative.
    if (auto ok = validar(tipo == "110111" ? kE110111 : kE110112, doc->get(), det, erros); !ok) {
      return Fail(std::move(ok.error()));
    }
  }
  return erros;
}

Result<std::vector<ErroValidacao>> ValidarEsquemaInutilizacao(std::string_view xml) {
  if (auto ok = CarregarEsquemaNFe(); !ok) return Fail(std::move(ok.error()));
  std::vector<ErroValidacao> erros;
  auto doc = lerDocumento(xml, erros);
  if (!doc) return Fail(std::move(doc.error()));
  // With no tree, the finding from lerDocumento is returned alone.
  if (*doc) {
    if (auto ok = validar(kInutNFe, doc->get(), nullptr, erros); !ok) return Fail(std::move(ok.error()));
  }
  return erros;
}

}  // namespace tucano::function
