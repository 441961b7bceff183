#include "function/c14n.hpp"

#include <random>

#include <gtest/gtest.h>

#include "model/nfe.hpp"
#include "model/xml.hpp"
#include "support/test_certs.hpp"

namespace tucano::function {
namespace {

const std::string kNS = "http://www.portalfiscal.inf.br/nfe";

// Documents the single-pass route handles: its digest must equal libxml2's.
TEST(Canonicalizar, SinglePassEqualsLibxml2) {
  const std::string nota =
      testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/assinatura/nfce-2itens.xml");
  struct Case {
    const char* name;
    std::string xml, tag;
  } cases[] = {
      {"note", nota, "infNFe"},
      {"signed element is the root", "<infInut Id=\"ID1\" versao=\"4.00\"><a>1</a></infInut>", "infInut"},
      {"own namespace", "<r><infEvento xmlns=\"" + kNS + "\" Id=\"ID1\"><a>1</a></infEvento></r>", "infEvento"},
      {"other default namespace kept", "<r xmlns=\"urn:x\"><infEvento xmlns=\"urn:y\" Id=\"ID1\"><a/></infEvento></r>",
       "infEvento"},
      {"descendant changes and resets the namespace",
       "<infNFe Id=\"N\"><a xmlns=\"urn:a\"><b xmlns=\"urn:a\"><c xmlns=\"\">t</c></b></a><d xmlns=\"" + kNS +
           "\"/></infNFe>",
       "infNFe"},
      {"empty namespace on the element", "<r xmlns=\"urn:r\"><infNFe xmlns=\"\" Id=\"N\"><a/></infNFe></r>", "infNFe"},
      {"attributes sorted, quotes and spacing normalised",
       "<r><infNFe versao='4.00'   Id = \"N&amp;1\" z=\"&lt;&gt;&quot;&apos;\" a=\"x\ty\nz\r\nw\"/></r>", "infNFe"},
      {"character references in attributes", "<r><infNFe Id=\"N\" a=\"&#9;&#10;&#13;&#x41;&#233;\"/></r>", "infNFe"},
      {"text escapes and line ends",
       "<r><infNFe Id=\"N\"><a>&amp;&lt;&gt;&quot;&apos; &#13;&#10;&#x9; a>b\r\nc\rd</a></infNFe></r>", "infNFe"},
      {"white space between elements kept", "<r>\n <infNFe Id=\"N\">\n  <a> 1 </a>\n</infNFe>\n</r>\n", "infNFe"},
      {"declaration", "<?xml version=\"1.0\"?>\n<infNFe Id=\"N\"><a>1</a></infNFe>", "infNFe"},
      {"declaration of UTF-8", "<?xml version='1.0' encoding='utf-8' standalone='yes'?><infNFe Id=\"N\"/>", "infNFe"},
      {"CDATA sections", "<r><infNFe Id=\"N\"><a><![CDATA[x<&>]]y\r\nz\r]]>t<![CDATA[]]></a></infNFe><b><![CDATA[<]]></b></r>",
       "infNFe"},
      {"non-ASCII text", "<r><infNFe Id=\"N\"><x>Contingência Offline — 😀</x></infNFe></r>", "infNFe"},
      {"end tag with space", "<r><infNFe Id=\"N\"><a>1</a ></infNFe ></r>", "infNFe"},
      {"start tag with space", "<r><infNFe Id=\"N\"><a >1</a><b\n>2</b></infNFe></r>", "infNFe"},
      {"first of two", "<r><infEvento Id=\"A\"><x>1</x></infEvento><infEvento Id=\"B\"/></r>", "infEvento"},
      {"nested element with the same name", "<infNFe Id=\"A\"><infNFe Id=\"B\">x</infNFe></infNFe>", "infNFe"},
      {"signature sibling ignored",
       "<NFe xmlns=\"" + kNS + "\"><infNFe Id=\"N\"><a>1</a></infNFe><Signature xmlns=\"http://www.w3.org/2000/09/"
                                "xmldsig#\"><SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/></Signature></NFe>",
       "infNFe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lento = CanonicalizarLibxml(c.xml, c.tag);
    ASSERT_TRUE(lento.has_value()) << lento.error().Message();
    auto rapido = CanonicalizarRapido(c.xml, c.tag);
    ASSERT_TRUE(rapido.has_value());
    EXPECT_EQ(rapido->DigestValue, lento->DigestValue);
    EXPECT_EQ(rapido->Id, lento->Id);
  }
}

// The documents the model writes take the single-pass route, in both layouts.
TEST(Canonicalizar, SinglePassHandlesWhatTheModelWrites) {
  auto inf = model::FromXML<model::InfNFe>(
      testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml"));
  ASSERT_TRUE(inf.has_value()) << inf.error().Message();
  inf->Det.front().Prod->XProd = "CAFÉ \"ESPECIAL\" <500G> & 'PÃO'\tA\nB\rC";
  model::NFe nfe;
  nfe.Xmlns = kNS;
  nfe.InfNFe = std::move(*inf);
  for (auto layout : {model::Layout::Compact, model::Layout::Indented}) {
    const std::string xml = model::ToXML(nfe, layout);
    auto rapido = CanonicalizarRapido(xml, "infNFe");
    ASSERT_TRUE(rapido.has_value()) << xml;
    auto lento = CanonicalizarLibxml(xml, "infNFe");
    ASSERT_TRUE(lento.has_value());
    EXPECT_EQ(rapido->DigestValue, lento->DigestValue);
  }
}

// Random documents in the supported subset (white space inside tags, both quote styles,
// references, default namespace changes, empty-element tags, line ends, non-ASCII text):
// both routes must give the same digest.
TEST(Canonicalizar, SinglePassEqualsLibxml2OnRandomDocuments) {
  std::mt19937 rng(20240315);
  auto pick = [&](std::initializer_list<std::string_view> v) {
    return std::string(*(v.begin() + std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)));
  };
  auto chance = [&](int pct) { return std::uniform_int_distribution<int>(0, 99)(rng) < pct; };
  auto ws = [&] { return pick({"", "", " ", "  ", "\n", "\t", "\r\n"}); };
  auto texto = [&] {
    std::string t;
    for (int i = std::uniform_int_distribution<int>(0, 5)(rng); i > 0; --i) {
      t += pick({"abc", " ", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#13;", "&#xA;", "&#233;", "\r\n", "\r",
                 "\t", ">", "]", "ç", "日本", "\"", "'"});
    }
    return t;
  };
  auto valor = [&](char q) {
    std::string v;
    for (int i = std::uniform_int_distribution<int>(0, 4)(rng); i > 0; --i) {
      v += pick({"x", " ", "&amp;", "&lt;", "&quot;", "&apos;", "&#9;", "&#10;", "&#13;", "\t", "\n", "\r\n", ">",
                 "é"});
      if (q == '"' && v.back() == '"') v.pop_back();
    }
    if (q == '\'') std::replace(v.begin(), v.end(), '\'', 'x');
    if (q == '"') std::replace(v.begin(), v.end(), '"', 'x');
    return v;
  };
  std::function<std::string(int, bool)> elemento = [&](int depth, bool alvo) {
    const std::string nome = alvo ? "infNFe" : pick({"a", "b", "det", "prod", "x-y", "z.1", "_w"});
    std::string tag = "<" + nome;
    std::vector<std::string> nomes = {"versao", "Id", "b", "a", "nItem", "z"};
    std::shuffle(nomes.begin(), nomes.end(), rng);
    const int n = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int i = 0; i < n; ++i) {
      if (alvo && nomes[i] == "Id") continue;
      const char q = chance(50) ? '"' : '\'';
      tag += " " + nomes[i] + ws() + "=" + ws() + q + valor(q) + q;
    }
    if (alvo) tag += " Id=\"NFe1\"";
    if (chance(20)) tag += std::string(" xmlns=\"") + pick({"", "urn:a", "urn:b", kNS.c_str()}) + "\"";
    tag += ws();
    if (depth > 3 || chance(15)) return tag + "/>";
    tag += ">";
    for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i) {
      tag += chance(50) ? texto() : elemento(depth + 1, false);
    }
    return tag + "</" + nome + ws() + ">";
  };
  int recusados = 0;
  for (int i = 0; i < 300; ++i) {
    std::string doc = std::string("<r") + (chance(50) ? " xmlns=\"urn:r\"" : "") + ">" + texto() + elemento(0, false) +
                      elemento(0, true) + texto() + "</r>" + ws();
    // "]]>" may not appear in text (attribute values never hold ']').
    for (auto at = doc.find("]]>"); at != std::string::npos; at = doc.find("]]>")) doc.insert(at + 2, " ");
    SCOPED_TRACE(doc);
    auto lento = CanonicalizarLibxml(doc, "infNFe");
    ASSERT_TRUE(lento.has_value()) << lento.error().Message();
    auto rapido = CanonicalizarRapido(doc, "infNFe");
    if (!rapido) {
      ++recusados;
      continue;
    }
    EXPECT_EQ(rapido->DigestValue, lento->DigestValue);
    EXPECT_EQ(rapido->Id, lento->Id);
    // The element as it stands: both routes give the same bytes, whatever namespace it inherits.
    auto exato = CanonicoRapido(doc, "infNFe");
    auto exatoLento = CanonicoLibxml(doc, "infNFe");
    ASSERT_TRUE(exato.has_value());
    ASSERT_TRUE(exatoLento.has_value()) << exatoLento.error().Message();
    EXPECT_EQ(*exato, *exatoLento);
  }
  // Only documents whose signed element inherits urn:r without its own xmlns are declined.
  EXPECT_LT(recusados, 150);
}

// An element's canonical bytes as it stands (what a signature's SignedInfo is checked with): the
// single pass equals libxml2, renders the inherited default namespace on the element and adds none.
TEST(Canonicalizar, ElementAsItStandsEqualsLibxml2) {
  const std::string nota = testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/sefaz/nfe_proc.xml");
  const std::string dsig = "http://www.w3.org/2000/09/xmldsig#";
  struct Case {
    const char* name;
    std::string xml, tag, esperado;
  } cases[] = {
      {"SignedInfo of a signed note", nota, "SignedInfo", ""},
      {"inherited default namespace rendered",
       "<NFe xmlns=\"" + kNS + "\"><Signature xmlns=\"" + dsig + "\"><SignedInfo><A  b='1'/></SignedInfo></Signature></NFe>",
       "SignedInfo", "<SignedInfo xmlns=\"" + dsig + "\"><A b=\"1\"></A></SignedInfo>"},
      {"no namespace added", "<r><infNFe Id=\"N\"><a>1</a></infNFe></r>", "infNFe", "<infNFe Id=\"N\"><a>1</a></infNFe>"},
      {"no Id needed", "<r><x  z=\"2\" a=\"&#9;\">&amp;\r\n</x></r>", "x", "<x a=\"&#x9;\" z=\"2\">&amp;\n</x>"},
      {"white space kept", "<r xmlns=\"urn:r\">\n<x>\n <y/>\n</x></r>", "x", "<x xmlns=\"urn:r\">\n <y></y>\n</x>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lento = CanonicoLibxml(c.xml, c.tag);
    ASSERT_TRUE(lento.has_value()) << lento.error().Message();
    auto rapido = CanonicoRapido(c.xml, c.tag);
    ASSERT_TRUE(rapido.has_value());
    EXPECT_EQ(*rapido, *lento);
    if (!c.esperado.empty()) {
      EXPECT_EQ(*rapido, c.esperado);
    }
    auto escolhido = CanonicoDoElemento(c.xml, c.tag);
    ASSERT_TRUE(escolhido.has_value());
    EXPECT_EQ(*escolhido, *lento);
  }
  // What the single pass declines still gets libxml2's answer.
  const std::string prefixado = "<ds:S xmlns:ds=\"" + dsig + "\"><ds:SignedInfo><ds:A/></ds:SignedInfo></ds:S>";
  EXPECT_FALSE(CanonicoRapido(prefixado, "SignedInfo").has_value());
  auto prefixadoLento = CanonicoDoElemento(prefixado, "SignedInfo");
  ASSERT_TRUE(prefixadoLento.has_value()) << prefixadoLento.error().Message();
  EXPECT_EQ(*prefixadoLento, "<ds:SignedInfo xmlns:ds=\"" + dsig + "\"><ds:A></ds:A></ds:SignedInfo>");
}

// Anything outside the supported subset, or not well-formed, is left to libxml2.
TEST(Canonicalizar, SinglePassDeclinesWhatItDoesNotHandle) {
  struct Case {
    const char* name;
    std::string xml;
  } cases[] = {
      {"declaration of another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><infNFe Id=\"N\"/>"},
      {"unclosed declaration", "<?xml version=\"1.0\"<infNFe Id=\"N\"/>"},
      {"declaration not at the start", " <?xml version=\"1.0\"?><infNFe Id=\"N\"/>"},
      {"comment", "<r><infNFe Id=\"N\"><!-- c --></infNFe></r>"},
      {"processing instruction", "<r><infNFe Id=\"N\"><?pi x?></infNFe></r>"},
      {"DOCTYPE", "<!DOCTYPE r><r><infNFe Id=\"N\"/></r>"},
      {"prefixed element", "<p:r xmlns:p=\"urn:p\"><infNFe Id=\"N\"/></p:r>"},
      {"prefixed attribute", "<r><infNFe Id=\"N\" xml:lang=\"pt\"/></r>"},
      {"other entity", "<r><infNFe Id=\"N\">&nbsp;</infNFe></r>"},
      {"invalid character reference", "<r><infNFe Id=\"N\">&#1;</infNFe></r>"},
      {"control character", std::string("<r><infNFe Id=\"N\">\x01</infNFe></r>")},
      {"invalid UTF-8", std::string("<r><infNFe Id=\"N\">\xC3\x28</infNFe></r>")},
      {"mismatched end tag", "<r><infNFe Id=\"N\"></infNF></r>"},
      {"unclosed root", "<r><infNFe Id=\"N\"/>"},
      {"two roots", "<r/><r><infNFe Id=\"N\"/></r>"},
      {"text after root", "<r><infNFe Id=\"N\"/></r>x"},
      {"duplicate attribute", "<r><infNFe Id=\"N\" Id=\"M\"/></r>"},
      {"less-than in attribute", "<r><infNFe Id=\"N<\"/></r>"},
      {"]]> in text", "<r><infNFe Id=\"N\">a]]>b</infNFe></r>"},
      {"attributes not separated", "<r><infNFe Id=\"N\"a=\"1\"/></r>"},
      {"no Id", "<r><infNFe/></r>"},
      {"no such element", "<r><outro Id=\"N\"/></r>"},
      {"other inherited namespace", "<r xmlns=\"urn:r\"><infNFe Id=\"N\"><a/></infNFe></r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(CanonicalizarRapido(c.xml, "infNFe").has_value());
  }
}

TEST(Canonicalizar, LibxmlRouteHandlesTheRestAndReportsErrors) {
  auto comentario = CanonicalizarLibxml("<r><infNFe Id=\"N\"><!-- c --><a>1</a></infNFe></r>", "infNFe");
  auto semComentario = CanonicalizarLibxml("<r><infNFe Id=\"N\"><a>1</a></infNFe></r>", "infNFe");
  ASSERT_TRUE(comentario && semComentario);
  EXPECT_EQ(comentario->DigestValue, semComentario->DigestValue) << "comments are not part of the canonical form";

  // The canonical form of <infNFe xmlns="..." Id="N"><a>1</a></infNFe>, digested by openssl.
  const std::string canon = "<infNFe xmlns=\"" + kNS + "\" Id=\"N\"><a>1</a></infNFe>";
  auto oracle = testing::Executar("printf '%s' '" + canon + "' | openssl dgst -sha1 -binary | base64");
  ASSERT_EQ(oracle.Status, 0);
  EXPECT_EQ(semComentario->DigestValue + "\n", oracle.Texto);

  auto ruim = CanonicalizarLibxml("<r>", "infNFe");
  ASSERT_FALSE(ruim.has_value());
  EXPECT_EQ(ruim.error().Message(), "erro ao ler XML: XML inválido na linha 1: Premature end of data in tag r line 1");
}

}  // namespace
}  // namespace tucano::function
