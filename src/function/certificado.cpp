/*
 * Opens a PKCS#12 file with its password and produces the private key, certificate and chain as
 * PEM text and OpenSSL objects, shared through a cache. GerarPEM asks the cache first, then
 * decodes; if that fails, it rewrites the file from BER to DER and tries once more. The rewrite is
 * a recursive pass that gives each element a definite, minimal length. An entry is cached only
 * after every part has been built.
 */
#include "function/certificado.hpp"

#include <mutex>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include "core/base64.hpp"
#include "function/openssl_erro.hpp"

namespace tucano::function {
namespace {

// Bounds the recursion, so deeply nested input gives an error instead of exhausting the stack.
constexpr int kMaxBERDepth = 64;

// Many A1 files protect their certificates with RC2 or 3DES, which OpenSSL 3 keeps in the
// legacy provider; the default provider must then be loaded explicitly as well.
void carregarProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    // A provider that cannot be loaded leaves errors in the queue, which later messages would
    // otherwise pick up.
    ERR_clear_error();
  });
}

// Writes the shortest DER length: 5 becomes 05, while 300 needs two bytes and becomes 82 01 2C.
void appendLength(std::string& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
    return;
  }
  int bytes = 1;
  while (bytes < 4 && (n >> (8 * bytes)) != 0) ++bytes;
  out.push_back(static_cast<char>(0x80 | bytes));
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

Result<std::string> normalize(std::string_view ber, int depth);

// Reads one element from the front and returns it re-encoded, with the unread remainder. For
// example 24 80 04 01 41 00 00 becomes 24 03 04 01 41: the tag stays and the end marker gives way
// to a length.
Result<BERElement> readElement(std::string_view ber, int depth) {
  if (ber.size() < 2) return Fail("BER: dados truncados");
  if (depth > kMaxBERDepth) return Fail("BER: aninhamento excessivo");
  const auto tag = static_cast<unsigned char>(ber[0]);
  const auto len = static_cast<unsigned char>(ber[1]);
  const bool constructed = (tag & 0x20) != 0;
  std::string content;
  std::string_view rest;
  if (len == 0x80) {
    if (!constructed) return Fail("BER: indefinite length em tipo primitivo");
    std::string_view p = ber.substr(2);
    for (;;) {
      if (p.size() < 2) return Fail("BER: indefinite length não terminado");
      // Two zero bytes where a child would start end an indefinite length.
      if (p[0] == 0 && p[1] == 0) break;
      auto child = readElement(p, depth + 1);
      if (!child) return Fail(std::move(child.error()));
      content += child->Element;
      p = child->Rest;
    }
    rest = p.substr(2);
  } else {
    std::size_t header = 2;
    std::size_t length = len;
    if (len > 0x80) {
      const std::size_t n = len & 0x7F;
      // Checked before the length bytes are read, and limited to what fits in size_t.
      if (ber.size() < n + 2 || n > sizeof(std::size_t)) return Fail("BER: tamanho truncado");
      length = 0;
      for (std::size_t i = 0; i < n; ++i) length = (length << 8) | static_cast<unsigned char>(ber[2 + i]);
      header += n;
    }
    // Subtracting avoids the overflow that header + length could cause with a huge length; header
    // is already known to fit.
    if (length > ber.size() - header) return Fail("BER: conteúdo truncado");
    const std::string_view body = ber.substr(header, length);
    if (constructed) {
      // Children may use indefinite lengths even when the parent does not, so the content is
      // rewritten before its size is taken.
      auto inner = normalize(body, depth + 1);
      if (!inner) return Fail(std::move(inner.error()));
      content = std::move(*inner);
    } else {
      content.assign(body);
    }
    rest = ber.substr(header + length);
  }
  BERElement out;
  out.Element.reserve(content.size() + 6);
  out.Element.push_back(static_cast<char>(tag));
  appendLength(out.Element, content.size());
  out.Element += content;
  out.Rest = rest;
  return out;
}

// Handles a sequence of sibling elements; empty input gives an empty result.
Result<std::string> normalize(std::string_view ber, int depth) {
  std::string out;
  out.reserve(ber.size());
  while (!ber.empty()) {
    auto el = readElement(ber, depth);
    if (!el) return Fail(std::move(el.error()));
    out += el->Element;
    ber = el->Rest;
  }
  return out;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// Copies the bytes, because the memory belongs to the BIO and goes away with it.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string certPEM(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bioText(bio.get());
}

std::string certBase64(X509* cert) {
  unsigned char* der = nullptr;
  // With a null pointer OpenSSL allocates the DER buffer itself, hence the OPENSSL_free below. A
  // failed encoding gives an empty string.
  const int n = i2d_X509(cert, &der);
  if (n <= 0) return {};
  std::string out = core::Base64Encode(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n)));
  OPENSSL_free(der);
  return out;
}

}  // namespace

Result<BERElement> readBERElement(std::string_view ber) { return readElement(ber, 0); }

Result<std::string> normalizeBERtoDER(std::string_view ber) { return normalize(ber, 0); }

Result<std::string> convertPFXToLegacy(std::string_view pfx, std::string_view /*senha*/) {
  auto der = normalizeBERtoDER(pfx);
  if (!der) return Fail(Error::Wrap(std::move(der.error()), "falha na conversão BER→DER"));
  return der;
}

Result<PKCS12Conteudo> DecodificarPKCS12(std::string_view pfx, std::string_view senha) {
  carregarProviders();
  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(pfx.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(pfx.size()));
  if (p12 == nullptr) return Fail(OpenSSLErrors("arquivo PKCS#12 inválido"));
  // PKCS12_parse needs a zero-terminated password, which a string_view does not guarantee.
  const std::string pass(senha);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  const int ok = PKCS12_parse(p12, pass.c_str(), &key, &cert, &ca);
  PKCS12_free(p12);
  if (!ok) return Fail(OpenSSLErrors("falha ao decodificar o arquivo PKCS#12"));
  PKCS12Conteudo out;
  out.Key.reset(key);
  out.Cert.reset(cert);
  // The deleter frees the stack together with the certificates in it.
  out.Chain = {ca, [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }};
  return out;
}

Result<std::shared_ptr<const cache::CertificadoPEM>> GerarPEM(std::string_view pfx, std::string_view senha) {
  cache::CertCache& cc = cache::GetCertCache();
  if (auto hit = cc.Get(pfx, senha)) return hit;

  auto decoded = DecodificarPKCS12(pfx, senha);
  // Strict decoding comes first, so files that open normally are not rewritten. If the conversion
  // fails as well, the message carries both reasons.
  if (!decoded) {
    auto converted = convertPFXToLegacy(pfx, senha);
    if (!converted) {
      std::string msg = fmt::format("falha ao decodificar certificado: {} (conversão legada: {})",
                                    decoded.error().Message(), converted.error().Message());
      return Fail(Error::WithCause(std::move(msg), std::move(decoded.error())));
    }
    decoded = DecodificarPKCS12(*converted, senha);
    if (!decoded) {
      return Fail(Error::Wrap(std::move(decoded.error()), "falha ao decodificar certificado mesmo após conversão legada"));
    }
  }

  const std::string masked = "***";
  if (!decoded->Key) return Failf("erro ao ler a chave privada do certificado: {}", masked);
  if (EVP_PKEY_get_base_id(decoded->Key.get()) != EVP_PKEY_RSA) {
    return Failf("erro ao ler a chave privada do certificado: chave do tipo {} não suportada (apenas RSA)",
                 OBJ_nid2sn(EVP_PKEY_get_base_id(decoded->Key.get())));
  }
  auto entry = std::make_shared<cache::CertificadoPEM>();
  {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // Writes the key unencrypted in the traditional RSA form rather than PKCS#8.
    if (!PEM_write_bio_PrivateKey_traditional(bio.get(), decoded->Key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
      ERR_clear_error();
      return Failf("erro ao ler a chave privada do certificado: {}", masked);
    }
    entry->PrivateKeyPEM = bioText(bio.get());
  }
  if (!decoded->Cert) return Failf("erro ao ler o certificado: {}", masked);
  entry->CertPEM = certPEM(decoded->Cert.get());
  entry->CertBase64 = certBase64(decoded->Cert.get());
  // The chain is optional; without one, CaPEM stays empty.
  if (STACK_OF(X509)* chain = decoded->Chain.get()) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      X509* c = sk_X509_value(chain, i);
      if (c == nullptr) return Failf("erro ao ler um dos certificados da cadeia: {}", masked);
      entry->CaPEM += certPEM(c);
    }
  }
  // Moved last, since the PEM texts above are written from these same objects.
  entry->PrivateKey = std::move(decoded->Key);
  entry->Certificate = std::move(decoded->Cert);
  // Failures return earlier, so they are not cached and the next call decodes again.
  cc.Set(pfx, senha, entry);
  return std::shared_ptr<const cache::CertificadoPEM>(std::move(entry));
}

}  // namespace tucano::function
