/*
 * Builds the text pieces that go into answers: timestamps, escaped text, rejection reasons and the
 * two SOAP 1.2 documents. They are plain functions that share no state, so concurrent requests can
 * call them freely. A service composes its inner XML with the first four, and that XML is then
 * wrapped as a result; a refusal at the SOAP level becomes a fault instead.
 */
#include "resposta.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "model/escape.hpp"

namespace tucano::sefazlocal {

// The shift happens before gmtime_r, so the machine's own time zone plays no part: 12:00:00 UTC
// gives "09:00:00-03:00".
std::string Agora(bool semFuso) {
  // The authorities answer in Brasília time, UTC−03:00.
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 3 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return semFuso ? std::string(buf) : std::string(buf) + "-03:00";
}

std::int64_t AgoraUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Esc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  model::AppendEscapedXML(out, s);
  return out;
}

std::string Motivo(std::string_view motivo, std::string_view detalhe) {
  std::string t(motivo);
  if (!detalhe.empty()) t += " [" + std::string(detalhe) + "]";
  // Cut at a code-point boundary; control characters become spaces.
  std::string out;
  std::size_t pontos = 0;
  for (std::size_t i = 0; i < t.size() && pontos < 255;) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    // The lead byte tells the length of the sequence: 0xC3, the first byte of "ã", shifted right
    // by 5 is 6, so two bytes count as one character. A stray continuation byte counts as one.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > t.size()) break;
    if (n == 1 && c < 0x20) {
      out += ' ';
    } else {
      out.append(t, i, n);
    }
    i += n;
    ++pontos;
  }
  // The schema's text type allows no blank at either end, also where the cut fell.
  const auto ini = out.find_first_not_of(' ');
  if (ini == std::string::npos) return "";
  return out.substr(ini, out.find_last_not_of(' ') - ini + 1);
}

// `inner` goes in unescaped and must already be well-formed XML, unlike the reason text of
// SoapFault.
std::string EnvelopeResultado(std::string_view servico, std::string_view inner) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
      "<soap:Body><nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/{}\">{}</nfeResultMsg></soap:Body>"
      "</soap:Envelope>",
      servico, inner);
}

std::string SoapFault(std::string_view codigo, std::string_view motivo) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<soap:Body><soap:Fault><soap:Code><soap:Value>{}</soap:Value></soap:Code><soap:Reason>"
      "<soap:Text xml:lang=\"pt-BR\">{}</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>",
      codigo, Esc(motivo));
}

}  // namespace tucano::sefazlocal
