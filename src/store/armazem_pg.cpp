/*
 * Keeps documents as rows of one PostgreSQL table and grants leases on keys through advisory
 * locks. AbrirPostgres migrates the schema before it hands out the store, so the queries find
 * their table in place. Reads and writes go through Com, which borrows a connection from the pool
 * and repeats the work once if that connection proves dead at its first statement; Arrendar has
 * its own loop because it must keep the connection. A return on error in mid-transaction needs no
 * ROLLBACK: the lent connection is then not Livre(), so it is closed and the server drops the
 * transaction.
 */
#include "store/armazem_pg.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>

#include "core/logx.hpp"
#include "function/armazenamento.hpp"
#include "store/libpq.hpp"
#include "store/regras.hpp"

namespace tucano::store {
namespace {

using pg::Param;

// Idle connections kept per process.
constexpr std::size_t kOciosas = 16;

// The kind's name in the table: stable, whatever the messages say.
const char* Codigo(Tipo t) {
  // These strings are part of the primary key of stored rows, and the trigger refuses updates:
  // changing one would make the rows already written under it unreachable.
  switch (t) {
    case Tipo::Envio: return "env";
    case Tipo::Retorno: return "ret";
    case Tipo::Consulta: return "cons";
    case Tipo::Cancelamento: return "canc-env";
    case Tipo::RetornoCancelamento: return "canc-ret";
    case Tipo::ProcCancelamento: return "canc-proc";
    case Tipo::Inutilizacao: return "inut-env";
    case Tipo::RetornoInutilizacao: return "inut-ret";
    case Tipo::Contingencia: return "contingencia";
    case Tipo::Destinatario: return "destinatario";
    case Tipo::Fila: return "fila";
    case Tipo::NaoEnviado: return "nao-enviado";
  }
  return "";
}

// Tries each kind up to NaoEnviado, so that must stay the enumerator with the highest value; the
// rows of a kind beyond it would be skipped by Catalogo.
std::optional<Tipo> TipoDoCodigo(std::string_view codigo) {
  for (int i = 0; i <= static_cast<int>(Tipo::NaoEnviado); ++i) {
    if (codigo == Codigo(static_cast<Tipo>(i))) return static_cast<Tipo>(i);
  }
  return std::nullopt;
}

// Reads the leading digits and stops at the first other character; text without a number, or one
// too large for int, gives 0.
int Numero(std::string_view s) {
  int n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

// The statements of each version, applied in order inside one transaction.
const std::vector<std::vector<std::string_view>>& Migracoes() {
  // Entry v-1 holds the statements of version v, and the number of entries is the version Migrar
  // aims for. A schema change is a new entry at the end, with kVersaoEsquema raised to match; an
  // edited entry would not run again on databases that already recorded it. Each statement is its
  // own string because PQexecParams accepts one command per call.
  static const std::vector<std::vector<std::string_view>> m = {
      // 1: the documents, never changed once written.
      {R"(CREATE TABLE documento (
            cnpj text NOT NULL,
            tipo text NOT NULL,
            chave text NOT NULL,
            tentativa integer NOT NULL CHECK (tentativa >= 1),
            dados bytea NOT NULL,
            criado timestamptz NOT NULL DEFAULT now(),
            PRIMARY KEY (cnpj, tipo, chave, tentativa)))",
       R"(CREATE FUNCTION documento_imutavel() RETURNS trigger LANGUAGE plpgsql AS $$
          BEGIN
            RAISE EXCEPTION 'documento guardado não pode ser alterado nem apagado';
          END $$)",
       R"(CREATE TRIGGER documento_imutavel BEFORE UPDATE OR DELETE ON documento
            FOR EACH ROW EXECUTE FUNCTION documento_imutavel())"},
  };
  return m;
}

// Brings the schema to the newest version. Instances starting together take turns (a
// transaction advisory lock), so each version is applied once.
Result<void> Migrar(pg::Conexao& c) {
  auto falha = [](Error e) { return Fail(Error::Wrap(std::move(e), "esquema do banco de dados")); };
  const auto& migracoes = Migracoes();
  if (auto ok = c.Exec("BEGIN"); !ok) return falha(ok.error());
  // Taken before the CREATE TABLE below, since two sessions running CREATE TABLE IF NOT EXISTS at
  // once can still collide. The lock ends with the transaction, so an instance that waited here
  // then reads the version the other one committed.
  if (auto ok = c.Exec("SELECT pg_advisory_xact_lock(hashtextextended('tucano_esquema', 0))"); !ok) return falha(ok.error());
  if (auto ok = c.Exec("CREATE TABLE IF NOT EXISTS tucano_esquema (versao integer PRIMARY KEY, "
                       "aplicada timestamptz NOT NULL DEFAULT now())");
      !ok) {
    return falha(ok.error());
  }
  auto atual = c.Exec("SELECT coalesce(max(versao), 0)::text FROM tucano_esquema");
  if (!atual) return falha(atual.error());
  const int versao = Numero(atual->Linhas.at(0).at(0));
  // An older program stops here instead of working on a schema it does not know.
  if (versao > static_cast<int>(migracoes.size())) {
    return falha(Error(fmt::format("o banco está na versão {}, mais nova que a deste programa ({})", versao,
                                   migracoes.size())));
  }
  // With version 1 recorded and three entries, this runs entries 1 and 2 (versions 2 and 3); with
  // none recorded, max() is null, coalesce gives 0 and it starts at version 1.
  for (int v = versao + 1; v <= static_cast<int>(migracoes.size()); ++v) {
    for (std::string_view sql : migracoes[static_cast<std::size_t>(v - 1)]) {
      if (auto ok = c.Exec(sql); !ok) return falha(ok.error());
    }
    const std::string numero = std::to_string(v);
    const Param p[] = {{numero}};
    if (auto ok = c.Exec("INSERT INTO tucano_esquema (versao) VALUES ($1)", p); !ok) return falha(ok.error());
    logx::Printf("Esquema do banco de dados na versão {}.", v);
  }
  if (auto ok = c.Exec("COMMIT"); !ok) return falha(ok.error());
  return {};
}

// Run by the public methods that take a Ref and return a Result, before they borrow a connection,
// so a malformed name costs no round trip.
Result<void> Conferir(const Ref& ref) {
  if (auto ok = ConferirChave(ref); !ok) return ok;
  return function::ChecarCNPJ(ref.CNPJ);
}

class Postgres final : public Armazem {
 public:
  explicit Postgres(std::shared_ptr<pg::Pool> pool) : pool_(std::move(pool)) {}

  // The table takes every kind, so no kind depends on the configuration here.
  bool Guarda(Tipo) const override { return true; }

  // Returns the attempt number of each document, in the order of `docs`. Every name is checked
  // first, so one bad reference stops the step before anything is written.
  Result<std::vector<int>> Gravar(std::span<const Novo> docs) override {
    for (const Novo& d : docs) {
      if (auto ok = Conferir(d.Ref); !ok) return Fail(std::move(ok.error()));
    }
    std::vector<bool> escritos(docs.size(), false);
    auto out = Com([&](pg::Conexao& con) { return Escrever(con, docs, escritos); });
    if (!out) return out;
    // Logged only after Escrever has committed, and only for rows this call inserted; a document
    // that was already stored gets its number back without a message.
    for (std::size_t i = 0; i < docs.size(); ++i) {
      if (escritos[i]) logx::Outf("Documento guardado em: {}\n", Local(docs[i].Ref, (*out)[i]));
    }
    return out;
  }

  Result<std::vector<Documento>> Listar(const Ref& ref) const override {
    if (auto ok = Conferir(ref); !ok) return Fail(std::move(ok.error()));
    auto r = Com([&](pg::Conexao& c) {
      // The column in ORDER BY is qualified because the output column is also called tentativa,
      // and a bare name would mean that one: sorted as text, "10" would come before "2".
      return Exec(c,
                  "SELECT tentativa::text, dados FROM documento WHERE cnpj = $1 AND tipo = $2 AND chave = $3 "
                  "ORDER BY documento.tentativa",
                  ref, {});
    });
    if (!r) return Fail(std::move(r.error()));
    std::vector<Documento> out;
    out.reserve(r->Linhas.size());
    for (auto& l : r->Linhas) out.push_back(Documento{Numero(l[0]), std::move(l[1])});
    return out;
  }

  Result<std::optional<std::string>> Ler(const Ref& ref, int tentativa) const override {
    if (auto ok = Conferir(ref); !ok) return Fail(std::move(ok.error()));
    // Attempts start at 1, so a lower number is answered as "no such document" without a query. A
    // missing row is also an empty optional, not an error.
    if (tentativa < 1) return std::optional<std::string>();
    const std::string numero = std::to_string(tentativa);
    auto r = Com([&](pg::Conexao& c) {
      return Exec(c, "SELECT dados FROM documento WHERE cnpj = $1 AND tipo = $2 AND chave = $3 AND tentativa = $4",
                  ref, {{numero}});
    });
    if (!r) return Fail(std::move(r.error()));
    if (r->Linhas.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(r->Linhas[0][0]));
  }

  Result<std::vector<Catalogado>> Catalogo(std::string_view cnpj) const override {
    if (auto ok = function::ChecarCNPJ(cnpj); !ok) return Fail(std::move(ok.error()));
    const Param p[] = {{cnpj}};
    // One row per key and kind; the ORDER BY inside string_agg works on the integer column, so the
    // attempts arrive in numeric order.
    auto r = Com([&](pg::Conexao& c) {
      return c.Exec("SELECT chave, tipo, string_agg(tentativa::text, ',' ORDER BY tentativa) FROM documento "
                    "WHERE cnpj = $1 GROUP BY chave, tipo",
                    p);
    });
    if (!r) return Fail(std::move(r.error()));
    std::vector<Catalogado> out;
    out.reserve(r->Linhas.size());
    for (auto& l : r->Linhas) {
      const auto tipo = TipoDoCodigo(l[1]);
      if (!tipo) continue;  // a kind a newer program wrote
      Catalogado c{std::move(l[0]), *tipo, {}};
      // Splits the list at its commas: "1,2,10" gives 1 and leaves "2,10", then 2 and "10", then
      // 10, where no comma is left and the rest becomes empty.
      for (std::string_view resto = l[2]; !resto.empty();) {
        const auto virgula = resto.find(',');
        c.Tentativas.push_back(Numero(resto.substr(0, virgula)));
        resto = virgula == std::string_view::npos ? std::string_view() : resto.substr(virgula + 1);
      }
      out.push_back(std::move(c));
    }
    // Sorted here rather than in SQL so that the order does not depend on the collation of the
    // database.
    std::sort(out.begin(), out.end(), [](const Catalogado& x, const Catalogado& y) {
      return std::tie(x.Chave, x.Tipo) < std::tie(y.Chave, y.Tipo);
    });
    return out;
  }

  // A label for messages, not an address to connect to; an attempt below 1 is shown as #1.
  std::string Local(const Ref& ref, int tentativa) const override {
    return fmt::format("postgresql:{}/{}/{}#{}", Codigo(ref.Tipo), ref.CNPJ, ref.Chave, tentativa < 1 ? 1 : tentativa);
  }

  // Holds one connection for the whole lease, because a session advisory lock belongs to the
  // session that took it. Two leases of the same key therefore exclude each other even inside one
  // process, where a shared session would simply be granted the lock twice.
  Result<Arrendamento> Arrendar(std::string_view cnpj, std::string_view chave,
                                std::chrono::milliseconds limite) override {
    const std::string nome = fmt::format("{}/{}", cnpj, chave);
    // lock_timeout 0 would wait for ever: the shortest wait is 1 ms.
    const std::string espera = fmt::format("{}ms", std::max<std::int64_t>(1, limite.count()));
    const Param tempo[] = {{espera}}, chaveLock[] = {{nome}};
    for (int vez = 0;; ++vez) {
      auto c = pool_->Pegar();
      if (!c) return Fail(std::move(c.error()));
      if (auto ok = (*c)->Exec("SELECT set_config('lock_timeout', $1, false)", tempo); !ok) {
        // Nothing has run on this connection yet, so it is exchanged for another, once.
        if (vez == 0 && (*c)->PerdidaNoInicio()) continue;
        return Fail(std::move(ok.error()));
      }
      auto preso = (*c)->Exec("SELECT pg_advisory_lock(hashtextextended($1, 0))", chaveLock);
      // The limit was set for the session, not for a transaction, so it is cleared whether or not
      // the lock was obtained; otherwise later users of the pooled connection would inherit it.
      if (auto ok = (*c)->Exec("SELECT set_config('lock_timeout', '0', false)"); !ok) {
        c->Descartar();  // a connection that may hold the lock and keeps the wait limit
        return Fail(std::move(ok.error()));
      }
      // Examined only after the limit is cleared. A wait that ran out becomes the "nota em
      // processamento" error; any other failure is passed on as it is.
      if (!preso) {
        if (preso.error().Code() == pg::kCodigoEsperaEsgotada) return Fail(Ocupado(chave));
        return Fail(std::move(preso.error()));
      }
      // A lent connection can only be moved, so the shared_ptr is what makes the closure copyable;
      // the connection stays out of the pool until the last copy of the closure is gone.
      auto dona = std::make_shared<pg::Pool::Emprestada>(std::move(*c));
      return Arrendamento([dona, nome] {
        const Param p[] = {{nome}};
        auto solto = (*dona)->Exec("SELECT pg_advisory_unlock(hashtextextended($1, 0))::text", p);
        // Not released: closing the connection releases it.
        if (!solto || solto->Linhas.empty() || solto->Linhas[0][0] != "true") dona->Descartar();
      });
    }
  }

 private:
  // Runs `f` on a lent connection. When the server had closed that connection (the first
  // statement finds it so, and did nothing), `f` runs once more on a new one.
  template <typename F>
  auto Com(F&& f) const -> decltype(f(std::declval<pg::Conexao&>())) {
    // Repeating is harmless: the reads change nothing, and Escrever begins with BEGIN, so a
    // connection lost at its first statement has written nothing and `escritos` is still
    // untouched.
    for (int vez = 0;; ++vez) {
      auto c = pool_->Pegar();
      if (!c) return Fail(std::move(c.error()));
      auto r = f(**c);
      if (r || vez > 0 || !(*c)->PerdidaNoInicio()) return r;
    }
  }

  // The step in one transaction; `escritos` marks the documents inserted (the others were
  // there already).
  static Result<std::vector<int>> Escrever(pg::Conexao& con, std::span<const Novo> docs, std::vector<bool>& escritos) {
    if (auto ok = con.Exec("BEGIN"); !ok) return Fail(std::move(ok.error()));

    // What is stored already: equal bytes answer their attempt; a single document with other
    // bytes fails the step before anything is written.
    std::vector<int> out(docs.size(), 0);
    for (std::size_t i = 0; i < docs.size(); ++i) {
      const Novo& d = docs[i];
      // Nova always adds an attempt, even for bytes already stored, so there is nothing to look
      // up; its 0 in `out` means "still to be written".
      if (d.Regra == Regra::Nova) continue;
      // Two maxima in one query: the last attempt and the last one with these bytes. With attempts
      // 1=A, 2=B, 3=A stored, B gives 3 and 2, so the answer is 2; C gives 3 and 0, a conflict
      // under Unica and a new attempt otherwise.
      auto r = Exec(con, "SELECT coalesce(max(tentativa), 0)::text, "
                         "coalesce(max(tentativa) FILTER (WHERE dados = $4), 0)::text "
                         "FROM documento WHERE cnpj = $1 AND tipo = $2 AND chave = $3",
                    d.Ref, {{d.Dados, true}});
      if (!r) return Fail(std::move(r.error()));
      const int ultima = Numero(r->Linhas.at(0).at(0)), igual = Numero(r->Linhas.at(0).at(1));
      out[i] = igual;
      if (d.Regra == Regra::Unica && igual == 0 && ultima > 0) {
        (void)con.Exec("ROLLBACK");
        return Fail(Conflito(d.Ref));
      }
    }

    std::optional<Error> falha;
    for (std::size_t i = 0; i < docs.size(); ++i) {
      const Novo& d = docs[i];
      if (out[i] != 0) continue;
      // A number given by the caller wins, Unica uses 1, and anything else goes after the highest
      // attempt stored.
      int n = d.Tentativa > 0 ? d.Tentativa : d.Regra == Regra::Unica ? 1 : 0;
      if (n <= 0) {
        auto ultima = Ultima(con, d.Ref);
        if (!ultima) return Fail(std::move(ultima.error()));
        n = *ultima + 1;
      }
      for (;;) {
        const std::string numero = std::to_string(n);
        // ON CONFLICT DO NOTHING turns a taken number into zero affected rows; a unique violation
        // would abort the whole transaction. If another transaction has inserted the same number
        // but not finished, the INSERT waits for its outcome.
        auto r = Exec(con, "INSERT INTO documento (cnpj, tipo, chave, tentativa, dados) VALUES ($1, $2, $3, $4, $5) "
                           "ON CONFLICT DO NOTHING",
                      d.Ref, {{numero}, {d.Dados, true}});
        if (!r) return Fail(std::move(r.error()));
        if (r->Afetadas == 1) {
          out[i] = n;
          escritos[i] = true;
          break;
        }
        // The number was taken (by an earlier attempt or another writer that just committed).
        if (d.Regra != Regra::Nova) {
          // The row in the way may hold the same bytes, from another writer or from an earlier
          // document of this same step; its number is then the answer and nothing is inserted.
          auto igual = Exec(con, "SELECT (dados = $5)::text FROM documento "
                                 "WHERE cnpj = $1 AND tipo = $2 AND chave = $3 AND tentativa = $4",
                            d.Ref, {{numero}, {d.Dados, true}});
          if (!igual) return Fail(std::move(igual.error()));
          if (!igual->Linhas.empty() && igual->Linhas[0][0] == "true") {
            out[i] = n;
            break;
          }
          if (d.Regra == Regra::Unica) {
            // A conflict met only at this point is remembered while the rest of the step goes on;
            // it is returned after COMMIT, so the other documents stay stored.
            if (!falha) falha = Conflito(d.Ref);
            break;
          }
        }
        auto ultima = Ultima(con, d.Ref);
        if (!ultima) return Fail(std::move(ultima.error()));
        // Always moves past both numbers, so the loop advances: if 2 was taken and the highest is
        // 4, it tries 5.
        n = std::max(n, *ultima) + 1;
      }
    }
    if (auto ok = con.Exec("COMMIT"); !ok) return Fail(std::move(ok.error()));
    if (falha) return Fail(std::move(*falha));
    return out;
  }

  // A statement on one document: $1 cnpj, $2 kind, $3 key, then `mais`.
  static Result<pg::Resultado> Exec(pg::Conexao& c, std::string_view sql, const Ref& ref,
                                    std::initializer_list<Param> mais) {
    // `mais` begins at $4; the parameters are views, so what they point to must live until the
    // statement returns.
    std::vector<Param> p{{ref.CNPJ}, {Codigo(ref.Tipo)}, {ref.Chave}};
    p.insert(p.end(), mais.begin(), mais.end());
    return c.Exec(sql, p);
  }

  // The highest attempt stored (0 when none).
  static Result<int> Ultima(pg::Conexao& c, const Ref& ref) {
    auto r = Exec(c, "SELECT coalesce(max(tentativa), 0)::text FROM documento WHERE cnpj = $1 AND tipo = $2 AND chave = $3",
                  ref, {});
    if (!r) return Fail(std::move(r.error()));
    return Numero(r->Linhas.at(0).at(0));
  }

  std::shared_ptr<pg::Pool> pool_;
};

}  // namespace

// The connection used for the migration goes back to the pool on return and serves the first
// caller.
Result<std::shared_ptr<Armazem>> AbrirPostgres(const std::string& conninfo) {
  auto pool = std::make_shared<pg::Pool>(conninfo, kOciosas);
  auto c = pool->Pegar();
  if (!c) return Fail(std::move(c.error()));
  if (auto ok = Migrar(**c); !ok) return Fail(std::move(ok.error()));
  return std::shared_ptr<Armazem>(std::make_shared<Postgres>(std::move(pool)));
}

}  // namespace tucano::store
