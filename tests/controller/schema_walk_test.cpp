// The schema walk over the input keys: every LN4 key is set in a note that carries the
// smallest realistic set of keys its group needs (one case per group, on top of a minimal
// sale), and every case is converted, signed with the test certificate and validated
// against the official schema (nfe_v4.00.xsd). A coverage check makes sure that the cases,
// together, set every key of the LN4 field table. The same walk runs over the fields of the
// DTO-style JSON note, where every text a case sets must also land in the signed note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/conversao.hpp"
#include "converter/ln4/field_table.hpp"
#include "services/assinar_xml.hpp"
#include "support/notas.hpp"
#include "support/schema_validator.hpp"
#include "support/test_certs.hpp"

namespace tucano::controller {
namespace {

// Both walks sign with this one configuration, the LN4 cases through SignAndValidate and the DTO
// cases directly.
config::ConfigNfce Cfg() { return testing::ConfigAssinatura(); }

// Signs the infNFe and validates the signed NFe; "" when it is valid, else what failed.
std::string SignAndValidate(const std::string& infNFe) {
  // The outcome is returned as text and not asserted here, so the caller compares it with "" and
  // GoogleTest prints the reason next to the name of the case.
  auto signed_ = services::AssinarXML(infNFe, Cfg());
  // The prefix separates a failure to sign from a schema error, which would otherwise look alike
  // in the test output.
  if (!signed_) return "assinatura: " + signed_.error().Message();
  // The validation takes the signed document and not the infNFe that came in, so a signature in
  // the wrong place or form is reported as well.
  const std::string errors = testing::SchemaValidator::Get("nfe_v4.00.xsd").Validate(signed_->XML);
  // The document is added after the errors because a schema message alone seldom shows which input
  // line produced the element.
  return errors.empty() ? "" : errors + "\n" + signed_->XML;
}

// ---- LN4 -------------------------------------------------------------------------------

// A minimal sale: identification, issuer, one item (ICMS 00, PIS and COFINS not taxed),
// totals, no transport, one cash payment. A case adds lines to the head, the product, the
// item and the tail, and may replace the ICMS, PIS or COFINS lines of the item.
constexpr const char* kHead =
    "INCLUIR\ncUF_B02=41\ncNF_B03=10293847\nnatOp_B04=VENDA\nmod_B06=65\nserie_B07=1\nnNF_B08=1234\n"
    "dhEmi_B09=2025-06-10T14:32:05-03:00\ntpNF_B11=1\nidDest_B11A=1\ncMunFG_B12=4106902\ntpImp_B21=4\n"
    "tpEmis_B22=1\ntpAmb_B24=2\nfinNFe_B25=1\nindFinal_B25A=1\nindPres_B25B=1\nprocEmi_B26=0\nverProc_B27=PDV 1\n"
    "CNPJ_C02=12345678000195\nxNome_C03=MERCEARIA BOA VISTA LTDA\nxLgr_C06=RUA DAS FLORES\nnro_C07=123\n"
    "xBairro_C09=CENTRO\ncMun_C10=4106902\nxMun_C11=CURITIBA\nUF_C12=PR\nCEP_C13=80010000\nIE_C17=9012345678\n"
    "CRT_C21=3\n";
// INCLUIRITEM opens the item and nothing here closes it. Note() writes SALVARITEM after the tax
// lines and the case's own item lines, so everything added in between belongs to this item.
constexpr const char* kProd =
    "INCLUIRITEM\nnItem_H02=1\ncProd_I02=1001\ncEAN_I03=SEM GTIN\nxProd_I04=CAFE TORRADO 500G\nNCM_I05=09012100\n"
    "CFOP_I08=5102\nuCom_I09=UN\nqCom_I10=1.0000\nvUnCom_I10A=10.00\nvProd_I11=10.00\ncEANTrib_I12=SEM GTIN\n"
    "uTrib_I13=UN\nqTrib_I14=1.0000\nvUnTrib_I14A=10.00\nindTot_I17B=1\n";
// 10.00 at 19.00 % gives 1.90. The same base and tax are repeated in vBC_W03 and vICMS_W04 of
// kTotals, so change them together to keep the minimal sale consistent.
constexpr const char* kIcms = "orig_N11=0\nCST_N12=00\nmodBC_N13=3\nvBC_N15=10.00\npICMS_N16=19.00\nvICMS_N17=1.90\n";
// PIS is kept apart from COFINS and ICMS so that a case can replace one tax group and leave the
// other two as they are.
constexpr const char* kPis = "CST_Q06=04\n";
constexpr const char* kCofins = "CST_S06=04\n";
// These totals fit the minimal sale. Cases that change the item's taxes leave them alone: "ICMS
// 60" has no ICMS value, yet vICMS_W04 stays at 1.90. That works because an XML schema checks
// structure and formats, not sums. The freight mode closes the block, so the carrier lines of a
// case's tail come right after it.
constexpr const char* kTotals =
    "vBC_W03=10.00\nvICMS_W04=1.90\nvICMSDeson_W04A=0.00\nvFCP_W04H=0.00\nvBCST_W05=0.00\nvST_W06=0.00\n"
    "vFCPST_W06A=0.00\nvFCPSTRet_W06B=0.00\nvProd_W07=10.00\nvFrete_W08=0.00\nvSeg_W09=0.00\nvDesc_W10=0.00\n"
    "vII_W11=0.00\nvIPI_W12=0.00\nvIPIDevol_W12A=0.00\nvPIS_W13=0.00\nvCOFINS_W14=0.00\nvOutro_W15=0.00\n"
    "vNF_W16=10.00\nmodFrete_X02=9\n";
// The payment is a part of its own, opened and closed by the YA commands. Its 10.00 pays the
// vNF_W16 of kTotals in full, so no change is needed.
constexpr const char* kPayment = "INCLUIRPARTE=YA\ntPag_YA02=01\nvPag_YA03=10.00\nSALVARPARTE=YA\n";

// The IBS/CBS of the item with its rate groups, the base of the reform cases.
#define IBSCBS                                                                                             \
  "CST_UB13=000\ncClassTrib_UB14=000001\nvBC_UB16=10.00\npIBSUF_UB18=0.1000\nvIBSUF_UB35=0.01\n"             \
  "pIBSMun_UB37=0.0000\nvIBSMun_UB54=0.00\nvIBS_UB54A=0.01\npCBS_UB56=0.9000\nvCBS_UB67=0.09\n"
// The value of the state's regular IBS is left out on purpose. Two keys can carry it,
// vTribRegIBSUF_UB72 and vTribRegIBSUF_UB68, and each of the two cases that use this macro adds
// one of them. Both macros expand to string literals, so the compiler joins them with the literals
// written beside them, without any operator.
#define TRIB_REGULAR                                                                                        \
  "CSTReg_UB69=000\ncClassTribReg_UB70=000001\npAliqEfetRegIBSUF_UB71=0.1000\n"                            \
  "pAliqEfetRegIBSMun_UB72A=0.0000\nvTribRegIBSMun_UB72B=0.00\npAliqEfetRegCBS_UB72C=0.9000\n"              \
  "vTribRegCBS_UB72D=0.09\n"

// The cases use designated initialisers, which C++ accepts only in the order of declaration, so
// moving a field here breaks the table. The defaults describe the minimal sale: an empty text adds
// nothing, and a null pointer keeps the standard lines. A case therefore names only what it
// changes.
struct Ln4Case {
  // Shown in the failure messages of both LN4 tests; it has no effect on the note.
  const char* name;
  // Added after kHead and before the item opens, so this is the place for identification,
  // references, issuer and consumer lines.
  const char* head = "";
  // Follows the product lines and comes before the taxes. Groups such as the batch data bring
  // their own INCLUIRPARTE and SALVARPARTE commands.
  const char* prod = "";
  // Null and empty differ: null keeps kIcms, while an empty text would leave the item without ICMS
  // lines. A replacement has to be complete, starting with the origin, because nothing of kIcms
  // remains.
  const char* icms = nullptr;  // replaces kIcms
  const char* pis = nullptr;   // replaces kPis
  const char* cofins = nullptr;  // replaces kCofins
  // Comes after the three standard taxes but before SALVARITEM. IPI, Imposto Seletivo, IBS and
  // CBS, and the item's notes are set from here.
  const char* item = "";
  // Comes after the totals and before the payment, so it can extend the totals or add carrier,
  // billing and information lines.
  const char* tail = "";
  // A replacement brings its own part commands. In the card case the sale of 10.00 is paid with
  // 20.00, and vTroco_YA09=10.00 stands after SALVARPARTE because the change belongs to the
  // payment as a whole, not to one part.
  const char* payment = nullptr;  // replaces kPayment
};

// Builds the text by joining fragments in the order of the layout: head, product, taxes, item
// extras, totals, tail, payment. No separator is inserted, so every fragment must end with a line
// break; without it, its last value would run into the next key.
std::string Note(const Ln4Case& c) {
  std::string s = kHead;
  s += c.head;
  s += kProd;
  s += c.prod;
  // The test is for null, not for empty, so each tax falls back to its standard lines
  // independently. "PIS e COFINS tributados" replaces two of them and keeps the standard ICMS.
  s += c.icms ? c.icms : kIcms;
  s += c.pis ? c.pis : kPis;
  s += c.cofins ? c.cofins : kCofins;
  s += c.item;
  // The item is closed before the totals begin, so the lines from here on belong to the note.
  s += "SALVARITEM\n";
  s += kTotals;
  s += c.tail;
  s += c.payment ? c.payment : kPayment;
  // Closes the note that INCLUIR opened on the first line of kHead.
  s += "SALVAR\n";
  return s;
}

// clang-format off
const Ln4Case kLn4Cases[] = {
    {.name = "nota mínima"},
    {.name = "identificação completa",
     .head = "dhSaiEnt_B10=2025-06-10T15:00:00-03:00\ndPrevEntrega_B10A=2025-06-20\ncMunFGIBS_B12A=4106902\n"
             "cDV_B23=0\nindIntermed_B25C=0\ntpNFDebito_B25_1=01\ntpNFCredito_B25_2=01\n"
             "cIndOp_B25D=000001\ntpEnteGov_B32=1\npRedutor_B33=10.0000\ntpOperGov_B34=1\n"
             "refDFeAnt_B35=41250612345678000195650010000012301102938470\n"
             "refDFeAnt_B35=41250612345678000195650010000012311102938471\n"},
    {.name = "nota referenciada",
     .head = "refNFe_BA02=41250612345678000195650010000012301102938470\n"},
    {.name = "pagamento antecipado",
     .head = "refNFe_BB02=41250612345678000195650010000012301102938470\n"},
    {.name = "emitente completo",
     .head = "xFant_C04=BOA VISTA\nxCpl_C08=SALA 2\ncPais_C14=1058\nxPais_C15=BRASIL\n"
             "fone_C16=4133334444\nISUFEmit_C21A=123456789\n"},
    {.name = "consumidor com CPF e endereço",
     .head = "CPF_E03=12345678909\nxNome_E04=MARIA DA SILVA\nindIEDest_E16A=9\nemail_E19=maria@exemplo.com.br\n"
             "xLgr_E06=RUA B\nnro_E07=10\nxBairro_E09=CENTRO\ncMun_E10=4106902\nxMun_E11=CURITIBA\nUF_E12=PR\n"
             "CEP_E13=80020000\ncPais_E14=1058\nxPais_E15=BRASIL\nfone_E16=4199998888\n"},
    {.name = "destinatário contribuinte",
     .head = "CNPJ_E02=11222333000181\nxNome_E04=EMPRESA CLIENTE LTDA\nindIEDest_E16A=1\nIE_E17=1234567890\n"
             "IM_E18A=12345\n"},
    {.name = "destinatário estrangeiro",
     .head = "idEstrangeiro_E03A=AB123456\nxNome_E04=JOHN SMITH\nindIEDest_E16A=9\n"},
    {.name = "produto completo",
     .prod = "cBarra_I03A=ABC123456\nCEST_I05C=0300700\nindEscala_I05D=S\ncBenef_I05F=PR800001\n"
             "INCLUIRPARTE=I05G\ncCredPresumido_I05H=PR800001\npCredPresumido_I05I=1.0000\nvCredPresumido_I05J=0.10\n"
             "SALVARPARTE=I05G\ntpCredPresIBSZFM_I05K=1\ncBarraTrib_I15=ABC123456\nvDesc_I17=1.00\nvOutro_I17A=1.00\n"
             "indBemMovelUsado_I17C=1\nxPed_I60=PED-1\nnItemPed_I61=1\n"
             "INCLUIRPARTE=I80\nnLote_I81=L2409A\nqLote_I82=1.000\ndFab_I83=2024-09-01\ndVal_I84=2026-09-01\n"
             "SALVARPARTE=I80\n"},
    {.name = "medicamento", .prod = "cProdANVISA_K01A=1234567890123\nvPMC_K06=12.00\n"},
    {.name = "ICMS 10", .icms = "orig_N11=0\nCST_N12=10\nmodBC_N13=3\nvBC_N15=10.00\npICMS_N16=19.00\nvICMS_N17=1.90\n"
                                "modBCST_N18=4\nvBCST_N21=12.00\npICMSST_N22=19.00\nvICMSST_N23=0.38\n"},
    {.name = "ICMS 30", .icms = "orig_N11=0\nCST_N12=30\nmodBCST_N18=4\nvBCST_N21=12.00\npICMSST_N22=19.00\n"
                                "vICMSST_N23=0.38\n"},
    {.name = "ICMS 40 desonerado", .icms = "orig_N11=0\nCST_N12=40\nvICMSDeson_N28A=1.90\nmotDesICMS_N28=9\n"},
    {.name = "ICMS 51", .icms = "orig_N11=0\nCST_N12=51\nmodBC_N13=3\nvBC_N15=10.00\npICMS_N16=19.00\nvICMS_N17=1.90\n"},
    {.name = "ICMS 60", .icms = "orig_N11=0\nCST_N12=60\n"},
    {.name = "ICMS 90", .icms = "orig_N11=0\nCST_N12=90\nmodBC_N13=3\nvBC_N15=10.00\npICMS_N16=19.00\nvICMS_N17=1.90\n"
                                "modBCST_N18=4\nvBCST_N21=12.00\npICMSST_N22=19.00\nvICMSST_N23=0.38\n"},
    {.name = "Simples Nacional", .icms = "orig_N11=0\nCSOSN_N12A=102\n"},
    {.name = "IPI", .item = "cEnq_O06=999\nCST_O09=50\nvBC_O10=10.00\npIPI_O13=5.00\nvIPI_O14=0.50\n"},
    {.name = "PIS e COFINS tributados",
     .pis = "CST_Q06=01\nvBC_Q07=10.00\npPIS_Q08=1.65\nvPIS_Q09=0.17\n",
     .cofins = "CST_S06=01\nvBC_S07=10.00\npCOFINS_S08=7.60\nvCOFINS_S11=0.76\n"},
    {.name = "informações do item",
     .item = "vTotTrib_M02=1.90\ninfAdProd_V01=LOTE SEPARADO\nvItem_VB01=10.00\n"},
    {.name = "Imposto Seletivo",
     .item = "CSTIS_UB02=000\ncClassTribIS_UB03=000001\nvBCIS_UB05=10.00\npIS_UB06=1.0000\nadRemIS_UB07=1.0000\n"
             "uTrib_UB09=UN\nqTrib_UB10=1.0000\nvIS_UB11=0.10\n"},
    {.name = "Imposto Seletivo com a chave anterior de adRemIS",
     .item = "CSTIS_UB02=000\ncClassTribIS_UB03=000001\nvBCIS_UB05=10.00\npIS_UB06=1.0000\npISEspec_UB07=1.0000\n"
             "uTrib_UB09=UN\nqTrib_UB10=1.0000\nvIS_UB11=0.10\n"},
    {.name = "IBS e CBS com diferimento, devolução, redução, tributação regular e compra governamental",
     .item = "indDoacao_UB14A=1\n" IBSCBS
             "pDif_UB22=10.0000\nvDif_UB23=0.01\npDevTrib_UB24A=1.0000\nvDevTrib_UB25=0.01\npRedAliq_UB27=10.0000\n"
             "pAliqEfet_UB28=0.0900\n"
             "pDif_UB41=10.0000\nvDif_UB42=0.00\npDevTrib_UB43A=0.0000\nvDevTrib_UB44=0.00\npRedAliq_UB46=10.0000\n"
             "pAliqEfet_UB47=0.0000\n"
             "pDif_UB60=10.0000\nvDif_UB61=0.01\npDevTrib_UB62A=1.0000\nvDevTrib_UB63=0.01\npRedAliq_UB65=10.0000\n"
             "pAliqEfet_UB66=0.8100\n"
             "tpALCZFMCBS_UB66A=1\nnProcSuframa_UB66B=12345678\npAliqEfetRegCBS_UB66C=0.9000\nvTribRegCBS_UB66D=0.09\n"
             TRIB_REGULAR "vTribRegIBSUF_UB72=0.01\n"
             "pAliqIBSUF_UB82B=0.1000\nvTribIBSUF_UB82C=0.01\npAliqIBSMun_UB82D=0.0000\nvTribIBSMun_UB82E=0.00\n"
             "pAliqCBS_UB82F=0.9000\nvTribCBS_UB82G=0.09\n"
             "vIBSEstCred_UB117=0.01\nvCBSEstCred_UB118=0.09\n"},
    {.name = "tributação regular (valor do IBS da UF pela outra chave)",
     .item = IBSCBS TRIB_REGULAR "vTribRegIBSUF_UB68=0.01\n"},
    {.name = "crédito presumido da operação",
     .item = IBSCBS "vBCCredPres_UB121=10.00\ncCredPres_UB122=01\npCredPres_UB124=1.0000\nvCredPres_UB125=0.10\n"
             "pCredPres_UB80=1.0000\nvCredPres_UB81=0.10\n"},
    {.name = "crédito presumido da operação, condição suspensiva",
     .item = IBSCBS "vBCCredPres_UB121=10.00\ncCredPres_UB74=01\npCredPres_UB75=1.0000\nvCredPresCondSus_UB77=0.10\n"
             "pCredPres_UB128=1.0000\nvCredPresCondSus_UB130=0.10\n"},
    {.name = "crédito presumido da operação, outras chaves",
     .item = IBSCBS "vBCCredPres_UB121=10.00\ncCredPres_UB79=01\npCredPres_UB75=1.0000\nvCredPres_UB76=0.10\n"
             "pCredPres_UB80=1.0000\nvCredPresCondSus_UB82=0.10\n"},
    {.name = "crédito presumido da operação, IBS suspenso e CBS",
     .item = IBSCBS "vBCCredPres_UB121=10.00\ncCredPres_UB122=01\npCredPres_UB124=1.0000\n"
             "vCredPresCondSus_UB126=0.10\npCredPres_UB128=1.0000\nvCredPres_UB129=0.10\n"},
    {.name = "crédito presumido da Zona Franca",
     .item = IBSCBS "competApur_UB132=2025-06\ntpCredPresIBSZFM_UB133=1\nvCredPresIBSZFM_UB134=0.10\n"},
    {.name = "crédito presumido da Zona Franca, outras chaves",
     .item = IBSCBS "competApur_UB132=2025-06\ntpCredPresIBSZFM_UB110=1\nvCredPresIBSZFM_UB111=0.10\n"},
    {.name = "monofasia",
     .item = "CST_UB13=620\ncClassTrib_UB14=620001\n"
             "qBCMono_UB85=1.0000\nadRemIBS_UB86=1.0000\nadRemCBS_UB87=1.0000\nvIBSMono_UB88=1.00\nvCBSMono_UB89=1.00\n"
             "qBCMonoReten_UB91=1.0000\nadRemIBSReten_UB92=1.0000\nvIBSMonoReten_UB93=1.00\n"
             "adRemCBSReten_UB93A=1.0000\nvCBSMonoReten_UB93B=1.00\n"
             "qBCMonoRet_UB95=1.0000\nadRemIBSRet_UB96=1.0000\nvIBSMonoRet_UB97=1.00\nadRemCBSRet_UB98=1.0000\n"
             "vCBSMonoRet_UB98A=1.00\n"
             "pDifIBS_UB100=10.0000\nvIBSMonoDif_UB101=0.10\npDifCBS_UB102=10.0000\nvCBSMonoDif_UB103=0.10\n"
             "vTotIBSMonoItem_UB104=1.00\nvTotCBSMonoItem_UB105=1.00\n"},
    {.name = "transferência de crédito",
     .item = "CST_UB13=800\ncClassTrib_UB14=800001\nvIBS_UB107=0.01\nvCBS_UB108=0.09\n"},
    {.name = "ajuste de competência",
     .item = "CST_UB13=811\ncClassTrib_UB14=811001\ncompetApur_UB113=2025-06\nvIBS_UB114=0.01\nvCBS_UB115=0.09\n"},
    {.name = "documento referenciado",
     .item = IBSCBS "chaveAcesso_VC02=41250612345678000195650010000012301102938470\nnItem_VC03=1\n"},
    {.name = "totais completos",
     .tail = "vFCPUFDest_W04C=0.00\nvICMSUFDest_W04E=0.00\nvICMSUFRemet_W04G=0.00\nvTotTrib_W16A=1.90\n"
             "vIS_W33=0.10\nvBCIBSCBS_W35=10.00\n"
             "vDif_W38=0.00\nvDevTrib_W39=0.00\nvIBSUF_W41=0.01\nvDif_W43=0.00\nvDevTrib_W44=0.00\nvIBSMun_W46=0.00\n"
             "vIBS_W47=0.01\nvCredPres_W48=0.00\nvCredPresCondSus_W49=0.00\n"
             "vDif_W53=0.00\nvDevTrib_W54=0.00\nvCBS_W56=0.09\nvCredPres_W56A=0.00\nvCredPresCondSus_W56B=0.00\n"
             "vIBSMono_W58=0.00\nvCBSMono_W59=0.00\nvIBSMonoReten_W59A=0.00\nvCBSMonoReten_W59B=0.00\n"
             "vIBSMonoRet_W59C=0.00\nvCBSMonoRet_W59D=0.00\nvIBSEstCred_W59F=0.00\nvCBSEstCred_W59G=0.00\n"
             "vNFTot_W60=10.00\n"},
    {.name = "transportador e volume",
     .tail = "CNPJ_X04=11222333000181\nxNome_X06=TRANSPORTES LTDA\nIE_X07=1234567890\nxEnder_X08=RUA C, 1\n"
             "xMun_X09=CURITIBA\nUF_X10=PR\nqVol_X27=1\nesp_X28=CAIXA\npesoL_X31=1.000\npesoB_X32=1.200\n"},
    {.name = "cobrança",
     .tail = "nFat_Y03=123\nvOrig_Y04=10.00\nvDesc_Y05=0.00\nvLiq_Y06=10.00\n"
             "INCLUIRCOBRANCA\nnDup_Y08=001\ndVenc_Y09=2025-07-10\nvDup_Y10=10.00\nSALVARCOBRANCA\n"},
    {.name = "pagamento com cartão e troco",
     .payment = "INCLUIRPARTE=YA\nindPag_YA01B=0\ntPag_YA02=03\nvPag_YA03=20.00\ntpIntegra_YA04A=1\n"
                "CNPJ_YA05=01027058000191\ntBand_YA06=01\ncAut_YA07=123456\nCNPJReceb_YA07A=12345678000195\n"
                "idTermPag_YA08=T1\nSALVARPARTE=YA\nvTroco_YA09=10.00\n"},
    {.name = "informações adicionais e responsável técnico",
     .tail = "infAdFisco_Z02=OBS FISCO\ninfCpl_Z03=Trocas em ate 7 dias & sem custo\n"
             "CNPJ_ZD02=11222333000181\nxContato_ZD04=SUPORTE PDV\nemail_ZD05=suporte@pdv.com.br\n"
             "fone_ZD06=4130001000\n"},
};
// clang-format on

std::string Upper(std::string s) {
  // toupper is undefined for negative values, and a plain char may be negative for bytes outside
  // ASCII, so each byte passes through unsigned char first.
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// The field keys an LN4 text sets (commands such as INCLUIRITEM carry no "_").
std::set<std::string> KeysOf(const std::string& text) {
  // A set is enough because coverage asks whether a key appears, not how often; refDFeAnt_B35 is
  // written twice in one case and counts once.
  std::set<std::string> keys;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The first "=" ends the key, so a value may contain further ones.
    const auto eq = line.find('=');
    // Keys are compared in upper case: cProd_I02 becomes CPROD_I02, the form in which the field
    // table is searched. On a line without "=", substr gets npos and returns the whole line, which
    // the next check discards.
    const std::string key = Upper(line.substr(0, eq));
    // Two filters are needed. SALVARITEM has no "=" and falls to the first one, but
    // INCLUIRPARTE=YA looks like a field and is dropped only by its prefix.
    if (eq != std::string::npos && !key.starts_with("INCLUIR") && !key.starts_with("SALVAR")) keys.insert(key);
  }
  return keys;
}

// Compares the cases with the field table in both directions: each key of a case must be in the
// table, and each key of the table must be in a case. It looks at the input text alone; whether
// the converter accepts the lines and produces a valid note is left to the next test.
TEST(SchemaWalk, EveryLn4KeyIsSetByACase) {
  std::set<std::string> covered;
  for (const Ln4Case& c : kLn4Cases) {
    // The keys are taken from the complete note, so those of the shared fragments count as covered
    // without a case of their own.
    for (const auto& key : KeysOf(Note(c))) {
      // A misspelt key is reported with the name of its case. Without this check it would only
      // show up indirectly, as the correct key missing from the coverage.
      EXPECT_TRUE(converter::ln4::Fields().contains(key)) << c.name << ": chave desconhecida " << key;
      covered.insert(key);
    }
  }
  for (const auto& [key, mapper] : converter::ln4::Fields()) {
    // Some cases look like copies but differ in the key they use. For example, adRemIS_UB07 is set
    // by one Imposto Seletivo case and pISEspec_UB07 by the other, so removing either as a
    // duplicate fails here. The key is turned into a std::string because that is what the set
    // stores.
    EXPECT_TRUE(covered.contains(std::string(key))) << "nenhum caso define " << key;
  }
  // Fixes the size of the table, so adding or removing a key has to be a deliberate change to this
  // number as well as to the cases.
  EXPECT_EQ(converter::ln4::Fields().size(), 321u);
}

// Takes each case through the whole path from LN4 text to infNFe, then to the signed note and the
// schema. The notes are never sent, which is why their fixed dates from 2025 do no harm here.
TEST(SchemaWalk, EveryLn4CaseIsValidAfterSigning) {
  for (const Ln4Case& c : kLn4Cases) {
    SCOPED_TRACE(c.name);
    auto xml = ConvLN4toXML(Note(c));
    // Stops the test at the first case that can't be converted, because there is no document to
    // read from a failed result.
    ASSERT_TRUE(xml) << xml.error().Message();
    // A schema error doesn't end the loop, so a single run lists every invalid case up to a
    // conversion failure, each under its own trace.
    EXPECT_EQ(SignAndValidate(*xml), "");
  }
}


// ---- DTO-style JSON ----------------------------------------------------------------------

using Json = nlohmann::json;

// The same minimal sale as the LN4 one.
const char* const kDtoBase = R"({
  "estado": "41", "codigo": "10293847", "natureza": "VENDA", "modelo": "65", "serie": "1", "numero": "1234",
  "dataEmissao": "2025-06-10T14:32:05-03:00", "saida": "1", "codigoIdentificacaoDestino": "1",
  "codigoMunicipioFatoGerador": "4106902", "tipoImpressao": "4", "tipoEmissao": "1", "ambiente": "2",
  "finalidade": "1", "consumidorFinal": "1", "presencial": "1", "processoEmissao": "0",
  "versaoProcessoEmissao": "PDV 1",
  "emitente": {"cnpj": "12345678000195", "razaoSocial": "MERCEARIA BOA VISTA LTDA",
               "endereco": {"logradouro": "RUA DAS FLORES", "numero": "123", "bairro": "CENTRO",
                            "codigoCidade": "4106902", "descricaoCidade": "CURITIBA", "estado": "PR",
                            "cep": "80010000"},
               "inscricaoEstadual": "9012345678", "regimeTributario": "3"},
  "itens": [{"numero": "1", "codigo": "1001", "codigoEAN": "SEM GTIN", "descricao": "CAFE TORRADO 500G",
             "ncm": "09012100", "cfop": "5102", "codigoEANTributavel": "SEM GTIN",
             "unidade": {"comercial": "UN", "tributavel": "UN"},
             "quantidade": {"comercial": "1.0000", "tributavel": "1.0000"},
             "valorUnitario": {"comercial": "10.00", "tributavel": "10.00"}, "valor": "10.00", "compoeTotal": "1",
             "tributos": {"icms": {"origem": "0", "cst": "00", "modalidadeBC": "3", "baseCalculo": {"valor": "10.00"},
                                   "aliquota": "19.00", "valor": "1.90"},
                          "pis": {"cst": "04"}, "cofins": {"cst": "04"}}}],
  "total": {"baseCalculoIcms": "10.00", "valorIcms": "1.90", "valorIcmsDesonerado": "0.00", "valorFcp": "0.00",
            "baseCalculoIcmsSt": "0.00", "valorIcmsSt": "0.00", "valorFcpSt": "0.00", "valorFcpStRetido": "0.00",
            "valorProdutosServicos": "10.00", "valorFrete": "0.00", "valorSeguro": "0.00", "valorDesconto": "0.00",
            "valorIi": "0.00", "valorIpi": "0.00", "valorIpiDevolvido": "0.00", "valorPis": "0.00",
            "valorCofins": "0.00", "valorOutros": "0.00", "valorNfe": "10.00"},
  "transporte": {"modalidadeFrete": "9"},
  "pagamentos": [{"meio": "01", "valor": "10.00"}]
})";

// Holds the members of the "ibscbs" object without its braces. The case opens the object before
// the macro and may go on with a comma and further members, as the presumed credit cases do, or
// close it straight away, as "documento referenciado" does. The amounts follow from the base:
// 10.00 at 0.1000 % gives 0.01, and at 0.9000 % gives 0.09.
#define DTO_IBSCBS                                                                                  \
  R"("cst": "000", "codigoClasseTributaria": "000001", )"                                          \
  R"("detalhesIBSCBS": {"valorBaseCalculo": "10.00", )"                                            \
  R"("ibsUF": {"percentualIBSUF": "0.1000", "valorIBSUF": "0.01"}, )"                              \
  R"("ibsMunicipio": {"percentualIBSMunicipio": "0.0000", "valorIBSMunicipio": "0.00"}, )"         \
  R"("valorIBS": "0.01", "cbs": {"percentualCBS": "0.9000", "valorCBS": "0.09"}})"

// A case is a JSON merge patch on the note and one on its item (lists are replaced whole).
struct DtoCase {
  // Used as the trace of the case; it isn't part of either patch.
  const char* name;
  // In a merge patch, objects are merged member by member and null removes a member. "ICMS 60"
  // uses this to take the base, rate and value out of the minimal sale's ICMS. Since lists are
  // replaced, the card case has to repeat the payment's method and amount. The default "{}"
  // changes nothing.
  const char* note = "{}";
  // Kept apart from the note's patch because "itens" is a list: patching it from the note would
  // replace the whole item with just the fields the case names. This patch is applied directly to
  // the first item, so the remaining fields stay.
  const char* item = "{}";
};

// clang-format off
const DtoCase kDtoCases[] = {
    {.name = "nota mínima"},
    {.name = "identificação completa",
     .note = R"({"versaoManual": "4.00", "idIntegracao": "PDV03-000451", "dataPrevisaoEntrega": "2025-06-20",
                 "dataSaidaEntrada": "2025-06-10T15:00:00-03:00", "codigoMunicipioFatoGeradorIBS": "4106903",
                 "digitoVerificador": "0", "tipoNFDebito": "01", "tipoNFCredito": "01", "intermediador": "0",
                 "indicadorOperacao": "000002",
                 "nfRef": [{"chaveAcessoNFe": "41250612345678000195650010000012301102938470"}],
                 "compraGovernamental": {"tipoEnteGovernamental": "1", "percentualRedutor": "10.0000",
                                         "tipoOperacaoGovernamental": "2",
                                         "dfeAnteriores": [{"chaveAcesso": "41250612345678000195650010000012321102938472"},
                                                           {"chaveAcesso": "41250612345678000195650010000012331102938473"}]}})"},
    {.name = "emitente completo",
     .note = R"({"emitente": {"nomeFantasia": "BOA VISTA", "inscricaoMunicipal": "12345", "inscricaoSuframa": "12345678",
                              "endereco": {"complemento": "SALA 2", "codigoPais": "1058",
                                           "descricaoPais": "BRASIL", "telefone": "4133334444"}}})"},
    {.name = "consumidor com CPF e endereço",
     .note = R"({"destinatario": {"cpf": "12345678909", "razaoSocial": "MARIA DA SILVA", "indicadorIEDestinatario": "9",
                                  "email": "maria@exemplo.com.br",
                                  "endereco": {"logradouro": "RUA B", "numero": "10", "complemento": "AP 1",
                                               "bairro": "BATEL", "codigoCidade": "4106903", "descricaoCidade": "LONDRINA",
                                               "estado": "SC", "cep": "80020000", "codigoPais": "1059",
                                               "descricaoPais": "BRASIL", "telefone": "4199998888"}}})"},
    {.name = "destinatário contribuinte",
     .note = R"({"destinatario": {"cnpj": "11222333000181", "razaoSocial": "EMPRESA CLIENTE LTDA",
                                  "indicadorIEDestinatario": "1", "inscricaoEstadual": "1234567890"}})"},
    {.name = "produto completo",
     .item = R"({"codigoBarras": "ABC123456", "cest": "0300700", "indicadorEscala": "S",
                 "codigoBeneficioFiscal": "PR800001",
                 "creditoPresumido": {"codigoCreditoPresumido": "PR800002", "percentualCreditoPresumido": "1.0000",
                                      "valorCreditoPresumido": "0.12"},
                 "tipoCreditoPresumidoIBSZFM": "2", "numeroPedidoCompra": "PED-1", "valorItem": "10.01",
                 "rastreabilidade": [{"numeroLote": "L2409A", "quantidadeLote": "1.000",
                                      "dataFabricacao": "2024-09-01", "dataValidade": "2026-09-01"}]})"},
    {.name = "ICMS 90 com substituição",
     .item = R"({"tributos": {"icms": {"origem": "1", "cst": "90", "modalidadeBC": "0",
                                       "baseCalculo": {"valor": "10.01"}, "aliquota": "18.00", "valor": "1.80",
                                       "modalidadeBCST": "4", "baseCalculoST": {"valor": "12.00"},
                                       "aliquotaST": "17.00", "valorST": "0.24"}}})"},
    {.name = "ICMS 60", .item = R"({"tributos": {"icms": {"origem": "0", "cst": "60", "modalidadeBC": null,
                                                          "baseCalculo": null, "aliquota": null, "valor": null}}})"},
    {.name = "Simples Nacional", .item = R"({"tributos": {"icms": {"origem": "2", "cst": null, "csosn": "102",
                                                                    "modalidadeBC": null, "baseCalculo": null,
                                                                    "aliquota": null, "valor": null}}})"},
    {.name = "PIS e COFINS tributados",
     .item = R"({"tributos": {"pis": {"cst": "01", "baseCalculo": {"valor": "10.02"}, "aliquota": "1.65", "valor": "0.17"},
                              "cofins": {"cst": "02", "baseCalculo": {"valor": "10.03"}, "aliquota": "7.60",
                                         "valor": "0.76"}}})"},
    {.name = "IPI",
     .item = R"({"tributos": {"ipi": {"codigoEnquadramento": "999", "cst": "00", "baseCalculo": {"valor": "10.04"},
                                      "aliquota": "5.00", "valor": "0.50"}}})"},
    {.name = "Imposto Seletivo",
     .item = R"({"tributos": {"is": {"cstIS": "000", "codigoClasseTributariaIS": "000002", "valorBaseCalculoIS": "10.05",
                                     "percentualIS": "1.0000", "aliquotaAdRemIS": "2.0000",
                                     "unidadeTributavel": "KG", "quantidadeTributavel": "3.0000", "valorIS": "0.11"}}})"},
    {.name = "Imposto Seletivo com o nome anterior de adRemIS",
     .item = R"({"tributos": {"is": {"cstIS": "000", "codigoClasseTributariaIS": "000002", "valorBaseCalculoIS": "10.05",
                                     "percentualIS": "1.0000", "percentualISEspecifico": "2.5000",
                                     "unidadeTributavel": "KG", "quantidadeTributavel": "3.0000", "valorIS": "0.11"}}})"},
    {.name = "IBS e CBS com diferimento, devolução, redução, estorno e crédito presumido",
     .item = R"({"tributos": {"ibscbs": {"cst": "000", "codigoClasseTributaria": "000001", "indicadorDoacao": "1",
        "detalhesIBSCBS": {"valorBaseCalculo": "10.00",
          "ibsUF": {"percentualIBSUF": "0.1000",
                    "diferenca": {"percentualDiferenca": "10.0000", "valorDiferenca": "0.02"},
                    "devolucaoTributo": {"percentualDevolucaoTributo": "1.2500", "valorDevolucaoTributo": "0.03"},
                    "reducao": {"percentualReducaoAliquota": "11.0000", "percentualAliquotaEfetiva": "0.0890"},
                    "valorIBSUF": "0.04"},
          "ibsMunicipio": {"percentualIBSMunicipio": "0.0100",
                    "diferenca": {"percentualDiferenca": "12.0000", "valorDiferenca": "0.05"},
                    "devolucaoTributo": {"valorDevolucaoTributo": "0.06"},
                    "reducao": {"percentualReducaoAliquota": "13.0000", "percentualAliquotaEfetiva": "0.0087"},
                    "valorIBSMunicipio": "0.07"},
          "valorIBS": "0.08",
          "cbs": {"percentualCBS": "0.9000",
                  "diferenca": {"percentualDiferenca": "14.0000", "valorDiferenca": "0.13"},
                  "devolucaoTributo": {"percentualDevolucaoTributo": "1.3500", "valorDevolucaoTributo": "0.14"},
                  "reducao": {"percentualReducaoAliquota": "15.0000", "percentualAliquotaEfetiva": "0.7650"},
                  "zonaFranca": {"tipoZonaFranca": "2", "processoSuframa": "ABC12345",
                                 "percentualAliquotaEfetivaRegularCBS": "0.9100", "valorTributoRegularCBS": "0.17"},
                  "valorCBS": "0.15"}},
        "estornoCredito": {"valorIBSEstornoCredito": "0.16", "valorCBSEstornoCredito": "0.18"},
        "creditoPresumidoOperacao": {"valorBaseCalculoCreditoPresumido": "10.06", "codigoCreditoPresumido": "01",
          "creditoPresumidoIBS": {"percentualCreditoPresumido": "1.5000", "valorCreditoPresumido": "0.19"},
          "creditoPresumidoCBS": {"percentualCreditoPresumido": "2.5000",
                                  "valorCreditoPresumidoCondicaoSuspensiva": "0.20"}}}}})"},
    {.name = "crédito presumido suspenso no IBS",
     .item = R"({"tributos": {"ibscbs": {)" DTO_IBSCBS R"(,
        "creditoPresumidoOperacao": {"valorBaseCalculoCreditoPresumido": "10.06", "codigoCreditoPresumido": "02",
          "creditoPresumidoIBS": {"percentualCreditoPresumido": "1.5000",
                                  "valorCreditoPresumidoCondicaoSuspensiva": "0.21"},
          "creditoPresumidoCBS": {"percentualCreditoPresumido": "2.5000", "valorCreditoPresumido": "0.22"}}}}})"},
    {.name = "crédito presumido da Zona Franca",
     .item = R"({"tributos": {"ibscbs": {)" DTO_IBSCBS R"(,
        "creditoPresumidoIBSZFM": {"competenciaApuracao": "2025-06", "tipoCreditoPresumidoIBSZFM": "3",
                                   "valorCreditoPresumidoIBSZFM": "0.23"}}}})"},
    {.name = "ajuste de competência",
     .item = R"({"tributos": {"ibscbs": {"cst": "811", "codigoClasseTributaria": "811001",
        "ajusteCompetencia": {"competenciaApuracao": "2025-05", "valorIBS": "0.24", "valorCBS": "0.25"}}}})"},
    {.name = "documento referenciado",
     .item = R"({"dfeReferenciado": {"chaveAcesso": "41250612345678000195650010000012301102938471", "numeroItem": "7"},
                 "tributos": {"ibscbs": {)" DTO_IBSCBS R"(}}})"},
    {.name = "totais completos",
     .note = R"({"total": {"valorIcmsFcp": "0.26", "valorIcmsEstadoDestino": "0.27", "valorIcmsEstadoRemetente": "0.28",
        "valorAproximadoTributos": "1.91", "isTotal": {"valorIS": "0.29"}, "valorNfeTotal": "10.09",
        "ibscbsTotal": {"valorBaseCalculoIBSCBS": "10.07",
          "ibsTotal": {"ibsUFTotal": {"valorDiferenca": "0.30", "valorDevolucaoTributo": "0.31", "valorIBSUF": "0.32"},
                       "ibsMunicipioTotal": {"valorDiferenca": "0.33", "valorDevolucaoTributo": "0.34",
                                             "valorIBSMunicipio": "0.35"},
                       "valorIBS": "0.36", "valorCreditoPresumido": "0.37",
                       "valorCreditoPresumidoCondicaoSuspensiva": "0.38"},
          "cbsTotal": {"valorDiferenca": "0.39", "valorDevolucaoTributo": "0.40", "valorCBS": "0.41",
                       "valorCreditoPresumido": "0.42", "valorCreditoPresumidoCondicaoSuspensiva": "0.43"},
          "monofasiaTotal": {"valorIBSMonofasia": "0.44", "valorCBSMonofasia": "0.45",
                             "valorIBSMonofasiaRetencao": "0.46", "valorCBSMonofasiaRetencao": "0.47",
                             "valorIBSMonofasiaRetido": "0.48", "valorCBSMonofasiaRetido": "0.49"}}}})"},
    {.name = "transportador com CNPJ e volumes",
     .note = R"({"transporte": {"transportador": {"cnpj": "11222333000181", "nome": "TRANSPORTES LTDA",
                                                  "inscricaoEstadual": "1234567890",
                                                  "endereco": {"logradouro": "RUA C, 1", "descricaoCidade": "MARINGA",
                                                               "estado": "RS"}},
                                "volumes": [{"quantidade": "2", "especie": "CAIXA", "marca": "ACME", "numeracao": "1-2",
                                             "pesoLiquido": "1.000", "pesoBruto": "1.200"}]}})"},
    {.name = "transportador com CPF",
     .note = R"({"transporte": {"transportador": {"cpf": "98765432100", "nome": "JOSE TRANSPORTADOR"}}})"},
    {.name = "cobrança",
     .note = R"({"cobranca": {"fatura": {"numeroFatura": "FAT-9", "valorOriginal": "10.50", "valorDesconto": "0.50",
                                         "valorLiquido": "10.00"}}})"},
    {.name = "pagamento com cartão",
     .note = R"({"pagamentos": [{"aVista": "0", "meio": "03", "valor": "10.00",
                                 "cartao": {"tipoIntegracao": 1, "cnpjCredenciadora": "01027058000191",
                                            "bandeiraOperadora": "02", "numeroAutorizacao": "AUT123"}}]})"},
    {.name = "informações adicionais e responsável técnico",
     .note = R"({"informacoesAdicionais": "Trocas em ate 7 dias & sem custo", "informacoesAdicionaisFisco": "OBS FISCO",
                 "responsavelTecnico": {"cpfCnpj": "11222333000181", "nome": "SUPORTE PDV",
                                        "email": "suporte@pdv.com.br", "telefone": "4130001000"}})"},
};
// clang-format on

// Fields whose text does not appear as such in the note: the integration id has no place
// in it, the check digit is computed, and in homologation the consumer's name is the
// authority's text (the only "razaoSocial" the cases set is the consumer's).
const std::set<std::string> kNotCopied = {"idIntegracao", "digitoVerificador", "razaoSocial"};

// Every text leaf of `j` with its key.
void Leaves(const Json& j, const std::string& key, std::vector<std::pair<std::string, std::string>>& out) {
  // Only strings are collected. Numbers such as the card case's "tipoIntegracao": 1 are passed
  // over, and so are the nulls that remove members, since neither has a text to look for in the
  // note.
  if (j.is_string()) {
    out.emplace_back(key, j.get<std::string>());
  } else if (j.is_object()) {
    // Each member is visited under its own name and the outer key is dropped, so a leaf is known
    // by its last name alone. That is also how kNotCopied matches: "razaoSocial" is skipped at any
    // depth.
    for (auto it = j.begin(); it != j.end(); ++it) Leaves(it.value(), it.key(), out);
  } else if (j.is_array()) {
    // List elements have no name of their own and inherit the list's key. For lists of objects it
    // is replaced again one level down, so a text in "volumes" is reported as "especie" or
    // "marca".
    for (const auto& e : j) Leaves(e, key, out);
  }
}

std::string EscapedForXml(std::string s) {
  // The search resumes one character after the ampersand just replaced. Starting again at the same
  // place would find the ampersand of the inserted entity and never end. Only this character is
  // handled, which is enough for the texts in the cases; a text with an angle bracket would need
  // its own replacement.
  for (std::size_t at = s.find('&'); at != std::string::npos; at = s.find('&', at + 1)) s.replace(at, 1, "&amp;");
  return s;
}

// Goes further than the LN4 walk: besides being valid, the signed note must contain every text
// that the case's patches set. A field the converter ignored would often leave a valid note, so
// the schema alone wouldn't reveal it.
TEST(SchemaWalk, EveryDtoCaseIsValidAfterSigningAndKeepsItsTexts) {
  for (const DtoCase& c : kDtoCases) {
    SCOPED_TRACE(c.name);
    // The base is parsed again for every case, so a patch can't carry over into the next one.
    Json note = Json::parse(kDtoBase);
    // Both patches are kept as separate values because they are needed twice: to change the note
    // and, further down, to list the texts that must arrive.
    const Json notePatch = Json::parse(c.note);
    const Json itemPatch = Json::parse(c.item);
    note.merge_patch(notePatch);
    // The item patch needs the base's "itens" list to be in place still, so a note patch must not
    // replace or remove that list.
    note["itens"][0].merge_patch(itemPatch);
    auto xml = ConvJSONtoXML(note.dump());
    ASSERT_TRUE(xml) << xml.error().Message();
    // SignAndValidate isn't used here because it returns an empty text on success, and the signed
    // document is needed for the search below.
    auto signed_ = services::AssinarXML(*xml, Cfg());
    ASSERT_TRUE(signed_) << signed_.error().Message();
    // The document is printed on failure, and the loop goes on to the text check, which may show
    // the cause in the same run.
    EXPECT_EQ(testing::SchemaValidator::Get("nfe_v4.00.xsd").Validate(signed_->XML), "") << signed_->XML;

    std::vector<std::pair<std::string, std::string>> texts;
    // Only the patches are searched for texts, not the merged note, so a failure points to a field
    // of this case. For "nota mínima" both patches are empty, the list stays empty and only the
    // validity is checked.
    Leaves(notePatch, "", texts);
    Leaves(itemPatch, "", texts);
    for (const auto& [key, value] : texts) {
      if (kNotCopied.contains(key)) continue;
      // The note holds the escaped form, so the ampersand in the additional information has to be
      // written the same way before the search.
      const std::string v = EscapedForXml(value);
      // The delimiters make the whole value match, either as the text of an element or as a quoted
      // attribute, so "1" isn't found inside "10.00". The search doesn't tell which element holds
      // the text. This is why the totals case gives its fields different amounts, 0.26, 0.27, 0.28
      // and so on: a lost field then can't hide behind an equal value elsewhere. New cases need
      // values that differ from the base and from each other in the same way.
      EXPECT_TRUE(signed_->XML.find(">" + v + "<") != std::string::npos ||
                  signed_->XML.find("\"" + v + "\"") != std::string::npos)
          << key << " = " << value << " não chegou à nota";
    }
  }
}

}  // namespace
}  // namespace tucano::controller
