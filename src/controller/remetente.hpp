#pragma once
// The background sender: a thread that makes a pass (controller::Passo) over what waits in the
// store every OpcoesFila::Intervalo (the first one interval after it starts), with the configuration the
// service holds in memory at that moment (nothing is done while it has no CNPJ, no certificate
// or no document type).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "config/config.hpp"
#include "controller/pendentes.hpp"

namespace tucano::controller {

class Remetente {
 public:
  Remetente(std::function<config::ConfigNfce()> configuracao, OpcoesFila opcoes);
  // Stops the thread, waiting for the try in progress to end.
  ~Remetente();
  Remetente(const Remetente&) = delete;
  Remetente& operator=(const Remetente&) = delete;

 private:
  void Rodar();

  std::function<config::ConfigNfce()> configuracao_;
  OpcoesFila opcoes_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool parar_ = false;
  std::thread thread_;
};

}  // namespace tucano::controller
