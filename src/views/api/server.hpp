#pragma once
// The HTTP server: accepts connections, reads requests into Request, answers each through
// HandleRequest (middleware.hpp) on a worker pool and writes the Response back. The one
// file that speaks to a server library is server.cpp.
#include <chrono>
#include <cstddef>
#include <memory>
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
};

class HttpServer {
 public:
  // `router` must outlive the server.
  HttpServer(const Router& router, ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket on `host` and `port` (0: any free port); returns the bound port.
  // Fails "bind: <system message>".
  [[nodiscard]] Result<int> Listen(const std::string& host, int port);
  // Serves until Stop; fails when accepting connections fails.
  [[nodiscard]] Result<void> Run();
  // Stops accepting; requests in progress get up to `drain` to finish, then Run returns.
  // Callable from any thread (not from a signal handler).
  void Stop(std::chrono::milliseconds drain);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tucano::views::api
