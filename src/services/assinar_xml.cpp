#include "services/assinar_xml.hpp"

#include "function/assinatura.hpp"
#include "function/edit_xml_nfe.hpp"
#include "function/qrcode.hpp"
#include "model/nfe.hpp"
#include "model/signature.hpp"
#include "model/xml.hpp"
#include "services/assinatura_sem_valores.hpp"

namespace tucano::services {

Result<NotaAssinada> AssinarXML(std::string_view xml, const config::ConfigNfce& cfg) {
  // One parse: the record read here is completed in place.
  auto lido = model::FromXML<model::InfNFe>(xml);
  if (!lido) return Fail(Error::Wrap(std::move(lido.error()), "falha ao desserializar XML"));
  return AssinarNota(std::move(*lido), cfg);
}

Result<NotaAssinada> AssinarNota(model::InfNFe nota, const config::ConfigNfce& cfg) {
  auto chave = function::CompletarInfNFe(nota, cfg);
  if (!chave) return Fail(std::move(chave.error()));

  model::NFe nfe;
  nfe.Xmlns = function::kNFeNamespace;
  model::InfNFe& inf = nfe.InfNFe.emplace(std::move(nota));
  model::Ide& ide = *inf.Ide;
  const bool nfce = ide.Mod == "65";
  if (nfce && ide.TpEmis == "9") {
    if (ide.DhCont.empty()) ide.DhCont = ide.DhEmi;
    if (ide.XJust.empty()) ide.XJust = "Contingência Offline";
  }

  // The document is serialised once. The digest covers infNFe only, so the supplement and the
  // signature are serialised on their own afterwards and placed before </NFe>; the result is
  // the serialisation of the whole record.
  std::string doc = model::ToXML(nfe);
  auto valores = function::ToSign(doc, cfg.NFE.Certificado, cfg.NFE.SenhaCertificado, "infNFe");
  if (!valores) return Fail(Error::Wrap(std::move(valores.error()), "falha ao gerar assinatura"));

  model::SignatureType sig = AssinaturaSemValores(inf.Id);
  sig.SignedInfo->Reference->DigestValue = std::move(valores->DigestValue);
  sig.SignatureValue.emplace().Value = std::move(valores->SignatureValue);
  sig.KeyInfo.emplace().X509Data.emplace().X509Certificate = std::move(valores->X509Certificate);

  constexpr std::string_view kFim = "</NFe>";
  doc.resize(doc.size() - kFim.size());
  if (nfce) {
    // The authority refuses an NFC-e without both elements of the supplement.
    auto supl = function::GerarInfNFeSupl(inf, sig, cfg);
    if (!supl) return Fail(Error::Wrap(std::move(supl.error()), "não foi possível gerar o QR Code da NFC-e"));
    doc += function::TratarCDATA(model::ToXML(*supl));
  }
  doc += function::FormatarXMLParaSEFAZ(model::ToXML(sig));
  doc += kFim;
  return NotaAssinada{std::move(doc), std::move(*chave)};
}

}  // namespace tucano::services
