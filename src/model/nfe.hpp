/*
 * Holds a note as a tree of plain values: NFe leads to InfNFe, which leads to the header, party,
 * item, total and payment records, each owning its texts. A default-built record is empty: empty
 * strings, no sub-records, empty lists. Nothing here validates, converts or adds up values.
 * Generic code reaches the members through untyped pointers that it casts by the field's kind, so
 * changing a member's type also means changing its table entry. Structs stand before the ones that
 * contain them, because std::optional needs a complete type.
 */
#pragma once
// The NF-e document of layout 4.00 (the NFC-e, model 65, and the model 55 groups, with the
// IS, IBS and CBS groups of the tax reform) as plain records. Every leaf is text, kept
// exactly as it arrived; a sub-record is absent (std::nullopt) or present, a list has one
// entry per element. Fields are named after their tags with an upper-case first letter.
// Element names, child order and JSON names live in the field tables (nfe_fields.cpp);
// model/xml.hpp and model/json.hpp write and read these records.
#include <optional>
#include <string>
#include <vector>

#include "model/signature.hpp"

namespace tucano::model {

// <refNF>
struct RefNF {
  // Text keeps what a number would lose: a value of "007" stays three characters and does not
  // compare equal to "7".
  std::string CUF, AAMM, CNPJ, Mod, Serie, NNF;
};

// <refNFP>
struct RefNFP {
  std::string CUF, AAMM, CNPJ, CPF, IE, Mod, Serie, NNF;
};

// <refECF>
struct RefECF {
  std::string Mod, NECF, NCOO;
};

// <NFref>
struct NFref {
  // The kinds of reference are separate members, so the type itself does not stop several being
  // set in one entry. An unused text is empty, an unused sub-record is nullopt.
  std::string RefNFe, RefNFeSig;
  // The member has the name of its type. Inside the struct the plain name then means the member,
  // so the type has to be written with model::, here and in the records below.
  std::optional<model::RefNF> RefNF;
  std::optional<model::RefNFP> RefNFP;
  std::string RefCTe;
  std::optional<model::RefECF> RefECF;
};

// <gCompraGov>
struct TCompraGov {
  std::string TpEnteGov, PRedutor, TpOperGov;
  // The vector keeps the order of the entries but does not enforce the limit of 99.
  std::vector<std::string> RefDFeAnt;  // keys of the earlier documents of the purchase (up to 99)
};

// <gPagAntecipado>
struct GPagAntecipado {
  // The one-member record is kept rather than folded into Ide, so a present group with no keys
  // stays distinct from an absent group.
  std::vector<std::string> RefNFe;
};

// <ide>
struct Ide {
  // Dates and times are texts too, not model::Time. "2025-01-01T10:00:00-03:00" and
  // "2025-01-01T13:00:00Z" name the same instant but compare as different strings, so parse them
  // before comparing.
  std::string CUF, CNF, NatOp, Mod, Serie, NNF, DhEmi, DhSaiEnt, DPrevEntrega, TpNF, IdDest,
      CMunFG, CMunFGIBS, TpImp, TpEmis, CDV, TpAmb, FinNFe, TpNFDebito, TpNFCredito, IndFinal,
      IndPres, IndIntermed, CIndOp, ProcEmi, VerProc, DhCont, XJust;
  std::vector<model::NFref> NFref;
  // Here the type's name differs from the member's; the member is the one that follows the tag.
  std::optional<model::TCompraGov> GCompraGov;
  std::optional<model::GPagAntecipado> GPagAntecipado;
};

// <enderEmit>
struct TEnderEmi {
  // Has the same leaves as TEndereco but is a type of its own, so a leaf added to one does not
  // reach the other.
  std::string XLgr, Nro, XCpl, XBairro, CMun, XMun, UF, CEP, CPais, XPais, Fone;
};

// <emit>: IE is the one leaf that tells absent from empty: a present IE is always written,
// even empty.
struct Emit {
  std::string CNPJ, CPF, XNome, XFant;
  std::optional<model::TEnderEmi> EnderEmit;
  // Three states: nullopt is absent, "" is present and empty, anything else is a value. Assigning
  // "" therefore does not remove the element; reset() does. Field access by name shows the first
  // two alike, as empty text.
  std::optional<std::string> IE;
  std::string IEST, IM, CNAE, CRT, ISUFEmit;
};

// <avulsa>
struct Avulsa {
  std::string CNPJ, XOrgao, Matr, XAgente, Fone, UF, NDAR, DEmi, VDAR, RepEmi, DPag;
};

// <enderDest>
struct TEndereco {
  std::string XLgr, Nro, XCpl, XBairro, CMun, XMun, UF, CEP, CPais, XPais, Fone;
};

// <dest>
struct Dest {
  // IsEmpty lists every leaf of this record by name, so a leaf added here has to be considered
  // there as well.
  std::string CNPJ, CPF, IdEstrangeiro, XNome;
  // An engaged optional counts even when all its texts are empty, so create the address only when
  // there is one to hold.
  std::optional<model::TEndereco> EnderDest;
  // Unlike the IE of Emit, this one is a plain text: absent and empty cannot be told apart.
  std::string IndIEDest, IE, ISUF, IM, Email;
};

// <retirada>
struct TLocal {
  // Serves both Retirada and Entrega of InfNFe, so a change here affects the two places alike.
  std::string CNPJ, CPF, XNome, XLgr, Nro, XCpl, XBairro, CMun, XMun, UF, CEP, CPais, XPais, Fone,
      Email, IE;
};

// <autXML>
struct AutXML {
  // Two independent texts; the type does not make them exclude each other.
  std::string CNPJ, CPF;
};

// <gCred>
struct GCred {
  std::string CCredPresumido, PCredPresumido, VCredPresumido;
};

// <adi>
struct Adi {
  std::string NAdicao, NSeqAdic, CFabricante, VDescDI, NDraw;
};

// <DI>
struct DI {
  std::string NDI, DDI, XLocDesemb, UFDesemb, DDesemb, TpViaTransp, VAFRMM, TpIntermedio, CNPJ,
      CPF, UFTerceiro, CExportador;
  // Nested lists: an item's Prod holds DI entries, and each of those holds its own Adi entries.
  std::vector<model::Adi> Adi;
};

// <exportInd>
struct ExportInd {
  std::string NRE, ChNFe, QExport;
};

// <detExport>
struct DetExport {
  std::string NDraw;
  // Optional apart from NDraw, so a DetExport entry can carry the text alone.
  std::optional<model::ExportInd> ExportInd;
};

// <rastro>
struct Rastro {
  std::string NLote, QLote, DFab, DVal, CAgreg;
};

// <infProdNFF>
struct InfProdNFF {
  std::string CProdFisco, COperNFF;
};

// <infProdEmb>
struct InfProdEmb {
  std::string XEmb, QVolEmb, UEmb;
};

// <veicProd>
struct VeicProd {
  // std::optional stores its value in place, so a Prod reserves room for these 24 strings even
  // when the item has no such group.
  std::string TpOp, Chassi, CCor, XCor, Pot, Cilin, PesoL, PesoB, NSerie, TpComb, NMotor, CMT,
      Dist, AnoMod, AnoFab, TpPint, TpVeic, EspVeic, VIN, CondVeic, CMod, CCorDENATRAN, Lota,
      TpRest;
};

// <med>
struct Med {
  std::string CProdANVISA, XMotivoIsencao, VPMC;
};

// <arma>
struct Arma {
  std::string TpArma, NSerie, NCano, Descr;
};

// <CIDE>
struct CIDE {
  // Comb has a member of the same name; this declaration is reached there as model::CIDE.
  std::string QBCProd, VAliqProd, VCIDE;
};

// <encerrante>
struct Encerrante {
  std::string NBico, NBomba, NTanque, VEncIni, VEncFin;
};

// <origComb>
struct OrigComb {
  std::string IndImport, CUFOrig, POrig;
};

// <comb>
struct Comb {
  std::string CProdANP, DescANP, PGLP, PGNn, PGNi, VPart, CODIF, QTemp, UFCons;
  std::optional<model::CIDE> CIDE;
  std::optional<model::Encerrante> Encerrante;
  // Stands between sub-records, but its place here does not decide where it is written: the writer
  // follows the field table.
  std::string PBio;
  std::vector<model::OrigComb> OrigComb;
};

// <prod>
struct Prod {
  std::string CProd, CEAN, CBarra, XProd, NCM;
  // Repeated plain texts need no record type, so this is a list of strings, and its JSON form is
  // an array of strings rather than of objects.
  std::vector<std::string> NVE;
  std::string CEST, IndEscala, CNPJFab, CBenef;
  std::vector<model::GCred> GCred;
  // Quantities and prices stay as the digits that arrived: "1.0000" and "1" are different texts,
  // and a sum needs a decimal conversion first.
  std::string TpCredPresIBSZFM, EXTIPI, CFOP, UCom, QCom, VUnCom, VProd, CEANTrib, CBarraTrib, UTrib,
      QTrib, VUnTrib, VFrete, VSeg, VDesc, VOutro, IndTot, IndBemMovelUsado;
  std::vector<model::DI> DI;
  std::vector<model::DetExport> DetExport;
  std::string XPed, NItemPed, NFCI;
  std::vector<model::Rastro> Rastro;
  std::optional<model::InfProdNFF> InfProdNFF;
  std::optional<model::InfProdEmb> InfProdEmb;
  // This optional, Med, Arma and Comb are independent of one another; code that expects a single
  // kind of product has to test them itself.
  std::optional<model::VeicProd> VeicProd;
  std::optional<model::Med> Med;
  std::vector<model::Arma> Arma;
  std::optional<model::Comb> Comb;
  std::string NRECOPI;
};

// <ICMS00>
struct ICMS00 {
  // The leaf names recur across the ICMS groups, but the groups share no base type, so code that
  // reads VICMS must first know which group is present.
  std::string Orig, CST, ModBC, VBC, PICMS, VICMS, PFCP, VFCP;
};

// <ICMS02>
struct ICMS02 {
  std::string Orig, CST, QBCMono, AdRemICMS, VICMSMono;
};

// <ICMS10>
struct ICMS10 {
  std::string Orig, CST, ModBC, VBC, PICMS, VICMS, VBCFCP, PFCP, VFCP, ModBCST, PMVAST, PRedBCST,
      VBCST, PICMSST, VICMSST, VBCFCPST, PFCPST, VFCPST, VICMSSTDeson, MotDesICMSST;
};

// <ICMS15>
struct ICMS15 {
  std::string Orig, CST, QBCMono, AdRemICMS, VICMSMono, QBCMonoReten, AdRemICMSReten,
      VICMSMonoReten, PRedAdRem, MotRedAdRem;
};

// <ICMS20>
struct ICMS20 {
  // Set members by name, not by position. In this struct the fourth value of a braced list lands
  // in PRedBC, while in ICMS90 and ICMSPart the fourth is VBC.
  std::string Orig, CST, ModBC, PRedBC, VBC, PICMS, VICMS, VBCFCP, PFCP, VFCP, VICMSDeson,
      MotDesICMS, IndDeduzDeson;
};

// <ICMS30>
struct ICMS30 {
  std::string Orig, CST, ModBCST, PMVAST, PRedBCST, VBCST, PICMSST, VICMSST, VBCFCPST, PFCPST,
      VFCPST, VICMSDeson, MotDesICMS, IndDeduzDeson;
};

// <ICMS40>
struct ICMS40 {
  // Has no VBC or VICMS member, so a lookup by such a name must allow for groups without it.
  std::string Orig, CST, VICMSDeson, MotDesICMS, IndDeduzDeson;
};

// <ICMS51>
struct ICMS51 {
  std::string Orig, CST, ModBC, PRedBC, CBenefRBC, VBC, PICMS, VICMSOp, PDif, VICMSDif, VICMS,
      VBCFCP, PFCP, VFCP, PFCPDif, VFCPDif, VFCPEfet;
};

// <ICMS53>
struct ICMS53 {
  std::string Orig, CST, QBCMono, AdRemICMS, VICMSMonoOp, PDif, VICMSMonoDif, VICMSMono,
      QBCMonoDif, AdRemICMSDif;
};

// <ICMS60>
struct ICMS60 {
  // Same leaves as ICMSSN500 except the second, which is CST here and CSOSN there.
  std::string Orig, CST, VBCSTRet, PST, VICMSSubstituto, VICMSSTRet, VBCFCPSTRet, PFCPSTRet,
      VFCPSTRet, PRedBCEfet, VBCEfet, PICMSEfet, VICMSEfet;
};

// <ICMS61>
struct ICMS61 {
  std::string Orig, CST, QBCMonoRet, AdRemICMSRet, VICMSMonoRet;
};

// <ICMS70>
struct ICMS70 {
  std::string Orig, CST, ModBC, PRedBC, VBC, PICMS, VICMS, VBCFCP, PFCP, VFCP, ModBCST, PMVAST,
      PRedBCST, VBCST, PICMSST, VICMSST, VBCFCPST, PFCPST, VFCPST, VICMSDeson, MotDesICMS,
      IndDeduzDeson, VICMSSTDeson, MotDesICMSST;
};

// <ICMS90>
struct ICMS90 {
  // VBC comes before PRedBC here, the reverse of ICMS20, ICMS51 and ICMS70; copying a braced list
  // between them would swap the two without a compile error.
  std::string Orig, CST, ModBC, VBC, PRedBC, CBenefRBC, PICMS, VICMSOp, PDif, VICMSDif, VICMS,
      VBCFCP, PFCP, VFCP, PFCPDif, VFCPDif, VFCPEfet, ModBCST, PMVAST, PRedBCST, VBCST, PICMSST,
      VICMSST, VBCFCPST, PFCPST, VFCPST, VICMSDeson, MotDesICMS, IndDeduzDeson, VICMSSTDeson,
      MotDesICMSST;
};

// <ICMSPart>
struct ICMSPart {
  std::string Orig, CST, ModBC, VBC, PRedBC, PICMS, VICMS, ModBCST, PMVAST, PRedBCST, VBCST,
      PICMSST, VICMSST, VBCFCPST, PFCPST, VFCPST, PBCOp, UFST, VICMSDeson, MotDesICMS, IndDeduzDeson;
};

// <ICMSST>
struct ICMSST {
  // The leaves of ICMS60 with VBCSTDest and VICMSSTDest in the middle, so positions after
  // VFCPSTRet are shifted by two.
  std::string Orig, CST, VBCSTRet, PST, VICMSSubstituto, VICMSSTRet, VBCFCPSTRet, PFCPSTRet,
      VFCPSTRet, VBCSTDest, VICMSSTDest, PRedBCEfet, VBCEfet, PICMSEfet, VICMSEfet;
};

// <ICMSSN101>
struct ICMSSN101 {
  // The ICMSSN groups have CSOSN in place of CST. Code that looks for CST in whichever group is
  // present finds no such field here.
  std::string Orig, CSOSN, PCredSN, VCredICMSSN;
};

// <ICMSSN102>
struct ICMSSN102 {
  std::string Orig, CSOSN;
};

// <ICMSSN201>
struct ICMSSN201 {
  // ICMSSN202 with PCredSN and VCredICMSSN added at the end.
  std::string Orig, CSOSN, ModBCST, PMVAST, PRedBCST, VBCST, PICMSST, VICMSST, VBCFCPST, PFCPST,
      VFCPST, PCredSN, VCredICMSSN;
};

// <ICMSSN202>
struct ICMSSN202 {
  std::string Orig, CSOSN, ModBCST, PMVAST, PRedBCST, VBCST, PICMSST, VICMSST, VBCFCPST, PFCPST,
      VFCPST;
};

// <ICMSSN500>
struct ICMSSN500 {
  std::string Orig, CSOSN, VBCSTRet, PST, VICMSSubstituto, VICMSSTRet, VBCFCPSTRet, PFCPSTRet,
      VFCPSTRet, PRedBCEfet, VBCEfet, PICMSEfet, VICMSEfet;
};

// <ICMSSN900>
struct ICMSSN900 {
  std::string Orig, CSOSN, ModBC, VBC, PRedBC, PICMS, VICMS, ModBCST, PMVAST, PRedBCST, VBCST,
      PICMSST, VICMSST, VBCFCPST, PFCPST, VFCPST, PCredSN, VCredICMSSN;
};

// <ICMS>: any number of the 21 groups may be present; all present ones are written, in order.
struct ICMS {
  // Separate optionals rather than a variant, so more than one group can be held and written back.
  // Setting one does not clear the others: to change an item's group, reset the old one. Each
  // optional takes its full space even when empty.
  std::optional<model::ICMS00> ICMS00;
  std::optional<model::ICMS02> ICMS02;
  std::optional<model::ICMS10> ICMS10;
  std::optional<model::ICMS15> ICMS15;
  std::optional<model::ICMS20> ICMS20;
  std::optional<model::ICMS30> ICMS30;
  std::optional<model::ICMS40> ICMS40;
  std::optional<model::ICMS51> ICMS51;
  std::optional<model::ICMS53> ICMS53;
  std::optional<model::ICMS60> ICMS60;
  std::optional<model::ICMS61> ICMS61;
  std::optional<model::ICMS70> ICMS70;
  std::optional<model::ICMS90> ICMS90;
  std::optional<model::ICMSPart> ICMSPart;
  std::optional<model::ICMSST> ICMSST;
  std::optional<model::ICMSSN101> ICMSSN101;
  std::optional<model::ICMSSN102> ICMSSN102;
  std::optional<model::ICMSSN201> ICMSSN201;
  std::optional<model::ICMSSN202> ICMSSN202;
  std::optional<model::ICMSSN500> ICMSSN500;
  std::optional<model::ICMSSN900> ICMSSN900;
};

// <IPITrib>
struct IPITrib {
  std::string CST, VBC, PIPI, QUnid, VUnid, VIPI;
};

// <IPINT>
struct IPINT {
  // A single text, yet a record, because the presence of the element matters apart from its
  // content.
  std::string CST;
};

// <IPI>
struct TIpi {
  // Not the struct named IPI: the tag occurs in two places with different children, and that name
  // belongs to the one under ImpostoDevol.
  std::string CNPJProd, CSelo, QSelo, CEnq;
  std::optional<model::IPITrib> IPITrib;
  std::optional<model::IPINT> IPINT;
};

// <II>
struct II {
  std::string VBC, VDespAdu, VII, VIOF;
};

// <ISSQN>
struct ISSQN {
  std::string VBC, VAliq, VISSQN, CMunFG, CListServ, VDeducao, VOutro, VDescIncond, VDescCond,
      VISSRet, IndISS, CServico, CMun, CPais, NProcesso, IndIncentivo;
};

// <PISAliq>
struct PISAliq {
  std::string CST, VBC, PPIS, VPIS;
};

// <PISQtde>
struct PISQtde {
  std::string CST, QBCProd, VAliqProd, VPIS;
};

// <PISNT>
struct PISNT {
  std::string CST;
};

// <PISOutr>
struct PISOutr {
  std::string CST, VBC, PPIS, QBCProd, VAliqProd, VPIS;
};

// <PIS>
struct PIS {
  // Four independent optionals, as in ICMS: test each, and reset the old group when setting
  // another.
  std::optional<model::PISAliq> PISAliq;
  std::optional<model::PISQtde> PISQtde;
  std::optional<model::PISNT> PISNT;
  std::optional<model::PISOutr> PISOutr;
};

// <PISST>
struct PISST {
  // Flat, unlike PIS: its leaves sit directly in the record, with no inner group to choose.
  std::string VBC, PPIS, QBCProd, VAliqProd, VPIS, IndSomaPISST;
};

// <COFINSAliq>
struct COFINSAliq {
  std::string CST, VBC, PCOFINS, VCOFINS;
};

// <COFINSQtde>
struct COFINSQtde {
  std::string CST, QBCProd, VAliqProd, VCOFINS;
};

// <COFINSNT>
struct COFINSNT {
  std::string CST;
};

// <COFINSOutr>
struct COFINSOutr {
  std::string CST, VBC, PCOFINS, QBCProd, VAliqProd, VCOFINS;
};

// <COFINS>
struct COFINS {
  // Built like PIS, but with types of its own, since the leaf names differ (PCOFINS for PPIS,
  // VCOFINS for VPIS).
  std::optional<model::COFINSAliq> COFINSAliq;
  std::optional<model::COFINSQtde> COFINSQtde;
  std::optional<model::COFINSNT> COFINSNT;
  std::optional<model::COFINSOutr> COFINSOutr;
};

// <COFINSST>
struct COFINSST {
  std::string VBC, PCOFINS, QBCProd, VAliqProd, VCOFINS, IndSomaCOFINSST;
};

// <ICMSUFDest>
struct ICMSUFDest {
  std::string VBCUFDest, VBCFCPUFDest, PFCPUFDest, PICMSUFDest, PICMSInter, PICMSInterPart,
      VFCPUFDest, VICMSUFDest, VICMSUFRemet;
};

// <IS>: adRemIS was called pISEspec before the 2025 layout; a note that says pISEspec is
// read into AdRemIS.
struct TIS {
  // PIS is a text in this record, although model::PIS is a struct elsewhere. The older name
  // pISEspec has no member of its own, so code reads AdRemIS whichever name the note used.
  std::string CSTIS, CClassTribIS, VBCIS, PIS, AdRemIS, UTrib, QTrib, VIS;
};

// <gDif>
struct TDif {
  // Shared by the item's GIBSUF, GIBSMun and GCBS, so a leaf added here appears in all three.
  std::string PDif, VDif;
};

// <gDevTrib>
struct TDevTrib {
  std::string PDevTrib, VDevTrib;
};

// <gRed>
struct TRed {
  std::string PRedAliq, PAliqEfet;
};

// <gIBSUF> of an item: the rate, the deferral, the return and the reduction, the value.
struct GIBSUF {
  std::string PIBSUF;
  std::optional<model::TDif> GDif;
  std::optional<model::TDevTrib> GDevTrib;
  std::optional<model::TRed> GRed;
  // Kept as it arrived; it is not recomputed when the rate or one of the groups above changes.
  std::string VIBSUF;
};

// <gIBSMun> of an item
struct GIBSMun {
  std::string PIBSMun;
  std::optional<model::TDif> GDif;
  std::optional<model::TDevTrib> GDevTrib;
  std::optional<model::TRed> GRed;
  std::string VIBSMun;
};

// <gALCZFMCBS>: the CBS of a sale to the Manaus free-trade zone or a free-trade area.
struct TALCZFMCBS {
  // PAliqEfetRegCBS and VTribRegCBS also occur in TTribRegular. An item can hold both records, so
  // the path, not the leaf name, tells the values apart.
  std::string TpALCZFMCBS, NProcSuframa, PAliqEfetRegCBS, VTribRegCBS;
};

// <gCBS> of an item
struct GCBS {
  std::string PCBS;
  std::optional<model::TDif> GDif;
  std::optional<model::TDevTrib> GDevTrib;
  std::optional<model::TRed> GRed;
  std::optional<model::TALCZFMCBS> GALCZFMCBS;
  std::string VCBS;
};

// <gTribRegular>
struct TTribRegular {
  std::string CSTReg, CClassTribReg, PAliqEfetRegIBSUF, VTribRegIBSUF, PAliqEfetRegIBSMun,
      VTribRegIBSMun, PAliqEfetRegCBS, VTribRegCBS;
};

// <gIBSCredPres>, <gCBSCredPres>
struct TCredPres {
  // One type behind two members of TCredPresOper; the member name tells which tax the values
  // belong to.
  std::string PCredPres, VCredPres, VCredPresCondSus;
};

// <gTribCompraGov>
struct TTribCompraGov {
  std::string PAliqIBSUF, VTribIBSUF, PAliqIBSMun, VTribIBSMun, PAliqCBS, VTribCBS;
};

// <gIBSCBS>
struct TCIBS {
  std::string VBC;
  std::optional<model::GIBSUF> GIBSUF;
  std::optional<model::GIBSMun> GIBSMun;
  // Separate from the values in GIBSUF and GIBSMun; whoever changes one of those has to update
  // this text too.
  std::string VIBS;
  std::optional<model::GCBS> GCBS;
  std::optional<model::TTribRegular> GTribRegular;
  std::optional<model::TTribCompraGov> GTribCompraGov;
};

// <gMonoPadrao>
struct GMonoPadrao {
  std::string QBCMono, AdRemIBS, AdRemCBS, VIBSMono, VCBSMono;
};

// <gMonoReten>
struct GMonoReten {
  std::string QBCMonoReten, AdRemIBSReten, VIBSMonoReten, AdRemCBSReten, VCBSMonoReten;
};

// <gMonoRet>
struct GMonoRet {
  std::string QBCMonoRet, AdRemIBSRet, VIBSMonoRet, AdRemCBSRet, VCBSMonoRet;
};

// <gMonoDif>
struct GMonoDif {
  std::string PDifIBS, VIBSMonoDif, PDifCBS, VCBSMonoDif;
};

// <gIBSCBSMono>
struct TMonofasia {
  // Independent optionals: several of these groups may stand side by side in one item.
  std::optional<model::GMonoPadrao> GMonoPadrao;
  std::optional<model::GMonoReten> GMonoReten;
  std::optional<model::GMonoRet> GMonoRet;
  std::optional<model::GMonoDif> GMonoDif;
  std::string VTotIBSMonoItem, VTotCBSMonoItem;
};

// <gTransfCred>
struct TTransfCred {
  std::string VIBS, VCBS;
};

// <gAjusteCompet>
struct TAjusteCompet {
  std::string CompetApur, VIBS, VCBS;
};

// <gEstornoCred>
struct TEstornoCred {
  // Same leaves as GEstornoCred, which belongs to the totals; this one belongs to an item.
  std::string VIBSEstCred, VCBSEstCred;
};

// <gCredPresOper>
struct TCredPresOper {
  std::string VBCCredPres, CCredPres;
  std::optional<model::TCredPres> GIBSCredPres;
  std::optional<model::TCredPres> GCBSCredPres;
};

// <gCredPresIBSZFM>
struct TCredPresIBSZFM {
  std::string CompetApur, TpCredPresIBSZFM, VCredPresIBSZFM;
};

// <IBSCBS>
struct TTribNFe {
  std::string CST, CClassTrib, IndDoacao;
  // The choice among these groups is not enforced, so a writer of records must leave the unwanted
  // ones unset.
  std::optional<model::TCIBS> GIBSCBS;
  std::optional<model::TMonofasia> GIBSCBSMono;
  std::optional<model::TTransfCred> GTransfCred;
  std::optional<model::TAjusteCompet> GAjusteCompet;
  std::optional<model::TEstornoCred> GEstornoCred;
  std::optional<model::TCredPresOper> GCredPresOper;
  std::optional<model::TCredPresIBSZFM> GCredPresIBSZFM;
};

// <imposto>
struct Imposto {
  std::string VTotTrib;
  // ICMS and ISSQN may both be absent or both be present as far as the type goes; check before
  // dereferencing either.
  std::optional<model::ICMS> ICMS;
  std::optional<model::TIpi> IPI;
  std::optional<model::II> II;
  std::optional<model::ISSQN> ISSQN;
  std::optional<model::PIS> PIS;
  std::optional<model::PISST> PISST;
  std::optional<model::COFINS> COFINS;
  std::optional<model::COFINSST> COFINSST;
  std::optional<model::ICMSUFDest> ICMSUFDest;
  std::optional<model::TIS> IS;
  std::optional<model::TTribNFe> IBSCBS;
};

// <IPI>
struct IPI {
  // The small record under ImpostoDevol. Imposto's member named IPI has type TIpi instead.
  std::string VIPIDevol;
};

// <impostoDevol>
struct ImpostoDevol {
  std::string PDevol;
  std::optional<model::IPI> IPI;
};

// <obsCont>
struct ObsCont {
  // Used once per item in ObsItem and as a list in InfAdic, so a change here touches both.
  std::string XCampo, XTexto;
};

// <obsFisco>
struct ObsFisco {
  std::string XCampo, XTexto;
};

// <obsItem>
struct ObsItem {
  std::optional<model::ObsCont> ObsCont;
  std::optional<model::ObsFisco> ObsFisco;
};

// <DFeReferenciado>
struct DFeReferenciado {
  std::string ChaveAcesso, NItem;
};

// <det>: the item number is the attribute nItem (NItem).
struct Det {
  // Text, and not tied to the entry's position in the Det list. As strings "10" sorts before "2",
  // so convert before ordering by it.
  std::string NItem;
  // Even this is optional: an item read without the element has no product, so test it before use.
  std::optional<model::Prod> Prod;
  std::optional<model::Imposto> Imposto;
  std::optional<model::ImpostoDevol> ImpostoDevol;
  std::string InfAdProd;
  std::optional<model::ObsItem> ObsItem;
  std::string VItem;
  std::optional<model::DFeReferenciado> DFeReferenciado;
};

// <ICMSTot>
struct ICMSTot {
  // Many of these names also occur inside the items (VICMS, VPIS, VProd). The values here are
  // stored separately and do not follow a change to an item.
  std::string VBC, VICMS, VICMSDeson, VFCPUFDest, VICMSUFDest, VICMSUFRemet, VFCP, VBCST, VST,
      VFCPST, VFCPSTRet, QBCMono, VICMSMono, QBCMonoReten, VICMSMonoReten, QBCMonoRet,
      VICMSMonoRet, VProd, VFrete, VSeg, VDesc, VII, VIPI, VIPIDevol, VPIS, VCOFINS, VOutro, VNF,
      VTotTrib;
};

// <ISSQNtot>
struct ISSQNtot {
  // VPIS and VCOFINS exist in ICMSTot as well, as separate values.
  std::string VServ, VBC, VISS, VPIS, VCOFINS, DCompet, VDeducao, VOutro, VDescIncond, VDescCond,
      VISSRet, CRegTrib;
};

// <retTrib>
struct RetTrib {
  std::string VRetPIS, VRetCOFINS, VRetCSLL, VBCIRRF, VIRRF, VBCRetPrev, VRetPrev;
};

// <ISTot>
struct TISTot {
  std::string VIS;
};

// <gIBSUF> of the totals
struct GIBSUFTot {
  // Unlike the item record of the same tag, VDif and VDevTrib are direct leaves: GIBSUF->VDif
  // here, GIBSUF->GDif->VDif in an item.
  std::string VDif, VDevTrib, VIBSUF;
};

// <gIBSMun> of the totals
struct GIBSMunTot {
  std::string VDif, VDevTrib, VIBSMun;
};

// <gIBS>
struct GIBS {
  // Member and tag are named as in an item, but the type is GIBSUFTot; model::GIBSUF would compile
  // and give the item's layout.
  std::optional<model::GIBSUFTot> GIBSUF;
  std::optional<model::GIBSMunTot> GIBSMun;
  std::string VIBS, VCredPres, VCredPresCondSus;
};

// <gCBS> of the totals
struct GCBSTot {
  std::string VDif, VDevTrib, VCBS, VCredPres, VCredPresCondSus;
};

// <gMono>
struct GMono {
  std::string VIBSMono, VCBSMono, VIBSMonoReten, VCBSMonoReten, VIBSMonoRet, VCBSMonoRet;
};

// <gEstornoCred>
struct GEstornoCred {
  std::string VIBSEstCred, VCBSEstCred;
};

// <IBSCBSTot>
struct TIBSCBSMonoTot {
  std::string VBCIBSCBS;
  std::optional<model::GIBS> GIBS;
  // Again the totals' own type, not the item's model::GCBS.
  std::optional<model::GCBSTot> GCBS;
  std::optional<model::GMono> GMono;
  std::optional<model::GEstornoCred> GEstornoCred;
};

// <total>
struct Total {
  std::optional<model::ICMSTot> ICMSTot;
  std::optional<model::ISSQNtot> ISSQNtot;
  std::optional<model::RetTrib> RetTrib;
  std::optional<model::TISTot> ISTot;
  std::optional<model::TIBSCBSMonoTot> IBSCBSTot;
  // Sits beside the groups; the similarly named VNF is inside ICMSTot.
  std::string VNFTot;
};

// <transporta>
struct Transporta {
  std::string CNPJ, CPF, XNome, IE, XEnder, XMun, UF;
};

// <retTransp>
struct RetTransp {
  std::string VServ, VBCRet, PICMSRet, VICMSRet, CFOP, CMunFG;
};

// <veicTransp>
struct TVeiculo {
  // One type for both the single VeicTransp and the Reboque list.
  std::string Placa, UF, RNTC;
};

// <lacres>
struct Lacres {
  // A record of one text, so a volume's list becomes JSON objects, unlike the bare strings of NVE.
  std::string NLacre;
};

// <vol>
struct Vol {
  std::string QVol, Esp, Marca, NVol, PesoL, PesoB;
  std::vector<model::Lacres> Lacres;
};

// <transp>
struct Transp {
  std::string ModFrete;
  // Absent parts are nullopt while absent lists are merely empty, so test the first with
  // has_value() and loop over the second directly.
  std::optional<model::Transporta> Transporta;
  std::optional<model::RetTransp> RetTransp;
  std::optional<model::TVeiculo> VeicTransp;
  std::vector<model::TVeiculo> Reboque;
  std::string Vagao, Balsa;
  std::vector<model::Vol> Vol;
};

// <fat>
struct Fat {
  std::string NFat, VOrig, VDesc, VLiq;
};

// <dup>
struct Dup {
  std::string NDup, DVenc, VDup;
};

// <cobr>
struct Cobr {
  std::optional<model::Fat> Fat;
  // Independent of Fat: either may be there without the other.
  std::vector<model::Dup> Dup;
};

// <card>
struct Card {
  std::string TpIntegra, CNPJ, TBand, CAut, CNPJReceb, IdTermPag;
};

// <detPag>
struct DetPag {
  std::string IndPag, TPag, XPag, VPag, DPag, CNPJPag, UFPag;
  // Belongs to one payment entry, so a note with two payments can have two Card records.
  std::optional<model::Card> Card;
};

// <pag>
struct Pag {
  std::vector<model::DetPag> DetPag;
  // One value for the whole note, outside the DetPag entries.
  std::string VTroco;
};

// <infIntermed>
struct InfIntermed {
  std::string CNPJ, IdCadIntTran;
};

// <procRef>
struct ProcRef {
  std::string NProc, IndProc, TpAto;
};

// <infAdic>
struct InfAdic {
  std::string InfAdFisco, InfCpl;
  // Lists here, whereas ObsItem holds at most one of each.
  std::vector<model::ObsCont> ObsCont;
  std::vector<model::ObsFisco> ObsFisco;
  std::vector<model::ProcRef> ProcRef;
};

// <exporta>
struct Exporta {
  std::string UFSaidaPais, XLocExporta, XLocDespacho;
};

// <compra>
struct Compra {
  std::string XNEmp, XPed, XCont;
};

// <forDia>
struct ForDia {
  std::string Dia, Qtde;
};

// <deduc>
struct Deduc {
  std::string XDed, VDed;
};

// <cana>
struct Cana {
  std::string Safra, Ref;
  // Entries keep their order in the list; the day is a text inside the entry, not its index.
  std::vector<model::ForDia> ForDia;
  std::string QTotMes, QTotAnt, QTotGer;
  std::vector<model::Deduc> Deduc;
  std::string VFor, VTotDed, VLiqFor;
};

// <infRespTec>
struct TInfRespTec {
  std::string CNPJ, XContato, Email, Fone, IdCSRT, HashCSRT;
};

// <infSolicNFF>
struct InfSolicNFF {
  std::string XSolic;
};

// <defensivo>
struct Defensivo {
  std::string NReceituario, CPFRespTec;
};

// <guiaTransito>
struct GuiaTransito {
  std::string TpGuia, UFGuia, SerieGuia, NGuia;
};

// <agropecuario>
struct Agropecuario {
  // A list next to a single optional: several Defensivo entries can share a record with at most
  // one GuiaTransito.
  std::vector<model::Defensivo> Defensivo;
  std::optional<model::GuiaTransito> GuiaTransito;
};

// <RSAKeyValue>
struct TRSAKeyValue {
  // Still the text of the elements; code that needs the key must decode it.
  std::string Modulus, Exponent;
};

// <PAASignature>
struct PAASignature {
  std::string SignatureValue;
  std::optional<model::TRSAKeyValue> RSAKeyValue;
};

// <infPAA>
struct InfPAA {
  std::string CNPJPAA;
  std::optional<model::PAASignature> PAASignature;
};

// <infNFe>
struct InfNFe {
  std::string Id, Versao;
  std::optional<model::Ide> Ide;
  std::optional<model::Emit> Emit;
  std::optional<model::Avulsa> Avulsa;
  std::optional<model::Dest> Dest;
  // Both have type TLocal, so only the member name separates them, and swapping them would
  // compile.
  std::optional<model::TLocal> Retirada;
  std::optional<model::TLocal> Entrega;
  std::vector<model::AutXML> AutXML;
  // The vector itself has no limit. A reader has to compare the count with kMaxItens before
  // adding: the 990th item fits, the 991st gives TooManyItems().
  std::vector<model::Det> Det;
  std::optional<model::Total> Total;
  std::optional<model::Transp> Transp;
  std::optional<model::Cobr> Cobr;
  std::optional<model::Pag> Pag;
  std::optional<model::InfIntermed> InfIntermed;
  std::optional<model::InfAdic> InfAdic;
  std::optional<model::Exporta> Exporta;
  std::optional<model::Compra> Compra;
  std::optional<model::Cana> Cana;
  std::optional<model::TInfRespTec> InfRespTec;
  std::optional<model::InfSolicNFF> InfSolicNFF;
  std::optional<model::Agropecuario> Agropecuario;
  std::optional<model::InfPAA> InfPAA;
};

// <infNFeSupl>
struct InfNFeSupl {
  std::string QrCode, UrlChave;
};

// <NFe>
struct NFe {
  // Lookup by name passes over a field whose XML name is xmlns, so this is read as a member, not
  // through FieldOf.
  std::string Xmlns;
  std::optional<model::InfNFe> InfNFe;
  std::optional<model::InfNFeSupl> InfNFeSupl;
  // The type comes from model/signature.hpp, which must be included because the optional needs its
  // full definition.
  std::optional<model::SignatureType> Signature;
};

// True when the recipient is absent, or when CNPJ, CPF, idEstrangeiro, xNome, indIEDest, IE,
// ISUF, IM and email are all empty and enderDest is absent (a present enderDest, even an
// empty one, makes the recipient not empty).
bool IsEmpty(const std::optional<Dest>& dest);

}  // namespace tucano::model
