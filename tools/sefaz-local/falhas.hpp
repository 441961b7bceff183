#pragma once
// Injected faults. A request names them in the header "X-Sefaz-Falha"; the control path
// POST /controle/falha programs them for the next requests (of one service or of any). The
// list is comma-separated:
//   atraso=MS    answer MS milliseconds late (the request is processed)
//   http500      HTTP 500 with a SOAP fault (nothing is processed)
//   soap-fault   HTTP 200 with a SOAP fault instead of nfeResultMsg (nothing is processed)
//   malformado   HTTP 200 with a truncated, malformed body (the request is processed)
//   derrubar     the connection is closed after the request is read (the request is processed)
//   lote104      authorisation answers cStat 104 without protNFe (the note is processed)
//   dh-sem-fuso  every dhRecbto / dhRegEvento of the answer without its UTC offset
//   nprot17      protocol numbers of 17 digits
//   cstat4       a 4-digit cStat: the request is refused with status 1999
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::sefazlocal {

enum class FalhaTransporte { Nenhuma, Http500, SoapFault, Malformado, Derrubar };

struct Falha {
  int AtrasoMs = 0;
  FalhaTransporte Transporte = FalhaTransporte::Nenhuma;
  bool Lote104 = false, DhSemFuso = false, NProt17 = false, CStat4 = false;
};

// Reads a list as above; "" is no fault. Fails "falha desconhecida: \"<name>\"" or
// "atraso inválido: \"<value>\"" (0 to 600000 ms).
[[nodiscard]] Result<Falha> LerFalha(std::string_view lista);

// Faults programmed through the control path.
class Programacao {
 public:
  // `servico` "" applies to every service; `vezes` 0 keeps it until Limpar.
  void Programar(const Falha& f, const std::string& servico, int vezes);
  void Limpar();
  // The programmed fault for this request of `servico` (one use consumed), or no fault.
  Falha Proxima(std::string_view servico);

 private:
  struct Item {
    Falha F;
    std::string Servico;
    int Restantes;  // 0: until cleared
  };
  std::mutex m_;
  std::vector<Item> itens_;
};

}  // namespace tucano::sefazlocal
