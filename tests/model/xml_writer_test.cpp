/*
 * Pins the exact text ToXML gives for the model records. Each test fills a few fields, serialises
 * the record and compares the result, mostly as one whole string, so element order, attribute
 * order, escaping and the choice between an empty element and none are all part of the contract.
 * Optional sub-records are created with emplace() and lists with resize() or a braced list; one
 * test also reads a document back with FromXML. The tests share nothing but two namespace
 * constants and can run in any order.
 */
#include <gtest/gtest.h>

#include "model/sefaz.hpp"
#include "model/xml.hpp"

namespace tucano::model {
namespace {

// Both constants serve only as input. The expected strings spell the namespaces out, so a slip in
// a constant makes a comparison fail.
constexpr const char* kNfeNs = "http://www.portalfiscal.inf.br/nfe";
constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

TEST(XmlWriter, PresentEmptySubRecordIsWrittenAbsentIsNot) {
  InfNFe inf;
  EXPECT_EQ(ToXML(inf), "<infNFe></infNFe>");
  // emplace() with no arguments leaves a default record in the optional. Presence alone brings the
  // element out, although no field in it is filled.
  inf.Transp.emplace();
  EXPECT_EQ(ToXML(inf), "<infNFe><transp></transp></infNFe>");
}

TEST(XmlWriter, EmitIEDistinguishesAbsentFromEmpty) {
  Emit emit;
  emit.CNPJ = "12345678000195";
  EXPECT_EQ(ToXML(emit), "<emit><CNPJ>12345678000195</CNPJ></emit>");
  // An empty string is a value here: once assigned, IE is written as an empty element, while CRT,
  // still unset, stays out.
  emit.IE = "";
  EXPECT_EQ(ToXML(emit), "<emit><CNPJ>12345678000195</CNPJ><IE></IE></emit>");
  emit.IE = "ISENTO";
  emit.CRT = "1";
  EXPECT_EQ(ToXML(emit), "<emit><CNPJ>12345678000195</CNPJ><IE>ISENTO</IE><CRT>1</CRT></emit>");
}

TEST(XmlWriter, AllPresentICMSGroupsAreWrittenInTableOrder) {
  ICMS icms;
  // ICMS40 is filled before ICMS00 on purpose. The output has ICMS00 first, so the order cannot
  // come from the order of assignment.
  icms.ICMS40.emplace().CST = "40";
  icms.ICMS00.emplace().CST = "00";
  EXPECT_EQ(ToXML(icms), "<ICMS><ICMS00><CST>00</CST></ICMS00><ICMS40><CST>40</CST></ICMS40></ICMS>");
}

TEST(XmlWriter, AlwaysWrittenLeavesAppearEmpty) {
  TDif dif;
  EXPECT_EQ(ToXML(dif), "<gDif><pDif></pDif><vDif></vDif></gDif>");
  // The FCP of the substitution in ICMSPart is optional in the schema, and an empty value
  // is not a number: it is written only when filled.
  ICMSPart part;
  part.Orig = "0";
  EXPECT_EQ(ToXML(part), "<ICMSPart><orig>0</orig></ICMSPart>");
  TCredPresOper oper;
  EXPECT_EQ(ToXML(oper), "<gCredPresOper><vBCCredPres></vBCCredPres><cCredPres></cCredPres></gCredPresOper>");
}

TEST(XmlWriter, AttributesAlwaysWrittenOrLeftOutWhenEmpty) {
  NFe nfe;
  // The xmlns of NFe is written even when empty, whereas Id and versao of infNFe vanish when
  // empty.
  EXPECT_EQ(ToXML(nfe), "<NFe xmlns=\"\"></NFe>");
  InfNFe inf;
  inf.Versao = "4.00";
  EXPECT_EQ(ToXML(inf), "<infNFe versao=\"4.00\"></infNFe>");
  // Id is set after versao but written before it, so attribute order is fixed too.
  inf.Id = "NFe1";
  EXPECT_EQ(ToXML(inf), "<infNFe Id=\"NFe1\" versao=\"4.00\"></infNFe>");
}

TEST(XmlWriter, EscapesTextAndAttributes) {
  Ide ide;
  // Holds each character that needs escaping. Tab, line feed and carriage return become numeric
  // references because an XML reader normalises raw line ends, turning a bare carriage return into
  // a line feed.
  ide.NatOp = "a&b<c>d\"e'f\tg\nh\ri";
  EXPECT_EQ(ToXML(ide), "<ide><natOp>a&amp;b&lt;c&gt;d&#34;e&#39;f&#x9;g&#xA;h&#xD;i</natOp></ide>");
  ObsCont obs;
  obs.XCampo = "x\"&'<>";
  // The accented letters are valid UTF-8 and pass through unchanged.
  obs.XTexto = "ação";
  EXPECT_EQ(ToXML(obs), "<obsCont xCampo=\"x&#34;&amp;&#39;&lt;&gt;\"><xTexto>ação</xTexto></obsCont>");
}

TEST(XmlWriter, InvalidCharactersBecomeReplacementCharacter) {
  Ide ide;
  // Byte 01 is not allowed in XML 1.0 and FF never occurs in UTF-8; each turns into U+FFFD, the
  // bytes EF BF BD. The literals are split because a hex escape swallows every hex digit after it:
  // joined, 01 followed by b would be read as 1B.
  ide.NatOp = std::string("a\x01") + "b\xff" + "c";
  EXPECT_EQ(ToXML(ide), "<ide><natOp>a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c</natOp></ide>");
}

TEST(XmlWriter, ListsRepeatTheElementWithoutWrapper) {
  Prod prod;
  prod.CProd = "1";
  // The empty middle entry still gives an element, so three entries come out as three NVE elements
  // with their positions kept.
  prod.NVE = {"AA0001", "", "BB0002"};
  prod.Rastro.resize(2);
  prod.Rastro[0].NLote = "L1";
  prod.Rastro[1].NLote = "L2";
  EXPECT_EQ(ToXML(prod),
            "<prod><cProd>1</cProd><NVE>AA0001</NVE><NVE></NVE><NVE>BB0002</NVE>"
            "<rastro><nLote>L1</nLote></rastro><rastro><nLote>L2</nLote></rastro></prod>");
}

TEST(XmlWriter, ItemNumberIsTheAttributeOnly) {
  Det det;
  det.NItem = "1";
  det.VItem = "10.00";
  EXPECT_EQ(ToXML(det), "<det nItem=\"1\"><vItem>10.00</vItem></det>");
  // An nItem element (not in the schema) is not read as the item number.
  auto read = FromXML<Det>("<det nItem=\"2\"><nItem>7</nItem></det>");
  ASSERT_TRUE(read);
  // The attribute's 2 wins over the element's 7, and the rewritten document shows that the element
  // was not kept anywhere.
  EXPECT_EQ(read->NItem, "2");
  EXPECT_EQ(ToXML(*read), "<det nItem=\"2\"></det>");
}

TEST(XmlWriter, SignatureChildrenDeclareTheirOwnNamespace) {
  SignatureType sig;
  // Only the root is given a namespace here, yet every descendant in the expected text declares
  // the same one.
  sig.Xmlns = kDsigNs;
  // emplace() returns a reference to the new record, which lets the nested optionals be chained.
  // The reference stays good only while neither optional is emplaced again or reset.
  auto& ref = sig.SignedInfo.emplace().Reference.emplace();
  ref.URI = "#NFe1";
  ref.Transforms.emplace().Transform.resize(1);
  ref.Transforms->Transform[0].Algorithm = "urn:a";
  ref.DigestValue = "ZGln";
  sig.SignatureValue.emplace().Value = "c2ln";
  EXPECT_EQ(ToXML(sig),
            "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
            "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
            "<Reference xmlns=\"http://www.w3.org/2000/09/xmldsig#\" URI=\"#NFe1\">"
            "<Transforms xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
            "<Transform xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Algorithm=\"urn:a\"></Transform></Transforms>"
            "<DigestValue xmlns=\"http://www.w3.org/2000/09/xmldsig#\">ZGln</DigestValue></Reference></SignedInfo>"
            "<SignatureValue xmlns=\"http://www.w3.org/2000/09/xmldsig#\">c2ln</SignatureValue></Signature>");
}

TEST(XmlWriter, IndentedLayoutPutsEachChildOnItsOwnLine) {
  InfNFe inf;
  inf.Versao = "4.00";
  inf.Ide.emplace().CUF = "41";
  inf.Emit.emplace().EnderEmit.emplace();
  inf.Transp.emplace();
  // Each level adds two spaces. An element with no children keeps both tags on one line, as does a
  // text leaf, so no white space gets into a value. No line break follows the root's end tag.
  EXPECT_EQ(ToXML(inf, Layout::Indented),
            "<infNFe versao=\"4.00\">\n"
            "  <ide>\n"
            "    <cUF>41</cUF>\n"
            "  </ide>\n"
            "  <emit>\n"
            "    <enderEmit></enderEmit>\n"
            "  </emit>\n"
            "  <transp></transp>\n"
            "</infNFe>");
}

TEST(XmlWriter, QualifiedMessageRootsDeclareTheNfeNamespace) {
  // No namespace is assigned, yet the root carries one: it belongs to the type, unlike that of
  // NFe, which comes out empty when unset.
  ConsStatServ cons;
  cons.Versao = "4.00";
  cons.TpAmb = 2;
  cons.CUF = 41;
  cons.XServ = "STATUS";
  EXPECT_EQ(ToXML(cons),
            "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
            "<tpAmb>2</tpAmb><cUF>41</cUF><xServ>STATUS</xServ></consStatServ>");
  // With nothing set, versao and xServ are written empty, and the numeric tpAmb is written as 0.
  ConsSitNFe sit;
  EXPECT_EQ(ToXML(sit),
            "<consSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"\"><tpAmb>0</tpAmb><xServ></xServ>"
            "</consSitNFe>");
}

// A required time that was never set is the zero instant; the optional dhRetorno is left out.
TEST(XmlWriter, UnsetRequiredTimesAreTheZeroInstantOptionalOnesAreLeftOut) {
  // The zero instant is 1 January of year 1 in UTC, not the Unix epoch. Unset numbers print 0 and
  // unset required texts print empty elements.
  RetConsStatServ ret;
  ret.Versao = "4.00";
  ret.CStat = 107;
  ret.XObs = "obs";
  EXPECT_EQ(ToXML(ret),
            "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>0</tpAmb>"
            "<verAplic></verAplic><cStat>107</cStat><xMotivo></xMotivo><cUF>0</cUF>"
            "<dhRecbto>0001-01-01T00:00:00Z</dhRecbto><tMed>0</tMed><xObs>obs</xObs></retConsStatServ>");
}

TEST(XmlWriter, EnviNFeCarriesTheDocumentsAsInnerXML) {
  EnviNFe envi;
  envi.Xmlns = kNfeNs;
  envi.Versao = "4.00";
  envi.IdLote = "1";
  envi.IndSinc = 1;
  // This text is copied out as it stands: the ampersand entity is not escaped a second time, so
  // whoever fills the field must supply well-formed XML.
  envi.InnerXML = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe>&amp;</infNFe></NFe>";
  EXPECT_EQ(ToXML(envi),
            "<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><idLote>1</idLote>"
            "<indSinc>1</indSinc><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe>&amp;</infNFe></NFe>"
            "</enviNFe>");
  NFeDadosMsg msg;
  msg.EnviNFe = envi;
  // The start tag has the nfe prefix but no declaration for it, so an enclosing element has to
  // declare that prefix.
  EXPECT_TRUE(ToXML(msg).starts_with("<nfe:nfeDadosMsg><enviNFe xmlns="));
  EXPECT_TRUE(ToXML(msg).ends_with("</enviNFe></nfe:nfeDadosMsg>"));
}

TEST(XmlWriter, AlwaysPresentSubRecordsAndAttributeOrder) {
  RetInutNFe ret;
  ret.Versao = "4.00";
  ret.Xmlns = kNfeNs;
  // InfInut is reached without emplace(): it is a plain member, so its element is written even if
  // nothing in it is filled. Its cStat is text and prints empty, while the cStat of
  // retConsStatServ is a number.
  ret.InfInut.TpAmb = 2;
  ret.InfInut.NProt = "141240000000001";
  EXPECT_EQ(ToXML(ret),
            "<retInutNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infInut><tpAmb>2</tpAmb>"
            "<verAplic></verAplic><cStat></cStat><xMotivo></xMotivo><cUF></cUF><dhRecbto></dhRecbto>"
            "<nProt>141240000000001</nProt></infInut></retInutNFe>");
  // Here xmlns precedes versao, the reverse of retInutNFe, so attribute order has to be kept type
  // by type.
  EventoNFe ev;
  ev.Versao = "1.00";
  EXPECT_EQ(ToXML(ev),
            "<evento xmlns=\"\" versao=\"1.00\"><infEvento Id=\"\"><cOrgao>0</cOrgao><tpAmb>0</tpAmb><CNPJ></CNPJ>"
            "<chNFe></chNFe><dhEvento></dhEvento><tpEvento></tpEvento><nSeqEvento></nSeqEvento>"
            "<verEvento></verEvento><detEvento versao=\"\"><descEvento></descEvento><nProt></nProt><xJust></xJust>"
            "</detEvento></infEvento></evento>");
}

}  // namespace
}  // namespace tucano::model
