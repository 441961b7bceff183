// The server adapter: the only file that includes the server library.
#include "views/api/server.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include <thread>

#include <httplib.h>

#include "views/api/middleware.hpp"

namespace tucano::views::api {
namespace {

// The library listens with a backlog of 5: a burst of simultaneous clients (a shop's tills
// after an outage) overflows it and waits for SYN retransmits. Its socket is widened here.
class WideServer : public httplib::Server {
 public:
  void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

Request FromLibrary(const httplib::Request& in) {
  Request req;
  req.method = in.method;
  req.target = in.target;
  req.path = in.path;
  if (auto q = in.target.find('?'); q != std::string::npos) req.query = ParseURLEncoded(in.target.substr(q + 1));
  for (const auto& [k, v] : in.headers) req.headers.emplace(k, v);
  req.body = in.body;
  if (in.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    req.form = ParseURLEncoded(in.body);
  }
  for (const auto& [name, part] : in.files) {
    req.parts.push_back(FormPart{part.name, part.filename, part.content_type, part.content});
  }
  req.remoteAddr = in.remote_addr;
  return req;
}

}  // namespace

struct HttpServer::Impl {
  Impl(const Router& r, ServerOptions o) : router(r), options(o) {}
  const Router& router;
  ServerOptions options;
  WideServer server;
};

HttpServer::HttpServer(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {
  auto& s = impl_->server;
  std::size_t workers = options.workers;
  s.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  s.set_tcp_nodelay(true);
  s.set_payload_max_length(options.maxBodyBytes);
  s.set_read_timeout(options.readTimeout.count(), 0);
  s.set_keep_alive_timeout(options.idleTimeout.count());
  auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    Request req = FromLibrary(in);
    Response res;
    HandleRequest(impl_->router, req, res);
    // The body is already compressed when the client accepts gzip: keep the library from
    // compressing it again.
    const_cast<httplib::Request&>(in).headers.erase("Accept-Encoding");
    out.status = res.status;
    for (const auto& [k, v] : res.headers) out.headers.emplace(k, v);
    out.body = std::move(res.body);
  };
  for (const char* any : {".*"}) {
    s.Get(any, handle);
    s.Post(any, handle);
    s.Put(any, handle);
    s.Delete(any, handle);
    s.Patch(any, handle);
    s.Options(any, handle);
  }
}

HttpServer::~HttpServer() = default;

Result<int> HttpServer::Listen(const std::string& host, int port) {
  auto& s = impl_->server;
  errno = 0;
  int bound = port == 0 ? s.bind_to_any_port(host) : (s.bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    int err = errno;
    return Failf("bind: {}", err != 0 ? std::strerror(err) : "falha ao abrir a porta");
  }
  s.WidenBacklog();
  return bound;
}

Result<void> HttpServer::Run() {
  if (!impl_->server.listen_after_bind()) return Fail("accept: falha ao aceitar conexões");
  return {};
}

void HttpServer::Stop(std::chrono::milliseconds) {
  // A stop before the loop runs would be lost: give Run a moment to start.
  for (int i = 0; i < 1000 && !impl_->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server.stop();
}

}  // namespace tucano::views::api
