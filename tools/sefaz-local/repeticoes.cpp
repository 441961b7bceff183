/*
 * Remembers which cStat each target received and when, and tells how often one code recurred
 * within the last hour.
 */
#include "repeticoes.hpp"

namespace tucano::sefazlocal {

// Drops entries an hour old or more before returning the list. Callers must hold m_ while they use
// the reference, which points into itens_.
std::vector<std::pair<Repeticoes::Instante, std::string>>& Repeticoes::Recentes(const std::string& alvo,
                                                                              Instante agora) {
  auto& lista = itens_[alvo];
  std::erase_if(lista, [agora](const auto& item) { return agora - item.first >= std::chrono::hours(1); });
  return lista;
}

int Repeticoes::Vezes(const std::string& alvo, Instante agora) {
  std::lock_guard<std::mutex> l(m_);
  std::map<std::string, int> porCStat;
  int maior = 0;
  // Codes are counted separately: 204, 539, 204 gives 2.
  for (const auto& [_, cStat] : Recentes(alvo, agora)) maior = std::max(maior, ++porCStat[cStat]);
  return maior;
}

void Repeticoes::Registrar(const std::string& alvo, const std::string& cStat, Instante agora) {
  std::lock_guard<std::mutex> l(m_);
  Recentes(alvo, agora).emplace_back(agora, cStat);
}

}  // namespace tucano::sefazlocal
