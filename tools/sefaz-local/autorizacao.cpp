// NFeAutorizacao4 (a synchronous lot of one note, or an asynchronous lot answered with a receipt)
// and NFeRetAutorizacao4 (the result of an asynchronous lot by its receipt).
#include <fmt/format.h>

#include "chave.hpp"
#include "resposta.hpp"
#include "servicos.hpp"

namespace tucano::sefazlocal {

namespace {

// Result of one note on its way to XML. An empty NProt or DigVal means that the element is left
// out, which is how a refused note ends up without a protocol number.
struct Protocolo {
  std::string CStat, XMotivo, NProt, DigVal, DhRecbto;
};

// The elements are appended in the order that the protNFe schema lays down, so nProt and digVal
// have to go between dhRecbto and cStat. The Id attribute is derived from NProt and disappears
// together with it.
std::string ProtNFe(std::string_view chave, const Protocolo& p) {
  const std::string id = p.NProt.empty() ? "" : fmt::format(" Id=\"ID{}\"", p.NProt);
  std::string inf = fmt::format("<tpAmb>2</tpAmb><verAplic>{}</verAplic><chNFe>{}</chNFe><dhRecbto>{}</dhRecbto>",
                                kVerAplic, Esc(chave), p.DhRecbto);
  if (!p.NProt.empty()) inf += fmt::format("<nProt>{}</nProt>", p.NProt);
  if (!p.DigVal.empty()) inf += fmt::format("<digVal>{}</digVal>", Esc(p.DigVal));
  inf += fmt::format("<cStat>{}</cStat><xMotivo>{}</xMotivo>", p.CStat, Esc(p.XMotivo));
  return fmt::format("<protNFe versao=\"4.00\"><infProt{}>{}</infProt></protNFe>", id, inf);
}

// xMotivo is escaped, but `resto` is inserted as it is and must already be well-formed XML, such
// as infRec or a run of protNFe.
std::string RetEnvi(std::string_view cStat, std::string_view xMotivo, const Chamada& c, std::string_view resto = {}) {
  return fmt::format(
      "<retEnviNFe xmlns=\"{}\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>{}</verAplic><cStat>{}</cStat>"
      "<xMotivo>{}</xMotivo><cUF>{}</cUF><dhRecbto>{}</dhRecbto>{}</retEnviNFe>",
      kNFeNs, kVerAplic, cStat, Esc(xMotivo), c.CUF, Agora(c.F.DhSemFuso), resto);
}

// nRec is escaped because it can come straight from a request that has not passed the schema;
// `prot` must be ready XML.
std::string RetConsReci(std::string_view nRec, std::string_view cStat, std::string_view xMotivo, const Chamada& c,
                        std::string_view prot = {}) {
  return fmt::format(
      "<retConsReciNFe xmlns=\"{}\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>{}</verAplic><nRec>{}</nRec>"
      "<cStat>{}</cStat><xMotivo>{}</xMotivo><cUF>{}</cUF><dhRecbto>{}</dhRecbto>{}</retConsReciNFe>",
      kNFeNs, kVerAplic, Esc(nRec), cStat, Esc(xMotivo), c.CUF, Agora(c.F.DhSemFuso), prot);
}

// The key that the fields of ide and emit compose (without the check digit comparison).
std::string ChaveDosCampos(const No& inf) {
  const std::string dhEmi = inf.Valor({"ide", "dhEmi"});
  // Takes year and month by position: "2025-03-14T10:00:00-03:00" gives "25" and "03", so "2503".
  // A shorter text gives an empty part, and the key then cannot match.
  const std::string aamm = dhEmi.size() >= 7 ? dhEmi.substr(2, 2) + dhEmi.substr(5, 2) : "";
  std::string doc = inf.Valor({"emit", "CNPJ"});
  // An issuer with a CPF has 11 digits, and the three zeros bring it to the 14 places of the
  // document in the key.
  if (doc.empty()) doc = "000" + inf.Valor({"emit", "CPF"});
  // Pads with zeros on the left and leaves longer values whole: series "1" becomes "001" and
  // number "123" becomes "000000123".
  const auto pad = [](const std::string& s, std::size_t n) { return s.size() >= n ? s : std::string(n - s.size(), '0') + s; };
  // The widths add up to the 44 characters of the key: 2 + 4 + 14 + 2 + 3 + 9 + 1 + 8 + 1.
  return inf.Valor({"ide", "cUF"}) + aamm + doc + inf.Valor({"ide", "mod"}) + pad(inf.Valor({"ide", "serie"}), 3) +
         pad(inf.Valor({"ide", "nNF"}), 9) + inf.Valor({"ide", "tpEmis"}) + inf.Valor({"ide", "cNF"}) +
         inf.Valor({"ide", "cDV"});
}

// Does no checking of its own: the text must be digits and fit in 64 bits, which the schema check
// at the start of Autorizacao provides for series and number.
std::int64_t Num(const std::string& s) {
  std::int64_t n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// The checks of one note that need no state: "" when it passes, else "<cStat>|<xMotivo>".
std::string ConferirNota(const std::string& nfeXml, const No& nfe, const std::string& chave, const Chamada& c) {
  // Used without a null check because the lot has passed the schema by now. The first check that
  // fails decides the answer, so the order of the tests matters when a note has more than one
  // problem.
  const No* inf = nfe.Filho("infNFe");
  if (inf->Valor({"ide", "tpAmb"}) != "2") return "252|Rejeição: Ambiente informado diverge do Ambiente de recebimento";
  if (inf->Valor({"ide", "cUF"}) != c.CUF) return "226|Rejeição: Código da UF do Emitente diverge da UF autorizadora";
  if (!ChaveValida(chave)) return "236|Rejeição: Chave de Acesso com dígito verificador inválido";
  if (ChaveDosCampos(*inf) != chave) {
    return "502|Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos "
           "correspondentes";
  }
  // The signature is verified over the note's text, not over the parsed tree, since the digest
  // depends on the canonical form of the original XML.
  if (auto ok = VerificarAssinatura(nfeXml, "infNFe"); !ok) {
    return "297|" + Motivo("Rejeição: Assinatura difere do calculado", ok.error().Message());
  }
  if (c.CnpjCert.empty()) return "282|Rejeição: Certificado Transmissor sem CNPJ";
  const std::string emit = inf->Valor({"emit", "CNPJ"});
  // Only the first eight characters must agree, so a branch may transmit with another branch's
  // certificate: 12345678000195 and 12345678000276 share 12345678. The size tests come first so
  // that a short or absent CNPJ is refused instead of compared.
  if (emit.size() < 8 || c.CnpjCert.size() < 8 || emit.substr(0, 8) != c.CnpjCert.substr(0, 8)) {
    return "213|Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital";
  }
  return "";
}

// Checks one note of a lot and, when it passes, authorises and stores it, visible to the query
// from `visivelDesde` (Unix time; 0 at once). Returns its protNFe.
Result<std::string> ProcessarNota(Autoridade& a, const std::string& nfeXml, const Chamada& c, std::int64_t visivelDesde) {
  auto nfe = LerArvore(nfeXml);
  if (!nfe) return Fail(nfe.error());
  const No* inf = nfe->Filho("infNFe");
  const std::string id = inf->Atributo("Id");
  // The Id is "NFe" followed by the key, so the first three characters are dropped; anything
  // shorter yields an empty key, which fails the check digit test.
  const std::string chave = id.size() > 3 ? id.substr(3) : "";
  const No* sig = nfe->Filho("Signature");
  Protocolo p;
  p.DigVal = sig != nullptr ? sig->Valor({"SignedInfo", "Reference", "DigestValue"}) : "";
  p.DhRecbto = Agora(c.F.DhSemFuso);

  std::string rejeicao = ConferirNota(nfeXml, *nfe, chave, c);
  // Held until the function returns, so that the search for duplicates, the new protocol number
  // and the write form one step. Without it two requests could both find the same number free. The
  // signature check above needs no state and stays outside the lock.
  std::lock_guard<std::mutex> trava(a.Dados.Trava());
  if (rejeicao.empty() && inf->Valor({"ide", "mod"}) == "65") rejeicao = ConferirQRCode(a.Dados, *nfe, chave);
  const std::string cnpj = inf->Valor({"emit", "CNPJ"}), mod = inf->Valor({"ide", "mod"});
  const std::int64_t serie = Num(inf->Valor({"ide", "serie"})), nNF = Num(inf->Valor({"ide", "nNF"}));
  if (rejeicao.empty()) {
    // The most specific answer wins: the same key first, then the same number under another key,
    // then a number inside a voided range, and last the injected failure.
    if (const NotaAutorizada* n = a.Dados.Nota(chave)) {
      rejeicao = fmt::format("204|Rejeição: Duplicidade de NF-e [nProt:{}][dhAut:{}]", n->NProt, n->DhRecbto);
    } else if (const std::string outra = a.Dados.ChavePorNumero(cnpj, mod, serie, nNF); !outra.empty()) {
      const NotaAutorizada* o = a.Dados.Nota(outra);
      rejeicao = fmt::format("539|Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso [chNFe:{}][nProt:{}]",
                             outra, o != nullptr ? o->NProt : "");
    } else if (a.Dados.FaixaCom(cnpj, mod, serie, nNF) != nullptr) {
      rejeicao = "206|Rejeição: NF-e já está inutilizada na Base de dados da SEFAZ";
    } else if (c.F.CStat4) {
      rejeicao = "1999|Rejeição: status de quatro dígitos (falha injetada)";
    }
  }
  if (!rejeicao.empty()) {
    // Split at the first bar, so a reason that itself contains one arrives whole.
    const auto bar = rejeicao.find('|');
    p.CStat = rejeicao.substr(0, bar);
    p.XMotivo = rejeicao.substr(bar + 1);
    // A refused note is still a successful result, so the remaining notes of the lot go on being
    // processed. Nothing is stored and no protocol number is used up.
    return ProtNFe(chave, p);
  }

  p.CStat = "100";
  p.XMotivo = "Autorizado o uso da NF-e";
  // The sequence has 10 digits by default, for a protocol of 15 (1 + 2 + 2 + 10), or 12 digits,
  // for one of 17.
  p.NProt = a.Dados.NovoProtocolo(c.CUF, c.F.NProt17 ? 12 : 10);
  // Filled by position, so the order must follow the fields of NotaAutorizada. Series and number
  // go through integers and lose any leading zeros.
  NotaAutorizada n{chave,       cnpj,      mod,
                   std::to_string(serie), std::to_string(nNF), c.CUF,
                   p.NProt,     p.DigVal,  p.DhRecbto,
                   ProtNFe(chave, p), visivelDesde, inf->Valor({"ide", "dhEmi"}), inf->Valor({"ide", "tpEmis"})};
  // If the record cannot be written the caller gets an error and no authorisation is announced.
  if (auto ok = a.Dados.GravarNota(n); !ok) {
    return Fail(Error::Wrap(ok.error(), "erro ao gravar a autorização"));
  }
  return n.ProtNFe;
}

}  // namespace

Result<std::string> Autorizacao(Autoridade& a, const std::string& msg, const Chamada& c) {
  // The injected refusal comes before the schema check, so it answers even a malformed lot and
  // touches no state.
  if (!c.F.RecusaCStat.empty()) return RetEnvi(c.F.RecusaCStat, c.F.RecusaMotivo, c);
  if (auto ok = ValidarSchema(msg, "enviNFe_v4.00.xsd"); !ok) {
    return RetEnvi("225", Motivo("Rejeição: Falha no Schema XML do lote de NFe", ok.error().Message()), c);
  }
  auto lote = LerArvore(msg);
  if (!lote) return Fail(lote.error());
  auto notas = FilhosIsolados(msg, "NFe");
  if (!notas) return Fail(notas.error());
  const bool sincrono = lote->Valor({"indSinc"}) == "1";
  if (sincrono && notas->size() > 1) {
    return RetEnvi("452", "Rejeição: Solicitada resposta síncrona para Lote com mais de uma NF-e (indSinc=1)", c);
  }
  // With VisivelAposS at 30 the notes are visible to the query 30 seconds from now; 0 means at
  // once. One instant is computed for the whole lot.
  const std::int64_t visivelDesde = c.F.VisivelAposS > 0 ? AgoraUnix() + c.F.VisivelAposS : 0;
  std::string prots;
  for (const std::string& nfeXml : *notas) {
    auto prot = ProcessarNota(a, nfeXml, c, visivelDesde);
    // Notes of the lot authorised before the failure are already stored and remain so.
    if (!prot) return Fail(prot.error());
    prots += *prot;
  }
  // The notes have been judged and stored by this point. The receipt keeps their protocols for
  // RetAutorizacao to hand out, and is ready at the same instant at which the notes become
  // visible.
  if (!sincrono || c.F.Lote103) {
    // Taken only now because ProcessarNota locks the same mutex, and a std::mutex must not be
    // locked twice by one thread.
    std::lock_guard<std::mutex> trava(a.Dados.Trava());
    Recibo r{a.Dados.NovoRecibo(c.CUF), c.CUF, c.CnpjCert, Agora(c.F.DhSemFuso), visivelDesde, prots};
    if (auto ok = a.Dados.GravarRecibo(r); !ok) return Fail(Error::Wrap(ok.error(), "erro ao gravar o recibo"));
    return RetEnvi("103", "Lote recebido com sucesso", c,
                   fmt::format("<infRec><nRec>{}</nRec><tMed>1</tMed></infRec>", r.NRec));
  }
  // This switch and the next withhold the protocols after the notes were processed, so the caller
  // has to find the outcome by querying the key.
  if (c.F.Lote105) return RetEnvi("105", "Lote em processamento", c);
  if (c.F.Lote104) return RetEnvi("104", "Lote processado", c);
  return RetEnvi("104", "Lote processado", c, prots);
}

Result<std::string> RetAutorizacao(Autoridade& a, const std::string& msg, const Chamada& c) {
  auto pedido = LerArvore(msg);
  // Read before the schema check so that refusals can repeat the receipt number; an unreadable
  // request gives an empty one.
  const std::string nRec = pedido ? pedido->Valor({"nRec"}) : "";
  if (!c.F.RecusaCStat.empty()) return RetConsReci(nRec, c.F.RecusaCStat, c.F.RecusaMotivo, c);
  if (auto ok = ValidarSchema(msg, "consReciNFe_v4.00.xsd"); !ok) {
    // The answer needs a number of 15 characters, so zeros stand in when the request's own does
    // not qualify.
    return RetConsReci(SoAlfanumerico(nRec) && nRec.size() == 15 ? nRec : "000000000000000",
                       "215", Motivo("Rejeição: Falha no schema XML", ok.error().Message()), c);
  }
  if (pedido->Valor({"tpAmb"}) != "2") {
    return RetConsReci(nRec, "252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento", c);
  }
  if (c.F.CStat4) return RetConsReci(nRec, "1999", "Rejeição: status de quatro dígitos (falha injetada)", c);
  // ReciboDe returns a pointer into the stored state, so the lock must last until the answer has
  // been built from it.
  std::lock_guard<std::mutex> trava(a.Dados.Trava());
  const Recibo* r = a.Dados.ReciboDe(nRec);
  if (r == nullptr) return RetConsReci(nRec, "106", "Lote não localizado", c);
  if (r->CUF != c.CUF) return RetConsReci(nRec, "248", "Rejeição: UF do Recibo diverge da UF autorizadora", c);
  // Compares the first eight characters of the CNPJ with those of whoever sent the lot; the size
  // tests guard the comparison against short values.
  if (c.CnpjCert.size() < 8 || r->CnpjTransmissor.size() < 8 ||
      c.CnpjCert.substr(0, 8) != r->CnpjTransmissor.substr(0, 8)) {
    return RetConsReci(nRec, "223", "Rejeição: CNPJ do transmissor do lote difere do CNPJ do transmissor da consulta", c);
  }
  if (c.F.Lote105 || AgoraUnix() < r->ProntoEm) return RetConsReci(nRec, "105", "Lote em processamento", c);
  return RetConsReci(nRec, "104", "Lote processado", c, r->ProtNFe);
}

}  // namespace tucano::sefazlocal
