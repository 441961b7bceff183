#pragma once
// Serialises the work on one access key inside the process: two requests for the same key
// run one after the other; requests for other keys are not held.
#include <memory>
#include <string>

namespace tucano::function {

class TravaChave {
 public:
  // Waits until no other TravaChave holds `chave`, then holds it until destroyed.
  explicit TravaChave(std::string chave);
  ~TravaChave();
  TravaChave(const TravaChave&) = delete;
  TravaChave& operator=(const TravaChave&) = delete;

  struct Entrada;  // one key's mutex and the number of its holders and waiters

 private:
  std::string chave_;
  std::shared_ptr<Entrada> entrada_;
};

}  // namespace tucano::function
