#pragma once
// A small HTTPS server for tests: TLS 1.2 on 127.0.0.1 (a free port), a client certificate
// required and verified against a CA file, one request per connection (or, with
// ManterConexoes, kept-alive connections closed after an idle time), answered by a function. It
// can also drop a connection after reading the request, and gzip an answer. It counts the
// connections it accepted and the TLS sessions resumed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tucano::testing {

struct PedidoHTTP {
  std::string Metodo, Caminho;
  std::vector<std::pair<std::string, std::string>> Cabecalhos;  // names in lower case, in order
  std::string Corpo;
  std::string ClienteCN;  // common name of the client certificate

  const std::string* Cabecalho(const std::string& nome) const {
    for (const auto& [n, v] : Cabecalhos) {
      if (n == nome) return &v;
    }
    return nullptr;
  }
};

struct RespostaHTTP {
  int Status = 200;
  std::string Motivo = "OK";
  std::string Corpo;
  bool Derrubar = false;  // close the connection without answering
  bool Gzip = false;      // send the body gzip-encoded
};

inline std::string GzipTexto(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(in.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

class ServidorTLS {
 public:
  using Tratador = std::function<RespostaHTTP(const PedidoHTTP&)>;

  ServidorTLS(const std::string& certPem, const std::string& keyPem, const std::string& caPem, Tratador t)
      : tratador_(std::move(t)) {
    // An answer written after the client gave up must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx_, certPem.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, keyPem.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_load_verify_locations(ctx_, caPem.c_str(), nullptr) != 1) {
      throw std::runtime_error("ServidorTLS: certificados");
    }
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    static const unsigned char kContexto[] = "tucano-teste";
    SSL_CTX_set_session_id_context(ctx_, kContexto, sizeof kContexto - 1);  // sessions may be resumed
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int um = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
      throw std::runtime_error("ServidorTLS: bind");
    }
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    porta_ = ntohs(a.sin_port);
    aceitador_ = std::thread([this] { Aceitar(); });
  }

  ~ServidorTLS() {
    parar_ = true;
    aceitador_.join();
    std::vector<std::thread> ts;
    {
      std::lock_guard lk(mu_);
      ts.swap(conexoes_);
    }
    for (auto& t : ts) t.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  ServidorTLS(const ServidorTLS&) = delete;
  ServidorTLS& operator=(const ServidorTLS&) = delete;

  int Porta() const { return porta_; }
  std::string Url(const std::string& caminho) const {
    return "https://127.0.0.1:" + std::to_string(porta_) + caminho;
  }
  std::vector<PedidoHTTP> Pedidos() const {
    std::lock_guard lk(mu_);
    return pedidos_;
  }
  int HandshakesFalhos() const { return falhas_; }
  // Connections whose handshake completed, and how many of them resumed an earlier session.
  int Conexoes() const { return conexoesAceitas_; }
  int Retomadas() const { return retomadas_; }
  // Serve several requests per connection; a connection idle `ociosa` is closed by the server.
  void ManterConexoes(std::chrono::milliseconds ociosa) { ociosaMs_ = static_cast<int>(ociosa.count()); }

 private:
  void Aceitar() {
    while (!parar_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard lk(mu_);
      conexoes_.emplace_back([this, c] { Atender(c); });
    }
  }

  static std::string Minusculas(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  static void LimiteLeitura(int c, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  void Atender(int c) {
    LimiteLeitura(c, 10000);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) != 1) {
      ++falhas_;
      ERR_clear_error();
      SSL_free(ssl);
      ::close(c);
      return;
    }
    ++conexoesAceitas_;
    if (SSL_session_reused(ssl) == 1) ++retomadas_;
    std::string cn;
    if (X509* peer = SSL_get1_peer_certificate(ssl)) {
      char buf[256] = {};
      X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buf, sizeof buf);
      cn = buf;
      X509_free(peer);
    }
    const int ociosa = ociosaMs_;
    if (ociosa > 0) {
      // Kept alive: the first request within the usual limit, the next ones within the idle
      // time; an idle connection is closed cleanly (close_notify), as servers do.
      for (bool continua = AtenderPedido(ssl, cn, true); continua; continua = AtenderPedido(ssl, cn, true)) {
        LimiteLeitura(c, ociosa);
      }
      if (SSL_get_shutdown(ssl) == 0 && ERR_peek_error() == 0) SSL_shutdown(ssl);
    } else {
      AtenderPedido(ssl, cn, false);
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(c);
  }

  // One request and its answer; false when the connection is over.
  bool AtenderPedido(SSL* ssl, const std::string& cn, bool manter) {
    PedidoHTTP req;
    req.ClienteCN = cn;
    std::string dados;
    char buf[16384];
    std::size_t fimCab = std::string::npos, tamanho = 0;
    bool completo = false;
    while (!completo) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      dados.append(buf, static_cast<std::size_t>(n));
      if (fimCab == std::string::npos && (fimCab = dados.find("\r\n\r\n")) != std::string::npos) {
        std::size_t pos = dados.find("\r\n");
        const std::string linha = dados.substr(0, pos);
        const auto sp1 = linha.find(' '), sp2 = linha.rfind(' ');
        req.Metodo = linha.substr(0, sp1);
        req.Caminho = linha.substr(sp1 + 1, sp2 - sp1 - 1);
        while (pos < fimCab) {
          const std::size_t prox = dados.find("\r\n", pos + 2);
          const std::string h = dados.substr(pos + 2, prox - pos - 2);
          const auto dp = h.find(':');
          if (dp != std::string::npos) {
            std::string v = h.substr(dp + 1);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            req.Cabecalhos.emplace_back(Minusculas(h.substr(0, dp)), v);
          }
          pos = prox;
        }
        if (const auto* cl = req.Cabecalho("content-length")) tamanho = std::stoul(*cl);
      }
      if (fimCab != std::string::npos && dados.size() >= fimCab + 4 + tamanho) completo = true;
    }
    if (!completo) return false;
    req.Corpo = dados.substr(fimCab + 4, tamanho);
    {
      std::lock_guard lk(mu_);
      pedidos_.push_back(req);
    }
    RespostaHTTP r = tratador_(req);
    if (r.Derrubar) {
      SSL_set_quiet_shutdown(ssl, 1);  // dropped: no close_notify
      SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN);
      return false;
    }
    const std::string corpo = r.Gzip ? GzipTexto(r.Corpo) : r.Corpo;
    std::string out = "HTTP/1.1 " + std::to_string(r.Status) + " " + r.Motivo + "\r\n" +
                      "Content-Type: application/soap+xml; charset=utf-8\r\n" +
                      (r.Gzip ? "Content-Encoding: gzip\r\n" : "") + "Content-Length: " +
                      std::to_string(corpo.size()) + (manter ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n") + corpo;
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
    if (!manter) SSL_shutdown(ssl);
    return manter;
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int porta_ = 0;
  Tratador tratador_;
  std::atomic<bool> parar_{false};
  std::atomic<int> falhas_{0};
  std::atomic<int> conexoesAceitas_{0};
  std::atomic<int> retomadas_{0};
  std::atomic<int> ociosaMs_{0};
  std::thread aceitador_;
  mutable std::mutex mu_;
  std::vector<std::thread> conexoes_;
  std::vector<PedidoHTTP> pedidos_;
};

}  // namespace tucano::testing
