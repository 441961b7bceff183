// The issuing and tax-authority endpoints: POST /enviar, /processar-nfce, /status, /consultar,
// /cancelar, /inutilizar and /gerarxmldestinatario.
#include <algorithm>
#include <cctype>

#include "controller/enviar_nfce.hpp"
#include "controller/operacoes_sefaz.hpp"
#include "function/data_atual.hpp"
#include "function/qrcode.hpp"
#include "model/json.hpp"
#include "model/xml.hpp"
#include "services/gerar_xml_destinatario.hpp"
#include "views/api/form.hpp"
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {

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

// Edits made to the answer of /enviar only (stored files keep the note as sent).
void AjustarResposta(model::NfeProc& proc) {
  if (!proc.NFe || !proc.NFe->InfNFe) return;
  auto& inf = *proc.NFe->InfNFe;
  for (std::size_t i = 0; i < inf.Det.size(); ++i) inf.Det[i].NItem = std::to_string(i + 1);
  if (inf.Dest && inf.Dest->IndIEDest.empty() && (!inf.Dest->CNPJ.empty() || !inf.Dest->CPF.empty()) &&
      !inf.Dest->XNome.empty()) {
    inf.Dest->IndIEDest = "9";
  }
  const bool temChave = proc.ProtNFe && proc.ProtNFe->InfProt && !proc.ProtNFe->InfProt->ChNFe.empty();
  if (temChave && proc.NFe->InfNFeSupl) {
    auto& qr = proc.NFe->InfNFeSupl->QrCode;
    if (!qr.empty() && !qr.starts_with("<![CDATA[")) qr = "<![CDATA[" + qr + "]]>";
  }
}

Result<void> EnviaNFCe(const APIHandler& h, const Request& req, Response& res) {
  auto cfg = h.getConfigFromRequest(req);
  if (!cfg) {
    WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
    return {};
  }
  if (req.body.empty()) {
    WriteError(req, res, 400, "Conteudo da nota nao pode ser vazio.");
    return {};
  }
  auto proc = controller::EnviarNFCe(req.body, *cfg);
  if (!proc) {
    WriteError(req, res, 400, "Erro ao enviar NFC-e: " + proc.error().Message());
    return {};
  }
  AjustarResposta(*proc);
  if (SaidaJSON(*cfg)) {
    res.status = 200;
    res.SetContent(model::ToJSON(*proc) + "\n", "application/json");
    return {};
  }
  WriteXMLDocument(res, function::TratarCDATA(model::ToXML(*proc, model::Layout::Indented)));
  return {};
}

Result<void> ProcessarNFCeCompleto(const APIHandler& h, const Request& req, Response& res) {
  auto cfg = h.getConfigFromRequest(req);
  if (!cfg) {
    WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
    return {};
  }
  if (req.body.empty()) {
    WriteError(req, res, 400, "Conteúdo da nota não pode ser vazio.");
    return {};
  }
  auto r = controller::ProcessarNFCeCompleto(req.body, *cfg);
  if (!r) {
    WriteError(req, res, 400, "Erro ao processar NFC-e: " + r.error().Message());
    return {};
  }
  if (r->PDF) {
    res.status = 200;
    res.SetHeader("Content-Disposition", "inline; filename=danfce.pdf");
    res.SetContent(std::move(*r->PDF), "application/pdf");
    return {};
  }
  WriteXMLDocument(res, r->XMLDestinatario);
  return {};
}

Result<void> NFCeStatus(const APIHandler& h, const Request& req, Response& res) {
  auto cfg = h.getConfigFromRequest(req);
  if (!cfg) {
    WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
    return {};
  }
  auto r = controller::StatusNFCe(*cfg);
  if (!r) {
    WriteError(req, res, 400, "Erro ao verificar status: " + r.error().Message());
    return {};
  }
  WriteRecord(*cfg, res, *r);
  return {};
}

Result<void> NFCeConsulta(const APIHandler& h, const Request& req, Response& res) {
  auto cfg = h.getConfigFromRequest(req);
  if (!cfg) {
    WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
    return {};
  }
  const std::string chave = Parametro(req, "chave");
  if (chave.empty()) {
    WriteError(req, res, 400, "Chave da nota não informada!");
    return {};
  }
  auto r = controller::ConsultarNFCe(chave, *cfg);
  if (!r) {
    WriteError(req, res, 400, "Erro ao consultar NFC-e: " + r.error().Message());
    return {};
  }
  WriteRecord(*cfg, res, *r);
  return {};
}

Result<void> NFCeCancela(const APIHandler& h, const Request& req, Response& res) {
  auto cfg = h.getConfigFromRequest(req);
  if (!cfg) {
    WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
    return {};
  }
  const std::string chave = Parametro(req, "chave"), protocolo = Parametro(req, "protocolo"),
                    justificativa = Parametro(req, "justificativa");
  std::string dataHora = Parametro(req, "dataHoraEvento"), seq = Parametro(req, "sequenciaEvento"),
              fuso = Parametro(req, "fusoHorario");
  const char* erro = chave.empty()                ? "Chave é obrigatória!"
                     : protocolo.empty()          ? "Protocolo é obrigatório!"
                     : justificativa.empty()      ? "Justificativa é obrigatória!"
                     : justificativa.size() < 15  ? "Justificativa deve ter no mínimo 15 caracteres!"
                                                  : nullptr;
  if (erro != nullptr) {
    WriteError(req, res, 400, erro);
    return {};
  }
  if (dataHora.empty()) dataHora = function::GetDataAtual();
  if (seq.empty()) seq = "1";
  if (fuso.empty()) fuso = "-03:00";
  auto r = controller::CancelarNFCe(chave, protocolo, justificativa, dataHora, seq, fuso, *cfg);
  if (!r) {
    WriteError(req, res, 400, "Erro ao cancelar NFC-e: " + r.error().Message());
    return {};
  }
  WriteRecord(*cfg, res, *r);
  return {};
}

Result<void> InutilizarNFCe(const APIHandler& h, const Request& req, Response& res) {
  auto cfg = h.getConfigFromRequest(req);
  if (!cfg) {
    WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
    return {};
  }
  const std::string ano = req.Header("ano"), serie = req.Header("serie"), nIni = req.Header("nIni"),
                    nFin = req.Header("nFin"), justificativa = req.Header("justificativa");
  const char* erro = ano.empty()                 ? "Ano é obrigatório!"
                     : serie.empty()             ? "Série é obrigatória!"
                     : nIni.empty()              ? "Número inicial (nIni) é obrigatório!"
                     : nFin.empty()              ? "Número final (nFin) é obrigatório!"
                     : justificativa.empty()     ? "Justificativa é obrigatória!"
                     : justificativa.size() < 15 ? "Justificativa deve ter no mínimo 15 caracteres!"
                                                 : nullptr;
  if (erro != nullptr) {
    WriteError(req, res, 400, erro);
    return {};
  }
  const std::string modelo = cfg->NFE.Documento == "NFCE" ? "65" : "55";
  auto r = controller::InutilizarNFCe(ano, cfg->NFE.CNPJ, modelo, serie, nIni, nFin, justificativa, *cfg);
  if (!r) {
    WriteError(req, res, 400, "Erro ao inutilizar: " + r.error().Message());
    return {};
  }
  WriteRecord(*cfg, res, *r);
  return {};
}

Result<void> GerarXMLDestinatario(const APIHandler& h, const Request& req, Response& res) {
  auto cfg = h.getConfigFromRequest(req);
  if (!cfg) {
    WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
    return {};
  }
  const std::string chave = Parametro(req, "chave");
  if (chave.empty()) {
    WriteError(req, res, 400, "Chave da nota não informada!");
    return {};
  }
  auto r = services::GerarXMLDestinatario(chave, *cfg);
  if (!r) {
    WriteError(req, res, 400, "Erro ao gerar XML destinatário: " + r.error().Message());
    return {};
  }
  WriteXMLDocument(res, *r);
  return {};
}

}  // namespace

void RegisterSefazRoutes(Router& router, APIHandler& handler) {
  auto rota = [&](const char* path, Result<void> (*f)(const APIHandler&, const Request&, Response&)) {
    router.Post(path, [&handler, f](const Request& req, Response& res) { return f(handler, req, res); });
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
