/*
 * Turns a comma-separated fault list into a Falha and keeps the faults programmed for later
 * requests. Parsing touches no shared state; the programmed list and its random generator are
 * shared between requests and are used only under the mutex. Proxima takes the first entry that
 * fits a request, so the order of programming is the order of priority.
 */
#include "falhas.hpp"

#include <charconv>

namespace tucano::sefazlocal {

namespace {
// The result is a view into the caller's text, valid only as long as that text; blank input gives
// an empty view.
std::string_view Aparar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The whole text as a number in [min, max], or -1.
int Inteiro(std::string_view v, int min, int max) {
  int n = -1;
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Requires the number to reach the end of the text: "10x" stops at the x and gives -1, as does a
  // value too large for int. -1 can signal failure because the callers' minimums are 0 or 1.
  if (ec != std::errc() || p != v.data() + v.size() || n < min || n > max) return -1;
  return n;
}
}  // namespace

Result<Falha> LerFalha(std::string_view lista) {
  Falha f;
  while (!lista.empty()) {
    const auto virgula = lista.find(',');
    const std::string_view item = Aparar(lista.substr(0, virgula));
    lista = virgula == std::string_view::npos ? std::string_view{} : lista.substr(virgula + 1);
    // Tolerates doubled and trailing commas, as in "http500,,lote104,".
    if (item.empty()) continue;
    const auto igual = item.find('=');
    const std::string_view nome = item.substr(0, igual);
    const std::string_view valor = igual == std::string_view::npos ? std::string_view{} : item.substr(igual + 1);
    if (nome == "atraso" && igual != std::string_view::npos) {
      f.AtrasoMs = Inteiro(valor, 0, 600000);
      if (f.AtrasoMs < 0) return Failf("atraso inválido: \"{}\"", valor);
    } else if (nome == "visivel-apos" && igual != std::string_view::npos) {
      f.VisivelAposS = Inteiro(valor, 0, 86400);
      if (f.VisivelAposS < 0) return Failf("visivel-apos inválido: \"{}\"", valor);
    } else if (nome == "consumo-indevido" && igual != std::string_view::npos) {
      f.ConsumoIndevido = Inteiro(valor, 1, 1000);
      if (f.ConsumoIndevido < 0) return Failf("consumo-indevido inválido: \"{}\"", valor);
    } else if (item == "http500") {
      // There is one transport fault per request: in "http500,derrubar" the later one replaces the
      // earlier.
      f.Transporte = FalhaTransporte::Http500;
    } else if (item == "soap-fault") {
      f.Transporte = FalhaTransporte::SoapFault;
    } else if (item == "malformado") {
      f.Transporte = FalhaTransporte::Malformado;
    } else if (item == "derrubar") {
      f.Transporte = FalhaTransporte::Derrubar;
    } else if (item == "buraco-negro") {
      f.Transporte = FalhaTransporte::BuracoNegro;
    } else if (item == "lote104") {
      f.Lote104 = true;
    } else if (item == "lote103") {
      f.Lote103 = true;
    } else if (item == "lote105") {
      f.Lote105 = true;
    } else if (item == "paralisado") {
      f.RecusaCStat = "108";
      f.RecusaMotivo = "Serviço Paralisado Momentaneamente (curto prazo)";
    } else if (item == "paralisado-sem-previsao") {
      f.RecusaCStat = "109";
      f.RecusaMotivo = "Serviço Paralisado sem Previsão";
    } else if (item == "dh-sem-fuso") {
      f.DhSemFuso = true;
    } else if (item == "nprot17") {
      f.NProt17 = true;
    } else if (item == "cstat4") {
      f.CStat4 = true;
    } else {
      return Failf("falha desconhecida: \"{}\"", item);
    }
  }
  return f;
}

void Programacao::Programar(const Falha& f, const std::string& servico, const std::string& uf, int vezes,
                            int chance) {
  std::lock_guard<std::mutex> l(m_);
  itens_.push_back(Item{f, servico, uf, vezes, chance});
}

void Programacao::Limpar() {
  std::lock_guard<std::mutex> l(m_);
  // The generator is not reseeded, so later draws continue its sequence.
  itens_.clear();
}

Falha Programacao::Proxima(std::string_view servico, std::string_view uf) {
  std::lock_guard<std::mutex> l(m_);
  for (auto it = itens_.begin(); it != itens_.end(); ++it) {
    if (!it->Servico.empty() && it->Servico != servico) continue;
    if (!it->UF.empty() && it->UF != uf) continue;
    // Draws 0 to 99, so a chance of 30 applies on 0 to 29. Entries that don't match, or have a
    // chance of 100, draw nothing and leave the sequence undisturbed.
    if (it->Chance < 100 && std::uniform_int_distribution<int>(0, 99)(sorteio_) >= it->Chance) continue;
    // Copied first, because the erase below destroys the entry.
    Falha f = it->F;
    // An entry programmed with 0 uses is never counted down. Erasing invalidates the iterator, so
    // the loop must end here.
    if (it->Restantes > 0 && --it->Restantes == 0) itens_.erase(it);
    return f;
  }
  return Falha{};
}

}  // namespace tucano::sefazlocal
