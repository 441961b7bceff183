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
  if (CurrentItem) InfNFe.Det.push_back(std::move(*CurrentItem));
  CurrentItem.emplace();
  CurrentItem->Prod.emplace();
  CurrentItem->Imposto.emplace().ICMS.emplace();
  CurrentRastro.reset();
  ++itemsOpened_;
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
  if (!CurrentItem) return;
  auto& comb = CurrentItem->Prod->Comb;
  auto& origs = (comb ? *comb : comb.emplace()).OrigComb;
  origs.emplace_back();
  CurrentPart = ItemRecord{itemsOpened_ - 1, origs.size() - 1};
}

void SetterContext::OpenGCred() {
  if (!CurrentItem) return;
  auto& creds = CurrentItem->Prod->GCred;
  creds.emplace_back();
  CurrentGCred = ItemRecord{itemsOpened_ - 1, creds.size() - 1};
}

void SetterContext::OpenRastro() {
  if (!CurrentItem) return;
  auto& lots = CurrentItem->Prod->Rastro;
  lots.emplace_back();
  CurrentRastro = lots.size() - 1;
}

void SetterContext::OpenPagAntecipado() {
  if (!InfNFe.Ide->GPagAntecipado) InfNFe.Ide->GPagAntecipado.emplace();
}

model::DetPag* SetterContext::Pag() { return CurrentPag ? &InfNFe.Pag->DetPag[*CurrentPag] : nullptr; }

model::Dup* SetterContext::Dup() { return CurrentDup ? &InfNFe.Cobr->Dup[*CurrentDup] : nullptr; }

model::GCred* SetterContext::GCred() {
  if (!CurrentGCred) return nullptr;
  model::Det* item = ItemAt(CurrentGCred->Item);
  return item == nullptr ? nullptr : &item->Prod->GCred[CurrentGCred->Index];
}

model::NFref& SetterContext::NFref() {
  if (!CurrentNFref) OpenNFref();
  return InfNFe.Ide->NFref[*CurrentNFref];
}

model::Rastro& SetterContext::Rastro() {
  if (!CurrentRastro) OpenRastro();
  return CurrentItem->Prod->Rastro[*CurrentRastro];
}

model::InfNFe SetterContext::Finish() && {
  if (CurrentItem) InfNFe.Det.push_back(std::move(*CurrentItem));
  CurrentItem.reset();
  return std::move(InfNFe);
}

model::Det* SetterContext::ItemAt(std::size_t ordinal) {
  if (ordinal < InfNFe.Det.size()) return &InfNFe.Det[ordinal];
  if (CurrentItem && ordinal == InfNFe.Det.size()) return &*CurrentItem;
  return nullptr;
}

}  // namespace tucano::converter::ln4
