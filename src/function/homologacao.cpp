/*
 * Overwrites two texts of a tpAmb 2 note in place with the constants that pre_envio.cpp compares
 * them against.
 */
#include "function/homologacao.hpp"

namespace tucano::function {

void MarcarHomologacao(model::InfNFe& infNFe) {
  if (!infNFe.Ide || infNFe.Ide->TpAmb != "2") return;
  if (!infNFe.Det.empty() && infNFe.Det.front().Prod) infNFe.Det.front().Prod->XProd = kXProdHomologacao;
  if (!model::IsEmpty(infNFe.Dest)) infNFe.Dest->XNome = kXNomeHomologacao;
}

}  // namespace tucano::function
