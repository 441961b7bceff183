// What the service still owes the tax authority: GET /pendentes, POST /pendentes/:chave/tentar and
// POST /pendentes/:chave/descartar.
#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "controller/pendentes.hpp"
#include "function/armazenamento.hpp"
#include "model/time.hpp"
#include "store/armazem.hpp"
#include "views/api/form.hpp"
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {

using controller::Instante;

// Fractions of a second are dropped, so 12:00:07.9 becomes 12:00:07 and the ages computed from it
// have no fractional part.
Instante Agora() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// A missing instant becomes JSON null, so the member is still present in the answer.
Json Momento(const std::optional<Instante>& t) {
  if (!t) return nullptr;
  return model::FormatRFC3339(model::Time{t->time_since_epoch().count(), 0, 0});
}

// The caller supplies agora, so the age is measured against the same instant used to list the
// items. An item waiting since 10:00:00 and seen at 10:01:30 has "idade" 90; without Desde it is
// null.
Json Item(const controller::Pendente& p, Instante agora) {
  return Json{{"chave", p.Chave},
              {"tipo", std::string(controller::NomeDoTipo(p.Tipo))},
              {"desde", Momento(p.Desde)},
              {"idade", p.Desde ? Json((agora - *p.Desde).count()) : Json(nullptr)},
              {"tentativas", p.Tentativas},
              {"cStat", p.CStat},
              {"ultimoErro", p.UltimoErro},
              {"rejeitada", p.Rejeitada},
              {"proximaTentativa", Momento(p.Proxima)},
              {"prazo", Momento(p.Prazo)},
              {"vencido", p.Vencido}};
}

// What waits for the issuer of query `cnpj` (the configured one by default), with `cfg` set to
// it; nothing after the failure is answered (400 for the configuration or the CNPJ, 500 for the
// store).
std::optional<std::vector<controller::Pendente>> Pendencias(const Request& req, Response& res,
                                                            Result<config::ConfigNfce>& cfg,
                                                            const controller::OpcoesFila& fila, Instante agora) {
  // A failed configuration is answered here, which lets the routes pass their result on without
  // testing it first.
  if (!cfg) {
    WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
    return std::nullopt;
  }
  // The override comes before the format check, so a CNPJ from the request and a configured one
  // meet the same rule. It is written into cfg because the routes go on to use that configuration
  // for the attempt or the discard.
  if (std::string cnpj = FormValue(req, "cnpj"); !cnpj.empty()) cfg->NFE.CNPJ = std::move(cnpj);
  if (!function::FormatoCNPJValido(cfg->NFE.CNPJ)) {
    WriteError(req, res, 400, "CNPJ inválido: " + cfg->NFE.CNPJ);
    return std::nullopt;
  }
  auto itens = controller::ListarPendentes(*cfg, fila, agora);
  if (!itens) {
    WriteError(req, res, 500, "Erro ao ler as pendências: " + itens.error().Message());
    return std::nullopt;
  }
  return std::move(*itens);
}

// The item waiting under path parameter `chave`, with `cfg` set to its issuer; nothing after the
// failure is answered (as Pendencias, and 404 when nothing waits under the key).
std::optional<controller::Pendente> Pendencia(const Request& req, Response& res, Result<config::ConfigNfce>& cfg,
                                              const controller::OpcoesFila& fila, Instante agora) {
  // An empty result means the error answer is already written, so nothing more may be written
  // here.
  auto itens = Pendencias(req, res, cfg, fila, agora);
  if (!itens) return std::nullopt;
  const std::string chave = req.PathParam("chave");
  // The key is looked up among this issuer's waiting items only; a key waiting under another CNPJ
  // gives 404.
  auto it = std::find_if(itens->begin(), itens->end(), [&](const auto& p) { return p.Chave == chave; });
  if (it == itens->end()) {
    WriteError(req, res, 404, "nada pendente para a chave " + chave);
    return std::nullopt;
  }
  // The item is moved out of the local list, so it stays valid after that list is destroyed.
  return std::move(*it);
}

}  // namespace

// Each lambda holds its own copy of fila but only a reference to handler, which must therefore
// outlive the router.
void RegisterPendentesRoutes(Router& router, APIHandler& handler, const controller::OpcoesFila& fila) {
  router.Get("/pendentes", [&handler, fila](const Request& req, Response& res) -> Result<void> {
    auto cfg = handler.getConfigForReadOnly(req);
    const Instante agora = Agora();
    auto itens = Pendencias(req, res, cfg, fila, agora);
    if (!itens) return {};
    // Starting from an explicit array makes an empty queue answer [] and not null.
    Json lista = Json::array();
    for (const auto& p : *itens) lista.push_back(Item(p, agora));
    WriteJSON(req, res, 200, lista);
    return {};
  });
  router.Post("/pendentes/:chave/tentar", [&handler, fila](const Request& req, Response& res) -> Result<void> {
    auto cfg = handler.getConfigFromRequest(req);
    const Instante agora = Agora();
    // An item is returned only when cfg holds a value, which is why *cfg can be used below without
    // another test.
    auto item = Pendencia(req, res, cfg, fila, agora);
    if (!item) return {};
    const auto t = controller::Tentar(*item, *cfg, fila, agora, store::kEsperaArrendamento);
    // A busy note is answered as a conflict, apart from the three outcomes reported with 200
    // below.
    if (t.Desfecho == controller::Desfecho::Ocupado) {
      WriteError(req, res, 409, "nota em processamento: chave " + item->Chave);
      return {};
    }
    // The answer is built from the item Tentar returns, not from the one listed before the
    // attempt.
    Json j = Item(t.Item, agora);
    // Any outcome other than Concluido or Rejeitado is reported as "pendente"; Ocupado has already
    // returned.
    j["desfecho"] = t.Desfecho == controller::Desfecho::Concluido   ? "concluido"
                    : t.Desfecho == controller::Desfecho::Rejeitado ? "rejeitado"
                                                                    : "pendente";
    WriteJSON(req, res, 200, j);
    return {};
  });
  router.Post("/pendentes/:chave/descartar", [&handler, fila](const Request& req, Response& res) -> Result<void> {
    const std::string motivo = FormValue(req, "motivo");
    // The reason is checked before the configuration or the queue is read, so a request without a
    // proper one costs no lookup.
    if (motivo.size() < 15) {
      WriteError(req, res, 400,
                 motivo.empty() ? "Motivo é obrigatório!" : "Motivo deve ter no mínimo 15 caracteres!");
      return {};
    }
    auto cfg = handler.getConfigForReadOnly(req);
    const Instante agora = Agora();
    auto item = Pendencia(req, res, cfg, fila, agora);
    if (!item) return {};
    if (auto ok = controller::Descartar(*item, motivo, *cfg, store::kEsperaArrendamento); !ok) {
      const int code = ok.error().Code();
      // These two codes mean the discard was refused, because the item cannot be discarded or is
      // busy, so they give 409 with the message unchanged. Other errors give 500 with a prefix.
      const bool conflito = code == controller::kCodigoNaoDescartavel || code == store::kCodigoOcupado;
      WriteError(req, res, conflito ? 409 : 500,
                 conflito ? ok.error().Message() : "Erro ao registrar o descarte: " + ok.error().Message());
      return {};
    }
    // The item was read before the discard and may still carry a next attempt, so that member is
    // overwritten with null.
    Json j = Item(*item, agora);
    j["proximaTentativa"] = nullptr;
    j["desfecho"] = "descartado";
    j["motivo"] = motivo;
    WriteJSON(req, res, 200, j);
    return {};
  });
}

}  // namespace tucano::views::api
