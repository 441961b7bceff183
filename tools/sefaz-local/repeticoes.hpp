#pragma once
// Rejections of alike requests, remembered for an hour: the authority answers 656 ("consumo
// indevido") to a client that keeps sending a request it already rejected.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tucano::sefazlocal {

class Repeticoes {
 public:
  using Instante = std::chrono::steady_clock::time_point;

  // The most times `alvo` (service, transmitter and document of a request) was rejected with
  // one same cStat in the hour before `agora`.
  int Vezes(const std::string& alvo, Instante agora);
  void Registrar(const std::string& alvo, const std::string& cStat, Instante agora);

 private:
  // Drops what is older than an hour; the caller holds m_.
  std::vector<std::pair<Instante, std::string>>& Recentes(const std::string& alvo, Instante agora);

  std::mutex m_;
  std::map<std::string, std::vector<std::pair<Instante, std::string>>> itens_;
};

}  // namespace tucano::sefazlocal
