#pragma once
// Naming stored documents: the directory of a CNPJ under a configured root, the checks that make
// a key or CNPJ safe to name a file, and what a stored document proves (store/ keeps them).
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace tucano::function {

// True for the shape [0-9A-Z]{12}[0-9]{2} (the alphanumeric CNPJ included; the check digits are
// CNPJValido's job): the only CNPJ that may name a folder.
bool FormatoCNPJValido(std::string_view cnpj);

// Fails "CNPJ inválido: %q" unless FormatoCNPJValido(cnpj).
[[nodiscard]] Result<void> ChecarCNPJ(std::string_view cnpj);

// Fails "chave de acesso inválida: %q" unless ChaveNFeValida(chave).
[[nodiscard]] Result<void> ChecarChave(std::string_view chave);

// `raiz` joined with the CNPJ. Fails "CNPJ inválido: %q" unless FormatoCNPJValido(cnpj).
[[nodiscard]] Result<std::string> DiretorioEmissor(std::string_view raiz, std::string_view cnpj);

// The key (Id of infNFe without "NFe") and true when `xml` is a note in offline contingency
// (ide/tpEmis "9"); "" and false otherwise, also when the text is not a note.
std::pair<std::string, bool> ValidarContingencia(std::string_view xml);

// True when the document holds an authorisation: an nfeProc (or an answer with protNFe) whose
// protNFe/infProt/cStat is 100 or 150.
bool ContemAutorizacao(std::string_view xml);

}  // namespace tucano::function
