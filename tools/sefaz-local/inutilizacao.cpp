// NFeInutilizacao4: voiding a range of unused numbers.
#include <fmt/format.h>

#include "resposta.hpp"
#include "servicos.hpp"

namespace tucano::sefazlocal {

namespace {

// Folds decimal digits from left to right, so "007" gives 7 and "" gives 0. It checks neither
// digits nor range, so its input must already have passed the schema check.
std::int64_t Num(const std::string& s) {
  std::int64_t n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// Builds the retInutNFe reply for refusals and for success. A null inf means the request could not
// be read, so the block from ano to nNFFin is left out. An empty nProt drops both the Id attribute
// and the nProt element.
std::string RetInut(const No* inf, std::string_view cStat, std::string_view xMotivo, std::string_view nProt,
                    std::string_view dhRecbto, std::string_view cUF) {
  const auto v = [&](std::string_view nome) { return inf != nullptr ? Esc(inf->Valor({nome})) : std::string(); };
  const std::string id = nProt.empty() ? "" : fmt::format(" Id=\"ID{}\"", nProt);
  // xMotivo is escaped because it can carry the text of a schema or signature error; cStat and cUF
  // go in as given.
  std::string corpo = fmt::format("<tpAmb>2</tpAmb><verAplic>{}</verAplic><cStat>{}</cStat><xMotivo>{}</xMotivo>"
                                  "<cUF>{}</cUF>",
                                  kVerAplic, cStat, Esc(xMotivo), cUF);
  if (inf != nullptr) {
    corpo += fmt::format("<ano>{}</ano><CNPJ>{}</CNPJ><mod>{}</mod><serie>{}</serie><nNFIni>{}</nNFIni>"
                         "<nNFFin>{}</nNFFin>",
                         v("ano"), v("CNPJ"), v("mod"), v("serie"), v("nNFIni"), v("nNFFin"));
  }
  corpo += fmt::format("<dhRecbto>{}</dhRecbto>", dhRecbto);
  if (!nProt.empty()) corpo += fmt::format("<nProt>{}</nProt>", nProt);
  return fmt::format("<retInutNFe xmlns=\"{}\" versao=\"4.00\"><infInut{}>{}</infInut></retInutNFe>", kNFeNs, id,
                     corpo);
}

}  // namespace

// Runs the checks in a fixed order and answers with the first that fails. A refusal is a
// successful Result holding a reply; Fail is kept for a message that cannot be read into a tree
// and for a range that cannot be saved.
Result<std::string> Inutilizacao(Autoridade& a, const std::string& msg, const Chamada& c) {
  // Taken once, so that the reply and the stored range carry the same time.
  const std::string dh = Agora(c.F.DhSemFuso);
  // An injected refusal comes before the message is read, so its reply has no request fields.
  if (!c.F.RecusaCStat.empty()) return RetInut(nullptr, c.F.RecusaCStat, c.F.RecusaMotivo, "", dh, c.CUF);
  if (auto ok = ValidarSchema(msg, "inutNFe_v4.00.xsd"); !ok) {
    return RetInut(nullptr, "215", Motivo("Rejeição: Falha no schema XML", ok.error().Message()), "", dh, c.CUF);
  }
  const std::string& cnpjCert = c.CnpjCert;
  auto doc = LerArvore(msg);
  if (!doc) return Fail(doc.error());
  // The dereference relies on ValidarSchema having passed: only then is infInut known to be there.
  const No& inf = *doc->Filho("infInut");
  const auto rejeita = [&](std::string_view cStat, std::string_view xMotivo) {
    return RetInut(&inf, cStat, xMotivo, "", dh, c.CUF);
  };
  if (inf.Valor({"tpAmb"}) != "2") return rejeita("252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento");
  if (inf.Valor({"cUF"}) != c.CUF) return rejeita("226", "Rejeição: Código da UF do Emitente diverge da UF autorizadora");
  const std::string cnpj = inf.Valor({"CNPJ"}), mod = inf.Valor({"mod"}), serie = inf.Valor({"serie"});
  const std::int64_t ini = Num(inf.Valor({"nNFIni"})), fin = Num(inf.Valor({"nNFFin"}));
  // Rebuilds the Id from the fields, with the series padded to 3 digits and the numbers to 9.
  // Series 1, numbers 10 to 12, ends in 001000000010000000012.
  const std::string id = fmt::format("ID{}{}{}{}{:03}{:09}{:09}", inf.Valor({"cUF"}), inf.Valor({"ano"}), cnpj, mod,
                                     Num(serie), ini, fin);
  if (inf.Atributo("Id") != id) {
    return rejeita("227", "Rejeição: Erro no Id do pedido de inutilização: não corresponde à concatenação dos campos");
  }
  if (auto ok = VerificarAssinatura(msg, "infInut"); !ok) {
    return rejeita("297", Motivo("Rejeição: Assinatura difere do calculado", ok.error().Message()));
  }
  if (cnpjCert.empty()) return rejeita("282", "Rejeição: Certificado Transmissor sem CNPJ");
  // The size tests come first because substr accepts short text: without them two equal short
  // values would pass as the same base.
  if (cnpj.size() < 8 || cnpjCert.size() < 8 || cnpj.substr(0, 8) != cnpjCert.substr(0, 8)) {
    return rejeita("213", "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital");
  }
  if (ini > fin) return rejeita("224", "Rejeição: A faixa inicial é maior que a faixa final");

  // Held to the end, so that no other request taking this lock can use the range between the
  // checks and GravarFaixa.
  std::lock_guard<std::mutex> trava(a.Dados.Trava());
  const std::int64_t nSerie = Num(serie);
  if (const FaixaInutilizada* fx = a.Dados.FaixaSobreposta(cnpj, mod, nSerie, ini, fin)) {
    // With 10 to 20 stored, asking for 10 to 20 again gives 563, while 15 to 25 gives 256.
    if (fx->NIni == ini && fx->NFin == fin) {
      return rejeita("563", "Rejeição: Já existe pedido de Inutilização com a mesma faixa de inutilização");
    }
    return rejeita("256", "Rejeição: Uma NF-e da faixa já está inutilizada na Base de dados da SEFAZ");
  }
  if (a.Dados.NumeroUsado(cnpj, mod, nSerie, ini, fin)) return rejeita("241", "Rejeição: Um número da faixa já foi utilizado");
  // Placed after the real checks and before any write, so this injected refusal leaves the range
  // free.
  if (c.F.CStat4) return rejeita("1999", "Rejeição: status de quatro dígitos (falha injetada)");

  // The protocol number is drawn only now, so refused requests use none up. The series is stored
  // from its number, so "001" is kept as "1".
  FaixaInutilizada fx{cnpj, mod, std::to_string(nSerie), inf.Valor({"ano"}), ini, fin,
                      a.Dados.NovoProtocolo(c.CUF, c.F.NProt17 ? 12 : 10), dh};
  if (auto ok = a.Dados.GravarFaixa(fx); !ok) return Fail(Error::Wrap(ok.error(), "erro ao gravar a inutilização"));
  return RetInut(&inf, "102", "Inutilização de número homologado", fx.NProt, dh, c.CUF);
}

}  // namespace tucano::sefazlocal
