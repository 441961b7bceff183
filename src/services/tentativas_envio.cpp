/*
 * Reads a key's stored send logs back into notes with their digests, and picks the one that a
 * protocol's digest belongs to.
 */
#include "services/tentativas_envio.hpp"

#include "model/xml.hpp"
#include "services/envia_xml.hpp"

namespace tucano::services {

Result<std::vector<TentativaEnvio>> TentativasDeEnvio(const store::Armazem& a, std::string_view cnpj,
                                                      std::string_view chave) {
  auto docs = a.Listar({std::string(cnpj), std::string(chave), store::Tipo::Envio});
  if (!docs) return Fail(std::move(docs.error()));
  std::vector<TentativaEnvio> out;
  for (auto& d : *docs) {
    std::string nota = extractElement(d.Dados, "NFe");
    auto nfe = model::FromXML<model::NFe>(nota);
    if (nota.empty() || !nfe) continue;
    out.push_back(TentativaEnvio{d.Tentativa, std::move(nota), DigestNota(*nfe)});
  }
  return out;
}

std::optional<TentativaEnvio> ComDigest(const std::vector<TentativaEnvio>& ts, std::string_view digVal) {
  // An unsigned note has an empty digest, so without this test an empty digVal would match it.
  if (digVal.empty()) return std::nullopt;
  for (const auto& t : ts) {
    // If several attempts share the digest, the first in the list wins.
    if (t.Digest == digVal) return t;
  }
  return std::nullopt;
}

}  // namespace tucano::services
