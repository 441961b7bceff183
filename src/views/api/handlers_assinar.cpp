// The signing endpoint: POST /assinar.
#include "controller/assinar_nfce.hpp"
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {


// A document answered as XML: the declaration line, a line feed, then the text.
void WriteXML(Response& res, std::string_view xml) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  body += xml;
  res.status = 200;
  res.SetContent(std::move(body), "application/xml; charset=UTF-8");
}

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
  WriteXML(res, *assinado);
  return {};
}

}  // namespace

void RegisterSigningRoutes(Router& router, APIHandler& handler) {
  router.Post("/assinar", [&handler](const Request& req, Response& res) { return NFCeAssinado(handler, req, res); });
}

}  // namespace tucano::views::api
