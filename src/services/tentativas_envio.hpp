#pragma once
// The stored send attempts of one key, and the one whose note the authority authorised.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "store/armazem.hpp"

namespace tucano::services {

struct TentativaEnvio {
  int Tentativa = 0;
  std::string Nota;    // the signed NFe exactly as sent
  std::string Digest;  // its signature's DigestValue (the authority's digVal when it authorised it)
};

// Every stored send attempt of (cnpj, chave), in order. An attempt whose log holds no readable
// note is skipped.
[[nodiscard]] Result<std::vector<TentativaEnvio>> TentativasDeEnvio(const store::Armazem& a, std::string_view cnpj,
                                                                    std::string_view chave);

// The attempt whose digest is `digVal`, if any.
std::optional<TentativaEnvio> ComDigest(const std::vector<TentativaEnvio>& ts, std::string_view digVal);

}  // namespace tucano::services
