#include "controller/enviar_nfce.hpp"

#include "client/http_client.hpp"
#include "controller/danfce_nfce.hpp"
#include "core/logx.hpp"
#include "function/access_key.hpp"
#include "function/armazenamento.hpp"
#include "function/trava_chave.hpp"
#include "model/xml.hpp"
#include "parser/get_xml.hpp"
#include "services/assinar_xml.hpp"
#include "services/consulta.hpp"
#include "services/envia_xml.hpp"
#include "services/pre_envio.hpp"
#include "services/validar_nfe.hpp"

namespace tucano::controller {
namespace {

bool Autorizado(std::string_view cStat) { return cStat == "100" || cStat == "150"; }

const model::InfProt* Protocolo(const model::NfeProc& p) {
  return p.ProtNFe && p.ProtNFe->InfProt ? &*p.ProtNFe->InfProt : nullptr;
}

// The query's protNFe when it authorises this very note: same key, cStat 100 or 150 and the
// digest of this note's signature.
const model::TProtNFe* AutorizacaoDaNota(const services::SituacaoNFe& s, std::string_view chave,
                                         std::string_view digest) {
  const auto& p = s.Ret.ProtNFe;
  if (!p || !p->InfProt) return nullptr;
  const auto& inf = *p->InfProt;
  if (inf.ChNFe != chave || !Autorizado(inf.CStat) || digest.empty() || inf.DigVal != digest) return nullptr;
  return &*p;
}

// The result with the query's protocol taken whole (its own bytes).
void UsarProtocolo(services::ResultadoEnvio& r, const model::TProtNFe& prot, const services::SituacaoNFe& s) {
  r.Proc.ProtNFe = prot;
  r.ProtocoloXML = services::extractElement(s.XML, "protNFe");
  r.NfeProcXML = services::MontarNfeProc(r.Nota, r.ProtocoloXML);
}

// Confirmation of a lot answered with cStat 104.
Result<void> ConfirmarLote(services::ResultadoEnvio& r, std::string_view chave, const config::ConfigNfce& cfg) {
  if (auto ok = model::FromXML<model::NfeProc>(r.NfeProcXML); !ok) {
    return Failf("Erro ao processar retorno de envio: {}", ok.error().Message());
  }
  auto* inf = &*r.Proc.ProtNFe->InfProt;
  if (inf->ChNFe.empty()) return {};
  logx::Printf("Lote em processamento (cStat 104). Chave: {}. Consultando chave...", inf->ChNFe);
  auto cons = services::Consultar(chave, cfg);
  if (!cons) {
    logx::Outf("Erro na consultar NFe. Detalhes: {}\n", cons.error().Message());
    return Failf("Erro ao processar retorno de envio: Erro na consultar NFe. Detalhes: {}", cons.error().Message());
  }
  const auto& ret = cons->Ret;
  if (ret.ProtNFe && ret.ProtNFe->InfProt) {
    const auto& q = *ret.ProtNFe->InfProt;
    if (!Autorizado(q.CStat)) return Failf("NFC-e nao autorizada. cStat: {} - {}", q.CStat, q.XMotivo);
    const model::TProtNFe* prot = AutorizacaoDaNota(*cons, chave, r.Proc.NFe ? services::DigestNota(*r.Proc.NFe) : "");
    if (prot == nullptr) {
      return Failf("NFC-e nao autorizada. cStat: {} - {} (o protocolo da SEFAZ não corresponde a esta nota)", q.CStat,
                   q.XMotivo);
    }
    UsarProtocolo(r, *prot, *cons);
    return {};
  }
  if (ret.CStat != 100 && ret.CStat != 150) return Failf("NFC-e nao autorizada. cStat: {} - {}", ret.CStat, ret.XMotivo);
  inf->CStat = std::to_string(ret.CStat);
  inf->XMotivo = ret.XMotivo;
  return {};
}

// After a duplicate (204) or an answer that never came: the authority may hold this very note
// authorised. Queried once; the authorisation is taken only when its digest is this note's.
std::optional<services::ResultadoEnvio> RecuperarAutorizacao(std::string_view assinado, std::string_view chave,
                                                             const config::ConfigNfce& cfg) {
  logx::Printf("Resposta do envio incerta para a chave {}: consultando a SEFAZ...", chave);
  auto nfe = model::FromXML<model::NFe>(assinado);
  if (!nfe) return std::nullopt;
  const std::string digest = services::DigestNota(*nfe);
  auto cons = services::Consultar(chave, cfg);
  if (!cons) {
    logx::Printf("Consulta da chave {} falhou: {}", chave, cons.error().Message());
    return std::nullopt;
  }
  const model::TProtNFe* prot = AutorizacaoDaNota(*cons, chave, digest);
  if (prot == nullptr) return std::nullopt;
  services::ResultadoEnvio r;
  r.Nota = services::NotaParaEnvio(assinado);
  r.Proc.Xmlns = "http://www.portalfiscal.inf.br/nfe";
  r.Proc.Versao = "4.00";
  r.Proc.NFe = std::move(*nfe);
  UsarProtocolo(r, *prot, *cons);
  logx::Printf("A SEFAZ já autorizou esta nota: chave {}, protocolo {}", chave, prot->InfProt->NProt);
  return r;
}

// EnviaXML, then the lost-answer check: a 204 or a failure after which the request may have
// reached the authority is followed by one query.
Result<services::ResultadoEnvio> Autorizar(std::string_view assinado, std::string_view chave,
                                           const config::ConfigNfce& cfg) {
  auto r = services::EnviaXML(assinado, chave, cfg);
  if (!r) {
    if (client::PodeTerSidoRecebida(r.error())) {
      if (auto rec = RecuperarAutorizacao(assinado, chave, cfg)) return std::move(*rec);
    }
    return r;
  }
  const model::InfProt* inf = Protocolo(r->Proc);
  if (inf != nullptr && inf->CStat == "204") {
    if (auto rec = RecuperarAutorizacao(assinado, chave, cfg)) return std::move(*rec);
  }
  return r;
}

struct Contingencia {
  std::string Raiz;       // the root configured for it
  std::string Diretorio;  // root joined with the CNPJ
};

// A contingency note is printed for the customer and transmitted later: one the authority would
// refuse is refused now, naming the first finding of the official schema (or of the check digits).
Result<void> ConferirEsquema(std::string_view nota) {
  auto erros = services::ValidarNFe(nota);
  if (!erros) return Fail(std::move(erros.error()));
  if (erros->empty()) return {};
  const function::ErroValidacao& e = erros->front();
  return Failf("XML de contingência inválido ({} erro(s) de validação); o primeiro: {}{}{} (linha {})", erros->size(),
               e.Elemento, e.Elemento.empty() ? "" : ": ", e.Mensagem, e.Linha);
}

// Stores an offline-contingency note under DiretorioXmlContingencia (<key>.xml) or DiretorioLog
// (<key>_contingencia.xml) once it passes the schema check. nullopt when neither root is set (the
// note is then sent).
Result<std::optional<Contingencia>> SalvarContingencia(std::string_view nota, std::string_view chave,
                                                       const config::ConfigNfce& cfg, std::string_view aviso) {
  const bool emContingencia = !cfg.NFE.DiretorioXmlContingencia.empty();
  if (!emContingencia && cfg.NFE.DiretorioLog.empty()) return std::optional<Contingencia>();
  Contingencia c;
  c.Raiz = emContingencia ? cfg.NFE.DiretorioXmlContingencia : cfg.NFE.DiretorioLog;
  auto dir = function::DiretorioEmissor(c.Raiz, cfg.NFE.CNPJ);
  if (!dir) return Fail(std::move(dir.error()));
  c.Diretorio = std::move(*dir);
  logx::Outf("{}{}\n", aviso, c.Diretorio);
  if (auto ok = function::ChecarChave(chave); !ok) return Fail(std::move(ok.error()));
  if (auto ok = ConferirEsquema(nota); !ok) return Fail(std::move(ok.error()));
  const std::string nome = std::string(chave) + (emContingencia ? "" : "_contingencia");
  if (auto ok = function::SaveXmlLog(c.Diretorio, nome, nota); !ok) return Fail(std::move(ok.error()));
  return std::optional<Contingencia>(std::move(c));
}

// Stores the recipient document of an authorised note (when DiretorioXmlDestinatario is set)
// and returns the directory ("" when not stored). The caller only logs a failure: the note is
// authorised whatever happens to the copy on disk.
Result<std::string> SalvarDestinatario(const services::ResultadoEnvio& r, std::string_view chave,
                                       const config::ConfigNfce& cfg, std::string_view aviso) {
  if (cfg.NFE.DiretorioXmlDestinatario.empty()) return std::string();
  auto dir = function::DiretorioEmissor(cfg.NFE.DiretorioXmlDestinatario, cfg.NFE.CNPJ);
  if (!dir) return dir;
  logx::Outf("{}{}\n", aviso, *dir);
  if (auto ok = function::SaveXMLDestinatario(*dir, chave, r.NfeProcXML); !ok) return Fail(std::move(ok.error()));
  return dir;
}

}  // namespace

Result<model::NfeProc> EnviarNFCe(std::string_view texto, const config::ConfigNfce& cfg) {
  auto xml = parser::GetXML(texto);
  if (!xml) return Failf("Erro: {}", xml.error().Message());
  std::string assinado, chave;
  if (xml->find("<SignedInfo") == std::string::npos) {
    auto nota = services::AssinarXML(*xml, cfg);
    if (!nota) return Failf("Erro na assinar da NFe. Detalhes: {}", nota.error().Message());
    assinado = std::move(nota->XML);
    chave = std::move(nota->Chave);
    if (auto [chaveCont, cont] = function::ValidarContingencia(assinado); cont) {
      function::TravaChave trava{chave};
      auto salvo = SalvarContingencia(assinado, chave, cfg, "Vai salvar Xml Contingência em: ");
      if (!salvo) return Failf("Erro ao salvar XML Contingencia. Detalhes: {}", salvo.error().Message());
      if (*salvo) {
        model::NfeProc proc;
        auto& inf = proc.ProtNFe.emplace().InfProt.emplace();
        inf.CStat = "900";
        inf.XMotivo = "XML salvo em contingência. Caminho: " + (*salvo)->Diretorio;
        return proc;
      }
    }
  } else {
    assinado = std::move(*xml);
    chave = function::GetChaveNFe(assinado);
  }
  if (auto ok = function::ChecarChave(chave); !ok) {
    return Failf("Erro na autorização da NFe. Detalhes: {}", ok.error().Message());
  }

  function::TravaChave trava{chave};
  if (auto ok = services::ConferirAntesDoEnvio(assinado); !ok) return Fail(std::move(ok.error()));
  auto r = Autorizar(assinado, chave, cfg);
  if (!r) {
    logx::Outf("Erro na autorização da NFe. Detalhes: {}\n", r.error().Message());
    return Fail(Error::Wrap(std::move(r.error()), "Erro na autorização da NFe. Detalhes"));
  }
  const model::InfProt* inf = Protocolo(r->Proc);
  const std::string chNFe = inf != nullptr ? inf->ChNFe : std::string();
  if (inf != nullptr && inf->CStat == "104") {
    if (auto ok = ConfirmarLote(*r, chave, cfg); !ok) return Fail(std::move(ok.error()));
    inf = Protocolo(r->Proc);
  }
  if (inf != nullptr && Autorizado(inf->CStat)) {
    auto salvo = SalvarDestinatario(*r, chNFe.empty() ? chave : chNFe, cfg, "Vai salvar Xml Destinatário em: ");
    if (!salvo) logx::Printf("Erro ao salvar XML Destinatário. Detalhes: {}", salvo.error().Message());
  }
  return std::move(r->Proc);
}

Result<NFCeProcessada> ProcessarNFCeCompleto(std::string_view texto, const config::ConfigNfce& cfg) {
  auto xml = parser::GetXML(texto);
  if (!xml) return Failf("Erro ao processar entrada: {}", xml.error().Message());
  std::string assinado, chave;
  if (xml->find("<SignedInfo") == std::string::npos) {
    auto nota = services::AssinarXML(*xml, cfg);
    if (!nota) return Failf("Erro ao assinar NFe: {}", nota.error().Message());
    assinado = std::move(nota->XML);
    chave = std::move(nota->Chave);
  } else {
    assinado = std::move(*xml);
    chave = function::GetChaveNFe(assinado);
  }
  if (auto ok = function::ChecarChave(chave); !ok) return Failf("Erro na autorização da NFe: {}", ok.error().Message());
  function::TravaChave trava{chave};

  if (auto [chaveCont, cont] = function::ValidarContingencia(assinado); cont) {
    auto salvo = SalvarContingencia(assinado, chave, cfg, "Salvando XML em Contingência: ");
    if (!salvo) return Failf("Erro ao salvar XML Contingencia: {}", salvo.error().Message());
    if (*salvo) return Failf("XML salvo em Contingência no caminho: {}", (*salvo)->Raiz);
  }

  if (auto ok = services::ConferirAntesDoEnvio(assinado); !ok) return Fail(std::move(ok.error()));
  auto r = Autorizar(assinado, chave, cfg);
  if (!r) {
    logx::Outf("Erro na autorização da NFe: {}\n", r.error().Message());
    return Failf("Erro na autorização da NFe: {}", r.error().Message());
  }
  const model::InfProt* inf = Protocolo(r->Proc);
  if (inf != nullptr && inf->CStat == "104") {
    if (auto ok = ConfirmarLote(*r, chave, cfg); !ok) return Fail(std::move(ok.error()));
    inf = Protocolo(r->Proc);
  }
  if (inf == nullptr || !Autorizado(inf->CStat)) {
    const std::string texto = fmt::format("NFC-e não autorizada. cStat: {} - {}", inf ? inf->CStat : "",
                                          inf ? inf->XMotivo : "");
    logx::Printf("REJEIÇÃO SEFAZ: {}", texto);
    return Fail(texto);
  }
  logx::Printf("NFC-e AUTORIZADA: cStat {} - {}", inf->CStat, inf->XMotivo);
  const std::string chaveArquivo = inf->ChNFe.empty() ? chave : inf->ChNFe;
  auto salvo = SalvarDestinatario(*r, chaveArquivo, cfg, "Salvando XML Destinatário em: ");
  if (!salvo) {
    logx::Printf("AVISO: Erro ao salvar XML Destinatário: {}", salvo.error().Message());
  } else if (!salvo->empty()) {
    logx::Printf("XML Destinatário salvo com sucesso: {}/{}.xml", *salvo, chaveArquivo);
  }
  auto pdf = GerarESalvarDANFCe(r->NfeProcXML, chaveArquivo, cfg);
  return NFCeProcessada{std::move(pdf), std::move(r->NfeProcXML)};
}

Result<model::RetConsSitNFe> ConsultarNFCe(std::string_view chave, const config::ConfigNfce& cfg) {
  auto r = services::Consultar(chave, cfg);
  if (!r) {
    logx::Outf("Erro na consultar NFe. Detalhes: {}\n", r.error().Message());
    return Failf("Erro na consultar NFe. Detalhes: {}", r.error().Message());
  }
  return std::move(r->Ret);
}

}  // namespace tucano::controller
