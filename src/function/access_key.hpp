#pragma once
// The access key (chave de acesso) of a note and the identifiers derived from it.
// The key is 44 characters: cUF (2), year and month of dhEmi (4), issuer CNPJ or CPF
// (14; a CPF zero-filled on the left), mod (2), serie (3), nNF (9), tpEmis (1), cNF (8) and
// the modulo-11 check digit. All are decimal digits except the issuer's alphanumeric CNPJ,
// whose first 12 characters may be upper-case letters: [0-9]{6}[0-9A-Z]{12}[0-9]{26}.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::model {
struct InfNFe;
}

namespace tucano::function {

struct ChaveAcesso {
  std::string Chave;  // the key; the Id of infNFe is "NFe" + Chave
  std::string DV;     // the check digit alone (ide/cDV)
};

// Builds the key. Parts go in verbatim except serie and nNF, read as integers (0 when not
// a number, clamped to the 64-bit range) and zero-padded to 3 and 9 digits, and an 11-digit
// issuer document (a CPF), zero-filled on the left to 14; an empty dhEmi takes the current
// local date. The key has 44 characters only when the parts have their standard widths (see
// ConferirFormatoChave). Fails with "chave de acesso inválida: ..." when the key would hold a
// character that is neither a decimal digit nor an upper-case letter, or dhEmi is too short
// to give AAMM.
[[nodiscard]] Result<ChaveAcesso> GerarNFeId(std::string_view cUF, std::string_view dhEmi, std::string_view documento,
                                             std::string_view mod, std::string_view serie, std::string_view nNF,
                                             std::string_view tpEmis, std::string_view cNF);

// Gives a note read from an input form its identity: upper-cases every CNPJ, then sets the Id
// ("NFe" + key) and ide/cDV from ide and emit (the issuer's CPF when it has no CNPJ). Fails as
// GerarNFeId does. The note must have ide and emit.
[[nodiscard]] Result<void> PreencherChave(model::InfNFe& infNFe);

// The modulo-11 check digit of digits, weights 2, 3, ... up to pesoMaximo from the right
// and again from 2 (the key and the CNPJ use 9); "0" for remainders 0 and 1. A character
// counts as its code minus 48: digits as themselves, 'A' as 17 ... 'Z' as 42. Fails when a
// character is neither a decimal digit nor an upper-case letter.
[[nodiscard]] Result<std::string> DigVerificador(std::string_view digitos, int pesoMaximo);

// AAMM of dhEmi (characters 3-4 and 6-7), or of now in the time of the state `cUF`
// (GetDataAtual) when dhEmi is empty. Fails when dhEmi has 1 to 6 characters.
[[nodiscard]] Result<std::string> GetAnoNFe(std::string_view dhEmi, std::string_view cUF);

// The access key of a stored document (an nfeProc, else an NFe): the Id of its infNFe
// without the leading "NFe"; the empty text when it has no infNFe; the reading error's text
// when the document cannot be read. The result is a key only when ChaveNFeValida says so:
// never use anything else to name a file.
std::string GetChaveNFe(std::string_view xml);

// Whether chave has the shape of a key, [0-9]{6}[0-9A-Z]{12}[0-9]{26} (the check digit is not
// looked at). Fails with "chave de acesso inválida: \"...\" tem N caracteres, em vez de 44" or
// "chave de acesso inválida: \"...\" tem letra fora das posições 7 a 20 (CNPJ do emitente)".
[[nodiscard]] Result<void> ConferirFormatoChave(std::string_view chave);

// True when chave matches [0-9]{6}[0-9A-Z]{12}[0-9]{26} (the issuer's CNPJ may be alphanumeric)
// and its last digit is the modulo-11 check digit of the others, a letter counting as its
// character code - 48.
bool ChaveNFeValida(std::string_view chave);

// True when cnpj is [0-9A-Z]{12}[0-9]{2} and its last two digits are its check digits
// (modulo 11, weights 2 to 9, letters as their code minus 48).
bool CNPJValido(std::string_view cnpj);

// True when cpf is 11 decimal digits and its last two are its check digits (modulo 11,
// weights 2 to 10 and 2 to 11).
bool CPFValido(std::string_view cpf);

}  // namespace tucano::function
