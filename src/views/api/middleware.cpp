#include "views/api/middleware.hpp"

#include <execinfo.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>

#include "core/logx.hpp"
#include "views/api/request_log.hpp"
#include "views/api/respond.hpp"

namespace tucano::views::api {
namespace {

// What the middleware knows about the request its worker thread is serving.
struct RequestState {
  bool stamped = false;
  std::chrono::steady_clock::time_point start;
  std::string error;
  bool panicked = false;
};

RequestState& Current() {
  thread_local RequestState state;
  return state;
}

// At most 4096 bytes of the current thread's call stack, one frame per line.
std::string Stack() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; names != nullptr && i < n; ++i) {
    out.append(names[i]).push_back('\n');
  }
  std::free(names);
  if (out.size() > 4096) out.resize(4096);
  return out;
}

std::string PanicValue(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "exceção desconhecida";
  }
}

std::string ReasonText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 416: return "Requested Range Not Satisfiable";
    default: return status >= 500 ? "Internal Server Error" : "Bad Request";
  }
}

std::string RemoteIP(const httplib::Request& req) {
  std::string fwd = req.get_header_value("X-Forwarded-For");
  if (!fwd.empty()) {
    std::string first = fwd.substr(0, fwd.find(','));
    auto b = first.find_first_not_of(' ');
    auto e = first.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : first.substr(b, e - b + 1);
  }
  std::string real = req.get_header_value("X-Real-Ip");
  return real.empty() ? req.remote_addr : real;
}

bool AcceptsGzip(const httplib::Request& req) {
  std::string ae = req.get_header_value("Accept-Encoding");
  return ae.find("gzip") != std::string::npos;
}

// Compresses, for clients that accept gzip, every body that cpp-httplib left uncompressed
// (it only takes a few exact content types: not PDF, byte streams or types with a charset).
void GzipRest(const httplib::Request& req, httplib::Response& res) {
  if (res.body.empty() || res.has_header("Content-Encoding") || !AcceptsGzip(req)) return;
  std::string compressed;
  httplib::detail::gzip_compressor gz;
  bool ok = gz.compress(res.body.data(), res.body.size(), true, [&](const char* data, std::size_t n) {
    compressed.append(data, n);
    return true;
  });
  if (!ok) return;
  res.body.swap(compressed);
  res.headers.erase("Content-Length");
  res.set_header("Content-Length", std::to_string(res.body.size()));
  res.set_header("Content-Encoding", "gzip");
}

}  // namespace

void RunHandler(const Handler& handler, const httplib::Request& req, httplib::Response& res) {
  auto r = handler(req, res);
  if (r) return;
  Current().error = r.error().Message();
  if (res.body.empty()) WriteMessage(req, res, 500, "Internal Server Error");
}

void InstallMiddleware(Router& router) {
  httplib::Server& server = router.Server();
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    Current() = RequestState{.stamped = true, .start = std::chrono::steady_clock::now(), .error = {}, .panicked = false};
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    logx::Outf("[PANIC RECOVER] {} {}\n", PanicValue(ep), Stack());
    Current().panicked = true;
    res.headers.clear();
    res.body.clear();
    WriteMessage(req, res, 500, "Internal Server Error");
  });

  server.set_error_handler(httplib::Server::HandlerWithResponse([&router](const httplib::Request& req,
                                                                           httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 404) {
      // A path known for other methods only: 405. (A GET route that found nothing, such as a
      // missing static file, stays 404.)
      std::string allow = router.AllowedMethods(req.path);
      std::string method = req.method == "HEAD" ? "GET" : req.method;
      if (!allow.empty() && allow.find(method) == std::string::npos) {
        res.set_header("Allow", allow);
        WriteMessage(req, res, 405, "Method Not Allowed");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    WriteMessage(req, res, res.status, ReasonText(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));

  server.set_post_routing_handler(GzipRest);

  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    RequestState state = std::move(Current());
    Current() = RequestState{};
    if (state.panicked) return;
    RequestLogEntry e;
    e.time = std::chrono::system_clock::now();
    e.id = req.get_header_value("X-Request-Id");
    if (e.id.empty()) e.id = res.get_header_value("X-Request-Id");
    e.remoteIP = RemoteIP(req);
    e.host = req.get_header_value("Host");
    e.method = req.method;
    e.uri = MaskSecretsInURI(req.target);
    e.userAgent = req.get_header_value("User-Agent");
    e.status = res.status;
    e.error = state.error;
    if (state.stamped) {
      e.latencyNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - state.start)
                        .count();
    }
    e.bytesIn = req.has_header("Content-Length") ? req.get_header_value("Content-Length") : "0";
    e.bytesOut = res.body.size();
    logx::Out(FormatRequestLog(e));
  });
}

}  // namespace tucano::views::api
