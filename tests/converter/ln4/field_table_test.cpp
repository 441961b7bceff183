/*
 * Runs one small LN4 text per known key through ConvLN4toXML and checks that its value arrives at
 * the expected place in the XML. The kKeys table drives both tests: one compares its keys with the
 * converter's own table, Fields(), and the other converts each row separately. Fill puts the row's
 * value into its lines, the XPath helper reads the result, and Occurrences looks for stray copies.
 * A key added to or removed from Fields() therefore needs the same change in kKeys and in the
 * expected count.
 */
#include "converter/ln4/field_table.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "converter/ln4/reader.hpp"
#include "support/xpath.hpp"

namespace tucano::converter::ln4 {
namespace {

// One row per key: the LN4 lines that exercise it ("{v}" stands for the value), the value,
// where the value lands (an XPath below infNFe) and the text expected there.
struct KeyCase {
  // The key in the spelling Fields() stores, which is upper case. The same text must occur in
  // lines, because the conversion test searches for it there to change its case. Keys must be
  // unique across the rows, since the count test gathers them in a set and a repeated one would
  // make the total fall short.
  const char* key;
  // The smallest text that gives the key a place to land. Item keys need INCLUIRITEM first, the
  // "dup" keys INCLUIRCOBRANCA, the "detPag" keys INCLUIRPARTE=YA, and the "gCred" keys
  // INCLUIRPARTE=I05G inside an item. Some rows also need a CST line, because the code chooses the
  // XML element: CST_N12=20 sends VBC_N15 to ICMS20, while CST_N12=50 sends MOTDESICMS_N28 to
  // ICMS40. ORIG_N11 has its CST line after it, so the element need not be known when the origin
  // is read.
  const char* lines;
  // Usually a five-digit number that nothing else in that row's XML should contain, so a stray
  // copy can be counted. The number need not be valid for the field; CUF_B02 takes 90017, for
  // example. Rows whose value steers the conversion use a real code instead, such as 41 for
  // CST_N12, which selects ICMS40, or 07 for CST_S06, which selects COFINSNT. Numbers may repeat
  // between rows because each row is converted alone.
  const char* value;
  // Written without a leading slash, because the test puts "/infNFe/" in front of it. It may end
  // in an attribute, as "det/@nItem" does. Several keys may share one path: ADREMIS_UB07 and
  // PISESPEC_UB07 both end in adRemIS, and CCREDPRES_UB74, CCREDPRES_UB79 and CCREDPRES_UB122 all
  // end in the same cCredPres. A path therefore does not identify its key.
  const char* path;
  // Kept apart from value for fields the converter rewrites. CNF_B03 is given 123 and must come
  // out as 00000123, padded with zeros to eight digits. For CDV_B23 this column is empty and is
  // not compared, since that row is checked against the Id attribute instead.
  const char* want;
};

// clang-format off
const KeyCase kKeys[] = {
    {"CUF_B02", "CUF_B02={v}", "90017", "ide/cUF", "90017"},
    {"CNF_B03", "CNF_B03={v}", "123", "ide/cNF", "00000123"},
    {"NATOP_B04", "NATOP_B04={v}", "90037", "ide/natOp", "90037"},
    {"MOD_B06", "MOD_B06={v}", "90047", "ide/mod", "90047"},
    {"SERIE_B07", "SERIE_B07={v}", "90057", "ide/serie", "90057"},
    {"NNF_B08", "NNF_B08={v}", "90067", "ide/nNF", "90067"},
    {"DHEMI_B09", "DHEMI_B09={v}", "2025-01-02T10:00:00-03:00", "ide/dhEmi", "2025-01-02T10:00:00-03:00"},
    {"DHSAIENT_B10", "DHSAIENT_B10={v}", "90087", "ide/dhSaiEnt", "90087"},
    {"DPREVENTREGA_B10A", "DPREVENTREGA_B10A={v}", "90097", "ide/dPrevEntrega", "90097"},
    {"TPNF_B11", "TPNF_B11={v}", "90107", "ide/tpNF", "90107"},
    {"IDDEST_B11A", "IDDEST_B11A={v}", "90117", "ide/idDest", "90117"},
    {"CMUNFG_B12", "CMUNFG_B12={v}", "90127", "ide/cMunFG", "90127"},
    {"CMUNFGIBS_B12A", "CMUNFGIBS_B12A={v}", "90137", "ide/cMunFGIBS", "90137"},
    {"TPIMP_B21", "TPIMP_B21={v}", "90147", "ide/tpImp", "90147"},
    {"TPEMIS_B22", "TPEMIS_B22={v}", "90157", "ide/tpEmis", "90157"},
    {"CDV_B23", "CDV_B23={v}", "X", "ide/cDV", ""},
    {"TPAMB_B24", "TPAMB_B24={v}", "90177", "ide/tpAmb", "90177"},
    {"FINNFE_B25", "FINNFE_B25={v}", "90187", "ide/finNFe", "90187"},
    {"INDFINAL_B25A", "INDFINAL_B25A={v}", "90197", "ide/indFinal", "90197"},
    {"INDPRES_B25B", "INDPRES_B25B={v}", "90207", "ide/indPres", "90207"},
    {"INDINTERMED_B25C", "INDINTERMED_B25C={v}", "90217", "ide/indIntermed", "90217"},
    {"CINDOP_B25D", "CINDOP_B25D={v}", "92017", "ide/cIndOp", "92017"},
    {"PROCEMI_B26", "PROCEMI_B26={v}", "90227", "ide/procEmi", "90227"},
    {"VERPROC_B27", "VERPROC_B27={v}", "90237", "ide/verProc", "90237"},
    {"TPNFDEBITO_B25_1", "TPNFDEBITO_B25_1={v}", "90247", "ide/tpNFDebito", "90247"},
    {"TPNFCREDITO_B25_2", "TPNFCREDITO_B25_2={v}", "90257", "ide/tpNFCredito", "90257"},
    {"TPENTEGOV_B32", "TPENTEGOV_B32={v}", "90267", "ide/gCompraGov/tpEnteGov", "90267"},
    {"PREDUTOR_B33", "PREDUTOR_B33={v}", "90277", "ide/gCompraGov/pRedutor", "90277"},
    {"TPOPERGOV_B34", "TPOPERGOV_B34={v}", "90287", "ide/gCompraGov/tpOperGov", "90287"},
    {"REFDFEANT_B35", "REFDFEANT_B35={v}", "92027", "ide/gCompraGov/refDFeAnt", "92027"},
    {"REFNFE_BB02", "REFNFE_BB02={v}", "90297", "ide/gPagAntecipado/refNFe", "90297"},
    {"REFNFE_BA02", "REFNFE_BA02={v}", "90307", "ide/NFref/refNFe", "90307"},
    {"CNPJ_C02", "CNPJ_C02={v}", "90317", "emit/CNPJ", "90317"},
    {"XNOME_C03", "XNOME_C03={v}", "90327", "emit/xNome", "90327"},
    {"XFANT_C04", "XFANT_C04={v}", "90337", "emit/xFant", "90337"},
    {"IE_C17", "IE_C17={v}", "90347", "emit/IE", "90347"},
    {"CRT_C21", "CRT_C21={v}", "90357", "emit/CRT", "90357"},
    {"ISUFEMIT_C21A", "ISUFEMIT_C21A={v}", "92037", "emit/ISUFEmit", "92037"},
    {"XLGR_C06", "XLGR_C06={v}", "90367", "emit/enderEmit/xLgr", "90367"},
    {"NRO_C07", "NRO_C07={v}", "90377", "emit/enderEmit/nro", "90377"},
    {"XCPL_C08", "XCPL_C08={v}", "90387", "emit/enderEmit/xCpl", "90387"},
    {"XBAIRRO_C09", "XBAIRRO_C09={v}", "90397", "emit/enderEmit/xBairro", "90397"},
    {"CMUN_C10", "CMUN_C10={v}", "90407", "emit/enderEmit/cMun", "90407"},
    {"XMUN_C11", "XMUN_C11={v}", "90417", "emit/enderEmit/xMun", "90417"},
    {"UF_C12", "UF_C12={v}", "90427", "emit/enderEmit/UF", "90427"},
    {"CEP_C13", "CEP_C13={v}", "90437", "emit/enderEmit/CEP", "90437"},
    {"CPAIS_C14", "CPAIS_C14={v}", "90447", "emit/enderEmit/cPais", "90447"},
    {"XPAIS_C15", "XPAIS_C15={v}", "90457", "emit/enderEmit/xPais", "90457"},
    {"FONE_C16", "FONE_C16={v}", "90467", "emit/enderEmit/fone", "90467"},
    {"CNPJ_E02", "CNPJ_E02={v}", "90477", "dest/CNPJ", "90477"},
    {"CPF_E03", "CPF_E03={v}", "90487", "dest/CPF", "90487"},
    {"IDESTRANGEIRO_E03A", "IDESTRANGEIRO_E03A={v}", "90497", "dest/idEstrangeiro", "90497"},
    {"XNOME_E04", "XNOME_E04={v}", "90507", "dest/xNome", "90507"},
    {"INDIEDEST_E16A", "INDIEDEST_E16A={v}", "2", "dest/indIEDest", "2"},
    {"IE_E17", "IE_E17={v}", "90527", "dest/IE", "90527"},
    {"IM_E18A", "IM_E18A={v}", "90537", "dest/IM", "90537"},
    {"EMAIL_E19", "EMAIL_E19={v}", "90547", "dest/email", "90547"},
    {"XLGR_E06", "XLGR_E06={v}", "90557", "dest/enderDest/xLgr", "90557"},
    {"NRO_E07", "NRO_E07={v}", "90567", "dest/enderDest/nro", "90567"},
    {"XBAIRRO_E09", "XBAIRRO_E09={v}", "90577", "dest/enderDest/xBairro", "90577"},
    {"CMUN_E10", "CMUN_E10={v}", "90587", "dest/enderDest/cMun", "90587"},
    {"XMUN_E11", "XMUN_E11={v}", "90597", "dest/enderDest/xMun", "90597"},
    {"UF_E12", "UF_E12={v}", "90607", "dest/enderDest/UF", "90607"},
    {"CEP_E13", "CEP_E13={v}", "90617", "dest/enderDest/CEP", "90617"},
    {"CPAIS_E14", "CPAIS_E14={v}", "90627", "dest/enderDest/cPais", "90627"},
    {"XPAIS_E15", "XPAIS_E15={v}", "90637", "dest/enderDest/xPais", "90637"},
    {"FONE_E16", "FONE_E16={v}", "90647", "dest/enderDest/fone", "90647"},
    {"NITEM_H02", "INCLUIRITEM\nNITEM_H02={v}", "90657", "det/@nItem", "90657"},
    {"INFADPROD_V01", "INCLUIRITEM\nINFADPROD_V01={v}", "90667", "det/infAdProd", "90667"},
    {"VITEM_VB01", "INCLUIRITEM\nVITEM_VB01={v}", "90677", "det/vItem", "90677"},
    {"CPROD_I02", "INCLUIRITEM\nCPROD_I02={v}", "90687", "det/prod/cProd", "90687"},
    {"CEAN_I03", "INCLUIRITEM\nCEAN_I03={v}", "90697", "det/prod/cEAN", "90697"},
    {"CBARRA_I03A", "INCLUIRITEM\nCBARRA_I03A={v}", "90707", "det/prod/cBarra", "90707"},
    {"XPROD_I04", "INCLUIRITEM\nXPROD_I04={v}", "90717", "det/prod/xProd", "90717"},
    {"NCM_I05", "INCLUIRITEM\nNCM_I05={v}", "90727", "det/prod/NCM", "90727"},
    {"CEST_I05C", "INCLUIRITEM\nCEST_I05C={v}", "90737", "det/prod/CEST", "90737"},
    {"INDESCALA_I05D", "INCLUIRITEM\nINDESCALA_I05D={v}", "90747", "det/prod/indEscala", "90747"},
    {"CBENEF_I05F", "INCLUIRITEM\nCBENEF_I05F={v}", "90757", "det/prod/cBenef", "90757"},
    {"TPCREDPRESIBSZFM_I05K", "INCLUIRITEM\nTPCREDPRESIBSZFM_I05K={v}", "90767", "det/prod/tpCredPresIBSZFM", "90767"},
    {"CFOP_I08", "INCLUIRITEM\nCFOP_I08={v}", "90777", "det/prod/CFOP", "90777"},
    {"UCOM_I09", "INCLUIRITEM\nUCOM_I09={v}", "90787", "det/prod/uCom", "90787"},
    {"QCOM_I10", "INCLUIRITEM\nQCOM_I10={v}", "90797", "det/prod/qCom", "90797"},
    {"VUNCOM_I10A", "INCLUIRITEM\nVUNCOM_I10A={v}", "90807", "det/prod/vUnCom", "90807"},
    {"VPROD_I11", "INCLUIRITEM\nVPROD_I11={v}", "90817", "det/prod/vProd", "90817"},
    {"CEANTRIB_I12", "INCLUIRITEM\nCEANTRIB_I12={v}", "90827", "det/prod/cEANTrib", "90827"},
    {"UTRIB_I13", "INCLUIRITEM\nUTRIB_I13={v}", "90837", "det/prod/uTrib", "90837"},
    {"QTRIB_I14", "INCLUIRITEM\nQTRIB_I14={v}", "90847", "det/prod/qTrib", "90847"},
    {"VUNTRIB_I14A", "INCLUIRITEM\nVUNTRIB_I14A={v}", "90857", "det/prod/vUnTrib", "90857"},
    {"CBARRATRIB_I15", "INCLUIRITEM\nCBARRATRIB_I15={v}", "90867", "det/prod/cBarraTrib", "90867"},
    {"VDESC_I17", "INCLUIRITEM\nVDESC_I17={v}", "90877", "det/prod/vDesc", "90877"},
    {"VOUTRO_I17A", "INCLUIRITEM\nVOUTRO_I17A={v}", "90887", "det/prod/vOutro", "90887"},
    {"INDTOT_I17B", "INCLUIRITEM\nINDTOT_I17B={v}", "90897", "det/prod/indTot", "90897"},
    {"INDBEMMOVELUSADO_I17C", "INCLUIRITEM\nINDBEMMOVELUSADO_I17C={v}", "90907", "det/prod/indBemMovelUsado", "90907"},
    {"XPED_I60", "INCLUIRITEM\nXPED_I60={v}", "90917", "det/prod/xPed", "90917"},
    {"NITEMPED_I61", "INCLUIRITEM\nNITEMPED_I61={v}", "90927", "det/prod/nItemPed", "90927"},
    {"CPRODANVISA_K01A", "INCLUIRITEM\nCPRODANVISA_K01A={v}", "90937", "det/prod/med/cProdANVISA", "90937"},
    {"VPMC_K06", "INCLUIRITEM\nVPMC_K06={v}", "90947", "det/prod/med/vPMC", "90947"},
    {"NLOTE_I81", "INCLUIRITEM\nNLOTE_I81={v}", "90957", "det/prod/rastro/nLote", "90957"},
    {"QLOTE_I82", "INCLUIRITEM\nQLOTE_I82={v}", "90967", "det/prod/rastro/qLote", "90967"},
    {"DFAB_I83", "INCLUIRITEM\nDFAB_I83={v}", "90977", "det/prod/rastro/dFab", "90977"},
    {"DVAL_I84", "INCLUIRITEM\nDVAL_I84={v}", "90987", "det/prod/rastro/dVal", "90987"},
    {"CCREDPRESUMIDO_I05H", "INCLUIRITEM\nINCLUIRPARTE=I05G\nCCREDPRESUMIDO_I05H={v}", "90997", "det/prod/gCred/cCredPresumido", "90997"},
    {"PCREDPRESUMIDO_I05I", "INCLUIRITEM\nINCLUIRPARTE=I05G\nPCREDPRESUMIDO_I05I={v}", "91007", "det/prod/gCred/pCredPresumido", "91007"},
    {"VCREDPRESUMIDO_I05J", "INCLUIRITEM\nINCLUIRPARTE=I05G\nVCREDPRESUMIDO_I05J={v}", "91017", "det/prod/gCred/vCredPresumido", "91017"},
    {"VTOTTRIB_M02", "INCLUIRITEM\nVTOTTRIB_M02={v}", "91027", "det/imposto/vTotTrib", "91027"},
    {"ORIG_N11", "INCLUIRITEM\nORIG_N11={v}\nCST_N12=00", "90797", "det/imposto/ICMS/ICMS00/orig", "90797"},
    {"CST_N12", "INCLUIRITEM\nCST_N12={v}", "41", "det/imposto/ICMS/ICMS40/CST", "41"},
    {"CSOSN_N12A", "INCLUIRITEM\nCSOSN_N12A={v}", "101", "det/imposto/ICMS/ICMSSN101/CSOSN", "101"},
    {"MODBC_N13", "INCLUIRITEM\nCST_N12=00\nMODBC_N13={v}", "91067", "det/imposto/ICMS/ICMS00/modBC", "91067"},
    {"VBC_N15", "INCLUIRITEM\nCST_N12=20\nVBC_N15={v}", "91077", "det/imposto/ICMS/ICMS20/vBC", "91077"},
    {"PICMS_N16", "INCLUIRITEM\nCST_N12=51\nPICMS_N16={v}", "91087", "det/imposto/ICMS/ICMS51/pICMS", "91087"},
    {"VICMS_N17", "INCLUIRITEM\nCST_N12=70\nVICMS_N17={v}", "91097", "det/imposto/ICMS/ICMS70/vICMS", "91097"},
    {"MODBCST_N18", "INCLUIRITEM\nCST_N12=10\nMODBCST_N18={v}", "91107", "det/imposto/ICMS/ICMS10/modBCST", "91107"},
    {"VBCST_N21", "INCLUIRITEM\nCST_N12=30\nVBCST_N21={v}", "91117", "det/imposto/ICMS/ICMS30/vBCST", "91117"},
    {"PICMSST_N22", "INCLUIRITEM\nCST_N12=90\nPICMSST_N22={v}", "91127", "det/imposto/ICMS/ICMS90/pICMSST", "91127"},
    {"VICMSST_N23", "INCLUIRITEM\nCST_N12=70\nVICMSST_N23={v}", "91137", "det/imposto/ICMS/ICMS70/vICMSST", "91137"},
    {"VICMSDESON_N28A", "INCLUIRITEM\nCST_N12=40\nVICMSDESON_N28A={v}", "91147", "det/imposto/ICMS/ICMS40/vICMSDeson", "91147"},
    {"MOTDESICMS_N28", "INCLUIRITEM\nCST_N12=50\nMOTDESICMS_N28={v}", "91157", "det/imposto/ICMS/ICMS40/motDesICMS", "91157"},
    {"CENQ_O06", "INCLUIRITEM\nCENQ_O06={v}", "90617", "det/imposto/IPI/cEnq", "90617"},
    {"CST_O09", "INCLUIRITEM\nCST_O09={v}", "91177", "det/imposto/IPI/IPITrib/CST", "91177"},
    {"VBC_O10", "INCLUIRITEM\nVBC_O10={v}", "91187", "det/imposto/IPI/IPITrib/vBC", "91187"},
    {"PIPI_O13", "INCLUIRITEM\nPIPI_O13={v}", "91197", "det/imposto/IPI/IPITrib/pIPI", "91197"},
    {"VIPI_O14", "INCLUIRITEM\nVIPI_O14={v}", "91207", "det/imposto/IPI/IPITrib/vIPI", "91207"},
    {"CST_Q06", "INCLUIRITEM\nCST_Q06={v}", "49", "det/imposto/PIS/PISOutr/CST", "49"},
    {"VBC_Q07", "INCLUIRITEM\nCST_Q06=01\nVBC_Q07={v}", "91227", "det/imposto/PIS/PISAliq/vBC", "91227"},
    {"PPIS_Q08", "INCLUIRITEM\nCST_Q06=99\nPPIS_Q08={v}", "91237", "det/imposto/PIS/PISOutr/pPIS", "91237"},
    {"VPIS_Q09", "INCLUIRITEM\nCST_Q06=03\nVPIS_Q09={v}", "91247", "det/imposto/PIS/PISQtde/vPIS", "91247"},
    {"CST_S06", "INCLUIRITEM\nCST_S06={v}", "07", "det/imposto/COFINS/COFINSNT/CST", "07"},
    {"VBC_S07", "INCLUIRITEM\nCST_S06=02\nVBC_S07={v}", "91267", "det/imposto/COFINS/COFINSAliq/vBC", "91267"},
    {"PCOFINS_S08", "INCLUIRITEM\nCST_S06=99\nPCOFINS_S08={v}", "91277", "det/imposto/COFINS/COFINSOutr/pCOFINS", "91277"},
    {"VCOFINS_S11", "INCLUIRITEM\nCST_S06=03\nVCOFINS_S11={v}", "91287", "det/imposto/COFINS/COFINSQtde/vCOFINS", "91287"},
    {"CSTIS_UB02", "INCLUIRITEM\nCSTIS_UB02={v}", "91297", "det/imposto/IS/CSTIS", "91297"},
    {"CCLASSTRIBIS_UB03", "INCLUIRITEM\nCCLASSTRIBIS_UB03={v}", "91307", "det/imposto/IS/cClassTribIS", "91307"},
    {"VBCIS_UB05", "INCLUIRITEM\nVBCIS_UB05={v}", "91317", "det/imposto/IS/vBCIS", "91317"},
    {"PIS_UB06", "INCLUIRITEM\nPIS_UB06={v}", "91327", "det/imposto/IS/pIS", "91327"},
    {"ADREMIS_UB07", "INCLUIRITEM\nADREMIS_UB07={v}", "92047", "det/imposto/IS/adRemIS", "92047"},
    {"PISESPEC_UB07", "INCLUIRITEM\nPISESPEC_UB07={v}", "91337", "det/imposto/IS/adRemIS", "91337"},
    {"UTRIB_UB09", "INCLUIRITEM\nUTRIB_UB09={v}", "91347", "det/imposto/IS/uTrib", "91347"},
    {"QTRIB_UB10", "INCLUIRITEM\nQTRIB_UB10={v}", "91357", "det/imposto/IS/qTrib", "91357"},
    {"VIS_UB11", "INCLUIRITEM\nVIS_UB11={v}", "91367", "det/imposto/IS/vIS", "91367"},
    {"CST_UB13", "INCLUIRITEM\nCST_UB13={v}", "91377", "det/imposto/IBSCBS/CST", "91377"},
    {"CCLASSTRIB_UB14", "INCLUIRITEM\nCCLASSTRIB_UB14={v}", "91387", "det/imposto/IBSCBS/cClassTrib", "91387"},
    {"INDDOACAO_UB14A", "INCLUIRITEM\nINDDOACAO_UB14A={v}", "91037", "det/imposto/IBSCBS/indDoacao", "91037"},
    {"VBC_UB16", "INCLUIRITEM\nVBC_UB16={v}", "91407", "det/imposto/IBSCBS/gIBSCBS/vBC", "91407"},
    {"VIBS_UB54A", "INCLUIRITEM\nVIBS_UB54A={v}", "91417", "det/imposto/IBSCBS/gIBSCBS/vIBS", "91417"},
    {"PIBSUF_UB18", "INCLUIRITEM\nPIBSUF_UB18={v}", "91427", "det/imposto/IBSCBS/gIBSCBS/gIBSUF/pIBSUF", "91427"},
    {"VIBSUF_UB35", "INCLUIRITEM\nVIBSUF_UB35={v}", "91437", "det/imposto/IBSCBS/gIBSCBS/gIBSUF/vIBSUF", "91437"},
    {"PDIF_UB22", "INCLUIRITEM\nPDIF_UB22={v}", "91447", "det/imposto/IBSCBS/gIBSCBS/gIBSUF/gDif/pDif", "91447"},
    {"VDIF_UB23", "INCLUIRITEM\nVDIF_UB23={v}", "91457", "det/imposto/IBSCBS/gIBSCBS/gIBSUF/gDif/vDif", "91457"},
    {"PDEVTRIB_UB24A", "INCLUIRITEM\nPDEVTRIB_UB24A={v}", "92057", "det/imposto/IBSCBS/gIBSCBS/gIBSUF/gDevTrib/pDevTrib", "92057"},
    {"VDEVTRIB_UB25", "INCLUIRITEM\nVDEVTRIB_UB25={v}", "91467", "det/imposto/IBSCBS/gIBSCBS/gIBSUF/gDevTrib/vDevTrib", "91467"},
    {"PREDALIQ_UB27", "INCLUIRITEM\nPREDALIQ_UB27={v}", "91477", "det/imposto/IBSCBS/gIBSCBS/gIBSUF/gRed/pRedAliq", "91477"},
    {"PALIQEFET_UB28", "INCLUIRITEM\nPALIQEFET_UB28={v}", "91487", "det/imposto/IBSCBS/gIBSCBS/gIBSUF/gRed/pAliqEfet", "91487"},
    {"PIBSMUN_UB37", "INCLUIRITEM\nPIBSMUN_UB37={v}", "91497", "det/imposto/IBSCBS/gIBSCBS/gIBSMun/pIBSMun", "91497"},
    {"VIBSMUN_UB54", "INCLUIRITEM\nVIBSMUN_UB54={v}", "91507", "det/imposto/IBSCBS/gIBSCBS/gIBSMun/vIBSMun", "91507"},
    {"PDIF_UB41", "INCLUIRITEM\nPDIF_UB41={v}", "91517", "det/imposto/IBSCBS/gIBSCBS/gIBSMun/gDif/pDif", "91517"},
    {"VDIF_UB42", "INCLUIRITEM\nVDIF_UB42={v}", "91527", "det/imposto/IBSCBS/gIBSCBS/gIBSMun/gDif/vDif", "91527"},
    {"PDEVTRIB_UB43A", "INCLUIRITEM\nPDEVTRIB_UB43A={v}", "92067", "det/imposto/IBSCBS/gIBSCBS/gIBSMun/gDevTrib/pDevTrib", "92067"},
    {"VDEVTRIB_UB44", "INCLUIRITEM\nVDEVTRIB_UB44={v}", "91537", "det/imposto/IBSCBS/gIBSCBS/gIBSMun/gDevTrib/vDevTrib", "91537"},
    {"PREDALIQ_UB46", "INCLUIRITEM\nPREDALIQ_UB46={v}", "91547", "det/imposto/IBSCBS/gIBSCBS/gIBSMun/gRed/pRedAliq", "91547"},
    {"PALIQEFET_UB47", "INCLUIRITEM\nPALIQEFET_UB47={v}", "91557", "det/imposto/IBSCBS/gIBSCBS/gIBSMun/gRed/pAliqEfet", "91557"},
    {"PCBS_UB56", "INCLUIRITEM\nPCBS_UB56={v}", "91567", "det/imposto/IBSCBS/gIBSCBS/gCBS/pCBS", "91567"},
    {"VCBS_UB67", "INCLUIRITEM\nVCBS_UB67={v}", "91577", "det/imposto/IBSCBS/gIBSCBS/gCBS/vCBS", "91577"},
    {"PDIF_UB60", "INCLUIRITEM\nPDIF_UB60={v}", "91587", "det/imposto/IBSCBS/gIBSCBS/gCBS/gDif/pDif", "91587"},
    {"VDIF_UB61", "INCLUIRITEM\nVDIF_UB61={v}", "91597", "det/imposto/IBSCBS/gIBSCBS/gCBS/gDif/vDif", "91597"},
    {"PDEVTRIB_UB62A", "INCLUIRITEM\nPDEVTRIB_UB62A={v}", "92077", "det/imposto/IBSCBS/gIBSCBS/gCBS/gDevTrib/pDevTrib", "92077"},
    {"VDEVTRIB_UB63", "INCLUIRITEM\nVDEVTRIB_UB63={v}", "91607", "det/imposto/IBSCBS/gIBSCBS/gCBS/gDevTrib/vDevTrib", "91607"},
    {"PREDALIQ_UB65", "INCLUIRITEM\nPREDALIQ_UB65={v}", "91617", "det/imposto/IBSCBS/gIBSCBS/gCBS/gRed/pRedAliq", "91617"},
    {"PALIQEFET_UB66", "INCLUIRITEM\nPALIQEFET_UB66={v}", "91627", "det/imposto/IBSCBS/gIBSCBS/gCBS/gRed/pAliqEfet", "91627"},
    {"TPALCZFMCBS_UB66A", "INCLUIRITEM\nTPALCZFMCBS_UB66A={v}", "92087", "det/imposto/IBSCBS/gIBSCBS/gCBS/gALCZFMCBS/tpALCZFMCBS", "92087"},
    {"NPROCSUFRAMA_UB66B", "INCLUIRITEM\nNPROCSUFRAMA_UB66B={v}", "92097", "det/imposto/IBSCBS/gIBSCBS/gCBS/gALCZFMCBS/nProcSuframa", "92097"},
    {"PALIQEFETREGCBS_UB66C", "INCLUIRITEM\nPALIQEFETREGCBS_UB66C={v}", "92107", "det/imposto/IBSCBS/gIBSCBS/gCBS/gALCZFMCBS/pAliqEfetRegCBS", "92107"},
    {"VTRIBREGCBS_UB66D", "INCLUIRITEM\nVTRIBREGCBS_UB66D={v}", "92117", "det/imposto/IBSCBS/gIBSCBS/gCBS/gALCZFMCBS/vTribRegCBS", "92117"},
    {"VTRIBREGIBSUF_UB68", "INCLUIRITEM\nVTRIBREGIBSUF_UB68={v}", "91637", "det/imposto/IBSCBS/gIBSCBS/gTribRegular/vTribRegIBSUF", "91637"},
    {"CSTREG_UB69", "INCLUIRITEM\nCSTREG_UB69={v}", "91647", "det/imposto/IBSCBS/gIBSCBS/gTribRegular/CSTReg", "91647"},
    {"CCLASSTRIBREG_UB70", "INCLUIRITEM\nCCLASSTRIBREG_UB70={v}", "91657", "det/imposto/IBSCBS/gIBSCBS/gTribRegular/cClassTribReg", "91657"},
    {"PALIQEFETREGIBSUF_UB71", "INCLUIRITEM\nPALIQEFETREGIBSUF_UB71={v}", "91667", "det/imposto/IBSCBS/gIBSCBS/gTribRegular/pAliqEfetRegIBSUF", "91667"},
    {"VTRIBREGIBSUF_UB72", "INCLUIRITEM\nVTRIBREGIBSUF_UB72={v}", "91677", "det/imposto/IBSCBS/gIBSCBS/gTribRegular/vTribRegIBSUF", "91677"},
    {"PALIQEFETREGIBSMUN_UB72A", "INCLUIRITEM\nPALIQEFETREGIBSMUN_UB72A={v}", "91687", "det/imposto/IBSCBS/gIBSCBS/gTribRegular/pAliqEfetRegIBSMun", "91687"},
    {"VTRIBREGIBSMUN_UB72B", "INCLUIRITEM\nVTRIBREGIBSMUN_UB72B={v}", "91697", "det/imposto/IBSCBS/gIBSCBS/gTribRegular/vTribRegIBSMun", "91697"},
    {"PALIQEFETREGCBS_UB72C", "INCLUIRITEM\nPALIQEFETREGCBS_UB72C={v}", "91707", "det/imposto/IBSCBS/gIBSCBS/gTribRegular/pAliqEfetRegCBS", "91707"},
    {"VTRIBREGCBS_UB72D", "INCLUIRITEM\nVTRIBREGCBS_UB72D={v}", "91717", "det/imposto/IBSCBS/gIBSCBS/gTribRegular/vTribRegCBS", "91717"},
    {"CCREDPRES_UB74", "INCLUIRITEM\nCCREDPRES_UB74={v}", "91727", "det/imposto/IBSCBS/gCredPresOper/cCredPres", "91727"},
    {"PCREDPRES_UB75", "INCLUIRITEM\nPCREDPRES_UB75={v}", "91737", "det/imposto/IBSCBS/gCredPresOper/gIBSCredPres/pCredPres", "91737"},
    {"VCREDPRES_UB76", "INCLUIRITEM\nVCREDPRES_UB76={v}", "91747", "det/imposto/IBSCBS/gCredPresOper/gIBSCredPres/vCredPres", "91747"},
    {"VCREDPRESCONDSUS_UB77", "INCLUIRITEM\nVCREDPRESCONDSUS_UB77={v}", "91757", "det/imposto/IBSCBS/gCredPresOper/gIBSCredPres/vCredPresCondSus", "91757"},
    {"PALIQIBSUF_UB82B", "INCLUIRITEM\nPALIQIBSUF_UB82B={v}", "91767", "det/imposto/IBSCBS/gIBSCBS/gTribCompraGov/pAliqIBSUF", "91767"},
    {"VTRIBIBSUF_UB82C", "INCLUIRITEM\nVTRIBIBSUF_UB82C={v}", "91777", "det/imposto/IBSCBS/gIBSCBS/gTribCompraGov/vTribIBSUF", "91777"},
    {"PALIQIBSMUN_UB82D", "INCLUIRITEM\nPALIQIBSMUN_UB82D={v}", "91787", "det/imposto/IBSCBS/gIBSCBS/gTribCompraGov/pAliqIBSMun", "91787"},
    {"VTRIBIBSMUN_UB82E", "INCLUIRITEM\nVTRIBIBSMUN_UB82E={v}", "91797", "det/imposto/IBSCBS/gIBSCBS/gTribCompraGov/vTribIBSMun", "91797"},
    {"PALIQCBS_UB82F", "INCLUIRITEM\nPALIQCBS_UB82F={v}", "91807", "det/imposto/IBSCBS/gIBSCBS/gTribCompraGov/pAliqCBS", "91807"},
    {"VTRIBCBS_UB82G", "INCLUIRITEM\nVTRIBCBS_UB82G={v}", "91817", "det/imposto/IBSCBS/gIBSCBS/gTribCompraGov/vTribCBS", "91817"},
    {"VTOTIBSMONOITEM_UB104", "INCLUIRITEM\nVTOTIBSMONOITEM_UB104={v}", "91827", "det/imposto/IBSCBS/gIBSCBSMono/vTotIBSMonoItem", "91827"},
    {"VTOTCBSMONOITEM_UB105", "INCLUIRITEM\nVTOTCBSMONOITEM_UB105={v}", "91837", "det/imposto/IBSCBS/gIBSCBSMono/vTotCBSMonoItem", "91837"},
    {"QBCMONO_UB85", "INCLUIRITEM\nQBCMONO_UB85={v}", "91847", "det/imposto/IBSCBS/gIBSCBSMono/gMonoPadrao/qBCMono", "91847"},
    {"ADREMIBS_UB86", "INCLUIRITEM\nADREMIBS_UB86={v}", "91857", "det/imposto/IBSCBS/gIBSCBSMono/gMonoPadrao/adRemIBS", "91857"},
    {"ADREMCBS_UB87", "INCLUIRITEM\nADREMCBS_UB87={v}", "91867", "det/imposto/IBSCBS/gIBSCBSMono/gMonoPadrao/adRemCBS", "91867"},
    {"VIBSMONO_UB88", "INCLUIRITEM\nVIBSMONO_UB88={v}", "91877", "det/imposto/IBSCBS/gIBSCBSMono/gMonoPadrao/vIBSMono", "91877"},
    {"VCBSMONO_UB89", "INCLUIRITEM\nVCBSMONO_UB89={v}", "91887", "det/imposto/IBSCBS/gIBSCBSMono/gMonoPadrao/vCBSMono", "91887"},
    {"QBCMONORETEN_UB91", "INCLUIRITEM\nQBCMONORETEN_UB91={v}", "91897", "det/imposto/IBSCBS/gIBSCBSMono/gMonoReten/qBCMonoReten", "91897"},
    {"ADREMIBSRETEN_UB92", "INCLUIRITEM\nADREMIBSRETEN_UB92={v}", "91907", "det/imposto/IBSCBS/gIBSCBSMono/gMonoReten/adRemIBSReten", "91907"},
    {"VIBSMONORETEN_UB93", "INCLUIRITEM\nVIBSMONORETEN_UB93={v}", "91917", "det/imposto/IBSCBS/gIBSCBSMono/gMonoReten/vIBSMonoReten", "91917"},
    {"ADREMCBSRETEN_UB93A", "INCLUIRITEM\nADREMCBSRETEN_UB93A={v}", "91927", "det/imposto/IBSCBS/gIBSCBSMono/gMonoReten/adRemCBSReten", "91927"},
    {"VCBSMONORETEN_UB93B", "INCLUIRITEM\nVCBSMONORETEN_UB93B={v}", "91937", "det/imposto/IBSCBS/gIBSCBSMono/gMonoReten/vCBSMonoReten", "91937"},
    {"QBCMONORET_UB95", "INCLUIRITEM\nQBCMONORET_UB95={v}", "91947", "det/imposto/IBSCBS/gIBSCBSMono/gMonoRet/qBCMonoRet", "91947"},
    {"ADREMIBSRET_UB96", "INCLUIRITEM\nADREMIBSRET_UB96={v}", "91957", "det/imposto/IBSCBS/gIBSCBSMono/gMonoRet/adRemIBSRet", "91957"},
    {"VIBSMONORET_UB97", "INCLUIRITEM\nVIBSMONORET_UB97={v}", "91967", "det/imposto/IBSCBS/gIBSCBSMono/gMonoRet/vIBSMonoRet", "91967"},
    {"ADREMCBSRET_UB98", "INCLUIRITEM\nADREMCBSRET_UB98={v}", "91977", "det/imposto/IBSCBS/gIBSCBSMono/gMonoRet/adRemCBSRet", "91977"},
    {"VCBSMONORET_UB98A", "INCLUIRITEM\nVCBSMONORET_UB98A={v}", "91987", "det/imposto/IBSCBS/gIBSCBSMono/gMonoRet/vCBSMonoRet", "91987"},
    {"PDIFIBS_UB100", "INCLUIRITEM\nPDIFIBS_UB100={v}", "91997", "det/imposto/IBSCBS/gIBSCBSMono/gMonoDif/pDifIBS", "91997"},
    {"VIBSMONODIF_UB101", "INCLUIRITEM\nVIBSMONODIF_UB101={v}", "92007", "det/imposto/IBSCBS/gIBSCBSMono/gMonoDif/vIBSMonoDif", "92007"},
    {"PDIFCBS_UB102", "INCLUIRITEM\nPDIFCBS_UB102={v}", "92017", "det/imposto/IBSCBS/gIBSCBSMono/gMonoDif/pDifCBS", "92017"},
    {"VCBSMONODIF_UB103", "INCLUIRITEM\nVCBSMONODIF_UB103={v}", "92027", "det/imposto/IBSCBS/gIBSCBSMono/gMonoDif/vCBSMonoDif", "92027"},
    {"VIBS_UB107", "INCLUIRITEM\nVIBS_UB107={v}", "92037", "det/imposto/IBSCBS/gTransfCred/vIBS", "92037"},
    {"VCBS_UB108", "INCLUIRITEM\nVCBS_UB108={v}", "92047", "det/imposto/IBSCBS/gTransfCred/vCBS", "92047"},
    {"COMPETAPUR_UB113", "INCLUIRITEM\nCOMPETAPUR_UB113={v}", "92057", "det/imposto/IBSCBS/gAjusteCompet/competApur", "92057"},
    {"VIBS_UB114", "INCLUIRITEM\nVIBS_UB114={v}", "92067", "det/imposto/IBSCBS/gAjusteCompet/vIBS", "92067"},
    {"VCBS_UB115", "INCLUIRITEM\nVCBS_UB115={v}", "92077", "det/imposto/IBSCBS/gAjusteCompet/vCBS", "92077"},
    {"VIBSESTCRED_UB117", "INCLUIRITEM\nCST_UB13=000\nVIBSESTCRED_UB117={v}", "92087", "det/imposto/IBSCBS/gEstornoCred/vIBSEstCred", "92087"},
    {"VCBSESTCRED_UB118", "INCLUIRITEM\nCST_UB13=000\nVCBSESTCRED_UB118={v}", "92097", "det/imposto/IBSCBS/gEstornoCred/vCBSEstCred", "92097"},
    {"VBCCREDPRES_UB121", "INCLUIRITEM\nVBCCREDPRES_UB121={v}", "92107", "det/imposto/IBSCBS/gCredPresOper/vBCCredPres", "92107"},
    {"CCREDPRES_UB122", "INCLUIRITEM\nCCREDPRES_UB122={v}", "92117", "det/imposto/IBSCBS/gCredPresOper/cCredPres", "92117"},
    {"PCREDPRES_UB124", "INCLUIRITEM\nPCREDPRES_UB124={v}", "92127", "det/imposto/IBSCBS/gCredPresOper/gIBSCredPres/pCredPres", "92127"},
    {"VCREDPRES_UB125", "INCLUIRITEM\nVCREDPRES_UB125={v}", "92137", "det/imposto/IBSCBS/gCredPresOper/gIBSCredPres/vCredPres", "92137"},
    {"VCREDPRESCONDSUS_UB126", "INCLUIRITEM\nVCREDPRESCONDSUS_UB126={v}", "92147", "det/imposto/IBSCBS/gCredPresOper/gIBSCredPres/vCredPresCondSus", "92147"},
    {"CCREDPRES_UB79", "INCLUIRITEM\nCCREDPRES_UB79={v}", "92157", "det/imposto/IBSCBS/gCredPresOper/cCredPres", "92157"},
    {"PCREDPRES_UB80", "INCLUIRITEM\nPCREDPRES_UB80={v}", "92167", "det/imposto/IBSCBS/gCredPresOper/gCBSCredPres/pCredPres", "92167"},
    {"VCREDPRES_UB81", "INCLUIRITEM\nVCREDPRES_UB81={v}", "92177", "det/imposto/IBSCBS/gCredPresOper/gCBSCredPres/vCredPres", "92177"},
    {"VCREDPRESCONDSUS_UB82", "INCLUIRITEM\nVCREDPRESCONDSUS_UB82={v}", "92187", "det/imposto/IBSCBS/gCredPresOper/gCBSCredPres/vCredPresCondSus", "92187"},
    {"PCREDPRES_UB128", "INCLUIRITEM\nPCREDPRES_UB128={v}", "92197", "det/imposto/IBSCBS/gCredPresOper/gCBSCredPres/pCredPres", "92197"},
    {"VCREDPRES_UB129", "INCLUIRITEM\nVCREDPRES_UB129={v}", "92207", "det/imposto/IBSCBS/gCredPresOper/gCBSCredPres/vCredPres", "92207"},
    {"VCREDPRESCONDSUS_UB130", "INCLUIRITEM\nVCREDPRESCONDSUS_UB130={v}", "92217", "det/imposto/IBSCBS/gCredPresOper/gCBSCredPres/vCredPresCondSus", "92217"},
    {"TPCREDPRESIBSZFM_UB110", "INCLUIRITEM\nTPCREDPRESIBSZFM_UB110={v}", "92227", "det/imposto/IBSCBS/gCredPresIBSZFM/tpCredPresIBSZFM", "92227"},
    {"VCREDPRESIBSZFM_UB111", "INCLUIRITEM\nVCREDPRESIBSZFM_UB111={v}", "92237", "det/imposto/IBSCBS/gCredPresIBSZFM/vCredPresIBSZFM", "92237"},
    {"COMPETAPUR_UB132", "INCLUIRITEM\nCOMPETAPUR_UB132={v}", "92247", "det/imposto/IBSCBS/gCredPresIBSZFM/competApur", "92247"},
    {"TPCREDPRESIBSZFM_UB133", "INCLUIRITEM\nTPCREDPRESIBSZFM_UB133={v}", "92257", "det/imposto/IBSCBS/gCredPresIBSZFM/tpCredPresIBSZFM", "92257"},
    {"VCREDPRESIBSZFM_UB134", "INCLUIRITEM\nVCREDPRESIBSZFM_UB134={v}", "92267", "det/imposto/IBSCBS/gCredPresIBSZFM/vCredPresIBSZFM", "92267"},
    {"CHAVEACESSO_VC02", "INCLUIRITEM\nCHAVEACESSO_VC02={v}", "92277", "det/DFeReferenciado/chaveAcesso", "92277"},
    {"NITEM_VC03", "INCLUIRITEM\nNITEM_VC03={v}", "92287", "det/DFeReferenciado/nItem", "92287"},
    {"VBC_W03", "VBC_W03={v}", "92297", "total/ICMSTot/vBC", "92297"},
    {"VICMS_W04", "VICMS_W04={v}", "92307", "total/ICMSTot/vICMS", "92307"},
    {"VICMSDESON_W04A", "VICMSDESON_W04A={v}", "92317", "total/ICMSTot/vICMSDeson", "92317"},
    {"VFCPUFDEST_W04C", "VFCPUFDEST_W04C={v}", "92327", "total/ICMSTot/vFCPUFDest", "92327"},
    {"VICMSUFDEST_W04E", "VICMSUFDEST_W04E={v}", "92337", "total/ICMSTot/vICMSUFDest", "92337"},
    {"VICMSUFREMET_W04G", "VICMSUFREMET_W04G={v}", "92347", "total/ICMSTot/vICMSUFRemet", "92347"},
    {"VFCP_W04H", "VFCP_W04H={v}", "92357", "total/ICMSTot/vFCP", "92357"},
    {"VBCST_W05", "VBCST_W05={v}", "92367", "total/ICMSTot/vBCST", "92367"},
    {"VST_W06", "VST_W06={v}", "92377", "total/ICMSTot/vST", "92377"},
    {"VFCPST_W06A", "VFCPST_W06A={v}", "92387", "total/ICMSTot/vFCPST", "92387"},
    {"VFCPSTRET_W06B", "VFCPSTRET_W06B={v}", "92397", "total/ICMSTot/vFCPSTRet", "92397"},
    {"VPROD_W07", "VPROD_W07={v}", "92407", "total/ICMSTot/vProd", "92407"},
    {"VFRETE_W08", "VFRETE_W08={v}", "92417", "total/ICMSTot/vFrete", "92417"},
    {"VSEG_W09", "VSEG_W09={v}", "92427", "total/ICMSTot/vSeg", "92427"},
    {"VDESC_W10", "VDESC_W10={v}", "92437", "total/ICMSTot/vDesc", "92437"},
    {"VII_W11", "VII_W11={v}", "92447", "total/ICMSTot/vII", "92447"},
    {"VIPI_W12", "VIPI_W12={v}", "92457", "total/ICMSTot/vIPI", "92457"},
    {"VIPIDEVOL_W12A", "VIPIDEVOL_W12A={v}", "92467", "total/ICMSTot/vIPIDevol", "92467"},
    {"VPIS_W13", "VPIS_W13={v}", "92477", "total/ICMSTot/vPIS", "92477"},
    {"VCOFINS_W14", "VCOFINS_W14={v}", "92487", "total/ICMSTot/vCOFINS", "92487"},
    {"VOUTRO_W15", "VOUTRO_W15={v}", "92497", "total/ICMSTot/vOutro", "92497"},
    {"VNF_W16", "VNF_W16={v}", "92507", "total/ICMSTot/vNF", "92507"},
    {"VTOTTRIB_W16A", "VTOTTRIB_W16A={v}", "92517", "total/ICMSTot/vTotTrib", "92517"},
    {"VIS_W33", "VIS_W33={v}", "92527", "total/ISTot/vIS", "92527"},
    {"VBCIBSCBS_W35", "VBCIBSCBS_W35={v}", "92537", "total/IBSCBSTot/vBCIBSCBS", "92537"},
    {"VDIF_W38", "VDIF_W38={v}", "92547", "total/IBSCBSTot/gIBS/gIBSUF/vDif", "92547"},
    {"VDEVTRIB_W39", "VDEVTRIB_W39={v}", "92557", "total/IBSCBSTot/gIBS/gIBSUF/vDevTrib", "92557"},
    {"VIBSUF_W41", "VIBSUF_W41={v}", "92567", "total/IBSCBSTot/gIBS/gIBSUF/vIBSUF", "92567"},
    {"VDIF_W43", "VDIF_W43={v}", "92577", "total/IBSCBSTot/gIBS/gIBSMun/vDif", "92577"},
    {"VDEVTRIB_W44", "VDEVTRIB_W44={v}", "92587", "total/IBSCBSTot/gIBS/gIBSMun/vDevTrib", "92587"},
    {"VIBSMUN_W46", "VIBSMUN_W46={v}", "92597", "total/IBSCBSTot/gIBS/gIBSMun/vIBSMun", "92597"},
    {"VIBS_W47", "VIBS_W47={v}", "92607", "total/IBSCBSTot/gIBS/vIBS", "92607"},
    {"VCREDPRES_W48", "VCREDPRES_W48={v}", "92617", "total/IBSCBSTot/gIBS/vCredPres", "92617"},
    {"VCREDPRESCONDSUS_W49", "VCREDPRESCONDSUS_W49={v}", "92627", "total/IBSCBSTot/gIBS/vCredPresCondSus", "92627"},
    {"VDIF_W53", "VDIF_W53={v}", "92637", "total/IBSCBSTot/gCBS/vDif", "92637"},
    {"VDEVTRIB_W54", "VDEVTRIB_W54={v}", "92647", "total/IBSCBSTot/gCBS/vDevTrib", "92647"},
    {"VCBS_W56", "VCBS_W56={v}", "92657", "total/IBSCBSTot/gCBS/vCBS", "92657"},
    {"VCREDPRES_W56A", "VCREDPRES_W56A={v}", "92667", "total/IBSCBSTot/gCBS/vCredPres", "92667"},
    {"VCREDPRESCONDSUS_W56B", "VCREDPRESCONDSUS_W56B={v}", "92677", "total/IBSCBSTot/gCBS/vCredPresCondSus", "92677"},
    {"VIBSMONO_W58", "VIBSMONO_W58={v}", "92687", "total/IBSCBSTot/gMono/vIBSMono", "92687"},
    {"VCBSMONO_W59", "VCBSMONO_W59={v}", "92697", "total/IBSCBSTot/gMono/vCBSMono", "92697"},
    {"VIBSMONORETEN_W59A", "VIBSMONORETEN_W59A={v}", "92707", "total/IBSCBSTot/gMono/vIBSMonoReten", "92707"},
    {"VCBSMONORETEN_W59B", "VCBSMONORETEN_W59B={v}", "92717", "total/IBSCBSTot/gMono/vCBSMonoReten", "92717"},
    {"VIBSMONORET_W59C", "VIBSMONORET_W59C={v}", "92727", "total/IBSCBSTot/gMono/vIBSMonoRet", "92727"},
    {"VCBSMONORET_W59D", "VCBSMONORET_W59D={v}", "92737", "total/IBSCBSTot/gMono/vCBSMonoRet", "92737"},
    {"VIBSESTCRED_W59F", "VIBSESTCRED_W59F={v}", "92747", "total/IBSCBSTot/gEstornoCred/vIBSEstCred", "92747"},
    {"VCBSESTCRED_W59G", "VCBSESTCRED_W59G={v}", "92757", "total/IBSCBSTot/gEstornoCred/vCBSEstCred", "92757"},
    {"VNFTOT_W60", "VNFTOT_W60={v}", "92767", "total/vNFTot", "92767"},
    {"MODFRETE_X02", "MODFRETE_X02={v}", "92777", "transp/modFrete", "92777"},
    {"CNPJ_X04", "CNPJ_X04={v}", "92787", "transp/transporta/CNPJ", "92787"},
    {"XNOME_X06", "XNOME_X06={v}", "92797", "transp/transporta/xNome", "92797"},
    {"IE_X07", "IE_X07={v}", "92807", "transp/transporta/IE", "92807"},
    {"XENDER_X08", "XENDER_X08={v}", "92817", "transp/transporta/xEnder", "92817"},
    {"XMUN_X09", "XMUN_X09={v}", "92827", "transp/transporta/xMun", "92827"},
    {"UF_X10", "UF_X10={v}", "92837", "transp/transporta/UF", "92837"},
    {"QVOL_X27", "QVOL_X27={v}", "92847", "transp/vol/qVol", "92847"},
    {"ESP_X28", "ESP_X28={v}", "92857", "transp/vol/esp", "92857"},
    {"PESOL_X31", "PESOL_X31={v}", "92867", "transp/vol/pesoL", "92867"},
    {"PESOB_X32", "PESOB_X32={v}", "92877", "transp/vol/pesoB", "92877"},
    {"NFAT_Y03", "NFAT_Y03={v}", "92887", "cobr/fat/nFat", "92887"},
    {"VORIG_Y04", "VORIG_Y04={v}", "92897", "cobr/fat/vOrig", "92897"},
    {"VDESC_Y05", "VDESC_Y05={v}", "92907", "cobr/fat/vDesc", "92907"},
    {"VLIQ_Y06", "VLIQ_Y06={v}", "92917", "cobr/fat/vLiq", "92917"},
    {"NDUP_Y08", "INCLUIRCOBRANCA\nNDUP_Y08={v}", "92927", "cobr/dup/nDup", "92927"},
    {"DVENC_Y09", "INCLUIRCOBRANCA\nDVENC_Y09={v}", "92937", "cobr/dup/dVenc", "92937"},
    {"VDUP_Y10", "INCLUIRCOBRANCA\nVDUP_Y10={v}", "92947", "cobr/dup/vDup", "92947"},
    {"INDPAG_YA01B", "INCLUIRPARTE=YA\nINDPAG_YA01B={v}", "92957", "pag/detPag/indPag", "92957"},
    {"TPAG_YA02", "INCLUIRPARTE=YA\nTPAG_YA02={v}", "92967", "pag/detPag/tPag", "92967"},
    {"VPAG_YA03", "INCLUIRPARTE=YA\nVPAG_YA03={v}", "92977", "pag/detPag/vPag", "92977"},
    {"TPINTEGRA_YA04A", "INCLUIRPARTE=YA\nTPINTEGRA_YA04A={v}", "92987", "pag/detPag/card/tpIntegra", "92987"},
    {"CNPJ_YA05", "INCLUIRPARTE=YA\nCNPJ_YA05={v}", "92997", "pag/detPag/card/CNPJ", "92997"},
    {"TBAND_YA06", "INCLUIRPARTE=YA\nTBAND_YA06={v}", "93007", "pag/detPag/card/tBand", "93007"},
    {"CAUT_YA07", "INCLUIRPARTE=YA\nCAUT_YA07={v}", "93017", "pag/detPag/card/cAut", "93017"},
    {"CNPJRECEB_YA07A", "INCLUIRPARTE=YA\nCNPJRECEB_YA07A={v}", "93027", "pag/detPag/card/CNPJReceb", "93027"},
    {"IDTERMPAG_YA08", "INCLUIRPARTE=YA\nIDTERMPAG_YA08={v}", "93037", "pag/detPag/card/idTermPag", "93037"},
    {"VTROCO_YA09", "VTROCO_YA09={v}", "93047", "pag/vTroco", "93047"},
    {"INFADFISCO_Z02", "INFADFISCO_Z02={v}", "93057", "infAdic/infAdFisco", "93057"},
    {"INFCPL_Z03", "INFCPL_Z03={v}", "93067", "infAdic/infCpl", "93067"},
    {"CNPJ_ZD02", "CNPJ_ZD02={v}", "93077", "infRespTec/CNPJ", "93077"},
    {"XCONTATO_ZD04", "XCONTATO_ZD04={v}", "93087", "infRespTec/xContato", "93087"},
    {"EMAIL_ZD05", "EMAIL_ZD05={v}", "93097", "infRespTec/email", "93097"},
    {"FONE_ZD06", "FONE_ZD06={v}", "93107", "infRespTec/fone", "93107"},
};
// clang-format on

std::string Fill(std::string lines, const std::string& value) {
  // The text must contain "{v}". If it did not, find would return npos and the replace below would
  // throw std::out_of_range. Because lines is taken by value, the edit works on a private copy and
  // the table's literal stays as it is.
  auto at = lines.find("{v}");
  // The 3 is the length of "{v}", and only the first placeholder is replaced. For VBC_N15 the text
  // "INCLUIRITEM\nCST_N12=20\nVBC_N15={v}" with value 91077 ends in VBC_N15=91077, while the CST
  // line before it is left alone.
  lines.replace(at, 3, value);
  // The parameter is returned by move, so the edited text is not copied again.
  return lines;
}

// Counts the places where needle starts in text by searching again from one character past each
// hit. Matches that overlap are therefore counted too: "aa" occurs twice in "aaa". The conversion
// test passes needles that include their delimiters, which keeps a value from matching inside a
// longer run of digits.
std::size_t Occurrences(const std::string& text, const std::string& needle) {
  // Stays 0 when the first search already fails, so an absent needle needs no special case.
  std::size_t n = 0;
  // The step is at + 1, not the needle's length, and it also guarantees progress. Even an empty
  // needle ends the loop, because a search that starts beyond the end of the text returns npos.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Proves that kKeys and Fields() hold the same keys without comparing them in both directions.
// Both must have 321 entries, and each key from kKeys must be found in Fields(), so there is no
// room left for a key the rows do not cover. Lookups of near misses and a check of Find for every
// entry follow. All checks use EXPECT, so one run reports every difference.
TEST(FieldTable, HoldsExactlyTheKnownKeys) {
  // A set drops repeated keys, so a row pasted twice without changing its key shows up as a wrong
  // count below.
  std::set<std::string> keys;
  // The table holds character pointers; inserting them into a set of std::string compares their
  // text and not their addresses.
  for (const KeyCase& c : kKeys) keys.insert(c.key);
  // Checks the rows of this file first. If this count is wrong, the mistake is in kKeys and the
  // comparison with Fields() below says little. The number has to be changed together with the
  // rows.
  EXPECT_EQ(keys.size(), 321u);
  // The same number on the converter's side. A key added only to Fields() fails here, which is the
  // reminder to give it a row and so a conversion check.
  EXPECT_EQ(Fields().size(), 321u);
  // Equal sizes alone would also hold if one key were swapped for another. This lookup closes that
  // gap and prints the key that is absent.
  for (const auto& key : keys) EXPECT_TRUE(Fields().contains(key)) << key;
  // Each string misses a real key by little: empty, one character short, one character long, one
  // letter in lower case, one letter in front, and a space for the underscore. A lookup that
  // matched by prefix or ignored part of the text would accept one of them.
  for (std::string_view outra : {"", "CUF_B0", "CUF_B022", "cUF_B02", "XCUF_B02", "CUF B02"}) {
    // The lower-case "cUF_B02" must be refused here even though the conversion test below succeeds
    // with lower-case keys. The table itself is case-sensitive, so the letter case has to be
    // evened out before the lookup.
    EXPECT_FALSE(Fields().contains(outra)) << outra;
  }
  // Compares addresses, not contents: Find must return a pointer to the mapper stored in the table
  // itself. The loop binds by reference for that reason, since a copy of the entry would have
  // another address. It also requires each call of Fields() to give access to the same table.
  // Walking every entry checks Find for all keys, not just a sample.
  for (const auto& [key, mapper] : Fields()) EXPECT_EQ(Fields().Find(key), &mapper) << key;
}

// Every key, written in lower case to exercise the key's case-insensitivity, lands where
// the table says and nowhere else.
TEST(FieldTable, EveryKeyLandsInItsLeaf) {
  // Each row gets its own conversion, so a value seen in the XML can only come from that row's
  // lines or from the converter itself. An ASSERT that fails inside the loop leaves the whole
  // test, and later rows are then not tried; an EXPECT lets the loop go on to the next row.
  for (const KeyCase& c : kKeys) {
    // Adds the key to each failure message in this round. Without it a failed check would not tell
    // which of the 321 rows it belongs to.
    SCOPED_TRACE(c.key);
    // The value is filled in before the key changes case. The loop below touches only the key's
    // own characters, so a value with letters, such as the T in the DHEMI_B09 timestamp, keeps its
    // case.
    std::string lines = Fill(c.lines, c.value);
    // Finds where the key starts, which is not always 0. In "INCLUIRITEM\nNITEM_H02=90657" the
    // command takes positions 0 to 10 and the line break 11, so at is 12. The search is for the
    // upper-case spelling and has to run before the loop below changes it. A new row must spell
    // its key in lines exactly as in its key column.
    auto at = lines.find(c.key);
    // Covers the key's characters and nothing more: for NITEM_H02 at position 12 these are
    // positions 12 to 20. Commands such as INCLUIRITEM and helper lines such as CST_N12=00 stay in
    // upper case, so a failure points to the key under test and not to the handling of those
    // lines.
    for (std::size_t i = at; i < at + std::string(c.key).size(); ++i) {
      // The cast to unsigned char is needed because std::tolower is undefined for negative values
      // other than EOF, and plain char may be signed. The result is an int and is cast back to
      // char. Digits and the underscore do not change, so VBC_N15 becomes vbc_n15.
      lines[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lines[i])));
    }
    // The text is far from a full note; often it has a single field. The conversion has to succeed
    // all the same, so this test also relies on absent fields not being an error. A
    // mandatory-field check added to ConvLN4toXML would fail nearly every row here.
    auto xml = ConvLN4toXML(lines);
    // Must come before *xml is read, as a failed conversion has no XML to give. The converter's
    // own message is printed to show why the lines were refused.
    ASSERT_TRUE(xml) << xml.error().Message();
    // Parses the XML once; the queries below for the row's path and for the Id all use this one
    // document.
    testing::XPathDoc doc(*xml);
    // A document that did not parse cannot answer the queries below, so the test stops here and
    // prints the XML instead of reporting a misleading empty value.
    ASSERT_TRUE(doc.Ok()) << *xml;
    // Joins the root and the row's relative path: CEST_I05C is looked up at /infNFe/det/prod/CEST.
    // The first part is made a std::string so that + joins text, which two character pointers
    // could not do.
    std::string got = doc.One(std::string("/infNFe/") + c.path);
    // The std::string makes == compare the characters; comparing the pointer with the literal
    // would compare addresses. CDV_B23 needs its own branch because its input, X, must not reach
    // the XML, so there is no fixed text in the table to compare with.
    if (std::string(c.key) == "CDV_B23") {
      // The Id ends in the same check digit as ide/cDV, so one part of the output can be used to
      // verify the other without repeating the calculation in the test.
      std::string id = doc.One("/infNFe/@Id");
      // Takes the last character of the Id. The Id must not be empty: size() - 1 would then wrap
      // round to a huge position and substr would throw std::out_of_range. The comparison shows
      // that the two places agree and that the X from the input was replaced; it does not
      // recompute the digit.
      EXPECT_EQ(got, id.substr(id.size() - 1)) << "o dígito é sempre calculado";
      // Skips the general checks, which do not fit this row. Its want column is empty, so
      // comparing it with the calculated digit would fail.
      continue;
    }
    // Shows that the value arrived, in the form the table expects. It cannot show that the value
    // went nowhere else, which is what the count below adds. As an EXPECT it lets that count run
    // even when this comparison fails, so a value that landed in the wrong place gives two hints.
    EXPECT_EQ(got, c.want) << *xml;
    // Limits the count to the five-character marker numbers. Short codes such as 2, 41 or 07 may
    // rightly appear in other elements, and CNF_B03 is rewritten to eight digits, so its 123 would
    // not be found as a whole value. A new row with a five-character value is counted
    // automatically, so that value must not match anything the converter writes by itself.
    if (std::string(c.value).size() == 5) {
      // Adds the two forms a value can take in XML: element text, as in >90687<, and a quoted
      // attribute, as in "90657" for det/@nItem. The delimiters keep the number from matching
      // inside a longer one. The sum must be 1: an item value also copied into a total would give
      // 2, and a dropped value 0. The count reads the raw XML text, so marker values must not
      // contain characters that XML escapes.
      EXPECT_EQ(Occurrences(*xml, std::string(">") + c.value + "<") + Occurrences(*xml, std::string("\"") + c.value + "\""),
                1u)
          << *xml;
    }
  }
}

}  // namespace
}  // namespace tucano::converter::ln4
