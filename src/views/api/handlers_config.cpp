// The configuration endpoints: GET /getconfig, POST /loadconfig, /setconfig,
// /setconfigemail and /loadconfigjson.
#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "config/config_json.hpp"
#include "config/criar_config.hpp"
#include "config/load.hpp"
#include "controller/config.hpp"
#include "core/logx.hpp"
#include "core/files.hpp"
#include "core/normalize_path.hpp"
#include "views/api/form.hpp"
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {


// Provider values of /setconfigemail: Google's and Microsoft's consumer mail domains.
constexpr std::string_view kGmail = "gmail.com";
constexpr std::string_view kOutlook = "outlook.com";

// The cast to unsigned char matters because std::tolower is undefined for negative values, and a
// plain char may be negative for the bytes of accented letters. EmailRuleBroken relies on this to
// treat "Gmail.com" like "gmail.com".
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The text is parsed and written out again, so the client receives JSON or an error, never the raw
// text. A failed read is answered here as 404, while a parse failure is returned to the caller
// unanswered.
Result<void> GetConfig(const Request& req, Response& res) {
  auto text = controller::GetConfig();
  if (!text) {
    WriteError(req, res, 404, text.error().Message());
    return {};
  }
  auto doc = config::ParseJSON(*text);
  if (!doc) return Fail(std::move(doc.error()));
  WriteJSON(req, res, 200, *doc);
  return {};
}

// Each failure returns before Replace, so the configuration in memory stays as it was unless the
// whole load succeeds.
Result<void> LoadConfig(APIHandler& h, const Request& req, Response& res) {
  auto file = FormFile(req, "certificado");
  if (!file) {
    WriteError(req, res, 400, "Arquivo de certificado não enviado");
    return {};
  }
  std::string path = FormValue(req, "path");
  if (path.empty()) path = "config/config.json";
  // The certificate is passed as the uploaded content, not as a file name; only the configuration
  // itself is named by a path.
  auto loaded = config::LoadConfig(path, "NFCE", file->content, FormValue(req, "senha"));
  if (!loaded) {
    logx::Outf("Erro ao carregar configurações:  {}\n", loaded.error().Message());
    WriteError(req, res, 400, "Erro ao carregar configurações: " + loaded.error().Message());
    return {};
  }
  // Configuration and e-mail settings are handed over in one call, and both are moved from, so
  // loaded must not be read after this line.
  h.Replace(std::move(loaded->config), std::move(loaded->email));
  logx::Print("Configuração atualizada em memória via parâmetros.");
  WriteMessage(req, res, 200, "Configurações carregadas com sucesso!");
  return {};
}

// The first of the required NFE members that is empty, as its message; nothing when all are set.
std::optional<std::string_view> MissingRequired(const config::NFEConfig& nfe) {
  // The array order decides which message is reported: with both CNPJ and UF empty, the caller
  // gets the CNPJ one. The entries point into nfe instead of copying the strings, and the messages
  // are literals, so the returned view stays valid.
  const std::array<std::pair<const std::string*, std::string_view>, 6> required{{
      {&nfe.Documento, "Campo 'Documento' é obrigatório na seção NFE"},
      {&nfe.CNPJ, "Campo 'CNPJ' é obrigatório na seção NFE"},
      {&nfe.UF, "Campo 'UF' é obrigatório na seção NFE"},
      {&nfe.Ambiente, "Campo 'Ambiente' é obrigatório na seção NFE"},
      {&nfe.Certificado, "Campo 'Certificado' (binário em base64) é obrigatório na seção NFE"},
      {&nfe.SenhaCertificado, "Campo 'SenhaCertificado' é obrigatório na seção NFE"},
  }};
  for (const auto& [value, message] : required) {
    if (value->empty()) return message;
  }
  return std::nullopt;
}

// Fills each empty storage directory with the directory of its default name beside the
// executable, created when missing; a directory that cannot be created leaves it empty.
void DefaultDirectories(config::NFEConfig& nfe) {
  // These are pointers to the members, so an assignment in the loop changes the caller's nfe.
  const std::array<std::pair<std::string*, const char*>, 4> dirs{{
      {&nfe.DiretorioXmlDestinatario, "XmlDestinatario"},
      {&nfe.DiretorioXmlContingencia, "XmlContingencia"},
      {&nfe.DiretorioLog, "Log"},
      {&nfe.DiretorioImpressao, "danfce"},
  }};
  for (const auto& [member, name] : dirs) {
    if (!member->empty()) continue;
    // Two things are tested: that the lookup worked and that it found something. A failed lookup
    // therefore also goes on to CriarPasta.
    if (auto found = core::FileExists(name); found && found->exists) {
      *member = found->path;
    } else if (auto made = core::CriarPasta(name)) {
      *member = *made;
    }
  }
}

// Checks come first, then normalising and defaults, then the file, and memory last. If CriarConfig
// fails, the client gets 500 and the service keeps running on its previous settings, although
// directories made by DefaultDirectories remain.
Result<void> SetConfig(APIHandler& h, const Request& req, Response& res) {
  if (req.body.empty()) {
    WriteError(req, res, 400, "Conteúdo JSON não pode ser vazio");
    return {};
  }
  // The raw body goes through resolveConfigCertificado before decoding, so MissingRequired judges
  // Certificado as that step left it.
  auto cfg = config::DecodeConfig(resolveConfigCertificado(req.body));
  if (!cfg) {
    WriteError(req, res, 400, "Erro ao fazer parsing do JSON: " + cfg.error().Message());
    return {};
  }
  config::NFEConfig& nfe = cfg->NFE;
  if (auto missing = MissingRequired(nfe)) {
    WriteError(req, res, 400, *missing);
    return {};
  }
  // An empty server file setting is kept empty and is not passed to NormalizePath.
  if (!nfe.ArquivoServidoresHom.empty()) nfe.ArquivoServidoresHom = core::NormalizePath(nfe.ArquivoServidoresHom);
  if (!nfe.ArquivoServidoresProd.empty()) nfe.ArquivoServidoresProd = core::NormalizePath(nfe.ArquivoServidoresProd);
  DefaultDirectories(nfe);
  if (nfe.Versao.empty()) nfe.Versao = "4.00";
  if (auto written = config::CriarConfig(*cfg); !written) {
    WriteError(req, res, 500, "Erro ao criar configuração: " + written.error().Message());
    return {};
  }
  // The copy has to be made before the next line moves *cfg away, since its EMAIL member cannot be
  // relied on afterwards.
  config::EmailConfig email = cfg->EMAIL;
  h.Replace(std::move(*cfg), std::move(email));
  logx::Print("Configuração completa persistida em arquivo e atualizada em memória.");
  WriteMessage(req, res, 200, "Configuração criada com sucesso!");
  return {};
}

// The message of the first rule the e-mail settings break, or nothing.
std::optional<std::string_view> EmailRuleBroken(const config::EmailConfig& e) {
  // These four are needed whatever the provider, so they are tested before the rules that depend
  // on it. AccessToken is not required by any rule.
  if (e.ProvedorOAuth.empty() || e.Email.empty() || e.Host.empty() || e.Port.empty()) {
    return "Erro: Parâmetros obrigatórios ausentes. Os campos 'provedor-oauth', 'email', 'host' e 'porta' são sempre "
           "obrigatórios.";
  }
  // Gmail must match exactly, but Microsoft also matches by substring: "smtp.office365.com" takes
  // the Microsoft rule, while "smtp.gmail.com" falls through to the user and password rule.
  std::string provider = Lower(e.ProvedorOAuth);
  if (provider == kGmail) {
    if (e.ClientID.empty() || e.ClientSecret.empty() || e.RefreshToken.empty()) {
      return "Erro: Para OAuth2 Gmail, os campos 'client-id', 'client-secret' e 'refresh-token' são obrigatórios.";
    }
  } else if (provider == kOutlook || provider.find("office365") != std::string::npos ||
             provider.find("microsoft") != std::string::npos) {
    // Unlike the Gmail rule, this one also demands a tenant id.
    if (e.ClientID.empty() || e.ClientSecret.empty() || e.TenantID.empty() || e.RefreshToken.empty()) {
      return "Erro: Para OAuth2 Outlook/Microsoft 365, os campos 'client-id', 'client-secret', 'tenant-id' e "
             "'refresh-token' são obrigatórios.";
    }
  } else if (e.Usuario.empty() || e.Senha.empty()) {
    return "Erro: Para SMTP tradicional, os campos 'usuario' e 'senha' são obrigatórios.";
  }
  return std::nullopt;
}

// The settings are gathered from the request headers and checked as a whole by EmailRuleBroken
// before the write; a broken rule answers 400 and a failed write 500.
Result<void> SetConfigEmail(const APIHandler& h, const Request& req, Response& res) {
  if (!h.HasDocumento()) {
    WriteError(req, res, 400,
               "Erro: A configuração principal da NFC-e não foi carregada. Por favor, execute SetConfig() ou "
               "LoadConfigJson() primeiro.");
    return {};
  }
  config::ConfigNfce cfg;
  // A reference, so the assignments below fill cfg itself, which is what CriarConfig receives.
  config::EmailConfig& e = cfg.EMAIL;
  e.ProvedorOAuth = req.Header("provedor-oauth");
  e.Email = req.Header("email");
  e.ClientID = req.Header("client-id");
  e.ClientSecret = req.Header("client-secret");
  e.TenantID = req.Header("tenant-id");
  e.RefreshToken = req.Header("refresh-token");
  e.AccessToken = req.Header("access-token");
  e.Usuario = req.Header("usuario");
  e.Senha = req.Header("senha");
  // The Host header names this service; the SMTP host comes from "smtp-host" or the field "host".
  e.Host = req.Header("smtp-host");
  // The form field is consulted only when the header is empty, so "smtp-host" wins if both are
  // sent.
  if (e.Host.empty()) e.Host = FormValue(req, "host");
  e.Port = req.Header("porta");
  if (auto broken = EmailRuleBroken(e)) {
    WriteError(req, res, 400, *broken);
    return {};
  }
  if (auto written = config::CriarConfig(cfg); !written) {
    WriteError(req, res, 500, "Erro ao criar configuração de e-mail: " + written.error().Message());
    return {};
  }
  WriteMessage(req, res, 200, "Configuração de e-mail atualizada com sucesso!");
  return {};
}

// The loader returns no error object: an empty Documento is the sign of failure, and its message
// serves as the answer in both cases.
Result<void> LoadConfigJson(APIHandler& h, const Request& req, Response& res) {
  auto loaded = controller::LoadConfigJson(FormValue(req, "arquivo"));
  if (loaded.config.NFE.Documento.empty()) {
    WriteError(req, res, 400, loaded.message);
    return {};
  }
  // Only config and email are moved from here; message is a separate member and is still read
  // below.
  h.Replace(std::move(loaded.config), std::move(loaded.email));
  logx::Print("Configuração atualizada em memória via JSON.");
  WriteMessage(req, res, 200, loaded.message);
  return {};
}

}  // namespace

// The lambdas keep a reference to handler, so it must outlive the router. GetConfig does not use
// the handler and is registered directly.
void RegisterConfigRoutes(Router& router, APIHandler& handler) {
  router.Get("/getconfig", GetConfig);
  router.Post("/loadconfig", [&handler](const Request& req, Response& res) { return LoadConfig(handler, req, res); });
  router.Post("/setconfig", [&handler](const Request& req, Response& res) { return SetConfig(handler, req, res); });
  router.Post("/setconfigemail",
              [&handler](const Request& req, Response& res) { return SetConfigEmail(handler, req, res); });
  router.Post("/loadconfigjson",
              [&handler](const Request& req, Response& res) { return LoadConfigJson(handler, req, res); });
}

}  // namespace tucano::views::api
