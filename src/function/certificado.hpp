#pragma once
// A1 certificates: PKCS#12 decoding (modern, legacy RC2/3DES and BER files) through the
// process-wide cache, and the BER-to-DER repair of files a strict decoder refuses.
#include <memory>
#include <string>
#include <string_view>

#include "cache/cert_cache.hpp"
#include "core/error.hpp"

namespace tucano::function {

// The decoded certificate of (PKCS#12 bytes, password), from the cache or decoded now and
// cached. A file that does not decode is re-encoded in DER and decoded once more. Fails with
// "falha ao decodificar certificado: ..." (both attempts failed, conversion failed),
// "falha ao decodificar certificado mesmo após conversão legada: ...", or when the file has
// no key, no certificate or a key that is not RSA.
[[nodiscard]] Result<std::shared_ptr<const cache::CertificadoPEM>> GerarPEM(std::string_view pfx,
                                                                           std::string_view senha);

// The PKCS#12 bytes with every BER length made definite and minimal (the password is not
// used). Fails with "falha na conversão BER→DER: <cause>".
[[nodiscard]] Result<std::string> convertPFXToLegacy(std::string_view pfx, std::string_view senha);

// A sequence of BER elements re-encoded one after the other; "" for "".
[[nodiscard]] Result<std::string> normalizeBERtoDER(std::string_view ber);

// The first element of `ber` re-encoded with definite, minimal lengths, and the bytes after it.
struct BERElement {
  std::string Element;
  std::string_view Rest;
};
// Fails with "BER: dados truncados", "BER: indefinite length em tipo primitivo",
// "BER: indefinite length não terminado", "BER: tamanho truncado", "BER: conteúdo truncado"
// or "BER: aninhamento excessivo" (more than 64 nested elements).
[[nodiscard]] Result<BERElement> readBERElement(std::string_view ber);

// Decodes PKCS#12 bytes without the cache and without the BER repair: the key, the
// end-entity certificate and the other certificates. Fails with OpenSSL's text
// ("error:11800071:PKCS12 routines::mac verify failure" for a wrong password).
struct PKCS12Conteudo {
  cache::PrivateKeyPtr Key;
  cache::CertificatePtr Cert;
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> Chain{nullptr, nullptr};
};
[[nodiscard]] Result<PKCS12Conteudo> DecodificarPKCS12(std::string_view pfx, std::string_view senha);

}  // namespace tucano::function
