#pragma once
// The HTTP server: accepts connections, reads requests into Request (form fields parsed),
// answers each through HandleRequest (middleware.hpp) on a worker pool and writes the
// Response back (the immediate paths of ServerOptions on the connection's I/O thread):
// keep-alive and Connection: close, Expect: 100-continue, HEAD. A request over
// a limit is answered 431 or 413 with {"error": ...}; a malformed one 400. The one file that
// speaks to a server library is server.cpp.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/error.hpp"
#include "views/api/router.hpp"

namespace tucano::views::api {

struct ServerOptions {
  std::size_t workers = 128;                 // handlers running at once; more requests queue
  std::size_t maxHeaderBytes = 1 << 20;      // request line and headers; over it: 431
  std::size_t maxBodyBytes = 64 << 20;       // over it: 413
  std::chrono::seconds idleTimeout{300};     // a kept-alive connection without a request is closed
  std::chrono::seconds readTimeout{600};     // a request must arrive whole within this time
  // Paths whose GET (and HEAD) handler answers at once from memory and reads no form field
  // (e.g. "/health"): answered on the connection's own I/O thread, with no hand-off to the
  // worker pool and back.
  std::set<std::string, std::less<>> immediatePaths;
};

class HttpServer {
 public:
  // `router` must outlive the server.
  HttpServer(const Router& router, ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket on `host` (an IP address) and `port` (0: any free port); returns
  // the bound port. Fails "endereço IP inválido: \"<host>\" (...)" or "bind: <system message>".
  [[nodiscard]] Result<int> Listen(const std::string& host, int port);
  // Serves until Stop; fails when accepting connections fails.
  [[nodiscard]] Result<void> Run();
  // Stops accepting and closes the connections waiting for a request; requests in progress
  // (being read, handled or answered) get up to `drain` to finish, then Run returns. Whether
  // every one finished in time. Callable from any thread (not from a signal handler).
  bool Stop(std::chrono::milliseconds drain);

  struct Impl;  // the adapter's state, defined in server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tucano::views::api
