/*
 * Copies a parsed NFC-e transfer record into the invoice model, group by group. DTOToModel is the
 * entry point and calls one helper per section; FillItem does the same for one product line and
 * hands its taxes to Taxes, which passes each tax to its own builder. An optional model group is
 * normally created only when its DTO part is present, so absent input stays absent in the model.
 * Amounts are carried over as given: nothing is summed or recomputed here, and no function returns
 * an error. The tax builders also choose which group to fill from the tax situation code.
 */
#include "converter/json/dto_to_model.hpp"

#include <fmt/format.h>

#include "function/data_atual.hpp"

namespace tucano::converter::json {
namespace {

// The single character whose code is 48 plus `n` (1 gives "1"), U+FFFD when there is none.
std::string IntegrationCode(std::int64_t n) {
  // The range test comes before the addition so that a huge `n` cannot overflow. It still lets
  // through sums just above 0x10FFFF, which the next line catches: n = 0x10FFFF gives 0x11002F.
  std::int64_t code = (n >= -48 && n <= 0x10FFFF) ? 48 + n : -1;
  // Surrogates 0xD800 to 0xDFFF are not characters and have no valid UTF-8 form, so they share the
  // replacement character with the out-of-range codes.
  if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  auto c = static_cast<std::uint32_t>(code);
  std::string out;
  // UTF-8 encoding by code size: one byte below 0x80, two below 0x800, three below 0x10000, four
  // otherwise. The usual small values take the first branch, n = 2 giving code 50 and the text
  // "2"; the replacement 0xFFFD takes the third and becomes EF BF BD.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Text of an optional tax base, or empty text when the DTO has none, so callers need no presence
// test of their own. The result is a reference into the DTO or to the static string, hence kEmpty
// must stay static: a plain local would dangle.
const std::string& BaseOf(const std::optional<BaseCalculoDTO>& base) {
  static const std::string kEmpty;
  return base ? base->Valor : kEmpty;
}

template <class Ender>
Ender Address(const EnderecoDTO& e) {
  // One body serves both address types of the model, issuer and recipient, which works only while
  // both keep the same field names. The carrier does not use it, since its address fields sit
  // directly in its own group.
  Ender out;
  out.XLgr = e.Logradouro;
  out.Nro = e.Numero;
  out.XCpl = e.Complemento;
  out.XBairro = e.Bairro;
  out.CMun = e.CodigoCidade;
  out.XMun = e.DescricaoCidade;
  out.UF = e.Estado;
  out.CEP = e.Cep;
  out.CPais = e.CodigoPais;
  out.XPais = e.DescricaoPais;
  out.Fone = e.Telefone;
  return out;
}

model::Ide Identification(const NFCeDTO& d) {
  model::Ide ide;
  ide.CUF = d.Estado;
  ide.CNF = d.Codigo;
  ide.NatOp = d.Natureza;
  ide.Mod = d.Modelo;
  ide.Serie = d.Serie;
  ide.NNF = d.Numero;
  // The only field here with a fallback: an empty emission date is replaced by what GetDataAtual
  // returns for the note's state code. A date that is given is kept as written.
  ide.DhEmi = d.DataEmissao.empty() ? function::GetDataAtual(d.Estado) : d.DataEmissao;
  ide.DPrevEntrega = d.DataPrevisaoEntrega;
  ide.DhSaiEnt = d.DataSaidaEntrada;
  ide.TpNF = d.Saida;
  ide.IdDest = d.CodigoIdentificacaoDestino;
  ide.CMunFG = d.CodigoMunicipioFatoGerador;
  ide.CMunFGIBS = d.CodigoMunicipioFatoGeradorIBS;
  ide.TpImp = d.TipoImpressao;
  ide.TpEmis = d.TipoEmissao;
  ide.CDV = d.DigitoVerificador;
  ide.TpAmb = d.Ambiente;
  ide.FinNFe = d.Finalidade;
  ide.TpNFDebito = d.TipoNFDebito;
  ide.TpNFCredito = d.TipoNFCredito;
  ide.IndFinal = d.ConsumidorFinal;
  ide.IndPres = d.Presencial;
  ide.IndIntermed = d.Intermediador;
  ide.CIndOp = d.IndicadorOperacao;
  ide.ProcEmi = d.ProcessoEmissao;
  ide.VerProc = d.VersaoProcessoEmissao;
  // Each referenced note becomes its own NFref entry with just the access key set. The order of
  // the DTO list is kept.
  for (const NFRefDTO& r : d.NfRef) ide.NFref.emplace_back().RefNFe = r.ChaveAcessoNFe;
  // The government purchase group exists only when the DTO has one; its earlier documents are
  // reduced to a plain list of access keys.
  if (const auto& g = d.CompraGovernamental) {
    model::TCompraGov& gov = ide.GCompraGov.emplace();
    gov.TpEnteGov = g->TipoEnteGovernamental;
    gov.PRedutor = g->PercentualRedutor;
    gov.TpOperGov = g->TipoOperacaoGovernamental;
    for (const DFeAnteriorDTO& a : g->DFeAnteriores) gov.RefDFeAnt.push_back(a.ChaveAcesso);
  }
  return ide;
}

model::Emit Issuer(const EmitenteDTO& e) {
  model::Emit emit;
  emit.CNPJ = e.Cnpj;
  emit.CPF = e.Cpf;
  emit.XNome = e.RazaoSocial;
  emit.XFant = e.NomeFantasia;
  // Without an address in the DTO, EnderEmit keeps its default state instead of being filled with
  // empty fields.
  if (e.Endereco) emit.EnderEmit = Address<model::TEnderEmi>(*e.Endereco);
  emit.IE = e.InscricaoEstadual;
  emit.IM = e.InscricaoMunicipal;
  emit.CRT = e.RegimeTributario;
  emit.ISUFEmit = e.InscricaoSuframa;
  return emit;
}

model::Dest Recipient(const DestinatarioDTO& d) {
  model::Dest dest;
  dest.CNPJ = d.Cnpj;
  dest.CPF = d.Cpf;
  dest.XNome = d.RazaoSocial;
  if (d.Endereco) dest.EnderDest = Address<model::TEndereco>(*d.Endereco);
  // "9" (non-contributor) is kept: every recipient needs its indicator.
  dest.IndIEDest = d.IndicadorIEDestinatario;
  dest.IE = d.InscricaoEstadual;
  dest.Email = d.Email;
  return dest;
}

template <class Group>
Group OwnICMS(const ICMSDTO& d) {
  // Fills the part shared by the groups that carry the operation's own ICMS. Any type used as
  // Group must have these six members; a missing base becomes empty text through BaseOf.
  Group g;
  g.Orig = d.Origem;
  g.CST = d.Cst;
  g.ModBC = d.ModalidadeBC;
  g.VBC = BaseOf(d.BaseCalculo);
  g.PICMS = d.Aliquota;
  g.VICMS = d.Valor;
  return g;
}

template <class Group>
Group CodedICMS(const ICMSDTO& d) {
  // For groups where just the origin and the CST are copied. The CST is taken from the DTO because
  // one group can stand for several codes, as ICMS40 does for 40, 41 and 50.
  Group g;
  g.Orig = d.Origem;
  g.CST = d.Cst;
  return g;
}

template <class Group>
Group SimpleICMS(const ICMSDTO& d) {
  // Counterpart of CodedICMS for the CSOSN codes, writing CSOSN where that one writes CST.
  Group g;
  g.Orig = d.Origem;
  g.CSOSN = d.Csosn;
  return g;
}

void Icms(const ICMSDTO& d, model::ICMS& icms) {
  // A non-empty CSOSN decides alone: the CST is then never looked at, even when the CSOSN is
  // unknown. At most one group of `icms` is set per call. A code that matches nothing sets none,
  // yet the ICMS object itself stays, because Taxes created it before calling.
  if (!d.Csosn.empty()) {
    const std::string& c = d.Csosn;
    if (c.size() != 3) return;
    // Several codes share a group and the group keeps the original code: CSOSN "103" fills
    // ICMSSN102 with CSOSN "103".
    if (c == "101") icms.ICMSSN101 = SimpleICMS<model::ICMSSN101>(d);
    else if (c == "102" || c == "103" || c == "300" || c == "400") icms.ICMSSN102 = SimpleICMS<model::ICMSSN102>(d);
    else if (c == "201") icms.ICMSSN201 = SimpleICMS<model::ICMSSN201>(d);
    else if (c == "202" || c == "203") icms.ICMSSN202 = SimpleICMS<model::ICMSSN202>(d);
    else if (c == "500") icms.ICMSSN500 = SimpleICMS<model::ICMSSN500>(d);
    else if (c == "900") icms.ICMSSN900 = SimpleICMS<model::ICMSSN900>(d);
    return;
  }
  const std::string& c = d.Cst;
  if (c.size() != 2) return;
  // Codes are compared as text, so the leading zero matters: "00" selects ICMS00, while "0" has
  // already been turned away by the length test. "41" fills ICMS40 and keeps CST "41".
  if (c == "00") icms.ICMS00 = OwnICMS<model::ICMS00>(d);
  else if (c == "10") icms.ICMS10 = OwnICMS<model::ICMS10>(d);
  else if (c == "20") icms.ICMS20 = OwnICMS<model::ICMS20>(d);
  else if (c == "90") {
    // emplace returns the stored group, so the ST values are added in place on top of what OwnICMS
    // has set.
    model::ICMS90& g = icms.ICMS90.emplace(OwnICMS<model::ICMS90>(d));
    g.ModBCST = d.ModalidadeBCST;
    g.VBCST = BaseOf(d.BaseCalculoST);
    g.PICMSST = d.AliquotaST;
    g.VICMSST = d.ValorST;
  } else if (c == "02") icms.ICMS02 = CodedICMS<model::ICMS02>(d);
  else if (c == "15") icms.ICMS15 = CodedICMS<model::ICMS15>(d);
  else if (c == "30") icms.ICMS30 = CodedICMS<model::ICMS30>(d);
  else if (c == "40" || c == "41" || c == "50") icms.ICMS40 = CodedICMS<model::ICMS40>(d);
  else if (c == "51") icms.ICMS51 = CodedICMS<model::ICMS51>(d);
  else if (c == "53") icms.ICMS53 = CodedICMS<model::ICMS53>(d);
  else if (c == "60") icms.ICMS60 = CodedICMS<model::ICMS60>(d);
  else if (c == "61") icms.ICMS61 = CodedICMS<model::ICMS61>(d);
  else if (c == "70") icms.ICMS70 = CodedICMS<model::ICMS70>(d);
}

// Which of the four parallel groups a PIS or COFINS CST belongs to. Pis and Cofins both switch on
// it, so a change in KindOf moves codes in both taxes at once.
enum class Kind { Aliq, Qtde, NT, Outr };
Kind KindOf(std::string_view cst) {
  if (cst == "01" || cst == "02") return Kind::Aliq;
  if (cst == "03") return Kind::Qtde;
  // Matches "04" to "09" exactly. Whatever is left falls through to Outr, for instance "49", "99"
  // and also an empty CST, so one group is always chosen.
  if (cst.size() == 2 && cst[0] == '0' && cst[1] >= '4' && cst[1] <= '9') return Kind::NT;
  return Kind::Outr;
}

model::PIS Pis(const PISDTO& d) {
  model::PIS pis;
  switch (KindOf(d.Cst)) {
    // The braces fill the members by position: CST, base, rate, amount. Reordering the members of
    // PISAliq would silently shift the values if their types match.
    case Kind::Aliq: pis.PISAliq = model::PISAliq{d.Cst, BaseOf(d.BaseCalculo), d.Aliquota, d.Valor}; break;
    case Kind::Qtde: {
      model::PISQtde& g = pis.PISQtde.emplace();
      g.CST = d.Cst;
      g.VPIS = d.Valor;
      break;
    }
    case Kind::NT: pis.PISNT.emplace().CST = d.Cst; break;
    case Kind::Outr: {
      model::PISOutr& g = pis.PISOutr.emplace();
      g.CST = d.Cst;
      g.VBC = BaseOf(d.BaseCalculo);
      g.PPIS = d.Aliquota;
      g.VPIS = d.Valor;
      break;
    }
  }
  return pis;
}

model::COFINS Cofins(const COFINSDTO& d) {
  model::COFINS cofins;
  // Same choice as in Pis, with the COFINS groups. The switch has no default, so a new Kind needs
  // a case here and in Pis or the result stays without a group.
  switch (KindOf(d.Cst)) {
    case Kind::Aliq:
      cofins.COFINSAliq = model::COFINSAliq{d.Cst, BaseOf(d.BaseCalculo), d.Aliquota, d.Valor};
      break;
    case Kind::Qtde: {
      model::COFINSQtde& g = cofins.COFINSQtde.emplace();
      g.CST = d.Cst;
      g.VCOFINS = d.Valor;
      break;
    }
    case Kind::NT: cofins.COFINSNT.emplace().CST = d.Cst; break;
    case Kind::Outr: {
      model::COFINSOutr& g = cofins.COFINSOutr.emplace();
      g.CST = d.Cst;
      g.VBC = BaseOf(d.BaseCalculo);
      g.PCOFINS = d.Aliquota;
      g.VCOFINS = d.Valor;
      break;
    }
  }
  return cofins;
}

model::TIpi Ipi(const IPIDTO& d) {
  model::TIpi ipi;
  ipi.CEnq = d.CodigoEnquadramento;
  // With no CST neither subgroup is created and the IPI carries just CEnq. The test has to come
  // before the comparison below: empty text sorts before "00" and would otherwise create an IPINT
  // with an empty CST.
  if (d.Cst.empty()) return ipi;
  if (std::string_view(d.Cst) >= "00" && std::string_view(d.Cst) <= "49") {
    model::IPITrib& g = ipi.IPITrib.emplace();
    g.CST = d.Cst;
    g.VBC = BaseOf(d.BaseCalculo);
    g.PIPI = d.Aliquota;
    g.VIPI = d.Valor;
  } else {
    ipi.IPINT.emplace().CST = d.Cst;
  }
  return ipi;
}

model::TIS Is(const ISDTO& d) {
  // Filled by position, so the order of these eight values must follow the member order of
  // model::TIS.
  return model::TIS{d.CstIS, d.CodigoClasseTributariaIS, d.ValorBaseCalculoIS, d.PercentualIS,
                    d.AliquotaAdRemIS, d.UnidadeTributavel, d.QuantidadeTributavel, d.ValorIS};
}

// gDif, gDevTrib and gRed of a rate group, each present when its object is.
template <class Group, class Dto>
void RateGroups(Group& g, const Dto& d) {
  // Shared by the state, municipal and CBS groups, whose DTOs use the same names for these three
  // objects. Each is tested on its own, so any combination can occur. The caller sets the rate and
  // the amount itself, as those names differ per tax.
  if (d.Diferenca) g.GDif = model::TDif{d.Diferenca->PercentualDiferenca, d.Diferenca->ValorDiferenca};
  if (d.DevolucaoTributo) {
    g.GDevTrib = model::TDevTrib{d.DevolucaoTributo->PercentualDevolucaoTributo, d.DevolucaoTributo->ValorDevolucaoTributo};
  }
  if (d.Reducao) g.GRed = model::TRed{d.Reducao->PercentualReducaoAliquota, d.Reducao->PercentualAliquotaEfetiva};
}

model::TCredPres CredPres(const CreditoPresumidoIBSDTO& d) {
  // Used for both the IBS and the CBS half of an operation's presumed credit.
  model::TCredPres g;
  g.PCredPres = d.PercentualCreditoPresumido;
  g.VCredPres = d.ValorCreditoPresumido;
  g.VCredPresCondSus = d.ValorCreditoPresumidoCondicaoSuspensiva;
  return g;
}

model::TTribNFe IbsCbs(const IBSCBSDTO& d) {
  model::TTribNFe t;
  t.CST = d.Cst;
  t.CClassTrib = d.CodigoClasseTributaria;
  t.IndDoacao = d.IndicadorDoacao;
  // The blocks of this function are independent: a note may bring, say, a credit reversal without
  // the detail group, and GIBSCBS then stays unset while GEstornoCred is filled.
  if (const auto& det = d.DetalhesIBSCBS) {
    model::TCIBS& g = t.GIBSCBS.emplace();
    g.VBC = det->ValorBaseCalculo;
    if (const auto& uf = det->IbsUF) {
      model::GIBSUF& u = g.GIBSUF.emplace();
      u.PIBSUF = uf->PercentualIBSUF;
      RateGroups(u, *uf);
      u.VIBSUF = uf->ValorIBSUF;
    }
    if (const auto& mun = det->IbsMunicipio) {
      model::GIBSMun& m = g.GIBSMun.emplace();
      m.PIBSMun = mun->PercentualIBSMunicipio;
      RateGroups(m, *mun);
      m.VIBSMun = mun->ValorIBSMunicipio;
    }
    // Copied from the DTO, not added up from the state and municipal amounts above, so a mismatch
    // between them passes through unchanged.
    g.VIBS = det->ValorIBS;
    if (const auto& cbs = det->Cbs) {
      model::GCBS& c = g.GCBS.emplace();
      c.PCBS = cbs->PercentualCBS;
      RateGroups(c, *cbs);
      // The free-zone data hangs under the CBS details; without a CBS object it is not reached.
      if (const auto& zf = cbs->ZonaFranca) {
        c.GALCZFMCBS = model::TALCZFMCBS{zf->TipoZonaFranca, zf->ProcessoSuframa,
                                         zf->PercentualAliquotaEfetivaRegularCBS, zf->ValorTributoRegularCBS};
      }
      c.VCBS = cbs->ValorCBS;
    }
  }
  if (const auto& a = d.AjusteCompetencia) {
    t.GAjusteCompet = model::TAjusteCompet{a->CompetenciaApuracao, a->ValorIBS, a->ValorCBS};
  }
  if (const auto& e = d.EstornoCredito) {
    t.GEstornoCred = model::TEstornoCred{e->ValorIBSEstornoCredito, e->ValorCBSEstornoCredito};
  }
  // The base and the credit code belong to the operation as a whole, while the IBS and CBS credits
  // are each optional inside it.
  if (const auto& o = d.CreditoPresumidoOperacao) {
    model::TCredPresOper& g = t.GCredPresOper.emplace();
    g.VBCCredPres = o->ValorBaseCalculoCreditoPresumido;
    g.CCredPres = o->CodigoCreditoPresumido;
    if (o->CreditoPresumidoIBS) g.GIBSCredPres = CredPres(*o->CreditoPresumidoIBS);
    if (o->CreditoPresumidoCBS) g.GCBSCredPres = CredPres(*o->CreditoPresumidoCBS);
  }
  if (const auto& z = d.CreditoPresumidoIBSZFM) {
    t.GCredPresIBSZFM =
        model::TCredPresIBSZFM{z->CompetenciaApuracao, z->TipoCreditoPresumidoIBSZFM, z->ValorCreditoPresumidoIBSZFM};
  }
  return t;
}

void Taxes(const TributosDTO& d, model::Imposto& imposto) {
  // ICMS is created first and filled in place, since Icms may leave it without any subgroup. The
  // other taxes are built as values and then assigned.
  if (d.Icms) Icms(*d.Icms, imposto.ICMS.emplace());
  if (d.Ipi) imposto.IPI = Ipi(*d.Ipi);
  if (d.Pis) imposto.PIS = Pis(*d.Pis);
  if (d.Cofins) imposto.COFINS = Cofins(*d.Cofins);
  if (d.Is) imposto.IS = Is(*d.Is);
  if (d.Ibscbs) imposto.IBSCBS = IbsCbs(*d.Ibscbs);
}

void FillItem(const ItemDTO& d, model::Det& det) {
  // The item number comes from the DTO, not from the position in the list, so gaps or duplicates
  // are carried over.
  det.NItem = d.Numero;
  model::Prod& p = det.Prod.emplace();
  p.CProd = d.Codigo;
  p.CEAN = d.CodigoEAN;
  p.CBarra = d.CodigoBarras;
  p.XProd = d.Descricao;
  p.NCM = d.Ncm;
  p.CEST = d.Cest;
  p.IndEscala = d.IndicadorEscala;
  p.CBenef = d.CodigoBeneficioFiscal;
  if (const auto& c = d.CreditoPresumido) {
    // The model holds a list of presumed credits, the DTO at most one, so the list ends up with
    // zero or one entry.
    p.GCred.push_back(
        model::GCred{c->CodigoCreditoPresumido, c->PercentualCreditoPresumido, c->ValorCreditoPresumido});
  }
  p.TpCredPresIBSZFM = d.TipoCreditoPresumidoIBSZFM;
  p.CFOP = d.Cfop;
  p.CEANTrib = d.CodigoEANTributavel;
  // Commercial and taxable values travel in pairs. When a pair is absent both model fields keep
  // their defaults; one side is never derived from the other.
  if (d.Unidade) {
    p.UCom = d.Unidade->Comercial;
    p.UTrib = d.Unidade->Tributavel;
  }
  if (d.Quantidade) {
    p.QCom = d.Quantidade->Comercial;
    p.QTrib = d.Quantidade->Tributavel;
  }
  if (d.ValorUnitario) {
    p.VUnCom = d.ValorUnitario->Comercial;
    p.VUnTrib = d.ValorUnitario->Tributavel;
  }
  p.VProd = d.Valor;
  p.IndTot = d.CompoeTotal;
  p.XPed = d.NumeroPedidoCompra;
  for (const RastreabilidadeDTO& r : d.Rastreabilidade) {
    model::Rastro& lot = p.Rastro.emplace_back();
    lot.NLote = r.NumeroLote;
    lot.QLote = r.QuantidadeLote;
    lot.DFab = r.DataFabricacao;
    lot.DVal = r.DataValidade;
  }
  det.VItem = d.ValorItem;
  if (const auto& r = d.DfeReferenciado) det.DFeReferenciado = model::DFeReferenciado{r->ChaveAcesso, r->NumeroItem};
  // Imposto is created even if every tax inside Tributos is absent; only a missing Tributos leaves
  // it unset.
  if (d.Tributos) Taxes(*d.Tributos, det.Imposto.emplace());
}

model::Total Totals(const TotalDTO& d) {
  model::Total total;
  // Unlike the groups further down, ICMSTot is created for every total, even when all its values
  // are empty.
  model::ICMSTot& t = total.ICMSTot.emplace();
  t.VBC = d.BaseCalculoIcms;
  t.VICMS = d.ValorIcms;
  t.VICMSDeson = d.ValorIcmsDesonerado;
  // ValorIcmsFcp feeds the destination-state field VFCPUFDest, whereas ValorFcp below feeds VFCP.
  // The two names are easy to swap.
  t.VFCPUFDest = d.ValorIcmsFcp;
  t.VICMSUFDest = d.ValorIcmsEstadoDestino;
  t.VICMSUFRemet = d.ValorIcmsEstadoRemetente;
  t.VFCP = d.ValorFcp;
  t.VBCST = d.BaseCalculoIcmsSt;
  t.VST = d.ValorIcmsSt;
  t.VFCPST = d.ValorFcpSt;
  t.VFCPSTRet = d.ValorFcpStRetido;
  t.VProd = d.ValorProdutosServicos;
  t.VFrete = d.ValorFrete;
  t.VSeg = d.ValorSeguro;
  t.VDesc = d.ValorDesconto;
  t.VII = d.ValorIi;
  t.VIPI = d.ValorIpi;
  t.VIPIDevol = d.ValorIpiDevolvido;
  t.VPIS = d.ValorPis;
  t.VCOFINS = d.ValorCofins;
  t.VOutro = d.ValorOutros;
  t.VNF = d.ValorNfe;
  t.VTotTrib = d.ValorAproximadoTributos;
  if (d.IsTotal) total.ISTot = model::TISTot{d.IsTotal->ValorIS};
  if (const auto& ib = d.IbscbsTotal) {
    model::TIBSCBSMonoTot& g = total.IBSCBSTot.emplace();
    g.VBCIBSCBS = ib->ValorBaseCalculoIBSCBS;
    // Each level is created only if the DTO has it, so IBS totals may exist without the state or
    // municipal part.
    if (const auto& ibs = ib->IbsTotal) {
      model::GIBS& gi = g.GIBS.emplace();
      if (const auto& uf = ibs->IbsUFTotal) {
        model::GIBSUFTot& u = gi.GIBSUF.emplace();
        u.VDif = uf->ValorDiferenca;
        u.VDevTrib = uf->ValorDevolucaoTributo;
        u.VIBSUF = uf->ValorIBSUF;
      }
      if (const auto& mun = ibs->IbsMunicipioTotal) {
        model::GIBSMunTot& m = gi.GIBSMun.emplace();
        m.VDif = mun->ValorDiferenca;
        m.VDevTrib = mun->ValorDevolucaoTributo;
        m.VIBSMun = mun->ValorIBSMunicipio;
      }
      gi.VIBS = ibs->ValorIBS;
      gi.VCredPres = ibs->ValorCreditoPresumido;
      gi.VCredPresCondSus = ibs->ValorCreditoPresumidoCondicaoSuspensiva;
    }
    if (const auto& cbs = ib->CbsTotal) {
      model::GCBSTot& c = g.GCBS.emplace();
      c.VDif = cbs->ValorDiferenca;
      c.VDevTrib = cbs->ValorDevolucaoTributo;
      c.VCBS = cbs->ValorCBS;
      c.VCredPres = cbs->ValorCreditoPresumido;
      c.VCredPresCondSus = cbs->ValorCreditoPresumidoCondicaoSuspensiva;
    }
    if (const auto& mono = ib->MonofasiaTotal) {
      // Six values by position, in IBS then CBS pairs: the plain amounts, then Retencao, then
      // Retido. The last two pairs differ by a few letters, so check the order after any edit.
      g.GMono = model::GMono{mono->ValorIBSMonofasia,         mono->ValorCBSMonofasia,
                             mono->ValorIBSMonofasiaRetencao, mono->ValorCBSMonofasiaRetencao,
                             mono->ValorIBSMonofasiaRetido,   mono->ValorCBSMonofasiaRetido};
    }
  }
  // Taken from its own DTO field, separate from the VNF inside ICMSTot; neither is computed from
  // the other.
  total.VNFTot = d.ValorNfeTotal;
  return total;
}

model::Transp Transport(const TransporteDTO& d) {
  model::Transp transp;
  transp.ModFrete = d.ModalidadeFrete;
  if (const auto& t = d.Transportador) {
    model::Transporta& tr = transp.Transporta.emplace();
    tr.CNPJ = t->Cnpj;
    tr.CPF = t->Cpf;
    tr.XNome = t->Nome;
    tr.IE = t->InscricaoEstadual;
    // The carrier has no address group in the model: street, city name and state go straight into
    // its own fields, and the rest of the address is not carried over.
    if (t->Endereco) {
      tr.XEnder = t->Endereco->Logradouro;
      tr.XMun = t->Endereco->DescricaoCidade;
      tr.UF = t->Endereco->Estado;
    }
  }
  for (const VolumeDTO& v : d.Volumes) {
    model::Vol& vol = transp.Vol.emplace_back();
    vol.QVol = v.Quantidade;
    vol.Esp = v.Especie;
    vol.Marca = v.Marca;
    vol.NVol = v.Numeracao;
    vol.PesoL = v.PesoLiquido;
    vol.PesoB = v.PesoBruto;
  }
  return transp;
}

model::DetPag Payment(const PagamentoDTO& d) {
  model::DetPag p;
  p.IndPag = d.AVista;
  p.TPag = d.Meio;
  p.VPag = d.Valor;
  if (const auto& c = d.Cartao) {
    model::Card& card = p.Card.emplace();
    // The DTO holds the integration type as a number and the model as text, hence the conversion:
    // 1 becomes "1".
    card.TpIntegra = IntegrationCode(c->TipoIntegracao);
    card.CNPJ = c->CnpjCredenciadora;
    card.TBand = c->BandeiraOperadora;
    card.CAut = c->NumeroAutorizacao;
  }
  return p;
}

}  // namespace

// Builds the whole note from `d`, which is only read. Emitente, Destinatario, Total and Transporte
// leave their model parts at the defaults when absent; Ide is filled in every case.
model::InfNFe DTOToModel(const NFCeDTO& d) {
  model::InfNFe inf;
  inf.Versao = d.VersaoManual;
  inf.Ide = Identification(d);
  if (d.Emitente) inf.Emit = Issuer(*d.Emitente);
  if (d.Destinatario) inf.Dest = Recipient(*d.Destinatario);
  inf.Det.reserve(d.Itens.size());
  // The new element is filled in place. The reference given to FillItem is used only within that
  // call, so later growth of the vector cannot invalidate it; reserve merely avoids reallocations.
  for (const ItemDTO& item : d.Itens) FillItem(item, inf.Det.emplace_back());
  if (d.Total) inf.Total = Totals(*d.Total);
  if (d.Transporte) inf.Transp = Transport(*d.Transporte);
  if (d.Cobranca) {
    // Cobr appears whenever the DTO has a billing object, even one without an invoice, in which
    // case Fat stays unset.
    model::Cobr& cobr = inf.Cobr.emplace();
    if (const auto& f = d.Cobranca->Fatura) {
      cobr.Fat = model::Fat{f->NumeroFatura, f->ValorOriginal, f->ValorDesconto, f->ValorLiquido};
    }
  }
  // An empty payment list produces no Pag at all, rather than a Pag with no entries.
  if (!d.Pagamentos.empty()) {
    model::Pag& pag = inf.Pag.emplace();
    for (const PagamentoDTO& p : d.Pagamentos) pag.DetPag.push_back(Payment(p));
  }
  // One non-empty text is enough to create the group; the other is then copied as empty text.
  if (!d.InformacoesAdicionais.empty() || !d.InformacoesAdicionaisFisco.empty()) {
    model::InfAdic& adic = inf.InfAdic.emplace();
    adic.InfAdFisco = d.InformacoesAdicionaisFisco;
    adic.InfCpl = d.InformacoesAdicionais;
  }
  if (const auto& r = d.ResponsavelTecnico) {
    model::TInfRespTec& resp = inf.InfRespTec.emplace();
    resp.CNPJ = r->CpfCnpj;
    resp.XContato = r->Nome;
    resp.Email = r->Email;
    resp.Fone = r->Telefone;
  }
  return inf;
}

}  // namespace tucano::converter::json
