#pragma once
// What a real authority checks in the content of a note and in the times of an event, besides
// the message's form: the emission window, the homologation texts, the totals and payments,
// the late authorisation of an offline note, the signer's CNPJ. Each can be widened or
// relaxed for test fixtures of fixed dates and notes without the homologation texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xml.hpp"

namespace tucano::sefazlocal {

struct Regras {
  int JanelaEmissaoMin = 5;           // |dhEmi − receipt| of an online NFC-e (703 ahead, 704 late)
  bool ConferirJanela = true;         // 703, 704 and 150
  bool ConferirHomologacao = true;    // 373 and 598
  int PrazoCancelamentoNFCeMin = 30;  // 501 after this long since the authorisation
  int PrazoCancelamentoNFeMin = 1440;
};

// The texts a note in homologation (tpAmb 2) must carry.
inline constexpr std::string_view kXProdHomologacao = "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
inline constexpr std::string_view kXNomeHomologacao = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";

// Tolerance of the authority's clock against the sender's (events ahead or before authorisation).
inline constexpr std::int64_t kToleranciaRelogioS = 5 * 60;

// A date-time of the layout, "2026-01-05T10:00:00-03:00" (offset required), as Unix time;
// nullopt when it is not one.
std::optional<std::int64_t> InstanteUnix(std::string_view dh);

// The content checks of a note (its infNFe) received at `agora`, in this order: 703/704, 373,
// 598, 564, 537, 531, 532, 610, 865, 866, 869. "" when it passes, else "<cStat>|<xMotivo>".
std::string ConferirConteudo(const No& inf, const Regras& r, std::int64_t agora);

// True for an offline-contingency note (tpEmis 9) received more than 24 hours after its
// dhEmi: authorised all the same, with 150.
bool AutorizacaoForaDePrazo(const No& inf, const Regras& r, std::int64_t agora);

// The CNPJ of a signing certificate (base64 DER, as in KeyInfo/X509Data/X509Certificate): the
// ICP-Brasil otherName 2.16.76.1.3.3 of its subject alternative names, else what follows the
// last ':' of its subject's common name; "" when it has none.
std::string CnpjDoSignatario(std::string_view certB64);

// True when both CNPJs have the same base (their first 8 characters).
bool MesmaBase(std::string_view a, std::string_view b);

// The signer of a signed document (the certificate of its Signature, a child of `documento`)
// against the CNPJ of the issuer or author: "" when it is the same company, else
// "292|..." (a certificate without a CNPJ) or "213|..." (another company).
std::string ConferirSignatario(const No& documento, std::string_view cnpj);

}  // namespace tucano::sefazlocal
