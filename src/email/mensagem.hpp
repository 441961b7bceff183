#pragma once
// The e-mail message: headers, a quoted-printable plain-text part and one base64 part per attachment
// (multipart/mixed, CRLF line endings).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::email {

// Attachments: file name → bytes (written in the map's order).
using Anexos = std::map<std::string, std::string>;

// The message text: "From", "To" (the addresses joined by ", "), "Subject", "Date" (now, RFC 5322,
// the host's zone), "Message-ID" ("<32 random hex digits@sender's domain>"), "MIME-Version: 1.0",
// "Content-Type: multipart/mixed; boundary=<60 random hex digits>", the text part
// ("Content-Type: text/plain; charset=utf-8", the body quoted-printable in lines of at most 76
// characters, every line break a CRLF) and one part per attachment ("Content-Disposition:
// attachment; filename=<name>", "Content-Transfer-Encoding: base64", "Content-Type: <type>;
// name=<name>" with application/pdf for ".pdf", application/xml for ".xml", else
// application/octet-stream; base64 in lines of 76 characters).
// Text that is not UTF-8 (subject, body, file names) is read as Windows-1252. A subject with a byte
// outside printable ASCII is written as RFC 2047 encoded words. A file name that is a short MIME
// token is written as it is, other short printable ASCII as a quoted string, anything else as an
// RFC 2231 parameter. Does not fail today; Result keeps the interface honest.
[[nodiscard]] Result<std::string> criarMessagem(const std::vector<std::string>& destinatarios,
                                                std::string_view remetente, std::string_view assunto,
                                                std::string_view corpo, const Anexos& anexos);

}  // namespace tucano::email
