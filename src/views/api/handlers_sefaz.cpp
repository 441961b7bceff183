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

// The 400 answer for the first failed check (`erro`), if any: true when it was written.
bool Recusar(const Request& req, Response& res, const char* erro) {
  if (erro == nullptr) return false;
  WriteError(req, res, 400, erro);
  return true;
}

// The operation's record (as WriteRecord), or the 400 answer "<prefixo><error>".
template <typename T>
void Responder(const config::ConfigNfce& cfg, const Request& req, Response& res, const Result<T>& r,
               std::string_view prefixo) {
  if (!r) {
    WriteError(req, res, 400, std::string(prefixo) + r.error().Message());
    return;
  }
  WriteRecord(cfg, res, *r);
}

void EnviaNFCe(const config::ConfigNfce& cfg, const Request& req, Response& res) {
  if (Recusar(req, res, req.body.empty() ? "Conteudo da nota nao pode ser vazio." : nullptr)) return;
  auto proc = controller::EnviarNFCe(req.body, cfg);
  if (!proc) {
    WriteError(req, res, 400, "Erro ao enviar NFC-e: " + proc.error().Message());
    return;
  }
  AjustarResposta(*proc);
  if (SaidaJSON(cfg)) {
    res.status = 200;
    res.SetContent(model::ToJSON(*proc) + "\n", "application/json");
    return;
  }
  WriteXMLDocument(res, function::TratarCDATA(model::ToXML(*proc, model::Layout::Indented)));
}

void ProcessarNFCeCompleto(const config::ConfigNfce& cfg, const Request& req, Response& res) {
  if (Recusar(req, res, req.body.empty() ? "Conteúdo da nota não pode ser vazio." : nullptr)) return;
  auto r = controller::ProcessarNFCeCompleto(req.body, cfg);
  if (!r) {
    WriteError(req, res, 400, "Erro ao processar NFC-e: " + r.error().Message());
    return;
  }
  if (r->PDF) {
    res.status = 200;
    res.SetHeader("Content-Disposition", "inline; filename=danfce.pdf");
    res.SetContent(std::move(*r->PDF), "application/pdf");
    return;
  }
  WriteXMLDocument(res, r->XMLDestinatario);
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
  Responder(cfg, req, res, controller::CancelarNFCe(chave, protocolo, justificativa, dataHora, seq, fuso, cfg),
            "Erro ao cancelar NFC-e: ");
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
  const std::string modelo = cfg.NFE.Documento == "NFCE" ? "65" : "55";
  Responder(cfg, req, res, controller::InutilizarNFCe(ano, cfg.NFE.CNPJ, modelo, serie, nIni, nFin, justificativa, cfg),
            "Erro ao inutilizar: ");
}

void GerarXMLDestinatario(const config::ConfigNfce& cfg, const Request& req, Response& res) {
  const std::string chave = Parametro(req, "chave");
  if (Recusar(req, res, chave.empty() ? "Chave da nota não informada!" : nullptr)) return;
  auto r = services::GerarXMLDestinatario(chave, cfg);
  if (!r) {
    WriteError(req, res, 400, "Erro ao gerar XML destinatário: " + r.error().Message());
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
