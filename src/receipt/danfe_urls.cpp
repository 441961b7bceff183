/*
 * Looks up receipt addresses by state code in JSON files embedded in the program. Each table is
 * parsed on first use, kept for the life of the process and only read afterwards. A missing file,
 * table or code ends as an empty text, not an error.
 */
#include "receipt/danfe_urls.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "core/embedded.hpp"

namespace tucano::receipt {
namespace {

using Tabela = std::map<std::string, std::string, std::less<>>;

// The object `chave` of the embedded JSON file (the whole document when `chave` is empty),
// as text members; an absent or malformed file gives an empty table.
Tabela LerTabela(std::string_view arquivo, std::string_view chave) {
  Tabela t;
  const auto texto = core::EmbeddedFile(arquivo);
  if (!texto) return t;
  // With exceptions turned off, malformed JSON comes back as a discarded value, tested next.
  const auto doc = nlohmann::json::parse(*texto, nullptr, false);
  if (doc.is_discarded()) return t;
  const nlohmann::json* obj = chave.empty() ? &doc : nullptr;
  if (!chave.empty() && doc.is_object()) {
    const auto it = doc.find(chave);
    if (it != doc.end()) obj = &*it;
  }
  if (obj == nullptr || !obj->is_object()) return t;
  for (const auto& [k, v] : obj->items()) {
    if (v.is_string()) t.emplace(k, v.get<std::string>());
  }
  return t;
}

std::string Buscar(const Tabela& t, std::string_view chave) {
  const auto it = t.find(chave);
  return it == t.end() ? std::string() : it->second;
}

}  // namespace

std::string getURLQRCode(std::string_view cUF, std::string_view tpAmb) {
  // Function-local statics are initialised once even when several threads arrive together, so the
  // lookups need no lock.
  static const Tabela producao = LerTabela("receipt/qrcode-fallback-urls.json", "1");
  static const Tabela homologacao = LerTabela("receipt/qrcode-fallback-urls.json", "2");
  if (tpAmb == "1") return Buscar(producao, cUF);
  if (tpAmb == "2") return Buscar(homologacao, cUF);
  return "";
}

std::string getURLConsulta(std::string_view cUF) {
  static const Tabela tabela = LerTabela("receipt/consulta-chave-urls.json", "");
  if (cUF != "fallback") {
    // An unknown state and one with an empty address both fall through to the "fallback" entry.
    if (auto url = Buscar(tabela, cUF); !url.empty()) return url;
  }
  return Buscar(tabela, "fallback");
}

}  // namespace tucano::receipt
