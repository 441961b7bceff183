// libcurl adapter: the only file that speaks libcurl. OpenSSL supplies the certificate
// parsing and the extra trust anchors (added to each connection's store by a callback).
#include "client/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "core/embedded.hpp"
#include "core/files.hpp"
#include "function/openssl_erro.hpp"

namespace tucano::client {

struct Credenciais {
  std::string ChainPEM;  // end-entity certificate, then the CA certificates
  std::string KeyPEM;    // secret: never printed
  std::vector<std::shared_ptr<X509>> Confiaveis;  // CAs of the PKCS#12 file
};

namespace {

// 0xC02C 0xC02B 0xC030 0xC02F 0xC024 0xC023 0xC028 0xC027 0xC00A 0xC009 0xC014 0xC013
// 0x009D 0x009C 0x003D 0x003C 0x0035 0x002F, in that order; @SECLEVEL=0 lets this client (and
// only it) accept handshake signatures made with SHA-1.
constexpr const char* kCiphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA256:"
    "ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256:"
    "ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA:"
    "ECDHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA:"
    "AES256-GCM-SHA384:AES128-GCM-SHA256:AES256-SHA256:AES128-SHA256:AES256-SHA:AES128-SHA:"
    "@SECLEVEL=0";
constexpr const char* kCurvas = "X25519:P-256:P-384";
constexpr long kLimiteSegundos = 1000;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// Every CERTIFICATE block of a PEM text, in order; other blocks are skipped.
std::vector<std::shared_ptr<X509>> LerCertificados(std::string_view pem) {
  std::vector<std::shared_ptr<X509>> out;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return out;
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x, X509_free);
  ERR_clear_error();  // the end of the text (or a block OpenSSL cannot parse) is not a failure
  return out;
}

std::string ParaPEM(X509* x) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), x) != 1) return {};
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The ICP-Brasil roots shipped inside the program, parsed once.
const std::vector<std::shared_ptr<X509>>& RaizesICPBrasil() {
  static const std::vector<std::shared_ptr<X509>> raizes = [] {
    auto pem = core::EmbeddedFile("icp-brasil/icp-brasil-roots.pem");
    return pem ? LerCertificados(*pem) : std::vector<std::shared_ptr<X509>>{};
  }();
  return raizes;
}

void IniciarCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The certificates of the system's CA file (the one libcurl would load for every connection),
// parsed once: reading some 150 certificates per connection cost more than the rest of a send.
const std::vector<std::shared_ptr<X509>>& RaizesSistema() {
  static const std::vector<std::shared_ptr<X509>> raizes = []() -> std::vector<std::shared_ptr<X509>> {
    IniciarCurl();
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    char* arquivo = nullptr;
    if (!h || curl_easy_getinfo(h.get(), CURLINFO_CAINFO, &arquivo) != CURLE_OK || arquivo == nullptr) return {};
    auto pem = core::ReadFile(arquivo);
    if (!pem) return {};
    return LerCertificados(*pem);
  }();
  return raizes;
}

// Fills the connection's store with the anchors: the system's CA file, the CAs of the PKCS#12
// and the ICP-Brasil roots (libcurl's own CA directory lookup stays). Adding a certificate the
// store already holds is harmless, so the callback may run again.
CURLcode AdicionarConfiaveis(CURL*, void* sslctx, void* userptr) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  const auto* cred = static_cast<const Credenciais*>(userptr);
  for (const auto& x : RaizesSistema()) X509_STORE_add_cert(store, x.get());
  for (const auto& x : cred->Confiaveis) X509_STORE_add_cert(store, x.get());
  for (const auto& x : RaizesICPBrasil()) X509_STORE_add_cert(store, x.get());
  ERR_clear_error();
  return CURLE_OK;
}

struct Leitura {
  std::string body;
  std::string statusLine;
};

size_t EscreverCorpo(char* ptr, size_t size, size_t nmemb, void* userdata) {
  static_cast<Leitura*>(userdata)->body.append(ptr, size * nmemb);
  return size * nmemb;
}

// Keeps the status line of the last answer ("HTTP/1.1 200 OK" → "200 OK").
size_t LerCabecalho(char* ptr, size_t size, size_t nmemb, void* userdata) {
  std::string_view linha(ptr, size * nmemb);
  if (linha.starts_with("HTTP/")) {
    auto* l = static_cast<Leitura*>(userdata);
    while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r')) linha.remove_suffix(1);
    const auto sp = linha.find(' ');
    l->statusLine = sp == std::string_view::npos ? std::string() : std::string(linha.substr(sp + 1));
  }
  return size * nmemb;
}

bool IgualSemCaixa(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string WSError::Message() const {
  return fmt::format("Falha na consulta à receita (url {}): {} - {}", Url, StatusCode, StatusMessage);
}

Error WSError::ToError() const { return Error(Message(), kCodigoHTTP + StatusCode); }

std::optional<int> StatusHTTP(const Error& e) {
  const int c = e.Code();
  if (c > kCodigoHTTP && c < kCodigoHTTP + 1000) return c - kCodigoHTTP;
  return std::nullopt;
}

bool PodeTerSidoRecebida(const Error& e) {
  if (auto st = StatusHTTP(e)) return *st >= 500;
  if (e.Code() == kCodigoRespostaIlegivel) return true;
  switch (e.Code() - kCodigoTransporte) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_WEIRD_SERVER_REPLY:
      return true;
    default:
      return false;
  }
}

void Requisicao::SetHeader(std::string_view name, std::string_view value) {
  for (auto& [n, v] : Headers) {
    if (IgualSemCaixa(n, name)) {
      v = value;
      return;
    }
  }
  Headers.emplace_back(name, value);
}

const std::string* Requisicao::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers) {
    if (IgualSemCaixa(n, name)) return &v;
  }
  return nullptr;
}

Result<HTTPClient> NewHTTPClient(std::string_view certPEM, std::string_view keyPEM, std::string_view caPEM,
                                 EVP_PKEY* key, X509* cert) {
  if (cert == nullptr) return Fail("certificado inválido: ausente");
  if (key == nullptr) return Fail("chave privada inválida: ausente");
  auto ee = LerCertificados(certPEM);
  if (ee.empty()) return Fail("certificado inválido: nenhum bloco CERTIFICATE");
  if (X509_cmp(ee.front().get(), cert) != 0 || X509_check_private_key(cert, key) != 1) {
    ERR_clear_error();
    return Fail("certificado e chave privada não correspondem");
  }
  auto cred = std::make_shared<Credenciais>();
  cred->ChainPEM = ParaPEM(ee.front().get());
  cred->Confiaveis = LerCertificados(caPEM);
  for (const auto& x : cred->Confiaveis) cred->ChainPEM += ParaPEM(x.get());
  cred->KeyPEM = keyPEM;
  return HTTPClient(std::move(cred));
}

Result<Resposta> HTTPClient::Do(const Requisicao& req) const {
  IniciarCurl();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("erro ao iniciar o cliente HTTP");
  CURL* h = curl.get();
  curl_blob cert{const_cast<char*>(cred_->ChainPEM.data()), cred_->ChainPEM.size(), CURL_BLOB_COPY};
  curl_blob key{const_cast<char*>(cred_->KeyPEM.data()), cred_->KeyPEM.size(), CURL_BLOB_COPY};
  curl_slist* headers = nullptr;
  for (const auto& [n, v] : req.Headers) headers = curl_slist_append(headers, (n + ": " + v).c_str());
  headers = curl_slist_append(headers, "Expect:");  // send the body at once, no 100-continue round trip
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headersGuard(headers, curl_slist_free_all);
  Leitura leitura;
  char erro[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, req.Url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.Body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_CIPHER_LIST, kCiphers);
  curl_easy_setopt(h, CURLOPT_SSL_EC_CURVES, kCurvas);
  curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
  curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert);
  curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);  // the system's CA file comes parsed from RaizesSistema
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &AdicionarConfiaveis);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<Credenciais*>(cred_.get()));
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kLimiteSegundos);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kLimiteSegundos);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &EscreverCorpo);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &leitura);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &LerCabecalho);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &leitura);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    const std::string motivo = erro[0] != '\0' ? std::string(erro) : std::string(curl_easy_strerror(rc));
    return Fail(Error(fmt::format("{}: {}", req.Url, motivo), kCodigoTransporte + static_cast<int>(rc)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  Resposta r;
  r.StatusCode = static_cast<int>(status);
  r.StatusLine = leitura.statusLine.empty() ? std::to_string(status) : std::move(leitura.statusLine);
  r.Body = std::move(leitura.body);
  return r;
}

}  // namespace tucano::client
