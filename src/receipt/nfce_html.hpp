#pragma once
// The HTML receipt: a note turned into the template's data (TemplateData → ConfigImpressao →
// JsonNota with the note's own records reachable through it), the functions a template may
// call, and the execution of the default template or a user's template file.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "receipt/template/exec.hpp"
#include "receipt/template/value.hpp"
#include "model/sefaz.hpp"

namespace tucano::receipt {

// The HTML of the receipt. The data root is TemplateData; ConfigImpressao.Danfce holds what
// every renderer prints (receipt/danfce.hpp), ready to print. `templatePath` empty: the built-in template; otherwise that file,
// whose template "nfce.html" is executed (its base name, or a define of that name).
// `linkLogotipo` is a trusted image address (its scheme is not filtered).
// Fails "dados da NFC-e inválidos", "erro ao ler template do arquivo <path>: <cause>",
// "erro ao parsear template embutido: <cause>" or "erro ao executar template: <cause>".
// `proc` must outlive nothing beyond the call.
[[nodiscard]] Result<std::string> GenerateNFCeHTMLWithConfig(const model::NfeProc* proc, std::string_view templatePath,
                                                             std::string_view linkLogotipo);

// JsonNota of a note (an object embedding the NFe record), or an absent value without NFe or
// infNFe; `prot`, when given, fills ProtocoloAutorizacao and DataAutorizacao. The note must
// outlive the value.
tmpl::Value convertNFeToJsonNota(const model::NFe* nfe, const model::InfProt* prot = nullptr);

// The functions a receipt template may call: formatCNPJ/cnpjMask, formatCPF/cpfMask,
// formatCEP/cepMask, formatPhone/phoneMask, formatCurrency, formatNumber, formatDateTime,
// formatChaveAcesso, getFormaPagamento, getURLConsulta, getCurrentDateTime, sum, eq, ne,
// numNfce, safeHTML, isSlice, isString, trim, and qrCodeDataURI (a text → the trusted
// "data:image/png;base64,..." of its QR code, empty for an empty text).
const tmpl::Functions& TemplateFunctions();

// "DD/MM/YYYY hh:mm:ss" of an RFC 3339 or ISO date-time text (as written, no conversion);
// otherwise the cut display of FormatDataHora.
std::string formatDateTime(std::string_view s);
// The payment name of a tPag code ("01" → "Dinheiro", ...; unknown → "Outros").
std::string getFormaPagamento(std::string_view tPag);

// The largest template file read.
inline constexpr std::size_t kMaxTemplateBytes = 4u << 20;

}  // namespace tucano::receipt
