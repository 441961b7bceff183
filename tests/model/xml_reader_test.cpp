/*
 * Feeds XML texts to FromXML and checks the record it fills, the text ToXML writes back, or the
 * message of the failure. The cases cover how elements are matched (local name, namespace, root),
 * how text, lists, integers and times are converted, and how InnerXML keeps a raw copy of the
 * input. Content the tables don't know is dropped silently, while a malformed document or a bad
 * value fails the whole read. Error messages are compared in full, so rewording one in the reader
 * means updating it here.
 */
#include <gtest/gtest.h>

#include "model/json.hpp"
#include "model/sefaz.hpp"
#include "model/xml.hpp"

namespace tucano::model {
namespace {

// The root and infNFe use a prefix, and ide sits in a foreign namespace with no prefix; all three
// are still found, because this record is matched by local name alone.
TEST(XmlReader, MatchesElementsByLocalNameWhateverTheirNamespace) {
  auto nfe = FromXML<NFe>(
      "<n:NFe xmlns:n=\"http://www.portalfiscal.inf.br/nfe\"><n:infNFe Id=\"NFe1\" versao=\"4.00\">"
      "<ide xmlns=\"urn:other\"><cUF>41</cUF></ide></n:infNFe></n:NFe>");
  ASSERT_TRUE(nfe) << nfe.error().Message();
  ASSERT_TRUE(nfe->InfNFe && nfe->InfNFe->Ide);
  EXPECT_EQ(nfe->InfNFe->Id, "NFe1");
  EXPECT_EQ(nfe->InfNFe->Ide->CUF, "41");
  EXPECT_EQ(nfe->Xmlns, "");  // no default namespace declared on the root itself
}

// libxml2 reports an undeclared prefix as a namespace error, which is not a breach of
// well-formedness, so the reader has to tell the two apart. The unknown soap:Body is skipped and
// infNFe after it is still read.
TEST(XmlReader, UndeclaredPrefixesDoNotFailTheRead) {
  auto nfe = FromXML<NFe>("<NFe><soap:Body><x/></soap:Body><infNFe Id=\"NFe1\"/></NFe>");
  ASSERT_TRUE(nfe) << nfe.error().Message();
  EXPECT_EQ(nfe->InfNFe->Id, "NFe1");
}

TEST(XmlReader, XmlnsAttributeIsTheDefaultNamespaceDeclaredOnTheElement) {
  auto nfe = FromXML<NFe>("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe/></NFe>");
  ASSERT_TRUE(nfe);
  EXPECT_EQ(nfe->Xmlns, "http://www.portalfiscal.inf.br/nfe");
  EXPECT_TRUE(nfe->InfNFe.has_value());
}

// An unknown element goes with its whole subtree: the cUF of 99 inside inventado must not replace
// the 41 read before it, and its loose text must not leak into ide. Elements after it are read as
// usual.
TEST(XmlReader, UnknownElementsAndAttributesDisappear) {
  const std::string in =
      "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\" extra=\"x\"><ide><cUF>41</cUF>"
      "<inventado>1<cUF>99</cUF></inventado><natOp>VENDA</natOp></ide></infNFe></NFe>";
  auto nfe = FromXML<NFe>(in);
  ASSERT_TRUE(nfe);
  EXPECT_EQ(ToXML(*nfe),
            "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\"><ide><cUF>41</cUF>"
            "<natOp>VENDA</natOp></ide></infNFe></NFe>");
}

// Entities, character references and CDATA join into one plain string: a&b, a quote, <, then <x>&
// taken literally from the CDATA, then a tab. Writing escapes it all again, the quote as &#34; and
// the tab as &#x9;, and does not bring the CDATA section back. Text made only of spaces is kept,
// not trimmed.
TEST(XmlReader, TextIsUnescapedAndCdataIsText) {
  auto ide = FromXML<Ide>("<ide><natOp>a&amp;b&#34;&lt;<![CDATA[<x>&]]>&#x9;</natOp><xJust>  </xJust></ide>");
  ASSERT_TRUE(ide);
  EXPECT_EQ(ide->NatOp, "a&b\"<<x>&\t");
  EXPECT_EQ(ide->XJust, "  ");
  EXPECT_EQ(ToXML(*ide), "<ide><natOp>a&amp;b&#34;&lt;&lt;x&gt;&amp;&#x9;</natOp><xJust>  </xJust></ide>");
}

// An empty <IE> and a missing one are different answers: the first gives a present but empty
// string, the second no value.
TEST(XmlReader, OptionalTextKeepsPresence) {
  auto emit = FromXML<Emit>("<emit><IE></IE></emit>");
  ASSERT_TRUE(emit);
  ASSERT_TRUE(emit->IE.has_value());
  EXPECT_EQ(*emit->IE, "");
  emit = FromXML<Emit>("<emit/>");
  ASSERT_TRUE(emit);
  EXPECT_FALSE(emit->IE.has_value());
}

// Repeated elements are appended in document order, both groups (det, detPag) and plain text
// (NVE). An empty det still counts as an entry, so the list has two.
TEST(XmlReader, ListsAndTextListsCollectEveryEntry) {
  auto inf = FromXML<InfNFe>(
      "<infNFe><det nItem=\"1\"><prod><NVE>A</NVE><NVE>B</NVE></prod></det><det nItem=\"2\"></det>"
      "<pag><detPag><tPag>01</tPag></detPag><detPag><tPag>03</tPag><card><tBand>01</tBand></card></detPag></pag>"
      "</infNFe>");
  ASSERT_TRUE(inf);
  ASSERT_EQ(inf->Det.size(), 2u);
  EXPECT_EQ(inf->Det[1].NItem, "2");
  ASSERT_TRUE(inf->Det[0].Prod);
  EXPECT_EQ(inf->Det[0].Prod->NVE, (std::vector<std::string>{"A", "B"}));
  ASSERT_TRUE(inf->Pag);
  ASSERT_EQ(inf->Pag->DetPag.size(), 2u);
  ASSERT_TRUE(inf->Pag->DetPag[1].Card);
  EXPECT_EQ(inf->Pag->DetPag[1].Card->TBand, "01");
}

// Only the root itself is compared: the NFe nested inside does not count, and the message names
// both the element found and the one expected.
TEST(XmlReader, RootNameMustMatch) {
  auto nfe = FromXML<NFe>("<nfeProc><NFe/></nfeProc>");
  ASSERT_FALSE(nfe);
  EXPECT_EQ(nfe.error().Message(), "elemento raiz <nfeProc> inesperado: esperado <NFe>");
}

// Unlike NFe, which is read above without any namespace, this record insists on one at its root.
// The same text without xmlns is refused, even though the local name is right.
TEST(XmlReader, QualifiedRootsMustBeInTheNfeNamespace) {
  auto ok = FromXML<RetConsStatServ>(
      "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><cStat>107</cStat>"
      "</retConsStatServ>");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->CStat, 107);
  auto bad = FromXML<RetConsStatServ>("<retConsStatServ versao=\"4.00\"><cStat>107</cStat></retConsStatServ>");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "elemento raiz <retConsStatServ> fora do namespace http://www.portalfiscal.inf.br/nfe");
}

// These records skip the check of the root name and go straight to its children. In the first case
// the root is the NFe itself, so there is no NFe child to find: the read succeeds and the field
// stays empty, which a caller has to check for.
TEST(XmlReader, ThreeRecordsAcceptAnyRootName) {
  auto proc = FromXML<NfeProc>("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\"/></NFe>");
  ASSERT_TRUE(proc);
  EXPECT_FALSE(proc->NFe.has_value());
  auto ret = FromXML<TRetEnviNFe>("<qualquer><cStat>104</cStat><protNFe versao=\"4.00\"/></qualquer>");
  ASSERT_TRUE(ret);
  EXPECT_EQ(ret->CStat, "104");
  EXPECT_TRUE(ret->ProtNFe.has_value());
  auto ev = FromXML<RetEnvEvento>("<outro><cStat>128</cStat><retEvento><infEvento><cStat>135</cStat></infEvento>"
                                  "</retEvento></outro>");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->CStat, "128");
  EXPECT_EQ(ev->RetEvento.InfEvento.CStat, 135);
}

// The written text is not the input: SignatureValue repeats the xmlns that Signature already
// declares. The meaning in XML is the same, but the bytes differ, so the expected text is spelled
// out instead of comparing with in.
TEST(XmlReader, SignatureInsideProtNFeIsReadAndWrittenBack) {
  const std::string in =
      "<protNFe versao=\"4.00\"><infProt Id=\"ID1\"><cStat>100</cStat></infProt>"
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>eA==</SignatureValue></Signature>"
      "</protNFe>";
  auto prot = FromXML<TProtNFe>(in);
  ASSERT_TRUE(prot);
  ASSERT_TRUE(prot->DsSignature.has_value());
  ASSERT_TRUE(prot->DsSignature->SignatureValue.has_value());
  EXPECT_EQ(prot->DsSignature->SignatureValue->Value, "eA==");
  EXPECT_EQ(ToXML(*prot),
            "<protNFe versao=\"4.00\"><infProt Id=\"ID1\"><cStat>100</cStat></infProt>"
            "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue "
            "xmlns=\"http://www.w3.org/2000/09/xmldsig#\">eA==</SignatureValue></Signature></protNFe>");
}

// Inside a signature the namespace does count. KeyInfo, moved to another one, is treated as
// unknown and skipped with its certificate, while its sibling SignatureValue is read.
TEST(XmlReader, DsigChildrenMustBeInTheSignatureNamespace) {
  auto sig = FromXML<SignatureType>(
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>c2ln</SignatureValue>"
      "<KeyInfo xmlns=\"urn:outro\"><X509Data><X509Certificate>Y2VydA==</X509Certificate></X509Data></KeyInfo>"
      "</Signature>");
  ASSERT_TRUE(sig);
  ASSERT_TRUE(sig->SignatureValue);
  EXPECT_EQ(sig->SignatureValue->Value, "c2ln");
  EXPECT_FALSE(sig->KeyInfo.has_value());
}

// A child in the wrong namespace is ignored, not reported: without xmlns the read still succeeds
// and Evento is simply empty. A caller has to test for it before use.
TEST(XmlReader, EventInsideProcEventoNFeMustBeInTheNfeNamespace) {
  auto with = FromXML<ProcEventoNFe>(
      "<procEventoNFe versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><evento versao=\"1.00\">"
      "<infEvento Id=\"ID1\"/></evento></procEventoNFe>");
  ASSERT_TRUE(with);
  ASSERT_TRUE(with->Evento);
  EXPECT_EQ(with->Evento->InfEvento.Id, "ID1");
  auto without = FromXML<ProcEventoNFe>("<procEventoNFe versao=\"1.00\"><evento versao=\"1.00\"/></procEventoNFe>");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->Evento.has_value());
}

TEST(XmlReader, IntegerAndTimeLeavesAreParsed) {
  auto ret = FromXML<RetConsStatServ>(
      "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb> 2 </tpAmb>"
      "<cStat>+107</cStat><cUF></cUF><dhRecbto>2024-03-15T10:00:00.250-03:00</dhRecbto><tMed>-1</tMed>"
      "</retConsStatServ>");
  ASSERT_TRUE(ret) << ret.error().Message();
  EXPECT_EQ(ret->TpAmb, 2);
  EXPECT_EQ(ret->CStat, 107);
  EXPECT_EQ(ret->CUF, 0);
  EXPECT_EQ(ret->TMed, -1);
  EXPECT_EQ(FormatRFC3339(ret->DhRecbto), "2024-03-15T10:00:00.25-03:00");
  EXPECT_TRUE(ret->DhRetorno.IsZero());
}

// The whole text must be a number: 10x is not cut to 10, twenty nines overflow and fail instead of
// wrapping, and a lone sign is refused. An empty time fails, although an empty integer is accepted
// as 0. The message names the element, so the bad field can be found in a large answer.
TEST(XmlReader, BadIntegerOrTimeFailsTheRead) {
  const std::string head = "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\">";
  struct Case {
    std::string body, message;
  } cases[] = {
      {"<cStat>10x</cStat>", "campo <cStat>: número inteiro inválido: \"10x\""},
      {"<cStat>99999999999999999999</cStat>", "campo <cStat>: número inteiro inválido: \"99999999999999999999\""},
      {"<tpAmb>-</tpAmb>", "campo <tpAmb>: número inteiro inválido: \"-\""},
      {"<dhRecbto>15/03/2024</dhRecbto>", "campo <dhRecbto>: data e hora \"15/03/2024\" fora do formato RFC 3339"},
      {"<dhRetorno></dhRetorno>", "campo <dhRetorno>: data e hora \"\" fora do formato RFC 3339"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto ret = FromXML<RetConsStatServ>(head + c.body + "</retConsStatServ>");
    ASSERT_FALSE(ret);
    EXPECT_EQ(ret.error().Message(), c.message);
  }
}

// The words after the line number are libxml2's own, so a libxml2 that phrases them differently
// would fail this test without any change in the reader. The last case puts the error on the
// second line to show that the number is really counted.
TEST(XmlReader, MalformedTextFails) {
  struct Case {
    std::string xml, message;
  } cases[] = {
      {"", "XML mal formado (linha 1): Document is empty"},
      {"<NFe><infNFe></NFe>", "XML mal formado (linha 1): Opening and ending tag mismatch: infNFe line 1 and NFe"},
      {"<NFe/><NFe/>", "XML mal formado (linha 1): Extra content at the end of the document"},
      {"<NFe>\n<a b=1/></NFe>", "XML mal formado (linha 2): AttValue: \" or ' expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    auto nfe = FromXML<NFe>(c.xml);
    ASSERT_FALSE(nfe);
    EXPECT_EQ(nfe.error().Message(), c.message);
  }
}

// One declaration points to a file and the other holds its text, and both end the same way: the
// reference &x; counts as undefined and the read fails. A field can't receive content through a
// DOCTYPE in the document.
TEST(XmlReader, EntitiesAreNeverDeclaredNorLoaded) {
  for (const char* decl : {"<!ENTITY x SYSTEM \"file:///etc/hostname\">", "<!ENTITY x \"texto\">"}) {
    SCOPED_TRACE(decl);
    auto nfe = FromXML<NFe>(std::string("<!DOCTYPE NFe [") + decl +
                            "]><NFe><infNFe Id=\"a\"><ide><natOp>&x;</natOp></ide></infNFe></NFe>");
    ASSERT_FALSE(nfe);
    EXPECT_EQ(nfe.error().Message(), "XML mal formado (linha 1): Entity 'x' not defined");
  }
}

// InnerXML is cut from the input, not rebuilt: &amp; stays escaped, the inner xmlns stays, and so
// does the space before the closing tag. The space inside "</enviNFe >" is there to show that the
// cut ends where that tag begins. Known children such as idLote are still parsed from the same
// content, and a self-closing element gives an empty string.
TEST(XmlReader, InnerXMLIsTheRawContent) {
  const std::string inner = "<idLote>1</idLote><NFe xmlns=\"urn:x\"><infNFe>a &amp; b</infNFe></NFe> ";
  auto envi = FromXML<EnviNFe>("<enviNFe versao=\"4.00\">" + inner + "</enviNFe >");
  ASSERT_TRUE(envi) << envi.error().Message();
  EXPECT_EQ(envi->IdLote, "1");
  EXPECT_EQ(envi->InnerXML, inner);
  envi = FromXML<EnviNFe>("<enviNFe/>");
  ASSERT_TRUE(envi);
  EXPECT_EQ(envi->InnerXML, "");
}

TEST(XmlReader, InnerXMLOfALargeDocumentIsExact) {
  // Large enough for libxml2 to drop the part of its input buffer it has already read.
  std::string inner = "<idLote>7</idLote><indSinc>1</indSinc><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">";
  for (int i = 1; i <= 3000; ++i) inner += "<det nItem=\"" + std::to_string(i) + "\"><xProd>PRODUTO &amp; CIA</xProd></det>";
  inner += "</NFe>";
  auto envi = FromXML<EnviNFe>("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<enviNFe versao=\"4.00\">" + inner +
                               "</enviNFe>");
  ASSERT_TRUE(envi) << envi.error().Message();
  EXPECT_EQ(envi->IdLote, "7");
  // Guards the test itself: if the generated content were made smaller, it might no longer reach
  // the buffer handling it is meant to exercise.
  EXPECT_GT(inner.size(), 150000u);
  EXPECT_EQ(envi->InnerXML, inner);
}

// Other fields come from libxml2 as UTF-8, while InnerXML copies the input bytes, so a document in
// another encoding would mix the two. It is refused by its declared encoding, even though this
// content is plain ASCII.
TEST(XmlReader, InnerXMLNeedsAUTF8Document) {
  auto envi = FromXML<EnviNFe>("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><enviNFe><idLote>1</idLote></enviNFe>");
  ASSERT_FALSE(envi);
  EXPECT_EQ(envi.error().Message(), "campo <NFe>: o XML interno só pode ser lido de um documento UTF-8");
}

// Here the raw content sits three levels deep, inside a SOAP envelope, and "ção" takes more bytes
// than characters, so a cut counted in characters would miss. The lowercase "utf-8" must be
// accepted as well.
TEST(XmlReader, InnerXMLOfALongDocumentIsExact) {
  // Long enough for the parser to release the start of its buffer while reading.
  std::string inner;
  for (int i = 0; i < 400; ++i) inner += "<det nItem=\"" + std::to_string(i) + "\"><xProd>Produto ção</xProd></det>";
  const std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"urn:s\">"
                          "<soap:Header/><soap:Body><nfeResultMsg xmlns=\"urn:r\">" + inner +
                          "</nfeResultMsg></soap:Body></soap:Envelope>";
  auto env = FromXML<EnvelopeResult>(doc);
  ASSERT_TRUE(env) << env.error().Message();
  ASSERT_TRUE(env->Body.NfeResultMsg.has_value());
  EXPECT_EQ(env->Body.NfeResultMsg->InnerXML, inner);
}

// The input already has the table's order and the compact layout, so writing must reproduce it
// exactly. XMLName records the namespace and local name the root was found with.
TEST(XmlReader, ProtocolAnswerRoundTrip) {
  const std::string in =
      "<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
      "<verAplic>PR-v4</verAplic><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo><cUF>41</cUF>"
      "<dhRecbto>2024-03-15T10:31:02-03:00</dhRecbto><chNFe>41240312345678000195650010000001231123456789</chNFe>"
      "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><nProt>141240000012345</nProt></infProt></protNFe>"
      "</retConsSitNFe>";
  auto ret = FromXML<RetConsSitNFe>(in);
  ASSERT_TRUE(ret) << ret.error().Message();
  EXPECT_EQ(ret->XMLName.Space, "http://www.portalfiscal.inf.br/nfe");
  EXPECT_EQ(ret->XMLName.Local, "retConsSitNFe");
  EXPECT_EQ(ToXML(*ret), in);
}

// A stored or incoming note written before the 2025 layout says pISEspec: it is read as
// adRemIS and written, in XML and JSON, under the new name only.
TEST(XmlReader, PISEspecIsReadAsAdRemIS) {
  for (const char* nome : {"pISEspec", "adRemIS"}) {
    SCOPED_TRACE(nome);
    const std::string in = std::string("<infNFe><det nItem=\"1\"><imposto><IS><CSTIS>000</CSTIS><") + nome +
                           ">1.2500</" + nome + "><vIS>0.10</vIS></IS></imposto></det></infNFe>";
    auto inf = FromXML<InfNFe>(in);
    ASSERT_TRUE(inf) << inf.error().Message();
    ASSERT_TRUE(inf->Det.at(0).Imposto && inf->Det[0].Imposto->IS);
    EXPECT_EQ(inf->Det[0].Imposto->IS->AdRemIS, "1.2500");
    const std::string xml = ToXML(*inf);
    // Looks for the neighbours too, so the renamed field must also be written in its place between
    // CSTIS and vIS.
    EXPECT_NE(xml.find("<CSTIS>000</CSTIS><adRemIS>1.2500</adRemIS><vIS>0.10</vIS>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("pISEspec"), std::string::npos) << xml;
    const std::string json = ToJSON(*inf);
    EXPECT_NE(json.find("\"adRemIS\":\"1.2500\""), std::string::npos) << json;
    EXPECT_EQ(json.find("pISEspec"), std::string::npos) << json;
  }
}

// The authority may add up to five messages to a protocol: each cMsg goes with its xMsg, and
// they are written back in pairs, in order.
TEST(XmlReader, ProtocolMessagesAreKeptInPairs) {
  // The record keeps two lists joined only by position: index 1 pairs "22" with "segunda". The
  // writer has to alternate between them, since writing one list after the other would give cMsg,
  // cMsg, cMsg and lose the pairs; the comparison with in catches that.
  const std::string in =
      "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><cStat>100</cStat><cMsg>1</cMsg><xMsg>primeira</xMsg>"
      "<cMsg>22</cMsg><xMsg>segunda</xMsg><cMsg>333</cMsg><xMsg>terceira</xMsg></infProt></protNFe>";
  auto prot = FromXML<TProtNFe>(in);
  ASSERT_TRUE(prot) << prot.error().Message();
  EXPECT_EQ(prot->InfProt->CMsg, (std::vector<std::string>{"1", "22", "333"}));
  EXPECT_EQ(prot->InfProt->XMsg, (std::vector<std::string>{"primeira", "segunda", "terceira"}));
  EXPECT_EQ(ToXML(*prot), in);
}

}  // namespace
}  // namespace tucano::model

namespace tucano::model {
namespace {

// Tests both sides of the limit: 990 items are read in full, and one more fails the whole read
// instead of returning a shortened list.
TEST(XmlReader, AtMost990Items) {
  // Builds the smallest note with n items, numbered from 1.
  auto note = [](int n) {
    std::string out = "<NFe><infNFe Id=\"NFe1\" versao=\"4.00\">";
    for (int i = 1; i <= n; ++i) out += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>P</cProd></prod></det>";
    return out + "</infNFe></NFe>";
  };
  auto full = FromXML<NFe>(note(990));
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ(full->InfNFe->Det.size(), 990u);
  auto over = FromXML<NFe>(note(991));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "a nota excede o limite de 990 itens do leiaute");
}

}  // namespace
}  // namespace tucano::model
