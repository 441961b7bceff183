#include "receipt/escpos.hpp"

#include <cstdio>
#include <optional>

#include <glib.h>

#include <fmt/format.h>

#include "receipt/danfe_format.hpp"
#include "model/nfe.hpp"
#include "model/sefaz.hpp"
#include "model/xml.hpp"

namespace tucano::receipt {
namespace {

using namespace std::string_view_literals;


constexpr std::string_view kIniciar = "\x1B\x40"sv;
constexpr std::string_view kCentro = "\x1B\x61\x01"sv;
constexpr std::string_view kEsquerda = "\x1B\x61\x00"sv;
constexpr std::string_view kNegritoLiga = "\x1B\x45\x01"sv;
constexpr std::string_view kNegritoDesliga = "\x1B\x45\x00"sv;
constexpr std::string_view kAvancar4 = "\x1B\x64\x04"sv;
constexpr std::string_view kCortar = "\x1B\x69"sv;
constexpr std::string_view kSeparador = "--------------------------------\n"sv;

// C's printf, for its exact rounding of "%.0f" and "%6.2f".
template <typename... Args>
std::string Printf(const char* formato, Args... args) {
  const int n = std::snprintf(nullptr, 0, formato, args...);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, formato, args...);
  return out;
}

Result<double> Numero(std::string_view texto, std::string_view campo) {
  if (auto v = ParseDecimal(texto)) return *v;
  return Failf("error converting {} to float: número decimal inválido: {:?}", campo, texto);
}

// The text padded with spaces to at least `largura` characters (code points), never cut.
std::string Completar(std::string_view texto, std::size_t largura) {
  std::size_t caracteres = 0;
  for (unsigned char c : texto) caracteres += (c & 0xC0) != 0x80;
  std::string out(texto);
  if (caracteres < largura) out.append(largura - caracteres, ' ');
  return out;
}

char SemAcento(gunichar c) {
  if (c >= 0xC0 && c <= 0xC4) return 'A';
  if (c == 0xC7) return 'C';
  if (c >= 0xC8 && c <= 0xCB) return 'E';
  if (c >= 0xCC && c <= 0xCF) return 'I';
  if (c >= 0xD2 && c <= 0xD6) return 'O';
  if (c >= 0xD9 && c <= 0xDC) return 'U';
  if (c >= 0xE0 && c <= 0xE4) return 'a';
  if (c == 0xE7) return 'c';
  if (c >= 0xE8 && c <= 0xEB) return 'e';
  if (c >= 0xEC && c <= 0xEF) return 'i';
  if (c >= 0xF2 && c <= 0xF6) return 'o';
  if (c >= 0xF9 && c <= 0xFC) return 'u';
  return 0;
}

bool Permitido(gunichar c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '\t' ||
         c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

std::string limparTexto(std::string_view texto) {
  std::string out;
  out.reserve(texto.size());
  const char* p = texto.data();
  const char* fim = texto.data() + texto.size();
  while (p < fim) {
    const gunichar c = g_utf8_get_char_validated(p, fim - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      ++p;  // a byte that is not UTF-8 is dropped
      continue;
    }
    p = g_utf8_next_char(p);
    if (g_unichar_type(c) == G_UNICODE_NON_SPACING_MARK) continue;
    if (const char base = SemAcento(c)) {
      out.push_back(base);
    } else if (Permitido(c)) {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Result<std::string> NFCeToESCPos(std::string_view xml) {
  auto proc = model::FromXML<model::NfeProc>(xml);
  if (!proc) return Fail(std::move(proc.error()));
  std::optional<model::NFe> nfe = std::move(proc->NFe);
  if (!nfe) {
    auto bare = model::FromXML<model::NFe>(xml);
    if (bare) nfe = std::move(*bare);
  }
  if (!nfe || !nfe->InfNFe) return Fail("XML inválido: faltam dados obrigatórios (InfNFe)");
  const model::InfNFe& inf = *nfe->InfNFe;
  if (!inf.Emit) return Fail("XML inválido: faltam dados obrigatórios (emit)");
  if (!inf.Ide) return Fail("XML inválido: faltam dados obrigatórios (ide)");
  if (!inf.Total || !inf.Total->ICMSTot) return Fail("XML inválido: faltam dados obrigatórios (total/ICMSTot)");

  std::string out;
  out.append(kIniciar).append(kCentro);
  out.append(limparTexto(inf.Emit->XNome)).push_back('\n');
  out.append(kNegritoLiga).append("CNPJ: ").append(inf.Emit->CNPJ).push_back('\n');
  out.append(kNegritoDesliga).append(kEsquerda);
  out.append(kSeparador).append("Item     Qtde  Unitario   Total\n").append(kSeparador);
  for (const model::Det& det : inf.Det) {
    if (!det.Prod) continue;
    const model::Prod& prod = *det.Prod;
    auto qtde = Numero(prod.QCom, "QCom");
    if (!qtde) return Fail(std::move(qtde.error()));
    auto unitario = Numero(prod.VUnCom, "VUnCom");
    if (!unitario) return Fail(std::move(unitario.error()));
    auto total = Numero(prod.VProd, "VProd");
    if (!total) return Fail(std::move(total.error()));
    out.append(Completar(prod.XProd, 10));
    out.append(Printf(" %3.0f  R$%6.2f  R$%6.2f\n", *qtde, *unitario, *total));
  }
  out.append(kSeparador);
  auto vNF = Numero(inf.Total->ICMSTot->VNF, "VNF");
  if (!vNF) return Fail(std::move(vNF.error()));
  out.append(Printf("TOTAL: R$%.2f\n", *vNF));
  out.append(kSeparador).append("\n").append(kSeparador);
  out.append("Data de emissao: ").append(FormatDataHora(inf.Ide->DhEmi)).push_back('\n');
  out.append("Documento sem valor fiscal \n").append(kSeparador);
  out.append(kAvancar4).append(kCortar);
  return out;
}

}  // namespace tucano::receipt
