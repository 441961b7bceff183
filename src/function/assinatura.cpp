/*
 * Signs an element of a note with RSA-SHA1 and checks the signature of a received one. ToSign
 * opens the PFX, canonicalizes the element, puts its digest into the text from SignedInfoCanonico
 * and signs that text. ConferirAssinatura works on the document as received: it compares the
 * declared algorithms, recomputes the digest and has VerificarComCertificado test SignatureValue
 * with the embedded certificate's key, gathering findings instead of stopping at the first bad
 * step. FormatarXMLParaSEFAZ is a separate text pass that shortens empty signature elements.
 */
#include "function/assinatura.hpp"

#include <array>
#include <memory>
#include <optional>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/base64.hpp"
#include "function/c14n.hpp"
#include "function/certificado.hpp"
#include "function/openssl_erro.hpp"
#include "model/nfe.hpp"

namespace tucano::function {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Result<std::string> assinarRSASHA1(EVP_PKEY* key, std::string_view data) {
  MdCtxPtr md(EVP_MD_CTX_new());
  std::size_t n = 0;
  // The call with a null buffer only asks for the greatest signature length; the context stays
  // usable for the real signing below.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha1(), nullptr, key) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return Fail(OpenSSLErrors("falha na assinatura RSA-SHA1"));
  }
  std::string sig(n, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return Fail(OpenSSLErrors("falha na assinatura RSA-SHA1"));
  }
  // The second call sets n to the bytes really written, which may be fewer than the size first
  // reported.
  sig.resize(n);
  return core::Base64Encode(sig);
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// ConferirAssinatura pairs these texts with cStat 298, 297 and 290, in this order.
constexpr std::string_view kPadrao = "Rejeição: Assinatura difere do padrão do Sistema";
constexpr std::string_view kCalculado = "Rejeição: Assinatura difere do calculado";
constexpr std::string_view kCertificado = "Rejeição: Certificado Assinatura inválido";

Rejeicao achado(std::string_view cStat, std::string_view xMotivo, std::string detalhe) {
  return Rejeicao{std::string(cStat), std::string(xMotivo), std::move(detalhe)};
}

// Where the signature departs from the NF-e pattern, one text per departure.
std::vector<std::string> foraDoPadrao(const model::SignatureType& s, std::string_view id) {
  std::vector<std::string> d;
  // A null valor means that the element is missing; it is reported like a wrong algorithm, with an
  // empty name.
  auto algoritmo = [&](std::string_view elemento, const std::string* valor, std::string_view esperado) {
    if (valor == nullptr || *valor != esperado) {
      d.push_back(fmt::format("{} com Algorithm \"{}\"; o esperado é \"{}\"", elemento, valor ? *valor : "",
                              esperado));
    }
  };
  const auto& si = s.SignedInfo;
  algoritmo("CanonicalizationMethod",
            si && si->CanonicalizationMethod ? &si->CanonicalizationMethod->Algorithm : nullptr, kC14NAlgorithm);
  algoritmo("SignatureMethod", si && si->SignatureMethod ? &si->SignatureMethod->Algorithm : nullptr,
            kRSASHA1Algorithm);
  const model::ReferenceType* ref = si && si->Reference ? &*si->Reference : nullptr;
  if (ref == nullptr || ref->URI != fmt::format("#{}", id)) {
    d.push_back(fmt::format("Reference com URI \"{}\"; o esperado é \"#{}\" (o Id de infNFe)", ref ? ref->URI : "",
                            id));
  }
  algoritmo("DigestMethod", ref && ref->DigestMethod ? &ref->DigestMethod->Algorithm : nullptr, kSHA1Algorithm);
  // An empty list stands in for missing Transforms, so the size test below reports that case too.
  const std::vector<model::TransformType> nenhum;
  const auto& t = ref && ref->Transforms ? ref->Transforms->Transform : nenhum;
  if (t.size() != 2 || t[0].Algorithm != kEnvelopedAlgorithm || t[1].Algorithm != kC14NAlgorithm) {
    d.push_back("Transforms deve ter exatamente enveloped-signature e Canonical XML 1.0, nessa ordem");
  }
  return d;
}

// The certificate of KeyInfo, or why it cannot be used.
Result<std::unique_ptr<X509, X509Free>> certificadoDaAssinatura(const model::SignatureType& s) {
  if (!s.KeyInfo || !s.KeyInfo->X509Data || s.KeyInfo->X509Data->X509Certificate.empty()) {
    return Fail("KeyInfo/X509Data/X509Certificate ausente");
  }
  std::string b64;
  // Base64 in XML may be wrapped or indented, so white space is dropped before decoding.
  for (char ch : s.KeyInfo->X509Data->X509Certificate) {
    if (ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t') b64.push_back(ch);
  }
  auto der = core::Base64Decode(b64);
  if (!der) return Fail(Error::Wrap(std::move(der.error()), "X509Certificate não é base64"));
  // d2i_X509 moves the pointer it is given past the bytes it reads, hence a separate variable.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  if (!cert) return Fail("X509Certificate não contém um certificado X.509 (DER)");
  return cert;
}

}  // namespace

std::vector<Rejeicao> ConferirAssinatura(std::string_view xml, const model::NFe& nfe) {
  std::vector<Rejeicao> achados;
  if (!nfe.Signature) {
    achados.push_back(achado("298", kPadrao, "a nota não tem o elemento Signature"));
    return achados;
  }
  const model::SignatureType& s = *nfe.Signature;
  // Without infNFe the id is empty and the expected URI becomes "#"; the digest step then runs all
  // the same.
  const std::string id = nfe.InfNFe ? nfe.InfNFe->Id : "";
  for (std::string& d : foraDoPadrao(s, id)) achados.push_back(achado("298", kPadrao, std::move(d)));

  const std::string digest = s.SignedInfo && s.SignedInfo->Reference ? s.SignedInfo->Reference->DigestValue : "";
  // The digest is taken from the XML text, not from the parsed nfe, because a signature covers the
  // canonical bytes of the document. xml and nfe must therefore be the same note.
  auto canonico = CanonicalizarElemento(xml, "infNFe");
  if (!canonico) {
    achados.push_back(achado("297", kCalculado, "infNFe não pôde ser canonicalizado: " + canonico.error().Message()));
  } else if (canonico->DigestValue != digest) {
    achados.push_back(achado("297", kCalculado,
                             fmt::format("DigestValue {} não é o SHA-1 de infNFe ({}): a nota foi alterada depois de "
                                         "assinada",
                                         digest, canonico->DigestValue)));
  }

  auto signedInfo = CanonicoDoElemento(xml, "SignedInfo");
  auto valor = core::Base64Decode(s.SignatureValue ? s.SignatureValue->Value : "");
  // Runs even when SignedInfo or SignatureValue could not be read, with empty views in their
  // place, so that an unusable certificate is still reported as 290. If the certificate is usable,
  // the branch below reports the unreadable part as 297.
  auto confere = VerificarComCertificado(s, signedInfo ? std::string_view(*signedInfo) : std::string_view(),
                                         valor ? std::string_view(*valor) : std::string_view());
  if (!confere) {
    achados.push_back(achado("290", kCertificado, confere.error().Message()));
  } else if (!signedInfo || !valor || !*confere) {
    achados.push_back(achado("297", kCalculado,
                             "SignatureValue não confere com SignedInfo e a chave pública do certificado de "
                             "X509Certificate"));
  }
  return achados;
}

// An error means the certificate cannot be used; false means the signature did not match or
// OpenSSL could not run the check. ConferirAssinatura relies on this split to choose between 290
// and 297.
Result<bool> VerificarComCertificado(const model::SignatureType& s, std::string_view dados,
                                     std::string_view assinatura) {
  auto cert = certificadoDaAssinatura(s);
  if (!cert) return Fail(std::move(cert.error()));
  std::unique_ptr<EVP_PKEY, PKeyFree> chave(X509_get_pubkey(cert->get()));
  if (!chave || EVP_PKEY_get_base_id(chave.get()) != EVP_PKEY_RSA) {
    return Fail("a chave pública do certificado não é RSA");
  }
  MdCtxPtr md(EVP_MD_CTX_new());
  const bool confere =
      md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha1(), nullptr, chave.get()) == 1 &&
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
                       reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
  // A failed verification leaves entries in the thread's OpenSSL error queue, which would
  // otherwise turn up in the message of a later, unrelated failure.
  ERR_clear_error();
  return confere;
}

// Writes SignedInfo directly in canonical form: the namespace stands on SignedInfo itself and
// empty elements have explicit end tags, as Canonical XML demands. These are the very bytes that
// get signed, so a changed space, attribute or tag form gives a signature that no longer matches
// the document.
std::string SignedInfoCanonico(std::string_view uri, std::string_view digestValue) {
  std::string s;
  s.reserve(720);
  s.append("<SignedInfo xmlns=\"").append(kDSigNamespace).append("\">");
  s.append("<CanonicalizationMethod Algorithm=\"").append(kC14NAlgorithm).append("\"></CanonicalizationMethod>");
  s.append("<SignatureMethod Algorithm=\"").append(kRSASHA1Algorithm).append("\"></SignatureMethod>");
  s.append("<Reference URI=\"");
  EscaparAtributoC14N(s, uri);
  s.append("\"><Transforms>");
  s.append("<Transform Algorithm=\"").append(kEnvelopedAlgorithm).append("\"></Transform>");
  s.append("<Transform Algorithm=\"").append(kC14NAlgorithm).append("\"></Transform>");
  s.append("</Transforms><DigestMethod Algorithm=\"").append(kSHA1Algorithm).append("\"></DigestMethod>");
  // digestValue goes in unescaped, unlike uri; base64 text has no character that would need it.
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
  // A key from another pair would still sign without error, but the result would not verify
  // against the certificate returned beside it.
  if (X509_check_private_key(c.Certificate.get(), c.PrivateKey.get()) != 1) {
    return Fail(Error::Wrap(Error(OpenSSLErrors("a chave privada não corresponde ao certificado")),
                            "erro ao criar par de chaves X509"));
  }

  auto elemento = CanonicalizarElemento(xml, tag);
  if (!elemento) return Fail(std::move(elemento.error()));
  const std::string uri = "#" + elemento->Id;
  // A reference into elemento: the digest must go into SignedInfo before it is moved out in the
  // return.
  std::string& digest = elemento->DigestValue;
  auto sig = assinarRSASHA1(c.PrivateKey.get(), SignedInfoCanonico(uri, digest));
  if (!sig) return Fail(Error::Wrap(std::move(sig.error()), "erro ao assinar XML"));
  return ValoresAssinatura{std::move(digest), std::move(*sig), c.CertBase64};
}

// Turns <Transform Algorithm="x"></Transform> into <Transform Algorithm="x"/>, and likewise for
// the other three names. Canonicalization expands the short form again, so the digest and
// signature stay valid. Elements with content, and everything else, are copied unchanged.
std::string FormatarXMLParaSEFAZ(std::string_view xml) {
  static constexpr std::array<std::string_view, 4> kNomes = {"CanonicalizationMethod", "SignatureMethod",
                                                             "DigestMethod", "Transform"};
  auto espaco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  // Length of "<name" + attributes up to (not including) '>' when `at` starts such a start tag.
  auto inicio = [&](std::size_t at) -> std::size_t {
    for (std::string_view nome : kNomes) {
      if (xml.compare(at + 1, nome.size(), nome) != 0) continue;
      std::size_t j = at + 1 + nome.size();
      // The character after the name decides: "Transforms" also begins with "Transform", but its
      // "s" is neither ">" nor white space, so it yields 0.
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
  // Everything before this offset is already in out or was deliberately dropped.
  std::size_t copied = 0;
  for (std::size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i + 1)) {
    const std::size_t tagLen = inicio(i);
    if (tagLen == 0) continue;
    // Starts just past ">"; white space alone between the two tags counts as empty and is lost
    // when they are merged.
    std::size_t k = i + tagLen + 1;
    while (k < xml.size() && espaco(xml[k])) ++k;
    const std::size_t endLen = fim(k);
    if (endLen == 0) continue;
    out.append(xml.substr(copied, i - copied));
    out.append(xml.substr(i, tagLen)).append("/>");
    copied = k + endLen;
    // The loop searches from i + 1, so this resumes exactly at copied.
    i = copied - 1;
  }
  // Copies the tail, or the whole text when nothing was shortened.
  out.append(xml.substr(copied));
  return out;
}

}  // namespace tucano::function
