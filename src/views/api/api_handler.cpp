/*
 * Chooses the configuration each API request works with and keeps the one held in memory. The
 * "config" header comes first, then the file named by "config-path", then the copy in memory.
 * getConfigFromRequest demands what signing needs and may take the certificate from its own
 * header, while getConfigForReadOnly asks only for a CNPJ. One shared mutex guards the
 * configuration and the e-mail settings, and readers receive copies, so a request keeps its values
 * when Replace runs meanwhile.
 */
#include "views/api/api_handler.hpp"

#include <mutex>

#include "config/config_json.hpp"
#include "core/logx.hpp"
#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/normalize_path.hpp"

namespace tucano::views::api {
namespace {

constexpr std::string_view kNoConfig =
    "nenhuma configuração disponível. Passe via header 'config', 'config-path' ou execute /setconfig";

// The certificate file named by `path` (translated) as base64, or nothing when it cannot be read.
std::optional<std::string> FileAsBase64(const std::string& path) {
  auto bytes = core::ReadFile(core::NormalizePath(path));
  if (!bytes) return std::nullopt;
  return core::Base64Encode(*bytes);
}

// A non-empty string member of `obj`, or nothing.
std::optional<std::string> StringMember(const config::Json& obj, const char* name) {
  // A member that is absent, empty or not a string counts as missing, so the caller simply goes on
  // to its next choice.
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return s;
}

// The checks shared by the header and file sources of getConfigFromRequest.
Result<config::ConfigNfce> RequireSigningFields(config::ConfigNfce cfg, const Request& req) {
  if (cfg.NFE.Documento.empty()) return Fail("campo 'Documento' é obrigatório na configuração");
  if (cfg.NFE.SenhaCertificado.empty()) return Fail("campo 'SenhaCertificado' é obrigatório na configuração");
  // The "certificado" header is consulted only when the configuration brings no certificate. Its
  // bytes go straight into the field, not as base64, because decoding of the JSON is already over.
  if (cfg.NFE.Certificado.empty()) {
    auto cert = processCertificateHeader(req);
    if (!cert) return Fail(Error::Wrap(std::move(cert.error()), "erro ao processar certificado"));
    if (cert->empty()) return Fail("campo 'Certificado' é obrigatório (na config ou header separado)");
    cfg.NFE.Certificado = std::move(*cert);
  }
  return cfg;
}

// Reads and decodes the configuration file of header "config-path".
Result<config::ConfigNfce> ConfigFromFile(const std::string& path, bool resolveCertificate) {
  auto text = core::ReadFile(path);
  if (!text) {
    Error cause = std::move(text.error());
    // `cause` is not moved here: the same call also reads its message, and the order in which
    // arguments are evaluated is not fixed.
    return Fail(Error::WithCause(fmt::format("erro ao ler arquivo de configuração '{}': {}", path, cause.Message()), cause));
  }
  // Read-only callers pass false, so the certificate file named in the configuration is not opened
  // for them.
  auto cfg = config::DecodeConfig(resolveCertificate ? resolveConfigCertificado(*text) : *text);
  if (!cfg) return Fail(Error::Wrap(std::move(cfg.error()), "erro ao fazer parse do arquivo de configuração"));
  return cfg;
}

}  // namespace

APIHandler::APIHandler(config::ConfigNfce config, config::EmailConfig emailConfig)
    : config(std::move(config)), emailConfig(std::move(emailConfig)) {}

// Returns a copy made under the shared lock. Config() and EmailSettings() lock separately, so a
// Replace between the two calls can give values from different generations.
config::ConfigNfce APIHandler::Config() const {
  std::shared_lock lock(mu);
  return config;
}

config::EmailConfig APIHandler::EmailSettings() const {
  std::shared_lock lock(mu);
  return emailConfig;
}

// Answers under the lock without copying the whole configuration.
bool APIHandler::HasDocumento() const {
  std::shared_lock lock(mu);
  return !config.NFE.Documento.empty();
}

// Both parts change under one exclusive lock, so no reader sees a half-replaced configuration.
void APIHandler::Replace(config::ConfigNfce newConfig, config::EmailConfig newEmail) {
  std::unique_lock lock(mu);
  config = std::move(newConfig);
  emailConfig = std::move(newEmail);
}

void APIHandler::RenewRefreshToken(const std::string& antigo, const std::string& novo) {
  std::unique_lock lock(mu);
  // Compares before it writes: if Replace installed other settings while the token was being
  // renewed, their token stays.
  if (emailConfig.RefreshToken == antigo) emailConfig.RefreshToken = novo;
}

Result<config::ConfigNfce> APIHandler::getConfigFromRequest(const Request& req) const {
  // A source that is present but invalid fails the request; it does not fall through to the next
  // one, which could belong to another issuer.
  if (std::string header = req.Header("config"); !header.empty()) {
    auto cfg = config::DecodeConfig(resolveConfigCertificado(header));
    if (!cfg) return Fail(Error::Wrap(std::move(cfg.error()), "erro ao fazer parse do header 'config'"));
    auto checked = RequireSigningFields(std::move(*cfg), req);
    if (!checked) return checked;
    logx::Printf("Usando configuração do header para CNPJ: {}", checked->NFE.CNPJ);
    return checked;
  }
  if (std::string path = req.Header("config-path"); !path.empty()) {
    auto cfg = ConfigFromFile(path, true);
    if (!cfg) return cfg;
    auto checked = RequireSigningFields(std::move(*cfg), req);
    if (!checked) return checked;
    logx::Printf("Usando configuração do arquivo '{}' para CNPJ: {}", path, checked->NFE.CNPJ);
    return checked;
  }
  // Works on a copy, so a certificate sent with this request does not stay in the shared
  // configuration.
  config::ConfigNfce cfg = Config();
  if (cfg.NFE.Documento.empty()) return Fail(std::string(kNoConfig));
  if (cfg.NFE.SenhaCertificado.empty()) return Fail("senha do certificado não configurada");
  if (cfg.NFE.Certificado.empty()) {
    auto cert = processCertificateHeader(req);
    if (!cert) return Fail(Error::Wrap(std::move(cert.error()), "erro ao processar certificado"));
    if (cert->empty()) return Fail("certificado não configurado (nem em memória nem no header 'certificado')");
    cfg.NFE.Certificado = std::move(*cert);
  }
  logx::Printf("Usando configuração em memória para CNPJ: {}", cfg.NFE.CNPJ);
  return cfg;
}

Result<config::ConfigNfce> APIHandler::getConfigForReadOnly(const Request& req) const {
  if (std::string header = req.Header("config"); !header.empty()) {
    // Decoded as received, without resolveConfigCertificado: neither the password nor the
    // certificate is required on this path.
    auto cfg = config::DecodeConfig(header);
    if (!cfg) return Fail(Error::Wrap(std::move(cfg.error()), "erro ao fazer parse do header 'config'"));
    if (cfg->NFE.CNPJ.empty()) return Fail("campo 'CNPJ' é obrigatório na configuração");
    logx::Printf("Usando configuração do header para CNPJ: {} (read-only)", cfg->NFE.CNPJ);
    return cfg;
  }
  if (std::string path = req.Header("config-path"); !path.empty()) {
    auto cfg = ConfigFromFile(path, false);
    if (!cfg) return cfg;
    if (cfg->NFE.CNPJ.empty()) return Fail("campo 'CNPJ' é obrigatório na configuração");
    logx::Printf("Usando configuração do arquivo '{}' para CNPJ: {} (read-only)", path, cfg->NFE.CNPJ);
    return cfg;
  }
  config::ConfigNfce cfg = Config();
  // Here an empty CNPJ means that nothing is configured, whereas the signing path tests Documento.
  if (cfg.NFE.CNPJ.empty()) return Fail(std::string(kNoConfig));
  logx::Printf("Usando configuração em memória para CNPJ: {} (read-only)", cfg.NFE.CNPJ);
  return cfg;
}

// Replaces a certificate path inside the JSON with the file's content in base64. Whatever it
// cannot handle (invalid JSON, no NFE object, no readable file) comes back unchanged, which leaves
// the error to DecodeConfig.
std::string resolveConfigCertificado(std::string_view json) {
  auto doc = config::ParseJSON(json);
  if (!doc || !doc->is_object()) return std::string(json);
  auto nfe = doc->find("NFE");
  if (nfe == doc->end() || !nfe->is_object()) return std::string(json);
  // CaminhoCertificado is tried first. Certificado may hold a path or the base64 itself: base64
  // normally names no readable file, so the read fails and the text is kept. An unreadable
  // CaminhoCertificado likewise falls through to Certificado.
  for (const char* member : {"CaminhoCertificado", "Certificado"}) {
    auto path = StringMember(*nfe, member);
    if (!path) continue;
    if (auto b64 = FileAsBase64(*path)) {
      (*nfe)["Certificado"] = std::move(*b64);
      // Compact output; `replace` substitutes invalid UTF-8, where the default handler would
      // throw.
      return doc->dump(-1, ' ', false, config::Json::error_handler_t::replace);
    }
  }
  return std::string(json);
}

Result<std::string> processCertificateHeader(const Request& req) {
  std::string value = req.Header("certificado");
  // No header is a success with an empty string; the callers turn that into their own "required"
  // message.
  if (value.empty()) return std::string();
  std::string path = core::NormalizePath(value);
  // The value is tried as a path first and as base64 only when no file can be read. An empty file
  // also succeeds, and the callers then treat it as a missing certificate.
  if (auto bytes = core::ReadFile(path)) {
    logx::Printf("Certificado carregado do arquivo: {} ({} bytes)", path, bytes->size());
    return bytes;
  }
  auto decoded = core::Base64Decode(value);
  if (!decoded) return Fail(Error::Wrap(std::move(decoded.error()), "certificado deve ser base64 ou caminho de arquivo válido"));
  logx::Printf("Certificado decodificado de base64 ({} bytes)", decoded->size());
  return decoded;
}

}  // namespace tucano::views::api
