#pragma once
// The pre-flight workflow: a note in any input form of /assinar, signed or not, is checked as the
// authority would check it before it is sent.
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "services/validar_nfe.hpp"

namespace tucano::controller {

// A note that is already signed (its text, or the ".xml" file `texto` names, holds
// "<SignedInfo") is validated as it stands; any other is first converted and signed exactly as
// AssinarNFCe does. Then services::ValidarNFeAssinada at the current instant: the findings, none
// when the note would be accepted. Fails with AssinarNFCe's errors when the note cannot be
// signed, or "erro ao ler o arquivo XML: ..." for an ".xml" file that cannot be read.
[[nodiscard]] Result<services::ValidacaoNFe> ValidarNFCe(std::string_view texto, const config::ConfigNfce& cfg);

}  // namespace tucano::controller
