#pragma once
// The six web services of the local authority, at an address of their own for every state, and
// its control paths.
//
//   POST /ws/<UF>/NFeAutorizacao4 | NFeRetAutorizacao4 | NFeConsultaProtocolo4 |
//        NFeStatusServico4 | NFeRecepcaoEvento4 | NFeInutilizacao4   SOAP 1.2, NF-e 4.00
//   POST   /controle/falha?servico=S&uf=UF&vezes=N&chance=P   program faults (body: the list of
//                                                       falhas.hpp; P: percentage of requests)
//   DELETE /controle/falha                           clear programmed faults
//   POST   /controle/csc                             register a CSC: {"CNPJ","idToken","CSC"}
//
// Each service first checks what a real authority checks (envelope and namespaces, the
// official schema, the XML signature, the access key, the environment, the state of the
// address, the transmitter's certificate against the issuer, the QR code) and then answers
// from and into the state.
#include <string>
#include <string_view>

#include "estado.hpp"
#include "falhas.hpp"
#include "regras.hpp"
#include "repeticoes.hpp"
#include "servidor.hpp"
#include "xml.hpp"

namespace tucano::sefazlocal {

struct Autoridade {
  Estado& Dados;
  Regras Opcoes;
  Programacao Falhas;
  Repeticoes Rejeicoes;
};

// What a request brings besides its message.
struct Chamada {
  std::string CUF;       // IBGE code of the state whose address was called
  std::string CnpjCert;  // CNPJ of the transmitter certificate, "" when it has none
  Falha F;
};

// The answer to one request (faults applied, delay included).
Resposta Atender(Autoridade& a, const Pedido& p);

// Inner answers (the XML inside nfeResultMsg) of each service, for the message `msg` (the
// first element of nfeDadosMsg, as its own document). A rejection is an answer; an error (the
// state could not be written) becomes HTTP 500.
[[nodiscard]] Result<std::string> Autorizacao(Autoridade& a, const std::string& msg, const Chamada& c);
[[nodiscard]] Result<std::string> RetAutorizacao(Autoridade& a, const std::string& msg, const Chamada& c);
[[nodiscard]] Result<std::string> ConsultaProtocolo(Autoridade& a, const std::string& msg, const Chamada& c);
[[nodiscard]] Result<std::string> StatusServico(const std::string& msg, const Chamada& c);
[[nodiscard]] Result<std::string> RecepcaoEvento(Autoridade& a, const std::string& msg, const Chamada& c);
[[nodiscard]] Result<std::string> Inutilizacao(Autoridade& a, const std::string& msg, const Chamada& c);

// The QR code of an NFC-e (infNFeSupl/qrCode) against the note: "" when it is right, else
// "<cStat>|<xMotivo>". Layout 2.00 is authenticated with the CSC registered for the issuer.
std::string ConferirQRCode(const Estado& e, const No& nfe, std::string_view chave);

// The endpoint table (JSON, the shape of the built-in tables) that points the six 4.00
// services of every UF at https://127.0.0.1:<porta>/ws/<UF>/<service>.
std::string TabelaServidores(int porta);

}  // namespace tucano::sefazlocal
