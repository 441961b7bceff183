#pragma once
// Route registration. Every route goes through the Router, which keeps the table
// of (method, path pattern) that the 405 answer consults, and runs each handler so
// that an error it returns becomes the router's 500 answer and reaches the request log.
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>

#include "core/error.hpp"

namespace tucano::views::api {

// A handler writes its answer into the response; returning an error instead makes the
// router answer 500 {"message":"Internal Server Error"} (when nothing was written) and
// log the error's text.
using Handler = std::function<Result<void>(const httplib::Request&, httplib::Response&)>;

class Router {
 public:
  explicit Router(httplib::Server& server) : server_(server) {}

  // `pattern` is a regular expression matched against the whole path (cpp-httplib rules).
  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  // Static files of `dir` under `prefix` (which ends with '/'); GET only.
  void Mount(const std::string& prefix, const std::string& dir);

  // The methods registered for `path`, as "GET, POST"; empty when none matches.
  std::string AllowedMethods(const std::string& path) const;

  httplib::Server& Server() { return server_; }

 private:
  struct Route {
    std::string method;
    std::regex pattern;
  };
  void Add(const std::string& method, const std::string& pattern);

  httplib::Server& server_;
  std::vector<Route> routes_;
};

}  // namespace tucano::views::api
