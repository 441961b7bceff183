#pragma once
// Injected faults. A request names them in the header "X-Sefaz-Falha"; the control path
// POST /controle/falha programs them for the next requests (of one service, of one state, or of
// any). The list is comma-separated:
//   atraso=MS              answer MS milliseconds late (the request is processed)
//   http500                HTTP 500 with a SOAP fault (nothing is processed)
//   soap-fault             HTTP 200 with a SOAP fault instead of nfeResultMsg (nothing is processed)
//   malformado             HTTP 200 with a truncated, malformed body (the request is processed)
//   derrubar               the connection is closed after the request is read (the request is processed)
//   buraco-negro           the request is read and never answered; the connection stays open
//                          until the client gives up (nothing is processed)
//   lote104                authorisation answers cStat 104 without protNFe (the note is processed)
//   lote103                authorisation answers 103 with a receipt, as for an asynchronous lot
//                          (the notes are processed; NFeRetAutorizacao4 gives their protocols)
//   lote105                authorisation answers 105 without protNFe (the note is processed);
//                          NFeRetAutorizacao4 answers 105 (the receipt is not consumed)
//   visivel-apos=S         an authorised note is found by the query (and its receipt answered
//                          104) only S seconds later: 217 (105 for the receipt) until then
//   paralisado             the service answers 108 "paused, short term" (nothing is processed)
//   paralisado-sem-previsao the service answers 109 "paused, no forecast" (nothing is processed)
//   consumo-indevido=N     a request rejected N times alike within the last hour (same service,
//                          transmitter, document and cStat) is answered 656 (nothing is processed)
//   dh-sem-fuso            every dhRecbto / dhRegEvento of the answer without its UTC offset
//   nprot17                protocol numbers of 17 digits
//   cstat4                 a 4-digit cStat: the request is refused with status 1999
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::sefazlocal {

enum class FalhaTransporte { Nenhuma, Http500, SoapFault, Malformado, Derrubar, BuracoNegro };

struct Falha {
  int AtrasoMs = 0;
  FalhaTransporte Transporte = FalhaTransporte::Nenhuma;
  bool Lote104 = false, Lote103 = false, Lote105 = false;
  bool DhSemFuso = false, NProt17 = false, CStat4 = false;
  int VisivelAposS = 0;     // 0: visible at once
  int ConsumoIndevido = 0;  // 0: never answer 656
  // A lot-level answer instead of processing (108/109 from the list; 656 decided per request).
  std::string RecusaCStat, RecusaMotivo;
};

// Reads a list as above; "" is no fault. Fails "falha desconhecida: \"<name>\"",
// "atraso inválido: \"<value>\"" (0 to 600000 ms), "visivel-apos inválido: \"<value>\""
// (0 to 86400 s) or "consumo-indevido inválido: \"<value>\"" (1 to 1000).
[[nodiscard]] Result<Falha> LerFalha(std::string_view lista);

// Faults programmed through the control path.
class Programacao {
 public:
  // `servico` "" applies to every service, `uf` "" to every state; `vezes` 0 keeps it until Limpar.
  // With `chance` below 100 it applies to that percentage of the matching requests, drawn from a
  // generator of fixed seed (the same requests in the same order draw the same faults); a request
  // not drawn goes on to the next programmed fault.
  void Programar(const Falha& f, const std::string& servico, const std::string& uf, int vezes, int chance = 100);
  void Limpar();
  // The programmed fault for this request of `servico` at the address of `uf` (one use
  // consumed), or no fault.
  Falha Proxima(std::string_view servico, std::string_view uf);

 private:
  struct Item {
    Falha F;
    std::string Servico, UF;
    int Restantes;  // 0: until cleared
    int Chance;     // percentage of the matching requests
  };
  std::mutex m_;
  std::minstd_rand sorteio_{20261218};
  std::vector<Item> itens_;
};

}  // namespace tucano::sefazlocal
