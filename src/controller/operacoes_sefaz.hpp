#pragma once
// The tax-authority operations other than issuing: service status, cancellation and voiding.
#include <chrono>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/sefaz.hpp"
#include "services/cancelar.hpp"
#include "store/armazem.hpp"

namespace tucano::controller {

// The service status of the configured UF. Fails "As configurações não foram carregadas,
// executar LoadConfig antes desse método!" (no Documento) or "Erro no Status do serviço.
// Detalhes: ...".
[[nodiscard]] Result<model::RetConsStatServ> StatusNFCe(const config::ConfigNfce& cfg);

// Cancels the note (event 110111) as services::Cancelar, holding the key's lease (waiting at
// most `espera`, then store::kCodigoOcupado). Fails "Erro na cancelar NFe. Detalhes: ..." (the
// cause's code kept).
[[nodiscard]] Result<services::Cancelamento> CancelarNFCe(std::string_view chave, std::string_view nProt,
                                                          std::string_view xJust, std::string_view dhEvento,
                                                          std::string_view nSeqEvento, std::string_view fuso,
                                                          const config::ConfigNfce& cfg,
                                                          std::chrono::milliseconds espera = store::kEsperaArrendamento);

// A voiding range as the authority reads it: model "65" or "55", 2-digit year, series and
// numbers without leading zeros.
struct Faixa {
  std::string Modelo, Ano, Serie, NIni, NFin;
};

// Checks and normalises the range before anything is signed: `documento` "NFCE" or "NFE" in
// any letter case (model 65 or 55), year of 2 or 4 digits (20xx), series 0–999, numbers
// 1–999999999 with the first not above the last. Fails "Documento <q> não admite
// inutilização: use NFCE ou NFE", "Ano inválido: <q> (2 ou 4 dígitos)", "Série inválida: <q>
// (0 a 999)", "Número inicial (nIni) inválido: <q> (1 a 999999999)", "Número final (nFin)
// inválido: ..." or "Número inicial (nIni) <i> maior que o final (nFin) <f>".
[[nodiscard]] Result<Faixa> ConferirFaixa(std::string_view documento, std::string_view ano, std::string_view serie,
                                          std::string_view nIni, std::string_view nFin);

// Voids the range under its lease (waiting at most `espera`, then store::kCodigoOcupado): the
// signed inutNFe is stored (store::Tipo::Inutilizacao) before it is sent; after a failure that may
// have reached the authority the identical request is sent once more; the answer is stored
// (RetornoInutilizacao, "<cnpj>_<ano>_inut_<serie>_<nIni>_<nFin>"). A 563 for a range this service
// had already asked to void without keeping a 102 for it is answered as voided: cStat "102",
// xMotivo "faixa já inutilizada; resposta original perdida" (the authority's answer is stored as it
// came). Fails "Erro na inutilização da NFe. Detalhes: ..." (services::kCodigoIncerto when the
// state is unknown).
[[nodiscard]] Result<model::RetInutNFe> InutilizarNFCe(const Faixa& faixa, std::string_view cnpj,
                                                       std::string_view xJust, const config::ConfigNfce& cfg,
                                                       std::chrono::milliseconds espera = store::kEsperaArrendamento);

}  // namespace tucano::controller
