/*
 * Accepts TLS connections on the loopback address and turns each HTTP request into a Pedido for
 * the handler, then delivers the Resposta as its mode asks. Servir prepares the TLS context and
 * the port, reports the bound port through `pronto` and then hands every admitted connection to a
 * detached thread. On that thread the handshake comes first, then requests are served one after
 * another until one side ends the connection. The threads share the context, the handler and the
 * connection counter, so the handler must bear concurrent calls.
 */
#include "servidor.hpp"

// Boost 1.74 needs these before its headers (see the library notes).
#include <functional>
#include <optional>
#include <utility>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/logx.hpp"

namespace tucano::sefazlocal {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

std::string Pedido::Cabecalho(std::string_view nome) const {
  // Atender stores header names in lower case, so lowering the wanted name is enough for a plain
  // comparison.
  std::string procurado(nome);
  std::transform(procurado.begin(), procurado.end(), procurado.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [n, v] : Cabecalhos) {
    if (n == procurado) return v;
  }
  return "";
}

namespace {

// A connection that stays silent this long (handshake, request or keep-alive) is closed.
constexpr int kTempoLimiteSegundos = 60;
// Connections served at once; more are closed at accept.
constexpr int kMaxConexoes = 512;
// Raised by Servir before a thread starts and lowered when it finishes, so it counts the
// connections being served.
std::atomic<int> conexoes{0};

std::string ComumDoCliente(SSL* ssl) {
  // The call hands over a reference of its own, which X509_free releases once the name is copied.
  X509* peer = SSL_get1_peer_certificate(ssl);
  if (peer == nullptr) return "";
  char buf[512] = {};
  const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buf, sizeof buf);
  X509_free(peer);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// Keeps a connection open without answering until the peer closes it (whatever it sends is
// discarded), or for kSegurarMinutos at most.
constexpr int kSegurarMinutos = 15;
void Segurar(tcp::socket& socket) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::minutes(kSegurarMinutos);
  std::array<char, 512> lixo{};
  boost::system::error_code ec;
  while (std::chrono::steady_clock::now() < fim) {
    socket.read_some(net::buffer(lixo), ec);
    // The receive time limit of the socket ends a silent wait with "try again": keep waiting.
    if (ec && ec != net::error::would_block && ec != net::error::try_again) break;
  }
  socket.close(ec);
}

void Atender(tcp::socket socket, ssl::context& ctx, const Tratador& tratador) {
  timeval tv{kTempoLimiteSegundos, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The stream takes over the socket, so each return below also closes the connection.
  ssl::stream<tcp::socket> stream(std::move(socket), ctx);
  boost::system::error_code ec;
  stream.handshake(ssl::stream_base::server, ec);
  if (ec) {
    logx::Printf("sefaz-local: handshake TLS recusado: {}", ec.message());
    return;
  }
  // The name is read once, after the handshake, and given to every request of this connection.
  const std::string cn = ComumDoCliente(stream.native_handle());
  // The buffer outlives the loop because a read may already take in the start of the next request;
  // losing those bytes would break a client that sends requests back to back. The parser serves a
  // single message, hence a new one each round.
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // Headers may take 1 MiB and bodies 64 MiB. Beyond that the read fails and the connection ends
    // without an HTTP answer.
    parser.header_limit(1 << 20);
    parser.body_limit(64 << 20);
    http::read(stream, buffer, parser, ec);
    if (ec) return;  // the peer closed or went silent: nothing to shut down politely
    const auto& req = parser.get();
    Pedido pedido;
    pedido.Metodo = std::string(req.method_string());
    const std::string alvo(req.target());
    const auto q = alvo.find('?');
    // "/controle/falha?vezes=2" splits into "/controle/falha" and "vezes=2"; without a '?' the
    // position is npos and the whole target is the path.
    pedido.Caminho = alvo.substr(0, q);
    if (q != std::string::npos) pedido.Consulta = alvo.substr(q + 1);
    for (const auto& campo : req) {
      std::string nome(campo.name_string());
      std::transform(nome.begin(), nome.end(), nome.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      pedido.Cabecalhos.emplace_back(std::move(nome), std::string(campo.value()));
    }
    pedido.Corpo = req.body();
    pedido.SujeitoCN = cn;

    Resposta r = tratador(pedido);
    if (r.Modo == Entrega::Segurar) {
      // The wait reads below the TLS layer and discards encrypted bytes, so the stream is unusable
      // afterwards and the function must return.
      Segurar(stream.next_layer());
      return;
    }
    if (r.Modo == Entrega::Derrubar) {
      // The socket is closed with no TLS shutdown before it, so the client sees a cut connection
      // and not an orderly end.
      stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      stream.next_layer().close(ec);
      return;
    }
    http::response<http::string_body> res{static_cast<http::status>(r.Status), req.version()};
    res.set(http::field::server, "sefaz-local");
    res.set(http::field::content_type, r.ContentType);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(r.Corpo);
    // Sets the Content-Length from the body, so it has to follow the assignment of the body.
    res.prepare_payload();
    http::write(stream, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  stream.shutdown(ec);
}

}  // namespace

Result<void> Servir(int porta, const OpcoesTLS& tls, const Tratador& tratador,
                    const std::function<Result<void>(int)>& pronto) {
  ssl::context ctx(ssl::context::tlsv12_server);
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  boost::system::error_code ec;
  ctx.use_certificate_chain_file(tls.Certificado, ec);
  if (ec) return Failf("erro ao carregar o certificado {}: {}", tls.Certificado, ec.message());
  ctx.use_private_key_file(tls.Chave, ssl::context::pem, ec);
  if (ec) return Failf("erro ao carregar a chave {}: {}", tls.Chave, ec.message());
  ctx.load_verify_file(tls.CA, ec);
  if (ec) return Failf("erro ao carregar a CA {}: {}", tls.CA, ec.message());
  // Name the accepted authorities in the certificate request.
  if (STACK_OF(X509_NAME)* nomes = SSL_load_client_CA_file(tls.CA.c_str())) {
    SSL_CTX_set_client_CA_list(ctx.native_handle(), nomes);
  }
  // With verify_peer alone a client that sends no certificate would still complete the handshake.
  ctx.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);

  net::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(porta));
  acceptor.open(ep.protocol(), ec);
  // Each step runs only while `ec` is clear, so the message below reports the first one that
  // failed.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Failf("erro ao escutar na porta {}: {}", porta, ec.message());
  // The port is already listening here, so a client started by `pronto` can connect at once. With
  // porta 0 this is where the chosen port becomes known.
  if (auto ok = pronto(acceptor.local_endpoint().port()); !ok) return ok;

  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) {
      logx::Printf("sefaz-local: accept: {}", ec.message());
      continue;
    }
    // fetch_add returns the count before the increment: 511 admits the 512th connection, while 512
    // refuses the next and takes its increment back.
    if (conexoes.fetch_add(1) >= kMaxConexoes) {
      conexoes.fetch_sub(1);
      socket.close(ec);
      continue;
    }
    // The references stay valid because the loop has no exit, so Servir's context and the caller's
    // handler outlive the threads. The lambda is mutable so that the socket can be moved out of
    // it.
    std::thread([s = std::move(socket), &ctx, &tratador]() mutable {
      Atender(std::move(s), ctx, tratador);
      conexoes.fetch_sub(1);
    }).detach();
  }
}

}  // namespace tucano::sefazlocal
