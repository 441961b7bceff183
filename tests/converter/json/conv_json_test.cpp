/*
 * Feeds small JSON notes to ConvJson and inspects the infNFe XML it returns, mostly through XPath.
 * Note supplies the fields an access key needs and each test appends what it is about; Convert
 * does the conversion and parsing for tests that expect success. The larger tests are tables of an
 * input fragment, a path and the wanted value, where the form of the path selects the kind of
 * check. Input may be a file path or the JSON text itself, and both routes are covered.
 */
#include "converter/json/conv_json.hpp"

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "model/schema_check.hpp"
#include "support/xpath.hpp"

namespace tucano::converter::json {
namespace {

using testing::XPathDoc;

// The issuer and identification every note below starts with.
std::string Note(const std::string& rest) {
  // The extra text goes in before the closing brace, so it must be empty or start with a comma. It
  // may repeat a key given here: the later one wins, which IdentityAndDefaults uses to change
  // "codigo".
  return R"({"estado":"41","codigo":"12345678","modelo":"65","serie":"1","numero":"123",)"
         R"("dataEmissao":"2024-03-15T10:00:00-03:00","tipoEmissao":"1","emitente":{"cnpj":"12345678000195"})" +
         rest + "}";
}

XPathDoc Convert(const std::string& json) {
  auto xml = ConvJson(json);
  // EXPECT is used because the ASSERT macros need a function returning void. After a failure an
  // empty string is parsed instead, so the error value is not dereferenced.
  EXPECT_TRUE(xml) << xml.error().Message();
  return XPathDoc(xml ? *xml : std::string());
}

TEST(ConvJson, ShopSaleGivesTheSameDocumentAsItsLN4Form) {
  const std::string path = TUCANO_SOURCE_DIR "/tests/data/conversao/venda-loja-dto.json";
  auto fromPath = ConvJson(path);
  ASSERT_TRUE(fromPath) << fromPath.error().Message();
  EXPECT_EQ(*fromPath, testing::ReadTestData("conversao/venda-loja-infNFe.xml"));
  auto fromText = ConvJson(testing::ReadTestData("conversao/venda-loja-dto.json"));
  ASSERT_TRUE(fromText) << fromText.error().Message();
  EXPECT_EQ(*fromText, *fromPath);
}

TEST(ConvJson, ReadsAFileEndingInTxt) {
  const auto file = std::filesystem::temp_directory_path() / "tucano-conv-json-test.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ConvJson opens it.
  std::ofstream(file) << Note("");
  auto xml = ConvJson(file.string());
  // Removed before the assertion, which would leave the test early on failure and keep the file
  // behind.
  std::filesystem::remove(file);
  ASSERT_TRUE(xml) << xml.error().Message();
  // The key reads 41, 2403, 12345678000195, 65, 001, 000000123, 1, 12345678 and check digit 9.
  // With weights 2 to 9 from the right the weighted sum is 629; 629 modulo 11 is 2, and 11 - 2 =
  // 9.
  EXPECT_EQ(XPathDoc(*xml).One("/infNFe/@Id"), "NFe41240312345678000195650010000001231123456789");
}

TEST(ConvJson, IdentityAndDefaults) {
  auto doc = Convert(Note(R"(,"codigo":"42","digitoVerificador":"7")"));
  EXPECT_EQ(doc.One("/infNFe/ide/cNF"), "42") << "cNF não é completado com zeros";
  EXPECT_EQ(doc.Count("/infNFe/@versao"), 0u);
  EXPECT_EQ(doc.One("/infNFe/emit/IE"), "") << "IE sempre presente";
  EXPECT_EQ(doc.Count("/infNFe/pag|/infNFe/transp|/infNFe/total|/infNFe/infAdic|/infNFe/det"), 0u);
  std::string id = doc.One("/infNFe/@Id");
  // The cDV element must agree with the last character of the key, even here where the short code
  // makes the key shorter than 44 characters.
  EXPECT_EQ(doc.One("/infNFe/ide/cDV"), id.substr(id.size() - 1));

  // An issuer with a CPF only: the key's issuer field is the CPF zero-filled to 14 digits.
  auto cpf = Convert(R"({"estado":"41","codigo":"12345678","modelo":"65","serie":"1","numero":"123",)"
                     R"("dataEmissao":"2024-03-15T10:00:00-03:00","tipoEmissao":"1","emitente":{"cpf":"12345678909"}})");
  EXPECT_EQ(cpf.One("/infNFe/@Id"), "NFe41240300012345678909650010000001231123456781");
}

TEST(ConvJson, CNPJLettersAreKeptInUpperCase) {
  auto doc = Convert(R"({"estado":"41","codigo":"12345678","modelo":"65","serie":"1","numero":"123",)"
                     R"("dataEmissao":"2024-03-15T10:00:00-03:00","tipoEmissao":"1",)"
                     R"("emitente":{"cnpj":"12abc34501de35"},"destinatario":{"cnpj":"12ABC34501de35"},)"
                     R"("responsavelTecnico":{"cpfCnpj":"12abc34501DE35"}})");
  EXPECT_EQ(doc.One("/infNFe/emit/CNPJ"), "12ABC34501DE35");
  EXPECT_EQ(doc.One("/infNFe/dest/CNPJ"), "12ABC34501DE35");
  EXPECT_EQ(doc.One("/infNFe/infRespTec/CNPJ"), "12ABC34501DE35");
  // Letters count as their code minus 48, so 'A' is 17. The weighted sum is 816, which leaves 2
  // modulo 11 and gives 9 again. The key must use the upper-case form, since a lower-case letter
  // would have another value.
  EXPECT_EQ(doc.One("/infNFe/@Id"), "NFe41240312ABC34501DE35650010000001231123456789");
}

// The literal is split after \xDA because C and A are also hexadecimal digits and would otherwise
// be read as part of the escape.
TEST(ConvJson, WindowsLatinInputIsTranscoded) {
  // "AÇÚCAR" as a Windows point-of-sale program writes it (Ç = 0xC7, Ú = 0xDA).
  const std::string json = Note(",\"itens\":[{\"descricao\":\"A\xC7\xDA" "CAR\"}]");
  auto doc = Convert(json);
  EXPECT_EQ(doc.One("/infNFe/det/prod/xProd"), "AÇÚCAR");
}

// In the last input the second element has an issuer object, which is enough to get past this
// check, so the error also shows that the converter does not skip a null to reach it.
TEST(ConvJson, NullNoteIsAnEmptyNote) {
  for (const char* json : {"null", R"({"NFCE":[null]})", R"({"nfe":[null, {"emitente":{}}]})"}) {
    SCOPED_TRACE(json);
    auto xml = ConvJson(json);
    ASSERT_FALSE(xml);
    EXPECT_EQ(xml.error().Message(), "campo Emitente não preenchido no JSON de entrada");
  }
}

TEST(ConvJson, MissingEmissionDateIsNowInTheStatesTime) {
  std::string json = Note("");
  // The erased length is that of the whole member with its comma, so this literal must match the
  // date in Note character for character.
  json.erase(json.find(R"("dataEmissao")"), std::string(R"("dataEmissao":"2024-03-15T10:00:00-03:00",)").size());
  std::string dh = Convert(json).One("/infNFe/ide/dhEmi");
  EXPECT_TRUE(std::regex_match(dh, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))) << dh;
  // On a host whose zone is UTC the time is still the issuer state's (Brasília, "-03:00").
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned. After that, the pointer
  // serves only to tell whether TZ was set at all.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  dh = Convert(json).One("/infNFe/ide/dhEmi");
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  // Checked after TZ is restored, so the changed zone does not reach later tests in the same
  // process.
  EXPECT_TRUE(dh.ends_with("-03:00")) << dh;
}

TEST(ConvJson, TaxGroups) {
  struct Case {
    std::string tributos, path, want;
  };
  // Several rows fix what happens at the edges. CSOSN takes precedence when a CST is also given,
  // and an unknown CSOSN or CST still leaves an ICMS element. CST 40 drops the base, rate and
  // value, so one child remains. A PIS CST of "1" is not read as "01" and falls into PISOutr, as
  // does an empty PIS object.
  const Case cases[] = {
      {R"("icms":{"origem":"0","csosn":"102","cst":"00"})", "name(/infNFe/det/imposto/ICMS/*)", "ICMSSN102"},
      {R"("icms":{"csosn":"999"})", "count(/infNFe/det/imposto/ICMS/*)", "0"},
      {R"("icms":{"cst":"00","baseCalculo":{"valor":"10.00"},"aliquota":"18.00","valor":"1.80"})",
       "/infNFe/det/imposto/ICMS/ICMS00/vICMS", "1.80"},
      {R"("icms":{"cst":"40","baseCalculo":{"valor":"10.00"},"aliquota":"18.00","valor":"1.80"})",
       "count(/infNFe/det/imposto/ICMS/ICMS40/*)", "1"},
      {R"("icms":{"cst":"90","modalidadeBCST":"4","baseCalculoST":{"valor":"5"},"aliquotaST":"1","valorST":"2"})",
       "/infNFe/det/imposto/ICMS/ICMS90/vBCST", "5"},
      {R"("icms":{"cst":"20","aliquota":"12"})", "count(/infNFe/det/imposto/ICMS/ICMS20/pRedBC)", "0"},
      {R"("icms":{"cst":"7"})", "count(/infNFe/det/imposto/ICMS)", "1"},
      {R"("pis":{"cst":"49","valor":"1"})", "/infNFe/det/imposto/PIS/PISOutr/vPIS", "1"},
      {R"("pis":{"cst":"1"})", "/infNFe/det/imposto/PIS/PISOutr/CST", "1"},
      {R"("pis":{})", "count(/infNFe/det/imposto/PIS/PISOutr)", "1"},
      {R"("cofins":{"cst":"03","aliquota":"1","valor":"2"})", "count(/infNFe/det/imposto/COFINS/COFINSQtde/*)", "2"},
      {R"("ipi":{"codigoEnquadramento":"999","cst":"50"})", "/infNFe/det/imposto/IPI/IPINT/CST", "50"},
      {R"("ipi":{"cst":"01","valor":"3"})", "/infNFe/det/imposto/IPI/IPITrib/vIPI", "3"},
      {R"("ipi":{"codigoEnquadramento":"999"})", "count(/infNFe/det/imposto/IPI/*)", "1"},
      {R"("is":{"cstIS":"000","valorIS":"1"})", "/infNFe/det/imposto/IS/vIS", "1"},
      {R"("ibscbs":{"cst":"000","estornoCredito":{}})", "count(/infNFe/det/imposto/IBSCBS/gEstornoCred/*)", "2"},
      {R"("ibscbs":{"creditoPresumidoOperacao":{"creditoPresumidoCBS":{"valorCreditoPresumido":"1"}}})",
       "/infNFe/det/imposto/IBSCBS/gCredPresOper/gCBSCredPres/vCredPres", "1"},
      {R"("ibscbs":{"detalhesIBSCBS":{"cbs":{"diferenca":{"valorDiferenca":"1"}}}})",
       "/infNFe/det/imposto/IBSCBS/gIBSCBS/gCBS/gDif/vDif", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tributos);
    auto xml = ConvJson(Note(R"(,"itens":[{"numero":"1","tributos":{)" + c.tributos + "}}]"));
    ASSERT_TRUE(xml) << xml.error().Message();
    XPathDoc doc(*xml);
    // Strips the six characters of "count(" and the closing parenthesis, hence size minus 7, and
    // passes the bare path to Count.
    if (c.path.starts_with("count(")) {
      EXPECT_EQ(doc.Count(c.path.substr(6, c.path.size() - 7)), std::stoul(c.want)) << *xml;
    } else if (c.path.starts_with("name(")) {
      // The path of a "name(" row is not evaluated. The wanted start tag is searched for in the
      // text, so it must have no attributes, and the count then rules out a second group beside
      // it.
      EXPECT_NE(xml->find("<" + c.want + ">"), std::string::npos) << *xml;
      EXPECT_EQ(doc.Count("/infNFe/det/imposto/ICMS/*"), 1u) << *xml;
    } else {
      EXPECT_EQ(doc.One(c.path), c.want) << *xml;
    }
  }
}

TEST(ConvJson, RecipientCardAndWrappedNotes) {
  struct Case {
    std::string rest, path, want;
  };
  // A card without tipoIntegracao gives "0", and 10 gives ':', the character whose code is 48 +
  // 10. Empty objects can still count: an empty cobranca produces its element.
  const Case cases[] = {
      {R"(,"destinatario":{"cpf":"1","indicadorIEDestinatario":"9"})", "/infNFe/dest/indIEDest", "9"},
      {R"(,"destinatario":{"cpf":"1","indicadorIEDestinatario":"1"})", "/infNFe/dest/indIEDest", "1"},
      {R"(,"pagamentos":[{"meio":"03","cartao":{"tipoIntegracao":2}}])", "/infNFe/pag/detPag/card/tpIntegra", "2"},
      {R"(,"pagamentos":[{"meio":"03","cartao":{}}])", "/infNFe/pag/detPag/card/tpIntegra", "0"},
      {R"(,"pagamentos":[{"meio":"03","cartao":{"tipoIntegracao":10}}])", "/infNFe/pag/detPag/card/tpIntegra", ":"},
      {R"(,"cobranca":{})", "count(/infNFe/cobr)", "1"},
      {R"(,"transporte":{"transportador":{"nome":"T","endereco":{"logradouro":"Rua","cep":"1"}},"volumes":[{},{}]})",
       "/infNFe/transp/transporta/xEnder", "Rua"},
      {R"(,"transporte":{"volumes":[{"quantidade":"1"},{"pesoBruto":"2"}]})", "count(/infNFe/transp/vol)", "2"},
      {R"(,"informacoesAdicionaisFisco":"F")", "/infNFe/infAdic/infAdFisco", "F"},
      {R"(,"total":{"valorNfe":"1"})", "count(/infNFe/total/ICMSTot/*)", "1"},
      {R"(,"versaoManual":"4.00")", "/infNFe/@versao", "4.00"},
      {R"(,"nfRef":[{"chaveAcessoNFe":"A"},{"chaveAcessoNFe":"B"}])", "count(/infNFe/ide/NFref)", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    auto xml = ConvJson(Note(c.rest));
    ASSERT_TRUE(xml) << xml.error().Message();
    XPathDoc doc(*xml);
    if (c.path.starts_with("count(")) {
      EXPECT_EQ(doc.Count(c.path.substr(6, c.path.size() - 7)), std::stoul(c.want)) << *xml;
    } else {
      EXPECT_EQ(doc.One(c.path), c.want) << *xml;
    }
  }
  // Only the first note of the array is converted. The second has another state and no issuer, so
  // using it would change cUF or fail.
  auto wrapped = ConvJson(R"({"NFCE":[)" + Note("") + R"(,{"estado":"35"}]})");
  ASSERT_TRUE(wrapped) << wrapped.error().Message();
  EXPECT_EQ(XPathDoc(*wrapped).One("/infNFe/ide/cUF"), "41");
}

TEST(ConvJson, Errors) {
  struct Case {
    std::string input, message;
  };
  // An empty issuer object passes the issuer check, but a missing or null one does not. "Nfce" in
  // this mixed case is not unwrapped, so the issuer inside it goes unseen. In the last row the
  // refused text is "4x", "2403", "000" for the series and "000000000" for the number; the absent
  // fields add nothing, and the fixed date keeps the message predictable.
  const Case cases[] = {
      {R"({"estado":"41"})", "campo Emitente não preenchido no JSON de entrada"},
      {R"({"estado":"41","emitente":null})", "campo Emitente não preenchido no JSON de entrada"},
      {R"({"Nfce":[{"emitente":{}}]})", "campo Emitente não preenchido no JSON de entrada"},
      {R"({"emitente":{},"pagamentos":[{"cartao":{"tipoIntegracao":"2"}}]})",
       R"(JSON inválido: o campo "pagamentos.cartao.tipoIntegracao" deve ser número, recebeu texto)"},
      {"{", "JSON inválido: erro de sintaxe no byte 2"},
      {"/nao/existe/nota.json", "Erro ao ler o arquivo JSON: open(/nao/existe/nota.json): No such file or directory"},
      {R"({"estado":"4x","dataEmissao":"2024-03-15T10:00:00-03:00","emitente":{}})",
       "chave de acesso inválida: \"4x2403000000000000\" contém caractere que não é dígito decimal nem letra "
       "maiúscula"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto xml = ConvJson(c.input);
    ASSERT_FALSE(xml);
    EXPECT_EQ(xml.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace tucano::converter::json
