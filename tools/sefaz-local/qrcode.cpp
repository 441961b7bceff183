// The QR code of an NFC-e as the authority checks it.
#include <fmt/format.h>

#include <vector>

#include "function/qrcode.hpp"
#include "servicos.hpp"

namespace tucano::sefazlocal {

namespace {

std::vector<std::string> Partes(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    const auto bar = s.find('|');
    out.emplace_back(s.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    s.remove_prefix(bar + 1);
  }
}

std::string Aparado(std::string s) {
  const auto ini = s.find_first_not_of(" \t\r\n");
  if (ini == std::string::npos) return "";
  return s.substr(ini, s.find_last_not_of(" \t\r\n") - ini + 1);
}

std::string Hash(std::string_view qr) {
  return fmt::format("464|Rejeição: Código de Hash no QR-Code difere do calculado [{}]", qr);
}

}  // namespace

std::string ConferirQRCode(const Estado& e, const No& nfe, std::string_view chave) {
  const No* supl = nfe.Filho("infNFeSupl");
  const std::string qr = Aparado(supl != nullptr ? supl->Valor({"qrCode"}) : "");
  if (qr.empty()) return "394|Rejeição: Nota Fiscal sem a informação do QR-Code";
  const auto interrogacao = qr.find('?');
  const auto p = interrogacao == std::string::npos ? std::string::npos : qr.find("p=", interrogacao);
  if (p == std::string::npos) return Hash("parâmetro p ausente");
  const std::string params = qr.substr(p + 2);
  const auto campos = Partes(params);
  const No& inf = *nfe.Filho("infNFe");
  const std::string tpEmis = inf.Valor({"ide", "tpEmis"});
  const bool offline = tpEmis == "9";
  if (campos.size() < 3 || campos[0] != chave) return Hash("chave de acesso diverge da nota");
  if (campos[2] != inf.Valor({"ide", "tpAmb"})) return Hash("tpAmb diverge da nota");
  if (campos[1] == "3") {
    if (campos.size() != (offline ? 8u : 3u)) return Hash("quantidade de parâmetros da versão 3");
    return "";
  }
  if (campos[1] != "2") return Hash("versão do QR-Code não aceita");
  if (campos.size() != (offline ? 8u : 5u)) return Hash("quantidade de parâmetros da versão 2");
  if (offline) {
    const std::string dhEmi = inf.Valor({"ide", "dhEmi"});
    std::string vNF = inf.Valor({"total", "ICMSTot", "vNF"});
    if (vNF.empty()) vNF = "0.00";
    const std::string digest = nfe.Valor({"Signature", "SignedInfo", "Reference", "DigestValue"});
    auto hex = function::StrToHex(digest);
    if (dhEmi.size() < 10 || campos[3] != dhEmi.substr(8, 2)) return Hash("dia de emissão diverge da nota");
    if (campos[4] != vNF) return Hash("vNF diverge da nota");
    if (!hex || campos[5] != *hex) return Hash("digVal diverge da assinatura");
  }
  const std::string& idToken = campos[campos.size() - 2];
  const auto csc = e.CSC(inf.Valor({"emit", "CNPJ"}), idToken);
  if (!csc) return "462|Rejeição: Código Identificador do CSC no QR-Code não cadastrado na SEFAZ";
  const std::string semHash = params.substr(0, params.rfind('|'));
  if (function::Sha1Upper(semHash + *csc) != campos.back()) return Hash("hash");
  return "";
}

}  // namespace tucano::sefazlocal
