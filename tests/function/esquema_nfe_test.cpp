/*
 * Checks the validation of a note against its XML schema and the translation of the validator's
 * messages into Portuguese. ValidarEsquemaNFe takes the XML and a name filter, and returns the
 * findings, each with line, element path and message, together with the leaves the filter
 * selected. Faults in the document are findings within a successful result, so callers must look
 * at Erros as well as at the result itself. Most tests damage a signed note by replacing text and
 * compare what is reported.
 */
#include "function/esquema_nfe.hpp"

#include <gtest/gtest.h>

#include "model/schema_check.hpp"
#include "support/texto.hpp"

namespace tucano::function {
namespace {

using testing::Assinada;
using testing::Trocar;

// A filter that selects no name, for the tests that look only at findings.
bool Nada(std::string_view) { return false; }

TEST(ValidarEsquemaNFe, ASignedNoteIsValidAsForXmllint) {
  ASSERT_TRUE(CarregarEsquemaNFe());
  // The same note is also checked through the test helper, so a difference between the two
  // validators would show here.
  EXPECT_EQ(testing::ValidateWithSchema(Assinada(), "nfe_v4.00.xsd"), "validates");
  auto v = ValidarEsquemaNFe(Assinada(), Nada);
  ASSERT_TRUE(v) << v.error().Message();
  // The streamed message is evaluated only if the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(v->Erros.empty()) << v->Erros.front().Mensagem;
  EXPECT_TRUE(v->Folhas.empty());
}

TEST(ValidarEsquemaNFe, FindingsNameTheElementInPortuguese) {
  struct Case {
    std::string de, para;
    // Each row makes one fault and expects exactly one finding. When an element is missing, the
    // finding names the next one met: without natOp it is mod that is unexpected. The edits leave
    // the signature stale, which is no matter for the schema.
    std::vector<ErroValidacao> erros;
  } cases[] = {
      {"<tpAmb>2</tpAmb>", "<tpAmb>3</tpAmb>",
       {{1, "NFe/infNFe/ide/tpAmb", "o valor '3' não é um dos permitidos: '1', '2'"}}},
      {"<natOp>VENDA</natOp>", "",
       {{1, "NFe/infNFe/ide/mod", "elemento não esperado neste ponto; esperado: natOp"}}},
      {"<cNF>12345678</cNF>", "<cNF>12345678</cNF><bogus>1</bogus>",
       {{1, "NFe/infNFe/ide/bogus", "elemento não esperado neste ponto; esperado: natOp"}}},
      {"<CNPJ>12345678000195</CNPJ>", "<CNPJ>12345678000</CNPJ>",
       {{1, "NFe/infNFe/emit/CNPJ", "o valor '12345678000' não segue o padrão '[0-9A-Z]{12}[0-9]{2}'"}}},
      {"<xNome>EMPRESA TESTE LTDA</xNome>", "<xNome>" + std::string(70, 'X') + "</xNome>",
       {{1, "NFe/infNFe/emit/xNome", "o valor tem 70 caracteres; o máximo é 60"}}},
      {" versao=\"4.00\"", "",
       {{1, "NFe/infNFe", "falta o atributo obrigatório 'versao'"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.de + " -> " + c.para);
    auto v = ValidarEsquemaNFe(Trocar(Assinada(), c.de, c.para), Nada);
    ASSERT_TRUE(v) << v.error().Message();
    // All findings are gathered first so that a wrong count shows what was reported; the
    // comparison by index is then skipped, as it could run past the end.
    std::string todos;
    for (const auto& e : v->Erros) todos += std::to_string(e.Linha) + " " + e.Elemento + ": " + e.Mensagem + "\n";
    EXPECT_EQ(v->Erros.size(), c.erros.size()) << todos;
    if (v->Erros.size() != c.erros.size()) continue;
    for (std::size_t i = 0; i < c.erros.size(); ++i) {
      EXPECT_EQ(v->Erros[i].Linha, c.erros[i].Linha);
      EXPECT_EQ(v->Erros[i].Elemento, c.erros[i].Elemento);
      EXPECT_EQ(v->Erros[i].Mensagem, c.erros[i].Mensagem);
    }
  }
}

TEST(ValidarEsquemaNFe, ItemsAreNumberedInThePathAndLinesCount) {
  std::string xml = Trocar(Assinada(), "<infNFe ", "\n<infNFe ");
  const auto second = xml.find("<det nItem=\"2\">");
  ASSERT_NE(second, std::string::npos);
  const auto cfop = xml.find("<CFOP>", second);
  // The 10 characters replaced are the tag's 6 and the 4 of its value; the new value has the
  // letter O in place of a zero. The path gives the repeated det its position, counted from 1.
  xml.replace(cfop, 10, "<CFOP>51O2");
  auto v = ValidarEsquemaNFe(xml, Nada);
  ASSERT_TRUE(v) << v.error().Message();
  ASSERT_FALSE(v->Erros.empty());
  EXPECT_EQ(v->Erros[0].Linha, 2);
  EXPECT_EQ(v->Erros[0].Elemento, "NFe/infNFe/det[2]/prod/CFOP");
}

// Text that can't be parsed still gives a successful result, with a single finding and an empty
// element path. Only the prefix is compared, since the parser words the rest.
TEST(ValidarEsquemaNFe, MalformedDocumentIsOneFinding) {
  auto v = ValidarEsquemaNFe("<NFe><infNFe>", Nada);
  ASSERT_TRUE(v) << v.error().Message();
  ASSERT_EQ(v->Erros.size(), 1u);
  EXPECT_EQ(v->Erros[0].Linha, 1);
  EXPECT_EQ(v->Erros[0].Elemento, "");
  EXPECT_TRUE(v->Erros[0].Mensagem.starts_with("XML mal formado: ")) << v->Erros[0].Mensagem;
}

TEST(ValidarEsquemaNFe, GathersTheSelectedLeavesAndAttributes) {
  // The filter sees the bare name, so an attribute is selected as "Id" although its path ends in
  // "@Id". Leaves come in document order, which puts this attribute of infNFe ahead of the CNPJ
  // inside it.
  auto v = ValidarEsquemaNFe(Assinada(), [](std::string_view n) { return n == "CNPJ" || n == "Id"; });
  ASSERT_TRUE(v) << v.error().Message();
  std::vector<std::string> caminhos;
  for (const auto& f : v->Folhas) caminhos.push_back(f.Caminho + "=" + f.Texto);
  ASSERT_FALSE(caminhos.empty());
  EXPECT_EQ(caminhos.front(), "NFe/infNFe/@Id=NFe41240312345678000195650010000001231123456789");
  EXPECT_NE(std::find(caminhos.begin(), caminhos.end(), "NFe/infNFe/emit/CNPJ=12345678000195"), caminhos.end());
}

TEST(TraduzirErroEsquema, CommonKindsAndUnknownOnes) {
  const struct {
    // The inputs follow libxml2's wording, with its closing line break. The translation drops that
    // break, the leading element name and the namespaces in braces, but keeps an attribute's name.
    // A message of unknown kind loses the same frame and stays in English, so no finding is lost
    // for want of a translation.
    const char *en, *pt;
  } cases[] = {
      {"Element '{http://www.portalfiscal.inf.br/nfe}gDif': This element is not expected. Expected is one of ( "
       "{http://www.portalfiscal.inf.br/nfe}vIBSUF, {http://www.portalfiscal.inf.br/nfe}gRed ).\n",
       "elemento não esperado neste ponto; esperado um destes: vIBSUF, gRed"},
      {"Element '{http://www.portalfiscal.inf.br/nfe}ide': Missing child element(s). Expected is ( "
       "{http://www.portalfiscal.inf.br/nfe}cMunFG ).\n",
       "falta elemento filho obrigatório: cMunFG"},
      {"Element '{http://www.portalfiscal.inf.br/nfe}cUF': [facet 'length'] The value has a length of '3'; this "
       "differs from the allowed length of '2'.\n",
       "o valor tem 3 caracteres; o tamanho exigido é 2"},
      {"Element '{http://www.portalfiscal.inf.br/nfe}x': [facet 'minLength'] The value has a length of '0'; this "
       "underruns the allowed minimum length of '1'.\n",
       "o valor tem 0 caracteres; o mínimo é 1"},
      {"Element '{http://www.portalfiscal.inf.br/nfe}infNFe', attribute 'versao': [facet 'pattern'] The value '3' "
       "is not accepted by the pattern '4\\.00'.\n",
       "atributo 'versao': o valor '3' não segue o padrão '4\\.00'"},
      {"Element '{http://www.portalfiscal.inf.br/nfe}vNF': 'abc' is not a valid value of the local atomic type.\n",
       "'abc' não é um valor válido para o tipo do campo"},
      {"Element 'NFe': No matching global declaration available for the validation root.\n",
       "elemento raiz desconhecido no esquema (esperado NFe no namespace da NF-e)"},
      {"Element 'x': Something new.\n", "Something new."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    EXPECT_EQ(TraduzirErroEsquema(c.en), c.pt);
  }
}

}  // namespace
}  // namespace tucano::function
