#pragma once
// The messages exchanged with the SEFAZ web services: requests (enviNFe, consSitNFe,
// consStatServ, evento, inutNFe), their answers, and the stored documents nfeProc and
// procEventoNFe. Same conventions as model/nfe.hpp; {integer} leaves are std::int64_t and
// {time} leaves model::Time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/nfe.hpp"
#include "model/signature.hpp"
#include "model/time.hpp"

namespace tucano::model {

// The namespace and local name of an element as it was read ({"", ""} for a record built
// in memory). Written only in JSON.
struct XMLName {
  std::string Space, Local;
};

// <enviNFe>
struct EnviNFe {
  std::string Xmlns, Versao, IdLote;
  std::int64_t IndSinc{};
  std::string InnerXML;
};

// <nfe:nfeDadosMsg>
struct NFeDadosMsg {
  std::optional<model::EnviNFe> EnviNFe;
};

// <infRec>
struct InfRec {
  std::string NRec, TMed;
};

// <infProt>: the authority may add up to five messages, cMsg[i] with xMsg[i].
struct InfProt {
  std::string Id, TpAmb, VerAplic, ChNFe, DhRecbto, NProt, DigVal, CStat, XMotivo;
  std::vector<std::string> CMsg, XMsg;
};

// <protNFe>
struct TProtNFe {
  std::string Versao;
  std::optional<model::InfProt> InfProt;
  std::optional<model::SignatureType> DsSignature;
};

// <retEnviNFe> (read from a root of any name)
struct TRetEnviNFe {
  std::string Versao, TpAmb, VerAplic, CStat, XMotivo, CUF, DhRecbto;
  std::optional<model::InfRec> InfRec;
  std::optional<model::TProtNFe> ProtNFe;
};

// <nfeProc> (read from a root of any name)
struct NfeProc {
  std::string Xmlns, Versao;
  std::optional<model::NFe> NFe;
  std::optional<model::TProtNFe> ProtNFe;
};

// <consSitNFe> in the NF-e namespace
struct ConsSitNFe {
  std::string Versao;
  std::int64_t TpAmb{};
  std::string XServ, ChNFe;
};

// <detEvento>
struct DetEvento {
  std::string Versao, DescEvento, NProt, XJust;
};

// <infEvento>
struct InfEvento {
  std::string Id;
  std::int64_t COrgao{};
  std::int64_t TpAmb{};
  std::string CNPJ, CPF, ChNFe, DhEvento, TpEvento, NSeqEvento, VerEvento;
  model::DetEvento DetEvento;
};

// <evento>
struct EventoNFe {
  std::string Xmlns, Versao;
  model::InfEvento InfEvento;
  std::optional<model::SignatureType> Signature;
};

// <infEvento>
struct RetInfEvento {
  std::string Id;
  std::int64_t TpAmb{};
  std::string VerAplic;
  std::int64_t COrgao{};
  std::int64_t CStat{};
  std::string XMotivo, ChNFe, TpEvento, XEvento, NSeqEvento, CNPJDest, CPFDest, EmailDest, DhRegEvento, NProt;
};

// <retEvento>
struct RetEvento {
  std::string Xmlns, Versao;
  model::RetInfEvento InfEvento;
  std::optional<model::SignatureType> Signature;
};

// <retEnvEvento> (read from a root of any name)
struct RetEnvEvento {
  std::string Xmlns, Versao, IdLote, TpAmb, VerAplic, COrgao, CStat, XMotivo;
  model::RetEvento RetEvento;
};

// <procEventoNFe>
struct ProcEventoNFe {
  std::string Versao;
  std::optional<model::EventoNFe> Evento;
  std::optional<model::RetEvento> RetEvento;
};

// <infCanc>
struct InfCanc {
  std::string Id, TpAmb, VerAplic, CStat, XMotivo, CUF, ChNFe, DhRecbto, NProt;
};

// <retCancNFe>
struct RetCancNFe {
  std::string Versao;
  std::optional<model::InfCanc> InfCanc;
  std::optional<model::SignatureType> Signature;
};

// <retConsSitNFe> in the NF-e namespace
struct RetConsSitNFe {
  model::XMLName XMLName;
  std::string Versao;
  std::int64_t TpAmb{};
  std::string VerAplic;
  std::int64_t CStat{};
  std::string XMotivo;
  std::int64_t CUF{};
  model::Time DhRecbto;
  std::string ChNFe;
  std::optional<model::TProtNFe> ProtNFe;
  std::optional<model::RetCancNFe> RetCancNFe;
  std::vector<model::ProcEventoNFe> ProcEventoNFe;
};

// <consStatServ> in the NF-e namespace
struct ConsStatServ {
  std::string Versao;
  std::int64_t TpAmb{};
  std::int64_t CUF{};
  std::string XServ;
};

// <retConsStatServ> in the NF-e namespace
struct RetConsStatServ {
  std::string Versao;
  std::int64_t TpAmb{};
  std::string VerAplic;
  std::int64_t CStat{};
  std::string XMotivo;
  std::int64_t CUF{};
  model::Time DhRecbto;
  std::int64_t TMed{};
  model::Time DhRetorno;
  std::string XObs;
};

// <infInut>
struct InfInut {
  std::string Id;
  std::int64_t TpAmb{};
  std::string XServ, CUF, Ano, CNPJ, Mod, Serie, NNFIni, NNFFin, XJust;
};

// <inutNFe>
struct InutNFe {
  std::string Xmlns, Versao;
  model::InfInut InfInut;
  std::optional<model::SignatureType> Signature;
};

// <infInut>
struct RetInfInut {
  model::XMLName XMLName;
  std::string Id;
  std::int64_t TpAmb{};
  std::string VerAplic, CStat, XMotivo, CUF, DhRecbto, Ano, CNPJ, Mod, Serie, NNFIni, NNFFin, NProt;
};

// <retInutNFe>
struct RetInutNFe {
  model::XMLName XMLName;
  std::string Versao, Xmlns;
  model::RetInfInut InfInut;
  std::optional<model::SignatureType> Signature;
};

// <nfeResultMsg>: the answer message, kept as the raw XML between its tags
struct NfeResultMsg {
  std::string InnerXML;
};

// <Body> of a SOAP answer (any prefix, any namespace)
struct SoapResultBody {
  std::optional<model::NfeResultMsg> NfeResultMsg;
};

// <Envelope> of a SOAP answer (any prefix, any namespace); other content is skipped
struct EnvelopeResult {
  model::SoapResultBody Body;
};

}  // namespace tucano::model
