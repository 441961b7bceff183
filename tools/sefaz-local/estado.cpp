/*
 * Keeps the local authority's notes, events, voided ranges, receipts and CSCs in memory, with a
 * JSON copy on disk that Abrir reads back. The Gravar methods check the file name, write the file
 * and only then update memory, so a failed write leaves the loaded state as it was. Lookups return
 * pointers into the containers, and the authorisation and query services hold the Trava mutex
 * while they use them. Protocols and receipts draw on one counter, which Contar restores from the
 * stored numbers.
 */
#include "estado.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chave.hpp"
#include "core/files.hpp"

namespace tucano::sefazlocal {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Returns -1 for an empty text, for a character that is not a digit and for more than 12
// significant digits, so a bad value never throws.
std::int64_t Numero(std::string_view s) {
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    // Tested before the multiplication: 99999999999 may still take a twelfth digit, but a value
    // already above it may not grow, which keeps n far from overflowing.
    if (n > 99999999999LL) return -1;
    n = n * 10 + (c - '0');
  }
  return s.empty() ? -1 : n;
}

// Series and number come in as integers, so "001" and "1" lead to the same entry, for example
// "12345678000195-65-1-123".
std::string ChaveNumero(std::string_view cnpj, std::string_view mod, std::int64_t serie, std::int64_t nNF) {
  return fmt::format("{}-{}-{}-{}", cnpj, mod, serie, nNF);
}

// A missing field or one of another type becomes an empty text, or 0 in Int, so a stored record
// that lacks a field still loads.
std::string Str(const json& j, const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : ""; }
std::int64_t Int(const json& j, const char* k) {
  return j.contains(k) && j[k].is_number_integer() ? j[k].get<std::int64_t>() : 0;
}

Result<json> LerJSON(const fs::path& p) {
  auto txt = core::ReadFile(p.string());
  if (!txt) return Fail(txt.error());
  // The last argument turns exceptions off; a syntax error then shows up as a discarded value,
  // which is tested next.
  json j = json::parse(*txt, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Failf("{}: JSON inválido", p.string());
  return j;
}

// A name built from request data: only ASCII digits and upper-case letters per component.
Result<void> NomeSeguro(std::initializer_list<std::string_view> partes) {
  // Keeps separators, dots and empty parts out of the path, so a value from a request cannot lead
  // outside its folder.
  for (auto p : partes) {
    if (!SoAlfanumerico(p)) return Failf("valor impróprio para nome de arquivo: \"{}\"", p);
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Estado>> Estado::Abrir(const std::string& dir) {
  std::unique_ptr<Estado> e(new Estado(dir));
  std::error_code ec;
  for (const char* sub : {"nfe", "evento", "inut", "recibo"}) {
    // Existing folders are not an error here. They must exist before Carregar, whose
    // directory_iterator throws on a missing one.
    fs::create_directories(fs::path(dir) / sub, ec);
    if (ec) return Failf("erro ao abrir o estado {}: {}", dir, ec.message());
  }
  auto ok = e->Carregar();
  if (!ok) return Fail(Error::Wrap(ok.error(), fmt::format("erro ao abrir o estado {}", dir)));
  return e;
}

// Raises the counter to the highest sequence seen, so numbers issued after a restart do not repeat
// stored ones. Looking at the last 10 digits serves both protocols and receipts: "141260000000123"
// gives 123. Shorter numbers are ignored.
void Estado::Contar(std::string_view nProt) {
  if (nProt.size() < 10) return;
  const std::int64_t seq = Numero(nProt.substr(nProt.size() - 10));
  if (seq > sequencia_) sequencia_ = seq;
}

Result<void> Estado::Carregar() {
  const fs::path base(dir_);
  for (const auto& ent : fs::directory_iterator(base / "nfe")) {
    if (ent.path().extension() != ".json") continue;
    auto j = LerJSON(ent.path());
    // One unreadable record stops the opening, instead of starting with a state that silently
    // lacks it.
    if (!j) return Fail(j.error());
    NotaAutorizada n{Str(*j, "chNFe"), Str(*j, "CNPJ"),     Str(*j, "mod"),      Str(*j, "serie"),
                     Str(*j, "nNF"),   Str(*j, "cUF"),      Str(*j, "nProt"),    Str(*j, "digVal"),
                     Str(*j, "dhRecbto"), Str(*j, "protNFe"), Int(*j, "visivelDesde"), Str(*j, "dhEmi"),
                     Str(*j, "tpEmis")};
    Contar(n.NProt);
    // The index by number is not stored in a file and is rebuilt here. It has to be filled before
    // the next line moves n away.
    porNumero_[ChaveNumero(n.CNPJ, n.Mod, Numero(n.Serie), Numero(n.NNF))] = n.Chave;
    notas_[n.Chave] = std::move(n);
  }
  for (const auto& ent : fs::directory_iterator(base / "evento")) {
    if (ent.path().extension() != ".json") continue;
    auto j = LerJSON(ent.path());
    if (!j) return Fail(j.error());
    EventoRegistrado ev{Str(*j, "chNFe"), Str(*j, "tpEvento"), Str(*j, "nSeqEvento"), Str(*j, "nProt"),
                        Str(*j, "dhRegEvento"), Str(*j, "procEventoNFe")};
    Contar(ev.NProt);
    // The same composition as in GravarEvento and Evento; all three must change together.
    eventos_[ev.Chave + "-" + ev.TpEvento + "-" + ev.NSeqEvento] = std::move(ev);
  }
  for (const auto& ent : fs::directory_iterator(base / "inut")) {
    if (ent.path().extension() != ".json") continue;
    auto j = LerJSON(ent.path());
    if (!j) return Fail(j.error());
    // The limits are stored as text and converted here, so an unreadable one becomes -1.
    FaixaInutilizada f{Str(*j, "CNPJ"), Str(*j, "mod"), Str(*j, "serie"), Str(*j, "ano"),
                       Numero(Str(*j, "nNFIni")), Numero(Str(*j, "nNFFin")), Str(*j, "nProt"), Str(*j, "dhRecbto")};
    Contar(f.NProt);
    faixas_.push_back(std::move(f));
  }
  for (const auto& ent : fs::directory_iterator(base / "recibo")) {
    if (ent.path().extension() != ".json") continue;
    auto j = LerJSON(ent.path());
    if (!j) return Fail(j.error());
    Recibo r{Str(*j, "nRec"), Str(*j, "cUF"), Str(*j, "CNPJTransmissor"), Str(*j, "dhRecbto"), Int(*j, "prontoEm"),
             Str(*j, "protNFe")};
    Contar(r.NRec);
    recibos_[r.NRec] = std::move(r);
  }
  // Optional: without the file no CSC is registered. Entries that are not objects, or values that
  // are not text, are skipped.
  const fs::path csc = base / "csc.json";
  if (fs::exists(csc)) {
    auto j = LerJSON(csc);
    if (!j) return Fail(j.error());
    for (const auto& [cnpj, ids] : j->items()) {
      if (!ids.is_object()) continue;
      for (const auto& [id, valor] : ids.items()) {
        if (valor.is_string()) cscs_[cnpj][id] = valor.get<std::string>();
      }
    }
  }
  return {};
}

const NotaAutorizada* Estado::Nota(std::string_view chave) const {
  const auto it = notas_.find(chave);
  return it == notas_.end() ? nullptr : &it->second;
}

std::string Estado::ChavePorNumero(std::string_view cnpj, std::string_view mod, std::int64_t serie,
                                   std::int64_t nNF) const {
  const auto it = porNumero_.find(ChaveNumero(cnpj, mod, serie, nNF));
  return it == porNumero_.end() ? "" : it->second;
}

const EventoRegistrado* Estado::Evento(std::string_view chave, std::string_view tpEvento,
                                       std::string_view nSeq) const {
  const auto it = eventos_.find(fmt::format("{}-{}-{}", chave, tpEvento, nSeq));
  return it == eventos_.end() ? nullptr : &it->second;
}

std::vector<const EventoRegistrado*> Estado::Eventos(std::string_view chave) const {
  std::vector<const EventoRegistrado*> out;
  // The keys are sorted and begin with the access key, so the events of a note lie side by side
  // and the scan ends at the first other key. The order is that of the text: type first, then
  // sequence, with "10" before "2".
  for (auto it = eventos_.lower_bound(chave); it != eventos_.end() && it->first.starts_with(chave); ++it) {
    out.push_back(&it->second);
  }
  return out;
}

const FaixaInutilizada* Estado::FaixaCom(std::string_view cnpj, std::string_view mod, std::int64_t serie,
                                         std::int64_t nNF) const {
  // A single number is a range that starts and ends at it.
  return FaixaSobreposta(cnpj, mod, serie, nNF, nNF);
}

const FaixaInutilizada* Estado::FaixaSobreposta(std::string_view cnpj, std::string_view mod, std::int64_t serie,
                                                std::int64_t ini, std::int64_t fin) const {
  for (const auto& f : faixas_) {
    // Two ranges overlap when each begins no later than the other ends: 5 to 10 and 10 to 12 share
    // number 10, since 5 <= 12 and 10 <= 10.
    if (f.CNPJ == cnpj && f.Mod == mod && Numero(f.Serie) == serie && f.NIni <= fin && ini <= f.NFin) return &f;
  }
  return nullptr;
}

// Scans the notes because porNumero_ finds exact numbers, not intervals. Both ends of the range
// are included.
bool Estado::NumeroUsado(std::string_view cnpj, std::string_view mod, std::int64_t serie, std::int64_t ini,
                         std::int64_t fin) const {
  for (const auto& [_, n] : notas_) {
    const std::int64_t num = Numero(n.NNF);
    if (n.CNPJ == cnpj && n.Mod == mod && Numero(n.Serie) == serie && num >= ini && num <= fin) return true;
  }
  return false;
}

Result<void> Estado::GravarNota(const NotaAutorizada& n) {
  if (auto ok = NomeSeguro({n.Chave}); !ok) return ok;
  const json j = {{"chNFe", n.Chave}, {"CNPJ", n.CNPJ},     {"mod", n.Mod},         {"serie", n.Serie},
                  {"nNF", n.NNF},     {"cUF", n.CUF},       {"nProt", n.NProt},     {"digVal", n.DigVal},
                  {"dhRecbto", n.DhRecbto}, {"protNFe", n.ProtNFe}, {"visivelDesde", n.VisivelDesde},
                  {"dhEmi", n.DhEmi}, {"tpEmis", n.TpEmis}};
  // Written before the two maps change: if it fails, the note is unknown in memory as well and its
  // number stays free.
  auto ok = core::WriteFileAtomic((fs::path(dir_) / "nfe" / (n.Chave + ".json")).string(), j.dump(1), 0644);
  if (!ok) return ok;
  // Both maps must be updated together, because ChavePorNumero returns a key that the caller then
  // looks up in notas_.
  porNumero_[ChaveNumero(n.CNPJ, n.Mod, Numero(n.Serie), Numero(n.NNF))] = n.Chave;
  notas_[n.Chave] = n;
  return {};
}

Result<void> Estado::GravarEvento(const EventoRegistrado& e) {
  if (auto ok = NomeSeguro({e.Chave, e.TpEvento, e.NSeqEvento}); !ok) return ok;
  const std::string nome = e.Chave + "-" + e.TpEvento + "-" + e.NSeqEvento;
  const json j = {{"chNFe", e.Chave},   {"tpEvento", e.TpEvento},       {"nSeqEvento", e.NSeqEvento},
                  {"nProt", e.NProt},   {"dhRegEvento", e.DhRegEvento}, {"procEventoNFe", e.ProcEventoNFe}};
  auto ok = core::WriteFileAtomic((fs::path(dir_) / "evento" / (nome + ".json")).string(), j.dump(1), 0644);
  if (!ok) return ok;
  eventos_[nome] = e;
  return {};
}

Result<void> Estado::GravarFaixa(const FaixaInutilizada& f) {
  const std::string ini = std::to_string(f.NIni), fin = std::to_string(f.NFin);
  // The limits pass the check as text, so a negative one is refused for its minus sign.
  if (auto ok = NomeSeguro({f.CNPJ, f.Mod, f.Serie, ini, fin}); !ok) return ok;
  const std::string nome = fmt::format("{}-{}-{}-{}-{}", f.CNPJ, f.Mod, f.Serie, ini, fin);
  const json j = {{"CNPJ", f.CNPJ}, {"mod", f.Mod},     {"serie", f.Serie}, {"ano", f.Ano},
                  {"nNFIni", ini},  {"nNFFin", fin},    {"nProt", f.NProt}, {"dhRecbto", f.DhRecbto}};
  auto ok = core::WriteFileAtomic((fs::path(dir_) / "inut" / (nome + ".json")).string(), j.dump(1), 0644);
  if (!ok) return ok;
  faixas_.push_back(f);
  return {};
}

const Recibo* Estado::ReciboDe(std::string_view nRec) const {
  const auto it = recibos_.find(nRec);
  return it == recibos_.end() ? nullptr : &it->second;
}

Result<void> Estado::GravarRecibo(const Recibo& r) {
  if (auto ok = NomeSeguro({r.NRec}); !ok) return ok;
  const json j = {{"nRec", r.NRec},         {"cUF", r.CUF},           {"CNPJTransmissor", r.CnpjTransmissor},
                  {"dhRecbto", r.DhRecbto}, {"prontoEm", r.ProntoEm}, {"protNFe", r.ProtNFe}};
  auto ok = core::WriteFileAtomic((fs::path(dir_) / "recibo" / (r.NRec + ".json")).string(), j.dump(1), 0644);
  if (!ok) return ok;
  recibos_[r.NRec] = r;
  return {};
}

// Two digits of state and 13 of sequence give the 15 characters that RetAutorizacao expects. The
// counter is shared with NovoProtocolo and has no lock of its own, so the caller must hold the
// mutex.
std::string Estado::NovoRecibo(std::string_view cUF) {
  ++sequencia_;
  return fmt::format("{}{:013}", cUF, sequencia_);
}

std::string Estado::NovoProtocolo(std::string_view cUF, int digitosSeq) {
  ++sequencia_;
  const std::time_t agora = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&agora, &tm);
  // The inner braces take the width from digitosSeq. State 41, year 2026, sequence 123 and width
  // 10 give "141260000000123". The year is that of UTC, and tm_year counts from 1900, so 126 % 100
  // is 26.
  return fmt::format("1{}{:02}{:0{}}", cUF, tm.tm_year % 100, sequencia_, digitosSeq);
}

// Leading zeros do not count, so "000001" finds the entry stored as "1"; the last character is
// kept even when it is a zero. RegistrarCSC must reduce the identifier in the same way.
std::optional<std::string> Estado::CSC(std::string_view cnpj, std::string_view idToken) const {
  while (idToken.size() > 1 && idToken.front() == '0') idToken.remove_prefix(1);
  const auto it = cscs_.find(std::string(cnpj));
  if (it == cscs_.end()) return std::nullopt;
  const auto jt = it->second.find(std::string(idToken));
  if (jt == it->second.end()) return std::nullopt;
  return jt->second;
}

Result<void> Estado::RegistrarCSC(const std::string& cnpj, const std::string& idToken, const std::string& csc) {
  std::string id = idToken;
  while (id.size() > 1 && id.front() == '0') id.erase(0, 1);
  if (auto ok = NomeSeguro({cnpj, id}); !ok) return ok;
  // The change is made on a copy that replaces cscs_ only after the file is written, so a failure
  // leaves the registered codes untouched.
  auto novo = cscs_;
  novo[cnpj][id] = csc;
  json j = json::object();
  for (const auto& [c, ids] : novo) {
    for (const auto& [i, v] : ids) j[c][i] = v;
  }
  // The whole file is rewritten on each registration. It holds the CSCs, which are secrets, so
  // only the owner may read it, unlike the 0644 of the other records.
  auto ok = core::WriteFileAtomic((fs::path(dir_) / "csc.json").string(), j.dump(1), 0600);
  if (!ok) return ok;
  cscs_ = std::move(novo);
  return {};
}

}  // namespace tucano::sefazlocal
