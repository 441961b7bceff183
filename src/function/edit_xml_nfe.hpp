#pragma once
// Completing the identification of a note before it is signed.
#include <string>
#include <string_view>
#include <utility>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/nfe.hpp"

namespace tucano::function {

// Fills in what the issuer need not supply: dhEmi (now, in the issuer's state time) and
// serie (configured Serie) when empty, the homologation texts of a tpAmb 2 note
// (MarcarHomologacao), the access key as Id ("NFe" + key) and its check digit as cDV, and the
// layout version (configured Versao, else "4.00" when empty). Returns the key. Fails when
// ide or emit is missing ("a nota não possui o grupo obrigatório <ide>") or the key cannot be
// built or would not have the shape of a key, 44 characters ("falha ao gerar a chave de
// acesso: chave de acesso inválida: ...").
[[nodiscard]] Result<std::string> CompletarInfNFe(model::InfNFe& infNFe, const config::ConfigNfce& cfg);

// The infNFe of `xml` completed as above, and its access key. Never fails: input that
// cannot be read gives an empty record, and a key that cannot be built an empty key.
std::pair<model::InfNFe, std::string> EditXMLNFe(std::string_view xml, const config::ConfigNfce& cfg);

}  // namespace tucano::function
