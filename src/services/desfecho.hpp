#pragma once
// The outcomes of an operation at the authority that are neither a success nor a plain failure,
// as error codes (Error::Code()) the endpoints turn into their HTTP status.
#include <string_view>

#include "core/error.hpp"

namespace tucano::services {

// The state at the authority is not known yet (an answer that is not final, or lost, and the
// follow-up did not settle it; a paused service, 108/109; 656): HTTP 503 with Retry-After.
inline constexpr int kCodigoIncerto = 503001;
// The authority could not be asked; nothing was changed there: HTTP 503 with Retry-After.
inline constexpr int kCodigoSemResposta = 503002;
// The authority holds the key authorised with a document none of the stored attempts is: 409.
inline constexpr int kCodigoAutorizadaOutra = 409003;

// "situação da NFC-e desconhecida na SEFAZ (chave <chave>): <motivo>. A tentativa foi guardada
// pelo serviço; consulte a situação com /consultar antes de emitir de novo." with kCodigoIncerto.
Error Incerto(std::string_view chave, std::string_view motivo);

// True for a failure after which the authority may hold what was sent (client::PodeTerSidoRecebida).
bool Incerta(const Error& e);

}  // namespace tucano::services
