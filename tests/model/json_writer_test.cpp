/*
 * Tests how ToJSON writes the model's records. Answers read from XML are compared whole with
 * golden files, and records built in memory pin down the details: escaping, which empty members
 * are left out, and member names that differ from the field names.
 */
#include <gtest/gtest.h>

#include "model/json.hpp"
#include "model/sefaz.hpp"
#include "model/xml.hpp"
#include "model/schema_check.hpp"

namespace tucano::model {
namespace {

using testing::ReadTestData;

// Reads tests/data/sefaz/<name>.xml into T and writes it as JSON.
template <typename T>
std::string JsonOf(const std::string& name) {
  auto rec = FromXML<T>(ReadTestData("sefaz/" + name + ".xml"));
  EXPECT_TRUE(rec) << rec.error().Message();
  // The golden files end in a newline that ToJSON does not write. A failed read gives an empty
  // text, which then fails the comparison too.
  return rec ? ToJSON(*rec) + "\n" : std::string();
}

TEST(JsonWriter, AnswersMatchTheirGoldenFiles) {
  // The golden files were written by hand from the JSON rules of the records.
  const struct {
    std::string name, json;
  } cases[] = {
      {"nfe_proc", JsonOf<NfeProc>("nfe_proc")},
      {"ret_cons_sit_nfe", JsonOf<RetConsSitNFe>("ret_cons_sit_nfe")},
      {"ret_cons_stat_serv", JsonOf<RetConsStatServ>("ret_cons_stat_serv")},
      {"proc_evento_nfe", JsonOf<ProcEventoNFe>("proc_evento_nfe")},
      {"ret_inut_nfe", JsonOf<RetInutNFe>("ret_inut_nfe")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.json, ReadTestData("sefaz/" + c.name + ".json"));
  }
}

TEST(JsonWriter, EscapesHtmlCharactersAndControls) {
  Ide ide;
  ide.NatOp = "<a> & \"b\" \\ 'c'\n\t\x01 ação \u2028";
  EXPECT_EQ(ToJSON(ide),
            "{\"natureza\":\"\\u003ca\\u003e \\u0026 \\\"b\\\" \\\\ 'c'\\n\\t\\u0001 ação \\u2028\"}");
  // A lone 0xff byte is not valid UTF-8 and comes out as the replacement character.
  ide.NatOp = "x\xff";
  EXPECT_EQ(ToJSON(ide), "{\"natureza\":\"x\\ufffd\"}");
}

TEST(JsonWriter, EmptyLeavesRecordsAndListsAreLeftOut) {
  InfNFe inf;
  EXPECT_EQ(ToJSON(inf), "{}");
  inf.Transp.emplace();
  inf.Det.emplace_back().NItem = "1";
  EXPECT_EQ(ToJSON(inf), "{\"itens\":[{}],\"transp\":{}}");  // nItem of det is not written
}

TEST(JsonWriter, RenamedAndExcludedMembers) {
  ICMS15 g;
  g.AdRemICMS = "1";
  g.VICMSMono = "2";
  // Each value goes out under another field's name: AdRemICMS as motDesICMSST and VICMSMono as
  // adRemICMS. The expected text fixes this mapping.
  EXPECT_EQ(ToJSON(g), "{\"motDesICMSST\":\"1\",\"adRemICMS\":\"2\"}");
  ObsCont obs;
  obs.XCampo = "campo";
  obs.XTexto = "texto";
  EXPECT_EQ(ToJSON(obs), "{\"xTexto\":\"texto\"}");
  ForDia dia;
  dia.Dia = "1";
  dia.Qtde = "2";
  EXPECT_EQ(ToJSON(dia), "{\"ref\":\"2\"}");
  TLocal local;
  local.XNome = "n";
  local.XMun = "m";
  EXPECT_EQ(ToJSON(local), "{\"nome\":\"n\",\"municipio\":\"m\"}");
}

TEST(JsonWriter, AlwaysWrittenMembers) {
  Agropecuario agro;
  // These members are written as null when absent, unlike the optional records above, which
  // disappear.
  EXPECT_EQ(ToJSON(agro), "{\"Defensivo\":null,\"GuiaTransito\":null}");
  agro.GuiaTransito.emplace().NGuia = "7";
  EXPECT_EQ(ToJSON(agro), "{\"Defensivo\":null,\"GuiaTransito\":{\"numeroGuia\":\"7\"}}");
  Emit emit;
  EXPECT_EQ(ToJSON(emit), "{}");
  // Presence decides here, not content: an IE that was set to an empty text is written, one that
  // was not set is left out.
  emit.IE = "";
  EXPECT_EQ(ToJSON(emit), "{\"inscricaoEstadual\":\"\"}");
  TProtNFe prot;
  EXPECT_EQ(ToJSON(prot), "{\"DsSignature\":null}");
  NfeProc proc;
  EXPECT_EQ(ToJSON(proc), "{\"NFe\":null,\"protNFe\":null}");
}

TEST(JsonWriter, RecordsBuiltInMemoryHaveAnEmptyElementName) {
  // This record writes its members even when blank, with TpAmb as the number 0. The element name
  // is filled by reading XML, so here it stays empty.
  RetInutNFe ret;
  EXPECT_EQ(ToJSON(ret),
            "{\"XMLName\":{\"Space\":\"\",\"Local\":\"\"},\"Versao\":\"\",\"InfInut\":{\"XMLName\":{\"Space\":\"\","
            "\"Local\":\"\"},\"TpAmb\":0,\"VerAplic\":\"\",\"CStat\":\"\",\"XMotivo\":\"\",\"CUF\":\"\","
            "\"Ano\":\"\",\"CNPJ\":\"\",\"Mod\":\"\",\"Serie\":\"\",\"NNFIni\":\"\",\"NNFFin\":\"\",\"DhRecbto\":\"\","
            "\"Nprot\":\"\"},"
            "\"XMLNS\":\"\"}");
}

}  // namespace
}  // namespace tucano::model
