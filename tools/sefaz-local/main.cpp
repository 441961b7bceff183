// sefaz-local: a state tax authority in homologation, on loopback, for tests and benchmarks.
//
//   sefaz-local -port N -cert server.pem -key server.key -ca ca.pem -state DIR -servidores FILE
//               [-janela-emissao MIN] [-prazo-cancelamento MIN] [-prazo-cancelamento-nfe MIN]
//               [-relaxar janela-emissao,textos-homologacao]
//
// Serves the five NF-e 4.00 web services over HTTPS with mutual TLS 1.2 on 127.0.0.1:N (0 picks
// a free port, printed alone on the first line of standard output), keeps what it authorised in
// DIR and writes to FILE an endpoint table that points every UF at itself. See README.md.
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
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

// Printed after the error message whenever the command line is refused. The numbers in parentheses
// are the rejection codes an option affects, followed by its default where it has one.
constexpr const char* kUso =
    "uso: sefaz-local -port N -cert server.pem -key server.key -ca ca.pem -state DIR -servidores FILE\n"
    "  -port        porta em 127.0.0.1 (0 escolhe uma livre e a imprime)\n"
    "  -cert        certificado do servidor (PEM)\n"
    "  -key         chave privada do servidor (PEM)\n"
    "  -ca          CA(s) a que os certificados de cliente devem se encadear (PEM)\n"
    "  -state       diretório do estado (notas autorizadas, eventos, inutilizações)\n"
    "  -servidores  arquivo da tabela de endereços a escrever (ArquivoServidoresHom)\n"
    "opcionais:\n"
    "  -janela-emissao MIN          diferença máxima entre dhEmi da NFC-e online e o recebimento (703/704; 5)\n"
    "  -prazo-cancelamento MIN      prazo de cancelamento da NFC-e após a autorização (501; 30)\n"
    "  -prazo-cancelamento-nfe MIN  prazo de cancelamento da NF-e após a autorização (501; 1440)\n"
    "  -relaxar LISTA               verificações desligadas: janela-emissao (703, 704, 150),\n"
    "                               textos-homologacao (373, 598)\n";

// -name value, -name=value, or with two dashes.
Result<std::map<std::string, std::string>> LerFlags(const std::vector<std::string>& args) {
  static const std::vector<std::string> kObrigatorias = {"port", "cert", "key", "ca", "state", "servidores"};
  static const std::vector<std::string> kOpcionais = {"janela-emissao", "prazo-cancelamento", "prazo-cancelamento-nfe",
                                                      "relaxar"};
  // Seeding port lets the flag be left out and still pass the test for required flags below. An
  // explicit "-port=" overwrites the seed with "" and is refused.
  std::map<std::string, std::string> out{{"port", "0"}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (!a.starts_with("-")) return Failf("argumento inesperado: {}", a);
    a.erase(0, a.starts_with("--") ? 2 : 1);
    std::string valor;
    // Splits at the first '=', so the value may itself contain one. The value is copied out before
    // resize cuts the name down.
    if (const auto igual = a.find('='); igual != std::string::npos) {
      valor = a.substr(igual + 1);
      a.resize(igual);
    } else {
      if (i + 1 >= args.size()) return Failf("flag sem valor: -{}", a);
      // The next argument is taken whatever it looks like, so a value may begin with a dash.
      // Advancing i keeps it from being read as a flag.
      valor = args[++i];
    }
    if (std::find(kObrigatorias.begin(), kObrigatorias.end(), a) == kObrigatorias.end() &&
        std::find(kOpcionais.begin(), kOpcionais.end(), a) == kOpcionais.end()) {
      return Failf("flag desconhecida: -{}", a);
    }
    // A repeated flag keeps its last value.
    out[a] = valor;
  }
  // Looking up a missing name inserts "", so an absent flag and an empty one are refused alike.
  for (const auto& n : kObrigatorias) {
    if (out[n].empty()) return Failf("flag obrigatória ausente: -{}", n);
  }
  return out;
}

// Minutes from 0 to 100 years; "" keeps the default.
Result<int> Minutos(const std::string& nome, const std::string& valor, int padrao) {
  if (valor.empty()) return padrao;
  int n = -1;
  const auto [p, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), n);
  // The whole text must be consumed: "5m" stops at the 'm' and is refused. "-1" parses but fails
  // the range test, and a number too large for int comes back as an error in ec.
  if (ec != std::errc() || p != valor.data() + valor.size() || n < 0 || n > 100 * 366 * 24 * 60) {
    return Failf("-{} inválido: {} (minutos, de 0 a 52704000)", nome, valor);
  }
  return n;
}

// Starts from the defaults in Regras and changes only what the flags give. The map is not const
// because operator[] adds "" for an absent flag, which Minutos reads as "keep the default".
Result<Regras> LerRegras(std::map<std::string, std::string>& fl) {
  Regras r;
  auto janela = Minutos("janela-emissao", fl["janela-emissao"], r.JanelaEmissaoMin);
  auto nfce = Minutos("prazo-cancelamento", fl["prazo-cancelamento"], r.PrazoCancelamentoNFCeMin);
  auto nfe = Minutos("prazo-cancelamento-nfe", fl["prazo-cancelamento-nfe"], r.PrazoCancelamentoNFeMin);
  // The three results are tested before any is dereferenced, and the first bad one in this order
  // is reported.
  for (const auto* m : {&janela, &nfce, &nfe}) {
    if (!*m) return Fail(m->error());
  }
  r.JanelaEmissaoMin = *janela;
  r.PrazoCancelamentoNFCeMin = *nfce;
  r.PrazoCancelamentoNFeMin = *nfe;
  // A view into the map's own string, so that entry must not change while the loop runs.
  std::string_view lista = fl["relaxar"];
  while (!lista.empty()) {
    const auto virgula = lista.find(',');
    // With no comma left, virgula is npos and substr takes the rest. In
    // "janela-emissao,,textos-homologacao" the middle item is empty and is skipped.
    const std::string_view item = lista.substr(0, virgula);
    lista = virgula == std::string_view::npos ? std::string_view{} : lista.substr(virgula + 1);
    if (item == "janela-emissao") {
      r.ConferirJanela = false;
    } else if (item == "textos-homologacao") {
      r.ConferirHomologacao = false;
    } else if (!item.empty()) {
      return Failf("-relaxar: verificação desconhecida: {} (janela-emissao, textos-homologacao)", item);
    }
  }
  return r;
}

}  // namespace

// Reads the flags, loads the XML schemas, opens the state and then serves. Exit code 2 means a bad
// command line, 1 a failure while starting or serving, 0 that Servir ended without error.
int main(int argc, char** argv) {
  // Writing to a connection the client has closed would otherwise raise SIGPIPE and end the
  // process; ignored, it becomes an ordinary write error.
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
    // stoi stops quietly at the first character it cannot use, so "80x" would read as 80;
    // comparing the count used with the length refuses it. Text with no number, or one too large,
    // throws and also ends as -1.
    if (usados != fl["port"].size()) porta = -1;
  } catch (...) {
    porta = -1;
  }
  if (porta < 0 || porta > 65535) {
    std::fprintf(stderr, "porta inválida: %s\n%s", fl["port"].c_str(), kUso);
    return 2;
  }
  auto regras = LerRegras(fl);
  if (!regras) {
    std::fprintf(stderr, "%s\n%s", regras.error().what(), kUso);
    return 2;
  }

  auto dir = core::ExecutableDir();
  if (!dir) {
    logx::Printf("sefaz-local: {}", dir.error().Message());
    return 1;
  }
  // Whatever was loaded is freed on every way out.
  struct Fim {
    // Declared before IniciarXML and before estado, so it also runs when loading fails part way,
    // and runs after estado is destroyed.
    ~Fim() { FinalizarXML(); }
  } fim;
  // The schemas are found from the executable's directory, so the working directory does not
  // matter. The CA file given here is the one the TLS options use as well.
  if (auto ok = IniciarXML(*dir + "/sefaz-local-schemas", fl["ca"]); !ok) {
    logx::Printf("sefaz-local: {}", ok.error().Message());
    return 1;
  }
  auto estado = Estado::Abrir(fl["state"]);
  if (!estado) {
    logx::Printf("sefaz-local: {}", estado.error().Message());
    return 1;
  }
  Autoridade autoridade{**estado, *regras, {}, {}};
  const std::string servidores = fl["servidores"];
  // Both callbacks capture by reference, so autoridade and servidores must outlive this call.
  auto ok = Servir(
      porta, OpcoesTLS{fl["cert"], fl["key"], fl["ca"]},
      [&autoridade](const Pedido& p) { return Atender(autoridade, p); },
      [&servidores](int escolhida) -> Result<void> {
        // The table is written here because a port of 0 is settled only now. It comes before the
        // port is printed, so a program waiting for that line finds the file ready.
        if (auto w = core::WriteFileAtomic(servidores, TabelaServidores(escolhida), 0644); !w) {
          return Fail(Error::Wrap(w.error(), "erro ao escrever a tabela de servidores"));
        }
        std::printf("%d\n", escolhida);
        // Standard output is buffered when it goes to a pipe, so without the flush the reader
        // could wait for the port indefinitely.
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
