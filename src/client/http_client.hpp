#pragma once
// The HTTPS client that talks to the tax authorities: mutual TLS 1.2 with the issuer's A1
// certificate, and the error value of an answer whose HTTP status is not 200.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/error.hpp"

namespace tucano::client {

// An answer with an HTTP status other than 200.
struct WSError {
  std::string Url;            // address that was called
  int StatusCode = 0;         // HTTP status code
  std::string StatusMessage;  // the status line as received, e.g. "500 Internal Server Error"
  std::string Body;           // the whole answer body

  // "Falha na consulta à receita (url <Url>): <StatusCode> - <StatusMessage>".
  std::string Message() const;
  // The same message as an Error whose Code() is kCodigoHTTP + StatusCode.
  Error ToError() const;
};

// Error codes this package puts on its errors (Error::Code()).
inline constexpr int kCodigoHTTP = 100000;        // + HTTP status of a WSError
inline constexpr int kCodigoTransporte = 200000;  // + libcurl's result code of a transport failure
inline constexpr int kCodigoRespostaIlegivel = 300000;  // an answer (HTTP 200) arrived but could not be read

// The HTTP status of a WSError carried by `e` (or one of its causes), if any.
std::optional<int> StatusHTTP(const Error& e);

// True when `e` is a failure after which the request may have reached the server and been
// processed: the time limit expired, the connection dropped while sending or waiting for the
// answer, an answer that broke off, an HTTP status of 500 or more, or an answer that arrived but
// could not be read (kCodigoRespostaIlegivel).
bool PodeTerSidoRecebida(const Error& e);

// One POST request: address, headers in order, body.
struct Requisicao {
  std::string Url;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;

  // Replaces the header of that name (any letter case), or appends it.
  void SetHeader(std::string_view name, std::string_view value);
  // The value of the header of that name (any letter case), or nullptr.
  const std::string* Header(std::string_view name) const;
};

// An answer as received (any status): status code, status line ("200 OK") and the body,
// already decompressed when it came gzip-encoded.
struct Resposta {
  int StatusCode = 0;
  std::string StatusLine;
  std::string Body;
};

struct Credenciais;  // the client chain, key and trusted CAs (private to the .cpp)

// A client for one operation. Each Do opens its own connection.
class HTTPClient {
 public:
  // Sends the request and reads the whole answer. A transport failure (connection, TLS, time
  // limit) fails with "<address>: <libcurl's message>" and Code() = kCodigoTransporte + code.
  [[nodiscard]] Result<Resposta> Do(const Requisicao& req) const;

  explicit HTTPClient(std::shared_ptr<const Credenciais> c) : cred_(std::move(c)) {}

 private:
  std::shared_ptr<const Credenciais> cred_;
};

// A client whose TLS presents `certPEM` (end-entity certificate) followed by every
// CERTIFICATE block of `caPEM` with the key `keyPEM`, and trusts the system store, the
// certificates of `caPEM` and the ICP-Brasil roots. TLS 1.2 only, HTTP/1.1, the fixed cipher
// and curve lists, handshake signatures with SHA-1 accepted, no proxy, 1000 s per request.
// `key` and `cert` are the decoded forms of the two PEM texts. Fails "certificado e chave
// privada não correspondem" or "certificado inválido: ..." / "chave privada inválida: ...".
[[nodiscard]] Result<HTTPClient> NewHTTPClient(std::string_view certPEM, std::string_view keyPEM,
                                               std::string_view caPEM, EVP_PKEY* key, X509* cert);

}  // namespace tucano::client
