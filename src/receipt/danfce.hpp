#pragma once
// What a DANFCE says, built once from the note (and its authorisation protocol) and printed by
// every renderer: the drawn PDF, the HTML template and ESC/POS. Each text is ready to print,
// in the order of the DANFE NFC-e layout (version 6 of the national manual, QR code v3).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/nfe.hpp"
#include "model/sefaz.hpp"

namespace tucano::receipt {

inline constexpr std::string_view kTituloDanfce =
    "DANFE NFC-e - Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica";
inline constexpr std::string_view kAvisoHomologacao = "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL";
inline constexpr std::string_view kAvisoContingencia = "EMITIDA EM CONTINGÊNCIA";
inline constexpr std::string_view kPendente = "Pendente de autorização";
inline constexpr std::string_view kSemAutorizacao = "SEM AUTORIZAÇÃO";

// A label and its value, printed as two columns.
struct LinhaValor {
  std::string Rotulo, Valor;
};

struct ItemDanfce {
  std::string Codigo, Descricao;
  std::string Quantidade;     // with its significant decimals: "2", "0,35", "1,2345"
  std::string Unidade;
  std::string ValorUnitario;  // at least two decimals, up to its significant ones: "18,90", "4,299"
  std::string ValorTotal;     // the item's vProd: "37,80"
};

struct Danfce {
  // Issuer.
  std::string Emitente, Fantasia;  // Fantasia only when it differs from the name
  std::string CNPJ;                // "CNPJ: 12.345.678/0001-95" (or "CPF: ...")
  std::string Endereco, Fone, IE;  // "FONE: ...", "I.E.: ..."; empty when absent
  // Above the items: the homologation and contingency notices.
  std::vector<std::string> Avisos;
  std::vector<ItemDanfce> Itens;
  LinhaValor QuantidadeItens;      // "Qtde. total de itens" | "3"
  // "Valor total R$" (vProd), "Descontos R$" and "Acréscimos R$" (vFrete + vSeg + vOutro) when
  // not zero, "Valor a pagar R$" (vNF).
  std::vector<LinhaValor> Totais;
  // One line per payment, then "Troco R$" when there is change.
  std::vector<LinhaValor> Pagamentos;
  std::string Tributos;            // "Tributos Totais Incidentes (Lei Federal 12.741/2012): R$ 8,21"
  std::string UrlConsulta;         // the state's key-query address
  std::string Chave;               // eleven groups of four
  std::string Consumidor;          // "CONSUMIDOR CPF: ...", "... CNPJ: ...", "... ID ESTRANGEIRO: ...", or not identified
  std::string Identificacao;       // "NFC-e nº 000000123 Série 001"
  std::string Emissao;             // "Emissão: 15/03/2024 10:30:00"
  // "Protocolo de autorização: <nProt>"; "Protocolo de autorização: SEM AUTORIZAÇÃO" without an
  // authorisation; "Pendente de autorização" for a contingency note not yet authorised.
  std::string Protocolo;
  std::string DataAutorizacao;     // "Data de autorização: 15/03/2024 10:31:02", empty without one
  std::string QrCode;              // the note's own QR-code text (infNFeSupl/qrCode)
  std::string InfCpl;              // infAdic/infCpl
  bool Cancelada = false;          // the protocol says cancelled (cStat 101 or 135)
  bool Autorizada = false;         // an authorisation protocol (cStat 100 or 150) with its number
  // The copies a roll printer prints: one without a label, or, for a contingency note not yet
  // authorised, "Via do consumidor" and "Via do estabelecimento".
  std::vector<std::string> Vias;
};

// A note as the renderers read it: the NFe and, for an nfeProc, its protocol.
struct NotaRecibo {
  model::NFe NFe;
  std::optional<model::InfProt> Prot;
};

// The note in `xml`: an nfeProc, an NFe, or a bare infNFe as the converters write it. Fails
// "Erro ao decodificar XML: <cause>" or "XML inválido: faltam dados obrigatórios (InfNFe)".
[[nodiscard]] Result<NotaRecibo> LerNotaRecibo(std::string_view xml);

// True when `prot` authorises the note: cStat 100 or 150, a protocol number, and the note's key.
bool NotaAutorizada(const model::NFe& nfe, const model::InfProt* prot);

// The DANFCE of a note. Dates are those of the texts themselves (dhEmi, dhRecbto), in their own
// offset: the host's time zone plays no part.
Danfce MontarDanfce(const model::NFe& nfe, const model::InfProt* prot);

// Quantity with its significant decimals ("2.0000" → "2", "0.350" → "0,35"); a text that is
// not a plain decimal is returned trimmed.
std::string FormatQuantidade(std::string_view q);
// Unit price with at least two decimals and up to its significant ones ("18.9000000000" →
// "18,90", "4.2990" → "4,299").
std::string FormatValorUnitario(std::string_view v);

}  // namespace tucano::receipt
