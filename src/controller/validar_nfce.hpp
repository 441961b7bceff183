#pragma once
// The pre-flight workflow: a note in any input form is signed as for sending, then checked.
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "function/esquema_nfe.hpp"

namespace tucano::controller {

// Converts and signs the note in `texto` exactly as AssinarNFCe does, then validates the
// signed NFe (services::ValidarNFe): the findings, none when the note is valid. Fails with
// AssinarNFCe's errors when the note cannot be signed.
[[nodiscard]] Result<std::vector<function::ErroValidacao>> ValidarNFCe(std::string_view texto,
                                                                        const config::ConfigNfce& cfg);

}  // namespace tucano::controller
