#pragma once
// The read-only operations: service status (NFeStatusServico4) and the protocol query of one
// note by its access key (NFeConsultaProtocolo4).
#include <span>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/sefaz.hpp"
#include "soap/send_request.hpp"

namespace tucano::services {

struct StatusServico {
  model::RetConsStatServ Ret;
  std::string XML;  // the answer message (inside nfeResultMsg)
};

// Asks whether the authorisation service of the configured UF and environment is in operation.
// Fails "ocorreu um erro na Funcao getURLWS: ...", "erro ao gerar PEM do certificado: ...",
// "Erro na criação do HTTP Client e leitura do certificado. Detalhes: ...", "ocorreu um erro na
// Funcao sendRequest: ..." or "ocorreu um erro na Funcao Unmarshal: ...". Nothing is stored.
[[nodiscard]] Result<StatusServico> ConsultaStatServ(const config::ConfigNfce& cfg,
                                                     std::span<const soap::AjusteRequisicao> ajustes);

struct SituacaoNFe {
  model::RetConsSitNFe Ret;
  std::string XML;  // the answer message (inside nfeResultMsg)
};

// The situation of the note `chave` (its protocol and events). Stores the answer as a new
// attempt of store::Tipo::Consulta (a storage failure is only printed). Fails for a key that
// is not valid ("chave de acesso inválida: ..."), and with the failures of the address lookup,
// the certificate, the client, the exchange and the reading of the answer, unchanged.
[[nodiscard]] Result<SituacaoNFe> Consultar(std::string_view chave, const config::ConfigNfce& cfg);

}  // namespace tucano::services
