/*
 * Keeps each document as an XML file in its issuer's folder, the kind and attempt number being
 * encoded in the file name. A write goes to a temporary file, is flushed, and only then gets its
 * final name through a call that refuses an existing one; the folder is flushed last. Listing and
 * cataloguing work back from the names, so the functions that build and parse them must change
 * together. Leases live in a table in memory and therefore serialise work inside this process
 * only. Temporary files whose process is gone are removed at the first write to a folder or by a
 * sweep of the configured roots.
 */
#include "store/armazem_arquivos.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "core/files.hpp"
#include "core/logx.hpp"
#include "function/armazenamento.hpp"
#include "store/regras.hpp"

namespace tucano::store {
namespace {

// Writes all of `data` to `fd`; 0 or an errno value.
int EscreverTudo(int fd, std::string_view data) {
  // write() may accept only part of the data, so the loop drops what was taken and goes on with
  // the rest; a call interrupted by a signal is simply repeated. Empty data returns 0 without a
  // write.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Flushes the directory's entries to disk.
Result<void> SincronizarDiretorio(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::FromErrno("open", dir, errno));
  const int r = ::fsync(fd);
  // Saved before close(), which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (r != 0) return Fail(Error::FromErrno("fsync", dir, err));
  return {};
}

// Gives `tmp` the name `path` unless that name exists (EEXIST then). 0 or an errno value.
int LigarSemSubstituir(const std::string& tmp, const std::string& path) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two codes mean that the flag or the call is unsupported. Others, EEXIST among them,
  // go back to the caller, which treats a taken name differently from a failure.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A filesystem without renameat2's flags: link() refuses an existing name too.
  if (::link(tmp.c_str(), path.c_str()) != 0) return errno;
  ::unlink(tmp.c_str());
  return 0;
}

// "name.tmp-<pid>-<n>": the pid, or 0 when the name is not a temporary file.
pid_t PidTemporario(std::string_view nome) {
  // For "X-env.xml.tmp-812-3" the rest after the mark is "812-3" and the digits before its dash
  // give 812. A missing dash, an empty pid or a non-digit gives 0, which makes the cleaner leave
  // the file alone.
  const auto at = nome.rfind(".tmp-");
  if (at == std::string_view::npos) return 0;
  std::string_view resto = nome.substr(at + 5);
  const auto traco = resto.find('-');
  if (traco == std::string_view::npos || traco == 0) return 0;
  pid_t pid = 0;
  for (char c : resto.substr(0, traco)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// "N" of a name's "-N" ending: N ≥ 2 without leading zeros, else 0.
int NumeroDeTentativa(std::string_view s) {
  // Six digits at most keep the value within an int. "12" gives 12, while "1" and "02" give 0,
  // because attempt 1 is written without a number and Caminho never pads one.
  if (s.size() < 1 || s.size() > 6 || s.front() == '0') return 0;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v >= 2 ? v : 0;
}

// Signal 0 delivers nothing and only tests whether the process exists; EPERM means that it exists
// but may not be signalled by this user.
bool ProcessoVivo(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// The lease state of one key. `usuarios` counts the holder and everyone waiting, so the entry
// leaves the table only when nobody refers to it any more.
struct Entrada {
  std::mutex mu;
  std::condition_variable cv;
  bool ocupada = false;
  int usuarios = 0;  // guarded by the table's mutex
};

// Guards the table and the `usuarios` counts. It is never held together with an entry's `mu`, so
// the two locks cannot deadlock.
std::mutex tabelaMu;
std::map<std::string, std::shared_ptr<Entrada>, std::less<>>& Tabela() {
  static std::map<std::string, std::shared_ptr<Entrada>, std::less<>> t;
  return t;
}

// The directories already cleaned of temporary files by this process.
std::mutex limposMu;
// Accessed under limposMu.
std::set<std::string, std::less<>>& Limpos() {
  static std::set<std::string, std::less<>> s;
  return s;
}

class Arquivos final : public Armazem {
 public:
  explicit Arquivos(Raizes r) : r_(std::move(r)) {}

  bool Guarda(Tipo t) const override {
    switch (t) {
      case Tipo::Envio:
      case Tipo::Retorno:
      case Tipo::Consulta: return true;  // an unset root means the CNPJ folder in the working directory
      // Mirrors the fallback in Onde: without a contingency folder these notes go to the log
      // folder, so either root is enough.
      case Tipo::Contingencia: return !r_.Contingencia.empty() || !r_.Log.empty();
      case Tipo::Destinatario: return !r_.Destinatario.empty();
      default: return !r_.Log.empty();
    }
  }

  // Works in three passes: plan every document, write and flush the temporary files, then give
  // them their final names. Key errors and conflicts seen while planning return before the disk is
  // touched. In the plan, `tentativa` is 0 for a document still to be written, positive for one
  // already stored and -1 for one that failed.
  Result<std::vector<int>> Gravar(std::span<const Novo> docs) override {
    struct Plano {
      std::string dir, base, tmp;
      int tentativa = 0;  // > 0: already stored (nothing to write)
      int desejada = 0;
    };
    std::vector<Plano> planos(docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
      const Novo& d = docs[i];
      auto onde = Onde(d.Ref);
      if (!onde) return Fail(std::move(onde.error()));
      planos[i].dir = std::move(onde->first);
      planos[i].base = std::move(onde->second);
      planos[i].desejada = d.Tentativa;
      // A new attempt is stored whatever the earlier ones hold, so their bytes need not be read.
      if (d.Regra == Regra::Nova) continue;
      auto atuais = Listar(d.Ref);
      if (!atuais) return Fail(std::move(atuais.error()));
      // Without a break the last match wins: if attempts 1 and 3 both hold these bytes, 3 is
      // answered.
      for (const auto& a : *atuais) {
        if (a.Dados == d.Dados) planos[i].tentativa = a.Tentativa;
      }
      if (d.Regra == Regra::Unica && planos[i].tentativa == 0 && !atuais->empty()) return Fail(Conflito(d.Ref));
    }

    // A document that cannot be written does not stop the others of the step.
    std::optional<Error> falha;
    // Drops the temporary file and marks the plan -1, so the naming pass skips it. Only the first
    // failure is kept for the caller.
    auto falhar = [&](Plano& p, Error e) {
      if (!p.tmp.empty()) ::unlink(p.tmp.c_str());
      p.tmp.clear();
      p.tentativa = -1;
      if (!falha) falha = std::move(e);
    };
    std::vector<std::string> dirs;
    static std::atomic<unsigned> contador{0};
    for (std::size_t i = 0; i < docs.size(); ++i) {
      Plano& p = planos[i];
      if (p.tentativa != 0) continue;
      if (auto ok = core::CriarDiretorios(p.dir, 0777); !ok) {
        falhar(p, Error::Wrap(std::move(ok.error()), "erro ao criar o diretório"));
        continue;
      }
      Limpar(p.dir);
      // The temporary file sits in the destination folder because a rename cannot cross
      // filesystems. Pid and counter keep the names of concurrent writers apart, and since the
      // name does not end in ".xml" Catalogo ignores it.
      p.tmp = fmt::format("{}/{}.xml.tmp-{}-{}", p.dir, p.base, ::getpid(), contador.fetch_add(1));
      const int fd = ::open(p.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        const int err = errno;
        // Cleared first so that falhar does not unlink a file this call did not create, for
        // instance one that made O_EXCL refuse the name.
        p.tmp.clear();
        falhar(p, Error::Wrap(Error::FromErrno("open", p.dir, err), "erro ao salvar o arquivo"));
        continue;
      }
      int err = EscreverTudo(fd, docs[i].Dados);
      const char* op = "write";
      // The bytes reach the disk while the file still has its temporary name, so a final name
      // never stands for content that was not flushed.
      if (err == 0 && ::fdatasync(fd) != 0) {
        err = errno;
        op = "fsync";
      }
      if (::close(fd) != 0 && err == 0) {
        err = errno;
        op = "close";
      }
      if (err != 0) {
        falhar(p, Error::Wrap(Error::FromErrno(op, p.tmp, err), "erro ao salvar o arquivo"));
        continue;
      }
      // Each folder is listed once, so several documents in the same folder share one flush at the
      // end.
      if (std::find(dirs.begin(), dirs.end(), p.dir) == dirs.end()) dirs.push_back(p.dir);
    }

    std::vector<int> out(docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
      Plano& p = planos[i];
      if (p.tentativa != 0) {
        out[i] = p.tentativa;
        continue;
      }
      // A single document is attempt 1 (or the one asked for) even when another writer stored
      // it meanwhile: that name's bytes decide below.
      int n = p.desejada > 0 ? p.desejada : docs[i].Regra == Regra::Unica ? 1 : 0;
      // With attempts 1 and 2 stored this picks 3. Two new documents of the same key in one call
      // get consecutive numbers, because the first already has its final name when the second is
      // counted.
      if (n <= 0) {
        const auto atuais = Tentativas(docs[i].Ref, p.dir, p.base);
        n = atuais.empty() ? 1 : atuais.back() + 1;
      }
      // The listing above is only a starting guess; the refusal of an existing name is what
      // settles a race between writers, in this process or another.
      for (;;) {
        const std::string path = Caminho(p.dir, p.base, n);
        const int err = LigarSemSubstituir(p.tmp, path);
        if (err == 0) {
          logx::Outf("Arquivo salvo com sucesso em: {}\n", path);
          p.tmp.clear();
          out[i] = n;
          break;
        }
        if (err != EEXIST) {
          falhar(p, Error::Wrap(Error::FromErrno("rename", p.tmp, err), "erro ao salvar o arquivo"));
          break;
        }
        if (docs[i].Regra == Regra::Unica) {
          // Another writer stored it first: equal bytes are this document, others a conflict.
          auto atual = core::ReadFile(path);
          if (atual && *atual == docs[i].Dados) {
            ::unlink(p.tmp.c_str());
            p.tmp.clear();
            out[i] = n;
          } else {
            falhar(p, Conflito(docs[i].Ref));
          }
          break;
        }
        // This also applies to a number the caller asked for: if 2 is taken the document becomes
        // 3, so callers must use the returned number.
        ++n;  // taken meanwhile: the next free name
      }
    }
    // The new names are durable only once their folder is flushed. A failure here is reported
    // although the files already carry their final names.
    for (const auto& d : dirs) {
      if (auto ok = SincronizarDiretorio(d); !ok && !falha) falha = Error::Wrap(std::move(ok.error()), "erro ao salvar o arquivo");
    }
    if (falha) return Fail(std::move(*falha));
    return out;
  }

  Result<std::vector<Documento>> Listar(const Ref& ref) const override {
    auto onde = Onde(ref);
    if (!onde) return Fail(std::move(onde.error()));
    std::vector<Documento> out;
    for (int n : Tentativas(ref, onde->first, onde->second)) {
      auto dados = core::ReadFile(Caminho(onde->first, onde->second, n));
      if (!dados) {
        // The file vanished between the name check in Tentativas and this read; it counts as not
        // stored.
        if (dados.error().Code() == ENOENT) continue;
        return Fail(std::move(dados.error()));
      }
      out.push_back(Documento{n, std::move(*dados)});
    }
    return out;
  }

  Result<std::optional<std::string>> Ler(const Ref& ref, int tentativa) const override {
    auto onde = Onde(ref);
    if (!onde) return Fail(std::move(onde.error()));
    // Caminho maps every number below 2 to the unnumbered file, so without this check attempt 0
    // would return attempt 1.
    if (tentativa < 1) return std::optional<std::string>();
    auto dados = core::ReadFile(Caminho(onde->first, onde->second, tentativa));
    if (!dados) {
      if (dados.error().Code() == ENOENT) return std::optional<std::string>();
      return Fail(std::move(dados.error()));
    }
    return std::optional<std::string>(std::move(*dados));
  }

  Result<std::vector<Catalogado>> Catalogo(std::string_view cnpj) const override {
    // The folder and the name's ending of each kind kept, from Onde with a placeholder key.
    struct Forma {
      Tipo tipo;
      std::string sufixo;
    };
    std::map<std::string, std::vector<Forma>, std::less<>> pastas;
    const std::string marca = "0";
    // Every kind (NaoEnviado is the last: a kind added after it must be walked too).
    for (int i = 0; i <= static_cast<int>(Tipo::NaoEnviado); ++i) {
      const auto t = static_cast<Tipo>(i);
      if (!Guarda(t)) continue;
      auto onde = Onde(Ref{std::string(cnpj), marca, t}, false);
      if (!onde) return Fail(std::move(onde.error()));
      // Onde builds "0-env" for a note as sent, and cutting the placeholder leaves "-env". Kinds
      // that share a folder are collected under it, so each folder is read once.
      pastas[onde->first].push_back(Forma{t, onde->second.substr(marca.size())});
    }
    // The map's order, key first and then kind, is the order promised for the result.
    std::map<std::pair<std::string, Tipo>, std::vector<int>> achados;
    for (const auto& [dir, formas] : pastas) {
      // <base>.xml is attempt 1 of the document named <base>; <base>-N.xml is attempt N.
      auto aceitar = [&](std::string_view base, int n) {
        // Endings alone do not identify a kind: Envio and Inutilizacao both use "-env" and a
        // voiding answer has none. NomeValido therefore has to accept the remaining key for that
        // kind before the name is taken.
        for (const Forma& f : formas) {
          if (!base.ends_with(f.sufixo)) continue;
          const std::string_view chave = base.substr(0, base.size() - f.sufixo.size());
          if (!NomeValido(f.tipo, chave)) continue;
          achados[{std::string(chave), f.tipo}].push_back(n);
          return true;
        }
        return false;
      };
      DIR* d = ::opendir(dir.c_str());
      // A folder that cannot be opened, such as one not created yet, adds nothing and is not an
      // error.
      if (d == nullptr) continue;
      while (const dirent* e = ::readdir(d)) {
        std::string_view nome = e->d_name;
        if (!nome.ends_with(".xml")) continue;
        nome.remove_suffix(4);
        // The whole name is tried first because keys' endings contain dashes themselves. "K-env"
        // matches directly as attempt 1, while "K-env-2" is split at its last dash into "K-env"
        // and 2.
        if (aceitar(nome, 1)) continue;
        const auto traco = nome.rfind('-');
        if (traco == std::string_view::npos) continue;
        if (const int n = NumeroDeTentativa(nome.substr(traco + 1)); n >= 2) aceitar(nome.substr(0, traco), n);
      }
      ::closedir(d);
    }
    std::vector<Catalogado> out;
    out.reserve(achados.size());
    for (auto& [id, ns] : achados) {
      // readdir returns names in no particular order.
      std::sort(ns.begin(), ns.end());
      out.push_back(Catalogado{id.first, id.second, std::move(ns)});
    }
    return out;
  }

  std::string Local(const Ref& ref, int tentativa) const override {
    auto onde = Onde(ref);
    if (!onde) return "";
    return Caminho(onde->first, onde->second, tentativa < 1 ? 1 : tentativa);
  }

  Result<Arrendamento> Arrendar(std::string_view cnpj, std::string_view chave,
                                std::chrono::milliseconds limite) override {
    // The lease is kept per issuer and key together, so different keys never wait for each other.
    const std::string nome = fmt::format("{}/{}", cnpj, chave);
    std::shared_ptr<Entrada> e;
    {
      std::lock_guard lk(tabelaMu);
      auto& slot = Tabela()[nome];
      if (!slot) slot = std::make_shared<Entrada>();
      // Counted before waiting, so that a holder releasing meanwhile cannot erase the entry and
      // let a newcomer create a second one for the same key.
      ++slot->usuarios;
      e = slot;
    }
    auto soltar = [nome, e] {
      std::lock_guard lk(tabelaMu);
      if (--e->usuarios == 0) Tabela().erase(nome);
    };
    {
      std::unique_lock lk(e->mu);
      // The condition is checked before any waiting and again at the time limit, so a free key is
      // granted even with a limit of zero.
      if (!e->cv.wait_for(lk, limite, [&] { return !e->ocupada; })) {
        // Unlocked first because soltar takes the table's mutex.
        lk.unlock();
        soltar();
        return Fail(Ocupado(chave));
      }
      e->ocupada = true;
    }
    // The release frees the key, wakes one waiter and only then gives up its count. Waking one is
    // enough since a single waiter can take the lease. The captured pointer keeps the entry alive
    // until this has run.
    return Arrendamento([e, soltar] {
      {
        std::lock_guard lk(e->mu);
        e->ocupada = false;
      }
      e->cv.notify_one();
      soltar();
    });
  }

 private:
  // Attempt 1 gives "<base>.xml" and attempt 3 "<base>-3.xml"; NumeroDeTentativa reads the same
  // scheme back.
  static std::string Caminho(const std::string& dir, const std::string& base, int n) {
    return n <= 1 ? fmt::format("{}/{}.xml", dir, base) : fmt::format("{}/{}-{}.xml", dir, base, n);
  }

  // The attempt numbers of `ref` stored under dir/<base>[-N].xml, ascending, found by name
  // without reading the folder. A kind written as "the next attempt" has no gaps: its numbers
  // are 1..n. A kind stored as attempt N of its request kind (an answer) may have gaps, but
  // none beyond the request kind's last attempt: every name up to it is tried, then on while
  // names exist.
  std::vector<int> Tentativas(const Ref& ref, const std::string& dir, const std::string& base) const {
    int limite = 0;
    // The recursion is one level deep, as PedidoDe gives nothing for the request kinds themselves.
    if (const auto pedido = PedidoDe(ref.Tipo)) {
      if (auto onde = Onde(Ref{ref.CNPJ, ref.Chave, *pedido}, false)) {
        const auto pedidos = Tentativas(Ref{ref.CNPJ, ref.Chave, *pedido}, onde->first, onde->second);
        if (!pedidos.empty()) limite = pedidos.back();
      }
    }
    std::vector<int> out;
    // Suppose three sends of which only the third was answered. The limit is 3, so the missing
    // answers 1 and 2 do not stop the search, 3 is found, and the missing 4 ends it with {3}. For
    // a kind without a request the limit is 0 and the first missing name ends the search.
    for (int n = 1;; ++n) {
      struct stat st {};
      if (::lstat(Caminho(dir, base, n).c_str(), &st) == 0) {
        out.push_back(n);
      } else if (n > limite) {
        break;
      }
    }
    return out;
  }

  // The kind whose attempt numbers an answer kind is stored under.
  static std::optional<Tipo> PedidoDe(Tipo t) {
    // A new answer kind stored under its request's number must be added here, otherwise Tentativas
    // stops at its first gap.
    switch (t) {
      case Tipo::Retorno:
      case Tipo::NaoEnviado: return Tipo::Envio;
      case Tipo::RetornoCancelamento: return Tipo::Cancelamento;
      case Tipo::RetornoInutilizacao: return Tipo::Inutilizacao;
      default: return std::nullopt;
    }
  }

  // The directory and the base name (without attempt and ".xml") of a document; `conferir`
  // false skips the check of the key (for the name's ending alone).
  Result<std::pair<std::string, std::string>> Onde(const Ref& ref, bool conferir = true) const {
    if (conferir) {
      if (auto ok = ConferirChave(ref); !ok) return Fail(std::move(ok.error()));
    }
    std::string raiz = r_.Log, base;
    switch (ref.Tipo) {
      case Tipo::Envio: base = ref.Chave + "-env"; break;
      case Tipo::Retorno: base = ref.Chave + "-ret"; break;
      case Tipo::Consulta: base = ref.Chave + "-cons"; break;
      case Tipo::Cancelamento: base = ref.Chave + "-canc-env"; break;
      case Tipo::RetornoCancelamento: base = ref.Chave + "-canc-ret"; break;
      case Tipo::ProcCancelamento: base = ref.Chave + "-canc-proc"; break;
      case Tipo::Inutilizacao: base = ref.Chave + "-env"; break;
      // No ending is needed here: the range name is the whole base, and the "-env" of the request
      // keeps the two files apart.
      case Tipo::RetornoInutilizacao: base = ref.Chave; break;
      case Tipo::Contingencia:
        // In its own folder the note is named by the key alone; in the shared log folder the
        // ending tells it apart from the other kinds.
        if (!r_.Contingencia.empty()) {
          raiz = r_.Contingencia;
          base = ref.Chave;
        } else {
          base = ref.Chave + "_contingencia";
        }
        break;
      case Tipo::Destinatario:
        raiz = r_.Destinatario;
        base = ref.Chave + "-nfce";
        break;
      case Tipo::Fila: base = ref.Chave + "-fila"; break;
      case Tipo::NaoEnviado: base = ref.Chave + "-nao-enviado"; break;
    }
    auto dir = function::DiretorioEmissor(raiz, ref.CNPJ);
    if (!dir) return Fail(std::move(dir.error()));
    return std::pair{std::move(*dir), std::move(base)};
  }

  static void Limpar(const std::string& dir) {
    {
      std::lock_guard lk(limposMu);
      // insert() reports false for a folder already seen, so each path is cleaned at most once
      // through here. The lock is released before the folder is read, which keeps slow disk work
      // from blocking other writers.
      if (!Limpos().insert(dir).second) return;
    }
    LimparTemporarios(dir);
  }

  Raizes r_;
};

}  // namespace

std::unique_ptr<Armazem> AbrirArquivos(Raizes raizes) { return std::make_unique<Arquivos>(std::move(raizes)); }

// Removes the temporary files left by processes that no longer run and returns how many were
// deleted. Names are collected first and unlinked after the folder is closed, so the listing is
// not changed while it is being read. A folder that cannot be opened counts as 0.
int LimparTemporarios(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> mortos;
  while (const dirent* e = ::readdir(d)) {
    const pid_t pid = PidTemporario(e->d_name);
    if (pid > 0 && !ProcessoVivo(pid)) mortos.push_back(dir + "/" + e->d_name);
  }
  ::closedir(d);
  int n = 0;
  for (const auto& p : mortos) {
    if (::unlink(p.c_str()) == 0) {
      logx::Printf("Arquivo temporário removido: {}", p);
      ++n;
    }
  }
  return n;
}

// Sweeps each configured root and its direct subfolders, no deeper, and returns the number of
// files removed.
int LimparRaizes(const config::ConfigNfce& cfg) {
  int n = 0;
  for (const std::string* raiz : {&cfg.NFE.DiretorioLog, &cfg.NFE.DiretorioXmlContingencia,
                                  &cfg.NFE.DiretorioXmlDestinatario, &cfg.NFE.DiretorioImpressao}) {
    if (raiz->empty()) continue;
    n += LimparTemporarios(*raiz);
    DIR* d = ::opendir(raiz->c_str());
    if (d == nullptr) continue;
    std::vector<std::string> subs;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view nome = e->d_name;
      // Without this the sweep would also reach the root's parent through "..".
      if (nome == "." || nome == "..") continue;
      const std::string p = *raiz + "/" + e->d_name;
      struct stat st {};
      // lstat does not follow symbolic links, so a link to a folder is not swept.
      if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subs.push_back(p);
    }
    ::closedir(d);
    for (const auto& s : subs) {
      n += LimparTemporarios(s);
      std::lock_guard lk(limposMu);
      // Recorded so that Limpar does not sweep the same path again at its first write.
      Limpos().insert(s);
    }
  }
  return n;
}

}  // namespace tucano::store
