// The signing endpoint: POST /assinar.
#include "controller/assinar_nfce.hpp"
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {

// The configuration is obtained before the body is checked, so a request failing on both gets the
// configuration error. Failures are answered here with 400 and still return success, because the
// response is already written.
Result<void> NFCeAssinado(const APIHandler& h, const Request& req, Response& res) {
  auto cfg = h.getConfigFromRequest(req);
  if (!cfg) {
    WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
    return {};
  }
  if (req.body.empty()) {
    WriteError(req, res, 400, "Conteudo do XML nao pode ser vazio.");
    return {};
  }
  auto assinado = controller::AssinarNFCe(req.body, *cfg);
  if (!assinado) {
    WriteError(req, res, 400, "Erro ao assinar XML: " + assinado.error().Message());
    return {};
  }
  WriteXMLDocument(res, *assinado);
  return {};
}

}  // namespace

// The lambda holds `handler` by reference, so it must outlive every call of the route.
void RegisterSigningRoutes(Router& router, APIHandler& handler) {
  router.Post("/assinar", [&handler](const Request& req, Response& res) { return NFCeAssinado(handler, req, res); });
}

}  // namespace tucano::views::api
