#pragma once
// Enveloped XML signature (XML-DSig) of the NF-e, of the cancellation event and of the
// number-range voiding request: SHA-1 digest of the Canonical XML 1.0 form of the signed
// element, RSA-SHA1 signature of a fixed canonical SignedInfo.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "function/rejeicao.hpp"

namespace tucano::model {
struct NFe;
struct SignatureType;
}  // namespace tucano::model

namespace tucano::function {

inline constexpr std::string_view kNFeNamespace = "http://www.portalfiscal.inf.br/nfe";
inline constexpr std::string_view kDSigNamespace = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr std::string_view kC14NAlgorithm = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr std::string_view kRSASHA1Algorithm = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
inline constexpr std::string_view kEnvelopedAlgorithm = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr std::string_view kSHA1Algorithm = "http://www.w3.org/2000/09/xmldsig#sha1";

// The three variable values of a signature, as base64 texts without line breaks.
struct ValoresAssinatura {
  std::string DigestValue;      // SHA-1 of the canonical signed element (28 characters)
  std::string SignatureValue;   // RSA-SHA1 of the canonical SignedInfo (344 for RSA-2048)
  std::string X509Certificate;  // DER of the end-entity certificate
};

// Signs the first element named `tag` ("infNFe", "infEvento", "infInut") of the document
// `xml`, referenced by its Id attribute, with the A1 certificate (through the cache). The
// caller places the Signature element itself. Fails with "XML vazio não pode ser assinado",
// "certificado digital não fornecido", "senha do certificado não fornecida", "tag de
// assinatura não especificada", "erro ao gerar arquivos PEM: ...", "erro ao criar par de
// chaves X509: ...", "erro ao ler XML: ...", "tag de referência '<tag>' para assinatura não
// encontrada" or "erro ao assinar XML: ...".
[[nodiscard]] Result<ValoresAssinatura> ToSign(std::string_view xml, std::string_view pfx, std::string_view senha,
                                               std::string_view tag);

// The canonical SignedInfo that ToSign signs for this Reference URI ("#NFe...") and digest.
std::string SignedInfoCanonico(std::string_view uri, std::string_view digestValue);

// What the authority would say of the signature of the signed note `xml` (root NFe), read as
// `nfe`: 298 when it does not follow the NF-e pattern (one Reference to "#" + the Id of infNFe,
// the enveloped-signature and Canonical XML transforms, SHA-1, RSA-SHA1), 290 when
// X509Certificate does not hold a certificate with an RSA key, 297 when DigestValue is not the
// SHA-1 of the canonical infNFe (the note was changed after it was signed) or SignatureValue
// does not verify against SignedInfo with that certificate. Empty: the signature holds.
std::vector<Rejeicao> ConferirAssinatura(std::string_view xml, const model::NFe& nfe);

// Whether `assinatura` (the signature's bytes) is the RSA-SHA1 (PKCS#1 v1.5) signature of
// `dados` by the public key of the certificate in the KeyInfo of `s`. Fails, naming why, when
// that certificate is missing ("KeyInfo/X509Data/X509Certificate ausente"), is not a DER X.509
// certificate in base64 or has no RSA key ("a chave pública do certificado não é RSA").
[[nodiscard]] Result<bool> VerificarComCertificado(const model::SignatureType& s, std::string_view dados,
                                                   std::string_view assinatura);

// `xml` with every CanonicalizationMethod, SignatureMethod, DigestMethod and Transform element
// that holds nothing but white space written as an empty-element tag; nothing else changes.
std::string FormatarXMLParaSEFAZ(std::string_view xml);

}  // namespace tucano::function
