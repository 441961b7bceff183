/*
 * Upper-cases CNPJ texts by walking the record engine's field tables instead of naming each
 * member, so a CNPJ text field added to a table is covered without a change here.
 */
#include "model/cnpj.hpp"

#include "model/engine.hpp"

namespace tucano::model {

template <>
const engine::Record& engine::RecordOf<InfNFe>();

namespace {

using engine::Kind;

// A prefix match, so a longer name such as CNPJFab matches too.
bool EhCNPJ(const engine::Field& f) { return f.xml.starts_with("CNPJ"); }

void Maiusculas(std::string& s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// Walks the record's table over the record's data.
void Percorrer(void* record, const engine::Record& rec) {
  for (std::size_t i = 0; i < rec.count; ++i) {
    const engine::Field& f = rec.fields[i];
    void* m = f.at(record);
    switch (f.kind) {
      case Kind::Text:
        if (EhCNPJ(f)) Maiusculas(*static_cast<std::string*>(m));
        break;
      case Kind::OptText:
        if (auto* o = static_cast<std::optional<std::string>*>(m); EhCNPJ(f) && o->has_value()) Maiusculas(**o);
        break;
      case Kind::TextList:
        if (EhCNPJ(f)) {
          for (std::string& s : *static_cast<std::vector<std::string>*>(m)) Maiusculas(s);
        }
        break;
      case Kind::Value:
        Percorrer(m, *f.sub);
        break;
      case Kind::Sub:
      case Kind::List:
        // An absent optional counts 0 and is skipped. seq->item returns a const pointer, but the
        // walk starts from a non-const InfNFe, so the entry may be modified through the cast.
        for (std::size_t k = 0, n = f.seq->count(m); k < n; ++k) {
          Percorrer(const_cast<void*>(f.seq->item(m, k)), *f.sub);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

void CNPJsEmMaiusculas(InfNFe& infNFe) { Percorrer(&infNFe, engine::RecordOf<InfNFe>()); }

}  // namespace tucano::model
