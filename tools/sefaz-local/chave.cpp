/*
 * Checks access keys without any state. ChaveValida tests the pattern first, so DigitoChave sees
 * exactly 43 permitted characters.
 */
#include "chave.hpp"

namespace tucano::sefazlocal {

namespace {
bool Digito(char c) { return c >= '0' && c <= '9'; }
bool Maiuscula(char c) { return c >= 'A' && c <= 'Z'; }
}  // namespace

bool ChaveNoPadrao(std::string_view chave) {
  if (chave.size() != 44) return false;
  for (std::size_t i = 0; i < chave.size(); ++i) {
    const char c = chave[i];
    const bool alfa = i >= 6 && i < 18;
    if (!(Digito(c) || (alfa && Maiuscula(c)))) return false;
  }
  return true;
}

char DigitoChave(std::string_view semDigito) {
  int soma = 0, peso = 2;
  for (auto it = semDigito.rbegin(); it != semDigito.rend(); ++it) {
    // For "12" the sum is 2*2 + 1*3 = 7, so the digit is 11 - 7 = 4.
    soma += (static_cast<unsigned char>(*it) - 48) * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int resto = soma % 11;
  // The special case avoids 11 and 10, which are not single digits.
  return resto < 2 ? '0' : static_cast<char>('0' + (11 - resto));
}

bool ChaveValida(std::string_view chave) {
  return ChaveNoPadrao(chave) && DigitoChave(chave.substr(0, 43)) == chave[43];
}

bool SoAlfanumerico(std::string_view texto) {
  if (texto.empty()) return false;
  for (char c : texto) {
    if (!Digito(c) && !Maiuscula(c)) return false;
  }
  return true;
}

}  // namespace tucano::sefazlocal
