#include "controller/fluxo_nfce.hpp"

#include <malloc.h>

#include <charconv>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <optional>

#include "controller/enviar_nfce.hpp"
#include "controller/imprimir.hpp"
#include "controller/operacoes_sefaz.hpp"
#include "function/access_key.hpp"
#include "function/codigos.hpp"
#include "model/nfe.hpp"
#include "model/xml.hpp"
#include "parser/get_xml.hpp"
#include "services/gerar_xml_destinatario.hpp"

namespace tucano::controller {
namespace {

constexpr std::string_view kJustificativa = "Cancelamento automático da NFCe";
constexpr std::uint64_t kMaiorNNF = 999999999;  // nNF has at most nine digits

// A "VmHWM:   1234 kB" line of /proc/self/status, in bytes; 0 when absent.
std::uint64_t StatusKiB(std::string_view campo) {
  std::ifstream in("/proc/self/status");
  std::string linha;
  while (std::getline(in, linha)) {
    if (!linha.starts_with(campo) || linha.size() <= campo.size() || linha[campo.size()] != ':') continue;
    const auto ini = linha.find_first_of("0123456789");
    std::uint64_t kib = 0;
    if (ini != std::string::npos) std::from_chars(linha.data() + ini, linha.data() + linha.size(), kib);
    return kib * 1024;
  }
  return 0;
}

// The nNF as a number: 1 to 9 digits.
std::optional<std::uint64_t> Numero(std::string_view nNF) {
  std::uint64_t n = 0;
  if (nNF.empty() || nNF.size() > 9) return std::nullopt;
  auto [fim, ec] = std::from_chars(nNF.data(), nNF.data() + nNF.size(), n);
  if (ec != std::errc() || fim != nNF.data() + nNF.size()) return std::nullopt;
  return n;
}

// The note as an infNFe record, whatever input form it came in.
Result<model::InfNFe> LerNota(std::string_view nota) {
  auto entrada = parser::LerEntrada(nota);
  if (!entrada) return Fail(std::move(entrada.error()));
  auto inf = entrada->Assinada.empty() ? Result<model::InfNFe>(std::move(*entrada->Nota.InfNFe))
                                       : model::FromXML<model::InfNFe>(entrada->Assinada);
  if (!inf) return Fail(std::move(inf.error()));
  if (!inf->Ide) return Fail("a nota não possui o grupo obrigatório <ide>");
  return inf;
}

Result<void> Permitido(std::string_view tpAmbNota, const config::ConfigNfce& cfg) {
  if (function::GetAmbiente(cfg.NFE.Ambiente) == 1 || tpAmbNota == "1") return Fail(std::string(kFluxoSoHomologacao));
  return {};
}

bool Autorizado(std::string_view cStat) { return cStat == "100" || cStat == "150"; }

// The outcome line of a step that may fail without ending the flow.
template <typename T, typename F>
std::string Resultado(std::string_view passo, const Result<T>& r, F&& descrever) {
  return fmt::format("{}: {}\n", passo, r ? descrever(*r) : r.error().Message());
}

}  // namespace

std::string printMemUsage(std::string_view rotulo) {
  // glibc's allocator: uordblks is what it handed out from its arenas and hblkhd what it
  // handed out as whole mmap'd blocks (live bytes); arena is what its arenas hold from the
  // system. It keeps no count of the bytes allocated over time, so the cumulative figure is the
  // process's peak resident size from /proc. Nothing is garbage-collected in this process, so
  // the count of collection cycles is always 0.
  const struct mallinfo2 m = mallinfo2();
  const std::uint64_t vivos = m.uordblks + m.hblkhd;
  const std::uint64_t sistema = m.arena + m.hblkhd;
  const std::uint64_t pico = StatusKiB("VmHWM");
  return fmt::format("{}\nAlloc = {} KiB\tTotalAlloc = {} KiB\tSys = {} KiB\tNumGC = {}\n", rotulo, vivos / 1024,
                     pico / 1024, sistema / 1024, 0);
}

Result<void> FluxoPermitido(std::string_view nota, const config::ConfigNfce& cfg) {
  auto inf = LerNota(nota);
  return Permitido(inf ? inf->Ide->TpAmb : "", cfg);
}

std::string EnviarFluxoNFCe(std::string_view nota, int quantidade, const config::ConfigNfce& cfg) {
  auto lida = LerNota(nota);
  if (!lida) return lida.error().Message();
  if (auto ok = Permitido(lida->Ide->TpAmb, cfg); !ok) return ok.error().Message();
  const auto base = Numero(lida->Ide->NNF);
  if (!base) return fmt::format("nNF {:?} inválido: o fluxo numera as repetições a partir dele", lida->Ide->NNF);
  if (quantidade > 0 && *base + static_cast<std::uint64_t>(quantidade) - 1 > kMaiorNNF) {
    return fmt::format("nNF {} mais {} repetições passa de {}", *base, quantidade, kMaiorNNF);
  }

  std::string relatorio = printMemUsage("INICIO");
  for (int i = 1; i <= quantidade; ++i) {
    // Each repetition is a note of its own: the next number, so a new key and a new signature.
    model::InfNFe inf = *lida;
    inf.Ide->NNF = std::to_string(*base + static_cast<std::uint64_t>(i) - 1);
    const std::string texto = model::ToXML(inf, model::Layout::Indented);
    relatorio += fmt::format("NFCE nº {}\n", inf.Ide->NNF);

    auto proc = EnviarNFCe(texto, cfg);
    if (!proc) return proc.error().Message();
    const model::InfProt* prot =
        proc->Proc.ProtNFe && proc->Proc.ProtNFe->InfProt ? &*proc->Proc.ProtNFe->InfProt : nullptr;
    if (prot == nullptr || !Autorizado(prot->CStat)) {
      return fmt::format("NFC-e não autorizada. cStat: {} - {}", prot ? prot->CStat : "", prot ? prot->XMotivo : "");
    }
    auto destinatario = services::GerarXMLDestinatario(prot->ChNFe, cfg);
    if (!destinatario) return destinatario.error().Message();
    relatorio += fmt::format("Emissão: cStat {} - {}; chave {}, protocolo {}\n", prot->CStat, prot->XMotivo,
                             prot->ChNFe, prot->NProt);
    relatorio += printMemUsage("ENVIAR NFCE");

    const std::string chave = function::GetChaveNFe(*destinatario);
    relatorio += Resultado("Consulta", ConsultarNFCe(chave, cfg), [](const model::RetConsSitNFe& r) {
      return fmt::format("cStat {} - {}", r.CStat, r.XMotivo);
    });
    relatorio += printMemUsage("CONSULTAR NFCE");

    relatorio += Resultado("Impressão", PrintNFCe(*destinatario, "80mm", cfg.NFE.ModeloImpressora),
                           [](const std::string& mensagem) { return mensagem; });
    relatorio += printMemUsage("IMPRESSÃO NFCE");

    relatorio += Resultado("Cancelamento", CancelarNFCe(chave, prot->NProt, kJustificativa, "", "", "", cfg),
                           [](const services::Cancelamento& c) {
                             if (!c.Proc.RetEvento) return std::string("sem retorno do evento");
                             const auto& r = c.Proc.RetEvento->InfEvento;
                             return fmt::format("cStat {} - {}; protocolo {}", r.CStat, r.XMotivo, r.NProt);
                           });
    relatorio += printMemUsage("CANCELAR NFCE");
    std::fputs((relatorio + "\n").c_str(), stderr);
    std::fflush(stderr);
  }
  relatorio += printMemUsage("FIM");
  return relatorio;
}

}  // namespace tucano::controller
