// The conversion endpoints: POST /convln4 (LN4 → compact infNFe as text) and POST /jsontoxml
// (LN4-style or DTO JSON → compact infNFe as XML). A body ending in ".ln4", or in ".json" /
// ".txt", names a file to read instead.
#include <string>

#include "controller/conversao.hpp"
#include "converter/ln4/field_table.hpp"
#include "core/files.hpp"
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {


void WriteXML(Response& res, const std::string& xml) {
  res.status = 200;
  res.SetContent("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml, "application/xml; charset=UTF-8");
}

Result<void> LN4toXML(const Request& req, Response& res) {
  std::string text = req.body;
  if (text.ends_with(".ln4")) {
    auto content = core::ReadFile(text);
    if (!content) {
      WriteError(req, res, 400, "Erro ao ler o arquivo LN4: " + content.error().Message());
      return {};
    }
    text = std::move(*content);
  }
  auto xml = controller::ConvLN4toXML(text);
  if (!xml) {
    WriteError(req, res, 400, xml.error().Message());
    return {};
  }
  res.status = 200;
  res.SetContent(*xml, "text/plain; charset=UTF-8");
  return {};
}

Result<void> JsontoXML(const Request& req, Response& res) {
  std::string text = req.body;
  if (text.ends_with(".json") || text.ends_with(".txt")) {
    auto content = core::ReadFile(text);
    if (!content) {
      WriteError(req, res, 400, "Erro ao ler o arquivo JSON: " + content.error().Message());
      return {};
    }
    text = std::move(*content);
  }
  auto xml = controller::ConvJSONtoXML(text);
  if (!xml) {
    WriteError(req, res, 400, xml.error().Message());
    return {};
  }
  WriteXML(res, *xml);
  return {};
}

}  // namespace

void RegisterConversaoRoutes(Router& router) {
  converter::ln4::Fields();  // the LN4 field table is built here, once, before serving
  router.Post("/convln4", LN4toXML);
  router.Post("/jsontoxml", JsontoXML);
}

}  // namespace tucano::views::api
