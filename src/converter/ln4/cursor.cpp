/*
 * Keeps the half-built document and the position of each current record in it. Opening a list
 * record appends an empty one and stores its index; the accessors turn that index back into a
 * pointer or reference when a field line needs it. Indices are kept because appending to a list
 * may relocate its elements, which would leave a stored pointer dangling.
 */
#include "converter/ln4/cursor.hpp"

namespace tucano::converter::ln4 {

SetterContext::SetterContext() {
  InfNFe.Versao = "4.00";
  InfNFe.Ide.emplace();
  InfNFe.Emit.emplace().EnderEmit.emplace();
  InfNFe.Total.emplace().ICMSTot.emplace();
  InfNFe.Transp.emplace();
  InfNFe.Pag.emplace();
}

void SetterContext::OpenItem() {
  model::Det& item = InfNFe.Det.emplace_back();
  item.Prod.emplace();
  item.Imposto.emplace().ICMS.emplace();
  CurrentItem = InfNFe.Det.size() - 1;
  // The lot index counts within one item; without the reset, Rastro() would index the new item's
  // empty list.
  CurrentRastro.reset();
}

void SetterContext::OpenDup() {
  auto& dups = (InfNFe.Cobr ? *InfNFe.Cobr : InfNFe.Cobr.emplace()).Dup;
  dups.emplace_back();
  CurrentDup = dups.size() - 1;
}

void SetterContext::OpenPag() {
  auto& pags = InfNFe.Pag->DetPag;
  pags.emplace_back();
  CurrentPag = pags.size() - 1;
}

void SetterContext::OpenNFref() {
  auto& refs = InfNFe.Ide->NFref;
  refs.emplace_back();
  CurrentNFref = refs.size() - 1;
}

void SetterContext::OpenOrigComb() {
  model::Det* item = Item();
  if (item == nullptr) return;
  auto& comb = item->Prod->Comb;
  auto& origs = (comb ? *comb : comb.emplace()).OrigComb;
  origs.emplace_back();
  CurrentPart = ItemRecord{*CurrentItem, origs.size() - 1};
}

void SetterContext::OpenGCred() {
  model::Det* item = Item();
  if (item == nullptr) return;
  auto& creds = item->Prod->GCred;
  creds.emplace_back();
  CurrentGCred = ItemRecord{*CurrentItem, creds.size() - 1};
}

void SetterContext::OpenRastro() {
  model::Det* item = Item();
  if (item == nullptr) return;
  auto& lots = item->Prod->Rastro;
  lots.emplace_back();
  CurrentRastro = lots.size() - 1;
}

void SetterContext::OpenPagAntecipado() {
  if (!InfNFe.Ide->GPagAntecipado) InfNFe.Ide->GPagAntecipado.emplace();
}

model::Det* SetterContext::Item() { return CurrentItem ? &InfNFe.Det[*CurrentItem] : nullptr; }

model::DetPag* SetterContext::Pag() { return CurrentPag ? &InfNFe.Pag->DetPag[*CurrentPag] : nullptr; }

model::Dup* SetterContext::Dup() { return CurrentDup ? &InfNFe.Cobr->Dup[*CurrentDup] : nullptr; }

model::GCred* SetterContext::GCred() {
  return CurrentGCred ? &InfNFe.Det[CurrentGCred->Item].Prod->GCred[CurrentGCred->Index] : nullptr;
}

model::NFref& SetterContext::NFref() {
  if (!CurrentNFref) OpenNFref();
  return InfNFe.Ide->NFref[*CurrentNFref];
}

model::Rastro& SetterContext::Rastro() {
  if (!CurrentRastro) OpenRastro();
  // Item() is dereferenced unchecked: without an item, OpenRastro() does nothing and the caller
  // has broken the precondition.
  return Item()->Prod->Rastro[*CurrentRastro];
}

// Callable only on an rvalue, because it moves the document out and leaves the context spent.
model::InfNFe SetterContext::Finish() && { return std::move(InfNFe); }

}  // namespace tucano::converter::ln4
