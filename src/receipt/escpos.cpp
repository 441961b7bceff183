/*
 * Writes a consumer receipt as a byte stream of ESC/POS commands and text. NFCeToESCPos reads the
 * note, builds the display model and calls Via once for each copy. Via sends fields in print order
 * to a Recibo, which wraps them by character count, converts each line to code page 860 and
 * appends it to one buffer. Commands go into that buffer unconverted, so alignment and bold apply
 * to the text that follows them.
 */
#include "receipt/escpos.hpp"

#include <algorithm>
#include <vector>

#include <glib.h>

#include <fmt/format.h>

#include "receipt/danfce.hpp"

namespace tucano::receipt {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kIniciar = "\x1B\x40"sv;
constexpr std::string_view kPaginaCodigo860 = "\x1B\x74\x03"sv;  // ESC t 3: PC860 (Portuguese)
constexpr std::string_view kCentro = "\x1B\x61\x01"sv;
// The sv suffix keeps the final zero byte; a view built from a plain literal would stop before it
// and send a cut command.
constexpr std::string_view kEsquerda = "\x1B\x61\x00"sv;
constexpr std::string_view kNegritoLiga = "\x1B\x45\x01"sv;
constexpr std::string_view kNegritoDesliga = "\x1B\x45\x00"sv;
constexpr std::string_view kAvancar4 = "\x1B\x64\x04"sv;
constexpr std::string_view kCortar = "\x1B\x69"sv;

// Characters (code points) of a UTF-8 text.
std::size_t Largura(std::string_view s) { return static_cast<std::size_t>(g_utf8_strlen(s.data(), static_cast<gssize>(s.size()))); }

// The first `n` characters of a UTF-8 text.
std::string_view Prefixo(std::string_view s, std::size_t n) {
  // Steps over whole characters, so a multi-byte letter is never split. `n` must not exceed the
  // characters in `s`; Quebrar calls it only for words longer than `n`.
  const char* fim = g_utf8_offset_to_pointer(s.data(), static_cast<glong>(n));
  return s.substr(0, static_cast<std::size_t>(fim - s.data()));
}

// The text in lines of at most `w` characters, broken at spaces; a word longer than a line is
// cut into pieces.
std::vector<std::string> Quebrar(std::string_view texto, std::size_t w) {
  // `w` must be above zero, or the loop that cuts long words would never shrink the word.
  std::vector<std::string> linhas;
  std::string linha;
  std::size_t at = 0;
  while (true) {
    at = texto.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) break;
    // min turns npos, meaning no space follows, into the end of the text.
    const std::size_t fim = std::min(texto.find_first_of(" \t\r\n", at), texto.size());
    std::string_view palavra = texto.substr(at, fim - at);
    at = fim;
    const std::size_t n = Largura(linha);
    // The 1 is the joining space: at width 10, "Total" and "geral" need 5 + 1 + 5 = 11, so "geral"
    // starts a new line.
    if (!linha.empty() && n + 1 + Largura(palavra) <= w) {
      linha.push_back(' ');
      linha.append(palavra);
      continue;
    }
    if (!linha.empty()) linhas.push_back(std::move(linha));
    linha.clear();
    // A 70-character word at width 32 gives lines of 32 and 32; the remaining 6 start a line that
    // later words may still join.
    while (Largura(palavra) > w) {
      const std::string_view pedaco = Prefixo(palavra, w);
      linhas.emplace_back(pedaco);
      palavra.remove_prefix(pedaco.size());
    }
    linha.assign(palavra);
  }
  if (!linha.empty()) linhas.push_back(std::move(linha));
  return linhas;
}

// The receipt being written: text in UTF-8 until Fim() transcodes it line by line.
class Recibo {
 public:
  explicit Recibo(std::size_t colunas) : w_(colunas) {}

  void Comando(std::string_view bytes) { out_.append(bytes); }
  void Texto(std::string_view texto) {
    for (const std::string& linha : Quebrar(texto, w_)) Linha(linha);
  }
  // An empty text returns early, so no bold commands are sent around nothing.
  void Negrito(std::string_view texto) {
    if (texto.empty()) return;
    Comando(kNegritoLiga);
    Texto(texto);
    Comando(kNegritoDesliga);
  }
  void Separador() { Linha(std::string(w_, '-')); }
  // Label on the left, value on the right; when both do not fit, the value on a line of its own.
  void DuasColunas(std::string_view esquerda, std::string_view direita) {
    const std::size_t e = Largura(esquerda), d = Largura(direita);
    // At least one space must separate the two. In 32 columns, two texts of 5 characters get 32 -
    // 5 - 5 = 22 spaces between them.
    if (e + 1 + d <= w_) {
      Linha(std::string(esquerda) + std::string(w_ - e - d, ' ') + std::string(direita));
      return;
    }
    Texto(esquerda);
    // min keeps the unsigned subtraction from wrapping when the value is wider than the paper;
    // such a value is written without padding.
    Linha(std::string(w_ - std::min(d, w_), ' ') + std::string(direita));
  }
  // The printer's QR code (model 2, error correction M) of `dados`.
  void QRCode(std::string_view dados) {
    const char modulo = w_ >= 48 ? 6 : 4;
    out_.append("\x1D\x28\x6B\x04\x00\x31\x41\x32\x00"sv);          // model 2
    out_.append("\x1D\x28\x6B\x03\x00\x31\x43"sv).push_back(modulo);  // module size
    out_.append("\x1D\x28\x6B\x03\x00\x31\x45\x31"sv);              // error correction M
    // The length covers the data and the 3 bytes sent just before it, low byte first: 300 bytes of
    // data give 303, sent as 2F 01. Two bytes can express at most 65535.
    const std::size_t n = dados.size() + 3;
    out_.append("\x1D\x28\x6B"sv);
    out_.push_back(static_cast<char>(n & 0xFF));
    out_.push_back(static_cast<char>((n >> 8) & 0xFF));
    out_.append("\x31\x50\x30"sv).append(dados);                    // store
    out_.append("\x1D\x28\x6B\x03\x00\x31\x51\x30"sv);              // print
    out_.push_back('\n');
  }
  // Callable only on an expiring object, because it moves the buffer out and leaves the receipt
  // spent.
  std::string Bytes() && { return std::move(out_); }

 private:
  // One line of at most w_ characters, in code page 860 (a character it lacks prints as "?").
  void Linha(std::string_view utf8) {
    gsize escritos = 0;
    gchar* cp = g_convert_with_fallback(utf8.data(), static_cast<gssize>(utf8.size()), "IBM860", "UTF-8", "?", nullptr,
                                        &escritos, nullptr);
    // The conversion returns null when it fails, for example on invalid UTF-8. Then ASCII bytes
    // are kept and every other byte becomes "?", so a two-byte letter prints as two.
    if (cp != nullptr) {
      out_.append(cp, escritos);
      g_free(cp);
    } else {
      for (unsigned char c : utf8) out_.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    out_.push_back('\n');
  }

  std::size_t w_;
  std::string out_;
};

// Writes one complete copy. Texto and Negrito produce no line for an empty field, so absent data
// needs no test here. Alignment lasts until changed, hence the return to the left before the item
// columns.
void Via(Recibo& r, const Danfce& d, std::string_view via) {
  r.Comando(kCentro);
  r.Negrito(d.Emitente);
  r.Texto(d.Fantasia);
  r.Texto(d.CNPJ);
  r.Texto(d.Endereco);
  r.Texto(d.Fone);
  r.Texto(d.IE);
  r.Texto(kTituloDanfce);
  for (const std::string& aviso : d.Avisos) r.Negrito(aviso);
  if (d.Cancelada) r.Negrito("NOTA CANCELADA");
  r.Negrito(via);
  r.Comando(kEsquerda);
  r.Separador();
  r.Texto("Código Descrição");
  r.DuasColunas("Qtde Un x Vl Unit", "Vl Total");
  r.Separador();
  for (const ItemDanfce& item : d.Itens) {
    r.Texto(item.Codigo + " " + item.Descricao);
    r.DuasColunas(fmt::format("  {} {} x {}", item.Quantidade, item.Unidade, item.ValorUnitario), item.ValorTotal);
  }
  r.Separador();
  r.DuasColunas(d.QuantidadeItens.Rotulo, d.QuantidadeItens.Valor);
  for (const LinhaValor& t : d.Totais) r.DuasColunas(t.Rotulo, t.Valor);
  r.Separador();
  r.DuasColunas("FORMA PAGAMENTO", "VALOR PAGO R$");
  for (const LinhaValor& p : d.Pagamentos) r.DuasColunas(p.Rotulo, p.Valor);
  r.Separador();
  r.Comando(kCentro);
  r.Texto("Consulte pela chave de acesso em:");
  r.Texto(d.UrlConsulta);
  r.Texto(d.Chave);
  r.Negrito(d.Consumidor);
  r.Separador();
  r.Texto(d.Identificacao);
  r.Texto(d.Emissao);
  r.Texto(d.Protocolo);
  r.Texto(d.DataAutorizacao);
  if (!d.QrCode.empty()) r.QRCode(d.QrCode);
  r.Texto(d.Tributos);
  r.Comando(kEsquerda);
  if (!d.InfCpl.empty()) {
    r.Separador();
    r.Texto(d.InfCpl);
  }
  // The paper is fed before the cut so that the last printed lines are past the blade.
  r.Comando(kAvancar4);
  r.Comando(kCortar);
}

}  // namespace

// This check also gives Recibo the non-zero width that its line breaking relies on.
bool ColunasValidas(int colunas) { return colunas == 32 || colunas == 48; }

Result<std::string> NFCeToESCPos(std::string_view xml, int colunas) {
  if (!ColunasValidas(colunas)) return Failf("número de colunas inválido: {} (use 32 ou 48)", colunas);
  auto nota = LerNotaRecibo(xml);
  if (!nota) return Fail(std::move(nota.error()));
  // A note without a protocol is still printed; the model is then built with a null pointer in its
  // place.
  const Danfce d = MontarDanfce(nota->NFe, nota->Prot ? &*nota->Prot : nullptr);
  Recibo r(static_cast<std::size_t>(colunas));
  // Reset comes first because it would undo a code page chosen earlier. Both commands are sent
  // once and serve all copies.
  r.Comando(kIniciar);
  r.Comando(kPaginaCodigo860);
  for (const std::string& via : d.Vias) Via(r, d, via);
  return std::move(r).Bytes();
}

}  // namespace tucano::receipt
