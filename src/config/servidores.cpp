/*
 * Resolves service addresses from two JSON tables, one per environment, parsed together on first
 * use and then shared by every lookup through one static result. A parse failure is kept in that
 * result too, so each built-in lookup made with a valid environment reports it. The configured
 * path normalises the environment, tries the override file and falls back to the built-in table.
 * Built-in lookups return failures as ordinary strings, so a caller must test the text with
 * EhErroServidor before using it as an address.
 */
#include "config/servidores.hpp"

#include <algorithm>
#include <cctype>

#include "core/embedded.hpp"
#include "core/logx.hpp"
#include "core/files.hpp"
#include "core/json_depth.hpp"

namespace tucano::config {
namespace {

// Handed out only when both tables have parsed, so a reader never sees one filled and the other
// empty.
struct Tabelas {
  ServidoresMap Homologacao, Producao;
};

Result<ServidoresMap> embutida(std::string_view path) {
  auto text = core::EmbeddedFile(path);
  if (!text) return Failf("arquivo embutido {} ausente", path);
  return LerServidoresMap(*text);
}

// The first failure ends the load: a broken homologation table leaves production unavailable as
// well, and its error is the one reported.
Result<Tabelas> lerTabelas() {
  Tabelas t;
  auto hom = embutida("servidores/servidores-homologacao.json");
  if (!hom) return Fail(Error::Wrap(std::move(hom.error()), "Erro ao carregar servidores de homologação"));
  t.Homologacao = std::move(*hom);
  auto prod = embutida("servidores/servidores-producao.json");
  if (!prod) return Fail(Error::Wrap(std::move(prod.error()), "Erro ao carregar servidores de produção"));
  t.Producao = std::move(*prod);
  return t;
}

// Parsed once, on first use (start-up calls CarregarServidores); read-only afterwards.
const Result<Tabelas>& tabelas() {
  // A local static is initialised once even when several threads arrive together. A failed load is
  // not retried until the process restarts.
  static const Result<Tabelas> t = lerTabelas();
  return t;
}

std::string upper(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter is needed because std::toupper is undefined for negative values,
  // which the bytes of accented UTF-8 letters become where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string lookup(const ServidoresMap& m, std::string_view key1, std::string_view key2) {
  auto uf = m.find(key1);
  if (uf == m.end()) return fmt::format("erro: UF '{}' não encontrada na configuração de servidores", key1);
  auto v = uf->second.find(key2);
  if (v == uf->second.end()) {
    // The QR-code tables are keyed by UF under the table's name: the missing UF is key2.
    const bool porUF = key1 == "URLQRCODE" || key1 == "URLCONSULTACHAVE";
    // With key1 "URLQRCODE" and key2 "SP" the text says key 'URLQRCODE' is missing for UF 'SP';
    // with key1 "SP" and key2 "X" it says key 'X' is missing for UF 'SP'.
    return fmt::format("erro: chave '{}' não encontrada para UF '{}'", porUF ? key1 : key2, porUF ? key2 : key1);
  }
  if (!v->second.is_string()) return fmt::format("erro: URL para chave '{}' não é uma string válida", key2);
  return v->second.get<std::string>();
}

}  // namespace

Result<ServidoresMap> LerServidoresMap(std::string_view json) {
  // Nesting is checked before parsing, so text that is too deep is refused with its own error.
  if (auto depth = core::CheckJsonDepth(json); !depth) return Fail(std::move(depth.error()));
  // The false argument turns off exceptions; a syntax error gives a discarded value instead,
  // tested on the next line.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) return Fail("JSON inválido");
  if (!doc.is_object()) return Fail("a tabela de servidores deve ser um objeto JSON");
  ServidoresMap m;
  for (auto& [k1, inner] : doc.items()) {
    if (!inner.is_object()) return Failf("o membro {:?} da tabela de servidores deve ser um objeto", k1);
    auto& dst = m[k1];
    // Values of any JSON type are accepted here; one that is not text is reported only when it is
    // looked up.
    for (auto& [k2, v] : inner.items()) dst.emplace(k2, std::move(v));
  }
  return m;
}

Result<void> CarregarServidores() {
  if (!tabelas()) return Fail(tabelas().error());
  return {};
}

std::string GetServidorURL(std::string_view key1, std::string_view ambiente, std::string_view key2) {
  const auto& t = tabelas();
  // Tested before the tables, so an invalid or empty environment is named even when the load
  // failed.
  if (ambiente != "1" && ambiente != "2") {
    return fmt::format("erro: ambiente inválido '{}' (use '1' para Produção ou '2' para Homologação)", ambiente);
  }
  if (!t) return "erro: " + t.error().Message();
  return lookup(ambiente == "1" ? t->Producao : t->Homologacao, key1, key2);
}

std::pair<std::string, bool> GetServidorURLFromFile(const std::string& path, std::string_view key1,
                                                    std::string_view key2) {
  auto text = core::ReadFile(path);
  if (!text) return {"", false};
  auto m = LerServidoresMap(*text);
  if (!m) return {"", false};
  auto uf = m->find(key1);
  if (uf == m->end()) return {"", false};
  auto v = uf->second.find(key2);
  if (v == uf->second.end() || !v->second.is_string()) return {"", false};
  return {v->second.get<std::string>(), true};
}

std::string NormalizarAmbiente(std::string_view ambiente) {
  const std::string u = upper(ambiente);
  if (u == "PRODUCAO") return "1";
  if (u == "HOMOLOGACAO") return "2";
  // The original text is returned, not its upper-case copy; "1" and "2" pass through here, and an
  // unknown value is left for the caller to refuse.
  return std::string(ambiente);
}

std::string GetServerConfig(std::string_view servico, const ConfigNfce& cfg) {
  const std::string ambiente = NormalizarAmbiente(cfg.NFE.Ambiente);
  const std::string& arquivo = ambiente == "2" ? cfg.NFE.ArquivoServidoresHom : cfg.NFE.ArquivoServidoresProd;
  if (!arquivo.empty()) {
    auto [url, found] = GetServidorURLFromFile(arquivo, cfg.NFE.UF, servico);
    // A failure in the override file is silent: the built-in table answers next, and any error
    // text returned is that table's.
    if (found) return url;
  }
  return GetServidorURL(cfg.NFE.UF, ambiente, servico);
}

// "erro:" is five characters long, so the bare prefix does not count as a failure; something must
// follow it.
bool EhErroServidor(std::string_view texto) { return texto.size() > 5 && texto.starts_with("erro:"); }

QRCodeURLs GetQRCodeURLs(std::string_view uf, std::string_view ambiente) {
  // Only the QR-code lookup uses the renamed key. For "MG" it reads "MG_6.0", while the access-key
  // page below is still looked up under "MG".
  std::string chaveQR(uf);
  if (uf == "MG") chaveQR = "MG_6.0";
  if (uf == "PR") chaveQR = "PR_6.0";
  std::string qr = GetServidorURL("URLQRCODE", ambiente, chaveQR);
  if (EhErroServidor(qr)) return {qr, qr};
  std::string chave = GetServidorURL("URLCONSULTACHAVE", ambiente, uf);
  if (EhErroServidor(chave)) return {chave, chave};
  return {std::move(qr), std::move(chave)};
}

QRCodeURLs GetUrlQrCode(const ConfigNfce& cfg) {
  const std::string uf = cfg.NFE.UF.empty() ? "PR" : cfg.NFE.UF;
  const std::string ambiente = NormalizarAmbiente(cfg.NFE.Ambiente);
  if (ambiente == "1" || ambiente == "2") return GetQRCodeURLs(uf, ambiente);
  return {"erro: ambiente não especificado", "erro: ambiente não especificado"};
}

}  // namespace tucano::config
