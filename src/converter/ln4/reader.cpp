/*
 * Turns LN4 text into an infNFe record in one pass over its lines, and into XML when asked. The
 * text is first brought to UTF-8, because the trimming relies on well-formed sequences. Each
 * trimmed line is tried as a command, which opens or closes a group on the SetterContext, and
 * otherwise as a key=value field, whose setter from Fields() writes through the same context. That
 * context carries the note from line to line, so the order of the lines decides which group a
 * setter finds open.
 */
#include "converter/ln4/reader.hpp"

#include <array>

#include "converter/ln4/field_table.hpp"
#include "core/encoding.hpp"
#include "function/access_key.hpp"
#include "model/limits.hpp"
#include "model/xml.hpp"

namespace tucano::converter::ln4 {
namespace {

// A line of this many bytes or more (line end excluded) is refused.
constexpr std::size_t kMaxLine = 64 * 1024;
// Keys longer than every table key cannot be found; they are not upper-cased.
constexpr std::size_t kMaxKey = 64;
// Room for items is reserved up front for at most this many (the layout's item limit).
constexpr std::size_t kMaxReservedItems = model::kMaxItens;

// An upper bound of the items of the note (each INCLUIRITEM line opens one), so that det
// does not move its large records while it grows.
std::size_t ItemsIn(std::string_view text) {
  // The plain search also counts the word inside values, which costs only spare room. The cap
  // keeps a text that repeats it endlessly from reserving memory without bound.
  std::size_t n = 0;
  for (auto at = text.find("INCLUIRITEM"); at != std::string_view::npos && n < kMaxReservedItems;
       at = text.find("INCLUIRITEM", at + 11)) {
    ++n;
  }
  return n;
}

bool AsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the 2- or 3-byte UTF-8 sequence is a Unicode white space (U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool UnicodeSpace2(unsigned char c0, unsigned char c1) { return c0 == 0xC2 && (c1 == 0x85 || c1 == 0xA0); }
// U+2000 to U+200A are E2 80 80 to E2 80 8A. The third byte needs no lower bound, since a
// continuation byte of valid UTF-8 is at least 0x80.
bool UnicodeSpace3(unsigned char c0, unsigned char c1, unsigned char c2) {
  if (c0 == 0xE1) return c1 == 0x9A && c2 == 0x80;
  if (c0 == 0xE2) {
    return (c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) || (c1 == 0x81 && c2 == 0x9F);
  }
  return c0 == 0xE3 && c1 == 0x80 && c2 == 0x80;
}

// Length of the white-space character that starts `s`, 0 if none.
std::size_t SpaceAtStart(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  if (b(0) < 0x80) return AsciiSpace(b(0)) ? 1 : 0;
  if (s.size() >= 2 && UnicodeSpace2(b(0), b(1))) return 2;
  if (s.size() >= 3 && UnicodeSpace3(b(0), b(1), b(2))) return 3;
  return 0;
}

// Length of the white-space character that ends `s`, 0 if none.
std::size_t SpaceAtEnd(std::string_view s) {
  const std::size_t n = s.size();
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (n == 0) return 0;
  if (b(n - 1) < 0x80) return AsciiSpace(b(n - 1)) ? 1 : 0;
  // Matching backwards is sound in valid UTF-8: C2, E1, E2 and E3 are lead bytes and cannot occur
  // inside another character.
  if (n >= 2 && UnicodeSpace2(b(n - 2), b(n - 1))) return 2;
  if (n >= 3 && UnicodeSpace3(b(n - 3), b(n - 2), b(n - 1))) return 3;
  return 0;
}

std::string_view Trim(std::string_view s) {
  while (std::size_t n = SpaceAtStart(s)) s.remove_prefix(n);
  while (std::size_t n = SpaceAtEnd(s)) s.remove_suffix(n);
  return s;
}

enum class Command {
  None,
  Incluir,
  IncluirItem,
  SalvarItem,
  IncluirCobranca,
  SalvarCobranca,
  IncluirPagAntecipado,
  IncluirYA,
  SalvarYA,
  IncluirNREF,
  SalvarNREF,
  IncluirLA18,
  SalvarLA18,
  IncluirI05G,
  SalvarI05G,
  IncluirI80,
  SalvarI80,
};

// Matches the whole trimmed line, case included, so INCLUIR does not swallow INCLUIRITEM. It has
// to run before Field, because commands such as INCLUIRPARTE=YA would otherwise pass for a key and
// a value. A line that matches nothing gives None and goes on to Field.
Command CommandOf(std::string_view line) {
  static constexpr std::pair<std::string_view, Command> kCommands[] = {
      {"INCLUIR", Command::Incluir},
      {"INCLUIRITEM", Command::IncluirItem},
      {"SALVARITEM", Command::SalvarItem},
      {"INCLUIRCOBRANCA", Command::IncluirCobranca},
      {"SALVARCOBRANCA", Command::SalvarCobranca},
      {"INCLUIR_GPAGANTECIPADO", Command::IncluirPagAntecipado},
      {"INCLUIRPARTE=YA", Command::IncluirYA},
      {"SALVARPARTE=YA", Command::SalvarYA},
      {"INCLUIRPARTE=NREF", Command::IncluirNREF},
      {"SALVARPARTE=NREF", Command::SalvarNREF},
      {"INCLUIRPARTE=LA18", Command::IncluirLA18},
      {"SALVARPARTE=LA18", Command::SalvarLA18},
      {"INCLUIRPARTE=I05G", Command::IncluirI05G},
      {"SALVARPARTE=I05G", Command::SalvarI05G},
      {"INCLUIRPARTE=I80", Command::IncluirI80},
      {"SALVARPARTE=I80", Command::SalvarI80},
  };
  if (line.empty() || (line[0] != 'I' && line[0] != 'S')) return Command::None;
  for (const auto& [text, command] : kCommands) {
    if (line == text) return command;
  }
  return Command::None;
}

void Run(Command command, SetterContext& ctx) {
  switch (command) {
    case Command::None:
    // INCLUIR needs no action: the context that holds the note exists before the first line is
    // read.
    case Command::Incluir: return;
    case Command::IncluirItem: return ctx.OpenItem();
    // Clears the same member as SALVARPARTE=I80, so a rastro left open does not stay current past
    // the end of its item.
    case Command::SalvarItem: ctx.CurrentRastro.reset(); return;
    case Command::IncluirCobranca: return ctx.OpenDup();
    case Command::SalvarCobranca: ctx.CurrentDup.reset(); return;
    case Command::IncluirPagAntecipado: return ctx.OpenPagAntecipado();
    case Command::IncluirYA: return ctx.OpenPag();
    case Command::SalvarYA: ctx.CurrentPag.reset(); return;
    case Command::IncluirNREF: return ctx.OpenNFref();
    case Command::SalvarNREF: ctx.CurrentNFref.reset(); return;
    case Command::IncluirLA18: return ctx.OpenOrigComb();
    case Command::SalvarLA18: ctx.CurrentPart.reset(); return;
    case Command::IncluirI05G: return ctx.OpenGCred();
    case Command::SalvarI05G: ctx.CurrentGCred.reset(); return;
    case Command::IncluirI80: return ctx.OpenRastro();
    case Command::SalvarI80: ctx.CurrentRastro.reset(); return;
  }
}

// One field line: "key=value" (both trimmed) or a line without "=" (no value).
[[nodiscard]] Result<void> Field(const FieldTable& table, std::string_view line, SetterContext& ctx) {
  // The first "=" splits the line, so a value may contain more of them: "X = A=B" gives key "X"
  // and value "A=B". A line without one is ignored.
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  std::string_view key = Trim(line.substr(0, eq));
  std::string_view value = Trim(line.substr(eq + 1));
  // Must come before the loop, which writes one array element per key byte: 64 bytes just fit, 65
  // would not.
  if (key.size() > kMaxKey) return {};
  std::array<char, kMaxKey> upper;  // only the key's length is used
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const FieldMapper* field = table.Find(std::string_view(upper.data(), key.size()));
  // An unknown key is skipped, not refused, so extra fields do not stop the reading.
  if (field == nullptr) return {};
  auto done = field->Setter(ctx, value);
  if (!done) return Fail(Error::Wrap(std::move(done.error()), fmt::format("erro ao processar campo {}", key)));
  return {};
}

}  // namespace

// Works on the raw bytes, before any conversion, since it compares only ASCII. "  cUF_B02 = 35"
// matches; "CUF_B02X=35" does not, because only blanks may stand between the key and "=".
bool IsLN4(std::string_view text) {
  constexpr std::string_view kChave = "CUF_B02";
  while (!text.empty()) {
    const std::size_t fim = text.find('\n');
    std::string_view linha = text.substr(0, fim);
    text.remove_prefix(fim == std::string_view::npos ? text.size() : fim + 1);
    while (!linha.empty() && AsciiSpace(static_cast<unsigned char>(linha.front()))) linha.remove_prefix(1);
    if (linha.size() <= kChave.size()) continue;
    bool igual = true;
    for (std::size_t i = 0; i < kChave.size() && igual; ++i) {
      const char c = linha[i];
      igual = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == kChave[i];
    }
    if (!igual) continue;
    linha.remove_prefix(kChave.size());
    while (!linha.empty() && (linha.front() == ' ' || linha.front() == '\t')) linha.remove_prefix(1);
    if (linha.starts_with('=')) return true;
  }
  return false;
}

Result<model::InfNFe> LerLN4(std::string_view text) {
  // Declared outside the block because `text` and the lines cut from it point into this buffer
  // until the loop ends.
  std::string transcrito;
  if (!core::UTF8Valido(text)) {
    transcrito = core::ParaUTF8(text);
    text = transcrito;
  }
  const FieldTable& table = Fields();
  SetterContext ctx;
  ctx.InfNFe.Det.reserve(ItemsIn(text));
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Measured after the line end is dropped but before trimming, so blanks count: 65535 bytes
    // pass and 65536 are refused.
    if (line.size() >= kMaxLine) {
      return Failf("erro ao ler arquivo: linha com {} bytes excede o limite de {} bytes", line.size(), kMaxLine - 1);
    }
    line = Trim(line);
    if (line.empty()) continue;
    if (Command command = CommandOf(line); command != Command::None) {
      // Checked before the item is opened, so a note exactly at the limit still passes and Det
      // never grows beyond it.
      if (command == Command::IncluirItem && ctx.InfNFe.Det.size() >= model::kMaxItens) {
        return Fail(model::TooManyItems());
      }
      Run(command, ctx);
      continue;
    }
    if (auto done = Field(table, line, ctx); !done) return Fail(std::move(done.error()));
  }
  model::InfNFe infNFe = std::move(ctx).Finish();
  // Comes last because the parts of the key may stand on any line of the text. The context was
  // given up to Finish and must not be used from here on.
  if (auto ok = function::PreencherChave(infNFe); !ok) return Fail(std::move(ok.error()));
  return infNFe;
}

Result<std::string> ConvLN4toXML(std::string_view text) {
  auto inf = LerLN4(text);
  if (!inf) return Fail(std::move(inf.error()));
  return model::ToXML(*inf, model::Layout::Indented);
}

}  // namespace tucano::converter::ln4
