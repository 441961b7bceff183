#pragma once
// The router-wide middleware, outermost first: panic recovery (an exception escaping
// a handler → "[PANIC RECOVER] <value> <stack>" on standard output and 500
// {"message":"Internal Server Error"}), the request log (one JSON line per request on
// standard output), and gzip for clients that accept it. Also the router's fall-backs:
// 404 {"message":"Not Found"} and 405 {"message":"Method Not Allowed"} from the route table.
#include <optional>
#include <string>
#include <string_view>

#include "views/api/http.hpp"
#include "views/api/router.hpp"

namespace tucano::views::api {

// Answers `req` with the route of `router` through the middleware; HEAD is answered by
// the GET route (the server adapter leaves the body out). Called by the server adapter
// for every request, on a worker thread (the server's immediate paths, such as /health, on the
// connection's I/O thread).
void HandleRequest(const Router& router, Request& req, Response& res);

// `body` compressed in the gzip format at zlib's default level; nothing on failure.
std::optional<std::string> Gzip(std::string_view body);

}  // namespace tucano::views::api
