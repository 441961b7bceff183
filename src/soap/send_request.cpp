/*
 * Carries one SOAP exchange from message to answer: wrap the body according to tipo, build the
 * request, let the caller's adjustments change it, send it and unwrap the reply. Each stage
 * returns at its first failure. Replies that arrive with status 200 but hold no usable result
 * share one error code, which sets them apart from transport and HTTP errors.
 */
#include "soap/send_request.hpp"

#include <regex>

#include "core/logx.hpp"
#include "function/qrcode.hpp"
#include "soap/envelope.hpp"

namespace tucano::soap {

namespace {

// The text of Fault/Reason/Text (SOAP 1.2) or of faultstring (SOAP 1.1), "" when there is none.
std::string MotivoDoFault(std::string_view corpo) {
  // Accepts any prefix, so <env:Text xml:lang="pt">Erro</env:Text> yields "Erro"; the word
  // boundary keeps out longer names such as Texto. Static, so the pattern is compiled once.
  static const std::regex texto(R"(<(?:[\w.-]+:)?(?:Text|faultstring)\b[^>]*>([^<]*)<)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(corpo.begin(), corpo.end(), m, texto)) return "";
  return m[1].str();
}

}  // namespace

AjusteRequisicao UserAgentPadrao() {
  return [](client::Requisicao& r) { r.SetHeader("User-Agent", "MyUA/1.0"); };
}

Result<client::Requisicao> newRequest(std::string_view url, std::string_view soapAction, std::string_view corpo) {
  const bool esquema = url.starts_with("https://") || url.starts_with("http://");
  const auto host = esquema ? url.substr(url.find("://") + 3) : std::string_view();
  if (host.empty() || host.front() == '/' || url.find_first_of(" \t\r\n") != std::string_view::npos) {
    return Failf("endereço inválido: {:?}", url);
  }
  client::Requisicao r;
  r.Url = url;
  r.Body = corpo;
  if (!soapAction.empty()) r.SetHeader("SOAPAction", soapAction);
  r.SetHeader("Content-Type", "application/soap+xml; charset=utf-8");
  // size() counts bytes, as the header requires: an accented letter in UTF-8 adds two.
  r.SetHeader("Content-Length", std::to_string(corpo.size()));
  r.SetHeader("User-Agent", "MyUA/1.0");
  r.SetHeader("Access-Control-Allow-Origin", "*");
  return r;
}

Result<std::string> SendRequest(std::string_view corpo, std::string_view url, std::string_view ns,
                                std::string_view soapAction, const client::HTTPClient& cliente, std::string_view tipo,
                                std::span<const AjusteRequisicao> ajustes, Enviado* enviado) {
  Result<std::string> envelope;
  if (tipo == "Status" || tipo == "Consulta") {
    envelope = GetSoapEnvelope(corpo, ns);
  } else if (tipo == "Cancela") {
    envelope = GetSoapEnvelopeEvento(corpo, ns);
  } else if (tipo == "Inutiliza") {
    envelope = GetSoapEnvelopeInut(corpo, ns);
  } else {
    // Any other tipo means that corpo is already a whole envelope, such as one from
    // GetSoapEnvelopeAutorizacao, and it is not wrapped again.
    envelope = std::string(corpo);
  }
  if (!envelope) return Fail(std::move(envelope.error()));
  // Must come before newRequest, which takes Content-Length from the final text.
  std::string texto = function::TratarCDATA(*envelope);
  logx::Out(texto);
  logx::Out("\n");

  auto req = newRequest(url, soapAction, texto);
  if (!req) return Fail(std::move(req.error()));
  // Only the two queries are marked Consulta; a new tipo counts as Envio unless it is added here.
  req->Tipo = tipo == "Status" || tipo == "Consulta" ? client::Operacao::Consulta : client::Operacao::Envio;
  // Run after the default headers and Tipo are set, so an adjustment has the last word.
  for (const auto& ajuste : ajustes) ajuste(*req);
  // Filled before the exchange, so the caller has the envelope even when sending fails; texto is
  // moved from and must not be used after this.
  if (enviado != nullptr) enviado->Envelope = std::move(texto);

  auto resp = cliente.Do(*req);
  if (!resp) {
    logx::Outf("{}\n", resp.error().Message());
    return Fail(std::move(resp.error()));
  }
  // Any status but 200 becomes a WSError holding the raw body, which is not searched for a SOAP
  // fault.
  if (resp->StatusCode != 200) {
    client::WSError e{std::string(url), resp->StatusCode, resp->StatusLine, std::move(resp->Body)};
    logx::Outf("{}\n{}\n", e.Message(), e.Body);
    return Fail(e.ToError());
  }
  auto lida = ReadSoapEnvelope(resp->Body);
  if (!lida) return Fail(Error(lida.error().Message(), client::kCodigoRespostaIlegivel));
  if (lida->empty()) {
    return Fail(Error(fmt::format("a SEFAZ respondeu sem nfeResultMsg (SOAP Fault: {:?})", MotivoDoFault(resp->Body)),
                      client::kCodigoRespostaIlegivel));
  }
  return lida;
}

}  // namespace tucano::soap
