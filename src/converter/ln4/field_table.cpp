/*
 * Maps LN4 field keys to the setters that store a line's text in the document under construction.
 * A generic setter starts at one record (the document, or the current item, lot, credit, payment,
 * dup or volume) and walks member pointers to a leaf, creating absent records on the way; fields
 * with rules of their own have separate setters. kEntries pairs keys with setters, Build loads it
 * into an open-addressing hash table, and Fields hands out that table. Setters depend on what
 * earlier lines left in SetterContext, so line order matters: a CST line has to precede the
 * amounts of its group.
 */
#include "converter/ln4/field_table.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "function/data_atual.hpp"

namespace tucano::converter::ln4 {
namespace {

// ---- Walking to a leaf, creating the records on the way ------------------------------

template <class T>
T& Open(T& x) {
  // A plain member always exists, so it is returned unchanged; this lets Put treat plain and
  // optional steps of a path alike.
  return x;
}
// Overload resolution prefers this more specialised template for an optional member. Without it
// the general one would hand Put the optional itself, and the next member pointer of the path
// could not be applied to it.
template <class T>
T& Open(std::optional<T>& x) {
  // A record already present is kept with what earlier lines stored in it, since emplacing over it
  // would wipe its fields. XLGR_E06 followed by NRO_E07 therefore fill the same EnderDest.
  return x ? *x : x.emplace();
}

// Follows the member pointers from `r`, creating absent sub-records, and stores `v` in the
// last one (a text, or an optional text made present).
template <auto M, auto... Rest, class R>
void Put(R& r, std::string_view v) {
  // For XLGR_E06 the path is Dest, EnderDest, XLgr: the first call opens Dest, the second opens
  // EnderDest, and the third finds Rest empty and assigns the text to XLgr. The records on the
  // path become present even when v is empty.
  auto& next = Open(r.*M);
  // Has to be a compile-time test: with no pointers left, Put<Rest...> would have no M to
  // instantiate, so the recursive branch must be discarded and not merely skipped.
  if constexpr (sizeof...(Rest) == 0) {
    // assign replaces earlier text, so when a key is repeated for the same record the last line
    // wins. An empty v leaves an optional leaf present with an empty text, which is not the same
    // as an absent one.
    next.assign(v);
  } else {
    // next is the record just opened, so the first pointer in Rest must belong to its type; a row
    // whose path mixes up two records does not compile.
    Put<Rest...>(next, v);
  }
}

// Setters by starting record.
template <auto... P>
Result<void> Doc(SetterContext& c, std::string_view v) {
  // Starts at infNFe, which needs no current record, so these lines are accepted at any point of
  // the note. Records that the SetterContext constructor leaves absent, such as Dest or Cobr, come
  // into being with their first field line.
  Put<P...>(c.InfNFe, v);
  return {};
}
// Fields of the current item. Before the first INCLUIRITEM there is none, and the line is then
// dropped while the setter still reports success.
template <auto... P>
Result<void> Item(SetterContext& c, std::string_view v) {
  // The pointer is looked up anew for each line and not kept, because opening another item may
  // move the items in memory.
  if (model::Det* item = c.Item()) Put<P...>(*item, v);
  return {};
}
// Fields of the current lot. c.Rastro() opens a lot when none is current, so NLOTE_I81 works
// without INCLUIRPARTE=I80; two lots do need that command between them, or the second set of
// values overwrites the first.
template <auto... P>
Result<void> Lot(SetterContext& c, std::string_view v) {
  // The item is tested first because c.Rastro() dereferences it without a check of its own.
  if (c.Item() != nullptr) Put<P...>(c.Rastro(), v);
  return {};
}
// Fields of the credit opened by INCLUIRPARTE=I05G. Unlike a lot, a credit is not opened on
// demand: without that command the line is dropped.
template <auto... P>
Result<void> Cred(SetterContext& c, std::string_view v) {
  if (model::GCred* g = c.GCred()) Put<P...>(*g, v);
  return {};
}
// Fields of the detPag entry opened last, dropped when no INCLUIRPARTE=YA has opened one.
// VTROCO_YA09 uses Doc instead, since it belongs to the pag record itself and not to one payment.
template <auto... P>
Result<void> Pag(SetterContext& c, std::string_view v) {
  if (model::DetPag* p = c.Pag()) Put<P...>(*p, v);
  return {};
}
// Fields of the dup opened last by INCLUIRCOBRANCA. The Fat fields of the same Cobr record go
// through Doc, so they need no such command.
template <auto... P>
Result<void> Dup(SetterContext& c, std::string_view v) {
  if (model::Dup* d = c.Dup()) Put<P...>(*d, v);
  return {};
}
// The single volume: the last vol of transp, appended when there is none.
template <auto... P>
Result<void> Volume(SetterContext& c, std::string_view v) {
  // Transp can be dereferenced unchecked because the SetterContext constructor creates it.
  auto& vols = c.InfNFe.Transp->Vol;
  // SetterContext has no command that opens a volume, so the first volume field appends one and
  // later fields find it: QVOL_X27 and PESOL_X31 end up in the same record.
  if (vols.empty()) vols.emplace_back();
  Put<P...>(vols.back(), v);
  return {};
}

// ---- Numbers ---------------------------------------------------------------------------

struct Integer {
  bool Valid = false;       // an optional sign and decimal digits
  bool InRange = false;     // and within the 64-bit signed range
  std::int64_t Value = 0;   // clamped to the range when out of it; 0 when not valid
};

// Keeps three outcomes apart: no number, a number that is too large, and a usable one. An empty
// text, "+", "abc" and "1.5" leave Valid false and Value 0; "9223372036854775808" is Valid but not
// InRange, with Value clamped to 9223372036854775807; "-12" is in range and gives -12.
Integer ParseInteger(std::string_view s) {
  Integer out;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars accepts no '+', and no '-' when it reads
  // into an unsigned type.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Catches an empty text and also a lone sign, which would otherwise pass the digit loop below
  // without containing a single digit.
  if (s.empty()) return out;
  // The characters are checked beforehand because from_chars stops at the first non-digit and
  // would read "12x" as 12. Spaces and decimal points are refused here too.
  for (char ch : s) {
    if (ch < '0' || ch > '9') return out;
  }
  out.Valid = true;
  // from_chars leaves this at 0 when the number does not fit, so the error code has to be tested
  // as well as the limit.
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  (void)ptr;
  // The negative side reaches one further: 9223372036854775808 is within range after a '-' but not
  // without it.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::int64_t>::max();
  // A number can be too large in two ways: beyond 64 unsigned bits, which from_chars reports, or
  // between the signed limit and that, which only the comparison notices.
  if (ec == std::errc::result_out_of_range || magnitude > limit) {
    // Valid is already true and InRange stays false, so SetCNF works with the clamped value while
    // SetNItem refuses the text.
    out.Value = negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
  }
  out.InRange = true;
  // The negation is done in unsigned arithmetic, where wrapping is defined. For
  // "-9223372036854775808" the magnitude is 2^63, 0 minus 2^63 wraps to 2^63 again, and the cast
  // yields the smallest 64-bit integer; negating a signed value would overflow there.
  out.Value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return out;
}

// ---- Identification and parties --------------------------------------------------------

// cNF: the value as an integer (0 when it is not one), at least 8 digits, zero-padded.
Result<void> SetCNF(SetterContext& c, std::string_view v) {
  // The width is a minimum, not a limit: "1234" becomes "00001234", an empty or non-numeric text
  // becomes "00000000", and a number of nine digits keeps all nine.
  c.InfNFe.Ide->CNF = fmt::format("{:08}", ParseInteger(v).Value);
  return {};
}

// dhEmi: an empty value means now, in the time of the state read so far (cUF comes first).
Result<void> SetDhEmi(SetterContext& c, std::string_view v) {
  // CUF is read from the document at this moment, so a CUF_B02 line that comes later does not
  // alter a time already filled in. A non-empty text is stored as it stands, without a check of
  // its form.
  c.InfNFe.Ide->DhEmi = v.empty() ? function::GetDataAtual(c.InfNFe.Ide->CUF) : std::string(v);
  return {};
}

// Whichever recipient line comes first creates the record, and later ones get the same record back
// with its fields intact.
model::Dest& OpenDest(SetterContext& c) { return Open(c.InfNFe.Dest); }

// The recipient's document; applies an indicator read before the recipient existed.
template <auto Leaf>
Result<void> SetDestDocument(SetterContext& c, std::string_view v) {
  // The recipient comes into being here even when v is empty, and from then on SetIndIEDest writes
  // to it directly.
  model::Dest& dest = OpenDest(c);
  (dest.*Leaf).assign(v);
  // With INDIEDEST_E16A=9 read before CNPJ_E02, the "9" waits in PendingIndIEDest and is moved
  // into the recipient here.
  if (c.PendingIndIEDest) {
    dest.IndIEDest = std::move(*c.PendingIndIEDest);
    // An optional whose content was moved away still counts as present, so without the reset a
    // second document line would write the leftover text over the indicator.
    c.PendingIndIEDest.reset();
  }
  return {};
}

Result<void> SetDestXNome(SetterContext& c, std::string_view v) {
  // An empty name must not create the recipient, since a blank dest record is not the same as no
  // recipient. It also leaves a name read earlier untouched.
  if (!v.empty()) OpenDest(c).XNome.assign(v);
  return {};
}

// indIEDest. Ignored in an operation with a foreign country. "9" (non-contributor) makes
// the issuer's IE present and waits for the recipient when there is none yet. "1" for a
// recipient with a CPF clears the indicator; the issuer's IE is left as it is.
Result<void> SetIndIEDest(SetterContext& c, std::string_view v) {
  // Compares with what IDDEST_B11A has stored so far, so that line affects this one only when it
  // comes first.
  if (c.InfNFe.Ide->IdDest == "3") return {};
  if (v == "9") {
    auto& ie = c.InfNFe.Emit->IE;
    // Makes the IE present with an empty text but keeps a value that IE_C17 has already stored; an
    // IE_C17 line read afterwards simply fills it in.
    if (!ie) ie.emplace();
    if (c.InfNFe.Dest) {
      c.InfNFe.Dest->IndIEDest = "9";
    } else {
      // Opening the recipient here would put a dest record into a note that may turn out to have
      // none, so the value is parked until SetDestDocument picks it up.
      c.PendingIndIEDest = "9";
    }
    return {};
  }
  // Any value other than "9" opens the recipient at once, even an empty one.
  model::Dest& dest = OpenDest(c);
  // Looks at the CPF read so far, so CPF_E03 has to precede this line for the clearing to happen.
  // With a CPF, "1" leaves the indicator empty and "2" is stored as "2"; with only a CNPJ, "1" is
  // stored as "1".
  if (!dest.CPF.empty() && v == "1") {
    dest.IndIEDest.clear();
  } else {
    dest.IndIEDest.assign(v);
  }
  return {};
}

// Fills the current NFref, which c.NFref() opens when INCLUIRPARTE=NREF has not done so. A second
// REFNFE_BA02 without that command in between overwrites the first key and adds no other.
Result<void> SetRefNFe(SetterContext& c, std::string_view v) {
  c.NFref().RefNFe.assign(v);
  return {};
}

// Adds a key on each line, where SetRefNFe replaces one. INCLUIR_GPAGANTECIPADO is not required
// beforehand, as the group is created when it is missing.
Result<void> AddRefNFePagAntecipado(SetterContext& c, std::string_view v) {
  Open(c.InfNFe.Ide->GPagAntecipado).RefNFe.emplace_back(v);
  return {};
}

// Each line adds one key of an earlier document of the government purchase.
Result<void> AddRefDFeAnt(SetterContext& c, std::string_view v) {
  // The list lives in the same GCompraGov record that TPENTEGOV_B32, PREDUTOR_B33 and
  // TPOPERGOV_B34 fill; whichever of these lines comes first creates it.
  Open(c.InfNFe.Ide->GCompraGov).RefDFeAnt.emplace_back(v);
  return {};
}

// ---- Items -----------------------------------------------------------------------------

Result<void> SetNItem(SetterContext& c, std::string_view v) {
  model::Det* item = c.Item();
  // Without an open item the line is ignored before its value is looked at, so a malformed number
  // is reported only when it would have been stored.
  if (item == nullptr) return {};
  Integer n = ParseInteger(v);
  // The one setter here that returns an error for a bad value. An empty text, "1a" and a number
  // beyond 64 bits are all refused with the same message.
  if (!n.Valid || !n.InRange) return Failf("nItem_H02 inválido: '{}' não é um número", v);
  // The text itself is stored and not the parsed number, so "007" stays "007"; parsing serves only
  // as a check.
  item->NItem.assign(v);
  return {};
}

// Requires a current item, since c.Item() is dereferenced unchecked; the paths that lead here test
// CurrentItem first.
model::ICMS& ItemICMS(SetterContext& c) { return Open(Open(c.Item()->Imposto).ICMS); }

// Only remembers the origin; CreateICMS copies it into the group when the CST or CSOSN line
// arrives. ORIG_N11 must therefore come before that line, and an item without an origin line of
// its own takes the one read last.
Result<void> SetOrig(SetterContext& c, std::string_view v) {
  c.Orig.assign(v);
  return {};
}

// Creates the ICMS group `G` with the current origin and the code in `Code`.
template <auto Group, auto Code>
void CreateICMS(SetterContext& c, std::string_view v) {
  // emplace starts the group afresh, so repeating the code line discards the amounts already
  // stored in that group. Amounts have to follow the code.
  auto& group = (ItemICMS(c).*Group).emplace();
  // This is a copy taken now: an ORIG_N11 line read later changes c.Orig but not this group.
  group.Orig = c.Orig;
  (group.*Code).assign(v);
}

// Turns the tax code into the matching ICMS group of the current item. The group decides which
// later amounts the item can take, since OwnOperation, Substitution and Exemption write only to
// groups that are present. A code that matches no branch creates nothing and reports no error.
Result<void> SetCST(SetterContext& c, std::string_view v) {
  using I = model::ICMS;
  // CreateICMS relies on a current item, hence the first test. The second admits two-character
  // codes only; a three-digit code such as "102" belongs on a CSOSN_N12A line and has no effect
  // here.
  if (!c.CurrentItem || v.size() != 2) return {};
  // Each group serves a single code except ICMS40, which serves 40, 41 and 50; the code itself is
  // kept in the group's CST, so the three remain distinguishable.
  if (v == "00") CreateICMS<&I::ICMS00, &model::ICMS00::CST>(c, v);
  else if (v == "02") CreateICMS<&I::ICMS02, &model::ICMS02::CST>(c, v);
  else if (v == "10") CreateICMS<&I::ICMS10, &model::ICMS10::CST>(c, v);
  else if (v == "15") CreateICMS<&I::ICMS15, &model::ICMS15::CST>(c, v);
  else if (v == "20") CreateICMS<&I::ICMS20, &model::ICMS20::CST>(c, v);
  else if (v == "30") CreateICMS<&I::ICMS30, &model::ICMS30::CST>(c, v);
  else if (v == "40" || v == "41" || v == "50") CreateICMS<&I::ICMS40, &model::ICMS40::CST>(c, v);
  else if (v == "51") CreateICMS<&I::ICMS51, &model::ICMS51::CST>(c, v);
  else if (v == "53") CreateICMS<&I::ICMS53, &model::ICMS53::CST>(c, v);
  else if (v == "60") CreateICMS<&I::ICMS60, &model::ICMS60::CST>(c, v);
  else if (v == "61") CreateICMS<&I::ICMS61, &model::ICMS61::CST>(c, v);
  else if (v == "70") CreateICMS<&I::ICMS70, &model::ICMS70::CST>(c, v);
  else if (v == "90") CreateICMS<&I::ICMS90, &model::ICMS90::CST>(c, v);
  return {};
}

// The counterpart of SetCST for three-digit codes. It fills the same ICMS record and also takes
// the origin from c.Orig, and a code without a branch is likewise ignored.
Result<void> SetCSOSN(SetterContext& c, std::string_view v) {
  using I = model::ICMS;
  if (!c.CurrentItem || v.size() != 3) return {};
  // Two groups stand for several codes: ICMSSN102 for 102, 103, 300 and 400, and ICMSSN202 for 202
  // and 203. The CSOSN field keeps the exact code, so "300" is stored as "300" inside ICMSSN102.
  if (v == "101") CreateICMS<&I::ICMSSN101, &model::ICMSSN101::CSOSN>(c, v);
  else if (v == "102" || v == "103" || v == "300" || v == "400") CreateICMS<&I::ICMSSN102, &model::ICMSSN102::CSOSN>(c, v);
  else if (v == "201") CreateICMS<&I::ICMSSN201, &model::ICMSSN201::CSOSN>(c, v);
  else if (v == "202" || v == "203") CreateICMS<&I::ICMSSN202, &model::ICMSSN202::CSOSN>(c, v);
  else if (v == "500") CreateICMS<&I::ICMSSN500, &model::ICMSSN500::CSOSN>(c, v);
  else if (v == "900") CreateICMS<&I::ICMSSN900, &model::ICMSSN900::CSOSN>(c, v);
  return {};
}

// Calls `set` on each present group among `groups` of the current item's ICMS.
template <auto... Groups, class F>
void EachICMS(SetterContext& c, F set) {
  // ItemICMS needs a current item, so an amount line outside any item ends here without effect.
  if (!c.CurrentItem) return;
  // Absent groups are skipped below and not created: VBC_N15 read before the CST line finds no
  // group and is dropped. The list of groups is fixed at compile time, and set must compile for
  // each type in it.
  model::ICMS& icms = ItemICMS(c);
  ((icms.*Groups ? set(*(icms.*Groups)) : void()), ...);
}

// The groups that take the operation's own fields ModBC, VBC, PICMS and VICMS. With CST "20" the
// ICMS20 group is present and gets the value; with "60" none of the listed groups is, and the line
// has no effect. A group added to the list must have every field that the table's lambdas name, or
// the table does not compile.
template <class F>
void OwnOperation(SetterContext& c, F set) {
  using I = model::ICMS;
  EachICMS<&I::ICMS00, &I::ICMS10, &I::ICMS20, &I::ICMS51, &I::ICMS70, &I::ICMS90, &I::ICMSSN900>(c, set);
}
// The groups that take the substitution fields ModBCST, VBCST, PICMSST and VICMSST. ICMS10,
// ICMS70, ICMS90 and ICMSSN900 are in OwnOperation's list as well, so an item with CST "10" takes
// both VBC_N15 and VBCST_N21, while ICMS30 takes only the latter.
template <class F>
void Substitution(SetterContext& c, F set) {
  using I = model::ICMS;
  EachICMS<&I::ICMS10, &I::ICMS30, &I::ICMS70, &I::ICMS90, &I::ICMSSN900>(c, set);
}
// ICMS40 alone takes VICMSDeson and MotDesICMS here, so those two lines count for CST 40, 41 and
// 50.
template <class F>
void Exemption(SetterContext& c, F set) {
  EachICMS<&model::ICMS::ICMS40>(c, set);
}

// PIS and COFINS: the CST chooses the group, which replaces an earlier one of its kind.
enum class Kind { Aliq, Qtde, NT, Outr };
// Shared by PIS and COFINS so that both split the codes alike. "01" and "02" give Aliq, "03" gives
// Qtde, "04" to "09" give NT, and everything else gives Outr, including "49", "99", "1" and an
// empty text; there is no invalid result.
Kind KindOf(std::string_view cst) {
  if (cst == "01" || cst == "02") return Kind::Aliq;
  if (cst == "03") return Kind::Qtde;
  // The size is tested first so that cst[0] and cst[1] exist. The comparison is between
  // characters, so "0A" fails it and falls through to Outr.
  if (cst.size() == 2 && cst[0] == '0' && cst[1] >= '4' && cst[1] <= '9') return Kind::NT;
  return Kind::Outr;
}

// Opens the item's PIS record and creates the group that KindOf names. This line has to come
// before VBC_Q07, PPIS_Q08 and VPIS_Q09, because EachPIS writes only to groups that are already
// there.
Result<void> SetPISCST(SetterContext& c, std::string_view v) {
  if (!c.CurrentItem) return {};
  model::PIS& pis = Open(Open(c.Item()->Imposto).PIS);
  // The switch handles each Kind, so some group is created for any text. emplace gives a fresh
  // group, and repeating the line with a code of the same kind drops the amounts stored so far.
  switch (KindOf(v)) {
    case Kind::Aliq: pis.PISAliq.emplace().CST.assign(v); break;
    case Kind::Qtde: pis.PISQtde.emplace().CST.assign(v); break;
    // This group ends up with its CST alone: EachPIS passes it by, so amounts sent for codes "04"
    // to "09" are ignored.
    case Kind::NT: pis.PISNT.emplace().CST.assign(v); break;
    case Kind::Outr: pis.PISOutr.emplace().CST.assign(v); break;
  }
  return {};
}

// Takes the same steps as SetPISCST on the COFINS record. The two are independent: an item may
// carry "01" for PIS and "07" for COFINS, and each gets the group of its own code.
Result<void> SetCOFINSCST(SetterContext& c, std::string_view v) {
  if (!c.CurrentItem) return {};
  model::COFINS& cofins = Open(Open(c.Item()->Imposto).COFINS);
  switch (KindOf(v)) {
    case Kind::Aliq: cofins.COFINSAliq.emplace().CST.assign(v); break;
    case Kind::Qtde: cofins.COFINSQtde.emplace().CST.assign(v); break;
    case Kind::NT: cofins.COFINSNT.emplace().CST.assign(v); break;
    case Kind::Outr: cofins.COFINSOutr.emplace().CST.assign(v); break;
  }
  return {};
}

// Calls set on the PIS groups that are present, leaving out PISNT. WithQtde says whether PISQtde
// takes part: true for VPIS, false for VBC and PPIS.
template <bool WithQtde, class F>
void EachPIS(SetterContext& c, F set) {
  model::Det* item = c.Item();
  // Looks without creating: a PIS amount read before CST_Q06 is dropped and does not leave an
  // empty PIS record in the item.
  if (item == nullptr || !item->Imposto || !item->Imposto->PIS) return;
  model::PIS& pis = *item->Imposto->PIS;
  if (pis.PISAliq) set(*pis.PISAliq);
  // Decided at compile time, so with WithQtde false the lambda is not instantiated for PISQtde,
  // which then need not have the field that the lambda names.
  if constexpr (WithQtde) {
    if (pis.PISQtde) set(*pis.PISQtde);
  }
  if (pis.PISOutr) set(*pis.PISOutr);
}
// The COFINS twin of EachPIS: WithQtde is true for VCOFINS_S11 and false for VBC_S07 and
// PCOFINS_S08.
template <bool WithQtde, class F>
void EachCOFINS(SetterContext& c, F set) {
  model::Det* item = c.Item();
  // The levels are tested from the outside in, because each is reached by dereferencing the one
  // before it.
  if (item == nullptr || !item->Imposto || !item->Imposto->COFINS) return;
  model::COFINS& cofins = *item->Imposto->COFINS;
  if (cofins.COFINSAliq) set(*cofins.COFINSAliq);
  if constexpr (WithQtde) {
    if (cofins.COFINSQtde) set(*cofins.COFINSQtde);
  }
  if (cofins.COFINSOutr) set(*cofins.COFINSOutr);
}

// Returns the item's IBSCBS, created when missing together with an absent Imposto. Like ItemICMS
// it dereferences the current item unchecked, so callers test CurrentItem first.
model::TTribNFe& ItemIBSCBS(SetterContext& c) { return Open(Open(c.Item()->Imposto).IBSCBS); }

// indDoacao of IBSCBS itself; an empty gIBSCBS comes with it.
Result<void> SetIndDoacao(SetterContext& c, std::string_view v) {
  // Keeps ItemIBSCBS from dereferencing a null item; outside an item the line is dropped.
  if (!c.CurrentItem) return {};
  model::TTribNFe& ibscbs = ItemIBSCBS(c);
  ibscbs.IndDoacao.assign(v);
  // Called for its effect only: GIBSCBS becomes present if it was absent, and one already filled
  // by VBC_UB16 keeps its values.
  Open(ibscbs.GIBSCBS);
  return {};
}

// DFeReferenciado; the item's IBSCBS comes with it.
template <auto Leaf>
Result<void> SetDFeReferenciado(SetterContext& c, std::string_view v) {
  // One test covers both steps below, each of which dereferences the current item.
  if (!c.CurrentItem) return {};
  (Open(c.Item()->DFeReferenciado).*Leaf).assign(v);
  // The returned reference is not needed. The call makes sure that IBSCBS exists and leaves one
  // that is already present unchanged.
  ItemIBSCBS(c);
  return {};
}

// gEstornoCred of an item acts only when the item already has an IBSCBS.
template <auto Leaf>
Result<void> SetEstornoCred(SetterContext& c, std::string_view v) {
  model::Det* item = c.Item();
  // Nothing is created as far as IBSCBS, so a line such as CST_UB13 must come earlier in the same
  // item. With it, GEstornoCred is opened below on demand; without it, the value is dropped.
  if (item == nullptr || !item->Imposto || !item->Imposto->IBSCBS) return {};
  (Open(item->Imposto->IBSCBS->GEstornoCred).*Leaf).assign(v);
  return {};
}

// One row of kEntries. The keys are string literals, so the views stay valid for the whole run.
// This is not the entry type of FieldTable, whose key and mapper are read through first and
// second.
struct Entry {
  std::string_view key;
  Setter setter;
};

// clang-format off
constexpr Entry kEntries[] = {
      // Plain rows: the leaf named by the key, in its record.
  {"CUF_B02", Doc<&model::InfNFe::Ide, &model::Ide::CUF>},
  {"NATOP_B04", Doc<&model::InfNFe::Ide, &model::Ide::NatOp>},
  {"MOD_B06", Doc<&model::InfNFe::Ide, &model::Ide::Mod>},
  {"SERIE_B07", Doc<&model::InfNFe::Ide, &model::Ide::Serie>},
  {"NNF_B08", Doc<&model::InfNFe::Ide, &model::Ide::NNF>},
  {"DHSAIENT_B10", Doc<&model::InfNFe::Ide, &model::Ide::DhSaiEnt>},
  {"DPREVENTREGA_B10A", Doc<&model::InfNFe::Ide, &model::Ide::DPrevEntrega>},
  {"TPNF_B11", Doc<&model::InfNFe::Ide, &model::Ide::TpNF>},
  {"IDDEST_B11A", Doc<&model::InfNFe::Ide, &model::Ide::IdDest>},
  {"CMUNFG_B12", Doc<&model::InfNFe::Ide, &model::Ide::CMunFG>},
  {"CMUNFGIBS_B12A", Doc<&model::InfNFe::Ide, &model::Ide::CMunFGIBS>},
  {"TPIMP_B21", Doc<&model::InfNFe::Ide, &model::Ide::TpImp>},
  {"TPEMIS_B22", Doc<&model::InfNFe::Ide, &model::Ide::TpEmis>},
  {"CDV_B23", Doc<&model::InfNFe::Ide, &model::Ide::CDV>},
  {"TPAMB_B24", Doc<&model::InfNFe::Ide, &model::Ide::TpAmb>},
  {"FINNFE_B25", Doc<&model::InfNFe::Ide, &model::Ide::FinNFe>},
  {"INDFINAL_B25A", Doc<&model::InfNFe::Ide, &model::Ide::IndFinal>},
  {"INDPRES_B25B", Doc<&model::InfNFe::Ide, &model::Ide::IndPres>},
  {"INDINTERMED_B25C", Doc<&model::InfNFe::Ide, &model::Ide::IndIntermed>},
  {"CINDOP_B25D", Doc<&model::InfNFe::Ide, &model::Ide::CIndOp>},
  {"PROCEMI_B26", Doc<&model::InfNFe::Ide, &model::Ide::ProcEmi>},
  {"VERPROC_B27", Doc<&model::InfNFe::Ide, &model::Ide::VerProc>},
  {"TPNFDEBITO_B25_1", Doc<&model::InfNFe::Ide, &model::Ide::TpNFDebito>},
  {"TPNFCREDITO_B25_2", Doc<&model::InfNFe::Ide, &model::Ide::TpNFCredito>},
  {"TPENTEGOV_B32", Doc<&model::InfNFe::Ide, &model::Ide::GCompraGov, &model::TCompraGov::TpEnteGov>},
  {"PREDUTOR_B33", Doc<&model::InfNFe::Ide, &model::Ide::GCompraGov, &model::TCompraGov::PRedutor>},
  {"TPOPERGOV_B34", Doc<&model::InfNFe::Ide, &model::Ide::GCompraGov, &model::TCompraGov::TpOperGov>},
  {"REFDFEANT_B35", AddRefDFeAnt},
  {"CNPJ_C02", Doc<&model::InfNFe::Emit, &model::Emit::CNPJ>},
  {"XNOME_C03", Doc<&model::InfNFe::Emit, &model::Emit::XNome>},
  {"XFANT_C04", Doc<&model::InfNFe::Emit, &model::Emit::XFant>},
  {"IE_C17", Doc<&model::InfNFe::Emit, &model::Emit::IE>},
  {"CRT_C21", Doc<&model::InfNFe::Emit, &model::Emit::CRT>},
  {"ISUFEMIT_C21A", Doc<&model::InfNFe::Emit, &model::Emit::ISUFEmit>},
  {"XLGR_C06", Doc<&model::InfNFe::Emit, &model::Emit::EnderEmit, &model::TEnderEmi::XLgr>},
  {"NRO_C07", Doc<&model::InfNFe::Emit, &model::Emit::EnderEmit, &model::TEnderEmi::Nro>},
  {"XCPL_C08", Doc<&model::InfNFe::Emit, &model::Emit::EnderEmit, &model::TEnderEmi::XCpl>},
  {"XBAIRRO_C09", Doc<&model::InfNFe::Emit, &model::Emit::EnderEmit, &model::TEnderEmi::XBairro>},
  {"CMUN_C10", Doc<&model::InfNFe::Emit, &model::Emit::EnderEmit, &model::TEnderEmi::CMun>},
  {"XMUN_C11", Doc<&model::InfNFe::Emit, &model::Emit::EnderEmit, &model::TEnderEmi::XMun>},
  {"UF_C12", Doc<&model::InfNFe::Emit, &model::Emit::EnderEmit, &model::TEnderEmi::UF>},
  {"CEP_C13", Doc<&model::InfNFe::Emit, &model::Emit::EnderEmit, &model::TEnderEmi::CEP>},
  {"CPAIS_C14", Doc<&model::InfNFe::Emit, &model::Emit::EnderEmit, &model::TEnderEmi::CPais>},
  {"XPAIS_C15", Doc<&model::InfNFe::Emit, &model::Emit::EnderEmit, &model::TEnderEmi::XPais>},
  {"FONE_C16", Doc<&model::InfNFe::Emit, &model::Emit::EnderEmit, &model::TEnderEmi::Fone>},
  {"IDESTRANGEIRO_E03A", Doc<&model::InfNFe::Dest, &model::Dest::IdEstrangeiro>},
  {"IE_E17", Doc<&model::InfNFe::Dest, &model::Dest::IE>},
  {"IM_E18A", Doc<&model::InfNFe::Dest, &model::Dest::IM>},
  {"EMAIL_E19", Doc<&model::InfNFe::Dest, &model::Dest::Email>},
  {"XLGR_E06", Doc<&model::InfNFe::Dest, &model::Dest::EnderDest, &model::TEndereco::XLgr>},
  {"NRO_E07", Doc<&model::InfNFe::Dest, &model::Dest::EnderDest, &model::TEndereco::Nro>},
  {"XBAIRRO_E09", Doc<&model::InfNFe::Dest, &model::Dest::EnderDest, &model::TEndereco::XBairro>},
  {"CMUN_E10", Doc<&model::InfNFe::Dest, &model::Dest::EnderDest, &model::TEndereco::CMun>},
  {"XMUN_E11", Doc<&model::InfNFe::Dest, &model::Dest::EnderDest, &model::TEndereco::XMun>},
  {"UF_E12", Doc<&model::InfNFe::Dest, &model::Dest::EnderDest, &model::TEndereco::UF>},
  {"CEP_E13", Doc<&model::InfNFe::Dest, &model::Dest::EnderDest, &model::TEndereco::CEP>},
  {"CPAIS_E14", Doc<&model::InfNFe::Dest, &model::Dest::EnderDest, &model::TEndereco::CPais>},
  {"XPAIS_E15", Doc<&model::InfNFe::Dest, &model::Dest::EnderDest, &model::TEndereco::XPais>},
  {"FONE_E16", Doc<&model::InfNFe::Dest, &model::Dest::EnderDest, &model::TEndereco::Fone>},
  {"INFADPROD_V01", Item<&model::Det::InfAdProd>},
  {"VITEM_VB01", Item<&model::Det::VItem>},
  {"CPROD_I02", Item<&model::Det::Prod, &model::Prod::CProd>},
  {"CEAN_I03", Item<&model::Det::Prod, &model::Prod::CEAN>},
  {"CBARRA_I03A", Item<&model::Det::Prod, &model::Prod::CBarra>},
  {"XPROD_I04", Item<&model::Det::Prod, &model::Prod::XProd>},
  {"NCM_I05", Item<&model::Det::Prod, &model::Prod::NCM>},
  {"CEST_I05C", Item<&model::Det::Prod, &model::Prod::CEST>},
  {"INDESCALA_I05D", Item<&model::Det::Prod, &model::Prod::IndEscala>},
  {"CBENEF_I05F", Item<&model::Det::Prod, &model::Prod::CBenef>},
  {"TPCREDPRESIBSZFM_I05K", Item<&model::Det::Prod, &model::Prod::TpCredPresIBSZFM>},
  {"CFOP_I08", Item<&model::Det::Prod, &model::Prod::CFOP>},
  {"UCOM_I09", Item<&model::Det::Prod, &model::Prod::UCom>},
  {"QCOM_I10", Item<&model::Det::Prod, &model::Prod::QCom>},
  {"VUNCOM_I10A", Item<&model::Det::Prod, &model::Prod::VUnCom>},
  {"VPROD_I11", Item<&model::Det::Prod, &model::Prod::VProd>},
  {"CEANTRIB_I12", Item<&model::Det::Prod, &model::Prod::CEANTrib>},
  {"UTRIB_I13", Item<&model::Det::Prod, &model::Prod::UTrib>},
  {"QTRIB_I14", Item<&model::Det::Prod, &model::Prod::QTrib>},
  {"VUNTRIB_I14A", Item<&model::Det::Prod, &model::Prod::VUnTrib>},
  {"CBARRATRIB_I15", Item<&model::Det::Prod, &model::Prod::CBarraTrib>},
  {"VDESC_I17", Item<&model::Det::Prod, &model::Prod::VDesc>},
  {"VOUTRO_I17A", Item<&model::Det::Prod, &model::Prod::VOutro>},
  {"INDTOT_I17B", Item<&model::Det::Prod, &model::Prod::IndTot>},
  {"INDBEMMOVELUSADO_I17C", Item<&model::Det::Prod, &model::Prod::IndBemMovelUsado>},
  {"XPED_I60", Item<&model::Det::Prod, &model::Prod::XPed>},
  {"NITEMPED_I61", Item<&model::Det::Prod, &model::Prod::NItemPed>},
  {"CPRODANVISA_K01A", Item<&model::Det::Prod, &model::Prod::Med, &model::Med::CProdANVISA>},
  {"VPMC_K06", Item<&model::Det::Prod, &model::Prod::Med, &model::Med::VPMC>},
  {"NLOTE_I81", Lot<&model::Rastro::NLote>},
  {"QLOTE_I82", Lot<&model::Rastro::QLote>},
  {"DFAB_I83", Lot<&model::Rastro::DFab>},
  {"DVAL_I84", Lot<&model::Rastro::DVal>},
  {"CCREDPRESUMIDO_I05H", Cred<&model::GCred::CCredPresumido>},
  {"PCREDPRESUMIDO_I05I", Cred<&model::GCred::PCredPresumido>},
  {"VCREDPRESUMIDO_I05J", Cred<&model::GCred::VCredPresumido>},
  {"VTOTTRIB_M02", Item<&model::Det::Imposto, &model::Imposto::VTotTrib>},
  {"CSTIS_UB02", Item<&model::Det::Imposto, &model::Imposto::IS, &model::TIS::CSTIS>},
  {"CCLASSTRIBIS_UB03", Item<&model::Det::Imposto, &model::Imposto::IS, &model::TIS::CClassTribIS>},
  {"VBCIS_UB05", Item<&model::Det::Imposto, &model::Imposto::IS, &model::TIS::VBCIS>},
  {"PIS_UB06", Item<&model::Det::Imposto, &model::Imposto::IS, &model::TIS::PIS>},
  {"ADREMIS_UB07", Item<&model::Det::Imposto, &model::Imposto::IS, &model::TIS::AdRemIS>},
  // The same field under its name before the 2025 layout.
  {"PISESPEC_UB07", Item<&model::Det::Imposto, &model::Imposto::IS, &model::TIS::AdRemIS>},
  {"UTRIB_UB09", Item<&model::Det::Imposto, &model::Imposto::IS, &model::TIS::UTrib>},
  {"QTRIB_UB10", Item<&model::Det::Imposto, &model::Imposto::IS, &model::TIS::QTrib>},
  {"VIS_UB11", Item<&model::Det::Imposto, &model::Imposto::IS, &model::TIS::VIS>},
  {"CST_UB13", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::CST>},
  {"CCLASSTRIB_UB14", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::CClassTrib>},
  {"VBC_UB16", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::VBC>},
  {"VIBS_UB54A", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::VIBS>},
  {"PIBSUF_UB18", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSUF, &model::GIBSUF::PIBSUF>},
  {"VIBSUF_UB35", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSUF, &model::GIBSUF::VIBSUF>},
  {"PDIF_UB22", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSUF, &model::GIBSUF::GDif, &model::TDif::PDif>},
  {"VDIF_UB23", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSUF, &model::GIBSUF::GDif, &model::TDif::VDif>},
  {"PDEVTRIB_UB24A", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSUF, &model::GIBSUF::GDevTrib, &model::TDevTrib::PDevTrib>},
  {"VDEVTRIB_UB25", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSUF, &model::GIBSUF::GDevTrib, &model::TDevTrib::VDevTrib>},
  {"PREDALIQ_UB27", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSUF, &model::GIBSUF::GRed, &model::TRed::PRedAliq>},
  {"PALIQEFET_UB28", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSUF, &model::GIBSUF::GRed, &model::TRed::PAliqEfet>},
  {"PIBSMUN_UB37", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSMun, &model::GIBSMun::PIBSMun>},
  {"VIBSMUN_UB54", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSMun, &model::GIBSMun::VIBSMun>},
  {"PDIF_UB41", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSMun, &model::GIBSMun::GDif, &model::TDif::PDif>},
  {"VDIF_UB42", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSMun, &model::GIBSMun::GDif, &model::TDif::VDif>},
  {"PDEVTRIB_UB43A", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSMun, &model::GIBSMun::GDevTrib, &model::TDevTrib::PDevTrib>},
  {"VDEVTRIB_UB44", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSMun, &model::GIBSMun::GDevTrib, &model::TDevTrib::VDevTrib>},
  {"PREDALIQ_UB46", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSMun, &model::GIBSMun::GRed, &model::TRed::PRedAliq>},
  {"PALIQEFET_UB47", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GIBSMun, &model::GIBSMun::GRed, &model::TRed::PAliqEfet>},
  {"PCBS_UB56", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GCBS, &model::GCBS::PCBS>},
  {"VCBS_UB67", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GCBS, &model::GCBS::VCBS>},
  {"PDIF_UB60", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GCBS, &model::GCBS::GDif, &model::TDif::PDif>},
  {"VDIF_UB61", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GCBS, &model::GCBS::GDif, &model::TDif::VDif>},
  {"PDEVTRIB_UB62A", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GCBS, &model::GCBS::GDevTrib, &model::TDevTrib::PDevTrib>},
  {"VDEVTRIB_UB63", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GCBS, &model::GCBS::GDevTrib, &model::TDevTrib::VDevTrib>},
  {"PREDALIQ_UB65", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GCBS, &model::GCBS::GRed, &model::TRed::PRedAliq>},
  {"PALIQEFET_UB66", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GCBS, &model::GCBS::GRed, &model::TRed::PAliqEfet>},
  {"TPALCZFMCBS_UB66A", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GCBS, &model::GCBS::GALCZFMCBS, &model::TALCZFMCBS::TpALCZFMCBS>},
  {"NPROCSUFRAMA_UB66B", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GCBS, &model::GCBS::GALCZFMCBS, &model::TALCZFMCBS::NProcSuframa>},
  {"PALIQEFETREGCBS_UB66C", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GCBS, &model::GCBS::GALCZFMCBS, &model::TALCZFMCBS::PAliqEfetRegCBS>},
  {"VTRIBREGCBS_UB66D", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GCBS, &model::GCBS::GALCZFMCBS, &model::TALCZFMCBS::VTribRegCBS>},
  {"VTRIBREGIBSUF_UB68", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribRegular, &model::TTribRegular::VTribRegIBSUF>},
  {"CSTREG_UB69", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribRegular, &model::TTribRegular::CSTReg>},
  {"CCLASSTRIBREG_UB70", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribRegular, &model::TTribRegular::CClassTribReg>},
  {"PALIQEFETREGIBSUF_UB71", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribRegular, &model::TTribRegular::PAliqEfetRegIBSUF>},
  {"VTRIBREGIBSUF_UB72", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribRegular, &model::TTribRegular::VTribRegIBSUF>},
  {"PALIQEFETREGIBSMUN_UB72A", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribRegular, &model::TTribRegular::PAliqEfetRegIBSMun>},
  {"VTRIBREGIBSMUN_UB72B", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribRegular, &model::TTribRegular::VTribRegIBSMun>},
  {"PALIQEFETREGCBS_UB72C", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribRegular, &model::TTribRegular::PAliqEfetRegCBS>},
  {"VTRIBREGCBS_UB72D", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribRegular, &model::TTribRegular::VTribRegCBS>},
  {"CCREDPRES_UB74", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::CCredPres>},
  {"PCREDPRES_UB75", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::GIBSCredPres, &model::TCredPres::PCredPres>},
  {"VCREDPRES_UB76", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::GIBSCredPres, &model::TCredPres::VCredPres>},
  {"VCREDPRESCONDSUS_UB77", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::GIBSCredPres, &model::TCredPres::VCredPresCondSus>},
  {"PALIQIBSUF_UB82B", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribCompraGov, &model::TTribCompraGov::PAliqIBSUF>},
  {"VTRIBIBSUF_UB82C", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribCompraGov, &model::TTribCompraGov::VTribIBSUF>},
  {"PALIQIBSMUN_UB82D", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribCompraGov, &model::TTribCompraGov::PAliqIBSMun>},
  {"VTRIBIBSMUN_UB82E", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribCompraGov, &model::TTribCompraGov::VTribIBSMun>},
  {"PALIQCBS_UB82F", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribCompraGov, &model::TTribCompraGov::PAliqCBS>},
  {"VTRIBCBS_UB82G", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBS, &model::TCIBS::GTribCompraGov, &model::TTribCompraGov::VTribCBS>},
  {"VTOTIBSMONOITEM_UB104", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::VTotIBSMonoItem>},
  {"VTOTCBSMONOITEM_UB105", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::VTotCBSMonoItem>},
  {"QBCMONO_UB85", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoPadrao, &model::GMonoPadrao::QBCMono>},
  {"ADREMIBS_UB86", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoPadrao, &model::GMonoPadrao::AdRemIBS>},
  {"ADREMCBS_UB87", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoPadrao, &model::GMonoPadrao::AdRemCBS>},
  {"VIBSMONO_UB88", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoPadrao, &model::GMonoPadrao::VIBSMono>},
  {"VCBSMONO_UB89", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoPadrao, &model::GMonoPadrao::VCBSMono>},
  {"QBCMONORETEN_UB91", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoReten, &model::GMonoReten::QBCMonoReten>},
  {"ADREMIBSRETEN_UB92", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoReten, &model::GMonoReten::AdRemIBSReten>},
  {"VIBSMONORETEN_UB93", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoReten, &model::GMonoReten::VIBSMonoReten>},
  {"ADREMCBSRETEN_UB93A", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoReten, &model::GMonoReten::AdRemCBSReten>},
  {"VCBSMONORETEN_UB93B", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoReten, &model::GMonoReten::VCBSMonoReten>},
  {"QBCMONORET_UB95", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoRet, &model::GMonoRet::QBCMonoRet>},
  {"ADREMIBSRET_UB96", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoRet, &model::GMonoRet::AdRemIBSRet>},
  {"VIBSMONORET_UB97", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoRet, &model::GMonoRet::VIBSMonoRet>},
  {"ADREMCBSRET_UB98", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoRet, &model::GMonoRet::AdRemCBSRet>},
  {"VCBSMONORET_UB98A", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoRet, &model::GMonoRet::VCBSMonoRet>},
  {"PDIFIBS_UB100", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoDif, &model::GMonoDif::PDifIBS>},
  {"VIBSMONODIF_UB101", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoDif, &model::GMonoDif::VIBSMonoDif>},
  {"PDIFCBS_UB102", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoDif, &model::GMonoDif::PDifCBS>},
  {"VCBSMONODIF_UB103", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GIBSCBSMono, &model::TMonofasia::GMonoDif, &model::GMonoDif::VCBSMonoDif>},
  {"VIBS_UB107", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GTransfCred, &model::TTransfCred::VIBS>},
  {"VCBS_UB108", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GTransfCred, &model::TTransfCred::VCBS>},
  {"COMPETAPUR_UB113", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GAjusteCompet, &model::TAjusteCompet::CompetApur>},
  {"VIBS_UB114", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GAjusteCompet, &model::TAjusteCompet::VIBS>},
  {"VCBS_UB115", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GAjusteCompet, &model::TAjusteCompet::VCBS>},
  {"VBCCREDPRES_UB121", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::VBCCredPres>},
  {"CCREDPRES_UB122", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::CCredPres>},
  {"PCREDPRES_UB124", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::GIBSCredPres, &model::TCredPres::PCredPres>},
  {"VCREDPRES_UB125", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::GIBSCredPres, &model::TCredPres::VCredPres>},
  {"VCREDPRESCONDSUS_UB126", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::GIBSCredPres, &model::TCredPres::VCredPresCondSus>},
  {"CCREDPRES_UB79", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::CCredPres>},
  {"PCREDPRES_UB80", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::GCBSCredPres, &model::TCredPres::PCredPres>},
  {"VCREDPRES_UB81", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::GCBSCredPres, &model::TCredPres::VCredPres>},
  {"VCREDPRESCONDSUS_UB82", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::GCBSCredPres, &model::TCredPres::VCredPresCondSus>},
  {"PCREDPRES_UB128", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::GCBSCredPres, &model::TCredPres::PCredPres>},
  {"VCREDPRES_UB129", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::GCBSCredPres, &model::TCredPres::VCredPres>},
  {"VCREDPRESCONDSUS_UB130", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresOper, &model::TCredPresOper::GCBSCredPres, &model::TCredPres::VCredPresCondSus>},
  {"TPCREDPRESIBSZFM_UB110", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresIBSZFM, &model::TCredPresIBSZFM::TpCredPresIBSZFM>},
  {"VCREDPRESIBSZFM_UB111", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresIBSZFM, &model::TCredPresIBSZFM::VCredPresIBSZFM>},
  {"COMPETAPUR_UB132", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresIBSZFM, &model::TCredPresIBSZFM::CompetApur>},
  {"TPCREDPRESIBSZFM_UB133", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresIBSZFM, &model::TCredPresIBSZFM::TpCredPresIBSZFM>},
  {"VCREDPRESIBSZFM_UB134", Item<&model::Det::Imposto, &model::Imposto::IBSCBS, &model::TTribNFe::GCredPresIBSZFM, &model::TCredPresIBSZFM::VCredPresIBSZFM>},
  {"VBC_W03", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VBC>},
  {"VICMS_W04", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VICMS>},
  {"VICMSDESON_W04A", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VICMSDeson>},
  {"VFCPUFDEST_W04C", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VFCPUFDest>},
  {"VICMSUFDEST_W04E", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VICMSUFDest>},
  {"VICMSUFREMET_W04G", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VICMSUFRemet>},
  {"VFCP_W04H", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VFCP>},
  {"VBCST_W05", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VBCST>},
  {"VST_W06", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VST>},
  {"VFCPST_W06A", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VFCPST>},
  {"VFCPSTRET_W06B", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VFCPSTRet>},
  {"VPROD_W07", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VProd>},
  {"VFRETE_W08", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VFrete>},
  {"VSEG_W09", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VSeg>},
  {"VDESC_W10", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VDesc>},
  {"VII_W11", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VII>},
  {"VIPI_W12", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VIPI>},
  {"VIPIDEVOL_W12A", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VIPIDevol>},
  {"VPIS_W13", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VPIS>},
  {"VCOFINS_W14", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VCOFINS>},
  {"VOUTRO_W15", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VOutro>},
  {"VNF_W16", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VNF>},
  {"VTOTTRIB_W16A", Doc<&model::InfNFe::Total, &model::Total::ICMSTot, &model::ICMSTot::VTotTrib>},
  {"VIS_W33", Doc<&model::InfNFe::Total, &model::Total::ISTot, &model::TISTot::VIS>},
  {"VBCIBSCBS_W35", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::VBCIBSCBS>},
  {"VDIF_W38", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GIBS, &model::GIBS::GIBSUF, &model::GIBSUFTot::VDif>},
  {"VDEVTRIB_W39", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GIBS, &model::GIBS::GIBSUF, &model::GIBSUFTot::VDevTrib>},
  {"VIBSUF_W41", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GIBS, &model::GIBS::GIBSUF, &model::GIBSUFTot::VIBSUF>},
  {"VDIF_W43", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GIBS, &model::GIBS::GIBSMun, &model::GIBSMunTot::VDif>},
  {"VDEVTRIB_W44", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GIBS, &model::GIBS::GIBSMun, &model::GIBSMunTot::VDevTrib>},
  {"VIBSMUN_W46", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GIBS, &model::GIBS::GIBSMun, &model::GIBSMunTot::VIBSMun>},
  {"VIBS_W47", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GIBS, &model::GIBS::VIBS>},
  {"VCREDPRES_W48", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GIBS, &model::GIBS::VCredPres>},
  {"VCREDPRESCONDSUS_W49", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GIBS, &model::GIBS::VCredPresCondSus>},
  {"VDIF_W53", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GCBS, &model::GCBSTot::VDif>},
  {"VDEVTRIB_W54", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GCBS, &model::GCBSTot::VDevTrib>},
  {"VCBS_W56", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GCBS, &model::GCBSTot::VCBS>},
  {"VCREDPRES_W56A", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GCBS, &model::GCBSTot::VCredPres>},
  {"VCREDPRESCONDSUS_W56B", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GCBS, &model::GCBSTot::VCredPresCondSus>},
  {"VIBSMONO_W58", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GMono, &model::GMono::VIBSMono>},
  {"VCBSMONO_W59", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GMono, &model::GMono::VCBSMono>},
  {"VIBSMONORETEN_W59A", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GMono, &model::GMono::VIBSMonoReten>},
  {"VCBSMONORETEN_W59B", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GMono, &model::GMono::VCBSMonoReten>},
  {"VIBSMONORET_W59C", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GMono, &model::GMono::VIBSMonoRet>},
  {"VCBSMONORET_W59D", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GMono, &model::GMono::VCBSMonoRet>},
  {"VIBSESTCRED_W59F", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GEstornoCred, &model::GEstornoCred::VIBSEstCred>},
  {"VCBSESTCRED_W59G", Doc<&model::InfNFe::Total, &model::Total::IBSCBSTot, &model::TIBSCBSMonoTot::GEstornoCred, &model::GEstornoCred::VCBSEstCred>},
  {"VNFTOT_W60", Doc<&model::InfNFe::Total, &model::Total::VNFTot>},
  {"MODFRETE_X02", Doc<&model::InfNFe::Transp, &model::Transp::ModFrete>},
  {"CNPJ_X04", Doc<&model::InfNFe::Transp, &model::Transp::Transporta, &model::Transporta::CNPJ>},
  {"XNOME_X06", Doc<&model::InfNFe::Transp, &model::Transp::Transporta, &model::Transporta::XNome>},
  {"IE_X07", Doc<&model::InfNFe::Transp, &model::Transp::Transporta, &model::Transporta::IE>},
  {"XENDER_X08", Doc<&model::InfNFe::Transp, &model::Transp::Transporta, &model::Transporta::XEnder>},
  {"XMUN_X09", Doc<&model::InfNFe::Transp, &model::Transp::Transporta, &model::Transporta::XMun>},
  {"UF_X10", Doc<&model::InfNFe::Transp, &model::Transp::Transporta, &model::Transporta::UF>},
  {"QVOL_X27", Volume<&model::Vol::QVol>},
  {"ESP_X28", Volume<&model::Vol::Esp>},
  {"PESOL_X31", Volume<&model::Vol::PesoL>},
  {"PESOB_X32", Volume<&model::Vol::PesoB>},
  {"NFAT_Y03", Doc<&model::InfNFe::Cobr, &model::Cobr::Fat, &model::Fat::NFat>},
  {"VORIG_Y04", Doc<&model::InfNFe::Cobr, &model::Cobr::Fat, &model::Fat::VOrig>},
  {"VDESC_Y05", Doc<&model::InfNFe::Cobr, &model::Cobr::Fat, &model::Fat::VDesc>},
  {"VLIQ_Y06", Doc<&model::InfNFe::Cobr, &model::Cobr::Fat, &model::Fat::VLiq>},
  {"NDUP_Y08", Dup<&model::Dup::NDup>},
  {"DVENC_Y09", Dup<&model::Dup::DVenc>},
  {"VDUP_Y10", Dup<&model::Dup::VDup>},
  {"INDPAG_YA01B", Pag<&model::DetPag::IndPag>},
  {"TPAG_YA02", Pag<&model::DetPag::TPag>},
  {"VPAG_YA03", Pag<&model::DetPag::VPag>},
  {"TPINTEGRA_YA04A", Pag<&model::DetPag::Card, &model::Card::TpIntegra>},
  {"CNPJ_YA05", Pag<&model::DetPag::Card, &model::Card::CNPJ>},
  {"TBAND_YA06", Pag<&model::DetPag::Card, &model::Card::TBand>},
  {"CAUT_YA07", Pag<&model::DetPag::Card, &model::Card::CAut>},
  {"CNPJRECEB_YA07A", Pag<&model::DetPag::Card, &model::Card::CNPJReceb>},
  {"IDTERMPAG_YA08", Pag<&model::DetPag::Card, &model::Card::IdTermPag>},
  {"VTROCO_YA09", Doc<&model::InfNFe::Pag, &model::Pag::VTroco>},
  {"INFADFISCO_Z02", Doc<&model::InfNFe::InfAdic, &model::InfAdic::InfAdFisco>},
  {"INFCPL_Z03", Doc<&model::InfNFe::InfAdic, &model::InfAdic::InfCpl>},
  {"CNPJ_ZD02", Doc<&model::InfNFe::InfRespTec, &model::TInfRespTec::CNPJ>},
  {"XCONTATO_ZD04", Doc<&model::InfNFe::InfRespTec, &model::TInfRespTec::XContato>},
  {"EMAIL_ZD05", Doc<&model::InfNFe::InfRespTec, &model::TInfRespTec::Email>},
  {"FONE_ZD06", Doc<&model::InfNFe::InfRespTec, &model::TInfRespTec::Fone>},
      // Special rows.
  {"CNF_B03", SetCNF},
  {"DHEMI_B09", SetDhEmi},
  {"REFNFE_BA02", SetRefNFe},
  {"REFNFE_BB02", AddRefNFePagAntecipado},
  {"CNPJ_E02", SetDestDocument<&model::Dest::CNPJ>},
  {"CPF_E03", SetDestDocument<&model::Dest::CPF>},
  {"XNOME_E04", SetDestXNome},
  {"INDIEDEST_E16A", SetIndIEDest},
  {"NITEM_H02", SetNItem},
  {"ORIG_N11", SetOrig},
  {"CST_N12", SetCST},
  {"CSOSN_N12A", SetCSOSN},
  {"MODBC_N13", [](SetterContext& c, std::string_view v) -> Result<void> {
     // The inner lambda takes auto& because the ICMS groups are separate types that merely share
     // field names; it is compiled once for each group in OwnOperation's list.
     OwnOperation(c, [v](auto& g) { g.ModBC.assign(v); });
     return {};
   }},
  {"VBC_N15", [](SetterContext& c, std::string_view v) -> Result<void> {
     // With CST "00" this fills ICMS00.VBC. VBC_O10, VBC_Q07 and VBC_S07 carry the same field name
     // for IPI, PIS and COFINS, so the suffix is what tells the keys apart.
     OwnOperation(c, [v](auto& g) { g.VBC.assign(v); });
     return {};
   }},
  {"PICMS_N16", [](SetterContext& c, std::string_view v) -> Result<void> {
     OwnOperation(c, [v](auto& g) { g.PICMS.assign(v); });
     return {};
   }},
  {"VICMS_N17", [](SetterContext& c, std::string_view v) -> Result<void> {
     // Sets the amount of one item. The total in VICMS_W04 is a separate line stored through Doc,
     // and neither is computed from the other.
     OwnOperation(c, [v](auto& g) { g.VICMS.assign(v); });
     return {};
   }},
  {"MODBCST_N18", [](SetterContext& c, std::string_view v) -> Result<void> {
     // Uses the substitution list, so ICMS30 is reached while ICMS00, ICMS20 and ICMS51 are not.
     Substitution(c, [v](auto& g) { g.ModBCST.assign(v); });
     return {};
   }},
  {"VBCST_N21", [](SetterContext& c, std::string_view v) -> Result<void> {
     // With CST "70" both this line and VBC_N15 reach ICMS70, each in its own field; with CST "00"
     // there is no group for it and the value is dropped.
     Substitution(c, [v](auto& g) { g.VBCST.assign(v); });
     return {};
   }},
  {"PICMSST_N22", [](SetterContext& c, std::string_view v) -> Result<void> {
     Substitution(c, [v](auto& g) { g.PICMSST.assign(v); });
     return {};
   }},
  {"VICMSST_N23", [](SetterContext& c, std::string_view v) -> Result<void> {
     Substitution(c, [v](auto& g) { g.VICMSST.assign(v); });
     return {};
   }},
  {"VICMSDESON_N28A", [](SetterContext& c, std::string_view v) -> Result<void> {
     // Only ICMS40 is tried, so the item needs a CST line with 40, 41 or 50 before this one.
     Exemption(c, [v](auto& g) { g.VICMSDeson.assign(v); });
     return {};
   }},
  {"MOTDESICMS_N28", [](SetterContext& c, std::string_view v) -> Result<void> {
     // Independent of VICMSDESON_N28A: the two may come in either order once the CST line has
     // created the group.
     Exemption(c, [v](auto& g) { g.MotDesICMS.assign(v); });
     return {};
   }},
  {"CENQ_O06", Item<&model::Det::Imposto, &model::Imposto::IPI, &model::TIpi::CEnq>},
  {"CST_O09", Item<&model::Det::Imposto, &model::Imposto::IPI, &model::TIpi::IPITrib, &model::IPITrib::CST>},
  {"VBC_O10", Item<&model::Det::Imposto, &model::Imposto::IPI, &model::TIpi::IPITrib, &model::IPITrib::VBC>},
  {"PIPI_O13", Item<&model::Det::Imposto, &model::Imposto::IPI, &model::TIpi::IPITrib, &model::IPITrib::PIPI>},
  {"VIPI_O14", Item<&model::Det::Imposto, &model::Imposto::IPI, &model::TIpi::IPITrib, &model::IPITrib::VIPI>},
  {"CST_Q06", SetPISCST},
  {"VBC_Q07", [](SetterContext& c, std::string_view v) -> Result<void> {
     // false leaves PISQtde out: with CST "03" this value is ignored, while with "01" it goes to
     // PISAliq and with "99" to PISOutr.
     EachPIS<false>(c, [v](auto& g) { g.VBC.assign(v); });
     return {};
   }},
  {"PPIS_Q08", [](SetterContext& c, std::string_view v) -> Result<void> {
     EachPIS<false>(c, [v](auto& g) { g.PPIS.assign(v); });
     return {};
   }},
  {"VPIS_Q09", [](SetterContext& c, std::string_view v) -> Result<void> {
     // true adds PISQtde, so the amount is stored for "01", "03" and "99" alike. For "07" only
     // PISNT exists, and the value is dropped.
     EachPIS<true>(c, [v](auto& g) { g.VPIS.assign(v); });
     return {};
   }},
  {"CST_S06", SetCOFINSCST},
  {"VBC_S07", [](SetterContext& c, std::string_view v) -> Result<void> {
     // Depends on CST_S06 and not on the PIS code: an item with CST_Q06 alone has no COFINS
     // record, and the value is dropped.
     EachCOFINS<false>(c, [v](auto& g) { g.VBC.assign(v); });
     return {};
   }},
  {"PCOFINS_S08", [](SetterContext& c, std::string_view v) -> Result<void> {
     EachCOFINS<false>(c, [v](auto& g) { g.PCOFINS.assign(v); });
     return {};
   }},
  {"VCOFINS_S11", [](SetterContext& c, std::string_view v) -> Result<void> {
     // Includes COFINSQtde, as VPIS_Q09 does for PIS, so a code "03" item can still receive its
     // amount.
     EachCOFINS<true>(c, [v](auto& g) { g.VCOFINS.assign(v); });
     return {};
   }},
  {"INDDOACAO_UB14A", SetIndDoacao},
  {"VIBSESTCRED_UB117", SetEstornoCred<&model::TEstornoCred::VIBSEstCred>},
  {"VCBSESTCRED_UB118", SetEstornoCred<&model::TEstornoCred::VCBSEstCred>},
  {"CHAVEACESSO_VC02", SetDFeReferenciado<&model::DFeReferenciado::ChaveAcesso>},
  {"NITEM_VC03", SetDFeReferenciado<&model::DFeReferenciado::NItem>},
};
// clang-format on

FieldTable Build() {
  // The row count serves as the capacity, so a row added to kEntries enlarges the table without
  // any other change.
  FieldTable table(std::size(kEntries));
  // Rows go in from top to bottom. Add does not look for an equal key and Find stops at the first
  // match, so of two rows with the same key the upper one would be used.
  for (const Entry& e : kEntries) table.Add(e.key, FieldMapper{e.setter});
  return table;
}

// FNV-1a over the bytes of the key, with the 64-bit constants; the products wrap modulo 2^64, as
// unsigned arithmetic does. Add and Find must share this function, or stored keys would be looked
// for in the wrong slots.
std::size_t Hash(std::string_view key) {
  std::size_t h = 14695981039346656037ull;
  // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed, which
  // would make the hash differ between platforms.
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

}  // namespace

// Picks the smallest power of two, at least 16, that is not below four times the capacity: 4 gives
// 16, 5 gives 32 and 300 gives 2048. While no more keys than the capacity are added, at most a
// quarter of the slots are used, which keeps probe runs short and leaves the empty slots that end
// the loops in Add and Find.
FieldTable::FieldTable(std::size_t capacity) {
  // Starting from 16 and doubling keeps the size a power of two. Add and Find use size minus 1 as
  // a bit mask, which reaches every slot only for such sizes.
  std::size_t n = 16;
  while (n < 4 * capacity) n *= 2;
  // 0 marks an empty slot, which is why Add stores entry positions counted from 1.
  slots_.assign(n, 0);
  // Find returns pointers into entries_. Reserving the room up front means that adding entries
  // within the capacity does not move the earlier ones.
  entries_.reserve(capacity);
}

// Linear probing: starts at the slot the hash selects and moves on until one is free, wrapping
// from the last to the first. With 16 slots and slot 15 taken, the next is (15 + 1) & 15 = 0. The
// loop needs a free slot to end, so callers must keep to the capacity given to the constructor.
void FieldTable::Add(std::string_view key, FieldMapper mapper) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Hash(key) & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  // Appended before the slot is written, because the slot takes the new size: the first entry is
  // recorded as 1, the second as 2.
  entries_.emplace_back(key, mapper);
  // Sixteen bits hold positions up to 65535, so the table must stay within that many entries.
  slots_[i] = static_cast<std::uint16_t>(entries_.size());
}

// Follows the same probe path as Add. An empty slot proves that the key is absent, because Add
// would have used that slot; removing entries would break this rule. The comparison is exact, so
// the key must be spelled in upper case as in kEntries. An unknown key gives nullptr, and a
// returned pointer refers to an entry that the table owns.
const FieldMapper* FieldTable::Find(std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Hash(key) & mask; slots_[i] != 0; i = (i + 1) & mask) {
    // Subtracting 1 undoes the offset that keeps 0 free for empty slots. The loop condition has
    // already ruled out 0, so the index cannot wrap around.
    const Entry& e = entries_[slots_[i] - 1];
    // Keys with different hashes can meet on the same probe path, so the key itself decides and a
    // mismatch just moves on to the next slot.
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

// Gives access to the single table, which lives until the program ends, so pointers obtained from
// its Find can be kept.
const FieldTable& Fields() {
  // A function-local static is built on the first call, and C++ makes simultaneous first calls
  // wait for that one construction. Afterwards the table is const and only read.
  static const FieldTable table = Build();
  return table;
}

}  // namespace tucano::converter::ln4
