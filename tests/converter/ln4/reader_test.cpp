/*
 * Feeds LN4 text, written as KEY=value lines and bare commands, through ConvLN4toXML and checks
 * the infNFe document or the error message that comes back. Most tests append their lines to kHead
 * and query the result by XPath, so they depend on element names and positions and not on layout.
 * Exact text is compared in the access-key test, the error test and the golden-file test near the
 * end. Order within the input matters throughout, because a field goes to whichever item, part or
 * tax group is current when its line is read.
 */
#include "converter/ln4/reader.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "model/schema_check.hpp"
#include "support/xpath.hpp"

namespace tucano::converter::ln4 {
namespace {

using testing::XPathDoc;

// The issuer and identification lines every note below starts with.
const std::string kHead =
    "INCLUIR\n"
    "CUF_B02=41\nCNF_B03=12345678\nMOD_B06=65\nSERIE_B07=1\nNNF_B08=123\n"
    "DHEMI_B09=2024-03-15T10:00:00-03:00\nTPEMIS_B22=1\nCNPJ_C02=12345678000195\n";

// Uses EXPECT and not ASSERT because GoogleTest's fatal assertions return without a value and so
// need a void function. On a failed conversion the failure is recorded and the document is built
// from an empty string, which avoids dereferencing an absent result.
XPathDoc Read(const std::string& lines) {
  auto xml = ConvLN4toXML(kHead + lines);
  EXPECT_TRUE(xml) << xml.error().Message();
  return XPathDoc(xml ? *xml : std::string());
}

// The key is assembled from the header lines: 41 (cUF), 2403 (year and month), 12345678000195
// (CNPJ), 65, 001, 000000123, 1, 12345678, then the check digit. With weights 2 to 9 from the
// right the sum is 629, which leaves 2 modulo 11, so the digit is 11 - 2 = 9. It replaces the 5
// given by CDV_B23.
TEST(ConvLN4toXML, WritesTheIndentedDocumentWithItsAccessKey) {
  auto xml = ConvLN4toXML(kHead + "CDV_B23=5\nINCLUIRITEM\nNITEM_H02=1\nCPROD_I02=A1\nSALVARITEM\nSALVAR\n");
  ASSERT_TRUE(xml) << xml.error().Message();
  // Fixes attribute order, line breaks and the two-space indentation, none of which the XPath
  // checks below can see.
  EXPECT_TRUE(xml->starts_with("<infNFe Id=\"NFe41240312345678000195650010000001231123456789\" versao=\"4.00\">\n  <ide>\n"))
      << *xml;
  XPathDoc doc(*xml);
  EXPECT_EQ(doc.One("/infNFe/ide/cDV"), "9");
  EXPECT_EQ(doc.One("/infNFe/det/@nItem"), "1");
  EXPECT_EQ(doc.One("/infNFe/det/prod/cProd"), "A1");
  // The item carries no tax lines, yet its ICMS element is still there.
  EXPECT_EQ(doc.Count("/infNFe/det/imposto/ICMS"), 1u);
  // The result must be embeddable: the schema test at the end places it inside an NFe element that
  // supplies the namespace, and an XML declaration in that position would be malformed.
  EXPECT_EQ(xml->find(" xmlns"), std::string::npos);
  EXPECT_EQ(xml->find("<?xml"), std::string::npos);
}

// Even without a SALVAR line the conversion succeeds. The address, totals, transport and payment
// groups exist with no line naming them, while the recipient and the issuer's IE need input to
// appear.
TEST(ConvLN4toXML, EmptyNoteKeepsTheGroupsThatAlwaysExist) {
  auto doc = Read("");
  EXPECT_EQ(doc.Count("/infNFe/det"), 0u);
  EXPECT_EQ(doc.Count("/infNFe/emit/enderEmit"), 1u);
  EXPECT_EQ(doc.Count("/infNFe/total/ICMSTot"), 1u);
  EXPECT_EQ(doc.Count("/infNFe/transp"), 1u);
  EXPECT_EQ(doc.Count("/infNFe/pag"), 1u);
  EXPECT_EQ(doc.Count("/infNFe/dest"), 0u);
  EXPECT_EQ(doc.Count("/infNFe/emit/IE"), 0u);
}

// Keys match in any case and are trimmed, and the split is at the first '=', so "a=b" survives as
// a value. Trimming covers Unicode spaces such as U+00A0 and U+3000 but keeps the inner run of
// spaces in "Loja  do   Zé". For a repeated key the last line wins, which is also how 35 replaces
// the 41 from kHead. Blank lines, unknown keys and lines without '=' are skipped, and the last
// line needs no line end.
TEST(ConvLN4toXML, LineSyntax) {
  auto doc = Read(
      "  cuf_b02 =  35 \r\n"
      "INFCPL_Z03=a=b\r\n"
      "XNOME_C03 = Loja  do   Zé \n"
      "\u00a0XPAIS_C15\u3000=\u2003BRASIL\u00a0\u0085\n"
      "XLGR_C06=\u00e9\n"
      "XFANT_C04=Primeiro\nXFANT_C04=Segundo\n"
      "XCPL_C08=\u00a0Loja\u3000\n"
      "\n   \n"
      "FORMATO_ARQUIVO=LN4\n"
      "linha sem igual\n"
      "SALVAR");
  EXPECT_EQ(doc.One("/infNFe/ide/cUF"), "35");
  EXPECT_EQ(doc.One("/infNFe/infAdic/infCpl"), "a=b");
  EXPECT_EQ(doc.One("/infNFe/emit/xNome"), "Loja  do   Zé");
  EXPECT_EQ(doc.One("/infNFe/emit/enderEmit/xCpl"), "Loja");
  EXPECT_EQ(doc.One("/infNFe/emit/enderEmit/xPais"), "BRASIL");
  EXPECT_EQ(doc.One("/infNFe/emit/xFant"), "Segundo");
  EXPECT_EQ(doc.One("/infNFe/emit/enderEmit/xLgr"), "\u00e9");
}

// INCLUIRITEM starts a new item even when the previous one was not closed by SALVARITEM. The
// lower-case form does nothing, so the description after it lands on item 2. A part opened with no
// fields still yields its element.
TEST(ConvLN4toXML, CommandsAreCaseSensitiveAndItemsFollowEachOther) {
  auto doc = Read(
      "CPROD_I02=antes\n"
      "incluiritem\n"
      "INCLUIRITEM\nCPROD_I02=1\n"
      "INCLUIRITEM\nCPROD_I02=2\n"
      "incluiritem\nXPROD_I04=do segundo\n"
      "INCLUIRPARTE=I80\n");
  // The list holds no "antes": an item field read before the first item is dropped and not saved
  // up for it.
  EXPECT_EQ(doc.All("/infNFe/det/prod/cProd"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(doc.One("/infNFe/det[2]/prod/xProd"), "do segundo");
  EXPECT_EQ(doc.Count("/infNFe/det/prod/rastro"), 1u);
}

// Neither the part commands nor the fields after them may create an item on their own, and none of
// this is an error.
TEST(ConvLN4toXML, PartsBeforeTheFirstItemAreIgnored) {
  auto doc = Read("INCLUIRPARTE=I80\nINCLUIRPARTE=I05G\nINCLUIRPARTE=LA18\nNLOTE_I81=L\nCCREDPRESUMIDO_I05H=X\n");
  EXPECT_EQ(doc.Count("/infNFe/det"), 0u);
  EXPECT_EQ(doc.Count("//rastro|//gCred|//comb"), 0u);
}

// Groups differ in what a field does when no record is open. A lot or a referenced note opens one
// by itself, whereas a presumed credit, an instalment or a payment loses the field once its record
// has been saved.
TEST(ConvLN4toXML, RepeatedGroups) {
  auto doc = Read(
      "INCLUIRITEM\n"
      "NLOTE_I81=L1\nQLOTE_I82=1\n"
      "INCLUIRPARTE=I80\nNLOTE_I81=L2\nSALVARPARTE=I80\n"
      "NLOTE_I81=L3\n"
      "INCLUIRPARTE=LA18\nSALVARPARTE=LA18\n"
      "INCLUIRPARTE=I05G\nCCREDPRESUMIDO_I05H=C1\nSALVARPARTE=I05G\nPCREDPRESUMIDO_I05I=perdido\n"
      "INCLUIRPARTE=NREF\nREFNFE_BA02=R1\nSALVARPARTE=NREF\nREFNFE_BA02=R2\nREFNFE_BA02=R3\n"
      "REFNFE_BB02=P1\nREFNFE_BB02=P2\n"
      "INCLUIRCOBRANCA\nNDUP_Y08=001\nSALVARCOBRANCA\nVDUP_Y10=perdido\nINCLUIRCOBRANCA\nNDUP_Y08=002\n"
      "INCLUIRPARTE=YA\nTPAG_YA02=01\nSALVARPARTE=YA\nVPAG_YA03=perdido\nINCLUIRPARTE=YA\nTPAG_YA02=03\nTBAND_YA06=02\n"
      "QVOL_X27=2\nPESOB_X32=1.500\n"
      "INCLUIR_GPAGANTECIPADO\n");
  // L1 opens a lot without a command, INCLUIRPARTE=I80 adds the second, and L3 opens a third
  // because SALVARPARTE closed the one before it.
  EXPECT_EQ(doc.All("/infNFe/det/prod/rastro/nLote"), (std::vector<std::string>{"L1", "L2", "L3"}));
  EXPECT_EQ(doc.Count("/infNFe/det/prod/comb/origComb"), 1u);
  EXPECT_EQ(doc.All("/infNFe/det/prod/gCred/cCredPresumido"), (std::vector<std::string>{"C1"}));
  EXPECT_EQ(doc.Count("/infNFe/det/prod/gCred/pCredPresumido"), 0u);
  // R2 opens a new reference after the saved R1 and stays current, so R3 overwrites it.
  EXPECT_EQ(doc.All("/infNFe/ide/NFref/refNFe"), (std::vector<std::string>{"R1", "R3"}));
  // Here each line appends, in contrast to NFref above, and the INCLUIR_GPAGANTECIPADO that
  // follows does not discard what was collected.
  EXPECT_EQ(doc.All("/infNFe/ide/gPagAntecipado/refNFe"), (std::vector<std::string>{"P1", "P2"}));
  EXPECT_EQ(doc.All("/infNFe/cobr/dup/nDup"), (std::vector<std::string>{"001", "002"}));
  EXPECT_EQ(doc.Count("//vDup|//vPag"), 0u);
  EXPECT_EQ(doc.All("/infNFe/pag/detPag/tPag"), (std::vector<std::string>{"01", "03"}));
  EXPECT_EQ(doc.One("/infNFe/pag/detPag[2]/card/tBand"), "02");
  // Both volume fields share one vol, created with no command at all.
  EXPECT_EQ(doc.Count("/infNFe/transp/vol"), 1u);
  EXPECT_EQ(doc.One("/infNFe/transp/vol/qVol"), "2");
  EXPECT_EQ(doc.One("/infNFe/transp/vol/pesoB"), "1.500");
}

// The presumed-credit record stays current across INCLUIRITEM: its fields keep going to
// the item that opened it.
TEST(ConvLN4toXML, PresumedCreditStaysWithItsItem) {
  auto doc = Read(
      "INCLUIRITEM\nCST_UB13=000\nINCLUIRPARTE=I05G\nCCREDPRESUMIDO_I05H=C1\n"
      "INCLUIRITEM\nVCREDPRESUMIDO_I05J=9.99\n");
  EXPECT_EQ(doc.One("/infNFe/det[1]/prod/gCred/vCredPresumido"), "9.99");
  EXPECT_EQ(doc.Count("/infNFe/det[2]/prod/gCred"), 0u);
  EXPECT_EQ(doc.Count("//gEstornoCred"), 0u) << "as chaves de gCred não criam gEstornoCred";
}

// The origin is remembered apart from the groups and copied in when a code line creates one. The 0
// read before the first item therefore reaches items 1 and 2, and the 2 read after CST 00 leaves
// ICMS00 alone but applies to ICMS20 and carries on into item 3. Fields go to the group created
// last: a vBC before any code is lost, and one after CST 41 is ignored because ICMS40 takes no
// such field.
TEST(ConvLN4toXML, IcmsGroupsFollowTheOriginAndCode) {
  auto doc = Read(
      "ORIG_N11=0\n"
      "INCLUIRITEM\nVBC_N15=perdido\nCST_N12=41\nVICMSDESON_N28A=1.00\nVBC_N15=ignorado\n"
      "INCLUIRITEM\nCST_N12=00\nORIG_N11=2\nVBC_N15=10.00\nPICMS_N16=18.00\nCST_N12=20\n"
      "INCLUIRITEM\nCSOSN_N12A=400\n"
      "INCLUIRITEM\nCSOSN_N12A=999\nCST_N12=4\nCST_N12=99\n"
      "INCLUIRITEM\nCSOSN_N12A=900\nMODBCST_N18=4\n");
  EXPECT_EQ(doc.One("/infNFe/det[1]/imposto/ICMS/ICMS40/orig"), "0");
  EXPECT_EQ(doc.One("/infNFe/det[1]/imposto/ICMS/ICMS40/CST"), "41");
  EXPECT_EQ(doc.One("/infNFe/det[1]/imposto/ICMS/ICMS40/vICMSDeson"), "1.00");
  EXPECT_EQ(doc.Count("//vBC[.='perdido' or .='ignorado']"), 0u);
  EXPECT_EQ(doc.One("/infNFe/det[2]/imposto/ICMS/ICMS00/orig"), "0");
  EXPECT_EQ(doc.One("/infNFe/det[2]/imposto/ICMS/ICMS00/vBC"), "10.00");
  EXPECT_EQ(doc.One("/infNFe/det[2]/imposto/ICMS/ICMS00/pICMS"), "18.00");
  EXPECT_EQ(doc.One("/infNFe/det[2]/imposto/ICMS/ICMS20/orig"), "2");
  // A second code line opens a second group beside the first, and the values already read are not
  // copied into it.
  EXPECT_EQ(doc.Count("/infNFe/det[2]/imposto/ICMS/ICMS20/vBC"), 0u);
  EXPECT_EQ(doc.One("/infNFe/det[3]/imposto/ICMS/ICMSSN102/CSOSN"), "400");
  EXPECT_EQ(doc.One("/infNFe/det[3]/imposto/ICMS/ICMSSN102/orig"), "2");
  // Codes 999, 4 and 99 match no ICMS group, so the ICMS element stays empty. PIS and COFINS
  // behave differently and fall back to their Outr group.
  EXPECT_EQ(doc.Count("/infNFe/det[4]/imposto/ICMS/*"), 0u);
  EXPECT_EQ(doc.One("/infNFe/det[5]/imposto/ICMS/ICMSSN900/modBCST"), "4");
}

// Codes are compared as text, so "1" is not "01" and ends in COFINSOutr, as an empty code ends in
// PISOutr. Two codes of the same group, 01 and 02, share one PISAliq. With 01 followed by 99 both
// groups exist, and a later pPIS is written to each of them, hence the count of 2.
TEST(ConvLN4toXML, PisAndCofinsGroupsFollowTheCode) {
  struct Case {
    std::string lines, path, want;
  };
  const Case cases[] = {
      {"CST_Q06=49\nVBC_Q07=1\n", "/infNFe/det/imposto/PIS/PISOutr/vBC", "1"},
      {"CST_Q06=07\n", "/infNFe/det/imposto/PIS/PISNT/CST", "07"},
      {"CST_Q06=\n", "count(/infNFe/det/imposto/PIS/PISOutr)", "1"},
      {"CST_Q06=03\nVBC_Q07=1\nVPIS_Q09=0.10\n", "count(/infNFe/det/imposto/PIS/PISQtde/vBC)", "0"},
      {"CST_Q06=03\nVPIS_Q09=0.10\n", "/infNFe/det/imposto/PIS/PISQtde/vPIS", "0.10"},
      {"CST_Q06=01\nCST_Q06=02\n", "count(/infNFe/det/imposto/PIS/PISAliq)", "1"},
      {"CST_Q06=01\nCST_Q06=99\nPPIS_Q08=1.65\n", "count(/infNFe/det/imposto/PIS/*/pPIS)", "2"},
      {"CST_S06=01\nVBC_S07=5\nPCOFINS_S08=7.6\nVCOFINS_S11=0.38\n", "/infNFe/det/imposto/COFINS/COFINSAliq/vCOFINS",
       "0.38"},
      {"CST_S06=08\n", "/infNFe/det/imposto/COFINS/COFINSNT/CST", "08"},
      {"CST_S06=1\n", "/infNFe/det/imposto/COFINS/COFINSOutr/CST", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    auto xml = ConvLN4toXML(kHead + "INCLUIRITEM\n" + c.lines);
    // Stops the whole test, remaining rows included, because the next line dereferences the
    // result.
    ASSERT_TRUE(xml) << xml.error().Message();
    XPathDoc doc(*xml);
    // A path written as "count(...)" asks for a number of nodes. Dropping the 6 characters of the
    // prefix and the closing parenthesis leaves size - 7: "count(//x)" has 10 characters and
    // yields the 3 of "//x".
    if (c.path.starts_with("count(")) {
      EXPECT_EQ(doc.Count(c.path.substr(6, c.path.size() - 7)), std::stoul(c.want)) << *xml;
    } else {
      EXPECT_EQ(doc.One(c.path), c.want) << *xml;
    }
  }
}

// Rows whose effect goes beyond copying a value. cNF is zero-padded to eight digits, becomes 0 for
// text and is clamped to the largest 64-bit integer when too big. An empty IE_C17 still creates
// its element, while an empty XNOME_E04 creates no recipient. A bad NITEM_H02 is ignored while no
// item is open, though inside an item it is an error. Some lines create a whole group, siblings
// included: vDif brings pDif with it.
TEST(ConvLN4toXML, SpecialRows) {
  struct Case {
    std::string lines, path, want;
  };
  const Case cases[] = {
      {"CNF_B03=123\n", "/infNFe/ide/cNF", "00000123"},
      {"CNF_B03=abc\n", "/infNFe/ide/cNF", "00000000"},
      {"CNF_B03=99999999999999999999\n", "/infNFe/ide/cNF", "9223372036854775807"},
      {"IE_C17=\n", "count(/infNFe/emit/IE)", "1"},
      {"IE_C17=9012345678\n", "/infNFe/emit/IE", "9012345678"},
      {"XNOME_E04=\n", "count(/infNFe/dest)", "0"},
      {"XNOME_E04=Maria\n", "/infNFe/dest/xNome", "Maria"},
      {"XLGR_E06=Rua B\n", "/infNFe/dest/enderDest/xLgr", "Rua B"},
      {"NITEM_H02=1a\n", "count(/infNFe/det)", "0"},
      {"INCLUIRITEM\nNITEM_H02=-7\n", "/infNFe/det/@nItem", "-7"},
      {"INCLUIRITEM\nCHAVEACESSO_VC02=K\n", "count(/infNFe/det/imposto/IBSCBS)", "1"},
      {"INCLUIRITEM\nINDDOACAO_UB14A=1\n", "count(/infNFe/det/imposto/IBSCBS/gIBSCBS)", "1"},
      {"INCLUIRITEM\nINDDOACAO_UB14A=1\n", "count(/infNFe/det/imposto/IBSCBS/gIBSCBS/indDoacao)", "0"},
      {"INCLUIRITEM\nVIBSESTCRED_UB117=1\n", "count(/infNFe/det/imposto/IBSCBS)", "0"},
      {"INCLUIRITEM\nVDIF_UB23=1.00\n", "/infNFe/det/imposto/IBSCBS/gIBSCBS/gIBSUF/gDif/vDif", "1.00"},
      {"INCLUIRITEM\nVDIF_UB23=1.00\n", "count(/infNFe/det/imposto/IBSCBS/gIBSCBS/gIBSUF/gDif/pDif)", "1"},
      {"INCLUIRITEM\nPCREDPRES_UB80=1\nPCREDPRES_UB128=2\n",
       "/infNFe/det/imposto/IBSCBS/gCredPresOper/gCBSCredPres/pCredPres", "2"},
      {"INCLUIRITEM\nCST_O09=50\n", "/infNFe/det/imposto/IPI/IPITrib/CST", "50"},
      {"VIBSESTCRED_W59F=1\n", "count(/infNFe/total/IBSCBSTot/gEstornoCred/vCBSEstCred)", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // No item is opened here, unlike in the PIS and COFINS test, so rows that need one start with
    // INCLUIRITEM.
    auto xml = ConvLN4toXML(kHead + c.lines);
    ASSERT_TRUE(xml) << xml.error().Message();
    XPathDoc doc(*xml);
    if (c.path.starts_with("count(")) {
      EXPECT_EQ(doc.Count(c.path.substr(6, c.path.size() - 7)), std::stoul(c.want)) << *xml;
    } else {
      EXPECT_EQ(doc.One(c.path), c.want) << *xml;
    }
  }
}

TEST(ConvLN4toXML, EmptyEmissionDateIsNow) {
  auto xml = ConvLN4toXML("CUF_B02=41\nDHEMI_B09=\n");
  ASSERT_TRUE(xml) << xml.error().Message();
  std::string dh = XPathDoc(*xml).One("/infNFe/ide/dhEmi");
  // The value changes with the clock, so just its form is checked. regex_match must consume the
  // whole string, which rules out fractional seconds and a "Z" in place of the numeric offset.
  EXPECT_TRUE(std::regex_match(dh, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))) << dh;
}

// The effect of INDIEDEST_E16A depends on what was read before it: the destination indicator and
// whether the recipient has a CPF or a CNPJ. kHead has no IE_C17, so an emitIE of 1 in a row
// without that key shows that the "9" line itself added the element.
TEST(ConvLN4toXML, RecipientIndicator) {
  struct Case {
    std::string lines;
    std::string indIEDest, cpf;
    std::size_t dests, emitIE;
  };
  const Case cases[] = {
      // "9" before the recipient waits for it and makes the issuer's IE present.
      {"INDIEDEST_E16A=9\nCPF_E03=12345678909\n", "9", "12345678909", 1, 1},
      {"INDIEDEST_E16A=9\n", "", "", 0, 1},
      {"CPF_E03=12345678909\nINDIEDEST_E16A=9\n", "9", "12345678909", 1, 1},
      // A foreign operation ignores the line.
      {"IDDEST_B11A=3\nINDIEDEST_E16A=1\n", "", "", 0, 0},
      // "1" for a CPF clears the indicator and leaves the issuer's IE alone.
      {"IE_C17=111\nCPF_E03=12345678909\nINDIEDEST_E16A=2\nINDIEDEST_E16A=1\n", "", "12345678909", 1, 1},
      {"CNPJ_E02=11222333000181\nINDIEDEST_E16A=1\n", "1", "", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    auto doc = Read(c.lines);
    EXPECT_EQ(doc.Count("/infNFe/dest"), c.dests);
    EXPECT_EQ(doc.Count("/infNFe/emit/IE"), c.emitIE);
    if (c.dests == 1) {
      // An empty expectation means that the element is absent, not that it is present without
      // text, so the whole list of matches is compared.
      EXPECT_EQ(doc.All("/infNFe/dest/indIEDest"), c.indIEDest.empty() ? std::vector<std::string>{}
                                                                         : std::vector<std::string>{c.indIEDest});
      EXPECT_EQ(doc.All("/infNFe/dest/CPF"),
                c.cpf.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.cpf});
    }
  }
  // The table only counts IE elements; this confirms that the issuer's number also keeps its
  // value.
  EXPECT_EQ(Read("IE_C17=111\nCPF_E03=12345678909\nINDIEDEST_E16A=1\n").One("/infNFe/emit/IE"), "111");
}

// The euro sign tells Windows-1252 from ISO-8859-1, where 0x80 is a control character. The literal
// is split after \xDA because C and A are hex digits and would be read as part of the escape. The
// second input guards against transcoding twice, which would turn each accented letter into two
// characters.
TEST(ConvLN4toXML, WindowsLatinTextIsTranscodedAndUTF8IsUntouched) {
  // "AÇÚCAR" as a Windows point-of-sale program writes it (Ç = 0xC7, Ú = 0xDA, € = 0x80).
  auto doc = Read("INCLUIRITEM\nNITEM_H02=1\nXPROD_I04=A\xC7\xDA" "CAR \x80\nSALVARITEM\n");
  EXPECT_EQ(doc.One("/infNFe/det/prod/xProd"), "AÇÚCAR €");
  auto utf8 = Read("INCLUIRITEM\nNITEM_H02=1\nXPROD_I04=AÇÚCAR\nSALVARITEM\n");
  EXPECT_EQ(utf8.One("/infNFe/det/prod/xProd"), "AÇÚCAR");
}

// The four CNPJ fields and the access key must agree on upper case. In the check digit a letter
// counts as its ASCII code minus 48, so A is 17 and E is 21; the sum is 816, which again leaves 2
// modulo 11 and gives 9.
TEST(ConvLN4toXML, CNPJLettersAreKeptInUpperCase) {
  auto xml = ConvLN4toXML(
      "INCLUIR\nCUF_B02=41\nCNF_B03=12345678\nMOD_B06=65\nSERIE_B07=1\nNNF_B08=123\n"
      "DHEMI_B09=2024-03-15T10:00:00-03:00\nTPEMIS_B22=1\nCNPJ_C02=12abc34501de35\nCNPJ_E02=12abC34501DE35\n"
      "CNPJ_X04=12abc34501de35\nCNPJ_ZD02=12abc34501de35\n");
  ASSERT_TRUE(xml) << xml.error().Message();
  XPathDoc doc(*xml);
  EXPECT_EQ(doc.One("/infNFe/@Id"), "NFe41240312ABC34501DE35650010000001231123456789");
  for (const char* path : {"/infNFe/emit/CNPJ", "/infNFe/dest/CNPJ", "/infNFe/transp/transporta/CNPJ",
                           "/infNFe/infRespTec/CNPJ"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(doc.One(path), "12ABC34501DE35");
  }
}

// The outer part of a field error repeats the key as typed, and the inner part uses the fixed
// spelling nItem_H02. One above the largest 64-bit integer is rejected here, where cNF would be
// clamped. "INFCPL_Z03=" takes 11 bytes, so 65536 - 11 filler characters make a line one byte over
// the limit. In the last row -5 is padded to "-0000005", and the sign then has no place in the
// key.
TEST(ConvLN4toXML, Errors) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"INCLUIRITEM\nnItem_H02 = 1a\n",
       "erro ao processar campo nItem_H02: nItem_H02 inválido: '1a' não é um número"},
      {"INCLUIRITEM\nNITEM_H02=\n", "erro ao processar campo NITEM_H02: nItem_H02 inválido: '' não é um número"},
      {"INCLUIRITEM\nNITEM_H02=9223372036854775808\n",
       "erro ao processar campo NITEM_H02: nItem_H02 inválido: '9223372036854775808' não é um número"},
      {"CUF_B02=41\nINFCPL_Z03=" + std::string(65536 - 11, 'x') + "\n",
       "erro ao ler arquivo: linha com 65536 bytes excede o limite de 65535 bytes"},
      // A key part that is not made of digits cannot form an access key.
      {kHead + "CNF_B03=-5\n",
       "chave de acesso inválida: \"41240312345678000195650010000001231-0000005\" contém caractere que não é "
       "dígito decimal nem letra maiúscula"},

  };
  for (const Case& c : cases) {
    // Cut to 40 characters because one row is a 64 KB line that would flood the failure output.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto xml = ConvLN4toXML(c.text);
    ASSERT_FALSE(xml);
    EXPECT_EQ(xml.error().Message(), c.message);
  }
  // Exactly 65535 bytes are accepted, and neither the carriage return nor the line feed counts
  // towards the limit.
  auto longest = ConvLN4toXML(kHead + "INFCPL_Z03=" + std::string(65535 - 11, 'x') + "\r\n");
  ASSERT_TRUE(longest) << longest.error().Message();
}

}  // namespace
}  // namespace tucano::converter::ln4

namespace tucano::converter::ln4 {
namespace {

// A small shop's sale (three items, one with a lot and a presumed credit, a CPF recipient,
// a card payment, IBS/CBS groups, additional information), written by a point-of-sale
// program with Windows line ends.
TEST(ConvLN4toXML, ShopSaleMatchesTheGoldenDocumentAndTheSchema) {
  auto xml = ConvLN4toXML(testing::ReadTestData("conversao/venda-loja.ln4"));
  ASSERT_TRUE(xml) << xml.error().Message();
  // Compared byte for byte, so a change of indentation or element order fails here even if the
  // document still fits the schema.
  EXPECT_EQ(*xml, testing::ReadTestData("conversao/venda-loja-infNFe.xml"));
  // The schema requires a Signature after infNFe, which the converter does not write. Validation
  // looks at its structure and data types and does not verify any digest or signature.
  const std::string signature =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
      "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#x\"><Transforms><Transform "
      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/><Transform "
      "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms><DigestMethod "
      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue>c2lnbmF0dXJl</DigestValue></Reference>"
      "</SignedInfo><SignatureValue>c2lnbmF0dXJl</SignatureValue><KeyInfo><X509Data><X509Certificate>c2lnbmF0dXJl"
      "</X509Certificate></X509Data></KeyInfo></Signature>";
  // infNFe declares no namespace and inherits this one from NFe; without it the schema would not
  // recognise the elements.
  EXPECT_EQ(testing::ValidateWithSchema("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + *xml + signature +
                                            "</NFe>",
                                        "nfe_v4.00.xsd"),
            "validates");
}

}  // namespace
}  // namespace tucano::converter::ln4

namespace tucano::converter::ln4 {
namespace {

// `n` minimal items.
std::string Items(int n) {
  std::string out;
  // Numbers run from 1 and each item is closed, so n is exactly the number of det elements
  // expected.
  for (int i = 1; i <= n; ++i) out += "INCLUIRITEM\nNITEM_H02=" + std::to_string(i) + "\nCPROD_I02=P\nSALVARITEM\n";
  return out;
}

// Tests both sides of the boundary: 990 items convert and 991 fail. The limit is an error and not
// a truncation, so no partial note is returned.
TEST(ConvLN4toXML, AtMost990Items) {
  auto full = ConvLN4toXML(kHead + Items(990) + "SALVAR\n");
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ(XPathDoc(*full).Count("/infNFe/det"), 990u);

  auto over = ConvLN4toXML(kHead + Items(991) + "SALVAR\n");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "a nota excede o limite de 990 itens do leiaute");
  // Refused at the item beyond the limit, however many follow it.
  auto many = ConvLN4toXML(kHead + Items(5000));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().Message(), "a nota excede o limite de 990 itens do leiaute");
}

}  // namespace
}  // namespace tucano::converter::ln4
