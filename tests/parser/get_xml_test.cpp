#include "parser/get_xml.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "function/minify_xml.hpp"
#include "model/schema_check.hpp"

namespace tucano::parser {
namespace {

namespace fs = std::filesystem;

std::string Golden() {
  auto golden = function::MinifyXML(testing::ReadTestData("conversao/venda-loja-infNFe.xml"));
  return golden ? *golden : std::string();
}

// A file in a fresh temporary directory, removed with it.
class TempFile {
 public:
  TempFile(const std::string& name, const std::string& content)
      : dir_(fs::temp_directory_path() / ("tucano-getxml-" + std::to_string(::getpid()))), path_(dir_ / name) {
    fs::create_directories(dir_);
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { fs::remove_all(dir_); }
  std::string Path() const { return path_.string(); }

 private:
  fs::path dir_, path_;
};

TEST(GetXML, EveryFormOfTheShopSaleGivesTheCompactDocument) {
  const std::string ln4 = testing::ReadTestData("conversao/venda-loja.ln4");
  const std::string ln4Style = testing::ReadTestData("conversao/venda-loja-ln4.json");
  const std::string dto = testing::ReadTestData("conversao/venda-loja-dto.json");
  const std::string indented = testing::ReadTestData("conversao/venda-loja-infNFe.xml");
  TempFile ln4File("nota.ln4", ln4), jsonFile("nota.json", dto), xmlFile("nota.xml", indented);
  struct Case {
    std::string name, input;
  };
  const Case cases[] = {
      {"LN4", ln4},
      {"arquivo .ln4", ln4File.Path()},
      {"JSON LN4", ln4Style},
      {"JSON DTO", dto},
      {"arquivo .json", jsonFile.Path()},
      {"infNFe indentado", indented},
      {"arquivo .xml", xmlFile.Path()},
      {"NFe sem assinatura", "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + indented + "</NFe>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto xml = GetXML(c.input);
    ASSERT_TRUE(xml) << xml.error().Message();
    if (c.name == "NFe sem assinatura") {
      EXPECT_EQ(*xml, "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + Golden() + "</NFe>");
    } else {
      EXPECT_EQ(*xml, Golden());
    }
  }
}

TEST(GetXML, SignedDocumentsComeBackByteForByte) {
  const std::string signedXML =
      "<?xml version=\"1.0\"?>\n<nfeProc>\n  <NFe><infNFe Id=\"NFe1\"><extra/></infNFe>"
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/></NFe>\n</nfeProc>\n";
  auto xml = GetXML(signedXML);
  ASSERT_TRUE(xml) << xml.error().Message();
  EXPECT_EQ(*xml, signedXML);
}

TEST(GetXML, UnknownElementsDisappear) {
  auto xml = GetXML("<infNFe Id=\"NFe1\" versao=\"4.00\">\n  <ide><cUF>41</cUF><naoExiste>x</naoExiste></ide>\n</infNFe>");
  ASSERT_TRUE(xml) << xml.error().Message();
  EXPECT_EQ(*xml, "<infNFe Id=\"NFe1\" versao=\"4.00\"><ide><cUF>41</cUF></ide></infNFe>");
}

TEST(GetXML, DetectionIsByMarkerAndExactExtension) {
  // Upper-case keys without "cUF_B02=" are not taken for LN4.
  auto upper = GetXML("CUF_B02=41\nCNPJ_C02=1\n");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().Message(), "erro ao converter para XML: formato de entrada desconhecido ou inválido");
  // A DTO note whose text holds the LN4 marker is read as LN4.
  auto marker = GetXML(R"({"emitente":{"cnpj":"1"},"informacoesAdicionais":"cUF_B02=41"})");
  ASSERT_TRUE(marker) << marker.error().Message();
  EXPECT_EQ(marker->find("<CNPJ>1</CNPJ>"), std::string::npos);
  // ".LN4" is not a path.
  auto caps = GetXML("/tmp/nota.LN4");
  ASSERT_FALSE(caps);
  EXPECT_EQ(caps.error().Message(), "erro ao converter para XML: formato de entrada desconhecido ou inválido");
}

TEST(GetXML, Errors) {
  struct Case {
    std::string input, message;
  };
  const Case cases[] = {
      {"/nao/existe/nota.ln4", "erro ao ler o arquivo LN4: open(/nao/existe/nota.ln4): No such file or directory"},
      {"/nao/existe/nota.json", "erro ao ler o arquivo JSON: open(/nao/existe/nota.json): No such file or directory"},
      {"/nao/existe/nota.xml", "erro ao ler o arquivo XML: open(/nao/existe/nota.xml): No such file or directory"},
      {"cUF_B02=41\nINCLUIRITEM\nNITEM_H02=1a\n",
       "erro ao converter LN4 para XML: erro ao processar campo NITEM_H02: nItem_H02 inválido: '1a' não é um número"},
      {R"({"INCLUIR":["x"]})", "erro ao converter JSON LN4-style: elemento de INCLUIR deve ser um objeto"},
      {R"({"INCLUIR":[{"INCLUIRITEM":[{"NITEM_H02":"z"}]}]})",
       "erro ao converter LN4 para XML: erro ao processar campo NITEM_H02: nItem_H02 inválido: 'z' não é um número"},
      {R"({"estado":"41"})", "erro ao converter JSON para XML: campo Emitente não preenchido no JSON de entrada"},
      {"<nfeProc><NFe/></nfeProc>", "erro ao converter para XML: formato de entrada desconhecido ou inválido"},
      {"qualquer coisa", "erro ao converter para XML: formato de entrada desconhecido ou inválido"},
      {"", "erro ao converter para XML: formato de entrada desconhecido ou inválido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto xml = GetXML(c.input);
    ASSERT_FALSE(xml);
    EXPECT_EQ(xml.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace tucano::parser

namespace tucano::parser {
namespace {

TEST(GetXML, NoteWithMoreThan990ItemsIsRefusedByName) {
  std::string items;
  for (int i = 1; i <= 991; ++i) items += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>P</cProd></prod></det>";
  for (const std::string& xml : {"<NFe><infNFe versao=\"4.00\">" + items + "</infNFe></NFe>",
                                 "<infNFe versao=\"4.00\">" + items + "</infNFe>"}) {
    SCOPED_TRACE(xml.substr(0, 30));
    auto got = GetXML(xml);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "a nota excede o limite de 990 itens do leiaute");
  }
}

TEST(GetXML, NamedFilesMustBeRegularFiles) {
  TempFile dir("placeholder", "");
  const fs::path base = fs::path(dir.Path()).parent_path();
  const std::string fifo = (base / "fila.xml").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (base / "zero.ln4").string();
  fs::create_symlink("/dev/zero", zero);
  struct Case {
    std::string input, message;
  };
  const Case cases[] = {
      {fifo, "erro ao ler o arquivo XML: open(" + fifo + "): não é um arquivo regular"},
      {zero, "erro ao ler o arquivo LN4: open(" + zero + "): não é um arquivo regular"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto xml = GetXML(c.input);  // returns at once: nothing waits for a writer or reads a device
    ASSERT_FALSE(xml);
    EXPECT_EQ(xml.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace tucano::parser
