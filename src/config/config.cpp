/*
 * Holds one constant table per configuration section, tying each JSON member name to the struct
 * field that stores it and to flags for secret and base64 handling. The JSON reader and writer,
 * the merge and the key normaliser all walk these tables through the two accessors instead of
 * naming fields themselves. A setting without a row is therefore neither read, written nor merged.
 */
#include "config/config.hpp"

#include <array>

namespace tucano::config {
namespace {

using N = NFEConfig;
// The size must match the rows: a spare slot would hold a null member pointer, which the loops
// over the table would dereference. Certificado alone sets both flags, secret and then base64.
constexpr std::array<Field<N>, 23> kNFE{{
    {"Documento", "Documento", &N::Documento},
    {"UF", "UF", &N::UF},
    {"CNPJ", "CNPJ", &N::CNPJ},
    {"Versao", "Versao", &N::Versao},
    {"CaminhoCertificado", "CaminhoCertificado", &N::CaminhoCertificado},
    {"SenhaCertificado", "SenhaCertificado", &N::SenhaCertificado, true},
    {"ArquivoServidoresHom", "ArquivoServidoresHom", &N::ArquivoServidoresHom},
    {"ArquivoServidoresProd", "ArquivoServidoresProd", &N::ArquivoServidoresProd},
    {"TemplateNFCeHTML", "TemplateNFCeHTML", &N::TemplateNFCeHTML},
    {"DiretorioLog", "DiretorioLog", &N::DiretorioLog},
    {"DiretorioImpressao", "DiretorioImpressao", &N::DiretorioImpressao},
    {"DiretorioXmlDestinatario", "DiretorioXmlDestinatario", &N::DiretorioXmlDestinatario},
    {"DiretorioXmlContingencia", "DiretorioXmlContingencia", &N::DiretorioXmlContingencia},
    {"Ambiente", "Ambiente", &N::Ambiente},
    {"Serie", "Serie", &N::Serie},
    {"TokenNFCe", "TokenNFCe", &N::TokenNFCe, true},
    {"IdTokenNFCe", "IdTokenNFCe", &N::IdTokenNFCe},
    {"QRcode", "QRcode", &N::QRcode},
    {"NomeImpressora", "NomeImpressora", &N::NomeImpressora},
    {"ModeloImpressora", "ModeloImpressora", &N::ModeloImpressora},
    {"Saida", "Saida", &N::Saida},
    {"LinkLogotipo", "LinkLogotipo", &N::LinkLogotipo},
    {"Certificado", "Certificado", &N::Certificado, true, true},
}};

using E = EmailConfig;
// Here the JSON name and the field name differ, as in "porta" for Port, so a lookup must use the
// right one.
constexpr std::array<Field<E>, 11> kEmail{{
    {"provedor-oauth", "ProvedorOAuth", &E::ProvedorOAuth},
    {"email", "Email", &E::Email},
    {"client-id", "ClientID", &E::ClientID},
    {"client-secret", "ClientSecret", &E::ClientSecret, true},
    {"tenant-id", "TenantID", &E::TenantID},
    {"refresh-token", "RefreshToken", &E::RefreshToken, true},
    {"access-token", "AccessToken", &E::AccessToken, true},
    {"usuario", "Usuario", &E::Usuario},
    {"senha", "Senha", &E::Senha, true},
    {"host", "Host", &E::Host},
    {"porta", "Port", &E::Port},
}};

}  // namespace

// The span views static storage, so callers may keep it.
std::span<const Field<NFEConfig>> NFEFields() { return kNFE; }
std::span<const Field<EmailConfig>> EmailFields() { return kEmail; }

}  // namespace tucano::config
