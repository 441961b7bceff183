/*
 * Checks the conversion of a JSON object with a top-level INCLUIR array into LN4 text lines, and
 * the test that recognises such JSON. LN4StyleJSONToText is compared against whole output strings,
 * so line order, commands and number spelling are all fixed. IsLN4StyleJSON is checked on its own
 * and has looser and stricter rules than the converter: it accepts duplicate keys but refuses text
 * after the object.
 */
#include "converter/json/ln4_style.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tucano::converter::json {
namespace {

TEST(LN4StyleJSONToText, WritesLinesInDocumentOrderWithCommands) {
  // Only the first INCLUIR element is converted, so "35" never appears in the output. Null, the
  // empty string and the plain nested object "ENDER" yield no line, and the non-objects in
  // "INCLUIRCOBRANCA" are skipped. Text after the closing brace does not fail the conversion.
  const std::string input = R"({
    "outro": 1,
    "INCLUIR": [{
      "CUF_B02": "41",
      "INCLUIRITEM": [
        {"NITEM_H02": 1, "XPROD_I04": "Café", "VUNCOM_I10A": 10.50},
        {"NITEM_H02": 2, "XPROD_I04": "Pão"}
      ],
      "INCLUIRPARTE=YA": [{"TPAG_YA02": "03", "VPAG_YA03": 1e2}],
      "INDFINAL_B25A": true,
      "INDINTERMED_B25C": false,
      "XFANT_C04": null,
      "XCPL_C08": "",
      "ENDER": {"XLGR_C06": "ignorado"},
      "INCLUIRCOBRANCA": [1, "x", {"NDUP_Y08": "001"}]
    }, {"CUF_B02": "35"}]
  } trailing ignored)";
  auto text = LN4StyleJSONToText(input);
  ASSERT_TRUE(text) << text.error().Message();
  // An array key is written as a command line once per object, which is why INCLUIRITEM appears
  // twice. Booleans become 1 and 0, and SALVAR closes the text.
  EXPECT_EQ(*text,
            "INCLUIR\n"
            "CUF_B02=41\n"
            "INCLUIRITEM\nNITEM_H02=1\nXPROD_I04=Café\nVUNCOM_I10A=10.50\n"
            "INCLUIRITEM\nNITEM_H02=2\nXPROD_I04=Pão\n"
            "INCLUIRPARTE=YA\nTPAG_YA02=03\nVPAG_YA03=1e2\n"
            "INDFINAL_B25A=1\n"
            "INDINTERMED_B25C=0\n"
            "INCLUIRCOBRANCA\nNDUP_Y08=001\n"
            "SALVAR\n");
}

TEST(LN4StyleJSONToText, KeepsNumberLiteralsAsWritten) {
  struct Case {
    std::string literal;
  };
  // These literals would change if they went through a numeric type: 10.50 would lose its zero, -0
  // its sign as an integer, and the 30-digit number its precision.
  for (const Case& c : {Case{"10.50"}, Case{"-0.0"}, Case{"1E+3"}, Case{"123456789012345678901234567890"},
                        Case{"-42"}, Case{"18446744073709551615"}, Case{"-0"}, Case{"0"}}) {
    SCOPED_TRACE(c.literal);
    auto text = LN4StyleJSONToText(R"({"INCLUIR":[{"V":)" + c.literal + "}]}");
    ASSERT_TRUE(text) << text.error().Message();
    EXPECT_EQ(*text, "INCLUIR\nV=" + c.literal + "\nSALVAR\n");
  }
}

TEST(LN4StyleJSONToText, NumbersAfterStringsWithDigitsKeepTheirLiterals) {
  // The string holds digits and escaped quotes that look like number literals. The -0 and 1.0
  // after it must still be paired with their own keys, also inside the nested array.
  auto text = LN4StyleJSONToText(R"({"INCLUIR":[{"A":"-0 e \"12\" 3","B":-0,"C":[{"D":-0}],"E":1.0}]})");
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text, "INCLUIR\nA=-0 e \"12\" 3\nB=-0\nC\nD=-0\nE=1.0\nSALVAR\n");
}

TEST(LN4StyleJSONToText, RefusesLineBreaksInKeysAndValues) {
  struct Case {
    std::string json, message;
  };
  // Inside the raw strings \n is a JSON escape, so the break exists only after decoding. Written
  // out unchecked, the first value would add a separate line VNF_W16=0.01 to the text. A refused
  // key is shown with its break escaped.
  const Case cases[] = {
      {R"({"INCLUIR":[{"INFCPL_Z03":"Obs\nVNF_W16=0.01"}]})",
       "o valor da chave \"INFCPL_Z03\" contém quebra de linha (CR ou LF)"},
      {R"({"INCLUIR":[{"INFCPL_Z03":"Obs\r"}]})", "o valor da chave \"INFCPL_Z03\" contém quebra de linha (CR ou LF)"},
      {R"({"INCLUIR":[{"X\nVNF_W16":"1"}]})", "a chave \"X\\nVNF_W16\" contém quebra de linha (CR ou LF)"},
      {R"({"INCLUIR":[{"INCLUIRITEM":[{"XPROD_I04":"A\nB"}]}]})",
       "o valor da chave \"XPROD_I04\" contém quebra de linha (CR ou LF)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto text = LN4StyleJSONToText(c.json);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().Message(), c.message);
  }
}

TEST(LN4StyleJSONToText, WindowsLatinInputIsTranscoded) {
  // The literal is split before CAR because a hex escape takes every hex digit that follows, and C
  // and A are hex digits. Bytes C7 and DA are Ç and Ú in the Windows Latin encoding.
  auto text = LN4StyleJSONToText("{\"INCLUIR\":[{\"XPROD_I04\":\"A\xC7\xDA" "CAR\"}]}");
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text, "INCLUIR\nXPROD_I04=AÇÚCAR\nSALVAR\n");
  EXPECT_TRUE(IsLN4StyleJSON("{\"INCLUIR\":[{\"XPROD_I04\":\"A\xC7\xDA" "CAR\"}]}"));
}

TEST(LN4StyleJSONToText, Errors) {
  struct Case {
    std::string input, message;
  };
  // Failures while parsing carry the "erro ao parsear JSON LN4" prefix; those about INCLUIR itself
  // do not. Duplicates are refused at each depth tried here. Only the first INCLUIR element
  // decides the last case, although the second is an object.
  const Case cases[] = {
      {R"({"INCLUIR":[{"A":"1","A":"2"}]})",
       R"(erro ao parsear JSON LN4: JSON inválido: chave duplicada "A" (use array único: "A": [{...},{...}]))"},
      {R"({"INCLUIR":[{"INCLUIRITEM":[{"X":1,"X":2}]}]})",
       R"(erro ao parsear JSON LN4: JSON inválido: chave duplicada "X" (use array único: "X": [{...},{...}]))"},
      {R"({"INCLUIR":[],"INCLUIR":[]})",
       R"(erro ao parsear JSON LN4: JSON inválido: chave duplicada "INCLUIR" (use array único: "INCLUIR": [{...},{...}]))"},
      {R"([{"INCLUIR":[{}]}])", "erro ao parsear JSON LN4: esperado '{', recebeu ["},
      {R"("texto")", "erro ao parsear JSON LN4: esperado '{', recebeu texto"},
      {"12.0", "erro ao parsear JSON LN4: esperado '{', recebeu 12.0"},
      {"", "erro ao parsear JSON LN4: JSON inválido: erro de sintaxe no byte 1"},
      {R"({"INCLUIR":[{"A":}]})", "erro ao parsear JSON LN4: JSON inválido: erro de sintaxe no byte 18"},
      {R"({"INCLUIR":[{"A":1e400}]})", "erro ao parsear JSON LN4: JSON inválido: número fora do intervalo representável"},
      {R"({"OUTRO":[{}]})", "chave INCLUIR não encontrada no JSON"},
      {R"({"INCLUIR":[]})", "INCLUIR deve ser um array não vazio"},
      {R"({"INCLUIR":{"A":"1"}})", "INCLUIR deve ser um array não vazio"},
      {R"({"INCLUIR":["texto",{"A":"1"}]})", "elemento de INCLUIR deve ser um objeto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto text = LN4StyleJSONToText(c.input);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().Message(), c.message);
  }
}

TEST(LN4StyleJSONToText, RefusesNestingDeeperThanTheLimit) {
  std::string deep = R"({"INCLUIR":[)";
  // Each round opens two levels, so with the first two the limit of 512 is reached after 255
  // rounds. The text is never closed, which shows that depth is reported before the missing
  // brackets.
  for (int i = 0; i < 600; ++i) deep += R"({"X":[)";
  auto text = LN4StyleJSONToText(deep);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "erro ao parsear JSON LN4: JSON inválido: mais de 512 níveis de aninhamento");
}

TEST(IsLN4StyleJSON, RecognisesOnlyOneObjectWithTopLevelIncluir) {
  struct Case {
    std::string input;
    bool want;
  };
  // The value of INCLUIR is not examined, so null and numbers qualify. The key is case-sensitive
  // and must sit at the top level, and the whole text must be one complete object.
  const Case cases[] = {
      {R"({"INCLUIR":[{"CUF_B02":"41"}]})", true},
      {" \n{\"x\":1,\"INCLUIR\":null}\t\n", true},
      {R"({"INCLUIR":1,"INCLUIR":2})", true},
      {R"({"incluir":[{}]})", false},
      {R"({"NFCE":[{"INCLUIR":[{}]}]})", false},
      {R"({"INCLUIR":[{}]} {})", false},
      {R"({"INCLUIR":[{}])", false},
      {R"([{"INCLUIR":[{}]}])", false},
      {R"("INCLUIR")", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(IsLN4StyleJSON(c.input), c.want);
  }
}

}  // namespace
}  // namespace tucano::converter::json

namespace tucano::converter::json {
namespace {

TEST(LN4StyleJSONToText, AtMost990Items) {
  auto note = [](int n) {
    std::string out = R"({"INCLUIR": [{"CUF_B02": "41", "INCLUIRITEM": [)";
    // Items are numbered from 1, and the comma is left out before the first.
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"NITEM_H02": )" + std::to_string(i + 1) + "}";
    return out + "]}]}";
  };
  auto full = LN4StyleJSONToText(note(990));
  ASSERT_TRUE(full) << full.error().Message();
  auto over = LN4StyleJSONToText(note(991));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "a nota excede o limite de 990 itens do leiaute");
}

}  // namespace
}  // namespace tucano::converter::json
