#pragma once
// The e-mail message: headers, a plain-text part and one base64 part per attachment
// (multipart/mixed, CRLF line endings).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::email {

// Attachments: file name → bytes (written in the map's order).
using Anexos = std::map<std::string, std::string>;

// The message text: "From", "To" (the addresses joined by ", "), "Subject", "MIME-Version: 1.0",
// "Content-Type: multipart/mixed; boundary=<60 random hex digits>", the text part
// ("Content-Type: text/plain; charset=utf-8", the body as given) and one part per attachment
// ("Content-Disposition: attachment; filename=<name>", "Content-Transfer-Encoding: base64",
// "Content-Type: application/octet-stream; name=<name>", base64 in lines of 76 characters).
// A subject with a byte outside printable ASCII is written as RFC 2047 encoded words, such a file
// name as an RFC 2231 parameter (text that is not UTF-8 is read as Windows-1252); printable ASCII
// stays as given. Does not fail today; Result keeps the interface honest.
[[nodiscard]] Result<std::string> criarMessagem(const std::vector<std::string>& destinatarios,
                                                std::string_view remetente, std::string_view assunto,
                                                std::string_view corpo, const Anexos& anexos);

}  // namespace tucano::email
