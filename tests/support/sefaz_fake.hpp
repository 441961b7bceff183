/*
 * Plays the authority over HTTPS: Tratar picks the answer by request path, and for /aut the
 * current Modo decides what happens to the invoice key found in the body. Authorised keys go into
 * one map that /cons reads back, so a test can lose an answer on /aut and still find the protocol
 * by consulting. The constructor starts the server and then writes the address file that Config
 * hands to the code under test. Tests change the public fields between requests and inspect the
 * traffic through Pedidos and NProt.
 */
#pragma once
// A stand-in tax authority for the client, service and controller tests: the five services on
// one ServidorTLS (mutual TLS with the test CA), authorised keys kept in memory, and the
// behaviour of the authorisation service chosen by the test. Also the configuration that
// points every service of "SP" (homologation) at it.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>

#include "config/config.hpp"
#include "support/test_certs.hpp"
#include "support/tls_server.hpp"

namespace tucano::testing {

// Autoriza, AutorizaSemProt, Duplicidade and Derruba record an unknown key, so a later /cons
// answers 100 for it. The other four leave the map alone, and /cons answers 217 unless the key was
// there before.
enum class ModoAutorizacao {
  Autoriza,          // 104 with protNFe 100
  AutorizaSemProt,   // authorises, answers 104 without protNFe
  Rejeita,           // protNFe 778
  RejeitaLote,       // top-level 225, no protNFe
  Duplicidade,       // protNFe 204 (the key is authorised already, or this authorises silently)
  Derruba,           // authorises, then drops the connection without answering
  Erro500,           // HTTP 500 with a SOAP fault, nothing authorised
  Fault200,          // HTTP 200 with a SOAP fault
};

// msg is inserted without escaping, so it must be well-formed XML with no declaration of its own.
// servico becomes the end of the namespace of nfeResultMsg.
inline std::string EnvelopeResposta(const std::string& servico, const std::string& msg) {
  return R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope">)"
         R"(<soap:Body><nfeResultMsg xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/)" +
         servico + "\">" + msg + "</nfeResultMsg></soap:Body></soap:Envelope>";
}

inline std::string FaultSoap() {
  return R"(<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body><soap:Fault>)"
         R"(<soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang="pt">)"
         R"(Falha interna</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>)";
}

// Returns the first capture group of the first match, so re needs a group. No match gives an empty
// string, which callers take as "absent".
inline std::string Capturar(const std::string& texto, const std::string& re) {
  std::smatch m;
  return std::regex_search(texto, m, std::regex(re)) ? m[1].str() : std::string();
}

class SefazFake {
 public:
  // The handler captures this and may use the map and mutex as soon as srv_ exists, which works
  // because srv_ is declared, and so built, after them. The address file is written in the body
  // because srv_.Url needs a constructed server.
  explicit SefazFake(const std::filesystem::path& dir)
      : srv_(TestCerts::Get().Path("server.pem").string(), TestCerts::Get().Path("server.key").string(),
             TestCerts::Get().Path("ca.pem").string(), [this](const PedidoHTTP& p) { return Tratar(p); }) {
    servidores_ = (dir / "servidores-hom.json").string();
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // constructor returns; dir must already exist. BA gets the authorisation service only, at the
    // same /aut as SP.
    std::ofstream(servidores_) << R"({"SP":{"NfeRecepcao4":")" << srv_.Url("/aut") << R"(","NfeConsulta4":")"
                               << srv_.Url("/cons") << R"(","NfeStatusServico4":")" << srv_.Url("/status")
                               << R"(","nfeRecepcaoEvento4":")" << srv_.Url("/evento") << R"(","NfeInutilizacao4":")"
                               << srv_.Url("/inut") << R"("},"BA":{"NfeRecepcao4":")" << srv_.Url("/aut") << R"("}})";
  }

  // Builds a new configuration on each call, so a test may alter its copy freely. raiz only places
  // the log and recipient directories; the address file stays in the directory given to the
  // constructor.
  config::ConfigNfce Config(const std::filesystem::path& raiz) const {
    config::ConfigNfce c;
    c.NFE.Documento = "NFCE";
    c.NFE.UF = "SP";
    c.NFE.CNPJ = "12345678000195";
    c.NFE.Ambiente = "2";
    c.NFE.Serie = "1";
    c.NFE.TokenNFCe = "CSC-SECRETO-0123456789";
    c.NFE.IdTokenNFCe = "000001";
    c.NFE.QRcode = "2";
    c.NFE.ArquivoServidoresHom = servidores_;
    c.NFE.DiretorioLog = (raiz / "log").string();
    c.NFE.DiretorioXmlDestinatario = (raiz / "dest").string();
    c.NFE.Certificado = TestCerts::Get().Bytes("a1.pfx");
    c.NFE.SenhaCertificado = TestCerts::Get().Senha();
    return c;
  }

  // Atomic because the test sets it while server threads read it. It affects /aut only; the other
  // services ignore it.
  std::atomic<ModoAutorizacao> Modo{ModoAutorizacao::Autoriza};
  // Changes only the number in the /status answer; the xMotivo text stays the same.
  std::atomic<int> CStatStatus{107};
  // Handlers read this without a lock, so set it before sending requests.
  std::string DhRecbto = "2026-12-15T10:00:00-03:00";

  ServidorTLS& Servidor() { return srv_; }
  std::vector<PedidoHTTP> Pedidos(const std::string& caminho) const {
    std::vector<PedidoHTTP> out;
    for (auto& p : srv_.Pedidos()) {
      if (p.Caminho == caminho) out.push_back(p);
    }
    return out;
  }
  // Makes the key known as authorised with this digest.
  void Autorizar(const std::string& chave, const std::string& digVal) {
    std::lock_guard lk(mu_);
    // Protocol numbers count from 1 with five padded digits: the first is 135260000000001, the
    // second 135260000000002. Calling this again for a known key replaces its digest and gives it
    // a new number.
    autorizadas_[chave] = {digVal, fmt::format("1352600000{:05}", ++seq_)};
  }
  // An empty result means the key was not authorised.
  std::string NProt(const std::string& chave) const {
    std::lock_guard lk(mu_);
    auto it = autorizadas_.find(chave);
    return it == autorizadas_.end() ? std::string() : it->second.second;
  }

 private:
  // Locks mu_ itself, and std::mutex is not recursive, so the caller must have released it. The
  // key must already be recorded: operator[] would otherwise insert a blank entry that later
  // counts as known.
  std::string Prot(const std::string& chave, const std::string& cStat, const std::string& motivo) {
    std::lock_guard lk(mu_);
    const auto& a = autorizadas_[chave];
    return R"(<protNFe versao="4.00"><infProt Id="ID)" + a.second + R"("><tpAmb>2</tpAmb><verAplic>SP-FAKE</verAplic><chNFe>)" +
           chave + "</chNFe><dhRecbto>" + DhRecbto + "</dhRecbto><nProt>" + a.second + "</nProt><digVal>" + a.first +
           "</digVal><cStat>" + cStat + "</cStat><xMotivo>" + motivo + "</xMotivo></infProt></protNFe>";
  }

  RespostaHTTP Tratar(const PedidoHTTP& p) {
    // Messages that carry chNFe are tried first, then the Id attribute of a full invoice; with
    // neither, chave is empty. The backslash in the second pattern keeps the bracket and quote
    // from ending the raw string early.
    const std::string chave = Capturar(p.Corpo, R"(<chNFe>([0-9A-Z]{44})</chNFe>)").empty()
                                  ? Capturar(p.Corpo, R"(Id="NFe([0-9A-Z]{44})\")")
                                  : Capturar(p.Corpo, R"(<chNFe>([0-9A-Z]{44})</chNFe>)");
    // Left open on purpose: each branch that uses it appends its own closing retEnviNFe.
    const std::string ret = R"(<retEnviNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><tpAmb>2</tpAmb><verAplic>SP-FAKE</verAplic>)";
    if (p.Caminho == "/aut") {
      const std::string digVal = Capturar(p.Corpo, R"(<DigestValue[^>]*>([^<]+)</DigestValue>)");
      bool conhecida;
      {
        // The lock ends with this block because Autorizar and Prot take it again. conhecida keeps
        // the state from before this request, which is what separates a first send from a repeat.
        std::lock_guard lk(mu_);
        conhecida = autorizadas_.contains(chave);
      }
      switch (Modo.load()) {
        case ModoAutorizacao::Autoriza:
          if (!conhecida) Autorizar(chave, digVal);
          // A first send gets 100. Sending the same key again gets 204 with the protocol number
          // and digest of the first send, even if the new digest differs.
          return {200, "OK", EnvelopeResposta("NFeAutorizacao4", ret + "<cStat>104</cStat><xMotivo>Lote processado</xMotivo><cUF>35</cUF><dhRecbto>" + DhRecbto + "</dhRecbto>" +
                                                                     Prot(chave, conhecida ? "204" : "100", conhecida ? "Rejeição: Duplicidade de NF-e" : "Autorizado o uso da NF-e") + "</retEnviNFe>")};
        case ModoAutorizacao::AutorizaSemProt:
          if (!conhecida) Autorizar(chave, digVal);
          // With no protNFe here, the protocol number can only be had from /cons.
          return {200, "OK", EnvelopeResposta("NFeAutorizacao4", ret + "<cStat>104</cStat><xMotivo>Lote processado</xMotivo><cUF>35</cUF></retEnviNFe>")};
        case ModoAutorizacao::Rejeita:
          return {200, "OK", EnvelopeResposta("NFeAutorizacao4", ret + "<cStat>104</cStat><xMotivo>Lote processado</xMotivo><cUF>35</cUF><protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><chNFe>" + chave +
                                                                     "</chNFe><cStat>778</cStat><xMotivo>Rejeição: Informado NCM inexistente</xMotivo></infProt></protNFe></retEnviNFe>")};
        case ModoAutorizacao::RejeitaLote:
          return {200, "OK", EnvelopeResposta("NFeAutorizacao4", ret + "<cStat>225</cStat><xMotivo>Rejeição: Falha no Schema XML</xMotivo><cUF>35</cUF><dhRecbto>" + DhRecbto + "</dhRecbto></retEnviNFe>")};
        case ModoAutorizacao::Duplicidade:
          if (!conhecida) Autorizar(chave, digVal);
          // Unlike the 204 of Autoriza, this one carries no nProt or digVal.
          return {200, "OK", EnvelopeResposta("NFeAutorizacao4", ret + "<cStat>104</cStat><xMotivo>Lote processado</xMotivo><cUF>35</cUF><protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><chNFe>" + chave +
                                                                     "</chNFe><cStat>204</cStat><xMotivo>Rejeição: Duplicidade de NF-e</xMotivo></infProt></protNFe></retEnviNFe>")};
        case ModoAutorizacao::Derruba:
          if (!conhecida) Autorizar(chave, digVal);
          // The fourth field asks for the dropped connection, so the 200 is not an answer the
          // client sees. The key was recorded just above.
          return {200, "OK", "", true};
        case ModoAutorizacao::Erro500:
          return {500, "Internal Server Error", FaultSoap()};
        case ModoAutorizacao::Fault200:
          return {200, "OK", FaultSoap()};
      }
    }
    if (p.Caminho == "/cons") {
      std::string nProt;
      {
        std::lock_guard lk(mu_);
        // contains comes first so that consulting an unknown key does not insert it. Recorded keys
        // have a non-empty number, so an empty nProt means unknown.
        if (autorizadas_.contains(chave)) nProt = autorizadas_[chave].second;
      }
      const std::string cab = R"(<retConsSitNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><tpAmb>2</tpAmb><verAplic>SP-FAKE</verAplic>)";
      if (nProt.empty()) {
        return {200, "OK", EnvelopeResposta("NFeConsultaProtocolo4", cab + "<cStat>217</cStat><xMotivo>Rejeição: NF-e não consta na base de dados da SEFAZ</xMotivo><cUF>35</cUF><dhRecbto>" + DhRecbto + "</dhRecbto><chNFe>" + chave + "</chNFe></retConsSitNFe>")};
      }
      return {200, "OK", EnvelopeResposta("NFeConsultaProtocolo4", cab + "<cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo><cUF>35</cUF><dhRecbto>" + DhRecbto + "</dhRecbto><chNFe>" + chave + "</chNFe>" + Prot(chave, "100", "Autorizado o uso da NF-e") + "</retConsSitNFe>")};
    }
    if (p.Caminho == "/status") {
      return {200, "OK", EnvelopeResposta("NFeStatusServico4", R"(<retConsStatServ xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><tpAmb>2</tpAmb><verAplic>SP-FAKE</verAplic><cStat>)" + std::to_string(CStatStatus.load()) +
                                                                 "</cStat><xMotivo>Serviço em Operação</xMotivo><cUF>35</cUF><dhRecbto>" + DhRecbto + "</dhRecbto><tMed>1</tMed></retConsStatServ>"),
              false, true};
    }
    if (p.Caminho == "/evento") {
      // Only the key and this sequence number are echoed; the type is 110111 whatever was sent.
      // The map is not touched, so /cons still answers 100 after a cancellation.
      const std::string seq = Capturar(p.Corpo, R"(<nSeqEvento>([0-9]+)</nSeqEvento>)");
      return {200, "OK", EnvelopeResposta("NFeRecepcaoEvento4", R"(<retEnvEvento xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.00"><idLote>1</idLote><tpAmb>2</tpAmb><verAplic>SP-FAKE</verAplic><cOrgao>35</cOrgao><cStat>128</cStat><xMotivo>Lote de Evento Processado</xMotivo>)"
                                                                  R"(<retEvento versao="1.00"><infEvento><tpAmb>2</tpAmb><verAplic>SP-FAKE</verAplic><cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>)" +
                                                                  chave + "</chNFe><tpEvento>110111</tpEvento><xEvento>Cancelamento</xEvento><nSeqEvento>" + seq + "</nSeqEvento><dhRegEvento>" + DhRecbto + "</dhRegEvento></infEvento></retEvento></retEnvEvento>")};
    }
    if (p.Caminho == "/inut") {
      // Fixed answer for series 1, numbers 10 to 15, year 24 and the CNPJ used in Config; the
      // request body is not compared with it.
      return {200, "OK", EnvelopeResposta("NFeInutilizacao4", R"(<retInutNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><infInut><tpAmb>2</tpAmb><verAplic>SP-FAKE</verAplic><cStat>102</cStat><xMotivo>Inutilização de número homologado</xMotivo><cUF>35</cUF><dhRecbto>)" + DhRecbto +
                                                                "</dhRecbto><ano>24</ano><CNPJ>12345678000195</CNPJ><mod>65</mod><serie>1</serie><nNFIni>10</nNFIni><nNFFin>15</nNFFin><nProt>135240000000001</nProt></infInut></retInutNFe>")};
    }
    return {404, "Not Found", ""};
  }

  std::string servidores_;
  // Guards autorizadas_ and seq_; mutable so that the const NProt can lock it.
  mutable std::mutex mu_;
  // Key to digest (first) and protocol number (second).
  std::map<std::string, std::pair<std::string, std::string>> autorizadas_;
  int seq_ = 0;
  ServidorTLS srv_;  // last: stopped (its threads joined) before the state above goes away
};

}  // namespace tucano::testing
