#pragma once
// The HTTPS client that talks to the tax authorities: mutual TLS 1.2 with the issuer's A1
// certificate, kept-alive connections pooled per certificate and origin, a time limit on every
// wait, a bounded number of calls at once per authority host, and the error values of its
// failures.
#include <chrono>
#include <cstddef>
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
// Refused before sending (the authority certainly received nothing):
inline constexpr int kCodigoSemConexao = 400001;     // no connection (TCP and TLS): refused, or none within the connect limit
inline constexpr int kCodigoHostOcupado = 400002;    // the host's share of calls at once stayed taken
inline constexpr int kCodigoSefazNaoResponde = 400003;  // sends to a host that stopped answering
// The request left and no answer came within the exchange's limit: it may have been received.
inline constexpr int kCodigoSemResposta = 400004;

// The HTTP status of a WSError carried by `e` (or one of its causes), if any.
std::optional<int> StatusHTTP(const Error& e);

// True when `e` is a failure after which the request may have reached the server and been
// processed: the exchange's limit expired after the request left, the connection dropped while
// sending or waiting for the answer, an answer that broke off, an HTTP status of 500 or more, or
// an answer that arrived but could not be read (kCodigoRespostaIlegivel).
bool PodeTerSidoRecebida(const Error& e);

// For a call refused before anything was sent (kCodigoSemConexao, kCodigoHostOcupado,
// kCodigoSefazNaoResponde): the seconds after which a new attempt makes sense. nullopt for
// every other error.
std::optional<int> RepetirApos(const Error& e);

// What a request does at the authority. A query may be sent twice; a send (authorisation,
// event, voiding) is never repeated by this client.
enum class Operacao { Envio, Consulta };

// One POST request: address, headers in order, body, and what it does.
struct Requisicao {
  std::string Url;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  Operacao Tipo = Operacao::Envio;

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

// The limits of every call to the authorities, for the whole process.
struct Limites {
  std::chrono::milliseconds Conexao{10'000};   // TCP connection and TLS handshake
  std::chrono::milliseconds Envio{30'000};     // a whole authorisation, event or voiding exchange
  std::chrono::milliseconds Consulta{15'000};  // a whole status or query exchange
  std::chrono::milliseconds Ociosa{30'000};    // a kept-alive connection idle this long is closed
  std::size_t PorHost = 32;                    // calls at once to one authority host
  std::chrono::milliseconds EsperaVaga{2'000};  // wait for one of them before refusing
  int FalhasSeguidas = 3;  // unanswered calls in a row after which sends to the host are refused
  std::chrono::milliseconds Sonda{30'000};  // while refused, one send per interval tries the host again
};

// Replaces the limits of later calls. Fails for a value that is not positive.
[[nodiscard]] Result<void> Configurar(const Limites& l);
Limites LimitesAtuais();

// Closes every pooled connection and forgets every host's failures (tests).
void EsvaziarPool();

struct Credenciais;  // the client chain, key and trusted CAs (private to the .cpp)

// A client for one certificate. Connections are pooled by the SHA-256 of the certificate (with
// its CA certificates) and the origin (scheme, host and port) and are never shared across certificates.
class HTTPClient {
 public:
  // Sends the request and reads the whole answer, within the limits of its kind. A query that
  // fails on a reused connection before any answer is sent once more on a new connection; a send
  // never is. Failures: "<address>: <libcurl's message>" with Code() = kCodigoTransporte + code,
  // or one of the codes above with its Portuguese message.
  [[nodiscard]] Result<Resposta> Do(const Requisicao& req) const;

  explicit HTTPClient(std::shared_ptr<const Credenciais> c) : cred_(std::move(c)) {}

 private:
  std::shared_ptr<const Credenciais> cred_;
};

// A client whose TLS presents the end-entity certificate `cert` followed by every CERTIFICATE
// block of `caPEM`, with the key `key`, and trusts the system store, the certificates of
// `caPEM` and the ICP-Brasil roots. TLS 1.2 only, HTTP/1.1, the fixed cipher and curve lists,
// handshake signatures with SHA-1 accepted, no proxy. The key and the certificates are handed to
// the TLS library as decoded objects. Fails "certificado inválido: ausente", "chave privada
// inválida: ausente" or "certificado e chave privada não correspondem".
[[nodiscard]] Result<HTTPClient> NewHTTPClient(EVP_PKEY* key, X509* cert, std::string_view caPEM);

}  // namespace tucano::client
