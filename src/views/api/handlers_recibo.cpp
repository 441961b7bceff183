// The receipt endpoints: POST /pdf (drawn PDF), POST /printcupom (PDF by the HTML template),
// POST /escpos (ESC/POS bytes), POST /print (system printer), and the stored documents of a key:
// GET /pdf/:chave and GET /xml-destinatario/:chave.
//
// A name built from request data becomes part of a path only after it is checked: the key
// [0-9]{6}[0-9A-Z]{12}[0-9]{26} with its check digit, the CNPJ [0-9A-Z]{12}[0-9]{2}; a note's
// Id names a stored PDF only when it is "NFe" followed by such a key.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "controller/conversao.hpp"
#include "controller/imprimir.hpp"
#include "core/files.hpp"
#include "core/logx.hpp"
#include "function/access_key.hpp"
#include "function/armazenamento.hpp"
#include "receipt/cupom_pdf.hpp"
#include "receipt/danfce.hpp"
#include "receipt/escpos.hpp"
#include "model/sefaz.hpp"
#include "model/xml.hpp"
#include "receipt/danfce_pdf.hpp"
#include "store/armazem_arquivos.hpp"
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {

// The key of a note (nfeProc, NFe or a bare infNFe) when its Id is "NFe" + a valid key; empty
// otherwise.
std::string ChaveDoId(std::string_view xml) {
  std::string id;
  if (auto proc = model::FromXML<model::NfeProc>(xml); proc && proc->NFe && proc->NFe->InfNFe) {
    id = proc->NFe->InfNFe->Id;
  } else if (auto nfe = model::FromXML<model::NFe>(xml); nfe && nfe->InfNFe) {
    id = nfe->InfNFe->Id;
  } else if (auto inf = model::FromXML<model::InfNFe>(xml)) {
    id = inf->Id;
  }
  if (!id.starts_with("NFe") || !function::ChaveNFeValida(std::string_view(id).substr(3))) return {};
  return id.substr(3);
}

std::string Juntar(const std::string& dir, const std::string& nome) {
  return (std::filesystem::path(dir) / nome).string();
}

// An nfeProc whose protocol authorises its note.
bool Autorizada(std::string_view xml) {
  auto nota = receipt::LerNotaRecibo(xml);
  return nota && receipt::NotaAutorizada(nota->NFe, nota->Prot ? &*nota->Prot : nullptr);
}

// The receipt of an authorised note in the issuer's receipt directory (DiretorioImpressao,
// or "./danfce" without one, joined with the CNPJ when there is one). A failure only logs.
void GuardarCupom(const config::ConfigNfce& cfg, const std::string& chave, const std::string& pdf) {
  std::string dir;
  if (!cfg.NFE.CNPJ.empty()) {
    auto d = function::DiretorioEmissor(cfg.NFE.DiretorioImpressao, cfg.NFE.CNPJ);
    if (!d) {
      logx::Printf("AVISO: Não foi possível salvar PDF: {}", d.error().Message());
      return;
    }
    dir = std::move(*d);
  } else {
    dir = cfg.NFE.DiretorioImpressao.empty() ? "./danfce/" : cfg.NFE.DiretorioImpressao;
  }
  const std::string path = Juntar(dir, chave + "-nfce.pdf");
  if (auto ok = core::CriarDiretorios(dir, 0755); !ok) {
    logx::Printf("AVISO: Não foi possível salvar PDF em {}: {}", path, ok.error().Message());
  } else if (auto w = core::WriteFileAtomic(path, pdf, 0644); !w) {
    logx::Printf("AVISO: Não foi possível salvar PDF em {}: {}", path, w.error().Message());
  } else {
    logx::Printf("PDF salvo em: {}", path);
  }
}

void WritePDF(Response& res, std::string pdf, std::string_view disposicao) {
  res.status = 200;
  res.SetHeader("Content-Disposition", disposicao);
  res.SetContent(std::move(pdf), "application/pdf");
}

// The paper of the "paperWidth" header: "58mm" or "80mm" (also "58", "80"; empty → "80mm").
std::optional<std::string> Papel(const Request& req, Response& res) {
  const std::string largura = req.Header("paperWidth");
  if (largura.empty() || largura == "80" || largura == "80mm") return std::string("80mm");
  if (largura == "58" || largura == "58mm") return std::string("58mm");
  WriteError(req, res, 400, fmt::format("paperWidth inválido: \"{}\" (use 58mm ou 80mm)", largura));
  return std::nullopt;
}

// The drawn receipt of the note in the body, answered and never stored: the store holds only
// what the issue workflow authorised.
Result<void> PDF(const Request& req, Response& res) {
  const auto papel = Papel(req, res);
  if (!papel) return {};
  auto pdf = receipt::GenerateCupomPDF(req.body, *papel);
  if (!pdf) {
    WriteError(req, res, 500, "Erro ao gerar PDF: " + pdf.error().Message());
    return {};
  }
  if (pdf->empty()) {
    WriteError(req, res, 500, "PDF gerado está vazio");
    return {};
  }
  std::string nome = ChaveDoId(req.body);
  if (nome.empty()) nome = "nfce-cupom";
  WritePDF(res, std::move(*pdf), fmt::format("attachment; filename=\"{}-nfce.pdf\"", nome));
  return {};
}

// What differs between GET /pdf/:chave and GET /xml-destinatario/:chave.
struct Armazenado {
  std::string_view campo;    // the configuration member of the root
  std::string_view padrao;   // the root used with ?cnpj= when the configuration has none
  std::string_view final_;   // file ending
  std::string_view nome;     // "PDF" or "XML" in the messages
  std::string config::NFEConfig::*raiz;
};
constexpr Armazenado kPDF{"DiretorioImpressao", "./danfce", "-nfce.pdf", "PDF", &config::NFEConfig::DiretorioImpressao};
constexpr Armazenado kXML{"DiretorioXmlDestinatario", "./XmlDestinatario", "-nfce.xml", "XML",
                          &config::NFEConfig::DiretorioXmlDestinatario};

// The recipient document kept by the store: the last attempt holding an authorisation, else the
// first. Fails with ENOENT when none is kept.
Result<std::string> DestinatarioGuardado(const store::Armazem& armazem, const std::string& cnpj,
                                         const std::string& chave) {
  auto docs = armazem.Listar({cnpj, chave, store::Tipo::Destinatario});
  if (!docs) return Fail(std::move(docs.error()));
  if (docs->empty()) return Fail(Error::FromErrno("open", armazem.Local({cnpj, chave, store::Tipo::Destinatario}, 1), ENOENT));
  for (auto d = docs->rbegin(); d != docs->rend(); ++d) {
    if (function::ContemAutorizacao(d->Dados)) return std::move(d->Dados);
  }
  return std::move(docs->front().Dados);
}

// The stored file of the key in the path, or an answer already written (empty optional). With a
// shared store (the database of a fleet) no root is needed: the recipient document comes from
// it, and a receipt not drawn on this machine is drawn from that document.
std::optional<std::string> LerArmazenado(const APIHandler& h, const Request& req, Response& res,
                                         const Armazenado& a) {
  const std::string chave = req.PathParam("chave");
  if (chave.empty()) {
    WriteError(req, res, 400, "Chave de acesso é obrigatória");
    return std::nullopt;
  }
  if (chave.size() != 44) {
    WriteError(req, res, 400, "Chave de acesso deve ter 44 dígitos");
    return std::nullopt;
  }
  if (!function::ChaveNFeValida(chave)) {
    WriteError(req, res, 400, "Chave de acesso inválida");
    return std::nullopt;
  }
  const auto banco = store::Compartilhado();
  config::ConfigNfce usada;  // the configuration in force
  std::string raiz, cnpj = req.Query("cnpj");
  if (!cnpj.empty()) {
    if (cnpj.size() != 14) {
      WriteError(req, res, 400, "CNPJ deve ter 14 dígitos (sem formatação)");
      return std::nullopt;
    }
    usada = h.Config();
    raiz = usada.NFE.*a.raiz;
    if (raiz.empty() && !banco) {
      logx::Printf("{} não configurado, usando padrão: {}", a.campo, a.padrao);
      raiz = a.padrao;
    }
  } else {
    auto cfg = h.getConfigForReadOnly(req);
    if (!cfg) {
      WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
      return std::nullopt;
    }
    raiz = cfg->NFE.*a.raiz;
    if (raiz.empty() && !banco) {
      WriteError(req, res, 400, fmt::format("{} não está configurado", a.campo));
      return std::nullopt;
    }
    cnpj = cfg->NFE.CNPJ;
    usada = std::move(*cfg);
  }
  auto dir = function::DiretorioEmissor(raiz, cnpj);
  if (!dir) {
    WriteError(req, res, 400, dir.error().Message());
    return std::nullopt;
  }
  const auto pastas = store::AbrirArquivos(store::Raizes{"", "", raiz});
  const store::Armazem& armazem = banco ? *banco : *pastas;
  const std::string path = a.raiz != kXML.raiz ? Juntar(*dir, chave + std::string(a.final_))
                                               : armazem.Local({cnpj, chave, store::Tipo::Destinatario}, 1);
  auto dados = a.raiz == kXML.raiz ? DestinatarioGuardado(armazem, cnpj, chave) : core::ReadFile(path);
  if (!dados && dados.error().Code() == ENOENT && banco && a.raiz == kPDF.raiz) {
    if (auto xml = DestinatarioGuardado(*banco, cnpj, chave)) dados = receipt::GerarDANFCePDF(*xml, "80mm", usada);
  }
  if (!dados) {
    if (dados.error().Code() == ENOENT) {
      WriteError(req, res, 404, fmt::format("{} não encontrado: {}", a.nome, path));
    } else {
      WriteError(req, res, 500, fmt::format("Erro ao ler o arquivo {}: {}", a.nome, dados.error().Message()));
    }
    return std::nullopt;
  }
  return std::move(*dados);
}

Result<void> GetPDF(const APIHandler& h, const Request& req, Response& res) {
  auto pdf = LerArmazenado(h, req, res, kPDF);
  if (pdf) WritePDF(res, std::move(*pdf), fmt::format("inline; filename={}-nfce.pdf", req.PathParam("chave")));
  return {};
}

Result<void> GetXMLDestinatario(const APIHandler& h, const Request& req, Response& res) {
  auto xml = LerArmazenado(h, req, res, kXML);
  if (!xml) return {};
  WriteXMLDocument(res, *xml);
  res.SetHeader("Content-Disposition", fmt::format("inline; filename={}-nfce.xml", req.PathParam("chave")));
  return {};
}

Result<void> PrintDanfce(const APIHandler& h, const Request& req, Response& res) {
  const config::ConfigNfce cfg = h.Config();
  std::string xml = req.body;
  if (xml.empty()) {
    // Without a body, the stored recipient document of the name below; that lookup has no key
    // to go on, so its failure reaches the router (500).
    std::string chave = function::GetChaveNFe("");
    if (chave.empty()) chave = "nfce-cupom";
    auto guardado = DestinatarioGuardado(*store::Abrir(cfg), cfg.NFE.CNPJ, chave);
    if (!guardado) return Fail(std::move(guardado.error()));
    xml = std::move(*guardado);
  }
  auto msg = controller::PrintNFCe(xml, "80mm", cfg.NFE.ModeloImpressora);
  if (!msg) {
    WriteError(req, res, 502, msg.error().Message());
    return {};
  }
  res.status = 200;
  res.SetContent(std::move(*msg), "text/plain; charset=UTF-8");
  return {};
}

std::string Maiusculas(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string_view Aparado(std::string_view s) {
  const auto inicio = s.find_first_not_of(" \t\r\n\f\v");
  if (inicio == std::string_view::npos) return {};
  return s.substr(inicio, s.find_last_not_of(" \t\r\n\f\v") - inicio + 1);
}

Result<void> PrintCupomHTML(const APIHandler& h, const Request& req, Response& res) {
  if (req.body.empty()) {
    WriteError(req, res, 400, "Conteúdo não pode ser vazio");
    return {};
  }
  std::string formato = Maiusculas(req.Header("formato"));
  const auto papel = Papel(req, res);
  if (!papel) return {};
  auto cfg = h.getConfigFromRequest(req);
  if (!cfg) {
    WriteError(req, res, 400, "Erro ao obter configuração: " + cfg.error().Message());
    return {};
  }
  if (cfg->NFE.Versao.empty()) cfg->NFE.Versao = "4.00";
  if (cfg->NFE.TokenNFCe.empty()) logx::Print("AVISO: TokenNFCe não configurado. QR Code pode não ser gerado corretamente.");
  if (cfg->NFE.IdTokenNFCe.empty()) {
    logx::Print("AVISO: IdTokenNFCe não configurado. QR Code pode não ser gerado corretamente.");
  }
  std::string_view entrada = req.body;
  if (formato.empty()) {
    entrada = Aparado(req.body);
    if (entrada.starts_with('{') || entrada.starts_with('[')) {
      formato = "JSON";
    } else if (entrada.starts_with('<')) {
      formato = "XML";
    } else if (entrada.find('=') != std::string_view::npos && entrada.find('\n') != std::string_view::npos) {
      formato = "LN4";
    } else {
      WriteError(req, res, 400,
                 "Não foi possível detectar o formato da entrada. Use o header 'formato' (LN4, JSON ou XML)");
      return {};
    }
  }
  logx::Printf("Formato detectado/informado: {}", formato);
  std::string xml;
  if (formato == "LN4") {
    auto r = controller::ConvLN4toXML(entrada);
    if (!r) {
      WriteError(req, res, 400, "Erro ao converter LN4 para XML: " + r.error().Message());
      return {};
    }
    xml = std::move(*r);
  } else if (formato == "JSON") {
    auto r = controller::ConvJSONtoXML(entrada);
    if (!r) {
      WriteError(req, res, 400, "Erro ao converter JSON para XML: " + r.error().Message());
      return {};
    }
    xml = std::move(*r);
  } else if (formato == "XML") {
    xml = std::string(entrada);
  } else {
    WriteError(req, res, 400, fmt::format("Formato '{}' não suportado. Use LN4, JSON ou XML", formato));
    return {};
  }
  if (xml.empty()) {
    WriteError(req, res, 400, "XML gerado está vazio");
    return {};
  }
  logx::Printf("XML gerado com sucesso ({} bytes)", xml.size());

  auto pdf = receipt::GerarDANFCePDF(xml, *papel, *cfg);
  if (!pdf) {
    WriteError(req, res, 500, "Erro ao gerar PDF: " + pdf.error().Message());
    return {};
  }
  logx::Printf("PDF gerado com sucesso ({} bytes)", pdf->size());

  // Only the receipt of an authorised note goes into the store of receipts; any other is
  // answered and kept nowhere.
  std::string nome = ChaveDoId(xml);
  if (!nome.empty() && Autorizada(xml)) GuardarCupom(*cfg, nome, *pdf);
  if (nome.empty()) {
    const auto agora = std::chrono::system_clock::now().time_since_epoch();
    nome = fmt::format("cupom_{}", std::chrono::duration_cast<std::chrono::seconds>(agora).count());
  }
  WritePDF(res, std::move(*pdf), fmt::format("attachment; filename=\"{}-nfce.pdf\"", nome));
  return {};
}

Result<void> ESCPOS(const Request& req, Response& res) {
  int colunas = receipt::kColunasPadrao;
  if (const std::string c = req.Header("columns"); !c.empty()) {
    colunas = c == "32" ? 32 : c == "48" ? 48 : 0;
    if (!receipt::ColunasValidas(colunas)) {
      WriteError(req, res, 400, fmt::format("columns inválido: \"{}\" (use 32 ou 48)", c));
      return {};
    }
  }
  auto bytes = receipt::NFCeToESCPos(req.body, colunas);
  if (!bytes) {
    WriteError(req, res, 502, bytes.error().Message());
    return {};
  }
  res.status = 200;
  res.body = std::move(*bytes);
  return {};
}

}  // namespace

void RegisterReciboRoutes(Router& router, APIHandler& handler) {
  auto com = [&handler](Result<void> (*f)(const APIHandler&, const Request&, Response&)) {
    return [&handler, f](const Request& req, Response& res) { return f(handler, req, res); };
  };
  router.Post("/pdf", PDF);
  router.Get("/pdf/:chave", com(&GetPDF));
  router.Get("/xml-destinatario/:chave", com(&GetXMLDestinatario));
  router.Post("/print", com(&PrintDanfce));
  router.Post("/printcupom", com(&PrintCupomHTML));
  router.Post("/escpos", ESCPOS);
}

}  // namespace tucano::views::api
