/*
 * Registers GET /health, which answers 200 with a fixed "ok" status and consults no other
 * component.
 */
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {

void RegisterHealthRoutes(Router& router) {
  router.Get("/health", [](const Request& req, Response& res) -> Result<void> {
    WriteJSON(req, res, 200, Json{{"status", "ok"}});
    return {};
  });
}

}  // namespace tucano::views::api
