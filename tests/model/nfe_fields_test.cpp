// The document tables against the official schemas: the sample NFC-e (three items, ICMS,
// PIS, COFINS and IBS/CBS groups, two payments one by card, infRespTec) and the SEFAZ
// requests written from the tables must validate with xmllint.
#include <gtest/gtest.h>

#include "model/sefaz.hpp"
#include "model/xml.hpp"
#include "model/schema_check.hpp"

namespace tucano::model {
namespace {

using testing::ReadTestData;
using testing::ValidateWithSchema;

constexpr const char* kNfeNs = "http://www.portalfiscal.inf.br/nfe";
constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

// A structurally valid signature (the values are placeholders, not a real signature).
SignatureType DummySignature(const std::string& uri) {
  // Each emplace() creates an optional group and hands back a reference to it, so the group exists
  // and ToXML writes it; a group left without emplace() would be missing from the text.
  SignatureType sig;
  sig.Xmlns = kDsigNs;
  auto& si = sig.SignedInfo.emplace();
  si.CanonicalizationMethod.emplace().Algorithm = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
  si.SignatureMethod.emplace().Algorithm = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
  auto& ref = si.Reference.emplace();
  ref.URI = uri;
  auto& tr = ref.Transforms.emplace().Transform;
  // The list is sized before it is indexed. The two entries keep this order when written: the
  // enveloped-signature transform first, then the canonicalization.
  tr.resize(2);
  tr[0].Algorithm = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
  tr[1].Algorithm = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
  ref.DigestMethod.emplace().Algorithm = "http://www.w3.org/2000/09/xmldsig#sha1";
  ref.DigestValue = "3q2+7wAAAAAAAAAAAAAAAAAAAAA=";
  sig.SignatureValue.emplace().Value = "c2lnbmF0dXJl";
  sig.KeyInfo.emplace().X509Data.emplace().X509Certificate = "Y2VydGlmaWNhdGU=";
  return sig;
}

NFe SignedSample() {
  auto inf = FromXML<InfNFe>(ReadTestData("nfce_sample_infnfe.xml"));
  EXPECT_TRUE(inf) << inf.error().Message();
  NFe nfe;
  nfe.Xmlns = kNfeNs;
  nfe.InfNFe = *inf;
  auto& supl = nfe.InfNFeSupl.emplace();
  supl.QrCode =
      "https://www.fazenda.pr.gov.br/nfce/qrcode?p=41240312345678000195650010000001231123456789|2|2|1|"
      "0123456789abcdef0123456789abcdef01234567";
  supl.UrlChave = "www.fazenda.pr.gov.br/nfce/consulta";
  // The Reference URI is "#" plus the Id attribute of the signed element, so it is built from the
  // Id just read instead of being written out twice.
  nfe.Signature = DummySignature("#" + inf->Id);
  return nfe;
}

// The sample file is itself in the indented layout, so the first check compares against the file
// byte for byte. ToXML ends without a line break and the file has one, hence the added "\n". The
// second half goes through the compact layout, where writing, reading and writing again must give
// the same text.
TEST(NfeSample, ReadWriteReadIsStable) {
  const std::string text = ReadTestData("nfce_sample_infnfe.xml");
  auto inf = FromXML<InfNFe>(text);
  ASSERT_TRUE(inf) << inf.error().Message();
  ASSERT_EQ(inf->Det.size(), 3u);
  ASSERT_TRUE(inf->Pag);
  ASSERT_EQ(inf->Pag->DetPag.size(), 2u);
  EXPECT_TRUE(inf->Pag->DetPag[1].Card.has_value());
  EXPECT_EQ(ToXML(*inf, Layout::Indented) + "\n", text);
  const std::string compact = ToXML(*inf);
  auto again = FromXML<InfNFe>(compact);
  ASSERT_TRUE(again);
  EXPECT_EQ(ToXML(*again), compact);
}

TEST(NfeSample, SignedNoteValidatesAgainstTheSchema) {
  const NFe nfe = SignedSample();
  EXPECT_EQ(ValidateWithSchema(ToXML(nfe), "nfe_v4.00.xsd"), "validates");
  EXPECT_EQ(ValidateWithSchema(ToXML(nfe, Layout::Indented), "nfe_v4.00.xsd"), "validates");
}

// Compares the written texts and not the records, so a field lost in reading shows up as missing
// text in the second writing.
TEST(NfeSample, SignedNoteReadsBackUnchangedInBothLayouts) {
  const NFe nfe = SignedSample();
  for (Layout layout : {Layout::Compact, Layout::Indented}) {
    const std::string xml = ToXML(nfe, layout);
    auto again = FromXML<NFe>(xml);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(ToXML(*again, layout), xml);
  }
}

TEST(NfeSample, SchemaCatchesAWrongOrder) {
  // The oracle itself: the same note with ICMS and PIS swapped inside imposto is refused.
  std::string xml = ToXML(SignedSample());
  // The closing ">" in each pattern matters: "<PIS>" can't match a longer tag that merely begins
  // with PIS. find() stops at the first hit, so only the first item of the note is changed.
  const auto icms = xml.find("<ICMS>"), pis = xml.find("<PIS>"), cofins = xml.find("<COFINS>");
  // Puts the pieces together as head, PIS block, ICMS block, then everything from COFINS on. It
  // relies on the three groups standing side by side in the order ICMS, PIS, COFINS, because each
  // block is cut where the next one starts.
  xml = xml.substr(0, icms) + xml.substr(pis, cofins - pis) + xml.substr(icms, pis - icms) + xml.substr(cofins);
  EXPECT_NE(ValidateWithSchema(xml, "nfe_v4.00.xsd"), "validates");
}

TEST(SefazMessages, RequestsValidateAgainstTheirSchemas) {
  // No Xmlns is set on this request or on the next one, yet both must validate in the NF-e
  // namespace, so the writer has to supply it for these records. The later requests set it by
  // hand.
  ConsStatServ stat;
  stat.Versao = "4.00";
  stat.TpAmb = 2;
  stat.CUF = 41;
  stat.XServ = "STATUS";
  EXPECT_EQ(ValidateWithSchema(ToXML(stat), "consStatServ_v4.00.xsd"), "validates");

  ConsSitNFe sit;
  sit.Versao = "4.00";
  sit.TpAmb = 2;
  sit.XServ = "CONSULTAR";
  sit.ChNFe = "41240312345678000195650010000001231123456789";
  EXPECT_EQ(ValidateWithSchema(ToXML(sit), "consSitNFe_v4.00.xsd"), "validates");

  EnviNFe envi;
  envi.Xmlns = kNfeNs;
  envi.Versao = "4.00";
  envi.IdLote = "1";
  envi.IndSinc = 1;
  // InnerXML takes text that is already serialized, so the note goes in as a finished <NFe> with
  // its own xmlns and signature.
  envi.InnerXML = ToXML(SignedSample());
  EXPECT_EQ(ValidateWithSchema(ToXML(envi), "enviNFe_v4.00.xsd"), "validates");

  InutNFe inut;
  inut.Xmlns = kNfeNs;
  inut.Versao = "4.00";
  auto& inf = inut.InfInut;
  // The Id repeats the fields below at fixed widths: "ID", state 41, year 24, the 14-digit CNPJ,
  // model 65, then series 1 as 001, first number 10 as 000000010 and last number 20 as 000000020.
  // Change a field and the Id has to follow.
  inf.Id = "ID41241234567800019565001000000010000000020";
  inf.TpAmb = 2;
  inf.XServ = "INUTILIZAR";
  inf.CUF = "41";
  inf.Ano = "24";
  inf.CNPJ = "12345678000195";
  inf.Mod = "65";
  inf.Serie = "1";
  inf.NNFIni = "10";
  inf.NNFFin = "20";
  inf.XJust = "Numeracao pulada por falha no sistema";
  inut.Signature = DummySignature("#" + inf.Id);
  EXPECT_EQ(ValidateWithSchema(ToXML(inut), "inutNFe_v4.00.xsd"), "validates");

  EventoNFe ev;
  ev.Xmlns = kNfeNs;
  ev.Versao = "1.00";
  auto& ie = ev.InfEvento;
  // Built from "ID", the event type 110111, the 44-digit note key and the sequence number in two
  // digits, so NSeqEvento "1" appears here as 01.
  ie.Id = "ID1101114124031234567800019565001000000123112345678901";
  ie.COrgao = 41;
  ie.TpAmb = 2;
  ie.CNPJ = "12345678000195";
  ie.ChNFe = "41240312345678000195650010000001231123456789";
  ie.DhEvento = "2024-03-15T11:00:00-03:00";
  ie.TpEvento = "110111";
  ie.NSeqEvento = "1";
  ie.VerEvento = "1.00";
  ie.DetEvento.Versao = "1.00";
  ie.DetEvento.DescEvento = "Cancelamento";
  ie.DetEvento.NProt = "141240000012345";
  ie.DetEvento.XJust = "Cancelamento por erro de digitacao";
  ev.Signature = DummySignature("#" + ie.Id);
  EXPECT_EQ(ValidateWithSchema(ToXML(ev), "eventoCancNFe_v1.00.xsd"), "validates");
}

}  // namespace
}  // namespace tucano::model
