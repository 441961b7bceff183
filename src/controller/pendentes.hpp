#pragma once
// What the service still owes the tax authority, read from the store every time: offline-
// contingency notes without an authorisation, and sends, cancellations and voidings whose
// outcome is not known (no answer, 103/104/105, 108/109, 656, 204/539 not settled). One try of
// each goes through its endpoint's own workflow, under the key's lease. The sender's bookkeeping
// of a key (tries, last error, next try) is stored as well (store::Tipo::Fila, one record per
// try), so that a restart, even after a kill, resumes from what is stored.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::controller {

using Instante = std::chrono::sys_seconds;

enum class TipoPendente { Contingencia, EmissaoIncerta, CancelamentoIncerto, InutilizacaoIncerta };

// "contingencia", "emissao-incerta", "cancelamento-incerto" or "inutilizacao-incerta".
std::string_view NomeDoTipo(TipoPendente t);

struct OpcoesFila {
  std::chrono::milliseconds Intervalo{std::chrono::seconds(30)};     // between passes; the first wait after a failure
  std::chrono::milliseconds EsperaMaxima{std::chrono::minutes(15)};  // the longest wait between tries (and after 656)
  int PorHora = 12;                                                  // tries of one key in any hour, at most
  std::chrono::seconds Prazo{std::chrono::hours(24)};   // a contingency note's window from dhCont (else dhEmi)
  std::chrono::seconds Alerta{std::chrono::hours(2)};   // closer than this to its deadline: logged loudly
};

struct Pendente {
  std::string Chave;  // the access key, or the voiding range (store::ChaveFaixa)
  TipoPendente Tipo{};
  std::optional<Instante> Desde;     // dhCont (else dhEmi) of a note, dhEvento of a cancellation
  int Tentativas = 0;                // tries the sender made
  int Falhas = 0;                    // of them, in a row without a final answer
  std::string CStat, UltimoErro;     // of the last try ("" none)
  bool SemResposta = false;          // the last try got no answer from the authority
  bool Rejeitada = false;            // rejected by the authority: tried again only on request
  std::optional<Instante> Proxima;   // the next automatic try (none when rejected)
  std::vector<Instante> UltimaHora;  // the tries of the last hour, oldest first
  std::optional<Instante> Prazo;     // contingency notes: the end of the legal window
  bool Vencido = false;              // ... already past
  int Base = 0;                      // the last stored attempt of its send, event or voiding when read
};

// Everything waiting for the issuer cfg.NFE.CNPJ, by kind and key. Fails when the store cannot
// be read or the CNPJ is not valid.
[[nodiscard]] Result<std::vector<Pendente>> ListarPendentes(const config::ConfigNfce& cfg, const OpcoesFila& o,
                                                            Instante agora);

enum class Desfecho {
  Concluido,  // authorised, cancelled or voided: nothing waits any more
  Rejeitado,  // the authority (or the pre-flight check) refused it: a human must look
  Pendente,   // not known yet: tried again after the backoff
  Ocupado,    // the key's lease was held by another operation: nothing was done
};

struct Tentativa {
  controller::Desfecho Desfecho{};
  Pendente Item;  // as stored after the try
};

// One try of `p`, logged and recorded: a note (contingency or uncertain send) by TransmitirNFCe
// with its last stored signed bytes; a cancellation by CancelarNFCe with the fields of the last
// stored event (signed again to the same bytes); a voiding by InutilizarNFCe with those of the
// last stored request. The lease is waited for at most `espera`. After a failure the next try
// waits Intervalo, doubled after each failure in a row up to EsperaMaxima (EsperaMaxima at once
// after a 656), and never makes more than PorHora tries in an hour.
Tentativa Tentar(const Pendente& p, const config::ConfigNfce& cfg, const OpcoesFila& o, Instante agora,
                 std::chrono::milliseconds espera);

// Error code of Descartar for an item that still waits for the authority.
inline constexpr int kCodigoNaoDescartavel = 409004;

// Dismisses `p`, which a human has dealt with: a rejected item (the note will be issued again
// under another number) or a contingency note past its deadline; any other item fails
// kCodigoNaoDescartavel. Nothing stored is changed: the sender's record of the key says
// "dismissed", with `motivo`, and the listing leaves the item out until another attempt of its
// send, event or voiding is stored. Under the key's lease, waited for at most `espera`
// (kCodigoOcupado after that).
[[nodiscard]] Result<void> Descartar(const Pendente& p, std::string_view motivo, const config::ConfigNfce& cfg,
                                     std::chrono::milliseconds espera);

// One pass of the sender: every item due is tried, one after another. Items that wait because
// the authority did not answer are due at once when its status service answers 107 again.
// Contingency notes within Alerta of their deadline, or past it, are logged loudly.
void Passo(const config::ConfigNfce& cfg, const OpcoesFila& o, Instante agora);

}  // namespace tucano::controller
