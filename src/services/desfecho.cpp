/*
 * Gives unsettled operations one error with a fixed code, and leaves to the HTTP client the
 * judgement whether a failed exchange may have arrived.
 */
#include "services/desfecho.hpp"

#include "client/http_client.hpp"

namespace tucano::services {

Error Incerto(std::string_view chave, std::string_view motivo) {
  return Error(fmt::format("situação da NFC-e desconhecida na SEFAZ (chave {}): {}. A tentativa foi guardada pelo "
                           "serviço; consulte a situação com /consultar antes de emitir de novo.",
                           chave, motivo),
               kCodigoIncerto);
}

bool Incerta(const Error& e) { return client::PodeTerSidoRecebida(e); }

}  // namespace tucano::services
