#pragma once
// Mapping a DTO-style note onto the document model.
#include "converter/json/dto.hpp"
#include "model/nfe.hpp"

namespace tucano::converter::json {

// The infNFe of the note, without Id (the caller computes the access key). Leaves are
// copied verbatim; an empty dataEmissao becomes the current local time (a zero offset
// written "Z"); the ICMS group follows the CSOSN, else the CST; PIS and COFINS always get
// one group chosen by their CST; IPI gets IPITrib for a CST from "00" to "49", IPINT for
// any other non-empty CST. Never fails.
model::InfNFe DTOToModel(const NFCeDTO& dto);

}  // namespace tucano::converter::json
