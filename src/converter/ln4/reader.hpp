#pragma once
// The LN4 reader: one key=value field per line, with command lines that open items,
// payments, duplicates and the other repeated groups.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "model/nfe.hpp"

namespace tucano::converter::ln4 {

// The indented infNFe element (no NFe wrapper, namespace or declaration) of the LN4 note
// `text` (the note itself, not a path), with its Id and cDV computed from the note. Text
// that is not valid UTF-8 is read as Windows-1252.
// Fails with "erro ao processar campo <key>: <cause>" when a field is unusable (only
// NITEM_H02 can be), "erro ao ler arquivo: ..." for a line of 64 KiB or more, with
// model::TooManyItems at the INCLUIRITEM beyond the layout's 990 items, and with the
// access-key error when the note's key parts cannot form a key.
[[nodiscard]] Result<std::string> ConvLN4toXML(std::string_view text);

// The same note as a record, before it is written as XML (same errors).
[[nodiscard]] Result<model::InfNFe> LerLN4(std::string_view text);

// True when `text` reads as an LN4 note: one of its lines starts, after blanks, with the
// key of ide/cUF in any case ("cUF_B02", "CUF_B02") followed by "=" (blanks allowed before it).
bool IsLN4(std::string_view text);

}  // namespace tucano::converter::ln4
