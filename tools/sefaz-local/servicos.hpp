#pragma once
// The five web services of the local authority and its control paths.
//
//   POST /ws/NFeAutorizacao4 | NFeConsultaProtocolo4 | NFeStatusServico4 |
//        NFeRecepcaoEvento4 | NFeInutilizacao4        SOAP 1.2, the NF-e 4.00 messages
//   POST   /controle/falha?servico=S&vezes=N   program faults (body: the list of falhas.hpp)
//   DELETE /controle/falha                     clear programmed faults
//   POST   /controle/csc                       register a CSC: {"CNPJ","idToken","CSC"}
//
// Each service first checks what a real authority checks (envelope and namespaces, the
// official schema, the XML signature, the access key, the environment, the transmitter's
// certificate against the issuer, the QR code) and then answers from and into the state.
#include <string>
#include <string_view>

#include "estado.hpp"
#include "falhas.hpp"
#include "servidor.hpp"
#include "xml.hpp"

namespace tucano::sefazlocal {

struct Autoridade {
  Estado& Dados;
  Programacao Falhas;
};

// The answer to one request (faults applied, delay included).
Resposta Atender(Autoridade& a, const Pedido& p);

// Inner answers (the XML inside nfeResultMsg) of each service, for the message `msg` (the
// first element of nfeDadosMsg, as its own document) and the transmitter's certificate CNPJ.
// A rejection is an answer; an error (the state could not be written) becomes HTTP 500.
[[nodiscard]] Result<std::string> Autorizacao(Autoridade& a, const std::string& msg, const std::string& cnpjCert, const Falha& f);
[[nodiscard]] Result<std::string> ConsultaProtocolo(Autoridade& a, const std::string& msg, const Falha& f);
[[nodiscard]] Result<std::string> StatusServico(const std::string& msg, const Falha& f);
[[nodiscard]] Result<std::string> RecepcaoEvento(Autoridade& a, const std::string& msg, const std::string& cnpjCert, const Falha& f);
[[nodiscard]] Result<std::string> Inutilizacao(Autoridade& a, const std::string& msg, const std::string& cnpjCert, const Falha& f);

// The QR code of an NFC-e (infNFeSupl/qrCode) against the note: "" when it is right, else
// "<cStat>|<xMotivo>". Layout 2.00 is authenticated with the CSC registered for the issuer.
std::string ConferirQRCode(const Estado& e, const No& nfe, std::string_view chave);

// The endpoint table (JSON, the shape of the built-in tables) that points the six 4.00
// services of every UF at https://127.0.0.1:<porta>/ws/<service>.
std::string TabelaServidores(int porta);

}  // namespace tucano::sefazlocal
