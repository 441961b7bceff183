#pragma once
// Receipt fixtures: the sample note (tests/data/nfce_sample_infnfe.xml) signed through the
// signing pipeline with the test certificate, with as many items as a test wants, and
// wrapped with an authorisation protocol.
#include <string>

#include "config/config.hpp"
#include "function/assinatura.hpp"
#include "model/nfe.hpp"
#include "model/sefaz.hpp"
#include "model/xml.hpp"
#include "services/assinar_xml.hpp"
#include "support/test_certs.hpp"

namespace tucano::testing {

inline std::string AmostraInfNFe() {
  return LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml");
}

// The sample with its items replaced by `itens` copies of the first one (codes and names
// numbered from 1: "PRODUTO 1" ...).
inline std::string AmostraComItens(int itens) {
  std::string xml = AmostraInfNFe();
  const auto inicio = xml.find("<det nItem=\"1\">");
  const auto fim = xml.rfind("</det>") + 6;
  const std::string primeiro = xml.substr(inicio, xml.find("</det>", inicio) + 6 - inicio);
  std::string dets;
  for (int i = 1; i <= itens; ++i) {
    std::string d = primeiro;
    d.replace(d.find("nItem=\"1\""), 9, "nItem=\"" + std::to_string(i) + "\"");
    d.replace(d.find("<cProd>7891000100103"), 20, "<cProd>" + std::to_string(7891000100000 + i));
    d.replace(d.find("CAFE TORRADO E MOIDO 500G"), 25, "PRODUTO " + std::to_string(i));
    dets += d;
  }
  xml.replace(inicio, fim - inicio, dets);
  return xml;
}

inline config::ConfigNfce ConfigAssinatura() {
  config::ConfigNfce c;
  c.NFE.Documento = "NFCE";
  c.NFE.UF = "PR";
  c.NFE.Ambiente = "2";
  c.NFE.TokenNFCe = "CSC-SECRETO-0123456789";
  c.NFE.IdTokenNFCe = "000001";
  c.NFE.Certificado = TestCerts::Get().Bytes("a1.pfx");
  c.NFE.SenhaCertificado = TestCerts::Get().Senha();
  return c;
}

// The same issuer with the QR code of version 3.00, which needs no CSC.
inline config::ConfigNfce ConfigAssinaturaQR3() {
  config::ConfigNfce c = ConfigAssinatura();
  c.NFE.QRcode = "3";
  c.NFE.TokenNFCe.clear();
  c.NFE.IdTokenNFCe.clear();
  return c;
}

// The infNFe signed (with its QR-code supplement), read back as a record. Aborts the test
// binary when signing fails: every receipt test needs it.
inline model::NFe Assinar(const std::string& infNFe) {
  auto assinada = services::AssinarXML(infNFe, ConfigAssinatura());
  if (!assinada) throw std::runtime_error("AssinarXML: " + assinada.error().Message());
  auto nfe = model::FromXML<model::NFe>(assinada->XML);
  if (!nfe) throw std::runtime_error("FromXML: " + nfe.error().Message());
  return std::move(*nfe);
}

// The signed note `nfe` signed again as it stands, with the certificate `pfx`: its digest and
// signature values replaced, everything else kept (what a program that edits a signed note and
// signs it itself sends). Fails with the signer's error.
inline Result<std::string> Reassinar(std::string nfe, const std::string& pfx, const std::string& senha) {
  auto v = function::ToSign(nfe, pfx, senha, "infNFe");
  if (!v) return std::unexpected(std::move(v.error()));
  for (const auto& [tag, valor] : {std::pair<std::string, std::string>{"DigestValue", v->DigestValue},
                                   {"SignatureValue", v->SignatureValue}}) {
    const auto abre = nfe.find("<" + tag);
    const auto ini = abre == std::string::npos ? abre : nfe.find('>', abre);
    const auto fim = nfe.find("</" + tag + ">");
    if (ini == std::string::npos || fim == std::string::npos) return Failf("nota sem {}", tag);
    nfe.replace(ini + 1, fim - ini - 1, valor);
  }
  return nfe;
}

// The note with an authorisation protocol (cStat 100).
inline model::NfeProc Autorizada(model::NFe nfe) {
  model::NfeProc proc;
  proc.Xmlns = "http://www.portalfiscal.inf.br/nfe";
  proc.Versao = "4.00";
  auto& inf = proc.ProtNFe.emplace().InfProt.emplace();
  proc.ProtNFe->Versao = "4.00";
  inf.TpAmb = "2";
  inf.ChNFe = nfe.InfNFe->Id.substr(3);
  inf.DhRecbto = "2024-03-15T10:31:02-03:00";
  inf.NProt = "141240000012345";
  inf.CStat = "100";
  inf.XMotivo = "Autorizado o uso da NF-e";
  proc.NFe = std::move(nfe);
  return proc;
}

}  // namespace tucano::testing
