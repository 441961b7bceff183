/*
 * Exchanges the configured refresh token for a new access token with one form POST per call. Both
 * entry points take their addresses from EnderecosEmail, send the fields through PostFormulario
 * and give the answer's body to LerToken. The status is judged before the body is parsed: the
 * Gmail path takes any 2xx, the Outlook path 200 alone. Texts from the transport or the answer
 * pass through OcultarSegredos before they enter an error, because they may echo a credential.
 * Nothing is kept between calls, so a rotated RefreshToken is lost unless the caller stores it.
 */
#include "email/token.hpp"

#include <ctime>

#include "config/config_json.hpp"
#include "core/logx.hpp"
#include "email/configuracao.hpp"
#include "email/transporte.hpp"

namespace tucano::email {
namespace {

// These three values appear only in the logged diagnostics of getGmailAccessToken; the refresh
// request itself sends neither a scope nor a redirect address.
constexpr std::string_view kGoogleAuthURL = "https://accounts.google.com/o/oauth2/auth";
constexpr std::string_view kGmailEscopo = "https://mail.google.com/";
constexpr std::string_view kPlayground = "https://developers.google.com/oauthplayground";
// Sending through Microsoft 365's SMTP server, and a refresh token with the answer.
constexpr std::string_view kOutlookEscopo = "https://outlook.office.com/SMTP.Send offline_access";

// Local time with its numeric offset, for the log. An Expiry that was never set is the clock's
// epoch, so it prints as a date around the start of 1970.
std::string Hora(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm);
  return buf;
}

// The access token of a token answer; "expires_in" may come as a number or as text.
Result<TokenOAuth> LerToken(const std::string& corpo) {
  auto doc = config::ParseJSON(corpo);
  if (!doc) return Fail(std::move(doc.error()));
  TokenOAuth t;
  // The object test must come first, since indexing by key is only valid on an object. Indexing a
  // missing key yields a null value, which fails is_string, so absent, non-text and empty tokens
  // all end in the same error.
  if (!doc->is_object() || !(*doc)["access_token"].is_string() || (*doc)["access_token"].get<std::string>().empty()) {
    return Fail("resposta sem access_token");
  }
  t.AccessToken = (*doc)["access_token"].get<std::string>();
  if (auto it = doc->find("token_type"); it != doc->end() && it->is_string()) t.TokenType = it->get<std::string>();
  if (auto it = doc->find("refresh_token"); it != doc->end() && it->is_string()) t.RefreshToken = it->get<std::string>();
  long long segundos = 0;
  if (auto it = doc->find("expires_in"); it != doc->end()) {
    if (it->is_number_integer()) segundos = it->get<long long>();
    // Text that does not start with a number gives 0, which the test below treats like a missing
    // lifetime: Expiry stays at the epoch.
    if (it->is_string()) segundos = std::atoll(it->get<std::string>().c_str());
  }
  if (segundos > 0) t.Expiry = std::chrono::system_clock::now() + std::chrono::seconds(segundos);
  return t;
}

// The provider's refusal, from an error answer: "<error>: <error_description>" when it is the
// usual JSON, else the body.
std::string Recusa(const RespostaHTTP& r) {
  std::string detalhe = r.Corpo;
  // A body that is not JSON, or has no textual "error", leaves `detalhe` as the whole body, so the
  // provider's answer still reaches the message.
  if (auto doc = config::ParseJSON(r.Corpo); doc && doc->is_object() && (*doc)["error"].is_string()) {
    detalhe = (*doc)["error"].get<std::string>();
    if (auto d = doc->find("error_description"); d != doc->end() && d->is_string()) {
      detalhe += ": " + d->get<std::string>();
    }
  }
  return fmt::format("o provedor recusou o token (status {}): {}", r.Status, detalhe);
}

Result<TokenOAuth> TokenGmail(const config::EmailConfig& cfg, const Enderecos& end) {
  auto r = PostFormulario(end.GmailToken,
                          {{"grant_type", "refresh_token"},
                           {"refresh_token", cfg.RefreshToken},
                           {"client_id", cfg.ClientID},
                           {"client_secret", cfg.ClientSecret}},
                          end.CAExtra, kLimiteToken);
  if (!r) return Fail(OcultarSegredos(r.error().Message(), cfg));
  if (r->Status < 200 || r->Status > 299) return Fail(OcultarSegredos(Recusa(*r), cfg));
  auto t = LerToken(r->Corpo);
  if (!t) return Fail(OcultarSegredos(t.error().Message(), cfg));
  return t;
}

}  // namespace

Result<TokenOAuth> getGmailAccessToken(const config::EmailConfig& cfg) {
  const Enderecos end = EnderecosEmail();
  logx::Print("Obtendo Access Token para Gmail...");
  logx::Printf("Context: limite de conexão {}s, limite total {}s",
               std::chrono::duration_cast<std::chrono::seconds>(kLimiteToken.Conexao).count(),
               std::chrono::duration_cast<std::chrono::seconds>(kLimiteToken.Total).count());
  logx::Printf("Config: {{ClientID: {}, ClientSecret: {}, Endpoint: {{AuthURL: {}, TokenURL: {}}}, RedirectURL: {}, "
               "Scopes: [{}]}}",
               cfg.ClientID, logx::MaskSecret(cfg.ClientSecret), kGoogleAuthURL, end.GmailToken, kPlayground,
               kGmailEscopo);
  logx::Printf("RefreshToken: {}", logx::MaskSecret(cfg.RefreshToken));
  logx::Printf("AuthURL: {}?{}", kGoogleAuthURL,
               CodificarFormulario({{"access_type", "offline"},
                                    {"client_id", cfg.ClientID},
                                    {"redirect_uri", std::string(kPlayground)},
                                    {"response_type", "code"},
                                    {"scope", std::string(kGmailEscopo)},
                                    {"state", "state-token"}}));
  auto t = TokenGmail(cfg, end);
  if (!t) {
    // The cause was already masked in TokenGmail, so it can be logged as it is. Logging comes
    // before the wrap because the next line moves the error away.
    logx::Printf("Erro ao obter novo token do Gmail: {}", t.error().Message());
    return Fail(Error::Wrap(std::move(t.error()), "falha ao obter novo token do Gmail"));
  }
  logx::Printf("Access Token obtido com sucesso. Expiry: {}", Hora(t->Expiry));
  return t;
}

Result<TokenOAuth> getOutlookAccessToken(const config::EmailConfig& cfg) {
  const Enderecos end = EnderecosEmail();
  // The tenant is one path segment: every byte but letters, digits, '-', '.', '_' and '~' escaped.
  std::string tenant = CodificarFormulario({{"", cfg.TenantID}}).substr(1);
  // Form encoding writes a space as '+', which in a path would be a literal plus. A real '+' was
  // already turned into %2B, so each '+' left stands for a space: "a b" becomes "a+b", then
  // "a%20b".
  for (std::size_t at = tenant.find('+'); at != std::string::npos; at = tenant.find('+', at)) tenant.replace(at, 1, "%20");
  const std::string url = end.OutlookLogin + "/" + tenant + "/oauth2/v2.0/token";
  std::vector<std::pair<std::string, std::string>> campos{{"client_id", cfg.ClientID}};
  // The secret is left out altogether when none is configured, rather than sent as an empty field.
  if (!cfg.ClientSecret.empty()) campos.emplace_back("client_secret", cfg.ClientSecret);
  campos.emplace_back("grant_type", "refresh_token");
  campos.emplace_back("refresh_token", cfg.RefreshToken);
  campos.emplace_back("scope", kOutlookEscopo);
  auto r = PostFormulario(url, campos, end.CAExtra, kLimiteToken);
  if (!r) return Fail(Error::Wrap(Error(OcultarSegredos(r.error().Message(), cfg)), "erro ao fazer requisição"));
  if (r->Status != 200) return Failf("token request failed: {}", OcultarSegredos(r->Corpo, cfg));
  auto t = LerToken(r->Corpo);
  if (!t) return Fail(Error(OcultarSegredos(t.error().Message(), cfg)));
  return t;
}

}  // namespace tucano::email
