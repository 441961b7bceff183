#pragma once
// The CNPJ leaves of a note. A CNPJ is [0-9A-Z]{12}[0-9]{2}: since the alphanumeric CNPJ, its
// first twelve characters may be upper-case letters.
#include "model/nfe.hpp"

namespace tucano::model {

// Upper-cases the ASCII letters of every CNPJ of the note: the text of every element whose
// name begins with "CNPJ" (issuer, recipient, authorised downloaders, carrier, card
// operator, technical contact, ...), at any depth. Other characters are left as they are.
void CNPJsEmMaiusculas(InfNFe& infNFe);

}  // namespace tucano::model
