// The repeated-flow endpoint: POST /fluxonfce runs the repeated issue flow on a note sent as a
// form, with the configuration in memory, and answers its report as text.
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "controller/fluxo_nfce.hpp"
#include "views/api/form.hpp"
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {

// Each repetition issues, queries, prints and cancels a note: a bound keeps one request from
// holding a worker for hours.
constexpr int kMaximoRepeticoes = 1000;

// "quantidade" as a decimal integer; anything else counts as 1.
int Quantidade(const std::string& texto) {
  int n = 0;
  auto [fim, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
  if (texto.empty() || ec != std::errc() || fim != texto.data() + texto.size()) return 1;
  return n;
}

Result<void> FluxoNFCe(const APIHandler& h, const Request& req, Response& res) {
  std::string arquivo = FormValue(req, "arquivo");
  if (arquivo.empty()) {
    if (const FormPart* parte = FormFile(req, "arquivo")) arquivo = parte->content;
  }
  const int quantidade = Quantidade(FormValue(req, "quantidade"));
  if (quantidade > kMaximoRepeticoes) {
    WriteError(req, res, 400, fmt::format("quantidade máxima de repetições do fluxo: {}", kMaximoRepeticoes));
    return {};
  }
  // Only the configuration in memory: no header configuration is considered here.
  const config::ConfigNfce cfg = h.Config();
  if (auto ok = controller::FluxoPermitido(arquivo, cfg); !ok) {
    WriteError(req, res, 400, ok.error().Message());
    return {};
  }
  res.status = 200;
  res.SetContent(controller::EnviarFluxoNFCe(arquivo, quantidade, cfg), "text/plain; charset=UTF-8");
  return {};
}

}  // namespace

void RegisterFluxoRoutes(Router& router, APIHandler& handler) {
  router.Post("/fluxonfce", [&handler](const Request& req, Response& res) { return FluxoNFCe(handler, req, res); });
}

}  // namespace tucano::views::api
