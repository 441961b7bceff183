/*
 * Builds, extracts and checks access keys, CNPJs and CPFs, with DigVerificador as the one
 * modulo-11 routine behind them. PreencherChave feeds a note's fields to GerarNFeId, which takes
 * year and month from GetAnoNFe, joins the parts and appends the digit; the result goes back into
 * the note as Id and cDV. GetChaveNFe goes the other way, from stored XML to the bare text of the
 * Id, without judging it. The validators test length and character classes first and only then
 * recompute check digits.
 */
#include "function/access_key.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "function/data_atual.hpp"
#include "model/cnpj.hpp"
#include "model/nfe.hpp"
#include "model/sefaz.hpp"
#include "model/xml.hpp"

namespace tucano::function {
namespace {

// serie and nNF as integers: 0 when the text is not a decimal integer, the nearest limit
// of the 64-bit range when it is beyond it.
std::int64_t ParteNumerica(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  // The whole text is checked before parsing because from_chars stops at the first foreign
  // character: "12a" would otherwise give 12, not 0.
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  std::int64_t value = 0;
  // from_chars accepts a leading minus but no plus, so the plus is stepped over.
  const auto r = std::from_chars(text.data() + (text.front() == '+'), text.data() + text.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return value;
}

bool Digito(char c) { return c >= '0' && c <= '9'; }
bool DigitoOuMaiuscula(char c) { return Digito(c) || (c >= 'A' && c <= 'Z'); }

// Whether every character of s[from, to) passes `ok`.
template <class Pred>
bool Todos(std::string_view s, std::size_t from, std::size_t to, Pred ok) {
  for (std::size_t i = from; i < to; ++i) {
    if (!ok(s[i])) return false;
  }
  return true;
}

// The 43 characters before the check digit: [0-9]{6}[0-9A-Z]{12}[0-9]{25}.
bool FormatoCorpoChave(std::string_view corpo) {
  return corpo.size() == 43 && Todos(corpo, 0, 6, Digito) && Todos(corpo, 6, 18, DigitoOuMaiuscula) &&
         Todos(corpo, 18, 43, Digito);
}

// Whether the last `n` digits of `doc` are the check digits of what precedes them.
bool DigitosConferem(std::string_view doc, std::size_t n, int pesoMaximo) {
  // Each check digit is computed over all that precedes it, earlier check digits included: for a
  // CPF (n = 2) the first pass covers 9 digits, the second 10. doc must have at least n
  // characters, or the start index wraps round.
  for (std::size_t k = doc.size() - n; k < doc.size(); ++k) {
    auto dv = DigVerificador(doc.substr(0, k), pesoMaximo);
    if (!dv || (*dv)[0] != doc[k]) return false;
  }
  return true;
}

}  // namespace

Result<void> PreencherChave(model::InfNFe& infNFe) {
  // Upper-casing comes first because DigVerificador refuses lower-case letters; it stays done even
  // when building the key then fails.
  model::CNPJsEmMaiusculas(infNFe);
  model::Ide& ide = *infNFe.Ide;
  const model::Emit& emit = *infNFe.Emit;
  auto id = GerarNFeId(ide.CUF, ide.DhEmi, emit.CNPJ.empty() ? emit.CPF : emit.CNPJ, ide.Mod, ide.Serie, ide.NNF,
                       ide.TpEmis, ide.CNF);
  if (!id) return Fail(std::move(id.error()));
  infNFe.Id = "NFe" + id->Chave;
  ide.CDV = std::move(id->DV);
  return {};
}

Result<std::string> DigVerificador(std::string_view digitos, int pesoMaximo) {
  int peso = 2;
  std::int64_t soma = 0;
  for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
    if (!DigitoOuMaiuscula(*it)) {
      return Failf("{:?} contém caractere que não é dígito decimal nem letra maiúscula", digitos);
    }
    // For "12" the sum is 2*2 + 1*3 = 7, the remainder 7 and the digit 11 - 7 = 4.
    soma += (*it - '0') * peso;
    if (++peso > pesoMaximo) peso = 2;
  }
  const int resto = static_cast<int>(soma % 11);
  // Remainders 0 and 1 would give 11 and 10, which do not fit in one character.
  return std::string(1, resto < 2 ? '0' : static_cast<char>('0' + 11 - resto));
}

Result<std::string> GetAnoNFe(std::string_view dhEmi, std::string_view cUF) {
  std::string agora;
  if (dhEmi.empty()) {
    // agora owns the text that dhEmi views from here on, so it must outlive the substr calls
    // below.
    agora = GetDataAtual(cUF);
    dhEmi = agora;
  }
  if (dhEmi.size() < 7) return Failf("data de emissão {:?} curta demais para dar o ano e o mês", dhEmi);
  std::string aamm(dhEmi.substr(2, 2));
  aamm.append(dhEmi.substr(5, 2));
  return aamm;
}

Result<ChaveAcesso> GerarNFeId(std::string_view cUF, std::string_view dhEmi, std::string_view documento,
                               std::string_view mod, std::string_view serie, std::string_view nNF,
                               std::string_view tpEmis, std::string_view cNF) {
  constexpr std::string_view kContexto = "chave de acesso inválida";
  auto aamm = GetAnoNFe(dhEmi, cUF);
  if (!aamm) return Fail(Error::Wrap(std::move(aamm.error()), kContexto));
  // A CPF takes the 14 positions of the issuer's document zero-filled on the left.
  const std::string_view zeros = documento.size() == 11 ? "000" : "";
  // The widths are minimums: serie 1 becomes "001", but 1234 keeps its four digits and lengthens
  // the key. A negative number keeps its minus sign, which DigVerificador then refuses.
  std::string corpo = fmt::format("{}{}{}{}{}{:03}{:09}{}{}", cUF, *aamm, zeros, documento, mod,
                                  ParteNumerica(serie), ParteNumerica(nNF), tpEmis, cNF);
  auto dv = DigVerificador(corpo, 9);
  if (!dv) return Fail(Error::Wrap(std::move(dv.error()), kContexto));
  corpo.append(*dv);
  return ChaveAcesso{std::move(corpo), std::move(*dv)};
}

std::string GetChaveNFe(std::string_view xml) {
  std::string id;
  auto proc = model::FromXML<model::NfeProc>(xml);
  if (proc && proc->NFe) {
    if (!proc->NFe->InfNFe) return {};
    id = std::move(proc->NFe->InfNFe->Id);
  } else {
    // Text that is no nfeProc, or one without a note inside, is read a second time as a bare NFe.
    auto nfe = model::FromXML<model::NFe>(xml);
    if (!nfe) return nfe.error().Message();
    if (!nfe->InfNFe) return {};
    id = std::move(nfe->InfNFe->Id);
  }
  if (id.size() > 2 && id.starts_with("NFe")) id.erase(0, 3);
  return id;
}

Result<void> ConferirFormatoChave(std::string_view chave) {
  constexpr std::string_view kContexto = "chave de acesso inválida";
  if (chave.size() != 44) return Failf("{}: {:?} tem {} caracteres, em vez de 44", kContexto, chave, chave.size());
  if (!FormatoCorpoChave(chave.substr(0, 43)) || !Digito(chave[43])) {
    return Failf("{}: {:?} tem letra fora das posições 7 a 20 (CNPJ do emitente)", kContexto, chave);
  }
  return {};
}

bool ChaveNFeValida(std::string_view chave) {
  return chave.size() == 44 && FormatoCorpoChave(chave.substr(0, 43)) && DigitosConferem(chave, 1, 9);
}

bool CNPJValido(std::string_view cnpj) {
  return cnpj.size() == 14 && Todos(cnpj, 0, 12, DigitoOuMaiuscula) && Todos(cnpj, 12, 14, Digito) &&
         DigitosConferem(cnpj, 2, 9);
}

bool CPFValido(std::string_view cpf) {
  return cpf.size() == 11 && Todos(cpf, 0, 11, Digito) && DigitosConferem(cpf, 2, 11);
}

}  // namespace tucano::function
