/*
 * Treats an absent recipient like one whose tested fields are all empty; a present EnderDest
 * counts even if blank.
 */
#include "model/nfe.hpp"

namespace tucano::model {

bool IsEmpty(const std::optional<Dest>& dest) {
  if (!dest) return true;
  const Dest& d = *dest;
  return d.CNPJ.empty() && d.CPF.empty() && d.IdEstrangeiro.empty() && d.XNome.empty() && d.IndIEDest.empty() &&
         d.IE.empty() && d.ISUF.empty() && d.IM.empty() && d.Email.empty() && !d.EnderDest;
}

}  // namespace tucano::model
