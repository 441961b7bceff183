/*
 * Finds a zone's offset by walking a TZif file held whole in memory. The name is vetted, the file
 * is read under a size cap, and one cursor then moves through header, data block and footer in
 * file order. The size of a block is compared with the bytes left before any of it is used,
 * because the cursor's reads have no bounds check of their own. From version 2 on, the second
 * block, with 64-bit times, replaces the first. The last transition not after the instant selects
 * a type and so an offset, which a fixed footer rule may then override.
 */
#include "core/fuso_horario.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/files.hpp"

namespace tucano::core {
namespace {

// A zone file is a few kilobytes.
constexpr std::size_t kMaxZoneFile = 256 * 1024;

// The name becomes part of a file path, so a leading slash and any ".." are refused to keep the
// joined path under the zone directory. "Etc/GMT+3" passes; "../passwd" does not.
bool NomeDeZona(std::string_view zona) {
  if (zona.empty() || zona.front() == '/' || zona.find("..") != std::string_view::npos) return false;
  for (char c : zona) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Big-endian reads from a bounded buffer.
class Leitor {
 public:
  explicit Leitor(std::string_view dados) : dados_(dados) {}
  // Call this before Int, Byte or Pular, which advance unchecked. The subtraction cannot wrap as
  // long as pos_ has not passed the end.
  bool Resta(std::size_t n) const { return dados_.size() - pos_ >= n; }
  std::int64_t Int(std::size_t largura) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < largura; ++i) v = (v << 8) | static_cast<unsigned char>(dados_[pos_ + i]);
    pos_ += largura;
    // Four-byte values are sign-extended: FF FF D5 D0 gives -10800 rather than 4294956496.
    if (largura == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return static_cast<std::int64_t>(v);
  }
  unsigned char Byte() { return static_cast<unsigned char>(dados_[pos_++]); }
  void Pular(std::size_t n) { pos_ += n; }
  std::size_t Posicao() const { return pos_; }
  std::string_view Resto() const { return dados_.substr(pos_); }

 private:
  std::string_view dados_;
  std::size_t pos_ = 0;
};

struct Cabecalho {
  char versao = 0;
  std::size_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
};

// Consumes the 44-byte header and leaves the cursor on the first data byte. A header that declares
// no types is refused, since there would be no offset to return.
std::optional<Cabecalho> LerCabecalho(Leitor& l) {
  if (!l.Resto().starts_with("TZif") || !l.Resta(44)) return std::nullopt;
  Cabecalho h;
  h.versao = l.Resto()[4];
  // Four magic bytes, the version and 15 reserved bytes come before the six counts, which the file
  // stores in the order of `campos`.
  l.Pular(20);
  std::size_t* campos[] = {&h.isut, &h.isstd, &h.leap, &h.time, &h.type, &h.chars};
  // Going back through uint32_t keeps a count with its top bit set from turning into a huge
  // sign-extended size.
  for (std::size_t* c : campos) *c = static_cast<std::size_t>(static_cast<std::uint32_t>(l.Int(4)));
  if (h.type == 0) return std::nullopt;
  return h;
}

// With largura 8, 2 times, 2 types of 6 bytes and 8 abbreviation bytes, the block takes 16 + 2 +
// 12 + 8 = 38 bytes.
std::size_t TamanhoDados(const Cabecalho& h, std::size_t largura) {
  return h.time * largura + h.time + h.type * 6 + h.chars + h.leap * (largura + 4) + h.isstd + h.isut;
}

// The standard offset of a POSIX TZ footer without daylight saving ("<-03>3", "EST5"), in
// seconds east of UTC; nullopt for a rule with daylight saving or one that cannot be read.
std::optional<long> OffsetSemVerao(std::string_view tz) {
  std::size_t i = 0;
  if (i < tz.size() && tz[i] == '<') {
    i = tz.find('>');
    if (i == std::string_view::npos) return std::nullopt;
    ++i;
  } else {
    while (i < tz.size() && ((tz[i] >= 'A' && tz[i] <= 'Z') || (tz[i] >= 'a' && tz[i] <= 'z'))) ++i;
  }
  if (i == 0 || i >= tz.size()) return std::nullopt;
  // "EST5" has no sign, so its 5 hours west come out as -18000; "<-03>3" gives -10800, the sign
  // inside the brackets being part of the name.
  long sinal = 1;
  if (tz[i] == '+' || tz[i] == '-') sinal = tz[i++] == '-' ? -1 : 1;
  long partes[3] = {0, 0, 0};
  for (int p = 0; p < 3; ++p) {
    if (p > 0) {
      if (i >= tz.size() || tz[i] != ':') break;
      ++i;
    }
    const std::size_t inicio = i;
    while (i < tz.size() && tz[i] >= '0' && tz[i] <= '9' && i - inicio < 3) partes[p] = partes[p] * 10 + (tz[i++] - '0');
    if (i == inicio) return std::nullopt;
  }
  if (i != tz.size()) return std::nullopt;  // a daylight-saving part follows
  // POSIX counts hours west of Greenwich.
  return -sinal * (partes[0] * 3600 + partes[1] * 60 + partes[2]);
}

}  // namespace

Result<long> DeslocamentoUTC(std::string_view zona, std::time_t t) {
  if (!NomeDeZona(zona)) return Failf("fuso horário {}: nome inválido", zona);
  const char* dir = std::getenv("TZDIR");
  const std::string base = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
  auto dados = ReadRegularFile(base + "/" + std::string(zona), kMaxZoneFile);
  if (!dados) return Failf("fuso horário {}: {}", zona, dados.error().Message());
  const auto invalido = [&] { return Failf("fuso horário {}: arquivo TZif inválido", zona); };

  Leitor l(*dados);
  auto h = LerCabecalho(l);
  if (!h) return invalido();
  std::size_t largura = 4;
  if (h->versao >= '2') {
    // The version-2 data (64-bit times) follows the version-1 block.
    if (!l.Resta(TamanhoDados(*h, 4))) return invalido();
    l.Pular(TamanhoDados(*h, 4));
    // The second block has its own header, whose counts replace those of the first.
    h = LerCabecalho(l);
    if (!h) return invalido();
    largura = 8;
  }
  if (!l.Resta(TamanhoDados(*h, largura))) return invalido();
  const std::size_t inicio = l.Posicao();
  // The last transition at or before t; before the first one the first type applies.
  std::size_t ultima = h->time;
  std::int64_t ultimoInstante = 0;
  // Reads the whole table even after passing t, so that `l` ends right behind the times, where the
  // footer skip expects it. `ultima` stays at h->time when no transition qualifies.
  for (std::size_t k = 0; k < h->time; ++k) {
    const std::int64_t instante = l.Int(largura);
    if (instante <= static_cast<std::int64_t>(t)) {
      ultima = k;
      ultimoInstante = instante;
    }
  }
  std::size_t tipo = 0;
  if (ultima < h->time) {
    Leitor indices(std::string_view(*dados).substr(inicio + h->time * largura));
    indices.Pular(ultima);
    tipo = indices.Byte();
  }
  // The index comes from the file, so it is checked before it is used to compute a position.
  if (tipo >= h->type) return invalido();
  Leitor tipos(std::string_view(*dados).substr(inicio + h->time * largura + h->time + tipo * 6));
  long offset = static_cast<long>(tipos.Int(4));

  // After the last transition the footer's rule holds (version 2 and later).
  const bool depoisDaUltima = h->time == 0 || (ultima == h->time - 1 && ultimoInstante <= static_cast<std::int64_t>(t));
  if (largura == 8 && depoisDaUltima) {
    // The cursor already stands h->time * 8 bytes into the block, so just the remainder is skipped
    // to reach the footer.
    l.Pular(TamanhoDados(*h, 8) - h->time * 8);
    std::string_view rodape = l.Resto();
    if (rodape.starts_with('\n')) {
      rodape.remove_prefix(1);
      rodape = rodape.substr(0, rodape.find('\n'));
      if (auto fixo = OffsetSemVerao(rodape)) offset = *fixo;
    }
  }
  return offset;
}

}  // namespace tucano::core
