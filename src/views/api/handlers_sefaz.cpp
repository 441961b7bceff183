// The issuing and tax-authority endpoints: POST /enviar, /processar-nfce, /status, /consultar,
// /cancelar, /inutilizar and /gerarxmldestinatario.
#include <algorithm>
#include <cctype>

#include "client/http_client.hpp"
#include "controller/enviar_nfce.hpp"
#include "controller/operacoes_sefaz.hpp"
#include "function/data_atual.hpp"
#include "model/json.hpp"
#include "model/xml.hpp"
#include "services/desfecho.hpp"
#include "services/gerar_xml_destinatario.hpp"
#include "services/pre_envio.hpp"
#include "store/armazem.hpp"
#include "views/api/form.hpp"
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {

// Seconds a caller should wait before asking again about a state not known yet.
constexpr const char* kRetryAfter = "30";

bool SaidaJSON(const config::ConfigNfce& cfg) {
  std::string s = cfg.NFE.Saida;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s == "JSON";
}

// A header, else the form field (query or body) of the same name.
std::string Parametro(const Request& req, const std::string& nome) {
  std::string v = req.Header(nome);
  return v.empty() ? FormValue(req, nome) : v;
}

// An operation's record: JSON (compact, a line feed) when Saida is "JSON", else compact XML.
template <typename T>
void WriteRecord(const config::ConfigNfce& cfg, Response& res, const T& record) {
  if (SaidaJSON(cfg)) {
    res.status = 200;
    res.SetContent(model::ToJSON(record) + "\n", "application/json");
    return;
  }
  WriteXMLDocument(res, model::ToXML(record));
}

// The HTTP status of a failed operation: 503 (with Retry-After) when the state at the authority
// is not known yet, the authority could not be asked or the store's database cannot be reached, 409 when the key is busy or the
// authority holds another document under it, else 400.
int StatusDaFalha(const Error& e) {
  switch (e.Code()) {
    case services::kCodigoIncerto:
    case services::kCodigoSemResposta:
    case store::kCodigoIndisponivel: return 503;
    case services::kCodigoAutorizadaOutra:
    case store::kCodigoOcupado:
    case store::kCodigoConflito: return 409;
    default: return 400;
  }
}

// The failure answer "<prefixo><error>" with the status of StatusDaFalha.
// A call the client refused before sending (the authority does not answer or is busy) is 503
// too, with the client's own wait in Retry-After.
void ResponderFalha(const Request& req, Response& res, std::string_view prefixo, const Error& e) {
  const auto espera = client::RepetirApos(e);
  const int status = espera ? 503 : StatusDaFalha(e);
  if (status == 503) res.SetHeader("Retry-After", espera ? std::to_string(*espera) : std::string(kRetryAfter));
  WriteError(req, res, status, std::string(prefixo) + e.Message());
}

// An authorisation found as an earlier stored attempt of the sale is said so in a header.
void MarcarAnterior(Response& res, int tentativa, std::string_view chave) {
  if (tentativa > 0) res.SetHeader("X-NFCe-Tentativa-Anterior", fmt::format("{} {}", chave, tentativa));
}

// The 400 answer for the first failed check (`erro`), if any: true when it was written.
bool Recusar(const Request& req, Response& res, const char* erro) {
  if (erro == nullptr) return false;
  WriteError(req, res, 400, erro);
  return true;
}

// The operation's record (as WriteRecord), or the failure answer "<prefixo><error>".
template <typename T>
void Responder(const config::ConfigNfce& cfg, const Request& req, Response& res, const Result<T>& r,
               std::string_view prefixo) {
  if (!r) {
    ResponderFalha(req, res, prefixo, r.error());
    return;
  }
  WriteRecord(cfg, res, *r);
}

// The failure of an issue, a cancellation or a voiding: 422 {"error", "cStat", "xMotivo"} for a
// note or request the pre-flight checks kept from the authority (it was not sent; cStat and
// xMotivo are the authority's for the first reason), else as ResponderFalha; the error text
// follows `prefixo`.
void ErroDeEmissao(const Request& req, Response& res, const Error& e, std::string_view prefixo) {
  if (auto regra = services::RegraDaRecusa(e)) {
    WriteJSON(req, res, 422,
              {{"error", std::string(prefixo) + e.Message()}, {"cStat", regra->CStat}, {"xMotivo", regra->XMotivo}});
    return;
  }
  ResponderFalha(req, res, prefixo, e);
}

void EnviaNFCe(const config::ConfigNfce& cfg, const Request& req, Response& res) {
  if (Recusar(req, res, req.body.empty() ? "Conteudo da nota nao pode ser vazio." : nullptr)) return;
  auto r = controller::EnviarNFCe(req.body, cfg);
  if (!r) {
    ErroDeEmissao(req, res, r.error(), "Erro ao enviar NFC-e: ");
    return;
  }
  if (SaidaJSON(cfg)) {
    res.status = 200;
    res.SetContent(model::ToJSON(r->Proc) + "\n", "application/json");
  } else if (r->XML.empty()) {
    WriteXMLDocument(res, model::ToXML(r->Proc));
  } else {
    WriteXMLDocument(res, r->XML);  // the stored bytes: the note's signature verifies
  }
  MarcarAnterior(res, r->TentativaAnterior, r->ChaveAnterior);
}

void ProcessarNFCeCompleto(const config::ConfigNfce& cfg, const Request& req, Response& res) {
  if (Recusar(req, res, req.body.empty() ? "Conteúdo da nota não pode ser vazio." : nullptr)) return;
  auto r = controller::ProcessarNFCeCompleto(req.body, cfg);
  if (!r) {
    ErroDeEmissao(req, res, r.error(), "Erro ao processar NFC-e: ");
    return;
  }
  if (r->PDF) {
    res.status = 200;
    res.SetHeader("Content-Disposition", "inline; filename=danfce.pdf");
    res.SetContent(std::move(*r->PDF), "application/pdf");
  } else {
    WriteXMLDocument(res, r->XMLDestinatario);
  }
  MarcarAnterior(res, r->TentativaAnterior, r->ChaveAnterior);
}

void NFCeStatus(const config::ConfigNfce& cfg, const Request& req, Response& res) {
  Responder(cfg, req, res, controller::StatusNFCe(cfg), "Erro ao verificar status: ");
}

void NFCeConsulta(const config::ConfigNfce& cfg, const Request& req, Response& res) {
  const std::string chave = Parametro(req, "chave");
  if (Recusar(req, res, chave.empty() ? "Chave da nota não informada!" : nullptr)) return;
  Responder(cfg, req, res, controller::ConsultarNFCe(chave, cfg), "Erro ao consultar NFC-e: ");
}

void NFCeCancela(const config::ConfigNfce& cfg, const Request& req, Response& res) {
  const std::string chave = Parametro(req, "chave"), protocolo = Parametro(req, "protocolo"),
                    justificativa = Parametro(req, "justificativa");
  std::string dataHora = Parametro(req, "dataHoraEvento"), seq = Parametro(req, "sequenciaEvento"),
              fuso = Parametro(req, "fusoHorario");
  if (Recusar(req, res,
              chave.empty()                ? "Chave é obrigatória!"
              : protocolo.empty()          ? "Protocolo é obrigatório!"
              : justificativa.empty()      ? "Justificativa é obrigatória!"
              : justificativa.size() < 15  ? "Justificativa deve ter no mínimo 15 caracteres!"
                                           : nullptr)) {
    return;
  }
  if (dataHora.empty()) dataHora = function::GetDataAtual(std::string_view(chave).substr(0, 2));
  if (seq.empty()) seq = "1";
  if (fuso.empty()) fuso = "-03:00";
  auto r = controller::CancelarNFCe(chave, protocolo, justificativa, dataHora, seq, fuso, cfg);
  if (!r) {
    ErroDeEmissao(req, res, r.error(), "Erro ao cancelar NFC-e: ");
  } else if (SaidaJSON(cfg)) {
    WriteRecord(cfg, res, r->Proc);
  } else {
    WriteXMLDocument(res, r->XML);  // the procEventoNFe stored (the authority's own when it was registered before)
  }
}

void InutilizarNFCe(const config::ConfigNfce& cfg, const Request& req, Response& res) {
  const std::string ano = req.Header("ano"), serie = req.Header("serie"), nIni = req.Header("nIni"),
                    nFin = req.Header("nFin"), justificativa = req.Header("justificativa");
  if (Recusar(req, res,
              ano.empty()                 ? "Ano é obrigatório!"
              : serie.empty()             ? "Série é obrigatória!"
              : nIni.empty()              ? "Número inicial (nIni) é obrigatório!"
              : nFin.empty()              ? "Número final (nFin) é obrigatório!"
              : justificativa.empty()     ? "Justificativa é obrigatória!"
              : justificativa.size() < 15 ? "Justificativa deve ter no mínimo 15 caracteres!"
                                          : nullptr)) {
    return;
  }
  auto faixa = controller::ConferirFaixa(cfg.NFE.Documento, ano, serie, nIni, nFin);
  if (!faixa) {
    WriteError(req, res, 400, "Erro ao inutilizar: " + faixa.error().Message());
    return;
  }
  auto r = controller::InutilizarNFCe(*faixa, cfg.NFE.CNPJ, justificativa, cfg);
  if (!r) {
    ErroDeEmissao(req, res, r.error(), "Erro ao inutilizar: ");
    return;
  }
  WriteRecord(cfg, res, *r);
}

void GerarXMLDestinatario(const config::ConfigNfce& cfg, const Request& req, Response& res) {
  const std::string chave = Parametro(req, "chave");
  if (Recusar(req, res, chave.empty() ? "Chave da nota não informada!" : nullptr)) return;
  auto r = services::GerarXMLDestinatario(chave, cfg);
  if (!r) {
    ResponderFalha(req, res, "Erro ao gerar XML destinatário: ", r.error());
    return;
  }
  WriteXMLDocument(res, *r);
}

}  // namespace

void RegisterSefazRoutes(Router& router, APIHandler& handler) {
  // Every endpoint starts from the request's configuration; without one it answers 400.
  auto rota = [&](const char* path, void (*f)(const config::ConfigNfce&, const Request&, Response&)) {
    router.Post(path, [&handler, f](const Request& req, Response& res) -> Result<void> {
      auto cfg = handler.getConfigFromRequest(req);
      if (!cfg) {
        WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
        return {};
      }
      f(*cfg, req, res);
      return {};
    });
  };
  rota("/enviar", &EnviaNFCe);
  rota("/processar-nfce", &ProcessarNFCeCompleto);
  rota("/status", &NFCeStatus);
  rota("/consultar", &NFCeConsulta);
  rota("/cancelar", &NFCeCancela);
  rota("/inutilizar", &InutilizarNFCe);
  rota("/gerarxmldestinatario", &GerarXMLDestinatario);
}

}  // namespace tucano::views::api
