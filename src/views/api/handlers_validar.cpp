// The pre-flight endpoint: POST /validar.
#include "controller/validar_nfce.hpp"
#include "core/logx.hpp"
#include "services/validar_nfe.hpp"
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {

// {"valido": true} or {"valido": false, "erros": [{"linha", "elemento", "mensagem"}, ...],
// "rejeicoes": [{"cStat", "xMotivo", "detalhe"}, ...]}, and "avisos": [{"cStat", "xMotivo",
// "detalhe"}, ...] for warnings (which leave the note valid); each list only when not empty.
Json Resposta(const services::ValidacaoNFe& v) {
  Json rejeicoes = Json::array(), avisos = Json::array();
  for (const function::Rejeicao& r : v.Rejeicoes) {
    (r.Aviso ? avisos : rejeicoes).push_back({{"cStat", r.CStat}, {"xMotivo", r.XMotivo}, {"detalhe", r.Detalhe}});
  }
  Json body = {{"valido", v.Erros.empty() && rejeicoes.empty()}};
  if (!v.Erros.empty()) {
    Json& lista = body["erros"] = Json::array();
    for (const function::ErroValidacao& e : v.Erros) {
      lista.push_back({{"linha", e.Linha}, {"elemento", e.Elemento}, {"mensagem", e.Mensagem}});
    }
  }
  if (!rejeicoes.empty()) body["rejeicoes"] = std::move(rejeicoes);
  if (!avisos.empty()) body["avisos"] = std::move(avisos);
  return body;
}

Result<void> ValidarNFCe(const APIHandler& h, const Request& req, Response& res) {
  auto cfg = h.getConfigFromRequest(req);
  if (!cfg) {
    WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
    return {};
  }
  if (req.body.empty()) {
    WriteError(req, res, 400, "Conteudo do XML nao pode ser vazio.");
    return {};
  }
  if (auto esquema = services::CarregarValidacao(); !esquema) {
    WriteError(req, res, 500, "Erro ao validar XML: " + esquema.error().Message());
    return {};
  }
  auto v = controller::ValidarNFCe(req.body, *cfg);
  if (!v) {
    WriteError(req, res, 400, "Erro ao validar XML: " + v.error().Message());
    return {};
  }
  WriteJSON(req, res, 200, Resposta(*v));
  return {};
}

}  // namespace

void RegisterValidationRoutes(Router& router, APIHandler& handler) {
  // The schema is compiled here, at start-up, before requests run in parallel.
  if (auto esquema = services::CarregarValidacao(); !esquema) logx::Printf("{}", esquema.error().Message());
  router.Post("/validar", [&handler](const Request& req, Response& res) { return ValidarNFCe(handler, req, res); });
}

}  // namespace tucano::views::api
