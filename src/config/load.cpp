/*
 * Loads a configuration from a file (LoadConfig) or from JSON text (LoadConfigJson) and readies it
 * for use. Both decode the document, overwrite Documento with the caller's value, settle which
 * certificate bytes apply and finish in carregarConfig, which validates the result and splits off
 * the e-mail settings. The text route first reshapes flat or aliased documents into the nested
 * form the decoder expects. Read and parse failures are printed on standard output as well as
 * returned.
 */
#include "config/load.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <unordered_map>
#include <utility>

#include "core/logx.hpp"
#include "core/files.hpp"
#include "core/normalize_path.hpp"

namespace tucano::config {
namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns `e` wrapped in `context` after printing the wrapped text on standard output.
Error PrintWrap(Error e, std::string_view context) {
  Error wrapped = Error::Wrap(std::move(e), context);
  logx::Outf("{}\n", wrapped.Message());
  return wrapped;
}

// Aliases accepted in the EMAIL section, mapped to the member names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kEmailAliases{{
    {"ProvedorOAuth", "provedor-oauth"},
    {"EmailRemetente", "email"},
    {"Remetente", "email"},
    {"ClientID", "client-id"},
    {"ClientSecret", "client-secret"},
    {"TenantID", "tenant-id"},
    {"RefreshToken", "refresh-token"},
    {"AccessToken", "access-token"},
    {"Port", "porta"},
}};

// The certificate file named in a loaded configuration: opened, then read whole.
Result<std::string> ReadPfx(const std::string& path) {
  // This first open only tells "cannot open" from "cannot read" in the error text. O_NONBLOCK
  // keeps it from waiting on a FIFO that has no writer, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(PrintWrap(Error::FromErrno("open", path, errno), "erro ao abrir o arquivo .pfx"));
  close(fd);
  auto bytes = core::ReadFile(path);
  if (!bytes) return Fail(PrintWrap(std::move(bytes.error()), "erro ao ler o arquivo .pfx"));
  return bytes;
}

}  // namespace

Result<Loaded> LoadConfig(const std::string& path, std::string_view documento,
                          const std::optional<std::string>& certificado, std::string_view senha) {
  auto text = core::ReadFile(path);
  if (!text) return Fail(PrintWrap(std::move(text.error()), "erro ao ler o arquivo JSON"));
  auto cfg = DecodeConfig(*text);
  if (!cfg) return Fail(PrintWrap(std::move(cfg.error()), "erro ao fazer parsing do JSON"));
  // The argument wins even when empty; the file's own Documento is not used.
  cfg->NFE.Documento = std::string(documento);
  // Order of preference: bytes passed by the caller, then the file at the configured path, then
  // the bytes stored in the configuration. An engaged but empty optional still counts as passed,
  // so the path is not read.
  if (certificado) {
    cfg->NFE.Certificado = *certificado;
  } else if (!cfg->NFE.CaminhoCertificado.empty()) {
    // The path is read as /setconfig read it (Windows forms translated). When the file is gone
    // but its bytes were stored with the configuration, those bytes still serve.
    const std::string pfx = core::NormalizePath(cfg->NFE.CaminhoCertificado);
    auto bytes = core::ReadFile(pfx);
    if (bytes) {
      cfg->NFE.Certificado = std::move(*bytes);
    } else if (!cfg->NFE.Certificado.empty()) {
      logx::Printf("AVISO: certificado de '{}' não pôde ser lido ({}); usando o certificado gravado na configuração.",
                   cfg->NFE.CaminhoCertificado, bytes.error().Message());
    } else {
      return Fail(PrintWrap(std::move(bytes.error()), "erro ao ler o arquivo .pfx"));
    }
  }
  // An empty password means "not given" and keeps the stored one.
  if (!senha.empty()) cfg->NFE.SenhaCertificado = std::string(senha);
  if (cfg->NFE.Documento.empty()) return Failf("documento {} não encontrado!", documento);
  return carregarConfig(std::move(*cfg));
}

Result<Loaded> LoadConfigJson(std::string_view text, std::string_view documento) {
  Result<ConfigNfce> cfg;
  if (auto doc = ParseJSON(text); doc && doc->is_object()) {
    Json& d = *doc;
    if (d.contains("NFCE")) {
      // When both sections are present, "NFCE" replaces "NFE".
      d["NFE"] = std::move(d["NFCE"]);
      d.erase("NFCE");
    }
    // Without an "NFE" member the document is taken as flat: {"uf":"SP"} becomes
    // {"NFE":{"UF":"SP"}}. The new object replaces d only after its keys have been read.
    if (!d.contains("NFE")) {
      Json nested = Json::object();
      nested["NFE"] = normalizeFlatConfigKeys(d);
      d = std::move(nested);
    } else if (d["NFE"].is_object()) {
      // An "NFE" of another type stays as it is, so that DecodeConfigJson reports the wrong type;
      // normalising it would turn it into an empty object.
      d["NFE"] = normalizeFlatConfigKeys(d["NFE"]);
    }
    if (auto email = d.find("EMAIL"); email != d.end() && email->is_object()) {
      for (const auto& [alias, name] : kEmailAliases) {
        auto it = email->find(std::string(alias));
        if (it == email->end()) continue;
        // The value is moved out before the erase, which invalidates the iterator. Aliases apply
        // in table order and overwrite the target: with both "EmailRemetente" and "Remetente"
        // present, the latter ends up in "email".
        Json value = std::move(*it);
        email->erase(it);
        (*email)[std::string(name)] = std::move(value);
      }
    }
    cfg = DecodeConfigJson(d);
  } else {
    // Text that did not parse, or is not an object, goes through the plain decoder to get its
    // usual error; a JSON null gives an empty configuration.
    cfg = DecodeConfig(text);
  }
  if (!cfg) return Fail(PrintWrap(std::move(cfg.error()), "erro ao fazer parsing do JSON"));
  cfg->NFE.Documento = std::string(documento);
  if (!cfg->NFE.CaminhoCertificado.empty()) {
    // Unlike in LoadConfig, the path is used as written and a failed read is final, even if the
    // document carried certificate bytes.
    auto bytes = ReadPfx(cfg->NFE.CaminhoCertificado);
    if (!bytes) return Fail(std::move(bytes.error()));
    cfg->NFE.Certificado = std::move(*bytes);
  }
  return carregarConfig(std::move(*cfg));
}

Result<Loaded> carregarConfig(ConfigNfce cfg) {
  // The upper-case copy serves the comparison only: "nfe" is accepted and stays "nfe" in the
  // result.
  std::string doc = Upper(cfg.NFE.Documento);
  if (doc != "NFCE" && doc != "NFE") {
    logx::Outf("documento {} não reconhecido", doc);
    return Failf("documento {} não reconhecido", cfg.NFE.Documento);
  }
  if (cfg.NFE.QRcode == "2" && cfg.NFE.IdTokenNFCe.empty() && cfg.NFE.TokenNFCe.empty()) {
    return Fail("Para gerar o QR Code v2.00, precisa informar o IdToken e o Token!");
  }
  // The e-mail settings are the whole EMAIL section: plain SMTP needs user, host and port too.
  EmailConfig email = cfg.EMAIL;
  // The e-mail section was copied beforehand because cfg is moved from here.
  return Loaded{std::move(cfg), std::move(email)};
}

Json normalizeFlatConfigKeys(const Json& obj) {
  // Built once, on the first call. emplace keeps an existing entry, so a field name that folds to
  // the same key as its member name adds nothing.
  static const std::unordered_map<std::string, std::string> lookup = [] {
    std::unordered_map<std::string, std::string> m;
    for (const auto& f : NFEFields()) {
      if (f.member.empty() || f.member == "-") continue;
      m.emplace(Lower(f.member), std::string(f.member));
      m.emplace(Lower(f.field), std::string(f.member));
    }
    return m;
  }();
  Json out = Json::object();
  if (!obj.is_object()) return out;
  for (const auto& [key, value] : obj.items()) {
    // Unrecognised keys are dropped and the rest take the table's spelling, "cnpj" becoming
    // "CNPJ". Values pass unchecked, since DecodeSection tests their types.
    if (auto it = lookup.find(Lower(key)); it != lookup.end()) out[it->second] = value;
  }
  return out;
}

}  // namespace tucano::config
