/*
 * Builds the one-line text of a refusal, leaving out the separators of empty parts.
 */
#include "function/rejeicao.hpp"

namespace tucano::function {

std::string TextoRejeicao(const Rejeicao& r) {
  std::string s = r.CStat.empty() ? r.XMotivo : r.CStat + " - " + r.XMotivo;
  if (!r.Detalhe.empty()) s += " (" + r.Detalhe + ")";
  return s;
}

}  // namespace tucano::function
