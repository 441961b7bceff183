#pragma once
// The reading cursor of the LN4 reader: the document being built and the records that
// the following field lines go to. Commands move it; field setters read and fill it.
#include <cstddef>
#include <optional>
#include <string>

#include "model/nfe.hpp"

namespace tucano::converter::ln4 {

// A record inside an item: the item's index in infNFe/det and the record's index in its list.
struct ItemRecord {
  std::size_t Item = 0;
  std::size_t Index = 0;
};

struct SetterContext {
  // Starts the document: infNFe versao "4.00", an empty ide, emit with an empty enderEmit,
  // total with an empty ICMSTot, an empty transp and an empty pag.
  SetterContext();

  // The items live in InfNFe.Det from the moment they open; the current one is the last,
  // which gives the same document as appending each item when the next one opens.
  model::InfNFe InfNFe;
  std::optional<std::size_t> CurrentItem;    // index in det; none before the first INCLUIRITEM
  std::optional<std::size_t> CurrentPag;     // index in pag/detPag
  std::optional<ItemRecord> CurrentPart;     // prod/comb/origComb opened by INCLUIRPARTE=LA18
  std::optional<std::size_t> CurrentNFref;   // index in ide/NFref
  std::optional<std::size_t> CurrentDup;     // index in cobr/dup
  std::optional<std::size_t> CurrentRastro;  // index in the current item's prod/rastro
  std::optional<ItemRecord> CurrentGCred;    // prod/gCred opened by INCLUIRPARTE=I05G
  std::string Orig;                          // origin text last read, for every item
  std::optional<std::string> PendingIndIEDest;

  // The commands.
  void OpenItem();            // INCLUIRITEM
  void OpenDup();             // INCLUIRCOBRANCA
  void OpenPag();             // INCLUIRPARTE=YA
  void OpenNFref();           // INCLUIRPARTE=NREF
  void OpenOrigComb();        // INCLUIRPARTE=LA18 (ignored without an item)
  void OpenGCred();           // INCLUIRPARTE=I05G (ignored without an item)
  void OpenRastro();          // INCLUIRPARTE=I80 (ignored without an item)
  void OpenPagAntecipado();   // INCLUIR_GPAGANTECIPADO

  // The current records, or nullptr when none is current.
  model::Det* Item();
  model::DetPag* Pag();
  model::Dup* Dup();
  model::GCred* GCred();
  // The current referenced document, opened when none is current.
  model::NFref& NFref();
  // The current lot of the current item (which must exist), opened when none is current.
  model::Rastro& Rastro();

  // The finished document.
  model::InfNFe Finish() &&;
};

}  // namespace tucano::converter::ln4
