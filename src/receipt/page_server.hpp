#pragma once
// The loopback HTTP server that hands one print's page to the browser: it listens on
// 127.0.0.1 on a port the system chooses, answers GET with the page (or a named extra
// resource such as the logo) and stops when destroyed.
#include <map>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace tucano::receipt {

struct PageResource {
  std::string contentType;
  std::string body;
};

class PageServer {
 public:
  // "/" and every unknown path answer `html` as "text/html; charset=utf-8".
  [[nodiscard]] static Result<std::unique_ptr<PageServer>> Start(std::string html,
                                                                 std::map<std::string, PageResource> extra = {});
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  int Port() const;
  std::string Url() const;  // "http://127.0.0.1:<port>/"

  struct Impl;

 private:
  explicit PageServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tucano::receipt
