#pragma once
// Public addresses printed on or encoded into the receipt, by state (two-digit IBGE code):
// the QR-code query page of each environment and the access-key query page. The tables are
// data/receipt/qrcode-fallback-urls.json and data/receipt/consulta-chave-urls.json.
#include <string>
#include <string_view>

namespace tucano::receipt {

// The HTTPS QR-code query address ("https://<host>/nfce/qrcode") of state `cUF` in
// environment `tpAmb` ("1" production, "2" homologation); "" for any other environment or
// an unknown state.
std::string getURLQRCode(std::string_view cUF, std::string_view tpAmb);

// The access-key query page of state `cUF` ("http://<host>/nfce"); any other code gives the
// national portal's public key-query page.
std::string getURLConsulta(std::string_view cUF);

}  // namespace tucano::receipt
