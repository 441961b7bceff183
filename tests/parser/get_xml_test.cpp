/*
 * Checks how GetXML recognises its input and what it returns. The input may be LN4 text, either of
 * two JSON forms, XML, or the path of a file holding one of them, and the forms of the shop sale
 * must all give the same compact infNFe. Expected text comes from Golden(), paths from TempFile,
 * and failures are compared by their full message. The remaining tests cover signed documents, the
 * item limit and paths that do not name a regular file.
 */
#include "parser/get_xml.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "function/minify_xml.hpp"
#include "model/schema_check.hpp"

namespace tucano::parser {
namespace {

namespace fs = std::filesystem;

// Minifies the indented test document. If that fails the result is an empty string, so the
// comparisons that use it fail instead of an empty result being dereferenced.
std::string Golden() {
  auto golden = function::MinifyXML(testing::ReadTestData("conversao/venda-loja-infNFe.xml"));
  return golden ? *golden : std::string();
}

// A file in a fresh temporary directory, removed with it.
class TempFile {
 public:
  // The directory is named after the process id, so objects alive at the same time share it, and
  // the first one destroyed removes it for all. Keep them in one scope until the last path has
  // been used.
  TempFile(const std::string& name, const std::string& content)
      : dir_(fs::temp_directory_path() / ("tucano-getxml-" + std::to_string(::getpid()))), path_(dir_ / name) {
    fs::create_directories(dir_);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone reads it.
    std::ofstream(path_, std::ios::binary) << content;
  }
  // Removes whatever else a test put in the directory as well. A symlink is deleted itself, not
  // followed, and a directory that is already gone is no error.
  ~TempFile() { fs::remove_all(dir_); }
  std::string Path() const { return path_.string(); }

 private:
  // The order matters: members are initialised as declared, and path_ is built from dir_.
  fs::path dir_, path_;
};

TEST(GetXML, EveryFormOfTheShopSaleGivesTheCompactDocument) {
  const std::string ln4 = testing::ReadTestData("conversao/venda-loja.ln4");
  const std::string ln4Style = testing::ReadTestData("conversao/venda-loja-ln4.json");
  const std::string dto = testing::ReadTestData("conversao/venda-loja-dto.json");
  const std::string indented = testing::ReadTestData("conversao/venda-loja-infNFe.xml");
  // The extension has to match the content, since each path is read as the form its extension
  // names.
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
    // A failed ASSERT ends the whole test, so later cases do not run; the trace tells which case
    // it was.
    ASSERT_TRUE(xml) << xml.error().Message();
    if (c.name == "NFe sem assinatura") {
      // The NFe wrapper is kept when the input has one; only what is inside it is compacted.
      EXPECT_EQ(*xml, "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + Golden() + "</NFe>");
    } else {
      EXPECT_EQ(*xml, Golden());
    }
  }
}

TEST(GetXML, SignedDocumentsComeBackByteForByte) {
  // Holds what a rewrite would change: an XML declaration, line breaks between elements, an
  // unknown element and self-closed tags. A signature covers the exact content, so such a document
  // must not be rewritten. The Signature is empty, so its presence is enough here.
  const std::string signedXML =
      "<?xml version=\"1.0\"?>\n<nfeProc>\n  <NFe><infNFe Id=\"NFe1\"><extra/></infNFe>"
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/></NFe>\n</nfeProc>\n";
  auto xml = GetXML(signedXML);
  ASSERT_TRUE(xml) << xml.error().Message();
  EXPECT_EQ(*xml, signedXML);
}

TEST(GetXML, UnknownElementsDisappear) {
  // Without a signature the document is rewritten, so both the unknown element and the indentation
  // go.
  auto xml = GetXML("<infNFe Id=\"NFe1\" versao=\"4.00\">\n  <ide><cUF>41</cUF><naoExiste>x</naoExiste></ide>\n</infNFe>");
  ASSERT_TRUE(xml) << xml.error().Message();
  EXPECT_EQ(*xml, "<infNFe Id=\"NFe1\" versao=\"4.00\"><ide><cUF>41</cUF></ide></infNFe>");
}

// The LN4 sale with every key upper-cased ("CUF_B02=41"), as the key table spells them.
std::string Ln4Maiusculo() {
  std::string out;
  std::istringstream in(testing::ReadTestData("conversao/venda-loja.ln4"));
  for (std::string linha; std::getline(in, linha);) {
    // Stops at the equals sign so that values keep their case. A line without one is upper-cased
    // whole.
    for (std::size_t i = 0; i < linha.size() && linha[i] != '='; ++i) {
      // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes,
      // hence the cast to unsigned char.
      linha[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(linha[i])));
    }
    // getline drops the line break, so it is put back; the last line gets one even if the file had
    // none.
    out += linha + "\n";
  }
  return out;
}

TEST(GetXML, DetectionByLineStartFirstCharacterAndExactExtension) {
  // LN4 is a line that starts with the key of ide/cUF, in any case.
  const std::string ln4 = testing::ReadTestData("conversao/venda-loja.ln4");
  // The second input replaces the file's own cUF_B02 line, and anything before it, with a
  // lower-case key that has a blank line and spaces ahead of it and spaces around the equals sign.
  for (const std::string& entrada : {Ln4Maiusculo(), "\n  cuf_b02 = 41\n" + ln4.substr(ln4.find('\n', ln4.find("cUF_B02")))}) {
    SCOPED_TRACE(entrada.substr(0, 40));
    auto xml = GetXML(entrada);
    ASSERT_TRUE(xml) << xml.error().Message();
    EXPECT_EQ(*xml, Golden());
  }
  // A DTO note whose text holds the key is JSON: its first character is "{".
  std::string dto = testing::ReadTestData("conversao/venda-loja-dto.json");
  const std::string obs = "Trocas em ate 7 dias & sem custo. Obrigado pela preferencia!";
  // If the test data loses this sentence the test stops here; replace() at npos would throw.
  ASSERT_NE(dto.find(obs), std::string::npos);
  dto.replace(dto.find(obs), obs.size(), "cUF_B02=35 CNPJ_C02=1");
  // The second form puts a byte order mark, a space and a line break before the brace, so the
  // first character is looked for after these.
  for (const std::string& entrada : {dto, "\xEF\xBB\xBF \n" + dto}) {
    auto marker = GetXML(entrada);
    ASSERT_TRUE(marker) << marker.error().Message();
    EXPECT_NE(marker->find("<infCpl>cUF_B02=35 CNPJ_C02=1</infCpl>"), std::string::npos) << *marker;
    // The state is 41 from the DTO and not 35 from the planted text, so that text was never read
    // as LN4.
    EXPECT_NE(marker->find("<cUF>41</cUF>"), std::string::npos);
  }
  // The key in the middle of a line is not a line start.
  auto meio = GetXML("nota cUF_B02=41\n");
  ASSERT_FALSE(meio);
  EXPECT_EQ(meio.error().Message(), "erro ao converter para XML: formato de entrada desconhecido ou inválido");
  // ".LN4" is not a path.
  auto caps = GetXML("/tmp/nota.LN4");
  ASSERT_FALSE(caps);
  // This is the unknown-format message and not a read error, so the text was not taken as a path.
  EXPECT_EQ(caps.error().Message(), "erro ao converter para XML: formato de entrada desconhecido ou inválido");
}

TEST(GetXML, Errors) {
  struct Case {
    std::string input, message;
  };
  // The start of each message tells the stage that failed. A bad item number in LN4-style JSON
  // reports an LN4 conversion error, as that form goes on through the LN4 step, while a malformed
  // INCLUIR has its own prefix. The value 1a is refused whole, not read as 1.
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
  // Items 1 to 991 are one more than the limit of 990, so this is the smallest note that must be
  // refused.
  for (int i = 1; i <= 991; ++i) items += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>P</cProd></prod></det>";
  for (const std::string& xml : {"<NFe><infNFe versao=\"4.00\">" + items + "</infNFe></NFe>",
                                 "<infNFe versao=\"4.00\">" + items + "</infNFe>"}) {
    // The trace is cut short because 991 items of about 50 characters each make a text of some 50
    // KB.
    SCOPED_TRACE(xml.substr(0, 30));
    auto got = GetXML(xml);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "a nota excede o limite de 990 itens do leiaute");
  }
}

TEST(GetXML, NamedFilesMustBeRegularFiles) {
  // The file itself is not used: the object supplies the directory and clears away the two entries
  // made below.
  TempFile dir("placeholder", "");
  const fs::path base = fs::path(dir.Path()).parent_path();
  const std::string fifo = (base / "fila.xml").string();
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (base / "zero.ln4").string();
  // The link gives the endless device a name ending in .ln4, without which it would not be taken
  // as a path.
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
    // The message quotes the path as given, not the target of the link.
    EXPECT_EQ(xml.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace tucano::parser
