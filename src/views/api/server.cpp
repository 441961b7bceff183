// The server adapter: the only file that includes the server library (Boost.Beast over
// Asio). A few I/O threads accept connections and read requests; each whole request is
// answered on the worker pool (handlers block: SEFAZ calls, the browser, SMTP), and the
// answer is written back on the connection's strand. A GET or HEAD of one of the immediate
// paths (/health) is answered on the connection's strand itself: the two thread hand-offs
// cost more than such a handler. A connection waiting for its next request holds no thread.
#include "views/api/server.hpp"

// Boost 1.74's asio uses std::exchange and friends without including their headers.
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/logx.hpp"
#include "views/api/form_parse.hpp"
#include "views/api/middleware.hpp"
#include "views/api/respond.hpp"

namespace tucano::views::api {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Threads that accept, read and write; the handlers run on the worker pool.
constexpr unsigned kIOThreads = 2;
// How long a connection refused over a limit is read (and discarded) before it is closed,
// so that the client, still sending, receives the answer instead of a reset.
constexpr auto kLinger = std::chrono::seconds(5);

std::string Str(beast::string_view s) { return std::string(s.data(), s.size()); }

// A header value as it may be written: a line break in it would end the header.
std::string HeaderValue(std::string value) {
  std::replace_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return value;
}

// Reads a request into our own Request. Beast's own header container refuses (by throwing)
// a header value over 64 KB; a certificate or configuration sent in a header is larger.
class RequestParser : public http::basic_parser<true> {
 public:
  Request request;
  unsigned version = 11;

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int v,
                       beast::error_code&) override {
    request.method = Str(method);
    request.target = Str(target);
    version = static_cast<unsigned>(v);
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
    request.headers.emplace(Str(name), Str(value));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    // A length announced is not yet a body received: reserve at most 1 MiB ahead.
    if (length) request.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, 1 << 20)));
  }
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

class Session;

}  // namespace

struct HttpServer::Impl {
  Impl(const Router& r, ServerOptions o) : router(r), options(o), acceptor(ioc) {}

  const Router& router;
  ServerOptions options;
  net::io_context ioc;
  tcp::acceptor acceptor;
  std::optional<net::thread_pool> workers;

  std::mutex mu;
  std::condition_variable changed;
  std::set<std::shared_ptr<Session>> sessions;  // open connections
  bool stopping = false;
  bool drained = true;
  std::optional<std::string> acceptError;

  void Accept();
  void Forget(const std::shared_ptr<Session>& s);
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HttpServer::Impl& srv, tcp::socket socket) : srv_(srv), stream_(std::move(socket)) {
    beast::error_code ec;
    auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      auto addr = peer.address();
      if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
        addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
      }
      remote_ = addr.to_string();
    }
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->WaitRequest(); });
  }

  // Ends the connection if it is waiting for a request and none has begun to arrive (on its strand).
  void CloseIfIdle() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      if (self->idle_ && self->stream_.socket().available(ec) == 0) self->Close();
    });
  }

 private:
  // Waits for the first bytes of the next request for up to the idle time-out.
  void WaitRequest() {
    idle_ = true;
    if (Stopping()) return Close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(srv_.options.maxHeaderBytes, UINT32_MAX)));
    parser_->body_limit(srv_.options.maxBodyBytes);
    if (buffer_.size() > 0) return ReadHeader();
    stream_.expires_after(srv_.options.idleTimeout);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->Close();
      self->buffer_.commit(n);
      self->ReadHeader();
    });
  }

  void ReadHeader() {
    idle_ = false;
    stream_.expires_after(srv_.options.readTimeout);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Fail(ec);
      self->OnHeader();
    });
  }

  void OnHeader() {
    bool expects = parser_->version >= 11 && EqualsNoCase(parser_->request.Header("Expect"), "100-continue");
    if (!expects || parser_->is_done()) return ReadBody();
    auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, parser_->version);
    http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->ReadBody();
    });
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Fail(ec);
      self->Dispatch();
    });
  }

  // Hands the whole request to the worker pool; the answer comes back on this strand.
  void Dispatch() {
    stream_.expires_never();
    Request req = std::move(parser_->request);
    Reply reply{parser_->keep_alive(), req.method == "HEAD", parser_->version};
    parser_.reset();
    std::string_view target = req.target;
    auto q = target.find('?');
    req.path = PercentDecode(target.substr(0, q), false);
    if (q != std::string_view::npos) req.query = ParseURLEncoded(target.substr(q + 1));
    req.remoteAddr = remote_;
    if ((req.method == "GET" || req.method == "HEAD") && srv_.options.immediatePaths.contains(req.path)) {
      Response res;
      HandleRequest(srv_.router, req, res);
      return Write(std::move(res), reply);
    }
    net::post(*srv_.workers, [self = shared_from_this(), req = std::move(req), reply]() mutable {
      ParseBodyForm(req);
      Response res;
      HandleRequest(self->srv_.router, req, res);
      net::post(self->stream_.get_executor(), [self, res = std::move(res), reply]() mutable {
        self->Write(std::move(res), reply);
      });
    });
  }

  struct Reply {
    bool keepAlive;
    bool head;
    unsigned version;
  };

  void Write(Response res, Reply reply) {
    auto msg = std::make_shared<http::response<http::string_body>>();
    msg->version(reply.version);
    msg->result(static_cast<unsigned>(res.status));
    try {
      for (const auto& [name, value] : res.headers) msg->insert(name, HeaderValue(value));
    } catch (const std::length_error&) {  // a header over the library's 64 KB
      Request none;
      res = Response{};
      WriteMessage(none, res, 500, "Internal Server Error");
      msg->result(500);
      msg->clear();
      msg->set(http::field::content_type, "application/json");
    }
    std::size_t length = res.body.size();
    if (!reply.head) msg->body() = std::move(res.body);
    msg->content_length(length);
    msg->keep_alive(reply.keepAlive && !Stopping());
    stream_.expires_after(srv_.options.readTimeout);
    http::async_write(stream_, *msg, [self = shared_from_this(), msg](beast::error_code ec, std::size_t) {
      if (ec || !msg->keep_alive()) return self->Close();
      self->WaitRequest();
    });
  }

  // A request that could not be read: over a limit (431, 413) or malformed (400) gets an
  // answer before the connection closes; a time-out or a closed connection just closes.
  void Fail(beast::error_code ec) {
    int status = 0;
    std::string text;
    if (ec == http::error::header_limit) {
      status = 431;
      text = fmt::format("cabeçalhos da requisição excedem o limite de {} bytes", srv_.options.maxHeaderBytes);
    } else if (ec == http::error::body_limit) {
      status = 413;
      text = fmt::format("corpo da requisição excede o limite de {} bytes", srv_.options.maxBodyBytes);
    } else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message) {
      status = 400;  // a malformed request; a connection closed or timed out mid-request just closes
    }
    if (status == 0) return Close();
    Request req;
    Response res;
    if (status == 400) {
      WriteMessage(req, res, status, "Bad Request");
    } else {
      WriteError(req, res, status, text);
    }
    auto msg = std::make_shared<http::response<http::string_body>>();
    msg->version(11);
    msg->result(static_cast<unsigned>(status));
    for (const auto& [name, value] : res.headers) msg->insert(name, value);
    msg->body() = std::move(res.body);
    msg->keep_alive(false);
    msg->prepare_payload();
    stream_.expires_after(srv_.options.readTimeout);
    http::async_write(stream_, *msg, [self = shared_from_this(), msg](beast::error_code wec, std::size_t) {
      if (wec) return self->Close();
      self->Linger();
    });
  }

  // Stops sending and discards what the client still sends, for a while, then closes.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLinger);
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(65536), [self = shared_from_this()](beast::error_code rec, std::size_t) {
      if (rec) return self->Close();
      self->Linger();
    });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    idle_ = false;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
    srv_.Forget(shared_from_this());
  }

  bool Stopping() {
    std::lock_guard lock(srv_.mu);
    return srv_.stopping;
  }

  HttpServer::Impl& srv_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::string remote_;
  bool idle_ = false;
  bool closed_ = false;
};

}  // namespace

void HttpServer::Impl::Accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // A connection the client gave up before it was accepted is not the listener's failure.
      if (ec == net::error::connection_aborted) return Accept();
      std::lock_guard lock(mu);
      if (stopping) return;
      acceptError = "accept: " + ec.message();
      drained = false;  // connections still open are left to the process's end
      ioc.stop();
      return;
    }
    auto session = std::make_shared<Session>(*this, std::move(socket));
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      sessions.insert(session);
    }
    session->Start();
    Accept();
  });
}

void HttpServer::Impl::Forget(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mu);
  sessions.erase(s);
  changed.notify_all();
}

HttpServer::HttpServer(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}

HttpServer::~HttpServer() {
  // Handlers still running past the drain deadline keep their connections and this state:
  // both are left to the process's end rather than destroyed under them.
  if (!impl_->drained) (void)impl_.release();
}

Result<int> HttpServer::Listen(const std::string& host, int port) {
  beast::error_code ec;
  auto address = net::ip::make_address(host, ec);
  if (ec) return Failf("endereço IP inválido: {:?} (use, por exemplo, 127.0.0.1, ::1 ou 0.0.0.0)", host);
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec && address.is_v6()) a.set_option(net::ip::v6_only(false), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    a.close(ignored);
    return Failf("bind: {}", ec.message());
  }
  return static_cast<int>(a.local_endpoint().port());
}

Result<void> HttpServer::Run() {
  impl_->workers.emplace(impl_->options.workers);
  // While a request is on the worker pool its connection waits on nothing: the guard keeps the
  // I/O loop running until Stop (or a failed accept) ends it.
  auto guard = net::make_work_guard(impl_->ioc);
  impl_->Accept();
  std::vector<std::thread> io;
  auto run = [this] {
    // An exception escaping a completion handler is logged and the loop goes on.
    for (;;) {
      try {
        impl_->ioc.run();
        return;
      } catch (const std::exception& e) {
        logx::Printf("ERRO no servidor HTTP: {}", e.what());
      }
    }
  };
  for (unsigned i = 1; i < kIOThreads; ++i) io.emplace_back(run);
  run();
  for (auto& t : io) t.join();
  bool drained;
  std::optional<std::string> failure;
  {
    std::lock_guard lock(impl_->mu);
    drained = impl_->drained;
    failure = impl_->acceptError;
  }
  // Workers still running past the drain deadline are not waited for.
  if (drained) impl_->workers->join();
  if (failure) return Fail(*failure);
  return {};
}

bool HttpServer::Stop(std::chrono::milliseconds drain) {
  Impl& s = *impl_;
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return s.drained;
    s.stopping = true;
    open.assign(s.sessions.begin(), s.sessions.end());
  }
  net::post(s.ioc, [&s] {
    beast::error_code ec;
    s.acceptor.close(ec);
  });
  for (auto& session : open) session->CloseIfIdle();
  open.clear();
  std::unique_lock lock(s.mu);
  s.drained = s.changed.wait_for(lock, drain, [&s] { return s.sessions.empty(); });
  s.ioc.stop();
  return s.drained;
}

}  // namespace tucano::views::api
