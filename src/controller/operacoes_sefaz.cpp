/*
 * Runs the tax-authority operations of service status, cancellation and number voiding on top of
 * the services layer, adding Portuguese context to their errors. Cancelling and voiding first take
 * a lease in the store, so two operations on the same key or range do not overlap. A voiding range
 * is meant to pass through ConferirFaixa before InutilizarNFCe, because the normalised texts form
 * the name under which the lease, the request and the answer are kept. InutilizarNFCe then works
 * in a fixed order: look for an earlier unanswered request, sign, store, send, store the answer.
 */
#include "controller/operacoes_sefaz.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/logx.hpp"
#include "model/xml.hpp"
#include "services/consulta.hpp"
#include "services/desfecho.hpp"
#include "services/inutilizar.hpp"
#include "store/armazem.hpp"

namespace tucano::controller {
namespace {

// A decimal number of at most 9 digits, without sign.
std::optional<long> Numero(std::string_view s) {
  // Nine digits at most keep the value at 999999999 or below, which fits even a 32-bit long, so
  // the loop cannot overflow.
  if (s.empty() || s.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

Result<model::RetConsStatServ> StatusNFCe(const config::ConfigNfce& cfg) {
  if (cfg.NFE.Documento.empty()) {
    return Fail("As configurações não foram carregadas, executar LoadConfig antes desse método!");
  }
  const soap::AjusteRequisicao ajustes[] = {soap::UserAgentPadrao()};
  auto r = services::ConsultaStatServ(cfg, ajustes);
  if (!r) {
    // Logged before the Wrap below, which moves the error away.
    logx::Outf("Erro no Status do serviço. Detalhes: {}\n", r.error().Message());
    return Fail(Error::Wrap(std::move(r.error()), "Erro no Status do serviço. Detalhes"));
  }
  return std::move(r->Ret);
}

Result<services::Cancelamento> CancelarNFCe(std::string_view chave, std::string_view nProt, std::string_view xJust,
                                            std::string_view dhEvento, std::string_view nSeqEvento,
                                            std::string_view fuso, const config::ConfigNfce& cfg,
                                            std::chrono::milliseconds espera) {
  constexpr std::string_view kContexto = "Erro na cancelar NFe. Detalhes";
  auto armazem = store::Abrir(cfg);
  // Held until the function returns, so the lease covers the whole exchange with the authority.
  auto lease = armazem->Arrendar(cfg.NFE.CNPJ, chave, espera);
  if (!lease) return Fail(Error::Wrap(std::move(lease.error()), kContexto));
  auto r = services::Cancelar(chave, nProt, xJust, dhEvento, nSeqEvento, fuso, cfg);
  if (!r) {
    logx::Outf("Erro na cancelar NFe. Detalhes: {}\n", r.error().Message());
    return Fail(Error::Wrap(std::move(r.error()), kContexto));
  }
  return std::move(*r);
}

Result<Faixa> ConferirFaixa(std::string_view documento, std::string_view ano, std::string_view serie,
                            std::string_view nIni, std::string_view nFin) {
  std::string doc(documento);
  // toupper is undefined for negative values, hence the unsigned char parameter for bytes above
  // 127.
  std::transform(doc.begin(), doc.end(), doc.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  Faixa f;
  if (doc == "NFCE") {
    f.Modelo = "65";
  } else if (doc == "NFE") {
    f.Modelo = "55";
  } else {
    return Failf("Documento {:?} não admite inutilização: use NFCE ou NFE", documento);
  }
  const auto a = Numero(ano);
  // Three digits are refused, and four must lie in 2000 to 2099, since the century is dropped
  // next: "2024" and "24" both become "24", and "2007" becomes "07".
  if (!a || (ano.size() != 2 && ano.size() != 4) || (ano.size() == 4 && (*a < 2000 || *a > 2099))) {
    return Failf("Ano inválido: {:?} (2 ou 4 dígitos)", ano);
  }
  f.Ano = fmt::format("{:02}", *a % 100);
  const auto s = Numero(serie);
  if (!s || *s > 999) return Failf("Série inválida: {:?} (0 a 999)", serie);
  const auto i = Numero(nIni);
  if (!i || *i < 1) return Failf("Número inicial (nIni) inválido: {:?} (1 a 999999999)", nIni);
  const auto n = Numero(nFin);
  if (!n || *n < 1) return Failf("Número final (nFin) inválido: {:?} (1 a 999999999)", nFin);
  if (*i > *n) return Failf("Número inicial (nIni) {} maior que o final (nFin) {}", *i, *n);
  // Going through numbers drops leading zeros, so "001" and "1" give the same series and hence the
  // same range name in the store.
  f.Serie = std::to_string(*s);
  f.NIni = std::to_string(*i);
  f.NFin = std::to_string(*n);
  return f;
}

Result<model::RetInutNFe> InutilizarNFCe(const Faixa& faixa, std::string_view cnpj, std::string_view xJust,
                                         const config::ConfigNfce& cfg, std::chrono::milliseconds espera) {
  constexpr std::string_view kContexto = "Erro na inutilização da NFe. Detalhes";
  auto falha = [&](Error e) {
    logx::Outf("Erro na inutilização da NFe. Detalhes: {}\n", e.Message());
    return Fail(Error::Wrap(std::move(e), kContexto));
  };
  // The name is built from the `cnpj` argument, while the lease and the stored documents are filed
  // under the configuration's CNPJ.
  const std::string nome = store::ChaveFaixa(cnpj, faixa.Ano, faixa.Serie, faixa.NIni, faixa.NFin);
  auto armazem = store::Abrir(cfg);
  auto lease = armazem->Arrendar(cfg.NFE.CNPJ, nome, espera);
  if (!lease) return falha(std::move(lease.error()));
  const bool guarda = armazem->Guarda(store::Tipo::Inutilizacao);
  const store::Ref pedidoRef{cfg.NFE.CNPJ, nome, store::Tipo::Inutilizacao};
  const store::Ref retornoRef{cfg.NFE.CNPJ, nome, store::Tipo::RetornoInutilizacao};

  // Pending: this service asked to void the range before and keeps no 102 for it.
  bool pendente = false;
  // This must run before the new request is stored below, or that request would itself count as an
  // earlier one. If either list cannot be read, `pendente` stays false and a 563 is passed on as
  // it came.
  if (guarda) {
    auto pedidos = armazem->Listar(pedidoRef);
    auto retornos = armazem->Listar(retornoRef);
    if (pedidos && retornos && !pedidos->empty()) {
      pendente = std::none_of(retornos->begin(), retornos->end(), [](const store::Documento& d) {
        auto r = model::FromXML<model::RetInutNFe>(d.Dados);
        return r && r->InfInut.CStat == "102";
      });
    }
  }

  auto pedido =
      services::AssinarInutilizacao(faixa.Ano, cnpj, faixa.Modelo, faixa.Serie, faixa.NIni, faixa.NFin, xJust, cfg);
  if (!pedido) return falha(std::move(pedido.error()));
  int tentativa = 0;
  if (guarda) {
    // Stored before sending, so a crash or lost answer leaves a trace of the request. If it cannot
    // be stored, nothing is sent. The attempt number returned is used later to file the answer
    // beside its request.
    auto t = store::GravarUm(*armazem, store::Novo{pedidoRef, pedido->XML, store::Regra::SeDiferente});
    if (!t) return falha(Error::Wrap(std::move(t.error()), "falha ao guardar o pedido de inutilização"));
    tentativa = *t;
  }

  auto r = services::EnviarInutilizacao(*pedido, cfg);
  bool reenviado = false;
  if (!r && services::Incerta(r.error())) {
    logx::Printf("Resposta da inutilização {} incerta ({}): reenviando o mesmo pedido assinado", nome,
                 r.error().Message());
    reenviado = true;
    r = services::EnviarInutilizacao(*pedido, cfg);
  }
  if (!r) {
    // After a resend even a plain failure is reported as uncertain, because the first send may
    // already have taken effect.
    if (reenviado) {
      return falha(services::Incerto(nome, "a inutilização pode ter sido registrada (" + r.error().Message() + ")"));
    }
    return falha(std::move(r.error()));
  }
  if (guarda && !r->XML.empty()) {
    // Failing to store the answer is only logged: the authority has already decided, and the
    // caller still needs its answer.
    if (auto ok = store::GravarUm(*armazem, store::Novo{retornoRef, r->XML, store::Regra::Nova, tentativa}); !ok) {
      logx::Outf("Aviso: erro ao salvar XML de inutilização: {}\n", ok.error().Message());
    }
  }
  // With an earlier request open, or after a resend, a 563 is read as the echo of our own voiding.
  // Without either, it stays a refusal. Only the parsed answer is changed, after the received XML
  // was stored.
  if (r->Ret.InfInut.CStat == "563" && (pendente || reenviado)) {
    logx::Printf("Faixa {} já inutilizada na SEFAZ; a resposta original se perdeu", nome);
    r->Ret.InfInut.CStat = "102";
    r->Ret.InfInut.XMotivo = "faixa já inutilizada; resposta original perdida";
  }
  return std::move(r->Ret);
}

}  // namespace tucano::controller
