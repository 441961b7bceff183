/*
 * Keeps a queue of fiscal operations whose outcome at the authority is still open, derived from
 * the documents in the store rather than from a separate list. ListarPendentes compares the stored
 * requests with their answers and adds the bookkeeping of the last Fila record; Tentar repeats one
 * operation and writes a new record; Descartar writes one that dismisses the item. Passo is the
 * periodic round that lists, warns about deadlines and tries what is due. The link between record
 * and documents is Base, the last attempt number when the record was written: once a newer attempt
 * is stored, the old verdict and waiting time no longer apply.
 */
#include "controller/pendentes.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "controller/enviar_nfce.hpp"
#include "controller/operacoes_sefaz.hpp"
#include "core/logx.hpp"
#include "model/data_hora_resposta.hpp"
#include "model/sefaz.hpp"
#include "model/time.hpp"
#include "model/xml.hpp"
#include "services/desfecho.hpp"
#include "services/pre_envio.hpp"
#include "services/tentativas_envio.hpp"
#include "store/armazem.hpp"

namespace tucano::controller {
namespace {

using namespace std::chrono_literals;
using store::Tipo;

// The text of the first (or the last) <tag>...</tag> of `xml`, "" when none.
std::string Campo(std::string_view xml, std::string_view tag, bool ultimo = false) {
  // Matches the bare tag, so an element with attributes is not found. In
  // "<cStat>104</cStat><cStat>100</cStat>" the first cStat is "104" and the last "100"; callers
  // take the last to get the inner result instead of the one for the whole batch.
  const std::string abre = fmt::format("<{}>", tag), fecha = fmt::format("</{}>", tag);
  const auto i = ultimo ? xml.rfind(abre) : xml.find(abre);
  if (i == std::string_view::npos) return {};
  const auto f = xml.find(fecha, i);
  if (f == std::string_view::npos) return {};
  return std::string(xml.substr(i + abre.size(), f - i - abre.size()));
}

// Empty or unreadable text gives no instant instead of an error, so a damaged date does not keep
// an item off the list.
std::optional<Instante> LerInstante(std::string_view texto) {
  if (texto.empty()) return std::nullopt;
  auto t = model::ParseDataHoraResposta(texto);
  if (!t) return std::nullopt;
  return Instante(std::chrono::seconds(t->Unix));
}

std::string Numero(Instante t) { return std::to_string(t.time_since_epoch().count()); }

// The whole text must be a number: "", "12x" and values too large for long long give nothing.
std::optional<long long> Inteiro(std::string_view s) {
  long long v = 0;
  auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || fim != s.data() + s.size()) return std::nullopt;
  return v;
}

// The cStat a failure's message quotes ("... cStat 656 - ..."), "" when none.
std::string CStatDaMensagem(std::string_view m) {
  // Takes the digits after the last "cStat ", so "... cStat 656 - ..." gives "656". The result is
  // also "" when no digit follows.
  const auto i = m.rfind("cStat ");
  if (i == std::string_view::npos) return {};
  std::string_view resto = m.substr(i + 6);
  const auto n = resto.find_first_not_of("0123456789");
  return std::string(resto.substr(0, n == std::string_view::npos ? resto.size() : n));
}

// Answers after which the state at the authority is not known.
bool NaoFinal(std::string_view cStat) {
  for (std::string_view c : {"103", "104", "105", "108", "109", "204", "539", "656"}) {
    if (cStat == c) return true;
  }
  return false;
}

// The last stored attempt of a kind of `chave`, if any.
std::optional<store::Documento> Ultimo(const store::Armazem& a, const std::string& cnpj, const std::string& chave,
                                       Tipo t) {
  // A read failure looks the same as having no document.
  auto docs = a.Listar({cnpj, chave, t});
  if (!docs || docs->empty()) return std::nullopt;
  return std::move(docs->back());
}

// An issuer's catalogue by key: the stored attempt numbers of each kind, ascending.
using Tipos = std::map<Tipo, std::vector<int>>;
using Catalogo = std::map<std::string, Tipos, std::less<>>;

// The last stored attempt of a kind, 0 when none.
int UltimaDe(const Tipos& ts, Tipo t) {
  // Zero can stand for "none" because Ler refuses attempt numbers below 1.
  const auto it = ts.find(t);
  return it == ts.end() || it->second.empty() ? 0 : it->second.back();
}

bool Tem(const Tipos& ts, Tipo t, int n) {
  // binary_search depends on the attempt numbers being in ascending order.
  const auto it = ts.find(t);
  return it != ts.end() && std::binary_search(it->second.begin(), it->second.end(), n);
}

// The bytes of attempt `n` of a kind, if stored and readable.
std::optional<std::string> Ler(const store::Armazem& a, const std::string& cnpj, const std::string& chave, Tipo t,
                               int n) {
  if (n < 1) return std::nullopt;
  auto r = a.Ler({cnpj, chave, t}, n);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Names the document whose attempt number serves as Base. A contingency note is measured by its
// sends (Envio), not by the note itself, so a transmission made elsewhere also shows up as a newer
// attempt.
Tipo DocumentoDe(TipoPendente t) {
  switch (t) {
    case TipoPendente::Contingencia:
    case TipoPendente::EmissaoIncerta: return Tipo::Envio;
    case TipoPendente::CancelamentoIncerto: return Tipo::Cancelamento;
    case TipoPendente::InutilizacaoIncerta: return Tipo::Inutilizacao;
  }
  return Tipo::Envio;
}

// Reads the store afresh, unlike the catalogue lookup in ListarPendentes. Both must go through
// DocumentoDe, or the Base values would not be comparable.
int Base(const store::Armazem& a, const std::string& cnpj, const std::string& chave, TipoPendente t) {
  auto u = Ultimo(a, cnpj, chave, DocumentoDe(t));
  return u ? u->Tentativa : 0;
}

// The sender's record of a key: "name=value" lines.
struct Registro {
  // Descartar writes a further outcome here, "descartado".
  std::string Tipo, Desfecho;  // Desfecho: "concluido", "rejeitado" or "pendente"
  int Base = 0;
  Pendente Item;
};

// `descarte`: why a human dismissed the item ("" when not dismissed), kept for the record.
std::string Escrever(const Pendente& p, std::string_view desfecho, std::string_view descarte = {}) {
  // LerRegistro splits at line feeds, so one inside an error message would start a false field;
  // line breaks become spaces. An "=" in a value does no harm, since only the first one on a line
  // separates.
  auto linha = [](std::string_view texto) {
    std::string v(texto);
    std::replace(v.begin(), v.end(), '\n', ' ');
    std::replace(v.begin(), v.end(), '\r', ' ');
    return v;
  };
  // Instants as epoch seconds joined by commas, for example "1700000000,1700000600".
  std::string horas;
  for (auto t : p.UltimaHora) horas += (horas.empty() ? "" : ",") + Numero(t);
  std::string out = fmt::format(
      "tipo={}\ndesfecho={}\nbase={}\ntentativas={}\nfalhas={}\ncstat={}\nerro={}\nsemresposta={}\nproxima={}\n"
      "hora={}\n",
      NomeDoTipo(p.Tipo), desfecho, p.Base, p.Tentativas, p.Falhas, linha(p.CStat), linha(p.UltimoErro),
      p.SemResposta ? 1 : 0, p.Proxima ? Numero(*p.Proxima) : "", horas);
  if (!descarte.empty()) out += fmt::format("descarte={}\n", linha(descarte));
  return out;
}

// Reads what Escrever wrote. Unknown names and lines without "=" are skipped, and a numeric field
// that does not parse keeps its default, so an empty "proxima=" means no next try.
Registro LerRegistro(std::string_view texto) {
  Registro r;
  while (!texto.empty()) {
    const auto nl = texto.find('\n');
    std::string_view linha = texto.substr(0, nl);
    texto = nl == std::string_view::npos ? std::string_view() : texto.substr(nl + 1);
    const auto eq = linha.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view nome = linha.substr(0, eq);
    std::string_view valor = linha.substr(eq + 1);
    const auto n = Inteiro(valor);
    if (nome == "tipo") r.Tipo = valor;
    else if (nome == "desfecho") r.Desfecho = valor;
    else if (nome == "base" && n) r.Base = static_cast<int>(*n);
    else if (nome == "tentativas" && n) r.Item.Tentativas = static_cast<int>(*n);
    else if (nome == "falhas" && n) r.Item.Falhas = static_cast<int>(*n);
    else if (nome == "cstat") r.Item.CStat = valor;
    else if (nome == "erro") r.Item.UltimoErro = valor;
    else if (nome == "semresposta") r.Item.SemResposta = valor == "1";
    else if (nome == "proxima" && n) r.Item.Proxima = Instante(std::chrono::seconds(*n));
    else if (nome == "hora") {
      while (!valor.empty()) {
        const auto v = valor.find(',');
        if (auto t = Inteiro(valor.substr(0, v))) r.Item.UltimaHora.push_back(Instante(std::chrono::seconds(*t)));
        valor = v == std::string_view::npos ? std::string_view() : valor.substr(v + 1);
      }
    }
  }
  return r;
}

// `p` with its stored bookkeeping (`ts`: its key's catalogue); nothing when the record says it
// is done or dismissed.
std::optional<Pendente> ComRegistro(Pendente p, const store::Armazem& a, const std::string& cnpj, const Tipos& ts,
                                    Instante agora) {
  // With no usable record, the item is due at once.
  p.Proxima = agora;
  if (auto u = Ler(a, cnpj, p.Chave, Tipo::Fila, UltimaDe(ts, Tipo::Fila))) {
    Registro r = LerRegistro(*u);
    // A key has one series of Fila records for all kinds of item, so a record left by another
    // kind, say an uncertain emission before an uncertain cancellation, is ignored.
    if (r.Tipo == NomeDoTipo(p.Tipo)) {
      const bool mesma = r.Base == p.Base;  // no attempt was stored by anyone else since
      if (mesma && (r.Desfecho == "concluido" || r.Desfecho == "descartado")) return std::nullopt;
      // The attempt count, recent tries and last error are taken over even when Base has moved on,
      // so the hourly limit still counts earlier tries.
      p.Tentativas = r.Item.Tentativas;
      p.UltimaHora = std::move(r.Item.UltimaHora);
      std::erase_if(p.UltimaHora, [&](Instante t) { return t + 1h <= agora; });
      p.CStat = std::move(r.Item.CStat);
      p.UltimoErro = std::move(r.Item.UltimoErro);
      // Failures, rejection and waiting time hold only for the attempt they were recorded against.
      // After a newer one the item starts afresh and is due now.
      if (mesma) {
        p.Falhas = r.Item.Falhas;
        p.SemResposta = r.Item.SemResposta;
        p.Rejeitada = r.Desfecho == "rejeitado";
        p.Proxima = p.Rejeitada ? std::nullopt : r.Item.Proxima;
      }
    }
  }
  return p;
}

// Whether the stored answer to the last attempt (`n`) of a send, event or voiding of `chave`
// (`ts`: its catalogue) leaves the outcome unknown: none stored, or one that is not final.
bool SemDesfecho(const store::Armazem& a, const std::string& cnpj, const std::string& chave, const Tipos& ts,
                 Tipo resposta, int n, const Catalogo& cat) {
  if (!Tem(ts, resposta, n)) return true;
  auto r = Ler(a, cnpj, chave, resposta, n);
  if (!r) return true;
  // The last cStat, because a batch answer carries its own before the one of the note.
  const std::string cStat = Campo(*r, "cStat", true);
  if (cStat == "539") {  // settled when the key it names is authorised here
    const std::string motivo = Campo(*r, "xMotivo", true);
    // The refusal text names the other key as "chNFe:" plus 44 characters. Without that mark, or
    // when the store holds no Destinatario document for that key, the outcome stays unknown.
    const auto at = motivo.find("chNFe:");
    if (at == std::string::npos) return true;
    const auto dela = cat.find(std::string_view(motivo).substr(at + 6, 44));
    return dela == cat.end() || !dela->second.contains(Tipo::Destinatario);
  }
  return NaoFinal(cStat);
}

// The outcome of one try, before it is recorded.
struct Resultado {
  controller::Desfecho Desfecho = Desfecho::Pendente;
  std::string CStat, Motivo;
  bool SemResposta = false;
};

// Sorts an error into busy, rejected or, by default, pending. The order counts: a busy lease means
// nothing was tried, and a known refusal must not be repeated automatically. What remains is
// retried, and SemResposta is set when the message quotes no cStat, or quotes 217, so that Passo
// may bring the retry forward.
Resultado DeFalha(const Error& e) {
  Resultado r;
  r.Motivo = e.Message();
  if (e.Code() == store::kCodigoOcupado) {
    r.Desfecho = Desfecho::Ocupado;
  } else if (auto regra = services::RegraDaRecusa(e)) {
    r.Desfecho = Desfecho::Rejeitado;
    r.CStat = regra->CStat;
  } else if (e.Code() == services::kCodigoAutorizadaOutra || e.Code() == store::kCodigoConflito) {
    r.Desfecho = Desfecho::Rejeitado;
  } else {
    r.CStat = CStatDaMensagem(r.Motivo);
    r.SemResposta = r.CStat.empty() || r.CStat == "217";
  }
  return r;
}

// Prefers the note's own protocol; without one, the codes come from the last stored Retorno. 100
// and 150 conclude the item, and other codes reject it, including an empty one.
Resultado DeNota(const Result<NFCeEnviada>& r, const store::Armazem& a, const std::string& cnpj,
                 const std::string& chave) {
  if (!r) return DeFalha(r.error());
  Resultado out;
  const auto& prot = r->Proc.ProtNFe;
  if (prot && prot->InfProt) {
    out.CStat = prot->InfProt->CStat;
    out.Motivo = prot->InfProt->XMotivo;
  } else if (auto u = Ultimo(a, cnpj, chave, Tipo::Retorno)) {  // a lot refused as a whole
    out.CStat = Campo(u->Dados, "cStat", true);
    out.Motivo = Campo(u->Dados, "xMotivo", true);
  }
  out.Desfecho = out.CStat == "100" || out.CStat == "150" ? Desfecho::Concluido : Desfecho::Rejeitado;
  if (out.Desfecho == Desfecho::Concluido && prot && prot->InfProt) {
    out.Motivo = fmt::format("autorizada, protocolo {}", prot->InfProt->NProt);
  }
  return out;
}

Resultado Executar(const Pendente& p, const store::Armazem& a, const config::ConfigNfce& cfg,
                   std::chrono::milliseconds espera) {
  const std::string& cnpj = cfg.NFE.CNPJ;
  // Returned when the document to be repeated cannot be found. It counts as rejected, so the queue
  // does not keep trying something it cannot send.
  Resultado falta;
  falta.Desfecho = Desfecho::Rejeitado;
  switch (p.Tipo) {
    case TipoPendente::Contingencia: {
      auto nota = Ultimo(a, cnpj, p.Chave, Tipo::Contingencia);
      if (!nota) return falta;
      return DeNota(TransmitirNFCe(p.Chave, nota->Dados, cfg, espera), a, cnpj, p.Chave);
    }
    case TipoPendente::EmissaoIncerta: {
      auto ts = services::TentativasDeEnvio(a, cnpj, p.Chave);
      if (!ts) return DeFalha(ts.error());
      if (ts->empty()) return falta;
      // Sends the note of the latest attempt together with its attempt number, instead of building
      // a new note.
      return DeNota(TransmitirNFCe(p.Chave, ts->back().Nota, cfg, espera, ts->back().Tentativa), a, cnpj, p.Chave);
    }
    case TipoPendente::CancelamentoIncerto: {
      auto doc = Ultimo(a, cnpj, p.Chave, Tipo::Cancelamento);
      if (!doc) return falta;
      // The cancellation is rebuilt from the stored event, so its protocol, justification, time
      // and sequence number stay the same as in the earlier request.
      auto ev = model::FromXML<model::EventoNFe>(doc->Dados);
      if (!ev) return DeFalha(ev.error());
      const auto& inf = ev->InfEvento;
      // The offset is the last six characters of the event time: "2024-05-01T10:00:00-03:00" gives
      // "-03:00".
      const std::string fuso = inf.DhEvento.size() > 6 ? inf.DhEvento.substr(inf.DhEvento.size() - 6) : "";
      auto r = CancelarNFCe(p.Chave, inf.DetEvento.NProt, inf.DetEvento.XJust, inf.DhEvento, inf.NSeqEvento, fuso, cfg,
                            espera);
      if (!r) return DeFalha(r.error());
      Resultado out;
      if (r->Proc.RetEvento) {
        out.CStat = std::to_string(r->Proc.RetEvento->InfEvento.CStat);
        out.Motivo = r->Proc.RetEvento->InfEvento.XMotivo;
      }
      // A cancellation the authority had already registered counts as done, whatever code came
      // back.
      out.Desfecho = r->JaRegistrado || out.CStat == "135" || out.CStat == "155" ? Desfecho::Concluido
                                                                                   : Desfecho::Rejeitado;
      return out;
    }
    case TipoPendente::InutilizacaoIncerta: {
      auto doc = Ultimo(a, cnpj, p.Chave, Tipo::Inutilizacao);
      if (!doc) return falta;
      auto pedido = model::FromXML<model::InutNFe>(doc->Dados);
      if (!pedido) return DeFalha(pedido.error());
      const auto& inf = pedido->InfInut;
      // Passing the stored fields through ConferirFaixa again gives the same normalised texts, so
      // InutilizarNFCe arrives at the same range name and finds the earlier request.
      auto faixa = ConferirFaixa(inf.Mod == "55" ? "NFE" : "NFCE", inf.Ano, inf.Serie, inf.NNFIni, inf.NNFFin);
      if (!faixa) return DeFalha(faixa.error());
      auto r = InutilizarNFCe(*faixa, inf.CNPJ, inf.XJust, cfg, espera);
      if (!r) return DeFalha(r.error());
      Resultado out;
      out.CStat = r->InfInut.CStat;
      out.Motivo = r->InfInut.XMotivo;
      out.Desfecho = out.CStat == "102" ? Desfecho::Concluido : Desfecho::Rejeitado;
      return out;
    }
  }
  return falta;
}

// The moment from which `p` may be tried again under the hourly limit.
Instante LivreApos(const Pendente& p, const OpcoesFila& o) {
  // Needs UltimaHora oldest first and treats a limit below 1 as 1. With a limit of 3 and tries at
  // 10:00, 10:10, 10:20 and 10:30, the third from the end is 10:10, so the next may start at
  // 11:10. Below the limit it returns the epoch, which lies in the past.
  const auto n = static_cast<std::size_t>(std::max(1, o.PorHora));
  if (p.UltimaHora.size() < n) return Instante{};
  return p.UltimaHora[p.UltimaHora.size() - n] + 1h;
}

}  // namespace

// These names are written into the Fila records and compared by ComRegistro; changing one makes
// the stored records of that kind be ignored.
std::string_view NomeDoTipo(TipoPendente t) {
  switch (t) {
    case TipoPendente::Contingencia: return "contingencia";
    case TipoPendente::EmissaoIncerta: return "emissao-incerta";
    case TipoPendente::CancelamentoIncerto: return "cancelamento-incerto";
    case TipoPendente::InutilizacaoIncerta: return "inutilizacao-incerta";
  }
  return "";
}

// Makes four passes over one catalogue, so the result holds contingency notes first, then
// uncertain emissions, cancellations and voidings, each group in key order. Only a failure to read
// the catalogue fails the call.
Result<std::vector<Pendente>> ListarPendentes(const config::ConfigNfce& cfg, const OpcoesFila& o, Instante agora) {
  const std::string& cnpj = cfg.NFE.CNPJ;
  auto a = store::Abrir(cfg);
  auto lido = a->Catalogo(cnpj);
  if (!lido) return Fail(std::move(lido.error()));
  Catalogo cat;
  for (auto& c : *lido) cat[c.Chave][c.Tipo] = std::move(c.Tentativas);

  std::vector<Pendente> out;
  auto juntar = [&](Pendente p, const Tipos& ts) {
    // Base has to be set before ComRegistro, which compares it with the recorded one.
    p.Base = UltimaDe(ts, DocumentoDe(p.Tipo));
    if (auto q = ComRegistro(std::move(p), *a, cnpj, ts, agora)) out.push_back(std::move(*q));
  };
  for (const auto& [k, ts] : cat) {
    // A contingency note is pending until a Destinatario document exists for its key, whatever
    // answers are stored.
    if (!ts.contains(Tipo::Contingencia) || ts.contains(Tipo::Destinatario)) continue;
    Pendente p;
    p.Chave = k;
    p.Tipo = TipoPendente::Contingencia;
    if (auto nota = Ler(*a, cnpj, k, Tipo::Contingencia, UltimaDe(ts, Tipo::Contingencia))) {
      // The deadline runs from the start of contingency, or from the emission time when the note
      // gives none. If neither can be read, the item has no deadline and Passo gives no warning
      // for it.
      std::string dh = Campo(*nota, "dhCont");
      p.Desde = LerInstante(dh.empty() ? Campo(*nota, "dhEmi") : dh);
    }
    if (p.Desde) {
      p.Prazo = *p.Desde + o.Prazo;
      p.Vencido = *p.Prazo <= agora;
    }
    juntar(std::move(p), ts);
  }
  for (const auto& [k, ts] : cat) {
    // Keys with a contingency note belong to the pass above; leaving them out here avoids listing
    // the same note twice.
    if (!ts.contains(Tipo::Envio) || ts.contains(Tipo::Destinatario) || ts.contains(Tipo::Contingencia)) continue;
    const int n = UltimaDe(ts, Tipo::Envio);
    // An attempt that certainly never left waits for nothing: its point of sale was told so.
    if (Tem(ts, Tipo::NaoEnviado, n) || !SemDesfecho(*a, cnpj, k, ts, Tipo::Retorno, n, cat)) continue;
    auto envio = Ler(*a, cnpj, k, Tipo::Envio, n);
    if (!envio) continue;
    Pendente p;
    p.Chave = k;
    p.Tipo = TipoPendente::EmissaoIncerta;
    p.Desde = LerInstante(Campo(*envio, "dhEmi"));
    juntar(std::move(p), ts);
  }
  for (const auto& [k, ts] : cat) {
    // A stored ProcCancelamento settles the cancellation; otherwise the answer to the last attempt
    // decides.
    if (!ts.contains(Tipo::Cancelamento) || ts.contains(Tipo::ProcCancelamento)) continue;
    const int n = UltimaDe(ts, Tipo::Cancelamento);
    if (!SemDesfecho(*a, cnpj, k, ts, Tipo::RetornoCancelamento, n, cat)) continue;
    auto ev = Ler(*a, cnpj, k, Tipo::Cancelamento, n);
    if (!ev) continue;
    Pendente p;
    p.Chave = k;
    p.Tipo = TipoPendente::CancelamentoIncerto;
    p.Desde = LerInstante(Campo(*ev, "dhEvento"));
    juntar(std::move(p), ts);
  }
  for (const auto& [k, ts] : cat) {
    if (!ts.contains(Tipo::Inutilizacao)) continue;
    if (!SemDesfecho(*a, cnpj, k, ts, Tipo::RetornoInutilizacao, UltimaDe(ts, Tipo::Inutilizacao), cat)) continue;
    Pendente p;
    p.Chave = k;
    p.Tipo = TipoPendente::InutilizacaoIncerta;
    juntar(std::move(p), ts);
  }
  return out;
}

// Does not check Rejeitada, Proxima or the hourly limit: Passo does that, so a direct call can
// repeat a rejected item on request. The item returned carries the updated bookkeeping, and `p` is
// left as it was.
Tentativa Tentar(const Pendente& p, const config::ConfigNfce& cfg, const OpcoesFila& o, Instante agora,
                 std::chrono::milliseconds espera) {
  auto a = store::Abrir(cfg);
  const Resultado r = Executar(p, *a, cfg, espera);
  if (r.Desfecho == Desfecho::Ocupado) {
    logx::Printf("Fila de envio: {} {} em uso por outra operação; fica para a próxima passagem", NomeDoTipo(p.Tipo),
                 p.Chave);
    // No record is written, so a busy key costs neither an attempt nor a longer pause.
    return {Desfecho::Ocupado, p};
  }
  Pendente n = p;
  ++n.Tentativas;
  std::erase_if(n.UltimaHora, [&](Instante t) { return t + 1h <= agora; });
  n.UltimaHora.push_back(agora);
  n.CStat = r.CStat;
  n.UltimoErro = r.Desfecho == Desfecho::Concluido ? std::string() : r.Motivo;
  n.SemResposta = r.SemResposta;
  n.Rejeitada = r.Desfecho == Desfecho::Rejeitado;
  // Read again after the try, which may itself have stored a new attempt. With the old number, the
  // next listing would take that attempt for someone else's and forget the failures and the pause.
  n.Base = Base(*a, cfg.NFE.CNPJ, p.Chave, p.Tipo);
  n.Proxima.reset();
  std::string_view desfecho = "concluido";
  if (r.Desfecho == Desfecho::Pendente) {
    desfecho = "pendente";
    ++n.Falhas;
    auto pausa = std::chrono::duration_cast<std::chrono::milliseconds>(o.Intervalo);
    // Doubles per failure in a row: with an interval of 60 s the third failure waits 240 s.
    // Stopping at the maximum keeps a long run of failures from overflowing the value; with a
    // maximum of 3600 s the seventh reaches 3840 s and is cut back below.
    for (int i = 1; i < n.Falhas && pausa < o.EsperaMaxima; ++i) pausa *= 2;
    // A 656 goes straight to the longest pause, however few failures came before.
    if (pausa > o.EsperaMaxima || r.CStat == "656") pausa = o.EsperaMaxima;
    const auto segundos = std::chrono::ceil<std::chrono::seconds>(pausa);
    // The later of the two wins, so a short pause cannot break the hourly limit. Rounding up to
    // whole seconds keeps the try from coming early.
    n.Proxima = std::max(agora + segundos, LivreApos(n, o));
  } else {
    // Both a conclusion and a rejection are answers, so the run of failures ends and no next try
    // is set.
    n.Falhas = 0;
    if (n.Rejeitada) desfecho = "rejeitado";
  }
  const std::string registro = Escrever(n, desfecho);
  // A record that cannot be written is only logged, since the operation itself has already taken
  // place; the next listing then goes by the last record kept.
  if (auto ok = store::GravarUm(*a, store::Novo{{cfg.NFE.CNPJ, p.Chave, Tipo::Fila}, registro}); !ok) {
    logx::Printf("AVISO: Fila de envio: erro ao guardar o registro de {}: {}", p.Chave, ok.error().Message());
  }
  switch (r.Desfecho) {
    case Desfecho::Concluido:
      logx::Printf("Fila de envio: {} {} concluída ({}{})", NomeDoTipo(p.Tipo), p.Chave,
                   r.CStat.empty() ? "" : "cStat " + r.CStat + " - ", r.Motivo);
      break;
    case Desfecho::Rejeitado:
      logx::Printf("Fila de envio: {} {} REJEITADA: {}{} (fica na lista; não será reenviada sem pedido)",
                   NomeDoTipo(p.Tipo), p.Chave, r.CStat.empty() ? "" : "cStat " + r.CStat + " - ", r.Motivo);
      break;
    // Only the pending outcome gets here, as the busy one returned earlier, so Proxima is set and
    // may be dereferenced.
    default:
      logx::Printf("Fila de envio: {} {} ainda sem desfecho (tentativa {}): {}; próxima em {} s", NomeDoTipo(p.Tipo),
                   p.Chave, n.Tentativas, r.Motivo, (*n.Proxima - agora).count());
  }
  return {r.Desfecho, std::move(n)};
}

Result<void> Descartar(const Pendente& p, std::string_view motivo, const config::ConfigNfce& cfg,
                       std::chrono::milliseconds espera) {
  // An item still awaiting its outcome may have taken effect at the authority, so it is dismissed
  // only after a rejection or once its deadline has passed.
  if (!p.Rejeitada && !p.Vencido) {
    return Fail(Error(fmt::format("só um item rejeitado ou com prazo vencido pode ser descartado; {} {} ainda espera "
                                  "desfecho da SEFAZ",
                                  NomeDoTipo(p.Tipo), p.Chave),
                      kCodigoNaoDescartavel));
  }
  auto a = store::Abrir(cfg);
  // Under the key's lease: a try in progress ends (and is recorded) first.
  auto arrendamento = a->Arrendar(cfg.NFE.CNPJ, p.Chave, espera);
  if (!arrendamento) return Fail(std::move(arrendamento.error()));
  Pendente n = p;
  n.Proxima.reset();
  // Keeps the Base of the listed item: the dismissal hides it only while no newer attempt is
  // stored, after which ListarPendentes shows it again.
  const std::string registro = Escrever(n, "descartado", motivo);
  if (auto ok = store::GravarUm(*a, store::Novo{{cfg.NFE.CNPJ, p.Chave, Tipo::Fila}, registro}); !ok) {
    return Fail(std::move(ok.error()));
  }
  logx::Printf("Fila de envio: {} {} DESCARTADA a pedido ({}): {}", NomeDoTipo(p.Tipo), p.Chave,
               p.Rejeitada ? "cStat " + p.CStat : std::string("prazo vencido"), motivo);
  return {};
}

// One round of the queue, measured throughout against the same `agora`. Warnings come before the
// tries, so an expired deadline is reported even for a rejected item that will not be sent.
void Passo(const config::ConfigNfce& cfg, const OpcoesFila& o, Instante agora) {
  auto itens = ListarPendentes(cfg, o, agora);
  if (!itens) {
    logx::Printf("AVISO: Fila de envio: não foi possível ler o que está pendente: {}", itens.error().Message());
    return;
  }
  for (const auto& p : *itens) {
    if (!p.Prazo) continue;
    if (p.Vencido) {
      logx::Printf("ATENÇÃO: PRAZO VENCIDO: a NFC-e em contingência {} devia ter sido transmitida até {}", p.Chave,
                   model::FormatRFC3339(model::Time{p.Prazo->time_since_epoch().count(), 0, 0}));
    } else if (*p.Prazo - agora <= o.Alerta) {
      logx::Printf("ATENÇÃO: a NFC-e em contingência {} ainda não foi autorizada e o prazo termina em {} min ({})",
                   p.Chave, std::chrono::duration_cast<std::chrono::minutes>(*p.Prazo - agora).count(),
                   model::FormatRFC3339(model::Time{p.Prazo->time_since_epoch().count(), 0, 0}));
    }
  }
  // Waiting after no answer: the authority answering its status again makes them due now.
  const bool aguardando = std::any_of(itens->begin(), itens->end(), [&](const Pendente& p) {
    return !p.Rejeitada && p.SemResposta && p.Proxima && *p.Proxima > agora;
  });
  if (aguardando) {
    // Asked at most once per round, and only when some item is waiting after silence. An answer
    // other than 107, or a failure, leaves the waiting times alone.
    if (auto st = StatusNFCe(cfg); st && st->CStat == 107) {
      for (auto& p : *itens) {
        // Changed in this round's copy only; the record keeps its old time until a try writes a
        // new one.
        if (!p.Rejeitada && p.SemResposta) p.Proxima = agora;
      }
    }
  }
  for (const auto& p : *itens) {
    // The hourly limit is checked again because Proxima may have been moved to now, by the status
    // answer or by a newer stored attempt.
    if (p.Rejeitada || !p.Proxima || *p.Proxima > agora || LivreApos(p, o) > agora) continue;
    // One second is the longest wait for a lease, so a key in use does not hold up the rest of the
    // round. The result can be dropped because Tentar logs and records it.
    Tentar(p, cfg, o, agora, 1s);
  }
}

}  // namespace tucano::controller
