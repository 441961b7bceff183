#pragma once
// Stored documents per issuer: the directory of a CNPJ under a configured root, the checks that
// make a key or CNPJ safe to name a file, whole-and-atomic writes, and the rule that stored
// evidence (an authorised recipient XML, the logs of a registered event) is never replaced.
#include <string>
#include <string_view>
#include <utility>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::function {

// True for the shape [0-9A-Z]{12}[0-9]{2} (the alphanumeric CNPJ included; the check digits are
// CNPJValido's job): the only CNPJ that may name a folder.
bool FormatoCNPJValido(std::string_view cnpj);

// Fails "chave de acesso inválida: %q" unless ChaveNFeValida(chave).
[[nodiscard]] Result<void> ChecarChave(std::string_view chave);

// `raiz` joined with the CNPJ. Fails "CNPJ inválido: %q" unless FormatoCNPJValido(cnpj).
[[nodiscard]] Result<std::string> DiretorioEmissor(std::string_view raiz, std::string_view cnpj);

// Makes sure the directory exists (created with its parents, mode 0777 before the umask),
// printing "Diretório '%s' criado com sucesso." or "O diretório '%s' já existe.". Fails
// "erro ao criar o diretório: ..." or "erro ao verificar o diretório: ...".
[[nodiscard]] Result<void> validarDIretorio(const std::string& dir);

// Writes `dados` as dir/<nome>.xml (mode 0644, whole and atomic, replacing a file of that
// name), printing "Arquivo salvo com sucesso em: <path>". `nome` must be letters, digits, '-',
// '_' or '.', and not hold ".." ("nome de arquivo inválido: %q"). Fails as validarDIretorio or
// "erro ao salvar o arquivo: ...".
[[nodiscard]] Result<void> SaveXmlLog(const std::string& dir, std::string_view nome, std::string_view dados);

// The recipient XML as dir/<chave>-nfce.xml, as SaveXmlLog. An existing file that holds an
// authorisation (protNFe cStat 100 or 150) is kept: the call prints
// "XML Destinatário autorizado mantido: <path>" and succeeds without writing.
[[nodiscard]] Result<void> SaveXMLDestinatario(const std::string& dir, std::string_view chave, std::string_view dados);

// The text of dir/<chave>-nfce.xml. Fails for a key that is not valid (ChecarChave), as
// validarDIretorio, or with the read failure.
[[nodiscard]] Result<std::string> GetXMLDestinatario(const std::string& dir, std::string_view chave);

// The send log DiretorioLog/CNPJ/<chave>-env.xml. Fails "Erro ao ler o arquivo XML: ..."
// (also for a key or CNPJ that cannot name a file).
[[nodiscard]] Result<std::string> GetEnvLog(std::string_view chave, const config::ConfigNfce& cfg);

// The key (Id of infNFe without "NFe") and true when `xml` is a note in offline contingency
// (ide/tpEmis "9"); "" and false otherwise, also when the text is not a note.
std::pair<std::string, bool> ValidarContingencia(std::string_view xml);

// True when the document holds an authorisation: an nfeProc (or an answer with protNFe) whose
// protNFe/infProt/cStat is 100 or 150.
bool ContemAutorizacao(std::string_view xml);

// True when the document holds a registered event: retEvento/infEvento/cStat 135 or 155.
bool ContemEventoRegistrado(std::string_view xml);

// The suffix for one attempt's logs: "" when dir/<base><sufixo>.xml may be written, else
// "-2", "-3", ... the first for which none of the `sufixos` names exists yet.
std::string SufixoLivre(const std::string& dir, std::string_view base, std::initializer_list<std::string_view> sufixos);

}  // namespace tucano::function
