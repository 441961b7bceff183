#pragma once
// The configuration document: section "NFE" (fiscal, certificate, storage and
// printing settings) and section "EMAIL" (mail provider settings). Every member
// is text except NFEConfig::Certificado, the certificate file's bytes.
#include <span>
#include <string>
#include <string_view>

namespace tucano::config {

struct NFEConfig {
  std::string Documento;  // "NFCE" or "NFE"
  std::string UF;
  std::string CNPJ;
  std::string Versao;
  std::string CaminhoCertificado;
  std::string SenhaCertificado;  // secret
  std::string ArquivoServidoresHom;
  std::string ArquivoServidoresProd;
  std::string TemplateNFCeHTML;
  std::string DiretorioLog;
  std::string DiretorioImpressao;
  std::string DiretorioXmlDestinatario;
  std::string DiretorioXmlContingencia;
  std::string Ambiente;  // "1" production, "2" homologation
  std::string Serie;
  std::string TokenNFCe;  // secret (CSC)
  std::string IdTokenNFCe;
  std::string QRcode;
  std::string NomeImpressora;
  std::string ModeloImpressora;
  std::string Saida;
  std::string LinkLogotipo;
  std::string Certificado;  // bytes of the PKCS#12 file (secret); base64 in JSON

  bool operator==(const NFEConfig&) const = default;
};

struct EmailConfig {
  std::string ProvedorOAuth;  // "provedor-oauth"
  std::string Email;          // "email"
  std::string ClientID;       // "client-id"
  std::string ClientSecret;   // "client-secret" (secret)
  std::string TenantID;       // "tenant-id"
  std::string RefreshToken;   // "refresh-token" (secret)
  std::string AccessToken;    // "access-token" (secret)
  std::string Usuario;        // "usuario"
  std::string Senha;          // "senha" (secret)
  std::string Host;           // "host"
  std::string Port;           // "porta"

  bool operator==(const EmailConfig&) const = default;
};

struct ConfigNfce {
  NFEConfig NFE;
  EmailConfig EMAIL;

  bool operator==(const ConfigNfce&) const = default;
};

// One member of a section: its JSON member name, its field name, where it lives,
// whether it is a secret and whether its JSON form is base64 of bytes.
template <typename Section>
struct Field {
  std::string_view member;
  std::string_view field;
  std::string Section::*value;
  bool secret = false;
  bool base64 = false;
};

// The members of each section in declaration order (the order they are written in).
std::span<const Field<NFEConfig>> NFEFields();
std::span<const Field<EmailConfig>> EmailFields();

}  // namespace tucano::config
