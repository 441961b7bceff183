#pragma once
// The store on PostgreSQL, shared by every instance of a fleet. One table holds the documents:
//   documento(cnpj, tipo, chave, tentativa, dados bytea, criado) with the primary key
//   (cnpj, tipo, chave, tentativa); rows are inserted and never updated or deleted (a trigger
//   refuses both).
// A step's documents are written in one transaction (one durable commit). The lease of a key is
// a session advisory lock on hashtextextended("<cnpj>/<chave>", 0), held on a connection of its
// own until released, so it serialises the work on a key across processes and machines; a
// process that dies releases it with its connections.
// The schema is created and migrated when the store is opened; tucano_esquema records the
// versions applied.
#include <memory>
#include <string>

#include "store/armazem.hpp"

namespace tucano::store {

// The version of the schema this program writes.
inline constexpr int kVersaoEsquema = 1;

// Connects with `conninfo` (a libpq connection string or URI; the password as libpq reads it)
// and brings the schema to kVersaoEsquema. Fails when the database cannot be reached
// ("não foi possível conectar ao banco de dados ...") or migrated ("esquema do banco de dados: ...").
[[nodiscard]] Result<std::shared_ptr<Armazem>> AbrirPostgres(const std::string& conninfo);

}  // namespace tucano::store
