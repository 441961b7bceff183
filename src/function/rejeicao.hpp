#pragma once
// A reason the tax authority would refuse a note, as its answer gives it (cStat and xMotivo),
// with what in this very note triggers it.
#include <string>

namespace tucano::function {

struct Rejeicao {
  std::string CStat;    // the authority's status code ("704"); empty for a warning it has no code for
  std::string XMotivo;  // the authority's own text ("Rejeição: NFC-e com Data-Hora de emissão atrasada")
  std::string Detalhe;  // what in this note triggers it, in Portuguese
  bool Aviso = false;   // a warning: the authority may accept the note
};

// "<cStat> - <xMotivo> (<Detalhe>)"; without the code or the detail when they are empty.
std::string TextoRejeicao(const Rejeicao& r);

}  // namespace tucano::function
