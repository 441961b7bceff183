#include "controller/enviar_nfce.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "controller/danfce_nfce.hpp"
#include "core/logx.hpp"
#include "function/access_key.hpp"
#include "function/armazenamento.hpp"
#include "model/escape.hpp"
#include "model/xml.hpp"
#include "parser/get_xml.hpp"
#include "services/assinar_xml.hpp"
#include "services/consulta.hpp"
#include "services/desfecho.hpp"
#include "services/envia_xml.hpp"
#include "services/pre_envio.hpp"
#include "services/tentativas_envio.hpp"
#include "services/validar_nfe.hpp"
#include "soap/envelope.hpp"
#include "store/armazem.hpp"

namespace tucano::controller {
namespace {

using namespace std::chrono_literals;

// The waits before each query of a follow-up: at most 15 s in all.
constexpr std::chrono::seconds kEsperas[] = {0s, 1s, 2s, 4s, 8s};

bool Autorizado(std::string_view cStat) { return cStat == "100" || cStat == "150"; }

const model::InfProt* Protocolo(const model::NfeProc& p) {
  return p.ProtNFe && p.ProtNFe->InfProt ? &*p.ProtNFe->InfProt : nullptr;
}

// The key a 539 names ("... [chNFe:<key>] ..."), or "".
std::string ChaveDo539(std::string_view xMotivo) {
  const auto at = xMotivo.find("chNFe:");
  if (at == std::string_view::npos || at + 6 + 44 > xMotivo.size()) return {};
  std::string chave(xMotivo.substr(at + 6, 44));
  return function::ChaveNFeValida(chave) ? chave : std::string();
}

// A posted note that does not hold a SignedInfo, signed (one read, one write for the readers'
// records).
bool JaAssinada(const parser::Entrada& e) { return e.Assinada.find("<SignedInfo") != std::string::npos; }
Result<services::NotaAssinada> Assinar(parser::Entrada& e, const config::ConfigNfce& cfg) {
  if (!e.Assinada.empty()) return services::AssinarXML(e.Assinada, cfg);
  return services::AssinarNota(std::move(*e.Nota.InfNFe), cfg);
}

struct Emitida {
  services::ResultadoEnvio R;
  int Anterior = 0;           // > 0: the note authorised is this earlier stored attempt
  std::string ChaveAnterior;  // its key
};

// The result made of a stored attempt's note and the query's protocol, taken whole.
services::ResultadoEnvio ComProtocolo(std::string nota, const services::SituacaoNFe& s) {
  services::ResultadoEnvio r;
  r.Nota = std::move(nota);
  r.Proc.Xmlns = soap::kNFeNamespace;
  r.Proc.Versao = "4.00";
  if (auto nfe = model::FromXML<model::NFe>(r.Nota)) r.Proc.NFe = std::move(*nfe);
  r.Proc.ProtNFe = s.Ret.ProtNFe;
  r.ProtocoloXML = services::extractElement(s.XML, "protNFe");
  r.NfeProcXML = services::MontarNfeProc(r.Nota, r.ProtocoloXML);
  return r;
}

// One query of `alvo` during a follow-up.
struct Consultada {
  std::optional<Emitida> Nota;  // the authority holds a protocol for it: the outcome
  int CStat = 0;                // otherwise the query's cStat (0: the query failed)
  std::string Ultima;           // and what it answered, for messages
};

// Queries `alvo` once. An authorisation is compared (digVal) with every stored send attempt of
// `alvo`: the matching one is the outcome; none matching fails kCodigoAutorizadaOutra.
Result<Consultada> ConsultarUmaVez(const std::string& alvo, std::string_view chave, std::string_view notaAtual,
                                   const store::Armazem& armazem, const config::ConfigNfce& cfg) {
  Consultada c;
  auto cons = services::Consultar(alvo, cfg);
  if (!cons) {
    c.Ultima = "a consulta falhou: " + cons.error().Message();
    logx::Printf("Consulta da chave {} falhou: {}", alvo, cons.error().Message());
    return c;
  }
  const auto& ret = cons->Ret;
  const model::InfProt* prot = ret.ProtNFe && ret.ProtNFe->InfProt ? &*ret.ProtNFe->InfProt : nullptr;
  if (prot != nullptr && Autorizado(prot->CStat)) {
    auto tentativas = services::TentativasDeEnvio(armazem, cfg.NFE.CNPJ, alvo);
    if (!tentativas) return Fail(std::move(tentativas.error()));
    auto t = services::ComDigest(*tentativas, prot->DigVal);
    if (!t) {
      return Fail(Error(fmt::format("a SEFAZ já autorizou a chave {} com o protocolo {}, e nenhuma tentativa "
                                    "guardada desta nota corresponde ao documento autorizado (digVal {})",
                                    alvo, prot->NProt, prot->DigVal),
                        services::kCodigoAutorizadaOutra));
    }
    if (ret.CStat != 100 && ret.CStat != 150) {
      return Fail(Error(fmt::format("a chave {} foi autorizada com o protocolo {} e está na SEFAZ com cStat {} - {}",
                                    alvo, prot->NProt, ret.CStat, ret.XMotivo),
                        services::kCodigoAutorizadaOutra));
    }
    Emitida e;
    const bool anterior = alvo != chave || t->Nota != notaAtual;
    e.Anterior = anterior ? t->Tentativa : 0;
    e.ChaveAnterior = anterior ? alvo : std::string();
    e.R = ComProtocolo(std::move(t->Nota), *cons);
    logx::Printf("A SEFAZ autorizou a chave {} (protocolo {}){}", alvo, prot->NProt,
                 anterior ? fmt::format(": é a tentativa {} guardada", t->Tentativa) : std::string());
    c.Nota = std::move(e);
    return c;
  }
  if (prot != nullptr) {  // the authority's own verdict on this note
    Emitida e;
    e.R = ComProtocolo(std::string(notaAtual), *cons);
    c.Nota = std::move(e);
    return c;
  }
  c.CStat = static_cast<int>(ret.CStat);
  c.Ultima = fmt::format("cStat {} - {}", ret.CStat, ret.XMotivo);
  return c;
}

// Follows up a send whose outcome is not final: queries `alvo` (ConsultarUmaVez) on the
// schedule of kEsperas. Still unknown at the end: services::Incerto with `motivo`.
Result<Emitida> Acompanhar(const std::string& alvo, std::string_view chave, std::string_view notaAtual,
                           std::string_view motivo, const store::Armazem& armazem, const config::ConfigNfce& cfg) {
  logx::Printf("Situação do envio da chave {} não final ({}): consultando a SEFAZ...", chave, motivo);
  std::string ultima;
  for (auto espera : kEsperas) {
    std::this_thread::sleep_for(espera);
    auto c = ConsultarUmaVez(alvo, chave, notaAtual, armazem, cfg);
    if (!c) return Fail(std::move(c.error()));
    if (c->Nota) return std::move(*c->Nota);
    ultima = std::move(c->Ultima);
    const int s = c->CStat;
    if (s != 0 && s != 217 && s != 103 && s != 105 && s != 108 && s != 109) break;
  }
  return Fail(services::Incerto(alvo, fmt::format("{}; última consulta: {}", motivo, ultima)));
}

// The authority's answer to a send, under the attempt of its send log.
void GuardarRetorno(services::ResultadoEnvio& r, const std::string& chave, store::Armazem& armazem,
                    const config::ConfigNfce& cfg) {
  if (r.Resposta.empty()) return;
  const store::Novo doc{{cfg.NFE.CNPJ, chave, store::Tipo::Retorno}, r.Resposta, store::Regra::Nova, r.Tentativa};
  if (auto ok = store::GravarUm(armazem, doc); !ok) logx::Outf("{}\n", ok.error().Message());
  r.Resposta.clear();
}

// Who sends: a point of sale waiting for the answer, or the background sender.
enum class Chamador { PontoDeVenda, Remetente };

// EnviaXML and the follow-up of every answer that is not final: a lost answer, 103/105, 104
// without protocol, 204 and 539 (the key it names). 108/109 and 656 are answered at once.
Result<Emitida> Autorizar(std::string_view assinado, const std::string& chave, store::Armazem& armazem,
                          const config::ConfigNfce& cfg, Chamador chamador) {
  const std::string nota = services::NotaParaEnvio(assinado);
  // A point of sale told that its note certainly never left issues the sale again (offline):
  // such an attempt is recorded, so that nothing sends it later on its behalf. Only an attempt
  // this call made counts: the same bytes sent before may have reached the authority.
  const auto tentativasDaNota = [&] {
    std::vector<int> out;
    if (auto docs = armazem.Listar({cfg.NFE.CNPJ, chave, store::Tipo::Envio})) {
      for (const auto& d : *docs) {
        if (d.Dados.find(nota) != std::string::npos) out.push_back(d.Tentativa);
      }
    }
    return out;
  };
  const bool jaEnviada = chamador == Chamador::PontoDeVenda && !tentativasDaNota().empty();
  auto r = services::EnviaXML(assinado, chave, cfg);
  if (!r) {
    if (!services::Incerta(r.error())) {
      if (chamador == Chamador::PontoDeVenda && !jaEnviada) {
        for (int n : tentativasDaNota()) {
          std::string motivo = "<naoEnviado><motivo>";
          model::AppendEscapedXML(motivo, r.error().Message());
          motivo += "</motivo></naoEnviado>";
          const store::Novo doc{{cfg.NFE.CNPJ, chave, store::Tipo::NaoEnviado}, motivo, store::Regra::Nova, n};
          if (auto ok = store::GravarUm(armazem, doc); !ok) logx::Outf("{}\n", ok.error().Message());
        }
      }
      return Fail(std::move(r.error()));
    }
    return Acompanhar(chave, chave, nota, "resposta do envio perdida: " + r.error().Message(), armazem, cfg);
  }
  const model::InfProt* inf = Protocolo(r->Proc);
  const std::string cStat = inf != nullptr ? inf->CStat : std::string();
  if (!Autorizado(cStat)) GuardarRetorno(*r, chave, armazem, cfg);
  const std::string motivo = inf != nullptr ? fmt::format("cStat {} - {}", inf->CStat, inf->XMotivo) : "";
  if (cStat == "108" || cStat == "109" || cStat == "656") {
    return Fail(services::Incerto(chave, "a SEFAZ não processou o envio: " + motivo));
  }
  if (cStat == "103" || cStat == "104" || cStat == "105" || cStat == "204") {
    return Acompanhar(chave, chave, nota, motivo, armazem, cfg);
  }
  if (cStat == "539") {
    if (const std::string outra = ChaveDo539(inf->XMotivo); !outra.empty()) {
      return Acompanhar(outra, chave, nota, motivo, armazem, cfg);
    }
  }
  Emitida e;
  e.R = std::move(*r);
  return e;
}

struct Contingencia {
  std::string Raiz;       // the root configured for it
  std::string Diretorio;  // where it is kept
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

// The refusal of a contingency note that the authority would reject when it is sent later.
constexpr std::string_view kNaoGuardada = "NFC-e em contingência não guardada, pois a SEFAZ a rejeitaria";

// Stores an offline-contingency note once it passes the schema check and the pre-flight checks
// (all of them: the emission window of an on-line note does not bind an offline one, tpEmis 9,
// which is sent later by design); the same key with other bytes fails store::kCodigoConflito.
// nullopt when no root keeps it (the note is then sent).
Result<std::optional<Contingencia>> SalvarContingencia(std::string_view nota, std::string_view chave,
                                                       store::Armazem& armazem, const config::ConfigNfce& cfg,
                                                       std::string_view aviso) {
  if (!armazem.Guarda(store::Tipo::Contingencia)) return std::optional<Contingencia>();
  const store::Ref ref{cfg.NFE.CNPJ, std::string(chave), store::Tipo::Contingencia};
  Contingencia c;
  c.Raiz = cfg.NFE.DiretorioXmlContingencia.empty() ? cfg.NFE.DiretorioLog : cfg.NFE.DiretorioXmlContingencia;
  auto dir = function::DiretorioEmissor(c.Raiz, cfg.NFE.CNPJ);
  if (!dir) return Fail(std::move(dir.error()));
  c.Diretorio = std::move(*dir);
  // In the shared database it is a row, not a file in a folder.
  if (store::Compartilhado()) c.Raiz = c.Diretorio = armazem.Local(ref, 1);
  logx::Outf("{}{}\n", aviso, c.Diretorio);
  if (auto ok = function::ChecarChave(chave); !ok) return Fail(std::move(ok.error()));
  if (auto ok = ConferirEsquema(nota); !ok) return Fail(std::move(ok.error()));
  if (auto ok = services::ConferirAntesDoEnvio(nota, kNaoGuardada); !ok) return Fail(std::move(ok.error()));
  if (auto ok = store::GravarUm(armazem, store::Novo{ref, nota, store::Regra::Unica}); !ok) {
    return Fail(std::move(ok.error()));
  }
  return std::optional<Contingencia>(std::move(c));
}

// The recipient document of an authorised note: a stored one holding this very note and an
// authorisation is answered as it is; otherwise this one is stored (when the root is set). A
// storage failure is only logged: the note is authorised whatever happens to the copy.
// The authority's answer still to be stored (Resposta) goes in the same step: one flush per folder.
std::string Destinatario(services::ResultadoEnvio& r, const std::string& chaveEnvio, const std::string& chave,
                         store::Armazem& armazem, const config::ConfigNfce& cfg, std::string_view aviso) {
  std::vector<store::Novo> passo;
  if (!r.Resposta.empty()) {
    passo.push_back({{cfg.NFE.CNPJ, chaveEnvio, store::Tipo::Retorno}, r.Resposta, store::Regra::Nova, r.Tentativa});
  }
  std::string resposta = r.NfeProcXML;
  const store::Ref ref{cfg.NFE.CNPJ, chave, store::Tipo::Destinatario};
  bool guardado = !armazem.Guarda(store::Tipo::Destinatario);
  if (!guardado) {
    if (auto guardados = armazem.Listar(ref)) {
      for (const auto& d : *guardados) {
        if (!guardado && d.Dados.find(r.Nota) != std::string::npos && function::ContemAutorizacao(d.Dados)) {
          resposta = d.Dados;
          guardado = true;
        }
      }
    }
  }
  if (!guardado) {
    logx::Outf("{}{}\n", aviso, armazem.Local(ref, 1));
    passo.push_back({ref, r.NfeProcXML, store::Regra::SeDiferente});
  }
  if (!passo.empty()) {
    if (auto ok = armazem.Gravar(passo); !ok) {
      logx::Printf("AVISO: Erro ao salvar XML Destinatário: {}", ok.error().Message());
    }
  }
  r.Resposta.clear();
  return resposta;
}

// The outcome of a send as answered: an authorised note's recipient document stored
// (Destinatario) and answered.
NFCeEnviada Concluir(Emitida e, const std::string& chave, store::Armazem& armazem, const config::ConfigNfce& cfg) {
  NFCeEnviada out;
  out.XML = e.R.NfeProcXML;
  const model::InfProt* inf = Protocolo(e.R.Proc);
  if (inf != nullptr && Autorizado(inf->CStat)) {
    const std::string chaveDest = e.ChaveAnterior.empty() ? chave : e.ChaveAnterior;
    out.XML = Destinatario(e.R, chave, chaveDest, armazem, cfg, "Vai salvar Xml Destinatário em: ");
  }
  out.Proc = std::move(e.R.Proc);
  out.TentativaAnterior = e.Anterior;
  out.ChaveAnterior = std::move(e.ChaveAnterior);
  return out;
}

}  // namespace

Result<NFCeEnviada> EnviarNFCe(std::string_view texto, const config::ConfigNfce& cfg) {
  constexpr std::string_view kContexto = "Erro na autorização da NFe. Detalhes";
  auto entrada = parser::LerEntrada(texto);
  if (!entrada) return Failf("Erro: {}", entrada.error().Message());
  auto armazem = store::Abrir(cfg);
  std::string assinado, chave;
  if (!JaAssinada(*entrada)) {
    auto nota = Assinar(*entrada, cfg);
    if (!nota) return Failf("Erro na assinar da NFe. Detalhes: {}", nota.error().Message());
    assinado = std::move(nota->XML);
    chave = std::move(nota->Chave);
    if (auto [chaveCont, cont] = function::ValidarContingencia(assinado); cont) {
      auto salvo = SalvarContingencia(assinado, chave, *armazem, cfg, "Vai salvar Xml Contingência em: ");
      if (!salvo) return Fail(Error::Wrap(std::move(salvo.error()), "Erro ao salvar XML Contingencia. Detalhes"));
      if (*salvo) {
        NFCeEnviada e;
        auto& inf = e.Proc.ProtNFe.emplace().InfProt.emplace();
        inf.CStat = "900";
        inf.XMotivo = "XML salvo em contingência. Caminho: " + (*salvo)->Diretorio;
        return e;
      }
    }
  } else {
    assinado = std::move(entrada->Assinada);
    chave = function::GetChaveNFe(assinado);
  }
  if (auto ok = function::ChecarChave(chave); !ok) return Fail(Error::Wrap(std::move(ok.error()), kContexto));

  if (auto ok = services::ConferirAntesDoEnvio(assinado); !ok) return Fail(std::move(ok.error()));
  auto lease = armazem->Arrendar(cfg.NFE.CNPJ, chave, store::kEsperaArrendamento);
  if (!lease) return Fail(Error::Wrap(std::move(lease.error()), kContexto));
  auto e = Autorizar(assinado, chave, *armazem, cfg, Chamador::PontoDeVenda);
  if (!e) {
    logx::Outf("Erro na autorização da NFe. Detalhes: {}\n", e.error().Message());
    return Fail(Error::Wrap(std::move(e.error()), kContexto));
  }
  return Concluir(std::move(*e), chave, *armazem, cfg);
}

Result<NFCeEnviada> TransmitirNFCe(std::string_view chave, std::string_view assinado, const config::ConfigNfce& cfg,
                                   std::chrono::milliseconds espera, int tentativa) {
  constexpr std::string_view kContexto = "Erro na autorização da NFe. Detalhes";
  const std::string k(chave);
  auto armazem = store::Abrir(cfg);
  auto lease = armazem->Arrendar(cfg.NFE.CNPJ, k, espera);
  if (!lease) return Fail(Error::Wrap(std::move(lease.error()), kContexto));
  if (tentativa > 0) {
    // The listing that chose this attempt may have come between a point of sale's send log and
    // the record that it never left (written under the lease this call waited for).
    auto nao = armazem->Ler({cfg.NFE.CNPJ, k, store::Tipo::NaoEnviado}, tentativa);
    if (!nao) return Fail(Error::Wrap(std::move(nao.error()), kContexto));
    if (*nao) {
      return Fail(Error(fmt::format("{}: o envio {} da chave {} não saiu; o ponto de venda emite a venda de novo",
                                    kContexto, tentativa, k),
                        kCodigoNaoSaiu));
    }
  }
  auto c = ConsultarUmaVez(k, k, services::NotaParaEnvio(assinado), *armazem, cfg);
  if (!c) return Fail(Error::Wrap(std::move(c.error()), kContexto));
  if (!c->Nota) {
    if (c->CStat == 0) {
      return Fail(Error(fmt::format("{}: a SEFAZ não respondeu à consulta da chave {} ({})", kContexto, k, c->Ultima),
                        services::kCodigoSemResposta));
    }
    if (c->CStat != 217) {
      return Fail(Error::Wrap(services::Incerto(k, "a consulta não a encontrou nem a negou: " + c->Ultima), kContexto));
    }
    if (auto ok = services::ConferirAntesDoEnvio(assinado); !ok) return Fail(std::move(ok.error()));
    auto e = Autorizar(assinado, k, *armazem, cfg, Chamador::Remetente);
    if (!e) {
      logx::Outf("Erro na autorização da NFe. Detalhes: {}\n", e.error().Message());
      return Fail(Error::Wrap(std::move(e.error()), kContexto));
    }
    c->Nota = std::move(*e);
  }
  NFCeEnviada out = Concluir(std::move(*c->Nota), k, *armazem, cfg);
  const model::InfProt* inf = Protocolo(out.Proc);
  if (inf != nullptr && Autorizado(inf->CStat) && !cfg.NFE.DiretorioImpressao.empty()) {
    GerarESalvarDANFCe(out.XML, out.ChaveAnterior.empty() ? k : out.ChaveAnterior, cfg);
  }
  return out;
}

Result<NFCeProcessada> ProcessarNFCeCompleto(std::string_view texto, const config::ConfigNfce& cfg) {
  constexpr std::string_view kContexto = "Erro na autorização da NFe";
  auto entrada = parser::LerEntrada(texto);
  if (!entrada) return Failf("Erro ao processar entrada: {}", entrada.error().Message());
  auto armazem = store::Abrir(cfg);
  std::string assinado, chave;
  if (!JaAssinada(*entrada)) {
    auto nota = Assinar(*entrada, cfg);
    if (!nota) return Failf("Erro ao assinar NFe: {}", nota.error().Message());
    assinado = std::move(nota->XML);
    chave = std::move(nota->Chave);
  } else {
    assinado = std::move(entrada->Assinada);
    chave = function::GetChaveNFe(assinado);
  }
  if (auto ok = function::ChecarChave(chave); !ok) return Fail(Error::Wrap(std::move(ok.error()), kContexto));
  auto lease = armazem->Arrendar(cfg.NFE.CNPJ, chave, store::kEsperaArrendamento);
  if (!lease) return Fail(Error::Wrap(std::move(lease.error()), kContexto));

  if (auto [chaveCont, cont] = function::ValidarContingencia(assinado); cont) {
    auto salvo = SalvarContingencia(assinado, chave, *armazem, cfg, "Salvando XML em Contingência: ");
    if (!salvo) return Fail(Error::Wrap(std::move(salvo.error()), "Erro ao salvar XML Contingencia"));
    if (*salvo) return Failf("XML salvo em Contingência no caminho: {}", (*salvo)->Raiz);
  }

  if (auto ok = services::ConferirAntesDoEnvio(assinado); !ok) return Fail(std::move(ok.error()));
  auto e = Autorizar(assinado, chave, *armazem, cfg, Chamador::PontoDeVenda);
  if (!e) {
    logx::Outf("Erro na autorização da NFe: {}\n", e.error().Message());
    return Fail(Error::Wrap(std::move(e.error()), kContexto));
  }
  const model::InfProt* inf = Protocolo(e->R.Proc);
  if (inf == nullptr || !Autorizado(inf->CStat)) {
    const std::string texto = fmt::format("NFC-e não autorizada. cStat: {} - {}", inf ? inf->CStat : "",
                                          inf ? inf->XMotivo : "");
    logx::Printf("REJEIÇÃO SEFAZ: {}", texto);
    return Fail(texto);
  }
  logx::Printf("NFC-e AUTORIZADA: cStat {} - {}", inf->CStat, inf->XMotivo);
  const std::string chaveArquivo = e->ChaveAnterior.empty() ? chave : e->ChaveAnterior;
  NFCeProcessada out;
  out.XMLDestinatario = Destinatario(e->R, chave, chaveArquivo, *armazem, cfg, "Salvando XML Destinatário em: ");
  out.PDF = GerarESalvarDANFCe(out.XMLDestinatario, chaveArquivo, cfg);
  out.TentativaAnterior = e->Anterior;
  out.ChaveAnterior = e->ChaveAnterior;
  return out;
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
