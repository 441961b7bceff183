/*
 * Carries one request from arrival to answer and logs it. HandleRequest times the work, lets Route
 * consult the router's gate and then the matching handler, compresses the body when the client
 * accepts gzip, and fills a log entry from both request and response. Route hands back the
 * handler's error text and the caller's name for that entry. An exception out of Route becomes a
 * 500 on a fresh response and is logged with a stack trace in place of the usual line.
 */
#include "views/api/middleware.hpp"

#include <execinfo.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "core/logx.hpp"
#include "views/api/request_log.hpp"
#include "views/api/respond.hpp"

namespace tucano::views::api {
namespace {

// At most 4096 bytes of the current thread's call stack, one frame per line.
std::string Stack() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; names != nullptr && i < n; ++i) {
    out.append(names[i]).push_back('\n');
  }
  // backtrace_symbols allocates the pointers and their strings as one block, so a single free
  // releases all of it; on failure it returns null, which free accepts, and the text stays empty.
  std::free(names);
  if (out.size() > 4096) out.resize(4096);
  return out;
}

// Rethrowing is the way to get at the type behind an exception_ptr; a thrown value not derived
// from std::exception gets a fixed text.
std::string PanicValue(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "exceção desconhecida";
  }
}

// Codes not listed fall back by class: 503 gets the 500 text, 409 the 400 text.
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

std::string RemoteIP(const Request& req) {
  std::string fwd = req.Header("X-Forwarded-For");
  if (!fwd.empty()) {
    std::string first = fwd.substr(0, fwd.find(','));
    auto b = first.find_first_not_of(' ');
    auto e = first.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : first.substr(b, e - b + 1);
  }
  std::string real = req.Header("X-Real-Ip");
  return real.empty() ? req.remoteAddr : real;
}

// Runs the route of the request, if its gate lets it through; the error text a handler returned,
// if any. The caller's name, when the gate knows it, goes to `client`.
std::string Route(const Router& router, Request& req, Response& res, std::string& client) {
  // HEAD is looked up as GET, while req.method keeps the original for the log.
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  std::string error;
  if (const Gate& gate = router.GetGate(); gate && !gate(req, res, client)) {
    // the refusal is written
  } else if (const Handler* handler = router.Find(method, req.path, req.pathParams)) {
    if (auto r = (*handler)(req, res); !r) {
      error = r.error().Message();
      // A body the handler wrote before failing is kept with its status; the error text itself
      // goes to the log, not to the client.
      if (res.body.empty()) WriteMessage(req, res, 500, "Internal Server Error");
    }
  } else if (std::string allow = router.AllowedMethods(req.path);
             !allow.empty() && allow.find(method) == std::string::npos) {
    // The path has routes, but none for this method, as with a GET on a path registered for POST
    // only.
    res.SetHeader("Allow", allow);
    WriteMessage(req, res, 405, "Method Not Allowed");
  } else {
    WriteMessage(req, res, 404, "Not Found");
  }
  // A status of failure without a body gets the router's message for it.
  if (res.status >= 400 && res.body.empty()) WriteMessage(req, res, res.status, ReasonText(res.status));
  return error;
}

void GzipBody(const Request& req, Response& res) {
  // A body that already has a Content-Encoding must not be encoded again. When Gzip fails, the
  // plain body stays in place without the header.
  if (res.body.empty() || res.HasHeader("Content-Encoding")) return;
  if (req.Header("Accept-Encoding").find("gzip") == std::string::npos) return;
  auto compressed = Gzip(res.body);
  if (!compressed) return;
  res.body = std::move(*compressed);
  res.SetHeader("Content-Encoding", "gzip");
}

}  // namespace

std::optional<std::string> Gzip(std::string_view body) {
  z_stream zs{};
  // 15 window bits + 16: the gzip wrapper.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  // deflateBound is the worst case for this input, so a single deflate call with Z_FINISH can
  // complete; total_out then trims the buffer to the real size.
  std::string out(deflateBound(&zs, body.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

void HandleRequest(const Router& router, Request& req, Response& res) {
  auto start = std::chrono::steady_clock::now();
  std::string error, client;
  try {
    error = Route(router, req, res, client);
  } catch (...) {
    logx::Outf("[PANIC RECOVER] {} {}\n", PanicValue(std::current_exception()), Stack());
    // Drops whatever was written before the throw, headers included, so no half-built answer goes
    // out.
    res = Response{};
    WriteMessage(req, res, 500, "Internal Server Error");
    GzipBody(req, res);
    return;  // the request log sits inside the recovery: no line for this request
  }
  // Runs before the entry is filled, so bytesOut counts the compressed body and the latency
  // includes compressing it.
  GzipBody(req, res);

  RequestLogEntry e;
  e.time = std::chrono::system_clock::now();
  e.id = req.Header("X-Request-Id");
  // An id sent by the caller wins over one set on the response while the request was handled.
  if (e.id.empty()) e.id = res.Header("X-Request-Id");
  e.remoteIP = RemoteIP(req);
  e.host = req.Header("Host");
  e.method = req.method;
  e.uri = MaskSecretsInURI(req.target);
  e.userAgent = req.Header("User-Agent");
  e.client = std::move(client);
  e.status = res.status;
  e.error = std::move(error);
  e.latencyNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  e.bytesIn = req.HasHeader("Content-Length") ? req.Header("Content-Length") : "0";
  e.bytesOut = res.body.size();
  logx::Out(FormatRequestLog(e));
}

}  // namespace tucano::views::api
