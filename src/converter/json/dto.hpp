/*
 * Holds a posted note as plain value records, with NFCeDTO as the root and the other records
 * nested in it as optionals or lists. The JSON reader fills them key by key, and the converter
 * then builds the model from the finished tree. Nothing is computed or validated here: amounts,
 * rates, dates and codes stay as the text that was sent. Several names are aliases of one struct,
 * so a field added to such a struct appears in each place that uses it.
 */
#pragma once
// The transfer records of a note posted as DTO-style JSON: Portuguese descriptive
// keys ("emitente", "itens", ...). Every leaf is text except CartaoDTO::TipoIntegracao.
// An absent or null key leaves a text empty, a record absent and a list empty.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tucano::converter::json {

// One element of NFCeDTO::NfRef. A null element in the JSON list still makes a record here, with
// an empty key.
struct NFRefDTO {
  std::string ChaveAcessoNFe;
};

// One key of an earlier document of a government purchase.
struct DFeAnteriorDTO {
  std::string ChaveAcesso;
};

// The two codes and the reducer are text, while the earlier documents form a list that is empty
// when the key is missing.
struct CompraGovDTO {
  std::string TipoEnteGovernamental, PercentualRedutor, TipoOperacaoGovernamental;
  std::vector<DFeAnteriorDTO> DFeAnteriores;
};

// Shared by issuer, recipient and carrier, so a change here or in its Read overload affects all
// three.
struct EnderecoDTO {
  std::string Logradouro, Numero, Complemento, Bairro, CodigoCidade, DescricaoCidade, Estado, Cep,
      CodigoPais, DescricaoPais, Telefone;
};

// Cnpj and Cpf are separate keys and the reader accepts both, one or neither; the choice between
// them is left to later steps.
struct EmitenteDTO {
  std::string Cnpj, Cpf, RazaoSocial, NomeFantasia;
  std::optional<EnderecoDTO> Endereco;
  std::string InscricaoEstadual, InscricaoMunicipal, RegimeTributario, InscricaoSuframa;
};

struct DestinatarioDTO {
  std::string Cnpj, Cpf, RazaoSocial;
  std::optional<EnderecoDTO> Endereco;
  std::string IndicadorIEDestinatario, InscricaoEstadual, Email;
};

struct CreditoPresumidoDTO {
  std::string CodigoCreditoPresumido, PercentualCreditoPresumido, ValorCreditoPresumido;
};

// Quantity and unit value are aliases, not new types, so a single Read overload serves all three
// and no separate overload can be written for one of them.
struct UnidadeDTO {
  std::string Comercial, Tributavel;
};
using QuantidadeDTO = UnidadeDTO;      // comercial / tributavel
using ValorUnitarioDTO = UnidadeDTO;   // comercial / tributavel

struct RastreabilidadeDTO {
  std::string NumeroLote, QuantidadeLote, DataFabricacao, DataValidade;
};

struct DFeReferenciadoDTO {
  std::string ChaveAcesso, NumeroItem;
};

// An object around a single text, so the JSON must be "baseCalculo": {"valor": "10.00"}; a bare
// "baseCalculo": "10.00" is a type error.
struct BaseCalculoDTO {
  std::string Valor;
};

// Cst and Csosn can both be filled, as the reader does not choose between them. The ST fields
// repeat the mode, base, rate and value of the main tax.
struct ICMSDTO {
  std::string Origem, Cst, Csosn, ModalidadeBC;
  std::optional<BaseCalculoDTO> BaseCalculo;
  std::string Aliquota, Valor, ModalidadeBCST;
  std::optional<BaseCalculoDTO> BaseCalculoST;
  std::string AliquotaST, ValorST;
};

// PIS and COFINS share one shape.
struct PISDTO {
  std::string Cst;
  std::optional<BaseCalculoDTO> BaseCalculo;
  std::string Aliquota, Valor;
};
using COFINSDTO = PISDTO;

struct IPIDTO {
  std::string CodigoEnquadramento, Cst;
  std::optional<BaseCalculoDTO> BaseCalculo;
  std::string Aliquota, Valor;
};

// AliquotaAdRemIS (adRemIS) is also read from "percentualISEspecifico", its name before the
// 2025 layout (pISEspec).
struct ISDTO {
  std::string CstIS, CodigoClasseTributariaIS, ValorBaseCalculoIS, PercentualIS, AliquotaAdRemIS,
      UnidadeTributavel, QuantidadeTributavel, ValorIS;
};

// Used by the state, municipal and CBS groups alike.
struct DiferencaDTO {
  std::string PercentualDiferenca, ValorDiferenca;
};
struct DevolucaoTributoDTO {
  std::string PercentualDevolucaoTributo, ValorDevolucaoTributo;
};
// gALCZFMCBS: the CBS of a sale to the Manaus free-trade zone or a free-trade area.
struct ZonaFrancaCBSDTO {
  std::string TipoZonaFranca, ProcessoSuframa, PercentualAliquotaEfetivaRegularCBS, ValorTributoRegularCBS;
};
struct ReducaoDTO {
  std::string PercentualReducaoAliquota, PercentualAliquotaEfetiva;
};

// gIBSUF, gIBSMun and gCBS of an item: a rate, three optional groups and a value.
struct GIBSUFDTO {
  std::string PercentualIBSUF;
  // Diferenca, DevolucaoTributo and Reducao must keep the same names in the three rate groups,
  // because the reader's ReadRateGroups template reaches them by name.
  std::optional<DiferencaDTO> Diferenca;
  std::optional<DevolucaoTributoDTO> DevolucaoTributo;
  std::optional<ReducaoDTO> Reducao;
  std::string ValorIBSUF;
};
struct GIBSMunDTO {
  std::string PercentualIBSMunicipio;
  std::optional<DiferencaDTO> Diferenca;
  std::optional<DevolucaoTributoDTO> DevolucaoTributo;
  std::optional<ReducaoDTO> Reducao;
  std::string ValorIBSMunicipio;
};
struct GCBSDTO {
  std::string PercentualCBS;
  std::optional<DiferencaDTO> Diferenca;
  std::optional<DevolucaoTributoDTO> DevolucaoTributo;
  std::optional<ReducaoDTO> Reducao;
  // Only the CBS group has this member, so it is read outside the shared template.
  std::optional<ZonaFrancaCBSDTO> ZonaFranca;
  std::string ValorCBS;
};

// ValorIBS is its own key beside the state and municipal parts; the reader does not compare it
// with their sum.
struct GIBSCBSDetalhesDTO {
  std::string ValorBaseCalculo;
  std::optional<GIBSUFDTO> IbsUF;
  std::optional<GIBSMunDTO> IbsMunicipio;
  std::string ValorIBS;
  std::optional<GCBSDTO> Cbs;
};

struct AjusteCompetenciaDTO {
  std::string CompetenciaApuracao, ValorIBS, ValorCBS;
};
struct EstornoCreditoDTO {
  std::string ValorIBSEstornoCredito, ValorCBSEstornoCredito;
};
// The CBS variant is an alias of this struct, so both credits of CredPresOperacaoDTO have the same
// three fields.
struct CreditoPresumidoIBSDTO {
  std::string PercentualCreditoPresumido, ValorCreditoPresumido, ValorCreditoPresumidoCondicaoSuspensiva;
};
using CreditoPresumidoCBSDTO = CreditoPresumidoIBSDTO;
struct CredPresOperacaoDTO {
  std::string ValorBaseCalculoCreditoPresumido, CodigoCreditoPresumido;
  std::optional<CreditoPresumidoIBSDTO> CreditoPresumidoIBS;
  std::optional<CreditoPresumidoCBSDTO> CreditoPresumidoCBS;
};
struct CredPresIBSZFMDTO {
  std::string CompetenciaApuracao, TipoCreditoPresumidoIBSZFM, ValorCreditoPresumidoIBSZFM;
};

// The five groups are independent optionals and any combination is accepted when reading.
struct IBSCBSDTO {
  std::string Cst, CodigoClasseTributaria, IndicadorDoacao;
  std::optional<GIBSCBSDetalhesDTO> DetalhesIBSCBS;
  std::optional<AjusteCompetenciaDTO> AjusteCompetencia;
  std::optional<EstornoCreditoDTO> EstornoCredito;
  std::optional<CredPresOperacaoDTO> CreditoPresumidoOperacao;
  std::optional<CredPresIBSZFMDTO> CreditoPresumidoIBSZFM;
};

// An absent tax and an empty one differ: no "pis" key leaves Pis without a value, while "pis": {}
// gives a record whose texts are empty.
struct TributosDTO {
  std::optional<ICMSDTO> Icms;
  std::optional<PISDTO> Pis;
  std::optional<COFINSDTO> Cofins;
  std::optional<IPIDTO> Ipi;
  std::optional<ISDTO> Is;
  std::optional<IBSCBSDTO> Ibscbs;
};

// Valor and ValorItem come from two keys, "valor" and "valorItem", and neither stands in for the
// other. The same holds for CodigoEAN and CodigoBarras.
struct ItemDTO {
  std::string Numero, Codigo, CodigoEAN, CodigoBarras, Descricao, Ncm, Cest, IndicadorEscala,
      CodigoBeneficioFiscal;
  std::optional<CreditoPresumidoDTO> CreditoPresumido;
  std::string TipoCreditoPresumidoIBSZFM, Cfop, CodigoEANTributavel;
  std::optional<UnidadeDTO> Unidade;
  std::optional<QuantidadeDTO> Quantidade;
  std::optional<ValorUnitarioDTO> ValorUnitario;
  std::string Valor, CompoeTotal, NumeroPedidoCompra;
  std::vector<RastreabilidadeDTO> Rastreabilidade;
  std::string ValorItem;
  std::optional<DFeReferenciadoDTO> DfeReferenciado;
  std::optional<TributosDTO> Tributos;
};

struct ISTotDTO {
  std::string ValorIS;
};
// The totals carry values but no rates, which is why they have their own structs beside the item
// groups of similar names.
struct GIBSUFTotDTO {
  std::string ValorDiferenca, ValorDevolucaoTributo, ValorIBSUF;
};
struct GIBSMunTotDTO {
  std::string ValorDiferenca, ValorDevolucaoTributo, ValorIBSMunicipio;
};
struct GIBSTotDTO {
  std::optional<GIBSUFTotDTO> IbsUFTotal;
  std::optional<GIBSMunTotDTO> IbsMunicipioTotal;
  std::string ValorIBS, ValorCreditoPresumido, ValorCreditoPresumidoCondicaoSuspensiva;
};
// Flat, unlike GIBSTotDTO, which splits its differences and returns between a state and a
// municipal record.
struct GCBSTotDTO {
  std::string ValorDiferenca, ValorDevolucaoTributo, ValorCBS, ValorCreditoPresumido,
      ValorCreditoPresumidoCondicaoSuspensiva;
};
struct GMonoTotDTO {
  std::string ValorIBSMonofasia, ValorCBSMonofasia, ValorIBSMonofasiaRetencao, ValorCBSMonofasiaRetencao,
      ValorIBSMonofasiaRetido, ValorCBSMonofasiaRetido;
};
struct IBSCBSTotDTO {
  std::string ValorBaseCalculoIBSCBS;
  std::optional<GIBSTotDTO> IbsTotal;
  std::optional<GCBSTotDTO> CbsTotal;
  std::optional<GMonoTotDTO> MonofasiaTotal;
};

// These are the totals as sent; the reader neither sums the items nor fills a missing total.
// ValorNfe and ValorNfeTotal are separate keys.
struct TotalDTO {
  std::string BaseCalculoIcms, ValorIcms, ValorIcmsDesonerado, ValorIcmsFcp, ValorIcmsEstadoDestino,
      ValorIcmsEstadoRemetente, ValorFcp, BaseCalculoIcmsSt, ValorIcmsSt, ValorFcpSt, ValorFcpStRetido,
      ValorProdutosServicos, ValorFrete, ValorSeguro, ValorDesconto, ValorIi, ValorIpi, ValorIpiDevolvido,
      ValorPis, ValorCofins, ValorOutros, ValorNfe, ValorAproximadoTributos;
  std::optional<ISTotDTO> IsTotal;
  std::optional<IBSCBSTotDTO> IbscbsTotal;
  std::string ValorNfeTotal;
};

struct TransportadorDTO {
  std::string Cnpj, Cpf, Nome, InscricaoEstadual;
  std::optional<EnderecoDTO> Endereco;
};
struct VolumeDTO {
  std::string Quantidade, Especie, Marca, Numeracao, PesoLiquido, PesoBruto;
};
struct TransporteDTO {
  std::string ModalidadeFrete;
  std::optional<TransportadorDTO> Transportador;
  std::vector<VolumeDTO> Volumes;
};

struct FaturaDTO {
  std::string NumeroFatura, ValorOriginal, ValorDesconto, ValorLiquido;
};
// A wrapper level of the JSON: the invoice is found at "cobranca.fatura".
struct CobrancaDTO {
  std::optional<FaturaDTO> Fatura;
};

struct CartaoDTO {
  // Read from a JSON number, so the text "1" is refused. 0 stands for an absent or null key as
  // well as for a written 0.
  std::int64_t TipoIntegracao = 0;
  std::string CnpjCredenciadora, BandeiraOperadora, NumeroAutorizacao;
};
struct PagamentoDTO {
  std::string AVista, Meio, Valor;
  std::optional<CartaoDTO> Cartao;
};

struct ResponsavelTecDTO {
  std::string CpfCnpj, Nome, Email, Telefone;
};

// A default-constructed note is a valid result of reading, since JSON null gives one. Emitente is
// therefore optional here, although LerJson refuses a note without it.
struct NFCeDTO {
  std::string Estado, Codigo, Natureza, Modelo, Serie, Numero, DataEmissao, DataPrevisaoEntrega,
      DataSaidaEntrada, Saida, CodigoIdentificacaoDestino, CodigoMunicipioFatoGerador,
      CodigoMunicipioFatoGeradorIBS, TipoImpressao, TipoEmissao, DigitoVerificador, Ambiente, Finalidade,
      TipoNFDebito, TipoNFCredito, ConsumidorFinal, Presencial, Intermediador, IndicadorOperacao,
      ProcessoEmissao, VersaoProcessoEmissao, VersaoManual, IdIntegracao;
  std::vector<NFRefDTO> NfRef;
  std::optional<CompraGovDTO> CompraGovernamental;
  std::optional<EmitenteDTO> Emitente;
  std::optional<DestinatarioDTO> Destinatario;
  std::optional<TotalDTO> Total;
  std::optional<TransporteDTO> Transporte;
  std::optional<CobrancaDTO> Cobranca;
  // The reader limits the length of this list to model::kMaxItens; the other lists have no such
  // limit.
  std::vector<ItemDTO> Itens;
  std::vector<PagamentoDTO> Pagamentos;
  std::optional<ResponsavelTecDTO> ResponsavelTecnico;
  std::string InformacoesAdicionais, InformacoesAdicionaisFisco;
};

}  // namespace tucano::converter::json
