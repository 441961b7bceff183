#pragma once
// The one handler state shared by every request: the configuration in memory, the
// e-mail settings, and the read-write lock that guards both (held only to copy or
// replace them). Also how a request obtains the configuration it works with.
#include <shared_mutex>
#include <string>
#include <string_view>

#include "views/api/http.hpp"

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::views::api {

class APIHandler {
 public:
  APIHandler(config::ConfigNfce config, config::EmailConfig emailConfig);

  // Copies taken under the read lock.
  config::ConfigNfce Config() const;
  config::EmailConfig EmailSettings() const;
  // Whether the configuration in memory has a `Documento` (tested under the read lock).
  bool HasDocumento() const;
  // Replaces the configuration and the e-mail settings together under the write lock.
  void Replace(config::ConfigNfce config, config::EmailConfig emailConfig);
  // Puts `novo` in place of the e-mail refresh token `antigo` (a provider rotated it), under the
  // write lock; settings replaced in the meantime, holding another token, are left as they are.
  void RenewRefreshToken(const std::string& antigo, const std::string& novo);

  // The configuration for a request that signs or talks to SEFAZ, with `Certificado`
  // filled: header "config", else header "config-path", else a copy of memory; the
  // certificate may come from header "certificado". Fails with the reason, e.g.
  // "nenhuma configuração disponível. Passe via header 'config', 'config-path' ou execute /setconfig".
  [[nodiscard]] Result<config::ConfigNfce> getConfigFromRequest(const Request& req) const;
  // The configuration for a request that only reads stored files (no certificate);
  // `CNPJ` is required. Same sources and messages.
  [[nodiscard]] Result<config::ConfigNfce> getConfigForReadOnly(const Request& req) const;

 private:
  mutable std::shared_mutex mu;
  config::ConfigNfce config;
  config::EmailConfig emailConfig;
};

// The configuration text with the NFE section's certificate file (named by
// `CaminhoCertificado`, or by a path in `Certificado`) put into `Certificado` as base64;
// the input untouched in every other case, including every failure.
std::string resolveConfigCertificado(std::string_view json);

// The certificate of header "certificado": the file it names (Windows paths translated), or
// its standard base64 bytes; empty when the header is absent or empty. Fails
// "certificado deve ser base64 ou caminho de arquivo válido: <decoder message>".
[[nodiscard]] Result<std::string> processCertificateHeader(const Request& req);

}  // namespace tucano::views::api
