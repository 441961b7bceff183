/*
 * Stops requests that would be rejected before they reach the network, and turns the findings into
 * errors that can be recognised later. Notes go through the content rules, event lots and voiding
 * requests through their schemas, and both routes end in RecusaPreEnvio. That function hides a
 * marker and a status code in the error's cause, from which RegraDaRecusa finds the rule again
 * without parsing the message.
 */
#include "services/pre_envio.hpp"

#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "core/logx.hpp"
#include "model/xml.hpp"

namespace tucano::services {
namespace {

// The cause that marks an error of RecusaPreEnvio; its code is the first refusal's cStat.
constexpr std::string_view kMarca = "recusa de pré-envio";

}  // namespace

Error RecusaPreEnvio(const std::vector<function::Rejeicao>& recusas, std::string_view aviso) {
  std::string texto = fmt::format("{}: ", aviso);
  int cStat = 0;
  bool primeira = true;
  for (const function::Rejeicao& r : recusas) {
    if (r.Aviso) continue;
    // Only the first refusal supplies the code, "215" becoming 215; a text that is not a number
    // leaves it at 0.
    if (primeira) std::from_chars(r.CStat.data(), r.CStat.data() + r.CStat.size(), cStat);
    texto += (primeira ? "" : "; ") + function::TextoRejeicao(r);
    primeira = false;
  }
  return Error::WithCause(std::move(texto), Error(std::string(kMarca), cStat));
}

// Folds all schema findings into the detail of a single rejection, so the result has the same
// shape as a content refusal and RegraDaRecusa recognises both.
Error RecusaEsquema(const std::vector<function::ErroValidacao>& erros, std::string_view aviso) {
  std::string detalhe;
  for (const function::ErroValidacao& e : erros) {
    if (!detalhe.empty()) detalhe += "; ";
    detalhe += e.Elemento.empty() ? e.Mensagem : fmt::format("{}: {}", e.Elemento, e.Mensagem);
  }
  const function::RegraPreEnvio& r = function::kFalhaEsquema;
  return RecusaPreEnvio({function::Rejeicao{std::string(r.CStat), std::string(r.XMotivo), std::move(detalhe)}}, aviso);
}

std::optional<function::RegraPreEnvio> RegraDaRecusa(const Error& e) {
  if (!e.Is(kMarca)) return std::nullopt;
  // The code was stored as a number, so it is turned back into text to compare with the rules; a
  // rule whose CStat had leading zeros would not be found.
  const std::string cStat = std::to_string(e.Code());
  if (cStat == function::kFalhaEsquema.CStat) return function::kFalhaEsquema;
  for (const function::RegraPreEnvio& r : function::RegrasPreEnvio()) {
    if (r.CStat == cStat) return r;
  }
  return std::nullopt;
}

Result<void> ConferirAntesDoEnvio(std::string_view assinado, std::string_view aviso) {
  auto nfe = model::FromXML<model::NFe>(assinado);
  if (!nfe || !nfe->InfNFe) return {};
  const auto agora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::vector<function::Rejeicao> achados = function::ConferirPreEnvio(*nfe->InfNFe, agora);
  // Warnings are logged even when a refusal follows, because RecusaPreEnvio leaves them out of its
  // text.
  for (const function::Rejeicao& r : achados) {
    if (r.Aviso) logx::Printf("AVISO: {}", function::TextoRejeicao(r));
  }
  if (function::TemRecusa(achados)) return Fail(RecusaPreEnvio(achados, aviso));
  return {};
}

Result<void> ConferirLoteEvento(std::string_view lote) {
  auto erros = function::ValidarEsquemaLoteEvento(lote);
  // An error here means that the check could not run; findings are a separate outcome, handled
  // next.
  if (!erros) return Fail(std::move(erros.error()));
  if (!erros->empty()) return Fail(RecusaEsquema(*erros, "evento não enviado, pois a SEFAZ o rejeitaria"));
  return {};
}

Result<void> ConferirInutilizacao(std::string_view inutNFe) {
  auto erros = function::ValidarEsquemaInutilizacao(inutNFe);
  if (!erros) return Fail(std::move(erros.error()));
  if (!erros->empty()) return Fail(RecusaEsquema(*erros, "inutilização não enviada, pois a SEFAZ a rejeitaria"));
  return {};
}

}  // namespace tucano::services
