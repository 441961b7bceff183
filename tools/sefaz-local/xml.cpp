/*
 * Reads XML with libxml2 and checks it against the schemas and the XML signature with xmlsec. Each
 * reading function parses the text afresh through Ler and returns plain strings or a No tree, so
 * no libxml pointer leaves these functions. IniciarXML must succeed before schemas or signatures
 * are checked, since it fills the schema map and the keys manager they use. FinalizarXML releases
 * both and must run only when no check is in progress.
 */
#include "xml.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlschemas.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <map>
#include <memory>
#include <mutex>

#include "core/files.hpp"

namespace tucano::sefazlocal {

// Matches the local name alone and returns the first such child. The pointer leads into Filhos and
// is valid only while that vector is unchanged.
const No* No::Filho(std::string_view nome) const {
  for (const auto& f : Filhos) {
    if (f.Nome == nome) return &f;
  }
  return nullptr;
}

// Follows one child per name, as in {"infProt", "cStat"}. The result is "" both for a missing step
// and for an empty element, and an empty path gives the node's own text.
std::string No::Valor(std::initializer_list<std::string_view> caminho) const {
  const No* atual = this;
  for (auto nome : caminho) {
    atual = atual->Filho(nome);
    if (atual == nullptr) return "";
  }
  return atual->Texto;
}

std::string No::Atributo(std::string_view nome) const {
  for (const auto& [n, v] : Atributos) {
    if (n == nome) return v;
  }
  return "";
}

namespace {

constexpr std::string_view kDSigNs = "http://www.w3.org/2000/09/xmldsig#";

// Lets the many early returns below free the document without a call of their own.
struct LiberaDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, LiberaDoc>;

std::string Txt(const xmlChar* s) { return s == nullptr ? "" : reinterpret_cast<const char*>(s); }
// The length is lost here, so the text must end in a null character; the callers pass literals.
const xmlChar* X(std::string_view s) { return reinterpret_cast<const xmlChar*>(s.data()); }

// An element without a namespace does not match, whatever its name.
bool NomeIgual(const xmlNode* n, std::string_view nome, std::string_view ns) {
  return n->type == XML_ELEMENT_NODE && Txt(n->name) == nome && n->ns != nullptr && Txt(n->ns->href) == ns;
}

// Skips the whitespace and comments between tags, so callers can count elements and take the first
// one even in indented XML.
std::vector<xmlNode*> FilhosElemento(xmlNode* pai) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = pai->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  }
  return out;
}

// Parses without DTD loading, network access or entity expansion; a document that declares a
// DTD is refused (no entity tricks reach the checks).
Result<Doc> Ler(std::string_view xml) {
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return Fail("XML mal formado: sem memória");
  // The encoding given here overrides the one in the XML declaration, so the bytes are read as
  // UTF-8.
  Doc doc(xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), "mensagem.xml", "UTF-8",
                            XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR));
  std::string erro;
  if (!doc) {
    // The error belongs to the parser context, so its text is copied before the context is freed.
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    erro = e != nullptr && e->message != nullptr ? Txt(reinterpret_cast<const xmlChar*>(e->message)) : "documento vazio";
    while (!erro.empty() && (erro.back() == '\n' || erro.back() == ' ')) erro.pop_back();
  }
  xmlFreeParserCtxt(ctxt);
  if (!doc) return Failf("XML mal formado: {}", erro);
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) return Fail("XML mal formado: DTD não permitido");
  if (xmlDocGetRootElement(doc.get()) == nullptr) return Fail("XML mal formado: documento vazio");
  return doc;
}

// Copies the element recursively. Text and CDATA directly under it are joined, so
// <a>x<b>y</b>z</a> gives the text "xz" and a child b with "y". Names lose their prefix, and
// namespace declarations do not appear among the attributes because libxml2 keeps them apart.
No Converter(const xmlNode* n) {
  No no;
  no.Nome = Txt(n->name);
  if (n->ns != nullptr) no.Ns = Txt(n->ns->href);
  for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
    // libxml2 allocates this string for the caller, hence the xmlFree after it is copied.
    xmlChar* v = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
    no.Atributos.emplace_back(Txt(a->name), Txt(v));
    xmlFree(v);
  }
  for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      no.Texto += Txt(c->content);
    } else if (c->type == XML_ELEMENT_NODE) {
      no.Filhos.push_back(Converter(c));
    }
  }
  return no;
}

// The element as a document of its own: the namespaces it uses from its ancestors are
// declared on the copy, so its canonical form is that of a standalone document.
std::string Isolar(xmlNode* n) {
  // The new document owns the copy and frees it on return; the source document is left unchanged.
  Doc novo(xmlNewDoc(X("1.0")));
  xmlNode* copia = xmlDocCopyNode(n, novo.get(), 1);
  xmlDocSetRootElement(novo.get(), copia);
  xmlBuffer* buf = xmlBufferCreate();
  // The last argument turns indentation off. Added whitespace would become part of the canonical
  // form and make a correct signature fail.
  xmlNodeDump(buf, novo.get(), copia, 0, 0);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return out;
}

// Keyed by file name, such as "enviNFe_v4.00.xsd". ValidarSchema reads the map without a lock, so
// it may be filled or cleared only while no request is being served.
std::map<std::string, xmlSchemaPtr>& Schemas() {
  static std::map<std::string, xmlSchemaPtr> schemas;
  return schemas;
}

// The keys manager that holds the trusted CA certificates; xmlsec's verification shares it
// under this lock.
std::mutex& TravaDSig() {
  static std::mutex m;
  return m;
}
// Tells FinalizarXML whether xmlsec was started, since IniciarXML can fail earlier, for example on
// a missing schema.
bool& XmlsecIniciado() {
  static bool iniciado = false;
  return iniciado;
}
xmlSecKeysMngrPtr& Gerente() {
  static xmlSecKeysMngrPtr g = nullptr;
  return g;
}

// libxml2 calls this for each validation error, with the string of ValidarSchema as `dados`. The
// messages are joined by "; ".
void ColetarErro(void* dados, xmlError* e) {
  auto* msgs = static_cast<std::string*>(dados);
  if (e == nullptr || e->message == nullptr) return;
  std::string m = e->message;
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  // The size is tested before appending, so the text may pass 600 bytes by one message, after
  // which further ones are dropped.
  if (msgs->size() > 600) return;
  if (!msgs->empty()) msgs->append("; ");
  msgs->append("linha " + std::to_string(e->line) + ": " + m);
}

}  // namespace

// Stops at the first failure and leaves what was already loaded in place, for FinalizarXML to
// release.
Result<void> IniciarXML(const std::string& schemas, const std::string& caPem) {
  xmlInitParser();
  for (const char* xsd : {"enviNFe_v4.00.xsd", "consReciNFe_v4.00.xsd", "consSitNFe_v4.00.xsd", "consStatServ_v4.00.xsd",
                          "envEvento_v1.00.xsd", "e110111_v1.00.xsd", "e110112_v1.00.xsd", "inutNFe_v4.00.xsd"}) {
    const std::string caminho = schemas + "/" + xsd;
    xmlSchemaParserCtxtPtr pc = xmlSchemaNewParserCtxt(caminho.c_str());
    xmlSchemaPtr s = pc != nullptr ? xmlSchemaParse(pc) : nullptr;
    if (pc != nullptr) xmlSchemaFreeParserCtxt(pc);
    if (s == nullptr) return Failf("erro ao carregar o schema {}", caminho);
    Schemas()[xsd] = s;
  }
  if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) {
    return Fail("erro ao iniciar o xmlsec");
  }
  XmlsecIniciado() = true;
  // Stops xmlsec from printing its own errors; callers get the messages composed here.
  xmlSecErrorsDefaultCallbackEnableOutput(0);
  auto pem = core::ReadFile(caPem);
  if (!pem) return Failf("erro ao carregar a CA {}: {}", caPem, pem.error().Message());
  xmlSecKeysMngrPtr g = xmlSecKeysMngrCreate();
  if (g == nullptr) return Fail("erro ao iniciar o xmlsec");
  // Stored before it is initialised, so that FinalizarXML destroys it also when a later step
  // fails.
  Gerente() = g;
  if (xmlSecCryptoAppDefaultKeysMngrInit(g) < 0) return Fail("erro ao iniciar o xmlsec");
  // Every certificate of the bundle is trusted.
  constexpr std::string_view kInicio = "-----BEGIN CERTIFICATE-----", kFim = "-----END CERTIFICATE-----";
  int carregados = 0;
  // Text between the certificates is ignored. Searching on from at + 1 steps off the current
  // marker and finds the next one.
  for (std::size_t at = pem->find(kInicio); at != std::string::npos; at = pem->find(kInicio, at + 1)) {
    const std::size_t fim = pem->find(kFim, at);
    if (fim == std::string::npos) break;
    // The length includes the end marker: a block starting at 100 whose 25-character end marker
    // starts at 1300 is 1225 characters long.
    const std::string bloco = pem->substr(at, fim + kFim.size() - at) + "\n";
    if (xmlSecCryptoAppKeysMngrCertLoadMemory(g, reinterpret_cast<const xmlSecByte*>(bloco.data()),
                                              static_cast<xmlSecSize>(bloco.size()), xmlSecKeyDataFormatPem,
                                              xmlSecKeyDataTypeTrusted) < 0) {
      return Failf("erro ao carregar a CA {}: certificado inválido", caPem);
    }
    ++carregados;
  }
  // A file without a complete certificate would leave nothing to verify signatures against, so
  // starting fails here.
  if (carregados == 0) return Failf("erro ao carregar a CA {}: nenhum certificado", caPem);
  return {};
}

// Releases things in the reverse order of their creation: the manager while xmlsec still runs,
// then xmlsec, then the schemas before the parser's global data. The null, the flag and the
// emptied map make a second call skip what was already freed.
void FinalizarXML() {
  if (Gerente() != nullptr) {
    xmlSecKeysMngrDestroy(Gerente());
    Gerente() = nullptr;
  }
  if (XmlsecIniciado()) {
    xmlSecCryptoShutdown();
    xmlSecCryptoAppShutdown();
    xmlSecShutdown();
    XmlsecIniciado() = false;
  }
  for (auto& [_, s] : Schemas()) xmlSchemaFree(s);
  Schemas().clear();
  xmlCleanupParser();
}

// The tree holds copies of the strings, so it stays valid after the parsed document is freed on
// return.
Result<No> LerArvore(std::string_view xml) {
  auto doc = Ler(xml);
  if (!doc) return Fail(doc.error());
  return Converter(xmlDocGetRootElement(doc->get()));
}

Result<Envelope> LerEnvelope(std::string_view corpo) {
  auto doc = Ler(corpo);
  if (!doc) return Fail(doc.error());
  xmlNode* raiz = xmlDocGetRootElement(doc->get());
  if (!NomeIgual(raiz, "Envelope", kSoap12Ns)) return Fail("envelope SOAP 1.2 ausente");
  xmlNode* body = nullptr;
  for (xmlNode* c : FilhosElemento(raiz)) {
    if (NomeIgual(c, "Body", kSoap12Ns)) body = c;
  }
  if (body == nullptr) return Fail("soap:Body ausente");
  const auto noBody = FilhosElemento(body);
  // Only the local name is checked here. The namespace is handed back in NsDadosMsg, because the
  // expected one depends on the service, which Servico knows.
  if (noBody.empty() || Txt(noBody.front()->name) != "nfeDadosMsg") return Fail("nfeDadosMsg ausente");
  xmlNode* dados = noBody.front();
  const auto msgs = FilhosElemento(dados);
  if (msgs.empty()) return Fail("mensagem ausente em nfeDadosMsg");
  if (msgs.size() > 1) return Fail("mais de uma mensagem em nfeDadosMsg");
  Envelope env;
  env.NsDadosMsg = dados->ns != nullptr ? Txt(dados->ns->href) : "";
  // Copied out as text before the parsed document is freed at the end of the function.
  env.Mensagem = Isolar(msgs.front());
  return env;
}

Result<std::vector<std::string>> FilhosIsolados(std::string_view xml, std::string_view nome) {
  auto doc = Ler(xml);
  if (!doc) return Fail(doc.error());
  std::vector<std::string> out;
  // Looks only at direct children of the root, by local name, and keeps document order. Finding
  // none gives an empty list, not an error.
  for (xmlNode* c : FilhosElemento(xmlDocGetRootElement(doc->get()))) {
    if (Txt(c->name) == nome) out.push_back(Isolar(c));
  }
  return out;
}

Result<void> ValidarSchema(std::string_view xml, const std::string& xsd) {
  const auto it = Schemas().find(xsd);
  if (it == Schemas().end()) return Failf("schema {} não carregado", xsd);
  auto doc = Ler(xml);
  if (!doc) return Fail(doc.error());
  // The compiled schema is shared between threads, while the validation context holds the state of
  // one run and is created for each call.
  xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(it->second);
  if (vc == nullptr) return Fail("sem memória para validar");
  std::string msgs;
  xmlSchemaSetValidStructuredErrors(vc, ColetarErro, &msgs);
  const int rc = xmlSchemaValidateDoc(vc, doc->get());
  xmlSchemaFreeValidCtxt(vc);
  // Any result but zero is a failure, internal errors included; those may leave no message, hence
  // the fallback text.
  if (rc != 0) return Fail(msgs.empty() ? "documento inválido" : msgs);
  return {};
}

// Expects the signature beside the element it signs, both directly under the root, as infNFe and
// Signature are under NFe. Success means that the one signature verifies and that its one
// reference points to `assinado`.
Result<void> VerificarAssinatura(std::string_view xml, std::string_view assinado) {
  auto doc = Ler(xml);
  if (!doc) return Fail(doc.error());
  xmlNode* raiz = xmlDocGetRootElement(doc->get());
  xmlNode* alvo = nullptr;
  xmlNode* sig = nullptr;
  int assinaturas = 0;
  for (xmlNode* c : FilhosElemento(raiz)) {
    if (alvo == nullptr && Txt(c->name) == assinado) alvo = c;
    if (NomeIgual(c, "Signature", kDSigNs)) {
      sig = c;
      ++assinaturas;
    }
  }
  if (alvo == nullptr) return Failf("elemento {} ausente", assinado);
  if (assinaturas != 1) return Fail(assinaturas == 0 ? "assinatura ausente" : "mais de uma assinatura");
  xmlAttr* idAttr = xmlHasProp(alvo, X("Id"));
  if (idAttr == nullptr) return Failf("atributo Id ausente em {}", assinado);
  xmlChar* id = xmlNodeGetContent(reinterpret_cast<xmlNode*>(idAttr));
  const std::string idTexto = Txt(id);
  // No DTD is loaded, so libxml2 does not know that Id is an identifier. Without this registration
  // a reference such as "#NFe123" would find no element. The value is copied, so it can be freed
  // right after.
  xmlAddID(nullptr, doc->get(), id, idAttr);
  xmlFree(id);

  // Parsing and the structural checks are done by now, so threads wait on each other only for the
  // verification.
  std::lock_guard<std::mutex> trava(TravaDSig());
  // The context borrows the manager, whose certificates decide whether the signer's certificate is
  // accepted; destroying the context leaves the manager alive.
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(Gerente());
  if (ctx == nullptr) return Fail("erro ao criar o contexto de verificação");
  // From here to the last enabled transform, the signature is limited to references within the
  // document, the enveloped and inclusive C14N transforms, SHA-1 digests and RSA-SHA1. Using
  // something else makes the verification return an error.
  ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
  xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformEnvelopedId);
  xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformInclC14NId);
  xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformSha1Id);
  xmlSecDSigCtxEnableSignatureTransform(ctx, xmlSecTransformInclC14NId);
  xmlSecDSigCtxEnableSignatureTransform(ctx, xmlSecTransformRsaSha1Id);
  const int rc = xmlSecDSigCtxVerify(ctx, sig);
  std::string erro;
  // A negative result means that the signature could not be processed; a status other than
  // succeeded means that it was, but the values do not match.
  if (rc < 0) {
    erro = "assinatura inválida (formato, algoritmo ou certificado não aceito)";
  } else if (ctx->status != xmlSecDSigStatusSucceeded) {
    erro = "assinatura difere do calculado";
  } else if (xmlSecPtrListGetSize(&ctx->signedInfoReferences) != 1) {
    erro = "a assinatura deve ter exatamente uma referência";
  } else {
    auto* ref = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, 0));
    // For Id "NFe123" the reference must be "#NFe123". Without this comparison a correct signature
    // over some other element of the document would pass for `assinado`.
    if (ref == nullptr || Txt(ref->uri) != "#" + idTexto) erro = "a referência da assinatura não aponta para " + std::string(assinado);
  }
  // The failures above only fill `erro`, so the context is destroyed on one path for every
  // outcome.
  xmlSecDSigCtxDestroy(ctx);
  if (!erro.empty()) return Fail(erro);
  return {};
}

}  // namespace tucano::sefazlocal
