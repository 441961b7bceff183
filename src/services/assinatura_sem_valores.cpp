/*
 * Builds a signature whose algorithms, transforms and reference are set, leaving the digest,
 * signature value and certificate for the caller to fill in after signing.
 */
#include "services/assinatura_sem_valores.hpp"

#include "function/assinatura.hpp"

namespace tucano::services {

model::SignatureType AssinaturaSemValores(const std::string& id) {
  using function::kC14NAlgorithm;
  model::SignatureType s;
  s.Xmlns = function::kDSigNamespace;
  auto& si = s.SignedInfo.emplace();
  si.CanonicalizationMethod.emplace().Algorithm = kC14NAlgorithm;
  si.SignatureMethod.emplace().Algorithm = function::kRSASHA1Algorithm;
  auto& ref = si.Reference.emplace();
  ref.URI = "#" + id;
  auto& transforms = ref.Transforms.emplace().Transform;
  // Transforms run in list order: the signature is taken out before the element is canonicalised.
  transforms.emplace_back().Algorithm = function::kEnvelopedAlgorithm;
  transforms.emplace_back().Algorithm = kC14NAlgorithm;
  ref.DigestMethod.emplace().Algorithm = function::kSHA1Algorithm;
  return s;
}

}  // namespace tucano::services
