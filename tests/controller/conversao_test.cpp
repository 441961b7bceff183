/*
 * Checks the LN4 and JSON converters against one reference document and against a table of bad
 * inputs. The reference XML is minified first because the converters answer compact XML and the
 * comparison is byte for byte. ConvJSONtoXML takes two layouts, one that mirrors LN4 and one with
 * its own field names, and both must give the same result as the LN4 text.
 */
#include "controller/conversao.hpp"

#include <string>

#include <gtest/gtest.h>

#include "function/minify_xml.hpp"
#include "model/schema_check.hpp"

namespace tucano::controller {
namespace {

// The shop sale's three forms convert to one compact document.
TEST(Conversao, TheThreeFormsOfTheShopSaleGiveTheSameCompactXML) {
  auto golden = function::MinifyXML(testing::ReadTestData("conversao/venda-loja-infNFe.xml"));
  ASSERT_TRUE(golden);
  // Guards the reference itself: attribute order and the missing whitespace matter when strings
  // are compared whole.
  EXPECT_TRUE(golden->starts_with("<infNFe Id=\"NFe41250612345678000195650010000012341102938470\" versao=\"4.00\"><ide>"));

  auto ln4 = ConvLN4toXML(testing::ReadTestData("conversao/venda-loja.ln4"));
  ASSERT_TRUE(ln4) << ln4.error().Message();
  EXPECT_EQ(*ln4, *golden);

  auto ln4Style = ConvJSONtoXML(testing::ReadTestData("conversao/venda-loja-ln4.json"));
  ASSERT_TRUE(ln4Style) << ln4Style.error().Message();
  EXPECT_EQ(*ln4Style, *golden);

  auto dto = ConvJSONtoXML(testing::ReadTestData("conversao/venda-loja-dto.json"));
  ASSERT_TRUE(dto) << dto.error().Message();
  EXPECT_EQ(*dto, *golden);
}

TEST(Conversao, ErrorsPassUnchanged) {
  struct Case {
    std::string input, message;
    bool json;
  };
  // The same bad item number is given as LN4 and as JSON and must produce the same message, so the
  // layout does not alter the field error.
  const Case cases[] = {
      {"INCLUIRITEM\nNITEM_H02=x\n", "erro ao processar campo NITEM_H02: nItem_H02 inválido: 'x' não é um número", false},
      {R"({"INCLUIR":[{"INCLUIRITEM":[{"NITEM_H02":"x"}]}]})",
       "erro ao processar campo NITEM_H02: nItem_H02 inválido: 'x' não é um número", true},
      {R"({"INCLUIR":[]})", "INCLUIR deve ser um array não vazio", true},
      {R"({"INCLUIR":[{"A":1,"A":2}]})",
       R"(erro ao parsear JSON LN4: JSON inválido: chave duplicada "A" (use array único: "A": [{...},{...}]))", true},
      {R"({"estado":"41"})", "campo Emitente não preenchido no JSON de entrada", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The json flag picks the converter, since nothing in the table's text is used to tell the
    // formats apart.
    auto xml = c.json ? ConvJSONtoXML(c.input) : ConvLN4toXML(c.input);
    ASSERT_FALSE(xml);
    EXPECT_EQ(xml.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace tucano::controller
