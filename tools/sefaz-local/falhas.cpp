#include "falhas.hpp"

#include <charconv>

namespace tucano::sefazlocal {

namespace {
std::string_view Aparar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
}  // namespace

Result<Falha> LerFalha(std::string_view lista) {
  Falha f;
  while (!lista.empty()) {
    const auto virgula = lista.find(',');
    const std::string_view item = Aparar(lista.substr(0, virgula));
    lista = virgula == std::string_view::npos ? std::string_view{} : lista.substr(virgula + 1);
    if (item.empty()) continue;
    if (item.starts_with("atraso=")) {
      const std::string_view v = item.substr(7);
      int ms = -1;
      const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
      if (ec != std::errc() || p != v.data() + v.size() || ms < 0 || ms > 600000) {
        return Failf("atraso inválido: \"{}\"", v);
      }
      f.AtrasoMs = ms;
    } else if (item == "http500") {
      f.Transporte = FalhaTransporte::Http500;
    } else if (item == "soap-fault") {
      f.Transporte = FalhaTransporte::SoapFault;
    } else if (item == "malformado") {
      f.Transporte = FalhaTransporte::Malformado;
    } else if (item == "derrubar") {
      f.Transporte = FalhaTransporte::Derrubar;
    } else if (item == "lote104") {
      f.Lote104 = true;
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

void Programacao::Programar(const Falha& f, const std::string& servico, int vezes) {
  std::lock_guard<std::mutex> l(m_);
  itens_.push_back(Item{f, servico, vezes});
}

void Programacao::Limpar() {
  std::lock_guard<std::mutex> l(m_);
  itens_.clear();
}

Falha Programacao::Proxima(std::string_view servico) {
  std::lock_guard<std::mutex> l(m_);
  for (auto it = itens_.begin(); it != itens_.end(); ++it) {
    if (!it->Servico.empty() && it->Servico != servico) continue;
    Falha f = it->F;
    if (it->Restantes > 0 && --it->Restantes == 0) itens_.erase(it);
    return f;
  }
  return Falha{};
}

}  // namespace tucano::sefazlocal
