/*
 * Parses a JSON note and copies it into the DTO records, stopping at the first problem.
 * ReadNFCeDTO checks the nesting depth, parses the bytes into a tree, steps over an optional
 * wrapper and gives the note to Reader. There a Read overload per record type names the keys, and
 * Text, Integer, Record and List fetch one key each; Record and List call Read again for nested
 * objects. These calls share Reader::error, and once it is set the remaining ones do nothing. Only
 * JSON types and the number of items are checked, so missing or unknown keys pass without an
 * error.
 */
#include "converter/json/dto_reader.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "converter/json/json_syntax.hpp"
#include "core/json_depth.hpp"
#include "model/limits.hpp"

namespace tucano::converter::json {
namespace {

using Json = nlohmann::json;

// The chain of keys from the note to the field being read, for error messages.
struct Path {
  // Nodes live on the stack of the call that reads the field and point up to the caller's node, so
  // a Path is valid only while that call runs and must not be stored. A null parent marks a field
  // of the note itself.
  const Path* parent;
  std::string_view name;
};

// Follows the parents from the field up to the note, then writes the names in reverse. For a
// postcode the names are collected as cep, endereco, emitente and come out as
// "emitente.endereco.cep".
std::string Join(const Path* p) {
  std::vector<std::string_view> parts;
  for (; p != nullptr; p = p->parent) parts.push_back(p->name);
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out += '.';
    out += *it;
  }
  return out;
}

// Gives the word that error messages use for the type received. The three number kinds share one
// word, so 1, -1 and 1.5 are all reported as "número".
std::string_view KindOf(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return "texto";
    case Json::value_t::boolean: return "booleano";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "número";
    case Json::value_t::object: return "objeto";
    case Json::value_t::array: return "lista";
    default: return "null";
  }
}

// Folds only the ASCII letters A to Z; other bytes, such as those of accented letters, must be
// identical. "CNPJ" equals "cnpj", while keys of different length are rejected before any byte is
// compared.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Walks the JSON tree into the records; the first type error is kept and ends the work.
class Reader {
 public:
  // Must be checked after the outermost Read returns, because the records are then only partly
  // filled if it is set.
  std::optional<Error> error;

  // The member `key` of the object `o`: the exact key, else the first key equal to it
  // ignoring letter case; nullptr when absent or null.
  static const Json* Find(const Json& o, std::string_view key) {
    // The exact key wins over other spellings. The scan after it runs in the order of the tree,
    // which nlohmann::json sorts by key and not by position in the text: with "Cnpj" and "CNPJ"
    // both present, a search for "cnpj" finds "CNPJ", since 'N' sorts before 'n'.
    auto it = o.find(key);
    if (it == o.end()) {
      for (auto jt = o.begin(); jt != o.end(); ++jt) {
        if (EqualFold(jt.key(), key)) {
          it = jt;
          break;
        }
      }
    }
    // Null counts as absent here, so the callers need no null case of their own. An exact key that
    // holds null also ends the search: another spelling of it is not tried.
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
  }

  // Keeps an earlier error if there is one, so the message names the first field that failed in
  // reading order.
  void Mismatch(const Path* at, std::string_view expected, const Json& got) {
    if (!error) {
      error = Error::Format("JSON inválido: o campo \"{}\" deve ser {}, recebeu {}", Join(at), expected,
                            KindOf(got));
    }
  }

  // Copies one text field. When the key is absent or null, out keeps what it had, which is empty
  // in a new record; the IS rate below relies on this.
  void Text(const Json& o, const Path* parent, std::string_view key, std::string& out) {
    if (error) return;
    const Json* v = Find(o, key);
    if (v == nullptr) return;
    // Numbers and booleans are not converted: {"numero": 12} fails with a message that "numero"
    // must be "texto" and was "número", while {"numero": "12"} is accepted.
    if (!v->is_string()) {
      Path here{parent, key};
      return Mismatch(&here, "texto", *v);
    }
    // The reference avoids a temporary string, and the assignment makes the record own its text,
    // so the record does not depend on the JSON tree or the input bytes after reading.
    out = v->get_ref<const std::string&>();
  }

  // Same contract as Text for an absent or null key: out keeps its value, which is the 0 default
  // of the record.
  void Integer(const Json& o, const Path* parent, std::string_view key, std::int64_t& out) {
    if (error) return;
    const Json* v = Find(o, key);
    if (v == nullptr) return;
    Path here{parent, key};
    if (v->is_number_integer()) {
      out = v->get<std::int64_t>();
      return;
    }
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
      out = static_cast<std::int64_t>(v->get<std::uint64_t>());
      return;
    }
    // Reached by numbers the parser stores as floating point, so 1.0 is refused although its value
    // is whole. Text and other kinds go on to the general mismatch below, so "1" is reported as
    // "texto".
    if (v->is_number()) {
      if (!error) error = Error::Format("JSON inválido: o campo \"{}\" deve ser um número inteiro", Join(&here));
      return;
    }
    Mismatch(&here, "número", *v);
  }

  // Reads a nested object into an optional. The type of out selects the Read overload, so a new
  // record type needs its own overload before it can be used here.
  template <class T>
  void Record(const Json& o, const Path* parent, std::string_view key, std::optional<T>& out) {
    if (error) return;
    const Json* v = Find(o, key);
    if (v == nullptr) return;
    Path here{parent, key};
    if (!v->is_object()) return Mismatch(&here, "objeto", *v);
    // The optional gets its value before the fields are read, so {} gives a present but empty
    // record. The node here stays alive during the nested Read, whose messages point to it.
    Read(*v, &here, out.emplace());
  }

  // Reads an array of objects in order, one record per element. An absent or null key leaves the
  // list empty, and so does [].
  template <class T>
  void List(const Json& o, const Path* parent, std::string_view key, std::vector<T>& out) {
    if (error) return;
    const Json* v = Find(o, key);
    if (v == nullptr) return;
    Path here{parent, key};
    if (!v->is_array()) return Mismatch(&here, "lista", *v);
    // Applies to the item list only and comes before the reserve, so a list that is too long fails
    // before any item record is created.
    if (std::is_same_v<T, ItemDTO> && v->size() > model::kMaxItens) {
      error = model::TooManyItems();
      return;
    }
    out.reserve(v->size());
    for (const Json& e : *v) {
      // An error inside the previous element ends the loop here, before another record is added.
      if (error) return;
      // A null element becomes an empty record instead of being dropped, so the following elements
      // keep their positions.
      if (e.is_null()) {
        out.emplace_back();
        continue;
      }
      // The path names the list and not the position: a text inside "itens" is reported as field
      // "itens", expected "lista de objetos", received "texto".
      if (!e.is_object()) return Mismatch(&here, "lista de objetos", e);
      Read(e, &here, out.emplace_back());
    }
  }

  // In the Read overloads the order of calls decides which of several errors is reported. If
  // "estado" and "numero" of a note are both numbers, the message names "estado", because it is
  // read first.
  void Read(const Json& o, const Path* p, NFRefDTO& d) { Text(o, p, "chaveAcessoNFe", d.ChaveAcessoNFe); }

  void Read(const Json& o, const Path* p, CompraGovDTO& d) {
    Text(o, p, "tipoEnteGovernamental", d.TipoEnteGovernamental);
    Text(o, p, "percentualRedutor", d.PercentualRedutor);
    Text(o, p, "tipoOperacaoGovernamental", d.TipoOperacaoGovernamental);
    List(o, p, "dfeAnteriores", d.DFeAnteriores);
  }

  void Read(const Json& o, const Path* p, DFeAnteriorDTO& d) { Text(o, p, "chaveAcesso", d.ChaveAcesso); }

  // One overload for three owners; the path tells them apart in messages, as in
  // "emitente.endereco.cep" and "transporte.transportador.endereco.cep".
  void Read(const Json& o, const Path* p, EnderecoDTO& d) {
    Text(o, p, "logradouro", d.Logradouro);
    Text(o, p, "numero", d.Numero);
    Text(o, p, "complemento", d.Complemento);
    Text(o, p, "bairro", d.Bairro);
    Text(o, p, "codigoCidade", d.CodigoCidade);
    Text(o, p, "descricaoCidade", d.DescricaoCidade);
    Text(o, p, "estado", d.Estado);
    Text(o, p, "cep", d.Cep);
    Text(o, p, "codigoPais", d.CodigoPais);
    Text(o, p, "descricaoPais", d.DescricaoPais);
    Text(o, p, "telefone", d.Telefone);
  }

  // Neither document is required at this point, and a note that fills both keeps both.
  void Read(const Json& o, const Path* p, EmitenteDTO& d) {
    Text(o, p, "cnpj", d.Cnpj);
    Text(o, p, "cpf", d.Cpf);
    Text(o, p, "razaoSocial", d.RazaoSocial);
    Text(o, p, "nomeFantasia", d.NomeFantasia);
    Record(o, p, "endereco", d.Endereco);
    Text(o, p, "inscricaoEstadual", d.InscricaoEstadual);
    Text(o, p, "inscricaoMunicipal", d.InscricaoMunicipal);
    Text(o, p, "regimeTributario", d.RegimeTributario);
    Text(o, p, "inscricaoSuframa", d.InscricaoSuframa);
  }

  void Read(const Json& o, const Path* p, DestinatarioDTO& d) {
    Text(o, p, "cnpj", d.Cnpj);
    Text(o, p, "cpf", d.Cpf);
    Text(o, p, "razaoSocial", d.RazaoSocial);
    Record(o, p, "endereco", d.Endereco);
    Text(o, p, "indicadorIEDestinatario", d.IndicadorIEDestinatario);
    Text(o, p, "inscricaoEstadual", d.InscricaoEstadual);
    Text(o, p, "email", d.Email);
  }

  void Read(const Json& o, const Path* p, CreditoPresumidoDTO& d) {
    Text(o, p, "codigoCreditoPresumido", d.CodigoCreditoPresumido);
    Text(o, p, "percentualCreditoPresumido", d.PercentualCreditoPresumido);
    Text(o, p, "valorCreditoPresumido", d.ValorCreditoPresumido);
  }

  // Also reads "quantidade" and "valorUnitario", which are aliases of this record. Their values
  // must be text too: "quantidade": {"comercial": "2"} is accepted, and 2 without quotes is not.
  void Read(const Json& o, const Path* p, UnidadeDTO& d) {
    Text(o, p, "comercial", d.Comercial);
    Text(o, p, "tributavel", d.Tributavel);
  }

  void Read(const Json& o, const Path* p, RastreabilidadeDTO& d) {
    Text(o, p, "numeroLote", d.NumeroLote);
    Text(o, p, "quantidadeLote", d.QuantidadeLote);
    Text(o, p, "dataFabricacao", d.DataFabricacao);
    Text(o, p, "dataValidade", d.DataValidade);
  }

  void Read(const Json& o, const Path* p, DFeReferenciadoDTO& d) {
    Text(o, p, "chaveAcesso", d.ChaveAcesso);
    Text(o, p, "numeroItem", d.NumeroItem);
  }

  void Read(const Json& o, const Path* p, BaseCalculoDTO& d) { Text(o, p, "valor", d.Valor); }

  // "valor" here is the value of the tax itself. The base has its own "valor" one level down,
  // reported as "itens.tributos.icms.baseCalculo.valor".
  void Read(const Json& o, const Path* p, ICMSDTO& d) {
    Text(o, p, "origem", d.Origem);
    Text(o, p, "cst", d.Cst);
    Text(o, p, "csosn", d.Csosn);
    Text(o, p, "modalidadeBC", d.ModalidadeBC);
    Record(o, p, "baseCalculo", d.BaseCalculo);
    Text(o, p, "aliquota", d.Aliquota);
    Text(o, p, "valor", d.Valor);
    Text(o, p, "modalidadeBCST", d.ModalidadeBCST);
    Record(o, p, "baseCalculoST", d.BaseCalculoST);
    Text(o, p, "aliquotaST", d.AliquotaST);
    Text(o, p, "valorST", d.ValorST);
  }

  // Serves COFINS as well, because COFINSDTO is the same type; the two differ only in the key
  // their owner asks for.
  void Read(const Json& o, const Path* p, PISDTO& d) {
    Text(o, p, "cst", d.Cst);
    Record(o, p, "baseCalculo", d.BaseCalculo);
    Text(o, p, "aliquota", d.Aliquota);
    Text(o, p, "valor", d.Valor);
  }

  void Read(const Json& o, const Path* p, IPIDTO& d) {
    Text(o, p, "codigoEnquadramento", d.CodigoEnquadramento);
    Text(o, p, "cst", d.Cst);
    Record(o, p, "baseCalculo", d.BaseCalculo);
    Text(o, p, "aliquota", d.Aliquota);
    Text(o, p, "valor", d.Valor);
  }

  void Read(const Json& o, const Path* p, ISDTO& d) {
    Text(o, p, "cstIS", d.CstIS);
    Text(o, p, "codigoClasseTributariaIS", d.CodigoClasseTributariaIS);
    Text(o, p, "valorBaseCalculoIS", d.ValorBaseCalculoIS);
    Text(o, p, "percentualIS", d.PercentualIS);
    // Both names write the same field, and the current one is read second so that it wins. With
    // "percentualISEspecifico": "1.00" and "aliquotaAdRemIS": "2.00" the result is "2.00"; without
    // the second key, Text leaves "1.00" in place. Swapping the two lines would reverse the
    // preference.
    Text(o, p, "percentualISEspecifico", d.AliquotaAdRemIS);
    Text(o, p, "aliquotaAdRemIS", d.AliquotaAdRemIS);
    Text(o, p, "unidadeTributavel", d.UnidadeTributavel);
    Text(o, p, "quantidadeTributavel", d.QuantidadeTributavel);
    Text(o, p, "valorIS", d.ValorIS);
  }

  void Read(const Json& o, const Path* p, DiferencaDTO& d) {
    Text(o, p, "percentualDiferenca", d.PercentualDiferenca);
    Text(o, p, "valorDiferenca", d.ValorDiferenca);
  }
  void Read(const Json& o, const Path* p, DevolucaoTributoDTO& d) {
    Text(o, p, "percentualDevolucaoTributo", d.PercentualDevolucaoTributo);
    Text(o, p, "valorDevolucaoTributo", d.ValorDevolucaoTributo);
  }
  void Read(const Json& o, const Path* p, ZonaFrancaCBSDTO& d) {
    Text(o, p, "tipoZonaFranca", d.TipoZonaFranca);
    Text(o, p, "processoSuframa", d.ProcessoSuframa);
    Text(o, p, "percentualAliquotaEfetivaRegularCBS", d.PercentualAliquotaEfetivaRegularCBS);
    Text(o, p, "valorTributoRegularCBS", d.ValorTributoRegularCBS);
  }
  void Read(const Json& o, const Path* p, ReducaoDTO& d) {
    Text(o, p, "percentualReducaoAliquota", d.PercentualReducaoAliquota);
    Text(o, p, "percentualAliquotaEfetiva", d.PercentualAliquotaEfetiva);
  }

  // Reads the three optional groups that the state, municipal and CBS records have in common. G
  // can be any record with members of these names; the rate and the value have different keys in
  // each record and stay with the callers.
  template <class G>
  void ReadRateGroups(const Json& o, const Path* p, G& d) {
    Record(o, p, "diferenca", d.Diferenca);
    Record(o, p, "devolucaoTributo", d.DevolucaoTributo);
    Record(o, p, "reducao", d.Reducao);
  }
  void Read(const Json& o, const Path* p, GIBSUFDTO& d) {
    Text(o, p, "percentualIBSUF", d.PercentualIBSUF);
    ReadRateGroups(o, p, d);
    Text(o, p, "valorIBSUF", d.ValorIBSUF);
  }
  void Read(const Json& o, const Path* p, GIBSMunDTO& d) {
    Text(o, p, "percentualIBSMunicipio", d.PercentualIBSMunicipio);
    ReadRateGroups(o, p, d);
    Text(o, p, "valorIBSMunicipio", d.ValorIBSMunicipio);
  }
  void Read(const Json& o, const Path* p, GCBSDTO& d) {
    Text(o, p, "percentualCBS", d.PercentualCBS);
    ReadRateGroups(o, p, d);
    // Particular to CBS, so it is not in ReadRateGroups; the other two records have no such
    // member.
    Record(o, p, "zonaFranca", d.ZonaFranca);
    Text(o, p, "valorCBS", d.ValorCBS);
  }

  void Read(const Json& o, const Path* p, GIBSCBSDetalhesDTO& d) {
    Text(o, p, "valorBaseCalculo", d.ValorBaseCalculo);
    Record(o, p, "ibsUF", d.IbsUF);
    Record(o, p, "ibsMunicipio", d.IbsMunicipio);
    Text(o, p, "valorIBS", d.ValorIBS);
    Record(o, p, "cbs", d.Cbs);
  }

  // Keys such as "valorIBS" recur in several records without clashing, because a lookup covers
  // only the object it is given and does not go up or down the tree.
  void Read(const Json& o, const Path* p, AjusteCompetenciaDTO& d) {
    Text(o, p, "competenciaApuracao", d.CompetenciaApuracao);
    Text(o, p, "valorIBS", d.ValorIBS);
    Text(o, p, "valorCBS", d.ValorCBS);
  }
  void Read(const Json& o, const Path* p, EstornoCreditoDTO& d) {
    Text(o, p, "valorIBSEstornoCredito", d.ValorIBSEstornoCredito);
    Text(o, p, "valorCBSEstornoCredito", d.ValorCBSEstornoCredito);
  }
  // Reads the IBS and the CBS credit of an operation, which share this type.
  void Read(const Json& o, const Path* p, CreditoPresumidoIBSDTO& d) {
    Text(o, p, "percentualCreditoPresumido", d.PercentualCreditoPresumido);
    Text(o, p, "valorCreditoPresumido", d.ValorCreditoPresumido);
    Text(o, p, "valorCreditoPresumidoCondicaoSuspensiva", d.ValorCreditoPresumidoCondicaoSuspensiva);
  }
  void Read(const Json& o, const Path* p, CredPresOperacaoDTO& d) {
    Text(o, p, "valorBaseCalculoCreditoPresumido", d.ValorBaseCalculoCreditoPresumido);
    Text(o, p, "codigoCreditoPresumido", d.CodigoCreditoPresumido);
    Record(o, p, "creditoPresumidoIBS", d.CreditoPresumidoIBS);
    Record(o, p, "creditoPresumidoCBS", d.CreditoPresumidoCBS);
  }
  void Read(const Json& o, const Path* p, CredPresIBSZFMDTO& d) {
    Text(o, p, "competenciaApuracao", d.CompetenciaApuracao);
    Text(o, p, "tipoCreditoPresumidoIBSZFM", d.TipoCreditoPresumidoIBSZFM);
    Text(o, p, "valorCreditoPresumidoIBSZFM", d.ValorCreditoPresumidoIBSZFM);
  }

  // Each group is read if present, with no check that the groups fit the CST or each other.
  void Read(const Json& o, const Path* p, IBSCBSDTO& d) {
    Text(o, p, "cst", d.Cst);
    Text(o, p, "codigoClasseTributaria", d.CodigoClasseTributaria);
    Text(o, p, "indicadorDoacao", d.IndicadorDoacao);
    Record(o, p, "detalhesIBSCBS", d.DetalhesIBSCBS);
    Record(o, p, "ajusteCompetencia", d.AjusteCompetencia);
    Record(o, p, "estornoCredito", d.EstornoCredito);
    Record(o, p, "creditoPresumidoOperacao", d.CreditoPresumidoOperacao);
    Record(o, p, "creditoPresumidoIBSZFM", d.CreditoPresumidoIBSZFM);
  }

  // Each tax stands alone: an item may carry any of them or none, and a missing one leaves its
  // optional without a value.
  void Read(const Json& o, const Path* p, TributosDTO& d) {
    Record(o, p, "icms", d.Icms);
    Record(o, p, "pis", d.Pis);
    Record(o, p, "cofins", d.Cofins);
    Record(o, p, "ipi", d.Ipi);
    Record(o, p, "is", d.Is);
    Record(o, p, "ibscbs", d.Ibscbs);
  }

  // Messages about an item do not say which one it is: a wrong unit in the third item is reported
  // as "itens.unidade.comercial".
  void Read(const Json& o, const Path* p, ItemDTO& d) {
    Text(o, p, "numero", d.Numero);
    Text(o, p, "codigo", d.Codigo);
    Text(o, p, "codigoEAN", d.CodigoEAN);
    Text(o, p, "codigoBarras", d.CodigoBarras);
    Text(o, p, "descricao", d.Descricao);
    Text(o, p, "ncm", d.Ncm);
    Text(o, p, "cest", d.Cest);
    Text(o, p, "indicadorEscala", d.IndicadorEscala);
    Text(o, p, "codigoBeneficioFiscal", d.CodigoBeneficioFiscal);
    Record(o, p, "creditoPresumido", d.CreditoPresumido);
    Text(o, p, "tipoCreditoPresumidoIBSZFM", d.TipoCreditoPresumidoIBSZFM);
    Text(o, p, "cfop", d.Cfop);
    Text(o, p, "codigoEANTributavel", d.CodigoEANTributavel);
    Record(o, p, "unidade", d.Unidade);
    Record(o, p, "quantidade", d.Quantidade);
    Record(o, p, "valorUnitario", d.ValorUnitario);
    Text(o, p, "valor", d.Valor);
    Text(o, p, "compoeTotal", d.CompoeTotal);
    Text(o, p, "numeroPedidoCompra", d.NumeroPedidoCompra);
    List(o, p, "rastreabilidade", d.Rastreabilidade);
    Text(o, p, "valorItem", d.ValorItem);
    Record(o, p, "dfeReferenciado", d.DfeReferenciado);
    Record(o, p, "tributos", d.Tributos);
  }

  void Read(const Json& o, const Path* p, ISTotDTO& d) { Text(o, p, "valorIS", d.ValorIS); }
  void Read(const Json& o, const Path* p, GIBSUFTotDTO& d) {
    Text(o, p, "valorDiferenca", d.ValorDiferenca);
    Text(o, p, "valorDevolucaoTributo", d.ValorDevolucaoTributo);
    Text(o, p, "valorIBSUF", d.ValorIBSUF);
  }
  void Read(const Json& o, const Path* p, GIBSMunTotDTO& d) {
    Text(o, p, "valorDiferenca", d.ValorDiferenca);
    Text(o, p, "valorDevolucaoTributo", d.ValorDevolucaoTributo);
    Text(o, p, "valorIBSMunicipio", d.ValorIBSMunicipio);
  }
  // The state and municipal totals are nested records here, whereas the CBS total below has its
  // differences and returns at its own level.
  void Read(const Json& o, const Path* p, GIBSTotDTO& d) {
    Record(o, p, "ibsUFTotal", d.IbsUFTotal);
    Record(o, p, "ibsMunicipioTotal", d.IbsMunicipioTotal);
    Text(o, p, "valorIBS", d.ValorIBS);
    Text(o, p, "valorCreditoPresumido", d.ValorCreditoPresumido);
    Text(o, p, "valorCreditoPresumidoCondicaoSuspensiva", d.ValorCreditoPresumidoCondicaoSuspensiva);
  }
  void Read(const Json& o, const Path* p, GCBSTotDTO& d) {
    Text(o, p, "valorDiferenca", d.ValorDiferenca);
    Text(o, p, "valorDevolucaoTributo", d.ValorDevolucaoTributo);
    Text(o, p, "valorCBS", d.ValorCBS);
    Text(o, p, "valorCreditoPresumido", d.ValorCreditoPresumido);
    Text(o, p, "valorCreditoPresumidoCondicaoSuspensiva", d.ValorCreditoPresumidoCondicaoSuspensiva);
  }
  void Read(const Json& o, const Path* p, GMonoTotDTO& d) {
    Text(o, p, "valorIBSMonofasia", d.ValorIBSMonofasia);
    Text(o, p, "valorCBSMonofasia", d.ValorCBSMonofasia);
    Text(o, p, "valorIBSMonofasiaRetencao", d.ValorIBSMonofasiaRetencao);
    Text(o, p, "valorCBSMonofasiaRetencao", d.ValorCBSMonofasiaRetencao);
    Text(o, p, "valorIBSMonofasiaRetido", d.ValorIBSMonofasiaRetido);
    Text(o, p, "valorCBSMonofasiaRetido", d.ValorCBSMonofasiaRetido);
  }
  void Read(const Json& o, const Path* p, IBSCBSTotDTO& d) {
    Text(o, p, "valorBaseCalculoIBSCBS", d.ValorBaseCalculoIBSCBS);
    Record(o, p, "ibsTotal", d.IbsTotal);
    Record(o, p, "cbsTotal", d.CbsTotal);
    Record(o, p, "monofasiaTotal", d.MonofasiaTotal);
  }

  // Copies the totals as sent. A missing total stays an empty text and is not replaced by "0.00"
  // or by a sum of the items.
  void Read(const Json& o, const Path* p, TotalDTO& d) {
    Text(o, p, "baseCalculoIcms", d.BaseCalculoIcms);
    Text(o, p, "valorIcms", d.ValorIcms);
    Text(o, p, "valorIcmsDesonerado", d.ValorIcmsDesonerado);
    Text(o, p, "valorIcmsFcp", d.ValorIcmsFcp);
    Text(o, p, "valorIcmsEstadoDestino", d.ValorIcmsEstadoDestino);
    Text(o, p, "valorIcmsEstadoRemetente", d.ValorIcmsEstadoRemetente);
    Text(o, p, "valorFcp", d.ValorFcp);
    Text(o, p, "baseCalculoIcmsSt", d.BaseCalculoIcmsSt);
    Text(o, p, "valorIcmsSt", d.ValorIcmsSt);
    Text(o, p, "valorFcpSt", d.ValorFcpSt);
    Text(o, p, "valorFcpStRetido", d.ValorFcpStRetido);
    Text(o, p, "valorProdutosServicos", d.ValorProdutosServicos);
    Text(o, p, "valorFrete", d.ValorFrete);
    Text(o, p, "valorSeguro", d.ValorSeguro);
    Text(o, p, "valorDesconto", d.ValorDesconto);
    Text(o, p, "valorIi", d.ValorIi);
    Text(o, p, "valorIpi", d.ValorIpi);
    Text(o, p, "valorIpiDevolvido", d.ValorIpiDevolvido);
    Text(o, p, "valorPis", d.ValorPis);
    Text(o, p, "valorCofins", d.ValorCofins);
    Text(o, p, "valorOutros", d.ValorOutros);
    Text(o, p, "valorNfe", d.ValorNfe);
    Text(o, p, "valorAproximadoTributos", d.ValorAproximadoTributos);
    Record(o, p, "isTotal", d.IsTotal);
    Record(o, p, "ibscbsTotal", d.IbscbsTotal);
    // A key of its own beside "valorNfe"; if only one of the two is sent, the other stays empty.
    Text(o, p, "valorNfeTotal", d.ValorNfeTotal);
  }

  void Read(const Json& o, const Path* p, TransportadorDTO& d) {
    Text(o, p, "cnpj", d.Cnpj);
    Text(o, p, "cpf", d.Cpf);
    Text(o, p, "nome", d.Nome);
    Text(o, p, "inscricaoEstadual", d.InscricaoEstadual);
    Record(o, p, "endereco", d.Endereco);
  }
  void Read(const Json& o, const Path* p, VolumeDTO& d) {
    Text(o, p, "quantidade", d.Quantidade);
    Text(o, p, "especie", d.Especie);
    Text(o, p, "marca", d.Marca);
    Text(o, p, "numeracao", d.Numeracao);
    Text(o, p, "pesoLiquido", d.PesoLiquido);
    Text(o, p, "pesoBruto", d.PesoBruto);
  }
  // "transportador" may be missing while "volumes" is filled, or the reverse.
  void Read(const Json& o, const Path* p, TransporteDTO& d) {
    Text(o, p, "modalidadeFrete", d.ModalidadeFrete);
    Record(o, p, "transportador", d.Transportador);
    List(o, p, "volumes", d.Volumes);
  }

  void Read(const Json& o, const Path* p, FaturaDTO& d) {
    Text(o, p, "numeroFatura", d.NumeroFatura);
    Text(o, p, "valorOriginal", d.ValorOriginal);
    Text(o, p, "valorDesconto", d.ValorDesconto);
    Text(o, p, "valorLiquido", d.ValorLiquido);
  }
  void Read(const Json& o, const Path* p, CobrancaDTO& d) { Record(o, p, "fatura", d.Fatura); }

  void Read(const Json& o, const Path* p, CartaoDTO& d) {
    // The one field read with Integer, so it must be written without quotes, unlike the other
    // leaves: "tipoIntegracao": 1.
    Integer(o, p, "tipoIntegracao", d.TipoIntegracao);
    Text(o, p, "cnpjCredenciadora", d.CnpjCredenciadora);
    Text(o, p, "bandeiraOperadora", d.BandeiraOperadora);
    Text(o, p, "numeroAutorizacao", d.NumeroAutorizacao);
  }
  void Read(const Json& o, const Path* p, PagamentoDTO& d) {
    Text(o, p, "aVista", d.AVista);
    Text(o, p, "meio", d.Meio);
    Text(o, p, "valor", d.Valor);
    Record(o, p, "cartao", d.Cartao);
  }

  void Read(const Json& o, const Path* p, ResponsavelTecDTO& d) {
    Text(o, p, "cpfCnpj", d.CpfCnpj);
    Text(o, p, "nome", d.Nome);
    Text(o, p, "email", d.Email);
    Text(o, p, "telefone", d.Telefone);
  }

  // The root of the walk. Its p is null, so paths start directly with a field name such as
  // "itens". No key is mandatory: {} gives a note with empty texts, empty lists and no records.
  void Read(const Json& o, const Path* p, NFCeDTO& d) {
    Text(o, p, "estado", d.Estado);
    Text(o, p, "codigo", d.Codigo);
    Text(o, p, "natureza", d.Natureza);
    Text(o, p, "modelo", d.Modelo);
    Text(o, p, "serie", d.Serie);
    Text(o, p, "numero", d.Numero);
    Text(o, p, "dataEmissao", d.DataEmissao);
    Text(o, p, "dataPrevisaoEntrega", d.DataPrevisaoEntrega);
    Text(o, p, "dataSaidaEntrada", d.DataSaidaEntrada);
    Text(o, p, "saida", d.Saida);
    Text(o, p, "codigoIdentificacaoDestino", d.CodigoIdentificacaoDestino);
    Text(o, p, "codigoMunicipioFatoGerador", d.CodigoMunicipioFatoGerador);
    Text(o, p, "codigoMunicipioFatoGeradorIBS", d.CodigoMunicipioFatoGeradorIBS);
    Text(o, p, "tipoImpressao", d.TipoImpressao);
    Text(o, p, "tipoEmissao", d.TipoEmissao);
    Text(o, p, "digitoVerificador", d.DigitoVerificador);
    Text(o, p, "ambiente", d.Ambiente);
    Text(o, p, "finalidade", d.Finalidade);
    Text(o, p, "tipoNFDebito", d.TipoNFDebito);
    Text(o, p, "tipoNFCredito", d.TipoNFCredito);
    Text(o, p, "consumidorFinal", d.ConsumidorFinal);
    Text(o, p, "presencial", d.Presencial);
    Text(o, p, "intermediador", d.Intermediador);
    Text(o, p, "indicadorOperacao", d.IndicadorOperacao);
    Text(o, p, "processoEmissao", d.ProcessoEmissao);
    Text(o, p, "versaoProcessoEmissao", d.VersaoProcessoEmissao);
    Text(o, p, "versaoManual", d.VersaoManual);
    Text(o, p, "idIntegracao", d.IdIntegracao);
    List(o, p, "nfRef", d.NfRef);
    Record(o, p, "compraGovernamental", d.CompraGovernamental);
    Record(o, p, "emitente", d.Emitente);
    Record(o, p, "destinatario", d.Destinatario);
    Record(o, p, "total", d.Total);
    Record(o, p, "transporte", d.Transporte);
    Record(o, p, "cobranca", d.Cobranca);
    // Items come after the records above, so a type error in "emitente" or "total" is reported
    // before one in an item.
    List(o, p, "itens", d.Itens);
    List(o, p, "pagamentos", d.Pagamentos);
    Record(o, p, "responsavelTecnico", d.ResponsavelTecnico);
    Text(o, p, "informacoesAdicionais", d.InformacoesAdicionais);
    Text(o, p, "informacoesAdicionaisFisco", d.InformacoesAdicionaisFisco);
  }
};

// The note inside a wrapped body, or the body itself.
const Json& Unwrap(const Json& body) {
  // The result refers into body or is body itself, so body must outlive it. A body that is not an
  // object goes back as it is, and the caller reports it.
  if (!body.is_object()) return body;
  // These four spellings are matched exactly, unlike the field keys. The first one present in this
  // order decides alone: {"NFE": [], "nfe": [{...}]} stops at "NFE" and gives the whole body.
  for (std::string_view key : {"NFCE", "NFE", "nfce", "nfe"}) {
    auto it = body.find(key);
    if (it == body.end()) continue;
    // Only the first element is taken, so {"NFCE": [a, b]} gives a.
    if (it->is_array() && !it->empty()) return it->front();
    return body;
  }
  return body;
}

}  // namespace

Result<NFCeDTO> ReadNFCeDTO(std::string_view bytes) {
  // Done on the raw bytes before parsing, so that input nested too deeply is turned away before a
  // tree is built from it.
  if (auto depth = core::CheckJsonDepth(bytes); !depth) return Fail(std::move(depth.error()));
  Json body;
  try {
    // The parser reports bad input by throwing; the handlers turn that into a failed Result.
    // parse_error derives from exception, so its handler has to come first.
    body = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::parse_error& e) {
    // The byte is the parser's position in the input where it stopped.
    return Fail(SyntaxError(e.byte));
  } catch (const Json::exception&) {
    // The only other failure of parsing: a number beyond the range of a double.
    return Fail(NumberOutOfRange());
  }
  // A reference into body, which stays in scope until the fields have been copied.
  const Json& note = Unwrap(body);
  Reader reader;
  NFCeDTO dto;
  // JSON null, alone or as the wrapper's first element, is a note with nothing filled in.
  if (note.is_null()) return dto;
  // A list at the top level ends here, because Unwrap opens only objects: [{...}] is reported as
  // "lista".
  if (!note.is_object()) {
    return Failf("JSON inválido: a nota deve ser um objeto, recebeu {}", KindOf(note));
  }
  reader.Read(note, nullptr, dto);
  // The partly filled dto is dropped, so callers get either a completely read note or an error.
  if (reader.error) return Fail(std::move(*reader.error));
  return dto;
}

}  // namespace tucano::converter::json
