#include "function/access_key.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "function/data_atual.hpp"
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
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  std::int64_t value = 0;
  const auto r = std::from_chars(text.data() + (text.front() == '+'), text.data() + text.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return value;
}

}  // namespace

Result<std::string> DigVerificador(std::string_view digitos, int pesoMaximo) {
  int peso = 2;
  std::int64_t soma = 0;
  for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
    if (*it < '0' || *it > '9') return Failf("{:?} contém caractere que não é dígito decimal", digitos);
    soma += (*it - '0') * peso;
    if (++peso > pesoMaximo) peso = 2;
  }
  const int resto = static_cast<int>(soma % 11);
  return std::string(1, resto < 2 ? '0' : static_cast<char>('0' + 11 - resto));
}

Result<std::string> GetAnoNFe(std::string_view dhEmi) {
  std::string agora;
  if (dhEmi.empty()) {
    agora = GetDataAtual();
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
  auto aamm = GetAnoNFe(dhEmi);
  if (!aamm) return Fail(Error::Wrap(std::move(aamm.error()), kContexto));
  std::string corpo = fmt::format("{}{}{}{}{:03}{:09}{}{}", cUF, *aamm, documento, mod, ParteNumerica(serie),
                                  ParteNumerica(nNF), tpEmis, cNF);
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
    auto nfe = model::FromXML<model::NFe>(xml);
    if (!nfe) return nfe.error().Message();
    if (!nfe->InfNFe) return {};
    id = std::move(nfe->InfNFe->Id);
  }
  if (id.size() > 2 && id.starts_with("NFe")) id.erase(0, 3);
  return id;
}

bool ChaveNFeValida(std::string_view chave) {
  if (chave.size() != 44) return false;
  int peso = 2;
  std::int64_t soma = 0;
  for (std::size_t i = 43; i-- > 0;) {
    const char c = chave[i];
    const bool letraPermitida = i >= 6 && i < 18 && c >= 'A' && c <= 'Z';  // the issuer's CNPJ
    if (!letraPermitida && (c < '0' || c > '9')) return false;
    soma += (c - '0') * peso;  // a letter counts as its character code - 48
    if (++peso > 9) peso = 2;
  }
  const int resto = static_cast<int>(soma % 11);
  const char dv = resto < 2 ? '0' : static_cast<char>('0' + 11 - resto);
  return chave[43] == dv;
}

}  // namespace tucano::function
