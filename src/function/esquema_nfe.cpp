#include "function/esquema_nfe.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>

#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>

#include "core/embedded.hpp"

namespace tucano::function {
namespace {

// The schema files are served to libxml2 from the binary under this URI prefix: the includes
// and the import of nfe_v4.00.xsd resolve against it, and nothing is read from disk or network.
constexpr std::string_view kPrefixo = "tucano-esquema:///";
constexpr std::string_view kPasta = "schemas/nfe-4.00/";
constexpr const char* kRaiz = "tucano-esquema:///nfe_v4.00.xsd";

struct Leitura {
  std::string_view resto;
};

int casar(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(kPrefixo) ? 1 : 0;
}

void* abrir(const char* uri) {
  std::string caminho(kPasta);
  caminho.append(std::string_view(uri).substr(kPrefixo.size()));
  auto conteudo = core::EmbeddedFile(caminho);
  if (!conteudo) return nullptr;
  return new Leitura{*conteudo};
}

int ler(void* ctx, char* buffer, int len) {
  auto* l = static_cast<Leitura*>(ctx);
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
  if (e != nullptr && e->message != nullptr && msg->empty()) *msg = e->message;
}

struct Esquema {
  xmlSchemaPtr schema = nullptr;
  std::string erro;
};

const Esquema& esquema() {
  static const Esquema e = [] {
    Esquema out;
    xmlInitParser();
    if (xmlRegisterInputCallbacks(casar, abrir, ler, fechar) < 0) {
      out.erro = "não foi possível registrar a leitura dos arquivos do esquema";
      return out;
    }
    xmlSchemaParserCtxtPtr p = xmlSchemaNewParserCtxt(kRaiz);
    if (p == nullptr) {
      out.erro = "memória insuficiente";
      return out;
    }
    xmlSchemaSetParserStructuredErrors(p, coletarErroCompilacao, &out.erro);
    out.schema = xmlSchemaParse(p);
    xmlSchemaFreeParserCtxt(p);
    if (out.schema == nullptr && out.erro.empty()) out.erro = "esquema inválido";
    if (out.schema != nullptr) out.erro.clear();
    while (!out.erro.empty() && (out.erro.back() == '\n' || out.erro.back() == ' ')) out.erro.pop_back();
    return out;
  }();
  return e;
}

// ---- paths ------------------------------------------------------------------------------

std::string nomeLocal(const xmlNode* n) { return texto(n->name); }

// The element's name with its position among the siblings of the same name, when it has any.
std::string passo(const xmlNode* n) {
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

bool soTexto(const xmlNode* n) {
  for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) return false;
  }
  return true;
}

// Depth-first over the elements, the path kept as it goes.
void coletarFolhas(const xmlNode* pai, std::string& caminho, const std::function<bool(std::string_view)>& selecionar,
                   std::vector<FolhaXML>& out) {
  std::map<std::string_view, int> total, visto;
  for (const xmlNode* c = pai->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) ++total[reinterpret_cast<const char*>(c->name)];
  }
  for (const xmlNode* c = pai->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    const std::string_view nome = reinterpret_cast<const char*>(c->name);
    const std::size_t tamanho = caminho.size();
    caminho.push_back('/');
    caminho.append(nome);
    if (total[nome] > 1) caminho += "[" + std::to_string(++visto[nome]) + "]";
    for (const xmlAttr* a = c->properties; a != nullptr; a = a->next) {
      const std::string_view attr = reinterpret_cast<const char*>(a->name);
      if (!selecionar(attr)) continue;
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

struct Traducao {
  std::regex de;
  const char* para;
};

const std::vector<Traducao>& traducoes() {
  static const std::vector<Traducao> t = [] {
    const std::pair<const char*, const char*> pares[] = {
        {R"(This element is not expected\. Expected is one of \( (.*) \)\.)",
         "elemento não esperado neste ponto; esperado um destes: $1"},
        {R"(This element is not expected\. Expected is \( (.*) \)\.)", "elemento não esperado neste ponto; esperado: $1"},
        {R"(This element is not expected\.)", "elemento não esperado neste ponto"},
        {R"(Missing child element\(s\)\. Expected is one of \( (.*) \)\.)",
         "falta elemento filho obrigatório; esperado um destes: $1"},
        {R"(Missing child element\(s\)\. Expected is \( (.*) \)\.)", "falta elemento filho obrigatório: $1"},
        {R"(Missing child element\(s\)\.)", "falta elemento filho obrigatório"},
        {R"(\[facet 'pattern'\] The value '(.*)' is not accepted by the pattern '(.*)'\.)",
         "o valor '$1' não segue o padrão '$2'"},
        {R"(\[facet 'enumeration'\] The value '(.*)' is not an element of the set \{(.*)\}\.)",
         "o valor '$1' não é um dos permitidos: $2"},
        {R"(\[facet 'length'\] The value '(.*)' has a length of '(.*)'; this differs from the allowed length of '(.*)'\.)",
         "o valor '$1' tem $2 caracteres; o tamanho exigido é $3"},
        {R"(\[facet 'length'\] The value has a length of '(.*)'; this differs from the allowed length of '(.*)'\.)",
         "o valor tem $1 caracteres; o tamanho exigido é $2"},
        {R"(\[facet 'minLength'\] The value '(.*)' has a length of '(.*)'; this underruns the allowed minimum length of '(.*)'\.)",
         "o valor '$1' tem $2 caracteres; o mínimo é $3"},
        {R"(\[facet 'minLength'\] The value has a length of '(.*)'; this underruns the allowed minimum length of '(.*)'\.)",
         "o valor tem $1 caracteres; o mínimo é $2"},
        {R"(\[facet 'maxLength'\] The value '(.*)' has a length of '(.*)'; this exceeds the allowed maximum length of '(.*)'\.)",
         "o valor '$1' tem $2 caracteres; o máximo é $3"},
        {R"(\[facet 'maxLength'\] The value has a length of '(.*)'; this exceeds the allowed maximum length of '(.*)'\.)",
         "o valor tem $1 caracteres; o máximo é $2"},
        {R"(\[facet 'totalDigits'\] The value '(.*)' has more digits than are allowed \('(.*)'\)\.)",
         "o valor '$1' tem mais dígitos que os $2 permitidos"},
        {R"(\[facet 'fractionDigits'\] The value '(.*)' has more fractional digits than are allowed \('(.*)'\)\.)",
         "o valor '$1' tem mais casas decimais que as $2 permitidas"},
        {R"(\[facet 'minInclusive'\] The value '(.*)' is less than the minimum value allowed \('(.*)'\)\.)",
         "o valor '$1' é menor que o mínimo $2"},
        {R"(\[facet 'maxInclusive'\] The value '(.*)' is greater than the maximum value allowed \('(.*)'\)\.)",
         "o valor '$1' é maior que o máximo $2"},
        {R"('(.*)' is not a valid value of the local atomic type\.)", "'$1' não é um valor válido para o tipo do campo"},
        {R"('(.*)' is not a valid value of the (?:atomic|union|list) type '(.*)'\.)",
         "'$1' não é um valor válido do tipo '$2'"},
        {R"(Character content other than whitespace is not allowed because the content type is 'element-only'\.)",
         "texto não permitido: este elemento só contém outros elementos"},
        {R"(Element content is not allowed, because the content type is a simple type definition\.)",
         "elementos filhos não permitidos: este elemento só contém texto"},
        {R"(No matching global declaration available for the validation root\.)",
         "elemento raiz desconhecido no esquema (esperado NFe no namespace da NF-e)"},
        {R"(The attribute '(.*)' is required but missing\.)", "falta o atributo obrigatório '$1'"},
        {R"(The attribute '(.*)' is not allowed\.)", "o atributo '$1' não é permitido"},
    };
    std::vector<Traducao> out;
    for (const auto& [de, para] : pares) out.push_back(Traducao{std::regex(de), para});
    return out;
  }();
  return t;
}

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
  std::string m = semNamespaces(mensagem);
  // "Element 'x': ..." or "Element 'x', attribute 'a': ...": the element is named apart.
  std::string atributo;
  if (m.starts_with("Element '")) {
    static const std::regex prefixo(R"(^Element '[^']*'(?:, attribute '([^']*)')?: )");
    std::smatch g;
    if (std::regex_search(m, g, prefixo)) {
      if (g[1].matched) atributo = g[1].str();
      m = g.suffix().str();
    }
  }
  for (const Traducao& t : traducoes()) {
    if (std::regex_match(m, t.de)) {
      m = std::regex_replace(m, t.de, t.para);
      break;
    }
  }
  return atributo.empty() ? m : "atributo '" + atributo + "': " + m;
}

Result<void> CarregarEsquemaNFe() {
  const Esquema& e = esquema();
  if (e.schema == nullptr) return Failf("erro ao compilar o esquema da NF-e: {}", e.erro);
  return {};
}

Result<ValidacaoEsquema> ValidarEsquemaNFe(std::string_view xml,
                                           const std::function<bool(std::string_view)>& selecionar) {
  if (auto ok = CarregarEsquemaNFe(); !ok) return Fail(std::move(ok.error()));
  ValidacaoEsquema out;
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) {
    out.Erros.push_back(ErroValidacao{0, "", "XML mal formado: documento grande demais"});
    return out;
  }
  xmlParserCtxtPtr p = xmlNewParserCtxt();
  if (p == nullptr) return Fail("erro ao ler o XML: memória insuficiente");
  xmlDocPtr doc = xmlCtxtReadMemory(p, xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr || !p->wellFormed) {
    const xmlError* e = xmlCtxtGetLastError(p);
    out.Erros.push_back(ErroValidacao{e != nullptr ? e->line : 0, "",
                                      "XML mal formado: " + semNamespaces(e && e->message ? e->message : "")});
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(p);
    return out;
  }
  xmlFreeParserCtxt(p);
  xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(esquema().schema);
  if (v == nullptr) {
    xmlFreeDoc(doc);
    return Fail("erro ao validar o XML: memória insuficiente");
  }
  xmlSchemaSetValidStructuredErrors(v, aoErroValidacao, &out.Erros);
  xmlSchemaValidateDoc(v, doc);
  xmlSchemaFreeValidCtxt(v);
  if (const xmlNode* raiz = xmlDocGetRootElement(doc)) {
    std::string caminho = nomeLocal(raiz);
    coletarFolhas(raiz, caminho, selecionar, out.Folhas);
  }
  xmlFreeDoc(doc);
  return out;
}

}  // namespace tucano::function
