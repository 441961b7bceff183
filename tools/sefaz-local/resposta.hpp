#pragma once
// Pieces of every answer: the time of the authority, escaping, the SOAP 1.2 envelope around
// nfeResultMsg and the SOAP fault.
#include <cstdint>
#include <string>
#include <string_view>

namespace tucano::sefazlocal {

inline constexpr std::string_view kVerAplic = "SEFAZ-LOCAL_1.0";

// Now in the authority's zone, "2006-01-02T15:04:05-03:00"; without the offset when
// `semFuso` (an injected fault).
std::string Agora(bool semFuso);

// Now as seconds since the Unix epoch.
std::int64_t AgoraUnix();

// Text for element content or attribute values (& < > " ').
std::string Esc(std::string_view s);

// "<motivo> [<detalhe>]" cut to 255 characters (UTF-8 code points), the limit of xMotivo, control
// characters as spaces, without blanks at either end.
std::string Motivo(std::string_view motivo, std::string_view detalhe = {});

// <soap:Envelope><soap:Body><nfeResultMsg xmlns="<NF-e namespace>/wsdl/<servico>">inner...
std::string EnvelopeResultado(std::string_view servico, std::string_view inner);

// A SOAP 1.2 fault: code "soap:Sender" or "soap:Receiver" and the reason text.
std::string SoapFault(std::string_view codigo, std::string_view motivo);

}  // namespace tucano::sefazlocal
