#pragma once
// The filesystem store. Each document lives in a root of the configuration joined with the
// issuer's CNPJ, under the names the service has always used for the first attempt; attempt N
// (N ≥ 2) adds "-N" before ".xml":
//   DiretorioLog             <key>-env, -ret, -cons, -canc-env, -canc-ret, -canc-proc;
//                            <cnpj>_<ano>_inut_<serie>_<nIni>_<nFin> (answer) and ...-env (request);
//                            <key>_contingencia (a contingency note when the next root is unset);
//                            <key or range>-fila (the sender's bookkeeping)
//   DiretorioXmlContingencia <key>.xml
//   DiretorioXmlDestinatario <key>-nfce.xml
// A key's attempts are found by name, never by reading its folder (that grows with every sale):
// a kind written as "the next attempt" holds 1..n without gaps; an answer stored as attempt N of
// its request (-ret and -nao-enviado of -env, -canc-ret of -canc-env, a range's answer of its
// -env) may have gaps up to its request's last attempt. Only Catalogo reads the folders.
// A file is written as a temporary file beside it ("<name>.tmp-<pid>-<n>"), flushed, linked
// under its name only when that name is free, and the directory flushed.
#include <memory>
#include <string>

#include "store/armazem.hpp"

namespace tucano::store {

struct Raizes {
  std::string Log, Contingencia, Destinatario;
};

std::unique_ptr<Armazem> AbrirArquivos(Raizes raizes);

// Removes the temporary files a killed process left in `dir` (not those of a live process),
// logging "Arquivo temporário removido: <path>" for each. Returns how many were removed.
int LimparTemporarios(const std::string& dir);

// LimparTemporarios of each configured root and of each directory directly under it.
int LimparRaizes(const config::ConfigNfce& cfg);

}  // namespace tucano::store
