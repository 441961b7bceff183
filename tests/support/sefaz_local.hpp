#pragma once
// Test support: runs the local tax authority (TUCANO_SEFAZ_LOCAL_EXE) on a free loopback port
// with the test certificates, and talks to it with the curl tool and a client certificate.
//
//   tucano::test::SefazLocal sefaz;                      // state in a fresh temporary directory
//   sefaz.RegistrarCSC("12345678000195", "1", "CSC...");
//   auto r = sefaz.Soap("NFeStatusServico4", envelope);  // to PR's address; r.status, r.body
//   auto s = sefaz.SoapEm("SP", "NFeStatusServico4", envelope);
//   config: ArquivoServidoresHom = sefaz.ArquivoServidores()
//
// The child is stopped (SIGTERM, by its process id) when the object goes away.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "support/server.hpp"
#include "support/test_certs.hpp"

namespace tucano::test {

// A client identity for curl: PEM certificate and key (empty: no client certificate).
struct Identidade {
  std::string Cert, Key;
};

struct RespostaHTTP {
  int curl = -1;    // exit status of curl (0 ok, 35 handshake refused, 52 empty reply, 28 timeout)
  int status = 0;   // HTTP status, 0 when none
  std::string body;
};

class SefazLocal {
 public:
  // `estado`: the state directory to use (kept), or empty for a fresh one (removed at the end);
  // `opcoes`: further flags of sefaz-local.
  explicit SefazLocal(const fs::path& estado = {}, const std::vector<std::string>& opcoes = {}) {
    const auto& certs = testing::TestCerts::Get();
    estado_ = estado.empty() ? dir_.Path() / "estado" : estado;
    servidores_ = dir_.Path() / "servidores-hom.json";
    const fs::path out = dir_.Path() / "sefaz.stdout", err = dir_.Path() / "sefaz.stderr";
    std::vector<std::string> args = {"-port", "0", "-cert", certs.Path("server.pem").string(), "-key",
                                     certs.Path("server.key").string(), "-ca", certs.Path("ca.pem").string(),
                                     "-state", estado_.string(), "-servidores", servidores_.string()};
    args.insert(args.end(), opcoes.begin(), opcoes.end());
    pid_ = Spawn(TUCANO_SEFAZ_LOCAL_EXE, args, dir_.Path(), out, err);
    for (int i = 0; i < 200 && porta_ == 0; ++i) {
      const std::string txt = Slurp(out);
      if (txt.find('\n') != std::string::npos) porta_ = std::stoi(txt);
      if (porta_ == 0) {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
          pid_ = -1;
          throw std::runtime_error("sefaz-local terminou: " + Slurp(err));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    if (porta_ == 0) throw std::runtime_error("sefaz-local não informou a porta: " + Slurp(err));
  }
  ~SefazLocal() { Parar(); }
  SefazLocal(const SefazLocal&) = delete;
  SefazLocal& operator=(const SefazLocal&) = delete;

  void Parar() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

  int Porta() const { return porta_; }
  std::string Url(const std::string& caminho) const { return "https://127.0.0.1:" + std::to_string(porta_) + caminho; }
  const fs::path& ArquivoServidores() const { return servidores_; }
  const fs::path& Estado() const { return estado_; }
  std::string Stderr() const { return Slurp(dir_.Path() / "sefaz.stderr"); }

  // The A1 test certificate (CNPJ 12345678000195).
  static Identidade A1() {
    const auto& c = testing::TestCerts::Get();
    return {c.Path("a1.pem").string(), c.Path("a1.key").string()};
  }

  // One request with curl: method, path, body, extra headers ("Name: value"), client identity.
  RespostaHTTP Pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo,
                     const std::vector<std::string>& cabecalhos = {}, const Identidade& id = A1(),
                     int tempoMaximo = 30) const {
    const fs::path arq = dir_.Path() / ("pedido-" + std::to_string(++seq_) + ".xml");
    WriteText(arq, corpo);
    std::string cmd = "curl -sS --tlsv1.2 --max-time " + std::to_string(tempoMaximo) + " -o - -w '\\n%{http_code}' -X " +
                      metodo + " --cacert " + testing::TestCerts::Get().Path("ca.pem").string();
    if (!id.Cert.empty()) cmd += " --cert " + id.Cert + " --key " + id.Key;
    for (const auto& h : cabecalhos) cmd += " -H '" + h + "'";
    cmd += " --data-binary @" + arq.string() + " '" + Url(caminho) + "' 2>/dev/null";
    const Finished f = Shell(cmd);
    RespostaHTTP r;
    r.curl = f.code;
    const auto nl = f.out.rfind('\n');
    if (nl != std::string::npos) {
      r.body = f.out.substr(0, nl);
      r.status = std::atoi(f.out.c_str() + nl + 1);
    }
    return r;
  }

  // POST of a SOAP 1.2 envelope to the address of a state's service, /ws/<uf>/<servico>.
  RespostaHTTP SoapEm(const std::string& uf, const std::string& servico, const std::string& envelope,
                      std::vector<std::string> cabecalhos = {}, const Identidade& id = A1(), int tempoMaximo = 30) const {
    cabecalhos.insert(cabecalhos.begin(), "Content-Type: application/soap+xml; charset=utf-8");
    return Pedir("POST", "/ws/" + uf + "/" + servico, envelope, cabecalhos, id, tempoMaximo);
  }
  // The same at PR's address (the state of the test notes, cUF 41).
  RespostaHTTP Soap(const std::string& servico, const std::string& envelope, std::vector<std::string> cabecalhos = {},
                    const Identidade& id = A1(), int tempoMaximo = 30) const {
    return SoapEm("PR", servico, envelope, std::move(cabecalhos), id, tempoMaximo);
  }

  // Registers the CSC of an issuer (needed for QR codes of layout 2.00).
  RespostaHTTP RegistrarCSC(const std::string& cnpj, const std::string& idToken, const std::string& csc) const {
    return Pedir("POST", "/controle/csc",
                 "{\"CNPJ\":\"" + cnpj + "\",\"idToken\":\"" + idToken + "\",\"CSC\":\"" + csc + "\"}");
  }

  // Programs faults for the next requests (servico "" = any, vezes 0 = until cleared, uf "" = any state).
  RespostaHTTP ProgramarFalha(const std::string& falhas, const std::string& servico = "", int vezes = 0,
                              const std::string& uf = "", int chance = 100) const {
    std::string q = "?vezes=" + std::to_string(vezes);
    if (!servico.empty()) q += "&servico=" + servico;
    if (!uf.empty()) q += "&uf=" + uf;
    if (chance != 100) q += "&chance=" + std::to_string(chance);
    return Pedir("POST", "/controle/falha" + q, falhas);
  }
  RespostaHTTP LimparFalhas() const { return Pedir("DELETE", "/controle/falha", ""); }

 private:
  TempDir dir_;
  fs::path estado_, servidores_;
  pid_t pid_ = -1;
  int porta_ = 0;
  mutable std::atomic<int> seq_{0};  // requests may be made from several threads
};

// The SOAP 1.2 request around a message, in the namespace of the operation's WSDL.
inline std::string EnvelopeSoap(const std::string& servico, const std::string& mensagem) {
  return "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
         "<soap12:Body><nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/" +
         servico + "\">" + mensagem + "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
}

// The NFE section of a homologation configuration for `cnpj` against `sefaz`: the test A1, the
// CSC `csc` as token 000001, the send logs under `log`, and a receipt template that does not exist
// (the flows answer the recipient XML).
inline nlohmann::json ConfigHomologacao(const SefazLocal& sefaz, const std::string& cnpj, const std::string& csc,
                                        const std::filesystem::path& log) {
  return {{"Documento", "NFCE"},
          {"UF", "PR"},
          {"CNPJ", cnpj},
          {"Ambiente", "2"},
          {"TokenNFCe", csc},
          {"IdTokenNFCe", "000001"},
          {"QRcode", "2"},
          {"ArquivoServidoresHom", sefaz.ArquivoServidores().string()},
          {"DiretorioLog", log.string()},
          {"TemplateNFCeHTML", "/nao/existe/nfce.html"},
          {"SenhaCertificado", testing::TestCerts::Get().Senha()},
          {"Certificado", core::Base64Encode(testing::TestCerts::Get().Bytes("a1.pfx"))}};
}

}  // namespace tucano::test
