#pragma once
// What the local authority remembers, in a directory, one JSON file per record, each written
// whole and atomically (temporary file in the same directory, then rename):
//   nfe/<chave>.json                          an authorised note and its protocol
//   evento/<chave>-<tpEvento>-<nSeq>.json      a registered event
//   inut/<CNPJ>-<mod>-<serie>-<ini>-<fin>.json a voided range
//   recibo/<nRec>.json                        an asynchronous lot and the protocols of its notes
//   csc.json                                  {"<CNPJ>": {"<idToken>": "<CSC>"}} (mode 0600)
// Everything is loaded at start; later writes go to disk first, then to memory.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::sefazlocal {

struct NotaAutorizada {
  std::string Chave, CNPJ, Mod, Serie, NNF, CUF;
  std::string NProt, DigVal, DhRecbto;
  std::string ProtNFe;  // the protNFe element as it was answered
  std::int64_t VisivelDesde = 0;  // Unix time from which the query finds the note (0: always)
  std::string DhEmi, TpEmis;      // of the note, for the event checks
};

struct Recibo {
  std::string NRec, CUF;
  std::string CnpjTransmissor;  // CNPJ of the certificate that sent the lot
  std::string DhRecbto;
  std::int64_t ProntoEm = 0;    // Unix time from which the lot is processed (105 before)
  std::string ProtNFe;          // the protNFe elements of its notes, in lot order
};

struct EventoRegistrado {
  std::string Chave, TpEvento, NSeqEvento, NProt, DhRegEvento;
  std::string ProcEventoNFe;  // the signed event with the authority's retEvento
};

struct FaixaInutilizada {
  std::string CNPJ, Mod, Serie, Ano;
  std::int64_t NIni = 0, NFin = 0;
  std::string NProt, DhRecbto;
};

class Estado {
 public:
  // Opens (creating when missing) the state directory and loads it. Fails "erro ao abrir o
  // estado <dir>: <reason>" (a record that cannot be read names its file).
  [[nodiscard]] static Result<std::unique_ptr<Estado>> Abrir(const std::string& dir);

  // Held by a service across its checks and its write, so that two requests cannot both pass
  // a duplicate check.
  std::mutex& Trava() { return trava_; }

  const NotaAutorizada* Nota(std::string_view chave) const;
  // The key authorised with this issuer, model, series and number, "" when none.
  std::string ChavePorNumero(std::string_view cnpj, std::string_view mod, std::int64_t serie, std::int64_t nNF) const;
  const EventoRegistrado* Evento(std::string_view chave, std::string_view tpEvento, std::string_view nSeq) const;
  std::vector<const EventoRegistrado*> Eventos(std::string_view chave) const;
  // A voided range of the issuer, model and series that holds nNF, or nullptr.
  const FaixaInutilizada* FaixaCom(std::string_view cnpj, std::string_view mod, std::int64_t serie,
                                   std::int64_t nNF) const;
  // A voided range of the issuer, model and series that overlaps [ini, fin], or nullptr.
  const FaixaInutilizada* FaixaSobreposta(std::string_view cnpj, std::string_view mod, std::int64_t serie,
                                          std::int64_t ini, std::int64_t fin) const;
  // True when a number of [ini, fin] was authorised for the issuer, model and series.
  bool NumeroUsado(std::string_view cnpj, std::string_view mod, std::int64_t serie, std::int64_t ini,
                   std::int64_t fin) const;

  [[nodiscard]] Result<void> GravarNota(const NotaAutorizada& n);
  [[nodiscard]] Result<void> GravarEvento(const EventoRegistrado& e);
  [[nodiscard]] Result<void> GravarFaixa(const FaixaInutilizada& f);
  const Recibo* ReciboDe(std::string_view nRec) const;
  [[nodiscard]] Result<void> GravarRecibo(const Recibo& r);

  // A new protocol number: "1", cUF, the two-digit year and a sequence of `digitosSeq` digits
  // (10 gives the usual 15 digits). The sequence continues after the largest one stored.
  std::string NovoProtocolo(std::string_view cUF, int digitosSeq);

  // A new receipt number: cUF and a sequence of 13 digits (15 digits in all).
  std::string NovoRecibo(std::string_view cUF);

  // The CSC registered for the issuer and token id (leading zeros of the id ignored).
  std::optional<std::string> CSC(std::string_view cnpj, std::string_view idToken) const;
  [[nodiscard]] Result<void> RegistrarCSC(const std::string& cnpj, const std::string& idToken, const std::string& csc);

 private:
  explicit Estado(std::string dir) : dir_(std::move(dir)) {}
  [[nodiscard]] Result<void> Carregar();
  void Contar(std::string_view nProt);

  std::string dir_;
  std::mutex trava_;
  std::map<std::string, NotaAutorizada, std::less<>> notas_;
  std::map<std::string, std::string, std::less<>> porNumero_;  // "<CNPJ>-<mod>-<serie>-<nNF>" → key
  std::map<std::string, EventoRegistrado, std::less<>> eventos_;  // "<chave>-<tp>-<seq>"
  std::vector<FaixaInutilizada> faixas_;
  std::map<std::string, Recibo, std::less<>> recibos_;
  std::map<std::string, std::map<std::string, std::string>> cscs_;
  std::int64_t sequencia_ = 0;
};

}  // namespace tucano::sefazlocal
