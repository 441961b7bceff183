#pragma once
// The signing pipeline: an unsigned infNFe becomes a complete, signed NF-e document.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/nfe.hpp"

namespace tucano::services {

struct NotaAssinada {
  std::string XML;    // <NFe xmlns=...><infNFe/>[<infNFeSupl/>]<Signature/></NFe>, compact, no declaration
  std::string Chave;  // the 44-digit access key
};

// Completes the identification of the infNFe in `xml` (dhEmi, serie, key, cDV, versao), fills
// the offline-contingency defaults of an NFC-e (tpEmis 9: dhCont, xJust), signs infNFe with the
// configured certificate and, for model 65, adds the QR-code supplement. The configuration is
// only read. Fails with "falha ao desserializar XML: ...", "falha ao gerar assinatura: ...",
// "não foi possível gerar o QR Code da NFC-e: <why>" (a model-65 note whose qrCode or
// urlChave would be empty), or when ide or emit is missing or the key cannot be built (a key
// that would not have 44 characters).
[[nodiscard]] Result<NotaAssinada> AssinarXML(std::string_view xml, const config::ConfigNfce& cfg);

// The same for a note already read into the record (the readers of LN4 and JSON give one): the
// note is written as XML once, signed.
[[nodiscard]] Result<NotaAssinada> AssinarNota(model::InfNFe nota, const config::ConfigNfce& cfg);

}  // namespace tucano::services
