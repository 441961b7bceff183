// POST /enviaremail: one message to the recipient of header "destinatario" with the subject
// "assunto", the text "corpo" and the body (when not empty) as the one attachment, named by
// "nome-anexo" or "anexo.pdf", through the e-mail settings held in memory (a refresh token the
// provider rotates replaces the one in memory).
#include <utility>

#include "controller/email.hpp"
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {

Result<void> SendEmail(APIHandler& h, const Request& req, Response& res) {
  email::Anexos anexos;
  if (!req.body.empty()) {
    std::string nome = req.Header("nome-anexo");
    if (nome.empty()) nome = "anexo.pdf";
    anexos.emplace(std::move(nome), req.body);
  }
  const config::EmailConfig cfg = h.EmailSettings();
  auto enviado = controller::EnviarEmail(req.Header("destinatario"), req.Header("assunto"), req.Header("corpo"),
                                         anexos, cfg,
                                         [&](const std::string& novo) { h.RenewRefreshToken(cfg.RefreshToken, novo); });
  if (!enviado) {
    WriteError(req, res, 500, "Erro ao enviar o e-mail: " + enviado.error().Message());
    return {};
  }
  WriteMessage(req, res, 200, "E-mail enviado com sucesso");
  return {};
}

}  // namespace

void RegisterEmailRoutes(Router& router, APIHandler& handler) {
  router.Post("/enviaremail", [&handler](const Request& req, Response& res) { return SendEmail(handler, req, res); });
}

}  // namespace tucano::views::api
