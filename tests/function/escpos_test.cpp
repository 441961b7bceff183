/*
 * Checks the conversion of a note's XML into the byte stream for a receipt printer, and the text
 * cleaner beside it. Most tests build a signed and authorised sample, change a few fields,
 * serialise it with ToXML and pass the text to NFCeToESCPos, which parses it again. One test
 * compares the full stream; the others look only at the part their change affects. A missing block
 * or an unreadable number makes the conversion return an error instead of a stream.
 */
#include "function/escpos.hpp"

#include <gtest/gtest.h>

#include "model/xml.hpp"
#include "support/notas.hpp"

namespace tucano::function {
namespace {

using namespace std::string_literals;

const std::string kSep = "--------------------------------\n";

model::NfeProc Amostra() { return testing::Autorizada(testing::Assinar(testing::AmostraInfNFe())); }

TEST(NFCeToESCPos, SignedNoteByteForByte) {
  const model::NfeProc proc = Amostra();
  auto r = NFCeToESCPos(model::ToXML(proc));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // ESC @ resets the printer, ESC a sets the alignment, ESC E switches bold, ESC d 4 feeds four
  // lines and ESC i cuts. The s suffix is needed because the stream holds zero bytes, at which a
  // plain C string would end. The literals are split after the escapes because a hex escape takes
  // in every hex digit that follows: "\x01" joined to "CNPJ" would swallow the C.
  const std::string esperado =
      "\x1B\x40\x1B\x61\x01"s
      "MERCEARIA BOA VISTA LTDA\n"
      "\x1B\x45\x01"
      "CNPJ: 12345678000195\n"
      "\x1B\x45\x00\x1B\x61\x00"s +
      kSep + "Item     Qtde  Unitario   Total\n" + kSep +
      // a homologation note: the first item carries the authority's text
      "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL   2  R$ 18.90  R$ 37.80\n"
      "LEITE UHT INTEGRAL 1L   6  R$  5.49  R$ 32.94\n"
      "PAO FRANCES KG   1  R$ 14.90  R$ 11.18\n" +
      kSep + "TOTAL: R$81.92\n" + kSep + "\n" + kSep +
      "Data de emissao: " + "15/03/2024 10:30:00" + "\n" +
      "Documento sem valor fiscal \n" + kSep + "\x1B\x64\x04\x1B\x69";
  EXPECT_EQ(*r, esperado);
  // A bare NFe gives the same stream.
  auto bare = NFCeToESCPos(model::ToXML(*proc.NFe));
  ASSERT_TRUE(bare.has_value()) << bare.error().Message();
  EXPECT_EQ(*bare, esperado);
}

// A note with one item; the rest of the stream is checked above.
model::NfeProc UmItem(const std::string& xProd, const std::string& qCom, const std::string& vUnCom,
                      const std::string& vProd) {
  // The fields are changed after signing, so the signature no longer matches the content; the
  // tests still expect a stream, which means the converter does not verify it. The values stay
  // strings, so malformed numbers reach the converter unaltered.
  model::NfeProc proc = Amostra();
  auto& dets = proc.NFe->InfNFe->Det;
  dets.resize(1);
  dets[0].Prod->XProd = xProd;
  dets[0].Prod->QCom = qCom;
  dets[0].Prod->VUnCom = vUnCom;
  dets[0].Prod->VProd = vProd;
  return proc;
}

// Returns the first item line without its line break. The stream must contain the column heading,
// because the result of find is used unchecked.
std::string LinhaDoItem(const std::string& escpos) {
  const std::string cabecalho = "Item     Qtde  Unitario   Total\n" + kSep;
  const auto at = escpos.find(cabecalho) + cabecalho.size();
  return escpos.substr(at, escpos.find('\n', at) - at);
}

TEST(NFCeToESCPos, ItemLines) {
  struct Caso {
    const char* xProd;
    const char* qCom;
    const char* vUnCom;
    const char* vProd;
    const char* linha;
  };
  // The name is padded to 10 characters, then come a space, the quantity in 3 places without
  // decimals, and two amounts in 6 places, each after two spaces and "R$". These are minimum
  // widths: a longer value is not cut but pushes the rest to the right. Padding counts characters,
  // not bytes: "AÇÚCAR" is 6 characters but 8 bytes and gets 4 blanks.
  const Caso cases[] = {
      {"PAO", "1.0000", "3.5", "3.50", "PAO          1  R$  3.50  R$  3.50"},
      {"PAO", "2.5", "1", "2.50", "PAO          2  R$  1.00  R$  2.50"},  // ties to even
      {"PAO", "3.5", "1", "3.50", "PAO          4  R$  1.00  R$  3.50"},
      {"REFRIGERANTE 2L", "1", "9.99", "9.99", "REFRIGERANTE 2L   1  R$  9.99  R$  9.99"},
      {"AÇÚCAR", "1", "4.5", "4.5", "AÇÚCAR       1  R$  4.50  R$  4.50"},  // padded by characters
      {"X", "1000", "1234.567", "1234567.89", "X          1000  R$1234.57  R$1234567.89"},
      {"X", "-1", "0.005", "-0.005", "X           -1  R$  0.01  R$ -0.01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xProd + std::string(" ") + c.qCom);
    auto r = NFCeToESCPos(model::ToXML(UmItem(c.xProd, c.qCom, c.vUnCom, c.vProd)));
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(LinhaDoItem(*r), c.linha);
  }
  // 15 for the name, 1 for the space, 3 for the quantity and twice 4 + 6 for the amounts make 39.
  EXPECT_EQ(LinhaDoItem(*NFCeToESCPos(model::ToXML(UmItem("REFRIGERANTE 2L", "1", "9.99", "9.99")))).size(), 39u);
}

TEST(NFCeToESCPos, NumberErrors) {
  struct Caso {
    const char* qCom;
    const char* vUnCom;
    const char* vProd;
    const char* vNF;
    const char* erro;
  };
  // The numbers are read in the order QCom, VUnCom, VProd, VNF, and the first bad one ends the
  // conversion: the first row has four bad values and reports only QCom. Neither blanks nor an
  // empty total are tolerated.
  const Caso cases[] = {
      {"x", "y", "z", "w", "error converting QCom to float: número decimal inválido: \"x\""},
      {"1", "1,5", "z", "w", "error converting VUnCom to float: número decimal inválido: \"1,5\""},
      {"1", "1", "abc", "w", "error converting VProd to float: número decimal inválido: \"abc\""},
      {"1", "1", "1", "", "error converting VNF to float: número decimal inválido: \"\""},
      {"1", "1", "1", " 2", "error converting VNF to float: número decimal inválido: \" 2\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.erro);
    auto proc = UmItem("PAO", c.qCom, c.vUnCom, c.vProd);
    proc.NFe->InfNFe->Total->ICMSTot->VNF = c.vNF;
    auto r = NFCeToESCPos(model::ToXML(proc));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.erro);
  }
}

TEST(NFCeToESCPos, DocumentErrors) {
  const std::string malformado = "<nfeProc><NFe>";
  auto leitor = model::FromXML<model::NfeProc>(malformado);
  ASSERT_FALSE(leitor.has_value());
  // The parser's message is passed on as it is, so it is compared with what FromXML reports and
  // not with a fixed text.
  EXPECT_EQ(NFCeToESCPos(malformado).error().Message(), leitor.error().Message());

  EXPECT_EQ(NFCeToESCPos("<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"/>").error().Message(),
            "XML inválido: faltam dados obrigatórios (InfNFe)");
  struct Caso {
    void (*tirar)(model::InfNFe&);
    const char* erro;
  };
  // A missing Total and a Total without ICMSTot give the same message. The lambdas capture
  // nothing, which lets them convert to the plain function pointer in Caso.
  const Caso cases[] = {
      {[](model::InfNFe& i) { i.Emit.reset(); }, "XML inválido: faltam dados obrigatórios (emit)"},
      {[](model::InfNFe& i) { i.Ide.reset(); }, "XML inválido: faltam dados obrigatórios (ide)"},
      {[](model::InfNFe& i) { i.Total.reset(); }, "XML inválido: faltam dados obrigatórios (total/ICMSTot)"},
      {[](model::InfNFe& i) { i.Total->ICMSTot.reset(); }, "XML inválido: faltam dados obrigatórios (total/ICMSTot)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.erro);
    auto proc = Amostra();
    c.tirar(*proc.NFe->InfNFe);
    EXPECT_EQ(NFCeToESCPos(model::ToXML(proc)).error().Message(), c.erro);
  }
}

TEST(NFCeToESCPos, IssuerNameInPlainAsciiAndShortDate) {
  auto proc = Amostra();
  proc.NFe->InfNFe->Emit->XNome = "Padaria São João Ltda.";
  proc.NFe->InfNFe->Ide->DhEmi = "2024-03-15";
  auto r = NFCeToESCPos(model::ToXML(proc));
  ASSERT_TRUE(r.has_value());
  // The issuer's name loses its accents and its final point, unlike item names, which keep their
  // accents in the ItemLines cases. A date too short to be reformatted is printed as given.
  EXPECT_TRUE(r->starts_with("\x1B\x40\x1B\x61\x01Padaria Sao Joao Ltda\n\x1B\x45\x01"s)) << *r;
  EXPECT_NE(r->find("Data de emissao: 2024-03-15\n"), std::string::npos);
  EXPECT_TRUE(r->ends_with("\x1B\x64\x04\x1B\x69"));
}

TEST(LimparTexto, PlainAscii) {
  // Accented letters with a mapping become their base letter; other characters outside ASCII, and
  // punctuation, are removed. Blanks are neither removed nor merged, so "5% - #1" leaves two
  // spaces between 5 and 1. Tab, line feed, carriage return and form feed stay, but vertical tab
  // goes. A broken UTF-8 lead byte is dropped alone, without taking the letter after it.
  const std::pair<std::string, std::string> cases[] = {
      {"Padaria São João Ltda.", "Padaria Sao Joao Ltda"},
      {"ÀÁÂÃÄ àáâãä ÇçÈÉÊË èéêë", "AAAAA aaaaa CcEEEE eeee"},
      {"ÌÍÎÏìíîï ÒÓÔÕÖòóôõö ÙÚÛÜùúûü", "IIIIiiii OOOOOooooo UUUUuuuu"},
      {"Ñandu ñ", "andu "},                          // Ñ and ñ are not mapped: removed
      {"Cafe\xCC\x81 A\xCC\x83O", "Cafe AO"},        // combining marks dropped
      {"R$ 10,00 & 5% - #1", "R 1000  5  1"},
      {"tab\there\r\nline\fend\vx", "tab\there\r\nline\fendx"},
      {"日本 € ÿ Ø", "   "},
      {"bad\xFF\xC3utf8", "badutf8"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(limparTexto(in), out);
  }
}

}  // namespace
}  // namespace tucano::function
