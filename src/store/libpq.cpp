/*
 * Wraps libpq connections and lends them from a pool. Exec turns each statement into rows of byte
 * strings or an Error whose code tells a lock timeout and a lost connection from other failures.
 * Pool::Pegar tests an idle connection with Livre() before lending it and opens a new one when
 * none passes; Emprestada's destructor makes the same test before giving it back. The count of
 * successful statements, reset at each loan, is what PerdidaNoInicio relies on.
 */
#include "store/libpq.hpp"

#include <libpq-fe.h>

#include <cstdlib>

#include "store/armazem.hpp"

namespace tucano::store::pg {
namespace {

// libpq ends its messages with a newline, which would break the one-line errors built from them;
// null becomes an empty string.
std::string Aparar(const char* s) {
  std::string out = s == nullptr ? "" : s;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void SemAvisos(void*, const char*) {}

}  // namespace

struct Conexao::Impl {
  PGconn* c = nullptr;
  int feitos = 0;  // statements that succeeded since it was lent
  ~Impl() { PQfinish(c); }
};

Conexao::Conexao(std::unique_ptr<Impl> p) : p_(std::move(p)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
Conexao::~Conexao() = default;

Result<std::unique_ptr<Conexao>> Conexao::Abrir(const std::string& conninfo) {
  auto p = std::make_unique<Impl>();
  p->c = PQconnectdb(conninfo.c_str());
  // PQconnectdb returns an object even when connecting fails, null only without memory, so the
  // status decides; the message is read before `p` frees the connection.
  if (p->c == nullptr || PQstatus(p->c) != CONNECTION_OK) {
    return Fail(Error(fmt::format("não foi possível conectar ao banco de dados {}: {}", SemSenha(conninfo),
                                  p->c == nullptr ? "sem memória" : Aparar(PQerrorMessage(p->c))),
                      kCodigoIndisponivel));
  }
  // The server's notices ("relation already exists, skipping") are not the service's output.
  PQsetNoticeProcessor(p->c, SemAvisos, nullptr);
  return std::unique_ptr<Conexao>(new Conexao(std::move(p)));
}

Result<Resultado> Conexao::Exec(std::string_view sql, std::span<const Param> params) {
  const std::string comando(sql);
  // Sized in advance: growing the vector later would move the strings and leave the pointers in
  // `valores` dangling.
  std::vector<std::string> textos(params.size());
  std::vector<const char*> valores(params.size());
  std::vector<int> tamanhos(params.size()), formatos(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].Bytes) {
      // Sent with its length because a bytea may contain NUL bytes; for text parameters libpq
      // ignores the length.
      valores[i] = params[i].Valor.data();
      tamanhos[i] = static_cast<int>(params[i].Valor.size());
      formatos[i] = 1;
    } else {
      textos[i] = std::string(params[i].Valor);  // a text parameter ends with NUL
      valores[i] = textos[i].c_str();
    }
  }
  std::unique_ptr<PGresult, decltype(&PQclear)> r(
      PQexecParams(p_->c, comando.c_str(), static_cast<int>(params.size()), nullptr, valores.data(),
                   tamanhos.data(), formatos.data(), 1),
      &PQclear);
  const ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    const char* estado = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    // 55P03 is PostgreSQL's lock_not_available; the server's own answer is examined before the
    // state of the connection.
    const int codigo = estado != nullptr && std::string_view(estado) == "55P03" ? kCodigoEsperaEsgotada
                       : PQstatus(p_->c) == CONNECTION_BAD                       ? kCodigoIndisponivel
                                                                                 : 0;
    return Fail(Error("banco de dados: " + Aparar(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(p_->c)), codigo));
  }
  ++p_->feitos;
  Resultado out;
  const int linhas = PQntuples(r.get()), colunas = PQnfields(r.get());
  out.Linhas.reserve(static_cast<std::size_t>(linhas));
  for (int i = 0; i < linhas; ++i) {
    auto& linha = out.Linhas.emplace_back();
    // Built from pointer and length, so NUL bytes survive; an SQL null arrives as an empty string.
    for (int j = 0; j < colunas; ++j) linha.emplace_back(PQgetvalue(r.get(), i, j), PQgetlength(r.get(), i, j));
  }
  // PQcmdTuples gives "" for commands without a row count, such as BEGIN, which atol reads as 0.
  out.Afetadas = std::atol(PQcmdTuples(r.get()));
  return out;
}

bool Conexao::Livre() {
  // A server that ends a session sends its reason and then closes: the first read takes the
  // message, the second meets the end of the stream.
  for (int i = 0; i < 2; ++i) {
    if (PQconsumeInput(p_->c) != 1) return false;
  }
  // A connection with an open or failed transaction is refused too, so no borrower inherits
  // another's transaction.
  return PQstatus(p_->c) == CONNECTION_OK && PQtransactionStatus(p_->c) == PQTRANS_IDLE;
}

bool Conexao::PerdidaNoInicio() const { return p_->feitos == 0 && PQstatus(p_->c) == CONNECTION_BAD; }

std::string SemSenha(const std::string& conninfo) {
  char* erro = nullptr;
  PQconninfoOption* opcoes = PQconninfoParse(conninfo.c_str(), &erro);
  if (opcoes == nullptr) {
    // Only a fixed text is returned, since the parser's message may quote parts of the string.
    PQfreemem(erro);
    return "(conninfo inválido)";
  }
  std::string out;
  for (const PQconninfoOption* o = opcoes; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || std::string_view(o->keyword) == "password") continue;
    if (!out.empty()) out += ' ';
    out += o->keyword;
    out += "='";
    // Quotes and backslashes are escaped as libpq expects: a'b is written 'a\'b'.
    for (const char* c = o->val; *c != '\0'; ++c) {
      if (*c == '\'' || *c == '\\') out += '\\';
      out += *c;
    }
    out += '\'';
  }
  PQconninfoFree(opcoes);
  return out;
}

Pool::Emprestada::~Emprestada() {
  // Empty after a move or Descartar(). Livre() reads the socket, so it runs before the mutex is
  // taken; a connection that is not kept closes with the member.
  if (!c_ || !c_->Livre()) return;
  std::lock_guard lk(pool_->mu_);
  if (pool_->ociosas_.size() < pool_->max_) pool_->ociosas_.push_back(std::move(c_));
}

Result<Pool::Emprestada> Pool::Pegar() {
  for (;;) {
    std::unique_ptr<Conexao> c;
    {
      // The mutex covers only the removal from the list; testing and connecting happen outside it,
      // so a slow server does not hold up other threads.
      std::lock_guard lk(mu_);
      if (ociosas_.empty()) break;
      c = std::move(ociosas_.back());
      ociosas_.pop_back();
    }
    if (c->Livre()) {
      c->p_->feitos = 0;
      return Emprestada(shared_from_this(), std::move(c));
    }
    // The server closed it while it was idle (a restart, a failover): another one.
  }
  auto nova = Conexao::Abrir(conninfo_);
  if (!nova) return Fail(std::move(nova.error()));
  return Emprestada(shared_from_this(), std::move(*nova));
}

}  // namespace tucano::store::pg
