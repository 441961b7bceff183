#include "function/assinatura.hpp"

#include <gtest/gtest.h>

#include "model/nfe.hpp"
#include "model/xml.hpp"
#include "support/test_certs.hpp"
#include "support/xml_oracles.hpp"

namespace tucano::function {
namespace {

using testing::LerArquivo;
using testing::TestCerts;
using testing::VerificarAssinatura;

std::string Fixture(const std::string& name) {
  return LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/assinatura/" + name);
}

// The Signature element as the document serializer writes it: every element below Signature
// declares the XML-DSig namespace again, and the algorithm elements have start and end tags.
std::string AssinaturaSerializada(const ValoresAssinatura& v, const std::string& id) {
  const std::string ns = " xmlns=\"http://www.w3.org/2000/09/xmldsig#\"";
  auto alg = [&](const char* el, std::string_view a) {
    return fmt::format("<{0}{1} Algorithm=\"{2}\">\n</{0}>", el, ns, a);
  };
  return "<Signature" + ns + "><SignedInfo" + ns + ">" + alg("CanonicalizationMethod", kC14NAlgorithm) +
         alg("SignatureMethod", kRSASHA1Algorithm) + "<Reference" + ns + " URI=\"#" + id + "\"><Transforms" + ns + ">" +
         alg("Transform", kEnvelopedAlgorithm) + alg("Transform", kC14NAlgorithm) + "</Transforms>" +
         alg("DigestMethod", kSHA1Algorithm) + "<DigestValue" + ns + ">" + v.DigestValue +
         "</DigestValue></Reference></SignedInfo><SignatureValue" + ns + ">" + v.SignatureValue +
         "</SignatureValue><KeyInfo" + ns + "><X509Data" + ns + "><X509Certificate" + ns + ">" + v.X509Certificate +
         "</X509Certificate></X509Data></KeyInfo></Signature>";
}

// The document with the signature placed right after the end tag of the signed element.
std::string Envelopar(std::string xml, const std::string& tag, const std::string& signature) {
  const std::string end = "</" + tag + ">";
  xml.insert(xml.find(end) + end.size(), signature);
  return xml;
}

std::string IdDe(const std::string& xml, const std::string& tag) {
  const auto at = xml.find("Id=\"", xml.find("<" + tag)) + 4;
  return xml.substr(at, xml.find('"', at) - at);
}

Result<ValoresAssinatura> Assinar(const std::string& xml, const std::string& tag) {
  const auto& certs = TestCerts::Get();
  return ToSign(xml, certs.Bytes("a1.pfx"), certs.Senha(), tag);
}

TEST(ToSign, SignaturesOfTheThreeDocumentsVerifyWithXmlsec) {
  struct Case {
    const char* tag;
    std::string xml;
  } cases[] = {
      {"infNFe", Fixture("nfce-2itens.xml")},
      {"infEvento",
       "<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><idLote>1</idLote>"
       "<evento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"
       "<infEvento Id=\"ID1101114124031234567800019565001000000123112345678901\"><cOrgao>41</cOrgao><tpAmb>2</tpAmb>"
       "<CNPJ>12345678000195</CNPJ><chNFe>41240312345678000195650010000001231123456789</chNFe>"
       "<dhEvento>2024-03-15T11:00:00-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>"
       "<verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento>"
       "<nProt>141240000000001</nProt><xJust>Erro na digitacao do valor</xJust></detEvento></infEvento>"
       "</evento></envEvento>"},
      {"infInut",
       "<inutNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
       "<infInut Id=\"ID41241234567800019565001000000010000000010\"><tpAmb>2</tpAmb><xServ>INUTILIZAR</xServ>"
       "<cUF>41</cUF><ano>24</ano><CNPJ>12345678000195</CNPJ><mod>65</mod><serie>1</serie><nNFIni>1</nNFIni>"
       "<nNFFin>10</nNFFin><xJust>Falha no sistema de emissao</xJust></infInut></inutNFe>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    auto v = Assinar(c.xml, c.tag);
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    EXPECT_EQ(v->DigestValue.size(), 28u);
    EXPECT_EQ(v->SignatureValue.size(), 344u);
    const std::string signedXml =
        FormatarXMLParaSEFAZ(Envelopar(c.xml, c.tag, AssinaturaSerializada(*v, IdDe(c.xml, c.tag))));
    auto check = VerificarAssinatura(signedXml, c.tag);
    EXPECT_EQ(check.Status, 0) << check.Texto << signedXml;
    EXPECT_NE(check.Texto.find("OK"), std::string::npos) << check.Texto;

    // Any change inside the signed element breaks the signature.
    std::string tampered = signedXml;
    tampered.replace(tampered.find("<tpAmb>2<"), 9, "<tpAmb>1<");
    EXPECT_NE(VerificarAssinatura(tampered, c.tag).Status, 0);
  }
}

TEST(ToSign, ReturnsTheEndEntityCertificateOnly) {
  auto v = Assinar(Fixture("nfce-2itens.xml"), "infNFe");
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  std::string pem = TestCerts::Get().Bytes("a1.pem");
  pem = pem.substr(28, pem.find("-----END") - 28);
  std::erase(pem, '\n');
  EXPECT_EQ(v->X509Certificate, pem);
}

TEST(ToSign, DigestDoesNotDependOnWhereTheNamespaceIsDeclared) {
  const std::string doc = Fixture("nfce-2itens.xml");
  std::string own = doc;
  own.replace(own.find("<infNFe "), 8, "<infNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" ");
  std::string bare = doc;  // no namespace anywhere: the signer declares it on the element
  bare.replace(bare.find(" xmlns=\"http://www.portalfiscal.inf.br/nfe\""), 43, "");
  auto a = Assinar(doc, "infNFe");
  auto b = Assinar(own, "infNFe");
  auto c = Assinar(bare, "infNFe");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->DigestValue, b->DigestValue);
  EXPECT_EQ(a->DigestValue, c->DigestValue);
  EXPECT_EQ(a->SignatureValue, b->SignatureValue);

  auto again = Assinar(doc, "infNFe");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->DigestValue, a->DigestValue);
  EXPECT_EQ(again->SignatureValue, a->SignatureValue) << "RSA-SHA1 with PKCS#1 v1.5 is deterministic";
}

TEST(ToSign, SignsTheFirstElementOfThatName) {
  const std::string first = "<infEvento Id=\"ID1\"><a>1</a></infEvento>";
  const std::string second = "<infEvento Id=\"ID2\"><a>2</a></infEvento>";
  auto both = Assinar("<r xmlns=\"http://www.portalfiscal.inf.br/nfe\"><e>" + first + "</e><e>" + second + "</e></r>",
                      "infEvento");
  auto one = Assinar("<e xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + first + "</e>", "infEvento");
  auto other = Assinar("<e xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + second + "</e>", "infEvento");
  ASSERT_TRUE(both && one && other);
  EXPECT_EQ(both->DigestValue, one->DigestValue);
  EXPECT_NE(both->DigestValue, other->DigestValue);
}

TEST(ToSign, RefusesBadArgumentsInOrder) {
  const auto& certs = TestCerts::Get();
  const std::string pfx = certs.Bytes("a1.pfx");
  const std::string xml = Fixture("nfce-2itens.xml");
  struct Case {
    std::string xml, pfx, senha, tag;
    std::string message;
  } cases[] = {
      {"", "", "", "", "XML vazio não pode ser assinado"},
      {xml, "", "", "", "certificado digital não fornecido"},
      {xml, pfx, "", "", "senha do certificado não fornecida"},
      {xml, pfx, certs.Senha(), "", "tag de assinatura não especificada"},
      {xml, pfx, "errada", "infNFe",
       "erro ao gerar arquivos PEM: falha ao decodificar certificado mesmo após conversão legada: "
       "error:11800071:PKCS12 routines::mac verify failure"},
      {"<infNFe", pfx, certs.Senha(), "infNFe",
       "erro ao ler XML: XML inválido na linha 1: Couldn't find end of Start Tag infNFe line 1"},
      {xml, pfx, certs.Senha(), "infInut", "tag de referência 'infInut' para assinatura não encontrada"},
      {"<a><infInut>x</infInut></a>", pfx, certs.Senha(), "infInut",
       "erro ao assinar XML: o elemento 'infInut' não tem o atributo Id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = ToSign(c.xml, c.pfx, c.senha, c.tag);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

TEST(FormatarXMLParaSEFAZ, CollapsesOnlyTheFourEmptyAlgorithmElements) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<Transform Algorithm=\"a\">\n</Transform>", "<Transform Algorithm=\"a\"/>"},
      {"<Transform xmlns=\"d\" Algorithm=\"a\"></Transform>", "<Transform xmlns=\"d\" Algorithm=\"a\"/>"},
      {"<CanonicalizationMethod Algorithm=\"c\"> \t\r\n</CanonicalizationMethod><SignatureMethod "
       "Algorithm=\"s\"></SignatureMethod><DigestMethod Algorithm=\"d\"></DigestMethod>",
       "<CanonicalizationMethod Algorithm=\"c\"/><SignatureMethod Algorithm=\"s\"/><DigestMethod Algorithm=\"d\"/>"},
      {"<Transform></Transform>", "<Transform/>"},
      {"<DigestValue></DigestValue><SignatureValue></SignatureValue>",
       "<DigestValue></DigestValue><SignatureValue></SignatureValue>"},
      {"<Transforms></Transforms><Transform>x</Transform><Other></Other>",
       "<Transforms></Transforms><Transform>x</Transform><Other></Other>"},
      {"<Transform a=\"1\"></DigestMethod>", "<Transform a=\"1\"/>"},
      {"<Transform a=\"1\">", "<Transform a=\"1\">"},
      {"", ""},
      {"x<DigestMethod Algorithm=\"d\"></DigestMethod>y<Transform></Transform>z",
       "x<DigestMethod Algorithm=\"d\"/>y<Transform/>z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FormatarXMLParaSEFAZ(c.in), c.out);
  }
}

// The signature check agrees with xmlsec1 on the signed note and on each way of breaking it,
// and names the authority's code.
TEST(ConferirAssinatura, AgreesWithXmlsecAndNamesTheAuthoritysCode) {
  const std::string xml = Fixture("nfce-2itens.xml");
  auto v = Assinar(xml, "infNFe");
  ASSERT_TRUE(v) << v.error().Message();
  const std::string assinada =
      FormatarXMLParaSEFAZ(Envelopar(xml, "infNFe", AssinaturaSerializada(*v, IdDe(xml, "infNFe"))));
  auto trocar = [&](const std::string& de, const std::string& para) {
    std::string s = assinada;
    s.replace(s.find(de), de.size(), para);
    return s;
  };
  struct Caso {
    std::string nome, xml;
    std::vector<std::string> codigos;
  } casos[] = {
      {"assinada", assinada, {}},
      {"alterada depois de assinada", trocar("<nNF>123</nNF>", "<nNF>124</nNF>"), {"297"}},
      {"SignatureValue de outro SignedInfo", trocar(v->SignatureValue, v->SignatureValue.substr(0, 340) + "AAA="),
       {"297"}},
      {"Reference para outro Id", trocar("URI=\"#NFe", "URI=\"#NFx"), {"298", "297"}},
      {"DigestMethod SHA-256", trocar("xmldsig#sha1", "xmlenc#sha256"), {"298", "297"}},
      {"certificado que não é X.509", trocar(v->X509Certificate, "c2lnbmF0dXJl"), {"290"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(VerificarAssinatura(c.xml, "infNFe").Status == 0, c.codigos.empty());
    auto nfe = model::FromXML<model::NFe>(c.xml);
    ASSERT_TRUE(nfe) << nfe.error().Message();
    std::vector<std::string> codigos;
    for (const Rejeicao& r : ConferirAssinatura(c.xml, *nfe)) codigos.push_back(r.CStat);
    EXPECT_EQ(codigos, c.codigos);
  }
}

}  // namespace
}  // namespace tucano::function
