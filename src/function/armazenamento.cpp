#include "function/armazenamento.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/files.hpp"
#include "core/logx.hpp"
#include "function/access_key.hpp"
#include "model/sefaz.hpp"
#include "model/xml.hpp"

namespace tucano::function {
namespace {

bool NomeSeguro(std::string_view nome) {
  if (nome.empty() || nome.find("..") != std::string_view::npos) return false;
  for (char c : nome) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool Existe(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string Caminho(const std::string& dir, std::string_view arquivo) {
  return (std::filesystem::path(dir) / std::string(arquivo)).string();
}

Result<void> Gravar(const std::string& dir, std::string_view arquivo, std::string_view dados) {
  if (auto ok = validarDIretorio(dir); !ok) return ok;
  const std::string path = Caminho(dir, arquivo);
  if (auto ok = core::WriteFileAtomic(path, dados, 0644); !ok) {
    return Fail(Error::Wrap(std::move(ok.error()), "erro ao salvar o arquivo"));
  }
  logx::Outf("Arquivo salvo com sucesso em: {}\n", path);
  return {};
}

}  // namespace

bool FormatoCNPJValido(std::string_view cnpj) {
  if (cnpj.size() != 14) return false;
  for (std::size_t i = 0; i < 14; ++i) {
    const char c = cnpj[i];
    const bool digito = c >= '0' && c <= '9';
    if (!digito && !(i < 12 && c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

Result<void> ChecarChave(std::string_view chave) {
  if (!ChaveNFeValida(chave)) return Failf("chave de acesso inválida: {:?}", chave);
  return {};
}

Result<std::string> DiretorioEmissor(std::string_view raiz, std::string_view cnpj) {
  if (!FormatoCNPJValido(cnpj)) return Failf("CNPJ inválido: {:?}", cnpj);
  if (raiz.empty()) return std::string(cnpj);
  return (std::filesystem::path(std::string(raiz)) / std::string(cnpj)).string();
}

Result<void> validarDIretorio(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return Fail(Error::Wrap(Error::FromErrno("stat", dir, errno), "erro ao verificar o diretório"));
    std::error_code ec;
    if (dir.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (!ec) std::filesystem::create_directories(dir, ec);
    if (ec) return Fail(Error::Wrap(Error::FromErrno("mkdir", dir, ec.value()), "erro ao criar o diretório"));
    logx::Outf("Diretório '{}' criado com sucesso.\n", dir);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    return Fail(Error::Wrap(Error::FromErrno("stat", dir, ENOTDIR), "erro ao verificar o diretório"));
  }
  logx::Outf("O diretório '{}' já existe.\n", dir);
  return {};
}

Result<void> SaveXmlLog(const std::string& dir, std::string_view nome, std::string_view dados) {
  if (!NomeSeguro(nome)) return Failf("nome de arquivo inválido: {:?}", nome);
  return Gravar(dir, std::string(nome) + ".xml", dados);
}

Result<void> SaveXMLDestinatario(const std::string& dir, std::string_view chave, std::string_view dados) {
  if (auto ok = ChecarChave(chave); !ok) return ok;
  const std::string arquivo = std::string(chave) + "-nfce.xml";
  const std::string path = Caminho(dir, arquivo);
  if (Existe(path)) {
    auto atual = core::ReadFile(path);
    if (atual && ContemAutorizacao(*atual)) {
      logx::Outf("XML Destinatário autorizado mantido: {}\n", path);
      return {};
    }
  }
  return Gravar(dir, arquivo, dados);
}

Result<std::string> GetXMLDestinatario(const std::string& dir, std::string_view chave) {
  if (auto ok = ChecarChave(chave); !ok) return Fail(std::move(ok.error()));
  if (auto ok = validarDIretorio(dir); !ok) return Fail(std::move(ok.error()));
  return core::ReadFile(Caminho(dir, std::string(chave) + "-nfce.xml"));
}

Result<std::string> GetEnvLog(std::string_view chave, const config::ConfigNfce& cfg) {
  constexpr std::string_view kContexto = "Erro ao ler o arquivo XML";
  if (auto ok = ChecarChave(chave); !ok) return Fail(Error::Wrap(std::move(ok.error()), kContexto));
  auto dir = DiretorioEmissor(cfg.NFE.DiretorioLog, cfg.NFE.CNPJ);
  if (!dir) return Fail(Error::Wrap(std::move(dir.error()), kContexto));
  auto texto = core::ReadFile(Caminho(*dir, std::string(chave) + "-env.xml"));
  if (!texto) return Fail(Error::Wrap(std::move(texto.error()), kContexto));
  return texto;
}

std::pair<std::string, bool> ValidarContingencia(std::string_view xml) {
  auto nfe = model::FromXML<model::NFe>(xml);
  if (!nfe || !nfe->InfNFe || !nfe->InfNFe->Ide || nfe->InfNFe->Ide->TpEmis != "9") return {"", false};
  std::string id = nfe->InfNFe->Id;
  if (id.size() > 2 && id.starts_with("NFe")) id.erase(0, 3);
  return {id, true};
}

bool ContemAutorizacao(std::string_view xml) {
  auto proc = model::FromXML<model::NfeProc>(xml);
  if (!proc || !proc->ProtNFe || !proc->ProtNFe->InfProt) return false;
  const auto& c = proc->ProtNFe->InfProt->CStat;
  return c == "100" || c == "150";
}

bool ContemEventoRegistrado(std::string_view xml) {
  auto ret = model::FromXML<model::RetEnvEvento>(xml);
  if (!ret) return false;
  const auto c = ret->RetEvento.InfEvento.CStat;
  return c == 135 || c == 155;
}

std::string SufixoLivre(const std::string& dir, std::string_view base, std::initializer_list<std::string_view> sufixos) {
  for (int n = 1;; ++n) {
    const std::string marca = n == 1 ? std::string() : fmt::format("-{}", n);
    bool livre = true;
    for (auto s : sufixos) {
      if (Existe(Caminho(dir, fmt::format("{}{}{}.xml", base, s, marca)))) livre = false;
    }
    if (livre) return marca;
  }
}

}  // namespace tucano::function
