// sefaz-local: a state tax authority in homologation, on loopback, for tests and benchmarks.
//
//   sefaz-local -port N -cert server.pem -key server.key -ca ca.pem -state DIR -servidores FILE
//
// Serves the five NF-e 4.00 web services over HTTPS with mutual TLS 1.2 on 127.0.0.1:N (0 picks
// a free port, printed alone on the first line of standard output), keeps what it authorised in
// DIR and writes to FILE an endpoint table that points every UF at itself. See README.md.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/logx.hpp"
#include "estado.hpp"
#include "servicos.hpp"
#include "servidor.hpp"
#include "xml.hpp"

namespace {

using namespace tucano;
using namespace tucano::sefazlocal;

constexpr const char* kUso =
    "uso: sefaz-local -port N -cert server.pem -key server.key -ca ca.pem -state DIR -servidores FILE\n"
    "  -port        porta em 127.0.0.1 (0 escolhe uma livre e a imprime)\n"
    "  -cert        certificado do servidor (PEM)\n"
    "  -key         chave privada do servidor (PEM)\n"
    "  -ca          CA(s) a que os certificados de cliente devem se encadear (PEM)\n"
    "  -state       diretório do estado (notas autorizadas, eventos, inutilizações)\n"
    "  -servidores  arquivo da tabela de endereços a escrever (ArquivoServidoresHom)\n";

// -name value, -name=value, or with two dashes.
Result<std::map<std::string, std::string>> LerFlags(const std::vector<std::string>& args) {
  static const std::vector<std::string> kNomes = {"port", "cert", "key", "ca", "state", "servidores"};
  std::map<std::string, std::string> out{{"port", "0"}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (!a.starts_with("-")) return Failf("argumento inesperado: {}", a);
    a.erase(0, a.starts_with("--") ? 2 : 1);
    std::string valor;
    if (const auto igual = a.find('='); igual != std::string::npos) {
      valor = a.substr(igual + 1);
      a.resize(igual);
    } else {
      if (i + 1 >= args.size()) return Failf("flag sem valor: -{}", a);
      valor = args[++i];
    }
    if (std::find(kNomes.begin(), kNomes.end(), a) == kNomes.end()) return Failf("flag desconhecida: -{}", a);
    out[a] = valor;
  }
  for (const auto& n : kNomes) {
    if (out[n].empty()) return Failf("flag obrigatória ausente: -{}", n);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  auto flags = LerFlags(std::vector<std::string>(argv + 1, argv + argc));
  if (!flags) {
    std::fprintf(stderr, "%s\n%s", flags.error().what(), kUso);
    return 2;
  }
  auto& fl = *flags;
  int porta = -1;
  try {
    std::size_t usados = 0;
    porta = std::stoi(fl["port"], &usados);
    if (usados != fl["port"].size()) porta = -1;
  } catch (...) {
    porta = -1;
  }
  if (porta < 0 || porta > 65535) {
    std::fprintf(stderr, "porta inválida: %s\n%s", fl["port"].c_str(), kUso);
    return 2;
  }

  auto dir = core::ExecutableDir();
  if (!dir) {
    logx::Printf("sefaz-local: {}", dir.error().Message());
    return 1;
  }
  // Whatever was loaded is freed on every way out.
  struct Fim {
    ~Fim() { FinalizarXML(); }
  } fim;
  if (auto ok = IniciarXML(*dir + "/sefaz-local-schemas", fl["ca"]); !ok) {
    logx::Printf("sefaz-local: {}", ok.error().Message());
    return 1;
  }
  auto estado = Estado::Abrir(fl["state"]);
  if (!estado) {
    logx::Printf("sefaz-local: {}", estado.error().Message());
    return 1;
  }
  Autoridade autoridade{**estado, {}};
  const std::string servidores = fl["servidores"];
  auto ok = Servir(
      porta, OpcoesTLS{fl["cert"], fl["key"], fl["ca"]},
      [&autoridade](const Pedido& p) { return Atender(autoridade, p); },
      [&servidores](int escolhida) -> Result<void> {
        if (auto w = core::WriteFileAtomic(servidores, TabelaServidores(escolhida), 0644); !w) {
          return Fail(Error::Wrap(w.error(), "erro ao escrever a tabela de servidores"));
        }
        std::printf("%d\n", escolhida);
        std::fflush(stdout);
        logx::Printf("sefaz-local: escutando em https://127.0.0.1:{} (tabela em {})", escolhida, servidores);
        return {};
      });
  if (!ok) {
    logx::Printf("sefaz-local: {}", ok.error().Message());
    return 1;
  }
  return 0;
}
