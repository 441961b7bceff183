/*
 * Keeps a table of routes and finds the handler for a method and path by trying them in turn. Add
 * splits a pattern at its slashes once, and Match walks those segments beside the path on each
 * lookup. Find stops at the first match, whereas AllowedMethods goes through the whole table and
 * ignores the method.
 */
#include "views/api/router.hpp"

namespace tucano::views::api {
namespace {

// Whether `path` matches the pattern `segments`; the parameters go into `params` when given.
bool Match(const std::vector<std::string>& segments, std::string_view path, Params* params) {
  if (path.empty() || path[0] != '/') return false;
  std::string_view rest = path.substr(1);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& s = segments[i];
    if (s.starts_with('*')) {
      // The wildcard takes the rest with its slashes, and nothing after it in the pattern is
      // looked at.
      if (params != nullptr) params->emplace(s.substr(1), rest);
      return true;
    }
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (s.starts_with(':')) {
      if (segment.empty()) return false;
      if (params != nullptr) params->emplace(s.substr(1), segment);
    } else if (segment != s) {
      return false;
    }
    // The path ends here, so the pattern must too: "/pdf" fails against "/pdf/:chave" because 1 is
    // not 2.
    if (slash == std::string_view::npos) return i + 1 == segments.size();
    rest.remove_prefix(slash + 1);
  }
  // The pattern ran out before the path, as with "/health/" against "/health".
  return false;
}

}  // namespace

void Router::Add(std::string method, std::string_view pattern, Handler handler) {
  Route route{std::move(method), std::string(pattern), {}, std::move(handler)};
  std::string_view rest = pattern.starts_with('/') ? pattern.substr(1) : pattern;
  while (true) {
    auto slash = rest.find('/');
    route.segments.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  routes_.push_back(std::move(route));
}

void Router::Get(std::string_view pattern, Handler handler) { Add("GET", pattern, std::move(handler)); }

void Router::Post(std::string_view pattern, Handler handler) { Add("POST", pattern, std::move(handler)); }

const Handler* Router::Find(std::string_view method, std::string_view path, Params& params) const {
  for (const auto& r : routes_) {
    if (r.method != method) continue;
    // A fresh set for each route keeps parameters of a partly matched pattern out of the result.
    Params found;
    if (!Match(r.segments, path, &found)) continue;
    params = std::move(found);
    // Points into routes_: adding a route later may move the table and leave this pointer
    // dangling.
    return &r.handler;
  }
  return nullptr;
}

std::string Router::AllowedMethods(std::string_view path) const {
  std::string out;
  for (const auto& r : routes_) {
    if (!Match(r.segments, path, nullptr)) continue;
    if (out.find(r.method) != std::string::npos) continue;
    if (!out.empty()) out += ", ";
    out += r.method;
  }
  return out;
}

std::vector<Router::RouteName> Router::Routes() const {
  std::vector<RouteName> out;
  out.reserve(routes_.size());
  for (const auto& r : routes_) out.push_back({r.method, r.pattern});
  return out;
}

}  // namespace tucano::views::api
