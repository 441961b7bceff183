/*
 * Cancels an authorised note with a signed event, taking what the authority already holds as
 * decisive. Cancelar queries the note, answers at once when a cancellation is registered, and
 * otherwise checks the protocol, then signs, validates, stores and sends the event, in that order.
 * When the send or its answer leaves doubt, Reconsultar queries again and JaCancelada answers with
 * the authority's own event. Storage failures are printed and do not change the result.
 */
#include "services/cancelar.hpp"

#include <cstdlib>

#include "client/http_client.hpp"
#include "core/logx.hpp"
#include "function/armazenamento.hpp"
#include "function/assinatura.hpp"
#include "function/certificado.hpp"
#include "function/data_atual.hpp"
#include "model/xml.hpp"
#include "services/assinatura_sem_valores.hpp"
#include "services/consulta.hpp"
#include "services/desfecho.hpp"
#include "services/envia_xml.hpp"
#include "services/pre_envio.hpp"
#include "soap/envelope.hpp"
#include "soap/send_request.hpp"
#include "soap/url_ws.hpp"
#include "store/armazem.hpp"

namespace tucano::services {
namespace {

// The event time with a zone: kept when it already has one, else `fuso` (default "-03:00")
// appended. No time means now, in the time of the issuer's state (the key's first two digits).
std::string ComFuso(std::string_view dh, std::string_view fuso, std::string_view chave) {
  std::string t = dh.empty() ? function::GetDataAtual(chave.substr(0, 2)) : std::string(dh);
  // The search for a sign starts at position 19 so that the hyphens of the date are not taken for
  // a zone. 2024-05-01T10:00:00 has exactly 19 characters and gets the zone appended;
  // 2024-05-01T10:00:00-03:00 has its sign at position 19 and stays as it is.
  const bool temZona = t.size() >= 20 && (t.find_first_of("+-", 19) != std::string::npos || t.ends_with('Z'));
  if (!temZona && !t.ends_with('Z')) t += fuso.empty() ? std::string_view("-03:00") : fuso;
  return t;
}

// 135 is an event registered and linked to the note, 155 a cancellation accepted after the
// deadline; both leave the note cancelled.
bool Registrado(std::int64_t cStat) { return cStat == 135 || cStat == 155; }

// The registered cancellation of a query: stored and answered.
Result<Cancelamento> JaCancelada(std::string xml, store::Armazem& armazem, std::string_view chave,
                                 const config::ConfigNfce& cfg) {
  auto proc = model::FromXML<model::ProcEventoNFe>(xml);
  if (!proc) return Fail(Error::Wrap(std::move(proc.error()), "falha ao desserializar resposta"));
  if (armazem.Guarda(store::Tipo::ProcCancelamento)) {
    if (auto ok = store::GravarUm(armazem, store::Novo{{cfg.NFE.CNPJ, std::string(chave), store::Tipo::ProcCancelamento},
                                                       xml, store::Regra::SeDiferente});
        !ok) {
      // Only printed, since the cancellation stands at the authority whether or not the local copy
      // was written.
      logx::Outf("{}\n", ok.error().Message());
    }
  }
  logx::Printf("Cancelamento da chave {} já registrado na SEFAZ: nada foi enviado", chave);
  return Cancelamento{std::move(*proc), std::move(xml), true};
}

// The query after an uncertain send or a 573: the registered cancellation, if the authority holds it.
std::string Reconsultar(std::string_view chave, const config::ConfigNfce& cfg) {
  auto cons = Consultar(chave, cfg);
  if (!cons) {
    logx::Printf("Consulta da chave {} falhou: {}", chave, cons.error().Message());
    // A failed query and a query without a registered cancellation both give an empty string, so
    // callers may read it only as "not confirmed", not as proof that the note still stands.
    return {};
  }
  return CancelamentoRegistrado(cons->XML);
}

}  // namespace

std::string CancelamentoRegistrado(std::string_view resposta) {
  constexpr std::string_view abre = "<procEventoNFe", fecha = "</procEventoNFe>";
  // Goes through the events one by one, since a note may carry others, such as a correction
  // letter. Searching again from at + 1 steps past an element that was unreadable or did not
  // match.
  for (auto at = resposta.find(abre); at != std::string_view::npos; at = resposta.find(abre, at + 1)) {
    const auto fim = resposta.find(fecha, at);
    if (fim == std::string_view::npos) break;
    std::string xml(resposta.substr(at, fim + fecha.size() - at));
    auto proc = model::FromXML<model::ProcEventoNFe>(xml);
    if (!proc || !proc->Evento || !proc->RetEvento) continue;
    if (proc->Evento->InfEvento.TpEvento != "110111" || !Registrado(proc->RetEvento->InfEvento.CStat)) continue;
    const auto fimTag = xml.find('>');
    // An element cut out of the answer loses a namespace declared on an ancestor, so it is put
    // back right after the root's name. Only the root's opening tag is examined: a declaration on
    // a child does not count.
    if (xml.substr(0, fimTag).find("xmlns=") == std::string::npos) {
      xml.insert(abre.size(), fmt::format(" xmlns=\"{}\"", soap::kNFeNamespace));
    }
    return xml;
  }
  return {};
}

Result<Cancelamento> Cancelar(std::string_view chave, std::string_view nProt, std::string_view xJust,
                              std::string_view dhEvento, std::string_view nSeqEvento, std::string_view fuso,
                              const config::ConfigNfce& cfg) {
  if (auto ok = function::ChecarChave(chave); !ok) return Fail(std::move(ok.error()));
  auto armazem = store::Abrir(cfg);
  auto cons = Consultar(chave, cfg);
  if (!cons) {
    // Nothing has been sent yet, so this gets the code for "no answer" and not the one for an
    // uncertain outcome.
    return Fail(Error(fmt::format("falha na consulta da NFC-e: {}", cons.error().Message()), kCodigoSemResposta));
  }
  // Done before the protocol checks, so a repeated cancellation is answered even when nProt is
  // empty or different.
  if (std::string registrado = CancelamentoRegistrado(cons->XML); !registrado.empty()) {
    return JaCancelada(std::move(registrado), *armazem, chave, cfg);
  }
  if (!cons->Ret.ProtNFe || !cons->Ret.ProtNFe->InfProt || nProt.empty()) {
    return Fail("NFC-e sem retorno do protocolo informado!");
  }
  const std::string& protSefaz = cons->Ret.ProtNFe->InfProt->NProt;
  if (nProt != protSefaz) {
    return Failf("o protocolo informado {} não é o protocolo de autorização da chave {} na SEFAZ ({})", nProt, chave,
                 protSefaz);
  }
  // Reached when the status says cancelled but the answer held no usable event: there is no
  // procEventoNFe to return, hence an error.
  if (cons->Ret.CStat == 101 || cons->Ret.CStat == 151) {
    return Failf("a NFC-e já está cancelada na SEFAZ (cStat {} - {})", cons->Ret.CStat, cons->Ret.XMotivo);
  }
  const std::string seq = nSeqEvento.empty() ? std::string("1") : std::string(nSeqEvento);

  model::EventoNFe ev;
  ev.Xmlns = soap::kNFeNamespace;
  ev.Versao = "1.00";
  auto& inf = ev.InfEvento;
  // The Id is ID, the event type, the key and the sequence in at least two digits: 2 + 6 + 44 + 2
  // = 54 characters for sequence "1", which becomes "01" here while nSeqEvento keeps "1".
  inf.Id = fmt::format("ID110111{}{}{}", chave, seq.size() < 2 ? "0" : "", seq);
  // State and environment come from the query's answer, not from the configuration.
  inf.COrgao = cons->Ret.CUF;
  inf.TpAmb = cons->Ret.TpAmb;
  inf.CNPJ = cfg.NFE.CNPJ;
  inf.ChNFe = chave;
  inf.DhEvento = ComFuso(dhEvento, fuso, chave);
  inf.TpEvento = "110111";
  inf.NSeqEvento = seq;
  inf.VerEvento = "1.00";
  inf.DetEvento.Versao = "1.00";
  inf.DetEvento.DescEvento = "Cancelamento";
  inf.DetEvento.NProt = protSefaz;
  inf.DetEvento.XJust = xJust;
  ev.Signature = AssinaturaSemValores(inf.Id);

  // The reference points at the Id of infEvento, so filling in the signature afterwards leaves the
  // digested content alone. No field of inf may change from here on, or the digest would no longer
  // match.
  auto valores = function::ToSign(model::ToXML(ev), cfg.NFE.Certificado, cfg.NFE.SenhaCertificado, "infEvento");
  if (!valores) return Fail(Error::Wrap(std::move(valores.error()), "falha ao assinar evento"));
  ev.Signature->SignedInfo->Reference->DigestValue = std::move(valores->DigestValue);
  ev.Signature->SignatureValue.emplace().Value = std::move(valores->SignatureValue);
  ev.Signature->KeyInfo.emplace().X509Data.emplace().X509Certificate = std::move(valores->X509Certificate);
  // This one text is validated, sent and placed in the final procEventoNFe; serialising again
  // after a change would break the signature.
  const std::string assinado = model::ToXML(ev);
  // A lot its official schemas refuse is neither sent nor kept.
  if (auto ok = ConferirLoteEvento(soap::LoteEvento(assinado)); !ok) return Fail(std::move(ok.error()));

  // The signed event is kept before it is sent.
  const std::string cnpj = cfg.NFE.CNPJ, k(chave);
  // Stays 0 when this type is not kept or storing failed; the event is sent in both cases.
  int tentativa = 0;
  if (armazem->Guarda(store::Tipo::Cancelamento)) {
    auto t = store::GravarUm(*armazem, store::Novo{{cnpj, k, store::Tipo::Cancelamento},
                                                   function::FormatarXMLParaSEFAZ(assinado)});
    if (t) {
      tentativa = *t;
    } else {
      logx::Outf("{}\n", t.error().Message());
    }
  }

  auto pem = function::GerarPEM(cfg.NFE.Certificado, cfg.NFE.SenhaCertificado);
  if (!pem) return Fail(Error::Wrap(std::move(pem.error()), "falha ao gerar PEM"));
  auto cli = client::NewHTTPClient((*pem)->PrivateKey.get(), (*pem)->Certificate.get(), (*pem)->CaPEM);
  if (!cli) return Fail(Error::Wrap(std::move(cli.error()), "erro ao obter cliente HTTP do pool"));
  auto url = soap::GetURLWS("Evento", cfg);
  if (!url) return Fail(Error::Wrap(std::move(url.error()), "erro ao obter URL do webservice"));

  const std::string ns = fmt::format("{}/wsdl/NFeRecepcaoEvento4", soap::kNFeNamespace);
  const soap::AjusteRequisicao ajustes[] = {soap::UserAgentPadrao()};
  auto resposta = soap::SendRequest(assinado, *url, ns, ns, *cli, "Cancela", ajustes);
  if (!resposta) {
    // A failure that cannot have reached the authority is final. Otherwise the event may be
    // registered although its answer was lost, so the key is queried before giving up.
    if (!Incerta(resposta.error())) {
      return Fail(Error::Wrap(std::move(resposta.error()), "falha no envio do cancelamento"));
    }
    if (std::string registrado = Reconsultar(chave, cfg); !registrado.empty()) {
      return JaCancelada(std::move(registrado), *armazem, chave, cfg);
    }
    return Fail(Incerto(chave, "o cancelamento pode não ter sido registrado (falha no envio do cancelamento: " +
                                   resposta.error().Message() + ")"));
  }
  // Stored before it is parsed, so that an unreadable answer is kept too.
  if (armazem->Guarda(store::Tipo::RetornoCancelamento)) {
    if (auto ok = store::GravarUm(*armazem, store::Novo{{cnpj, k, store::Tipo::RetornoCancelamento}, *resposta,
                                                       store::Regra::Nova, tentativa});
        !ok) {
      logx::Outf("{}\n", ok.error().Message());
    }
  }
  auto ret = model::FromXML<model::RetEnvEvento>(*resposta);
  if (!ret) {
    // The event was received, only its answer cannot be read, so the query may still show it as
    // registered.
    if (std::string registrado = Reconsultar(chave, cfg); !registrado.empty()) {
      return JaCancelada(std::move(registrado), *armazem, chave, cfg);
    }
    return Fail(Error::Wrap(std::move(ret.error()), "falha ao desserializar resposta"));
  }
  // Looked up in the raw text because RetEvento is a plain member of the parsed record, present
  // even when the answer had no such element.
  const bool temRetEvento = resposta->find("<retEvento") != std::string::npos;
  if (!temRetEvento) {
    // The lot was rejected as a whole: its status is the event's answer.
    auto& ri = ret->RetEvento.InfEvento;
    ri.TpAmb = inf.TpAmb;
    ri.VerAplic = ret->VerAplic;
    ri.COrgao = inf.COrgao;
    // The lot's status is text and the event's a number: "215" becomes 215, and text without
    // leading digits becomes 0.
    ri.CStat = std::atoll(ret->CStat.c_str());
    ri.XMotivo = ret->XMotivo;
    ri.ChNFe = chave;
    ri.TpEvento = "110111";
    ri.NSeqEvento = seq;
    ret->RetEvento.Versao = "1.00";
  }
  // 573 means a duplicate event, so an earlier attempt probably succeeded. If the query does not
  // confirm it, the 573 itself is returned as the answer.
  if (ret->RetEvento.InfEvento.CStat == 573) {
    if (std::string registrado = Reconsultar(chave, cfg); !registrado.empty()) {
      return JaCancelada(std::move(registrado), *armazem, chave, cfg);
    }
  }

  Cancelamento c;
  c.Proc.Versao = "1.00";
  // inf refers into ev, so ev is moved only after the block above has read inf.
  c.Proc.Evento = std::move(ev);
  c.Proc.RetEvento = std::move(ret->RetEvento);
  // The authority's own text is copied, not rebuilt from the record, so nothing in it is altered;
  // only an answer made up from the lot's status is serialised.
  const std::string retEvento = temRetEvento ? extractElement(*resposta, "retEvento") : model::ToXML(*c.Proc.RetEvento);
  c.XML = fmt::format(R"(<procEventoNFe xmlns="{}" versao="1.00">{}{}</procEventoNFe>)", soap::kNFeNamespace,
                      assinado, retEvento);
  // A rejected event is still returned to the caller, but is not stored as a cancellation.
  if (Registrado(c.Proc.RetEvento->InfEvento.CStat) && armazem->Guarda(store::Tipo::ProcCancelamento)) {
    if (auto ok = store::GravarUm(*armazem, store::Novo{{cnpj, k, store::Tipo::ProcCancelamento}, c.XML,
                                                       store::Regra::SeDiferente});
        !ok) {
      logx::Outf("{}\n", ok.error().Message());
    }
  }
  return c;
}

}  // namespace tucano::services
