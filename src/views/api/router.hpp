#pragma once
// Route registration. Every route goes through the Router, which keeps the table of
// (method, path pattern) that the 405 answer consults. A handler's returned error becomes
// the 500 answer and reaches the request log (middleware.hpp).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "views/api/http.hpp"

namespace tucano::views::api {

// A handler writes its answer into the response; returning an error instead makes the
// router answer 500 {"message":"Internal Server Error"} (when nothing was written) and
// log the error's text.
using Handler = std::function<Result<void>(const Request&, Response&)>;

// Decides whether a request may be routed: true lets it through, with the caller's name (for
// the request log) in `client`, maybe empty; false leaves the refusal written in the response.
using Gate = std::function<bool(const Request&, Response&, std::string& client)>;

class Router {
 public:
  // `pattern` is a path whose segments are literal text, ":name" (one non-empty segment,
  // read with Request::PathParam) or, as the last one, "*name" (the rest of the path, maybe
  // empty): "/health", "/pdf/:chave", "/api/*file". Routes are tried in registration order.
  void Get(std::string_view pattern, Handler handler);
  void Post(std::string_view pattern, Handler handler);

  // The handler of the first route for `method` matching `path` (with its path parameters
  // put into `params`); nullptr when none matches.
  const Handler* Find(std::string_view method, std::string_view path, Params& params) const;

  // The methods registered for `path`, as "GET, POST"; empty when none matches.
  std::string AllowedMethods(std::string_view path) const;

  // Every request passes `gate` before its route is looked up; without one every request does.
  void SetGate(Gate gate) { gate_ = std::move(gate); }
  const Gate& GetGate() const { return gate_; }

  // A registered route: its method and its pattern as given to Get or Post.
  struct RouteName {
    std::string method;
    std::string pattern;
  };
  // Every route, in registration order.
  std::vector<RouteName> Routes() const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    Handler handler;
  };
  void Add(std::string method, std::string_view pattern, Handler handler);

  std::vector<Route> routes_;
  Gate gate_;
};

}  // namespace tucano::views::api
