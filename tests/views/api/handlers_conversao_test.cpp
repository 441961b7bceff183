// POST /convln4 and POST /jsontoxml against the running binary.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "function/minify_xml.hpp"
#include "model/schema_check.hpp"
#include "support/server.hpp"

namespace tucano::views::api {
namespace {

using tucano::test::TucanoServer;

std::string Golden() {
  auto golden = function::MinifyXML(testing::ReadTestData("conversao/venda-loja-infNFe.xml"));
  return golden ? *golden : std::string();
}

TEST(ConversaoRoutes, ConvertTheShopSale) {
  TucanoServer srv;
  auto cli = srv.Client();

  auto ln4 = cli.Post("/convln4", testing::ReadTestData("conversao/venda-loja.ln4"), "text/plain");
  ASSERT_TRUE(ln4);
  EXPECT_EQ(ln4->status, 200);
  EXPECT_EQ(ln4->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(ln4->body, Golden());

  auto ln4File = cli.Post("/convln4", TUCANO_SOURCE_DIR "/tests/data/conversao/venda-loja.ln4", "text/plain");
  ASSERT_TRUE(ln4File);
  EXPECT_EQ(ln4File->status, 200);
  EXPECT_EQ(ln4File->body, Golden());

  for (const char* name : {"conversao/venda-loja-ln4.json", "conversao/venda-loja-dto.json"}) {
    SCOPED_TRACE(name);
    auto json = cli.Post("/jsontoxml", testing::ReadTestData(name), "application/json");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 200);
    EXPECT_EQ(json->get_header_value("Content-Type"), "application/xml; charset=UTF-8");
    EXPECT_EQ(json->body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Golden());
  }
  auto jsonFile = cli.Post("/jsontoxml", TUCANO_SOURCE_DIR "/tests/data/conversao/venda-loja-dto.json", "text/plain");
  ASSERT_TRUE(jsonFile);
  EXPECT_EQ(jsonFile->status, 200);
  EXPECT_EQ(jsonFile->body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Golden());
}

TEST(ConversaoRoutes, Errors) {
  TucanoServer srv;
  auto cli = srv.Client();
  struct Case {
    std::string path, body, error;
  };
  const Case cases[] = {
      {"/convln4", "/nao/existe/nota.ln4",
       "Erro ao ler o arquivo LN4: open(/nao/existe/nota.ln4): No such file or directory"},
      {"/convln4", "INCLUIRITEM\nNITEM_H02=1a\n",
       "erro ao processar campo NITEM_H02: nItem_H02 inválido: '1a' não é um número"},
      {"/convln4", "INFCPL_Z03=" + std::string(70000, 'x'),
       "erro ao ler arquivo: linha com 70011 bytes excede o limite de 65535 bytes"},
      {"/jsontoxml", "/nao/existe/nota.txt",
       "Erro ao ler o arquivo JSON: open(/nao/existe/nota.txt): No such file or directory"},
      {"/jsontoxml", R"({"estado":"41"})", "campo Emitente não preenchido no JSON de entrada"},
      {"/jsontoxml", R"({"INCLUIR":{}})", "INCLUIR deve ser um array não vazio"},
      {"/jsontoxml", "não é json", "JSON inválido: erro de sintaxe no byte 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 40));
    auto res = cli.Post(c.path, c.body, "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, nlohmann::json({{"error", c.error}}).dump() + "\n");
  }
  auto get = cli.Get("/convln4");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
}

}  // namespace
}  // namespace tucano::views::api
