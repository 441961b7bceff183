#pragma once
// The store of every fiscal document the service writes: send logs, answers, queries, events,
// voidings, contingency notes and recipient documents. Callers speak of (CNPJ, key, kind,
// attempt) and never of paths, so that another back end (a database) can keep them.
//
// Its rules: a stored document is never replaced (a later attempt of the same kind and key gets
// its own number); every write is whole and durable before the call returns; every attempt of a
// key can be listed; work on one key is serialised by a lease with a time limit.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::store {

enum class Tipo {
  Envio,                // the note as sent, inside an nfeProc without protocol
  Retorno,              // the authorisation answer
  Consulta,             // a protocol-query answer
  Cancelamento,         // the signed cancellation event as sent
  RetornoCancelamento,  // the event service's answer
  ProcCancelamento,     // the registered cancellation: procEventoNFe
  Inutilizacao,         // the signed inutNFe as sent (the key is a range, see ChaveFaixa)
  RetornoInutilizacao,  // the voiding answer (the key is a range)
  Contingencia,         // a signed offline-contingency note
  Destinatario,         // the recipient document nfeProc
  Fila,                 // the sender's bookkeeping of a key or range (tries, last error, next try)
  NaoEnviado,           // why send attempt N, made for a point of sale, certainly never left (as attempt N)
};

// One document's identity without its attempt: issuer, access key (or range) and kind.
struct Ref {
  std::string CNPJ;
  std::string Chave;
  store::Tipo Tipo{};
};

struct Documento {
  int Tentativa = 0;  // 1 for the first attempt
  std::string Dados;
};

// One kind of one key (or range) in an issuer's catalogue: its stored attempt numbers, ascending.
struct Catalogado {
  std::string Chave;
  store::Tipo Tipo{};
  std::vector<int> Tentativas;
};

// What a write does when the kind already holds documents of that key.
enum class Regra {
  Nova,         // always a new attempt
  SeDiferente,  // bytes equal to a stored attempt: nothing written, that attempt answered
  Unica,        // only one document: equal bytes answer it, different bytes fail kCodigoConflito
};

struct Novo {
  store::Ref Ref;
  std::string_view Dados;
  store::Regra Regra = store::Regra::Nova;
  int Tentativa = 0;  // the attempt number wanted (the answer of attempt N as N); 0 = the next one
};

// Error codes of this package (Error::Code()).
inline constexpr int kCodigoConflito = 409001;  // a document that may exist once holds other bytes
inline constexpr int kCodigoOcupado = 409002;   // the key's lease was not granted in time
inline constexpr int kCodigoIndisponivel = 503003;  // the store's database cannot be reached now

// The name of a voiding range: "<cnpj>_<ano>_inut_<serie>_<nIni>_<nFin>".
std::string ChaveFaixa(std::string_view cnpj, std::string_view ano, std::string_view serie, std::string_view nIni,
                       std::string_view nFin);

// Held while one operation works on one key; released when destroyed.
class Arrendamento {
 public:
  Arrendamento() = default;
  explicit Arrendamento(std::function<void()> liberar) : liberar_(std::move(liberar)) {}
  Arrendamento(Arrendamento&& o) noexcept : liberar_(std::exchange(o.liberar_, nullptr)) {}
  Arrendamento& operator=(Arrendamento&&) = delete;
  Arrendamento(const Arrendamento&) = delete;
  ~Arrendamento() {
    if (liberar_) liberar_();
  }

 private:
  std::function<void()> liberar_;
};

class Armazem {
 public:
  virtual ~Armazem() = default;

  // Whether documents of this kind are kept with this configuration (their root may be unset).
  virtual bool Guarda(Tipo tipo) const = 0;

  // Stores the documents of one step, each whole and durable before the call returns (one
  // flush per document and one per place written). Returns the attempt number of each. Fails,
  // before anything is written, for a key or CNPJ that cannot name a document or
  // kCodigoConflito ("<tipo> já guardado para a chave <chave> com outro conteúdo"); a document
  // the system refuses does not stop the others of the step, and the first failure is returned.
  [[nodiscard]] virtual Result<std::vector<int>> Gravar(std::span<const Novo> docs) = 0;

  // Every stored attempt of the document, in attempt order (empty when none).
  [[nodiscard]] virtual Result<std::vector<Documento>> Listar(const Ref& ref) const = 0;

  // The bytes of one stored attempt; nothing when that attempt is not stored.
  [[nodiscard]] virtual Result<std::optional<std::string>> Ler(const Ref& ref, int tentativa) const = 0;

  // Everything stored for `cnpj` without its bytes, read in one pass: one entry per kind kept
  // (Guarda) and key (or voiding range) holding at least one attempt, sorted by key and then by
  // kind; empty when none.
  [[nodiscard]] virtual Result<std::vector<Catalogado>> Catalogo(std::string_view cnpj) const = 0;

  // Where the attempt is (or would be) kept, for messages.
  virtual std::string Local(const Ref& ref, int tentativa) const = 0;

  // The lease of (cnpj, chave) for this process's work; waits at most `limite` for another
  // holder and then fails kCodigoOcupado "nota em processamento: chave <chave>".
  [[nodiscard]] virtual Result<Arrendamento> Arrendar(std::string_view cnpj, std::string_view chave,
                                                      std::chrono::milliseconds limite) = 0;
};

// How long an operation waits for the lease of its key.
inline constexpr std::chrono::seconds kEsperaArrendamento{60};

// The store of an operation: the shared one when the process has one (see Compartilhar), else
// the filesystem under the configuration's DiretorioLog, DiretorioXmlContingencia and
// DiretorioXmlDestinatario, each joined with the CNPJ (see armazem_arquivos.hpp).
std::shared_ptr<Armazem> Abrir(const config::ConfigNfce& cfg);

// Makes `a` (a database every instance of a fleet shares) the store of every configuration
// from now on; nullptr goes back to each configuration's folders. Set at start.
void Compartilhar(std::shared_ptr<Armazem> a);

// The shared store, or nullptr when documents live in each configuration's folders.
std::shared_ptr<Armazem> Compartilhado();

// One write (Gravar of one document); the attempt number.
[[nodiscard]] Result<int> GravarUm(Armazem& a, const Novo& doc);

}  // namespace tucano::store
