#pragma once
// A QR-code text for a receipt whose note carries none (no infNFeSupl or an empty qrCode),
// built from the note and the configuration in the form of the note's layout version.
// The CSC (TokenNFCe) enters the hash only: it is never part of a text or an error.
#include <string>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/nfe.hpp"
#include "model/sefaz.hpp"

namespace tucano::receipt {

// The QR-code text of `nota` by its layout version (infNFe's versao, else the configuration's
// Versao, else "4.00"): "3.00"/"3.10" → gerarQRCodeV300, "4.00" → gerarQRCodeV400,
// "2.00" → gerarQRCodeV200. Fails "dados da NFC-e inválidos" (no note, NFe or infNFe),
// "versão não suportada: <versao>", or with the builder's error.
[[nodiscard]] Result<std::string> GerarQRCodeNFCe(const model::NfeProc* nota, const config::ConfigNfce& cfg);

// The builders. Each fails "chave de acesso inválida" unless the Id without "NFe" has 44
// characters, "URL do QR Code não encontrada para UF <cUF>" when getURLQRCode has no address,
// and "dados da NFC-e inválidos" when ide or total/ICMSTot is absent.
// <url>?p=<key>|2|<tpAmb>|<dhEmi>|<vNF>|<cDV>|<idToken>|<lower-case SHA-1 of those + CSC>
[[nodiscard]] Result<std::string> gerarQRCodeV200(const model::InfNFe& inf, const config::ConfigNfce& cfg);
// <url>?<named parameters, form-encoded, keys sorted>, cHashQRCode an upper-case SHA-1.
[[nodiscard]] Result<std::string> gerarQRCodeV300(const model::InfNFe& inf, const config::ConfigNfce& cfg);
// <url>?p=<key|2|tpAmb|[cDest|]date|vNF|vICMS|cDV|idToken|HASH>, escaped as a query component.
[[nodiscard]] Result<std::string> gerarQRCodeV400(const model::InfNFe& inf, const config::ConfigNfce& cfg);

}  // namespace tucano::receipt
