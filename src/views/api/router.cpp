#include "views/api/router.hpp"

#include "views/api/middleware.hpp"

namespace tucano::views::api {

void Router::Add(const std::string& method, const std::string& pattern) {
  routes_.push_back(Route{method, std::regex(pattern)});
}

void Router::Get(const std::string& pattern, Handler handler) {
  Add("GET", pattern);
  server_.Get(pattern, [h = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    RunHandler(h, req, res);
  });
}

void Router::Post(const std::string& pattern, Handler handler) {
  Add("POST", pattern);
  server_.Post(pattern, [h = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    RunHandler(h, req, res);
  });
}

void Router::Mount(const std::string& prefix, const std::string& dir) {
  Add("GET", prefix + ".*");
  server_.set_mount_point(prefix, dir);
}

std::string Router::AllowedMethods(const std::string& path) const {
  std::string out;
  for (const auto& r : routes_) {
    if (!std::regex_match(path, r.pattern)) continue;
    if (out.find(r.method) != std::string::npos) continue;
    if (!out.empty()) out += ", ";
    out += r.method;
  }
  return out;
}

}  // namespace tucano::views::api
