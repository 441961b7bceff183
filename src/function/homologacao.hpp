#pragma once
// The texts the authorities require of a note issued in homologation (tpAmb 2).
#include <string_view>

#include "model/nfe.hpp"

namespace tucano::function {

// The description of the first item of a homologation note.
inline constexpr std::string_view kXProdHomologacao = "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
// The consumer's name of a homologation note that has a consumer.
inline constexpr std::string_view kXNomeHomologacao = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";

// With ide/tpAmb "2", writes kXProdHomologacao as the first item's xProd and, when the note
// has a consumer (a dest that is not empty), kXNomeHomologacao as dest/xNome. A production
// note, or one without ide, is left as it is; nothing else of the note changes.
void MarcarHomologacao(model::InfNFe& infNFe);

}  // namespace tucano::function
