#pragma once
// The database adapter: the only file that sees libpq. Connections that run one statement at a
// time with text or binary parameters, and a pool of idle connections shared by threads.
//
// Every result column comes back in binary form, so a text or bytea column is its bytes as
// they are (a number is selected as text: "tentativa::text").
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::store::pg {

// Error::Code() of a statement that waited longer than its lock_timeout for a lock.
inline constexpr int kCodigoEsperaEsgotada = 55003;

struct Param {
  std::string_view Valor;
  bool Bytes = false;  // true: a bytea sent as raw bytes; false: text
};

struct Resultado {
  std::vector<std::vector<std::string>> Linhas;
  long Afetadas = 0;  // rows inserted, updated or deleted
};

class Conexao {
 public:
  ~Conexao();
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;

  // Connects (the password as libpq reads it: in the conninfo, PGPASSWORD or ~/.pgpass). Fails
  // "não foi possível conectar ao banco de dados <conninfo without password>: <reason>" with
  // store::kCodigoIndisponivel.
  [[nodiscard]] static Result<std::unique_ptr<Conexao>> Abrir(const std::string& conninfo);

  // Runs one statement; fails "banco de dados: <reason>", with store::kCodigoIndisponivel when
  // the connection is lost.
  [[nodiscard]] Result<Resultado> Exec(std::string_view sql, std::span<const Param> params = {});

  // Connected and outside any transaction: fit to be lent again. Reads what the server sent
  // meanwhile, so a connection the server closed is seen here without a round trip.
  bool Livre();

  // Found closed by the server at the first statement since it was lent: that statement did
  // nothing, and the work may start over on another connection.
  bool PerdidaNoInicio() const;

 private:
  friend class Pool;
  struct Impl;
  explicit Conexao(std::unique_ptr<Impl> p);
  std::unique_ptr<Impl> p_;
};

// The connection string as it may be logged: every option but the password, as key='value'.
std::string SemSenha(const std::string& conninfo);

// Idle connections kept for reuse, at most `ociosas`; a connection is opened when none is idle,
// so a caller never waits for another to return one. Made with std::make_shared (a lent
// connection keeps its pool alive).
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(std::string conninfo, std::size_t ociosas) : conninfo_(std::move(conninfo)), max_(ociosas) {}

  // A lent connection; given back when destroyed, unless it is no longer Livre().
  class Emprestada {
   public:
    Emprestada(std::shared_ptr<Pool> pool, std::unique_ptr<Conexao> c) : pool_(std::move(pool)), c_(std::move(c)) {}
    Emprestada(Emprestada&&) noexcept = default;
    Emprestada& operator=(Emprestada&&) = delete;
    ~Emprestada();
    Conexao* operator->() const { return c_.get(); }
    Conexao& operator*() const { return *c_; }
    // Closes it instead of giving it back (its session holds something it could not undo).
    void Descartar() { c_.reset(); }

   private:
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Conexao> c_;
  };

  [[nodiscard]] Result<Emprestada> Pegar();

 private:
  std::string conninfo_;
  std::size_t max_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conexao>> ociosas_;
};

}  // namespace tucano::store::pg
