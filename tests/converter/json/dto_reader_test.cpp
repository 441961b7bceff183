/*
 * Feeds small JSON notes to ReadNFCeDTO and checks either the record that comes back or the exact
 * Portuguese error text. The accepted inputs cover nested records, key matching and the unwrapping
 * of a note held in an array. The refused ones cover wrong types, syntax, item count and nesting
 * depth. Each test asserts success or failure before it reads the record or the error, because
 * only one of the two is there to read.
 */
#include "converter/json/dto_reader.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tucano::converter::json {
namespace {

TEST(ReadNFCeDTO, ReadsNestedRecordsListsAndTheCardNumber) {
  // The input mixes in three tolerated oddities: a null inside "itens", an unknown member with its
  // own nested content, and a null record. None of them may fail the read.
  auto dto = ReadNFCeDTO(R"({
    "estado": "41", "codigo": "42", "emitente": {"cnpj": "123", "endereco": {"logradouro": "Rua A"}},
    "itens": [{"numero": "1", "tributos": {"icms": {"cst": "00", "baseCalculo": {"valor": "10.00"}}},
               "rastreabilidade": [{"numeroLote": "L1"}, {"numeroLote": "L2"}]}, null],
    "pagamentos": [{"meio": "03", "cartao": {"tipoIntegracao": 2, "bandeiraOperadora": "01"}}],
    "naoExiste": {"qualquer": [1, 2]},
    "destinatario": null
  })");
  ASSERT_TRUE(dto) << dto.error().Message();
  EXPECT_EQ(dto->Estado, "41");
  EXPECT_EQ(dto->Codigo, "42");
  ASSERT_TRUE(dto->Emitente);
  EXPECT_EQ(dto->Emitente->Cnpj, "123");
  ASSERT_TRUE(dto->Emitente->Endereco);
  EXPECT_EQ(dto->Emitente->Endereco->Logradouro, "Rua A");
  // The null entry still counts, so two elements are expected; it becomes an empty record, which
  // the Tributos check on Itens[1] confirms.
  ASSERT_EQ(dto->Itens.size(), 2u);
  // The && chain stops at the first absent level, so the assertion fails cleanly instead of
  // dereferencing an empty member on the next line.
  ASSERT_TRUE(dto->Itens[0].Tributos && dto->Itens[0].Tributos->Icms && dto->Itens[0].Tributos->Icms->BaseCalculo);
  EXPECT_EQ(dto->Itens[0].Tributos->Icms->BaseCalculo->Valor, "10.00");
  ASSERT_EQ(dto->Itens[0].Rastreabilidade.size(), 2u);
  EXPECT_EQ(dto->Itens[0].Rastreabilidade[1].NumeroLote, "L2");
  EXPECT_FALSE(dto->Itens[1].Tributos);
  ASSERT_EQ(dto->Pagamentos.size(), 1u);
  ASSERT_TRUE(dto->Pagamentos[0].Cartao);
  EXPECT_EQ(dto->Pagamentos[0].Cartao->TipoIntegracao, 2);
  EXPECT_FALSE(dto->Destinatario);
}

TEST(ReadNFCeDTO, MatchesKeysIgnoringCasePreferringTheExactKey) {
  auto dto = ReadNFCeDTO(R"({"ESTADO": "35", "Natureza": "VENDA", "numero": "7", "NUMERO": "8",
                             "EMITENTE": {"CNPJ": "1"}})");
  ASSERT_TRUE(dto) << dto.error().Message();
  EXPECT_EQ(dto->Estado, "35");
  EXPECT_EQ(dto->Natureza, "VENDA");
  // Both spellings are present and "NUMERO" comes later, yet the exact key keeps its "7".
  EXPECT_EQ(dto->Numero, "7");
  ASSERT_TRUE(dto->Emitente);
  EXPECT_EQ(dto->Emitente->Cnpj, "1");
}

TEST(ReadNFCeDTO, UnwrapsTheFirstNoteOfAWrappingArray) {
  struct Case {
    std::string input, estado;
  };
  // Mixed-case "Nfce", lower-case "nfe", an empty array and a non-array "NFCE" do not unwrap, so
  // the outer "estado" is used. When "NFE" and "nfce" both hold notes, the result comes from
  // "NFE".
  const Case cases[] = {
      {R"({"NFCE": [{"estado": "41"}, {"estado": "35"}]})", "41"},
      {R"({"nfce": [{"estado": "41"}]})", "41"},
      {R"({"NFE": [{"estado": "43"}], "nfce": [{"estado": "41"}]})", "43"},
      {R"({"Nfce": [{"estado": "41"}], "estado": "12"})", "12"},
      {R"({"NFE": [], "estado": "13"})", "13"},
      {R"({"NFCE": {"estado": "41"}, "estado": "14", "nfe": [{"estado": "1"}]})", "14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto dto = ReadNFCeDTO(c.input);
    ASSERT_TRUE(dto) << dto.error().Message();
    EXPECT_EQ(dto->Estado, c.estado);
  }
}

TEST(ReadNFCeDTO, TypeAndSyntaxErrors) {
  struct Case {
    std::string input, message;
  };
  // Field paths carry no list index, as in "pagamentos.cartao.tipoIntegracao". Syntax positions
  // count bytes from 1: in the trailing-comma case the comma is byte 16 and the offending brace
  // byte 17. The 1e400 case reports the range error although the field also expects text.
  const Case cases[] = {
      {R"({"estado": 41})", R"(JSON inválido: o campo "estado" deve ser texto, recebeu número)"},
      {R"({"emitente": {"endereco": {"cep": true}}})",
       R"(JSON inválido: o campo "emitente.endereco.cep" deve ser texto, recebeu booleano)"},
      {R"({"pagamentos": [{"cartao": {"tipoIntegracao": "2"}}]})",
       R"(JSON inválido: o campo "pagamentos.cartao.tipoIntegracao" deve ser número, recebeu texto)"},
      {R"({"pagamentos": [{"cartao": {"tipoIntegracao": 1.5}}]})",
       R"(JSON inválido: o campo "pagamentos.cartao.tipoIntegracao" deve ser um número inteiro)"},
      {R"({"itens": {"numero": "1"}})", R"(JSON inválido: o campo "itens" deve ser lista, recebeu objeto)"},
      {R"({"itens": ["1"]})", R"(JSON inválido: o campo "itens" deve ser lista de objetos, recebeu texto)"},
      {R"({"emitente": []})", R"(JSON inválido: o campo "emitente" deve ser objeto, recebeu lista)"},
      {R"([1, 2])", "JSON inválido: a nota deve ser um objeto, recebeu lista"},
      {R"({"NFCE": [3]})", "JSON inválido: a nota deve ser um objeto, recebeu número"},
      {R"({"estado": "41",})", "JSON inválido: erro de sintaxe no byte 17"},
      {"", "JSON inválido: erro de sintaxe no byte 1"},
      {R"({"estado": 1e400})", "JSON inválido: número fora do intervalo representável"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto dto = ReadNFCeDTO(c.input);
    ASSERT_FALSE(dto);
    EXPECT_EQ(dto.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace tucano::converter::json

namespace tucano::converter::json {
namespace {

TEST(ReadNFCeDTO, AtMost990ItemsAndNestingLimit) {
  auto items = [](int n) {
    std::string out = R"({"itens": [)";
    // The std::string around the separator makes + join strings, since two character pointers
    // cannot be added. With n = 2 the list holds numbers "1" and "2" with one comma between them.
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"numero": ")" + std::to_string(i + 1) + R"("})";
    return out + "]}";
  };
  auto full = ReadNFCeDTO(items(990));
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ(full->Itens.size(), 990u);
  // One item past the accepted 990 pins the limit from both sides.
  auto over = ReadNFCeDTO(items(991));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "a nota excede o limite de 990 itens do leiaute");

  // Nesting is refused before anything is built, also inside members the note does not know.
  std::string deep = R"({"desconhecido": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto tooDeep = ReadNFCeDTO(deep);
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error().Message(), "JSON inválido: mais de 512 níveis de aninhamento");
  std::string limit = R"({"x": )" + std::string(511, '[') + std::string(511, ']') + "}";
  EXPECT_TRUE(ReadNFCeDTO(limit)) << "512 levels (the object and 511 arrays) are accepted";
}

}  // namespace
}  // namespace tucano::converter::json
