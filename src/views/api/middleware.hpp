#pragma once
// The router-wide middleware, outermost first: panic recovery (an exception escaping
// a handler → "[PANIC RECOVER] <value> <stack>" on standard output and 500
// {"message":"Internal Server Error"}), the request log (one JSON line per request on
// standard output), and gzip (cpp-httplib compresses text, JSON and XML itself; the rest,
// PDF and byte streams, is compressed here). Also the router's fall-backs: 404
// {"message":"Not Found"} and 405 {"message":"Method Not Allowed"} from the route table.
#include <httplib.h>

#include "views/api/router.hpp"

namespace tucano::views::api {

// Installs the middleware and fall-backs on the server of `router` (which must outlive it).
void InstallMiddleware(Router& router);

// Runs `handler`; an error it returns is noted for the request log and answered with
// 500 {"message":"Internal Server Error"} when the handler wrote nothing.
void RunHandler(const Handler& handler, const httplib::Request& req, httplib::Response& res);

}  // namespace tucano::views::api
