// NFeRecepcaoEvento4: the cancellation event (110111).
#include <algorithm>

#include <fmt/format.h>

#include "chave.hpp"
#include "resposta.hpp"
#include "servicos.hpp"

namespace tucano::sefazlocal {

namespace {

// Result of one event, filled by RecepcaoEvento and turned into XML by RetEvento. NProt stays
// empty for a rejected event, and RetEvento relies on that.
struct Retorno {
  std::string CStat, XMotivo, NProt, DhRegEvento;
};

// Builds one retEvento from the request's infEvento and the outcome. Values copied from the
// request and the reason text go through Esc; NProt and DhRegEvento are produced here and go in as
// they are.
std::string RetEvento(const No& inf, const Retorno& r) {
  // Only a registered event has a protocol, so the Id attribute is left out of a rejection instead
  // of being written as a bare "ID".
  const std::string id = r.NProt.empty() ? "" : fmt::format(" Id=\"ID{}\"", r.NProt);
  const bool registrado = r.CStat == "135";
  std::string corpo = fmt::format(
      "<tpAmb>2</tpAmb><verAplic>{}</verAplic><cOrgao>{}</cOrgao><cStat>{}</cStat><xMotivo>{}</xMotivo>"
      "<chNFe>{}</chNFe><tpEvento>{}</tpEvento>",
      kVerAplic, Esc(inf.Valor({"cOrgao"})), r.CStat, Esc(r.XMotivo), Esc(inf.Valor({"chNFe"})),
      Esc(inf.Valor({"tpEvento"})));
  if (registrado) corpo += "<xEvento>Cancelamento registrado</xEvento>";
  corpo += fmt::format("<nSeqEvento>{}</nSeqEvento><dhRegEvento>{}</dhRegEvento>", Esc(inf.Valor({"nSeqEvento"})),
                       r.DhRegEvento);
  if (!r.NProt.empty()) corpo += fmt::format("<nProt>{}</nProt>", r.NProt);
  return fmt::format("<retEvento versao=\"1.00\"><infEvento{}>{}</infEvento></retEvento>", id, corpo);
}

// Wraps the answer to the whole lot. `eventos` is inserted unescaped because it already holds
// finished retEvento elements; it is empty when the lot is refused as a whole.
std::string RetEnvEvento(std::string_view idLote, std::string_view cOrgao, std::string_view cStat,
                         std::string_view xMotivo, std::string_view eventos) {
  return fmt::format(
      "<retEnvEvento xmlns=\"{}\" versao=\"1.00\"><idLote>{}</idLote><tpAmb>2</tpAmb><verAplic>{}</verAplic>"
      "<cOrgao>{}</cOrgao><cStat>{}</cStat><xMotivo>{}</xMotivo>{}</retEnvEvento>",
      kNFeNs, Esc(idLote), kVerAplic, Esc(cOrgao), cStat, Esc(xMotivo), eventos);
}

// The lot against the generic event schema, then each event's detEvento against the schema of
// its type (the generic schema leaves detEvento open). An event type without a schema of its
// own is refused.
Result<void> ValidarEsquemas(const std::string& msg) {
  // Must pass first: the code below and RecepcaoEvento's loop look for elements that this check
  // has established.
  if (auto ok = ValidarSchema(msg, "envEvento_v1.00.xsd"); !ok) return ok;
  auto eventos = FilhosIsolados(msg, "evento");
  if (!eventos) return Fail(eventos.error());
  for (const std::string& evento : *eventos) {
    auto inf = FilhosIsolados(evento, "infEvento");
    if (!inf || inf->empty()) return Fail("infEvento ausente");
    auto arvore = LerArvore(inf->front());
    if (!arvore) return Fail(arvore.error());
    // The type selects the schema file, so 110111 leads to e110111_v1.00.xsd. Another type fails
    // before a file name is formed from it.
    const std::string tipo = arvore->Valor({"tpEvento"});
    if (tipo != "110111" && tipo != "110112") return Failf("tpEvento {} sem schema de detEvento", tipo);
    auto det = FilhosIsolados(inf->front(), "detEvento");
    if (!det || det->empty()) return Fail("detEvento ausente");
    // The first failing event ends the check, and the caller then refuses the whole lot with 215,
    // including events that were valid.
    if (auto ok = ValidarSchema(det->front(), fmt::format("e{}_v1.00.xsd", tipo)); !ok) return ok;
  }
  return {};
}

// Checks that need no state: "" when the event passes, else "<cStat>|<xMotivo>".
std::string ConferirEvento(const std::string& xml, const No& evento, const Chamada& c, std::int64_t agora) {
  // Dereferenced without a test, so ValidarEsquemas must have accepted the message before this
  // function is called.
  const No& inf = *evento.Filho("infEvento");
  const std::string& cnpjCert = c.CnpjCert;
  const std::string chave = inf.Valor({"chNFe"});
  if (inf.Valor({"tpAmb"}) != "2") return "252|Rejeição: Ambiente informado diverge do Ambiente de recebimento";
  if (!ChaveValida(chave)) return "236|Rejeição: Chave de Acesso com dígito verificador inválido";
  if (inf.Valor({"cOrgao"}) != c.CUF) return "250|Rejeição: UF diverge da UF autorizadora";
  if (chave.substr(0, 2) != c.CUF) return "249|Rejeição: UF da Chave de Acesso diverge da UF autorizadora";
  std::string seq = inf.Valor({"nSeqEvento"});
  // The Id carries the sequence in two digits while the field may have one: "1" becomes "01",
  // giving "ID" + "110111" + the 44-digit key + "01", 54 characters.
  if (seq.size() < 2) seq = "0" + seq;
  if (inf.Atributo("Id") != "ID" + inf.Valor({"tpEvento"}) + chave + seq) {
    return "490|Rejeição: Id do evento não corresponde à concatenação dos campos correspondentes";
  }
  // Works on the event's own text, not on the parsed tree, which is why the function takes both
  // forms of the same event.
  if (auto ok = VerificarAssinatura(xml, "infEvento"); !ok) {
    return "297|" + Motivo("Rejeição: Assinatura difere do calculado", ok.error().Message());
  }
  const std::string cnpj = inf.Valor({"CNPJ"});
  // ConferirSignatario already answers in the "<cStat>|<xMotivo>" form, so its rejection is passed
  // on unchanged.
  if (std::string signatario = ConferirSignatario(evento, cnpj); !signatario.empty()) return signatario;
  if (cnpjCert.empty()) return "282|Rejeição: Certificado Transmissor sem CNPJ";
  if (!MesmaBase(cnpj, cnpjCert)) return "213|Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital";
  // In the access key the issuer's CNPJ takes the 14 digits after the state (2) and the year and
  // month (4), hence offset 6.
  if (chave.substr(6, 14) != cnpj) return "574|Rejeição: O autor do evento diverge do emissor da NF-e";
  // A date that InstanteUnix cannot read skips this comparison; it does not reject the event here.
  const auto dhEvento = InstanteUnix(inf.Valor({"dhEvento"}));
  if (dhEvento && *dhEvento > agora + kToleranciaRelogioS) {
    return "578|Rejeição: A data do evento não pode ser maior que a data do processamento";
  }
  return "";
}

// The checks of a cancellation against the note it cancels.
std::string ConferirCancelamento(const No& inf, const NotaAutorizada& nota, const Regras& regras, std::int64_t agora) {
  const auto dhEvento = InstanteUnix(inf.Valor({"dhEvento"}));
  const auto dhAut = InstanteUnix(nota.DhRecbto), dhEmi = InstanteUnix(nota.DhEmi);
  const int prazoMin = nota.Mod == "65" ? regras.PrazoCancelamentoNFCeMin : regras.PrazoCancelamentoNFeMin;
  // The limit is in minutes and the times in seconds: with a limit of 30, an event 1800 s after
  // authorisation still passes and one at 1801 s is rejected. The time compared is the processing
  // time, not the dhEvento that the sender declares.
  if (dhAut && agora - *dhAut > static_cast<std::int64_t>(prazoMin) * 60) {
    return "501|Rejeição: Prazo de cancelamento superior ao previsto na Legislação";
  }
  if (dhEvento && dhEmi && *dhEvento < *dhEmi) {
    return "577|Rejeição: A data do evento não pode ser menor que a data de emissão da NF-e";
  }
  // A note issued online was authorised right away: an event cannot come before that.
  if (dhEvento && dhAut && nota.TpEmis == "1" && *dhEvento < *dhAut - kToleranciaRelogioS) {
    return "579|Rejeição: A data do evento não pode ser menor que a data de autorização da NF-e";
  }
  return "";
}

}  // namespace

// Answers a lot of events. A programmed refusal or a schema failure answers for the whole lot;
// otherwise each event is checked, registered and answered on its own, in lot order. An event is
// stored before the next one is checked, so a repetition inside the same lot is found as a
// duplicate.
Result<std::string> RecepcaoEvento(Autoridade& a, const std::string& msg, const Chamada& c) {
  auto lote = LerArvore(msg);
  const std::string idLote = lote ? lote->Valor({"idLote"}) : "";
  // The refusals below must echo an idLote even when the message could not be parsed; whatever is
  // not 1 to 15 digits is answered as "0".
  const std::string idLoteValido = !idLote.empty() && idLote.size() <= 15 &&
                                           idLote.find_first_not_of("0123456789") == std::string::npos
                                       ? idLote
                                       : "0";
  // Comes before the schema check, so a paused service gives its refusal even to an invalid
  // message.
  if (!c.F.RecusaCStat.empty()) return RetEnvEvento(idLoteValido, c.CUF, c.F.RecusaCStat, c.F.RecusaMotivo, "");
  if (auto ok = ValidarEsquemas(msg); !ok) {
    return RetEnvEvento(idLoteValido, c.CUF, "215", Motivo("Rejeição: Falha no schema XML", ok.error().Message()), "");
  }
  auto eventos = FilhosIsolados(msg, "evento");
  if (!eventos) return Fail(eventos.error());
  std::string retornos;
  for (const std::string& xml : *eventos) {
    auto ev = LerArvore(xml);
    if (!ev) return Fail(ev.error());
    const No& inf = *ev->Filho("infEvento");
    const std::int64_t agora = AgoraUnix();
    const std::string chave = inf.Valor({"chNFe"}), tp = inf.Valor({"tpEvento"}), seq = inf.Valor({"nSeqEvento"});
    Retorno r;
    r.DhRegEvento = Agora(c.F.DhSemFuso);
    // Runs before the lock is taken, since it needs no state and the signature check need not hold
    // up other requests.
    std::string rejeicao = ConferirEvento(xml, *ev, c, agora);

    // Held until the end of this iteration, covering the lookups, the new protocol number and the
    // write. Released earlier, two requests could both find the note not cancelled and both
    // register. It also covers the use of `nota`, which points into the state.
    std::lock_guard<std::mutex> trava(a.Dados.Trava());
    const NotaAutorizada* nota = rejeicao.empty() ? a.Dados.Nota(chave) : nullptr;
    if (rejeicao.empty()) {
      if (nota == nullptr) {
        rejeicao = "494|Rejeição: Chave de Acesso inexistente";
      } else if (a.Dados.Evento(chave, tp, seq) != nullptr) {
        rejeicao = "573|Rejeição: Duplicidade de evento";
      } else if (const auto evs = a.Dados.Eventos(chave);
                 tp == "110111" && std::any_of(evs.begin(), evs.end(), [](const EventoRegistrado* e) {
                   return e->TpEvento == "110111";
                 })) {
        rejeicao = "218|Rejeição: NF-e já está cancelada na base de dados da SEFAZ";
      } else if (std::string prazo = ConferirCancelamento(inf, *nota, a.Opcoes, agora); !prazo.empty()) {
        rejeicao = std::move(prazo);
      } else if (inf.Valor({"detEvento", "nProt"}) != nota->NProt) {
        rejeicao = "222|Rejeição: Protocolo de Autorização de Uso difere do cadastrado";
      } else if (c.F.CStat4) {
        rejeicao = "1999|Rejeição: status de quatro dígitos (falha injetada)";
      }
    }
    if (!rejeicao.empty()) {
      // Splits at the first bar, so a bar inside the reason text stays in the reason.
      const auto bar = rejeicao.find('|');
      r.CStat = rejeicao.substr(0, bar);
      r.XMotivo = rejeicao.substr(bar + 1);
      retornos += RetEvento(inf, r);
      // A rejection stores nothing and does not stop the remaining events.
      continue;
    }
    r.CStat = "135";
    r.XMotivo = "Evento registrado e vinculado a NF-e";
    // "1", the state and the year take 5 digits, so a sequence of 12 gives 17 digits and one of 10
    // gives 15.
    r.NProt = a.Dados.NovoProtocolo(c.CUF, c.F.NProt17 ? 12 : 10);
    // Built once, so the stored procEventoNFe and the answer carry the same retEvento.
    const std::string ret = RetEvento(inf, r);
    EventoRegistrado reg{chave, tp, seq, r.NProt, r.DhRegEvento,
                         fmt::format("<procEventoNFe xmlns=\"{}\" versao=\"1.00\">{}{}</procEventoNFe>", kNFeNs, xml, ret)};
    // The event must be stored before it is answered as registered; when the write fails, the call
    // returns an error and no 135 goes out.
    if (auto ok = a.Dados.GravarEvento(reg); !ok) return Fail(Error::Wrap(ok.error(), "erro ao gravar o evento"));
    retornos += ret;
  }
  // 128 speaks only for the lot and is used even when every event was rejected; each retEvento has
  // its own status.
  return RetEnvEvento(idLote, c.CUF, "128", "Lote de Evento Processado", retornos);
}

}  // namespace tucano::sefazlocal
