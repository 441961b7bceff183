#pragma once
// The Signature record of the documents this system signs, before its values are known.
#include <string>

#include "model/signature.hpp"

namespace tucano::services {

// A Signature (xmldsig namespace) with C14N, RSA-SHA1, the enveloped and C14N transforms, SHA-1
// and the Reference URI "#" + id; DigestValue, SignatureValue and KeyInfo still empty.
model::SignatureType AssinaturaSemValores(const std::string& id);

}  // namespace tucano::services
