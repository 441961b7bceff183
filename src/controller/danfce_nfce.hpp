#pragma once
// The receipt step of the whole issue: an authorised note's recipient document printed as a
// PDF by the HTML route and kept beside the other documents of its issuer.
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace tucano::controller {

// The PDF of `xmlDestinatario` (the nfeProc) on 80 mm paper. When DiretorioImpressao is set it
// is also stored, whole, as DiretorioImpressao/CNPJ/<chave>-nfce.pdf (directories 0755, file
// 0644), logging "PDF do cupom salvo com sucesso: <path>". Nothing here fails the issue: a
// rendering failure logs "AVISO: Erro ao gerar PDF: ..." and gives no PDF; a storage failure
// logs "AVISO: Erro ao criar diretório PDF: ..." or "AVISO: Erro ao salvar PDF: ..." and the
// PDF is still returned.
std::optional<std::string> GerarESalvarDANFCe(std::string_view xmlDestinatario, std::string_view chave,
                                              const config::ConfigNfce& cfg);

}  // namespace tucano::controller
