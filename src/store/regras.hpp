#pragma once
// What every back end of the store checks and answers alike: which names may identify a
// document, the name of each kind in messages, and the errors of the contract.
#include <string_view>

#include "core/error.hpp"
#include "store/armazem.hpp"

namespace tucano::store {

// The kind in messages: "XML de contingência", "retorno do envio"...
const char* NomeTipo(Tipo t);

// Whether the key can name a document of its kind (ConferirChave without its message).
bool NomeValido(Tipo t, std::string_view chave);

// Fails unless the key can name a document of its kind: an access key with its check digit
// ("chave de acesso inválida: ..."), or for voidings a range name ChaveFaixa made (and for the
// sender's bookkeeping either) ("faixa de inutilização inválida: ...").
[[nodiscard]] Result<void> ConferirChave(const Ref& ref);

// kCodigoConflito: "<tipo> já guardado para a chave <chave> com outro conteúdo".
Error Conflito(const Ref& ref);

// kCodigoOcupado: "nota em processamento: chave <chave>".
Error Ocupado(std::string_view chave);

}  // namespace tucano::store
