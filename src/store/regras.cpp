/*
 * Holds the name checks and error texts shared by the back ends of the store. Kinds that belong to
 * a note need a valid access key, voiding kinds need a range name, and Fila accepts either;
 * ConferirChave makes the same decision as NomeValido but explains a refusal.
 */
#include "store/regras.hpp"

#include <algorithm>

#include "function/access_key.hpp"
#include "function/armazenamento.hpp"

namespace tucano::store {
namespace {

bool ChaveDeNota(Tipo t) { return t != Tipo::Inutilizacao && t != Tipo::RetornoInutilizacao && t != Tipo::Fila; }

// A range name: letters, digits and '_' only.
bool NomeDeFaixa(std::string_view s) {
  // The explicit ranges do not depend on the locale, and they leave out '/', '.' and '-', which
  // have a meaning in the file names of the filesystem store.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  });
}

}  // namespace

// Wording for messages only; it is not what the database stores, so it may change freely.
const char* NomeTipo(Tipo t) {
  switch (t) {
    case Tipo::Envio: return "envio";
    case Tipo::Retorno: return "retorno do envio";
    case Tipo::Consulta: return "consulta";
    case Tipo::Cancelamento: return "evento de cancelamento";
    case Tipo::RetornoCancelamento: return "retorno do cancelamento";
    case Tipo::ProcCancelamento: return "cancelamento registrado";
    case Tipo::Inutilizacao: return "pedido de inutilização";
    case Tipo::RetornoInutilizacao: return "retorno da inutilização";
    case Tipo::Contingencia: return "XML de contingência";
    case Tipo::Destinatario: return "XML do destinatário";
    case Tipo::Fila: return "registro da fila de envio";
    case Tipo::NaoEnviado: return "envio que não saiu";
  }
  return "";
}

bool NomeValido(Tipo t, std::string_view chave) {
  if (ChaveDeNota(t)) return function::ChaveNFeValida(chave);
  const bool faixa = chave.find("_inut_") != std::string_view::npos;
  // "123_24_inut_1_5_9" passes for the three kinds that reach this line; a bare access key passes
  // for Fila alone.
  return NomeDeFaixa(chave) && (faixa || (t == Tipo::Fila && function::ChaveNFeValida(chave)));
}

Result<void> ConferirChave(const Ref& ref) {
  if (ChaveDeNota(ref.Tipo)) return function::ChecarChave(ref.Chave);
  // {:?} quotes and escapes the rejected name, so control characters in it cannot garble the
  // message.
  if (!NomeValido(ref.Tipo, ref.Chave)) return Failf("faixa de inutilização inválida: {:?}", ref.Chave);
  return {};
}

// Callers can recognise this case by its code, without reading the text.
Error Conflito(const Ref& ref) {
  return Error(fmt::format("{} já guardado para a chave {} com outro conteúdo", NomeTipo(ref.Tipo), ref.Chave),
               kCodigoConflito);
}

Error Ocupado(std::string_view chave) {
  return Error(fmt::format("nota em processamento: chave {}", chave), kCodigoOcupado);
}

}  // namespace tucano::store
