#pragma once
// The JSON form of the configuration. Reading matches member names without regard
// to letter case (an exact match wins) and ignores unknown members; writing omits
// empty members, always writes both sections, and keeps the declaration order.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::config {

using Json = nlohmann::ordered_json;

// The JSON value of `text`. Fails "JSON inválido: ..." with the position of the fault, or
// "JSON inválido: mais de 512 níveis de aninhamento".
[[nodiscard]] Result<Json> ParseJSON(std::string_view text);

// The configuration held by a nested document {"NFE": {...}, "EMAIL": {...}}; a JSON null
// is the empty configuration.
// Fails when a member has the wrong type ("o membro \"NFE.UF\" deve ser texto") or when
// `Certificado` is not standard base64 ("illegal base64 data at input byte <n>").
[[nodiscard]] Result<ConfigNfce> DecodeConfigJson(const Json& doc);
// The same from text; malformed JSON fails as ParseJSON does.
[[nodiscard]] Result<ConfigNfce> DecodeConfig(std::string_view text);

enum class Layout { Compact, Indented };
enum class Secrets { Shown, Masked };
// The document as JSON text: compact, or indented by two spaces; `Certificado` as base64.
// With Secrets::Masked every non-empty secret member is written as "***".
std::string EncodeConfig(const ConfigNfce& cfg, Layout layout, Secrets secrets = Secrets::Shown);

// `text` with '<', '>', '&', U+2028 and U+2029 written as \u escapes, so that JSON output
// can be embedded in HTML safely. Only valid on JSON text (these never occur outside strings).
std::string EscapeHTMLInJSON(std::string text);

}  // namespace tucano::config
