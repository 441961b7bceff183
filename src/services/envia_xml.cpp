/*
 * Sends a signed note for authorisation and assembles the nfeProc document from the note and the
 * protocol. EnviaXML prepares the text, checks that the key belongs to the note, stores the
 * attempt and only then contacts the authority. The attempt number from that first write ties a
 * later unreadable answer to the same send. A rejection comes back as a normal result carrying the
 * authority's status; errors are kept for failures before, during or in reading the exchange.
 */
#include "services/envia_xml.hpp"

#include "client/http_client.hpp"
#include "core/logx.hpp"
#include "function/access_key.hpp"
#include "function/armazenamento.hpp"
#include "function/certificado.hpp"
#include "function/qrcode.hpp"
#include "model/xml.hpp"
#include "soap/envelope.hpp"
#include "soap/send_request.hpp"
#include "soap/url_ws.hpp"
#include "store/armazem.hpp"

namespace tucano::services {
namespace {

// Strips the four XML whitespace characters from both ends. The result is a view into the caller's
// text, empty when the text is all blank.
std::string_view Aparar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The note without its XML declaration; the signed text is otherwise sent as it is.
std::string_view SemDeclaracao(std::string_view texto) {
  const std::string_view t = Aparar(texto);
  if (t.starts_with("<?xml")) {
    const auto fim = t.find("?>");
    if (fim != std::string_view::npos) return Aparar(t.substr(fim + 2));
  }
  // Without a complete declaration the text goes back untouched, surrounding blanks included.
  return texto;
}

}  // namespace

std::string extractElement(std::string_view xml, std::string_view nome) {
  const std::string abre = "<" + std::string(nome);
  const std::string fecha = "</" + std::string(nome) + ">";
  // The name is matched without its closing bracket so that attributes are allowed; a longer name
  // starting the same way would match too. The range runs from the first opening to the last
  // closing tag, so repeated siblings come back as one piece.
  const auto ini = xml.find(abre);
  const auto fim = xml.rfind(fecha);
  if (ini == std::string_view::npos || fim == std::string_view::npos || fim < ini) return {};
  return std::string(xml.substr(ini, fim + fecha.size() - ini));
}

// The parts are joined as text to keep the signed bytes intact. The note must come without its XML
// declaration, which is not allowed inside another element. An empty protocol gives the form
// stored before sending.
std::string MontarNfeProc(std::string_view nota, std::string_view protocolo) {
  std::string out = R"(<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00">)";
  out.append(nota).append(protocolo).append("</nfeProc>");
  return out;
}

std::string DigestNota(const model::NFe& nfe) {
  if (!nfe.Signature || !nfe.Signature->SignedInfo || !nfe.Signature->SignedInfo->Reference) return {};
  return nfe.Signature->SignedInfo->Reference->DigestValue;
}

std::string NotaParaEnvio(std::string_view assinado) {
  // SemDeclaracao returns a view into the temporary made by TratarCDATA, so it is copied into a
  // string within the same expression.
  return std::string(SemDeclaracao(function::TratarCDATA(assinado)));
}

Result<ResultadoEnvio> EnviaXML(std::string_view assinado, std::string_view chaveDada, const config::ConfigNfce& cfg) {
  const std::string texto = function::TratarCDATA(assinado);
  const std::string nota = NotaParaEnvio(assinado);
  const std::string envelope = soap::GetSoapEnvelopeAutorizacao(nota, cfg.NFE.UF);

  auto nfe = model::FromXML<model::NFe>(texto);
  if (!nfe) return Fail(Error::Wrap(std::move(nfe.error()), "falha ao desserializar NFe Contingencia"));
  std::string chaveNota;
  // The Id is the prefix NFe followed by the key, so dropping 3 characters leaves the 44 digits. A
  // missing or shorter Id leaves chaveNota empty, and one of the two checks below then refuses the
  // note.
  if (nfe->InfNFe && nfe->InfNFe->Id.size() >= 3) chaveNota = nfe->InfNFe->Id.substr(3);
  const std::string chave = chaveDada.empty() ? chaveNota : std::string(chaveDada);
  if (auto ok = function::ChecarChave(chave); !ok) return Fail(std::move(ok.error()));
  // Otherwise the attempt would be stored under the key of another note.
  if (chave != chaveNota) return Failf("a chave {} não corresponde ao Id da nota {:?}", chave, chaveNota);

  // The send log must exist, durably, before anything is sent: without it a note the authority
  // may have authorised could not be rebuilt. The same bytes sent again keep their attempt.
  auto armazem = store::Abrir(cfg);
  auto tentativa = store::GravarUm(*armazem, store::Novo{{cfg.NFE.CNPJ, chave, store::Tipo::Envio},
                                                          MontarNfeProc(nota, ""), store::Regra::SeDiferente});
  if (!tentativa) {
    logx::Outf("falha ao salvar Log envio: {}\n", tentativa.error().Message());
    return Fail(Error::Wrap(std::move(tentativa.error()), "falha ao salvar Log envio"));
  }

  auto pem = function::GerarPEM(cfg.NFE.Certificado, cfg.NFE.SenhaCertificado);
  if (!pem) return Fail(Error::Wrap(std::move(pem.error()), "erro ao gerar PEM do certificado"));
  auto cli = client::NewHTTPClient((*pem)->PrivateKey.get(), (*pem)->Certificate.get(), (*pem)->CaPEM);
  if (!cli) return Fail(Error::Wrap(std::move(cli.error()), "erro ao obter cliente HTTP do pool"));
  auto url = soap::GetURLWS("Autorizacao", cfg);
  if (!url) return Fail(Error::Wrap(std::move(url.error()), "erro ao obter URL do webservice"));

  const std::string ns = fmt::format("{}/wsdl/NFeAutorizacao4", soap::kNFeNamespace);
  const soap::AjusteRequisicao ajustes[] = {soap::UserAgentPadrao()};
  auto resposta = soap::SendRequest(envelope, *url, ns, ns + "/NFeAutorizacao", *cli, "Envia", ajustes);
  if (!resposta) return Fail(Error::Wrap(std::move(resposta.error()), "falha no envio da NFC-e"));

  auto ret = model::FromXML<model::TRetEnviNFe>(*resposta);
  // An unreadable answer is stored under the attempt of its send and reported with its own code. A
  // readable one is not stored here; it reaches the caller in Resposta.
  if (!ret) {
    if (auto ok = store::GravarUm(*armazem, store::Novo{{cfg.NFE.CNPJ, chave, store::Tipo::Retorno}, *resposta,
                                                         store::Regra::Nova, *tentativa});
        !ok) {
      logx::Outf("{}\n", ok.error().Message());
    }
    return Fail(Error("falha ao desserializar resposta do envio: " + ret.error().Message(),
                      client::kCodigoRespostaIlegivel));
  }

  ResultadoEnvio r;
  r.Nota = nota;
  r.Tentativa = *tentativa;
  if (ret->ProtNFe && ret->ProtNFe->InfProt) {
    r.Proc.ProtNFe = std::move(ret->ProtNFe);
    // Only the record is completed; ProtocoloXML keeps the authority's text as received.
    if (r.Proc.ProtNFe->InfProt->ChNFe.empty()) r.Proc.ProtNFe->InfProt->ChNFe = chave;
    r.ProtocoloXML = extractElement(*resposta, "protNFe");
  } else {
    // Without a protocol the status of the whole answer is put into one, so callers find cStat and
    // xMotivo in the same place in both cases.
    model::TProtNFe prot;
    prot.Versao = "4.00";
    auto& inf = prot.InfProt.emplace();
    inf.TpAmb = ret->TpAmb;
    inf.VerAplic = ret->VerAplic;
    inf.DhRecbto = ret->DhRecbto;
    inf.CStat = ret->CStat;
    inf.XMotivo = ret->XMotivo;
    inf.ChNFe = chave;
    r.ProtocoloXML = model::ToXML(prot);
    r.Proc.ProtNFe = std::move(prot);
  }
  r.Proc.Xmlns = soap::kNFeNamespace;
  r.Proc.Versao = "4.00";
  r.Proc.NFe = std::move(*nfe);
  r.NfeProcXML = MontarNfeProc(r.Nota, r.ProtocoloXML);
  // Moved last, because extractElement reads the answer above.
  r.Resposta = std::move(*resposta);
  return r;
}

}  // namespace tucano::services
