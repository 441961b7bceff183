#include "function/assinatura.hpp"

#include <array>
#include <memory>
#include <mutex>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "function/certificado.hpp"
#include "function/openssl_erro.hpp"

namespace tucano::function {
namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ParserCtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

void iniciarLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  return out;
}

Result<std::unique_ptr<xmlDoc, DocFree>> lerXML(std::string_view xml) {
  std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) return Fail("sem memória para o leitor de XML");
  xmlDoc* doc = xmlCtxtReadMemory(ctxt.get(), xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) {
    const xmlError& e = ctxt->lastError;
    std::string msg = e.message != nullptr ? e.message : "documento inválido";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return Failf("XML inválido na linha {}: {}", e.line, msg);
  }
  return std::unique_ptr<xmlDoc, DocFree>(doc);
}

xmlNode* primeiroElemento(xmlNode* node, std::string_view tag) {
  // Depth-first, document order, without recursion.
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE && tag == reinterpret_cast<const char*>(node->name)) return node;
    if (node->children != nullptr && node->type == XML_ELEMENT_NODE) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node->next == nullptr) node = node->parent;
    if (node != nullptr) node = node->next;
  }
  return nullptr;
}

bool temXmlnsPadrao(const xmlNode* el) {
  for (const xmlNs* ns = el->nsDef; ns != nullptr; ns = ns->next) {
    if (ns->prefix == nullptr) return true;
  }
  return false;
}

// The document subset of the signed element: the element, its attributes and namespace
// nodes, and everything below it. Namespace nodes are judged by the element that holds them.
int dentroDoElemento(void* target, xmlNode* node, xmlNode* parent) {
  const xmlNode* n = (node == nullptr || node->type == XML_NAMESPACE_DECL) ? parent : node;
  for (; n != nullptr; n = n->parent) {
    if (n == target) return 1;
  }
  return 0;
}

int escreverNoDigest(void* ctx, const char* buf, int len) {
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx), buf, static_cast<std::size_t>(len)) ? len : -1;
}

// SHA-1 of the Canonical XML 1.0 (without comments) of `el` as a subset of its document,
// streamed from the canonicaliser into the digest.
Result<std::string> digestC14N(xmlDoc* doc, xmlNode* el) {
  MdCtxPtr md(EVP_MD_CTX_new());
  if (!md || !EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr)) return Fail(OpenSSLErrors("falha no SHA-1"));
  xmlOutputBuffer* out = xmlOutputBufferCreateIO(escreverNoDigest, nullptr, md.get(), nullptr);
  if (out == nullptr) return Fail("sem memória para a canonicalização");
  const int rc = xmlC14NExecute(doc, dentroDoElemento, el, XML_C14N_1_0, nullptr, 0, out);
  const int closed = xmlOutputBufferClose(out);
  if (rc < 0 || closed < 0) return Fail("falha na canonicalização do elemento assinado");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_DigestFinal_ex(md.get(), digest, &n)) return Fail(OpenSSLErrors("falha no SHA-1"));
  return base64(digest, n);
}

// An attribute value as Canonical XML writes it.
void appendAtributoC14N(std::string& out, std::string_view v) {
  for (char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out.push_back(c);
    }
  }
}

Result<std::string> assinarRSASHA1(EVP_PKEY* key, std::string_view data) {
  MdCtxPtr md(EVP_MD_CTX_new());
  std::size_t n = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha1(), nullptr, key) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return Fail(OpenSSLErrors("falha na assinatura RSA-SHA1"));
  }
  std::string sig(n, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return Fail(OpenSSLErrors("falha na assinatura RSA-SHA1"));
  }
  return base64(reinterpret_cast<const unsigned char*>(sig.data()), n);
}

}  // namespace

std::string SignedInfoCanonico(std::string_view uri, std::string_view digestValue) {
  std::string s;
  s.reserve(720);
  s.append("<SignedInfo xmlns=\"").append(kDSigNamespace).append("\">");
  s.append("<CanonicalizationMethod Algorithm=\"").append(kC14NAlgorithm).append("\"></CanonicalizationMethod>");
  s.append("<SignatureMethod Algorithm=\"").append(kRSASHA1Algorithm).append("\"></SignatureMethod>");
  s.append("<Reference URI=\"");
  appendAtributoC14N(s, uri);
  s.append("\"><Transforms>");
  s.append("<Transform Algorithm=\"").append(kEnvelopedAlgorithm).append("\"></Transform>");
  s.append("<Transform Algorithm=\"").append(kC14NAlgorithm).append("\"></Transform>");
  s.append("</Transforms><DigestMethod Algorithm=\"").append(kSHA1Algorithm).append("\"></DigestMethod>");
  s.append("<DigestValue>").append(digestValue).append("</DigestValue></Reference></SignedInfo>");
  return s;
}

Result<ValoresAssinatura> ToSign(std::string_view xml, std::string_view pfx, std::string_view senha,
                                 std::string_view tag) {
  if (xml.empty()) return Fail("XML vazio não pode ser assinado");
  if (pfx.empty()) return Fail("certificado digital não fornecido");
  if (senha.empty()) return Fail("senha do certificado não fornecida");
  if (tag.empty()) return Fail("tag de assinatura não especificada");

  auto cert = GerarPEM(pfx, senha);
  if (!cert) return Fail(Error::Wrap(std::move(cert.error()), "erro ao gerar arquivos PEM"));
  const cache::CertificadoPEM& c = **cert;
  if (X509_check_private_key(c.Certificate.get(), c.PrivateKey.get()) != 1) {
    return Fail(Error::Wrap(Error(OpenSSLErrors("a chave privada não corresponde ao certificado")),
                            "erro ao criar par de chaves X509"));
  }

  iniciarLibxml();
  auto doc = lerXML(xml);
  if (!doc) return Fail(Error::Wrap(std::move(doc.error()), "erro ao ler XML"));
  xmlNode* el = primeiroElemento(xmlDocGetRootElement(doc->get()), tag);
  if (el == nullptr) return Failf("tag de referência '{}' para assinatura não encontrada", tag);
  if (!temXmlnsPadrao(el)) xmlNewNs(el, reinterpret_cast<const xmlChar*>(kNFeNamespace.data()), nullptr);

  xmlChar* id = xmlGetProp(el, reinterpret_cast<const xmlChar*>("Id"));
  if (id == nullptr) return Failf("erro ao assinar XML: o elemento '{}' não tem o atributo Id", tag);
  std::string uri = "#";
  uri += reinterpret_cast<const char*>(id);
  xmlFree(id);

  auto digest = digestC14N(doc->get(), el);
  if (!digest) return Fail(Error::Wrap(std::move(digest.error()), "erro ao assinar XML"));
  auto sig = assinarRSASHA1(c.PrivateKey.get(), SignedInfoCanonico(uri, *digest));
  if (!sig) return Fail(Error::Wrap(std::move(sig.error()), "erro ao assinar XML"));
  return ValoresAssinatura{std::move(*digest), std::move(*sig), c.CertBase64};
}

std::string FormatarXMLParaSEFAZ(std::string_view xml) {
  static constexpr std::array<std::string_view, 4> kNomes = {"CanonicalizationMethod", "SignatureMethod",
                                                             "DigestMethod", "Transform"};
  auto espaco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  // Length of "<name" + attributes up to (not including) '>' when `at` starts such a start tag.
  auto inicio = [&](std::size_t at) -> std::size_t {
    for (std::string_view nome : kNomes) {
      if (xml.compare(at + 1, nome.size(), nome) != 0) continue;
      std::size_t j = at + 1 + nome.size();
      if (j < xml.size() && xml[j] == '>') return j - at;
      if (j < xml.size() && espaco(xml[j])) {
        const std::size_t gt = xml.find('>', j);
        if (gt != std::string_view::npos) return gt - at;
      }
      return 0;
    }
    return 0;
  };
  // Length of "</name>" when `at` starts the end tag of one of the four names.
  auto fim = [&](std::size_t at) -> std::size_t {
    if (xml.compare(at, 2, "</") != 0) return 0;
    for (std::string_view nome : kNomes) {
      if (xml.compare(at + 2, nome.size(), nome) == 0 && at + 2 + nome.size() < xml.size() &&
          xml[at + 2 + nome.size()] == '>') {
        return nome.size() + 3;
      }
    }
    return 0;
  };

  std::string out;
  out.reserve(xml.size());
  std::size_t copied = 0;
  for (std::size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i + 1)) {
    const std::size_t tagLen = inicio(i);
    if (tagLen == 0) continue;
    std::size_t k = i + tagLen + 1;
    while (k < xml.size() && espaco(xml[k])) ++k;
    const std::size_t endLen = fim(k);
    if (endLen == 0) continue;
    out.append(xml.substr(copied, i - copied));
    out.append(xml.substr(i, tagLen)).append("/>");
    copied = k + endLen;
    i = copied - 1;
  }
  out.append(xml.substr(copied));
  return out;
}

}  // namespace tucano::function
