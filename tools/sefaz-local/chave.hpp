#pragma once
// The access key as the authority checks it: [0-9]{6}[0-9A-Z]{12}[0-9]{26} (the issuer
// document may be an alphanumeric CNPJ) and a modulo-11 check digit in which every character
// counts as its character code minus 48 (so a digit is its value and 'A' is 17).
#include <string>
#include <string_view>

namespace tucano::sefazlocal {

// True when the 44 characters follow the pattern above.
bool ChaveNoPadrao(std::string_view chave);

// The check digit of the 43 characters before it: weights 2 to 9 from the right, repeated;
// "0" when the remainder is 0 or 1, else 11 minus the remainder.
char DigitoChave(std::string_view semDigito);

// Pattern and check digit.
bool ChaveValida(std::string_view chave);

// True when the text is made only of ASCII digits and upper-case letters (and is not empty):
// the only values that may name a stored file.
bool SoAlfanumerico(std::string_view texto);

}  // namespace tucano::sefazlocal
