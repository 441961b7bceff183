/*
 * Collects what is wrong with a signed note instead of stopping at the first problem. The schema
 * pass also hands back the leaf values selected by Conferido, and Conferir recomputes the check
 * digits of each. ValidarNFeAssinada adds signature, QR code and content findings in a second
 * list, provided the text can be read as a note.
 */
#include "services/validar_nfe.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "function/access_key.hpp"
#include "function/assinatura.hpp"
#include "function/pre_envio.hpp"
#include "function/qrcode.hpp"
#include "model/xml.hpp"

namespace tucano::services {
namespace {

// Chooses the leaves the schema pass returns. Conferir treats whatever is neither Id nor CNPJ as a
// CPF, so a new name accepted here needs its own branch there.
bool Conferido(std::string_view nome) { return nome == "Id" || nome.starts_with("CNPJ") || nome.starts_with("CPF"); }

// The `n` check digits that `doc` should end with (modulo 11, weights 2 to pesoMaximo), or
// nullopt when its characters cannot carry them (the schema reports that case).
std::optional<std::string> Esperados(std::string_view doc, std::size_t n, int pesoMaximo) {
  std::string corpo(doc.substr(0, doc.size() - n));
  // Each digit found joins the body before the next is computed: for a CNPJ, 12 characters give
  // the 13th, and those 13 give the 14th. The caller must ensure that doc is at least n long.
  for (std::size_t k = 0; k < n; ++k) {
    auto dv = function::DigVerificador(corpo, pesoMaximo);
    if (!dv) return std::nullopt;
    corpo += *dv;
  }
  return corpo.substr(doc.size() - n);
}

// Returns a message only for wrong digits; nullopt means either that they are right or that the
// value cannot be checked.
std::optional<std::string> Conferir(const function::FolhaXML& f) {
  std::string_view valor = f.Texto;
  std::string_view rotulo;
  std::size_t n = 0, tamanho = 0;
  // With 9 the weights start again at 2 on a long body, as the key and the CNPJ need; the CPF's 9
  // and 10 digit bodies use 2 to 11 without repeating.
  int peso = 9;
  if (f.Nome == "Id") {
    if (!f.Caminho.ends_with("infNFe/@Id") || !valor.starts_with("NFe")) return std::nullopt;
    valor.remove_prefix(3);
    rotulo = "chave de acesso";
    n = 1, tamanho = 44;
  } else if (f.Nome.starts_with("CNPJ")) {
    rotulo = "CNPJ";
    n = 2, tamanho = 14;
  } else {
    rotulo = "CPF";
    n = 2, tamanho = 11, peso = 11;
  }
  // A wrong length is left to the schema finding, and this test also protects the substr calls
  // that follow.
  if (valor.size() != tamanho) return std::nullopt;
  auto esperados = Esperados(valor, n, peso);
  if (!esperados || valor.ends_with(*esperados)) return std::nullopt;
  // The suffixes follow n: two digits read "dígitos verificadores 12 inválidos; os corretos são
  // 34", one reads "dígito verificador 1 inválido; o correto é 2".
  return fmt::format("{} {}: dígito{} verificador{} {} inválido{}; o{} correto{} {} {}", rotulo, valor,
                     n > 1 ? "s" : "", n > 1 ? "es" : "", valor.substr(tamanho - n), n > 1 ? "s" : "",
                     n > 1 ? "s" : "", n > 1 ? "s" : "", n > 1 ? "são" : "é", *esperados);
}

}  // namespace

Result<void> CarregarValidacao() { return function::CarregarEsquemaNFe(); }

Result<std::vector<function::ErroValidacao>> ValidarNFe(std::string_view xml) {
  auto v = function::ValidarEsquemaNFe(xml, Conferido);
  if (!v) return Fail(std::move(v.error()));
  std::vector<function::ErroValidacao> erros = std::move(v->Erros);
  for (const function::FolhaXML& f : v->Folhas) {
    if (auto problema = Conferir(f)) erros.push_back(function::ErroValidacao{f.Linha, f.Caminho, std::move(*problema)});
  }
  return erros;
}

Result<ValidacaoNFe> ValidarNFeAssinada(std::string_view xml, const config::ConfigNfce& cfg,
                                        std::chrono::sys_seconds agora) {
  auto erros = ValidarNFe(xml);
  if (!erros) return Fail(std::move(erros.error()));
  ValidacaoNFe v{std::move(*erros), {}};
  auto nfe = model::FromXML<model::NFe>(xml);
  // An unreadable note is not a failure: the findings gathered so far are returned, without the
  // checks that need the parsed note.
  if (!nfe || !nfe->InfNFe) return v;
  auto juntar = [&](std::vector<function::Rejeicao> achados) {
    for (function::Rejeicao& r : achados) v.Rejeicoes.push_back(std::move(r));
  };
  juntar(function::ConferirAssinatura(xml, *nfe));
  juntar(function::ConferirQRCode(*nfe, cfg));
  juntar(function::ConferirPreEnvio(*nfe->InfNFe, agora));
  return v;
}

}  // namespace tucano::services
