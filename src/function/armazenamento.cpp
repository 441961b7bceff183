/*
 * Guards the names under which documents are stored and reads two facts out of stored XML.
 * ChecarCNPJ and ChecarChave turn yes/no tests into errors, and DiretorioEmissor builds a path
 * only after the first has passed. ValidarContingencia and ContemAutorizacao parse the text afresh
 * on each call and treat unreadable input as a plain no.
 */
#include "function/armazenamento.hpp"

#include <filesystem>

#include "function/access_key.hpp"
#include "model/sefaz.hpp"
#include "model/xml.hpp"

namespace tucano::function {

bool FormatoCNPJValido(std::string_view cnpj) {
  if (cnpj.size() != 14) return false;
  for (std::size_t i = 0; i < 14; ++i) {
    const char c = cnpj[i];
    const bool digito = c >= '0' && c <= '9';
    // Letters pass only in the first 12 positions; separators and dots pass nowhere, so the name
    // stays a single path component.
    if (!digito && !(i < 12 && c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

Result<void> ChecarCNPJ(std::string_view cnpj) {
  if (!FormatoCNPJValido(cnpj)) return Failf("CNPJ inválido: {:?}", cnpj);
  return {};
}

Result<void> ChecarChave(std::string_view chave) {
  if (!ChaveNFeValida(chave)) return Failf("chave de acesso inválida: {:?}", chave);
  return {};
}

Result<std::string> DiretorioEmissor(std::string_view raiz, std::string_view cnpj) {
  if (auto ok = ChecarCNPJ(cnpj); !ok) return Fail(std::move(ok.error()));
  if (raiz.empty()) return std::string(cnpj);
  return (std::filesystem::path(std::string(raiz)) / std::string(cnpj)).string();
}

std::pair<std::string, bool> ValidarContingencia(std::string_view xml) {
  auto nfe = model::FromXML<model::NFe>(xml);
  if (!nfe || !nfe->InfNFe || !nfe->InfNFe->Ide || nfe->InfNFe->Ide->TpEmis != "9") return {"", false};
  std::string id = nfe->InfNFe->Id;
  if (id.size() > 2 && id.starts_with("NFe")) id.erase(0, 3);
  return {id, true};
}

bool ContemAutorizacao(std::string_view xml) {
  auto proc = model::FromXML<model::NfeProc>(xml);
  if (!proc || !proc->ProtNFe || !proc->ProtNFe->InfProt) return false;
  const auto& c = proc->ProtNFe->InfProt->CStat;
  return c == "100" || c == "150";
}

}  // namespace tucano::function
