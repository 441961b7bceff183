#pragma once
// The tables of tax-authority addresses, one per environment, built into the program:
// UF (or URLQRCODE, URLCONSULTACHAVE, ListaProd) → service key → address. Lookups report
// failure in-band, as a text beginning with "erro:".
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::config {

using ServidoresMap = std::map<std::string, std::map<std::string, nlohmann::json, std::less<>>, std::less<>>;

// Parses a table document (one object whose members are objects).
[[nodiscard]] Result<ServidoresMap> LerServidoresMap(std::string_view json);

// Parses both built-in tables, homologation first. Call once at start-up before serving;
// later lookups only read them. Fails "Erro ao carregar servidores de homologação: ..." or
// "Erro ao carregar servidores de produção: ...".
[[nodiscard]] Result<void> CarregarServidores();

// The address of key2 under key1 in the table of ambiente ("1" production, "2" homologation),
// or an "erro: ..." text naming what is missing (ambiente, UF, key, or a value that is not text).
std::string GetServidorURL(std::string_view key1, std::string_view ambiente, std::string_view key2);

// The text value of key2 under key1 in the table file `path`, read on every call; found is
// false on any failure (missing file, bad JSON, missing key, value not text).
std::pair<std::string, bool> GetServidorURLFromFile(const std::string& path, std::string_view key1,
                                                    std::string_view key2);

// "PRODUCAO" (any case) → "1", "HOMOLOGACAO" → "2", anything else unchanged.
std::string NormalizarAmbiente(std::string_view ambiente);

// The address of `servico` for the configured UF and Ambiente: the override file of the
// environment first (ArquivoServidoresHom for "2", else ArquivoServidoresProd), then the
// built-in table; or an "erro: ..." text.
std::string GetServerConfig(std::string_view servico, const ConfigNfce& cfg);

struct QRCodeURLs {
  std::string QRCode;  // QR-code query page
  std::string Chave;   // access-key query page
};
// The two query pages of the UF ("MG" and "PR" use their "_6.0" QR-code entries); when a
// lookup fails both texts are that lookup's "erro: ..." text.
QRCodeURLs GetQRCodeURLs(std::string_view uf, std::string_view ambiente);

// GetQRCodeURLs for the configured UF (default "PR") and Ambiente; the override files are not
// consulted. "erro: ambiente não especificado" twice for an Ambiente other than 1/2.
QRCodeURLs GetUrlQrCode(const ConfigNfce& cfg);

// True for a lookup result that reports a failure ("erro:" and more).
bool EhErroServidor(std::string_view texto);

}  // namespace tucano::config
