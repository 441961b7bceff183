/*
 * Builds the HTML of a receipt by copying the note and its Danfce record into a tree of template
 * values, parsing a template and executing it on that tree. GenerateNFCeHTMLWithConfig drives the
 * work: MontarDanfce runs first, because its Autorizada flag decides whether convertNFeToJsonNota
 * receives the protocol. JsonNota and its items also carry views into the note's records, so the
 * note has to stay alive until the template has been executed. No template is cached; a user's
 * file is read and parsed again on each call.
 */
#include "receipt/nfce_html.hpp"

#include <sys/stat.h>

#include <utility>

#include "core/embedded.hpp"
#include "core/files.hpp"
#include "receipt/danfce.hpp"
#include "receipt/template/parse.hpp"

namespace tucano::receipt {

namespace {

using tmpl::Object;
using tmpl::Value;

// Used both to parse the built-in text and to pick what Execute runs, whichever source the
// template came from.
constexpr std::string_view kTemplateName = "nfce.html";

// Gives text of the default kind; the logo link needs the URL kind and so calls Value::Text
// itself.
Value T(const std::string& s) { return Value::Text(s); }

// Yields an empty view when the field is missing or holds no record. Item chains two calls, so
// that empty view may come back in as `v`.
model::RecordView Sub(model::RecordView v, std::string_view name) {
  auto f = model::FieldOf(v, name);
  return f && f->record ? *f->record : model::RecordView{};
}

// The text sits one level down, under Comercial; `type` only names the object.
Value Comercial(std::string type, const std::string& s) { return Value::Of(Object{std::move(type), {{"Comercial", T(s)}}, {}}); }

Value Endereco(const model::TEnderEmi& e) {
  return Value::Of(Object{"EnderecoWrapper",
                          {{"Logradouro", T(e.XLgr)}, {"Numero", T(e.Nro)}, {"Bairro", T(e.XBairro)},
                           {"DescricaoCidade", T(e.XMun)}, {"Estado", T(e.UF)}, {"CEP", T(e.CEP)}},
                          {}});
}

// CNPJ wins when both CNPJ and CPF are filled. A missing IE turns into an empty text, but a
// missing address into an absent value.
Value Emitente(const model::Emit& e) {
  return Value::Of(Object{"EmitenteWrapper",
                          {{"RazaoSocial", T(e.XNome)},
                           {"CpfCnpj", T(!e.CNPJ.empty() ? e.CNPJ : e.CPF)},
                           {"InscricaoEstadual", T(e.IE.value_or(""))},
                           {"Endereco", e.EnderEmit ? Endereco(*e.EnderEmit) : Value{}}},
                          {}});
}

// `view` must be the view of this same `det`: the named fields are read from `det`, while the fuel
// record and the embedded record come from `view`.
Value Item(const model::Det& det, model::RecordView view) {
  // Every field exists; without prod the texts are empty and the records absent.
  static const model::Prod kNone{};
  // Both branches are lvalues, so `p` refers to the note's own record or to the static one and
  // nothing is copied.
  const model::Prod& p = det.Prod ? *det.Prod : kNone;
  auto rec = [&](std::string type, const std::string& s) { return det.Prod ? Comercial(std::move(type), s) : Value{}; };
  model::RecordView comb = Sub(Sub(view, "Prod"), "Comb");
  Object o{"ItemWrapper", {}, view};
  // Valor prefers VItem and falls back to VProd: an empty VItem with VProd "10.00" gives "10.00".
  // Without prod it is empty even if VItem is filled.
  o.fields = {{"Codigo", T(p.CProd)},
              {"Descricao", T(p.XProd)},
              {"Quantidade", rec("QuantidadeItem", p.QCom)},
              {"Unidade", rec("UnidadeItem", p.UCom)},
              {"ValorUnitario", rec("ValorItem", p.VUnCom)},
              {"ValorTotal", rec("ValorItem", p.VProd)},
              {"Valor", T(!det.Prod ? std::string() : !det.VItem.empty() ? det.VItem : p.VProd)},
              {"ValorDesconto", T(p.VDesc)},
              {"ValorOutros", T(p.VOutro)},
              {"Combustivel", comb.record ? Value::Of(comb) : Value{}}};
  return Value::Of(std::move(o));
}

// The amounts go through as the note has them; formatting is left to the functions a template
// calls.
Value Total(const model::ICMSTot& t) {
  return Value::Of(Object{"TotalWrapper",
                          {{"ValorProdutosServicos", T(t.VProd)},
                           {"ValorDesconto", T(t.VDesc)},
                           {"ValorNfe", T(t.VNF)},
                           {"ValorAproximadoTributos", T(t.VTotTrib)}},
                          {}});
}

// A note without Pag gives an empty list, not an absent value. The result is used twice, in
// JsonNota and directly in ConfigImpressao.
Value Pagamentos(const model::InfNFe& inf) {
  tmpl::List list;
  if (inf.Pag)
    for (const model::DetPag& d : inf.Pag->DetPag)
      list.push_back(Value::Of(Object{"PagamentoWrapper",
                                      {{"DescricaoFormaPagamento", T(getFormaPagamento(d.TPag))},
                                       {"ValorPagamento", T(d.VPag)}},
                                      {}}));
  return Value::Of(std::move(list));
}

// Emits exactly one object per line, in the order given; DanfceValue depends on this when it takes
// front() of a one-line result.
Value Linhas(const std::vector<LinhaValor>& linhas) {
  tmpl::List list;
  for (const LinhaValor& l : linhas)
    list.push_back(Value::Of(Object{"LinhaValor", {{"Rotulo", T(l.Rotulo)}, {"Valor", T(l.Valor)}}, {}}));
  return Value::Of(std::move(list));
}

Value Textos(const std::vector<std::string>& textos) {
  tmpl::List list;
  for (const std::string& t : textos) list.push_back(T(t));
  return Value::Of(std::move(list));
}

// The DANFCE record as the template sees it (ConfigImpressao.Danfce).
Value DanfceValue(const Danfce& d) {
  tmpl::List itens;
  for (const ItemDanfce& i : d.Itens)
    itens.push_back(Value::Of(Object{"ItemDanfce",
                                     {{"Codigo", T(i.Codigo)}, {"Descricao", T(i.Descricao)},
                                      {"Quantidade", T(i.Quantidade)}, {"Unidade", T(i.Unidade)},
                                      {"ValorUnitario", T(i.ValorUnitario)}, {"ValorTotal", T(i.ValorTotal)}},
                                     {}}));
  // QuantidadeItens is a single object, not a list: it passes through Linhas as a list of one and
  // is taken out again. Cancelada and Autorizada are real booleans here, unlike the "1"/"0" text
  // of NotaCancelada.
  return Value::Of(Object{"Danfce",
                          {{"Titulo", T(std::string(kTituloDanfce))},
                           {"Emitente", T(d.Emitente)},
                           {"Fantasia", T(d.Fantasia)},
                           {"CNPJ", T(d.CNPJ)},
                           {"Endereco", T(d.Endereco)},
                           {"Fone", T(d.Fone)},
                           {"IE", T(d.IE)},
                           {"Avisos", Textos(d.Avisos)},
                           {"Itens", Value::Of(std::move(itens))},
                           {"QuantidadeItens", Linhas({d.QuantidadeItens}).list->front()},
                           {"Totais", Linhas(d.Totais)},
                           {"Pagamentos", Linhas(d.Pagamentos)},
                           {"Tributos", T(d.Tributos)},
                           {"UrlConsulta", T(d.UrlConsulta)},
                           {"Chave", T(d.Chave)},
                           {"Consumidor", T(d.Consumidor)},
                           {"Identificacao", T(d.Identificacao)},
                           {"Emissao", T(d.Emissao)},
                           {"Protocolo", T(d.Protocolo)},
                           {"DataAutorizacao", T(d.DataAutorizacao)},
                           {"QrCode", T(d.QrCode)},
                           {"InfCpl", T(d.InfCpl)},
                           {"Cancelada", Value::Bool(d.Cancelada)},
                           {"Autorizada", Value::Bool(d.Autorizada)}},
                          {}});
}

// The template file: a regular file no larger than kMaxTemplateBytes.
Result<std::string> ReadTemplateFile(const std::string& path) {
  struct stat st {};
  // Checked before the file is opened, so that a directory or a pipe is refused instead of being
  // read. stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(Error::FromErrno("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Failf("{} não é um arquivo regular", path);
  // Refuses a large file before any of it is loaded.
  if (static_cast<std::size_t>(st.st_size) > kMaxTemplateBytes)
    return Failf("{} tem mais de {} bytes", path, kMaxTemplateBytes);
  auto text = core::ReadFile(path);
  if (!text) return text;
  // The file may have grown between stat and the read, so the limit is applied again to the text
  // actually held.
  if (text->size() > kMaxTemplateBytes) return Failf("{} tem mais de {} bytes", path, kMaxTemplateBytes);
  return text;
}

// "a/b/nota.html" gives "nota.html", and a path without a slash is returned whole. The result
// points into `path`, which must outlive it.
std::string_view BaseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Value convertNFeToJsonNota(const model::NFe* nfe, const model::InfProt* prot) {
  if (nfe == nullptr || !nfe->InfNFe) return {};
  const model::InfNFe& inf = *nfe->InfNFe;
  model::RecordView root = model::ViewOf(*nfe);
  model::RecordView infView = Sub(root, "InfNFe");
  // A default record stands in for a missing Ide, so the fields below need no check of their own.
  const model::Ide ide = inf.Ide.value_or(model::Ide{});

  tmpl::List itens;
  // Walks by index to pair each Det with the view of the same position; the two must not get out
  // of step.
  if (auto dets = model::FieldOf(infView, "Det"))
    for (std::size_t i = 0; i < inf.Det.size(); ++i) itens.push_back(Item(inf.Det[i], model::RecordAt(*dets, i)));

  std::string troco = inf.Pag ? inf.Pag->VTroco : std::string();
  // A change of zero is blanked, so a template can test for an empty text: "0.00" becomes "",
  // "5.00" stays.
  if (troco == "0.00" || troco == "0,00") troco.clear();
  // Cuts the "NFe" prefix, as in "NFe35..." to "35..."; an Id without it is kept whole.
  std::string chave = inf.Id.starts_with("NFe") ? inf.Id.substr(3) : inf.Id;

  Object o{"JsonNota", {}, root};
  o.fields = {{"Emitente", inf.Emit ? Emitente(*inf.Emit) : Value{}},
              {"Numero", T(ide.NNF)},
              {"Serie", T(ide.Serie)},
              {"Chave", T(chave)},
              {"DataEmissao", T(ide.DhEmi.empty() ? std::string() : formatDateTime(ide.DhEmi))},
              {"TipoAmbiente", T(ide.TpAmb)},
              {"TipoEmissao", T(ide.TpEmis)},
              {"ProtocoloAutorizacao", T(prot != nullptr ? prot->NProt : std::string())},
              {"DataAutorizacao", T(prot != nullptr && !prot->DhRecbto.empty() ? formatDateTime(prot->DhRecbto) : std::string())},
              {"Itens", Value::Of(std::move(itens))},
              {"Total", inf.Total && inf.Total->ICMSTot ? Total(*inf.Total->ICMSTot) : Value{}},
              {"Pagamentos", Pagamentos(inf)},
              {"UrlChave", T(nfe->InfNFeSupl ? nfe->InfNFeSupl->UrlChave : std::string())},
              {"ValorTroco", T(troco)},
              {"InformacoesComplementaresContribuinte", T(inf.InfAdic ? inf.InfAdic->InfCpl : std::string())}};
  return Value::Of(std::move(o));
}

Result<std::string> GenerateNFCeHTMLWithConfig(const model::NfeProc* proc, std::string_view templatePath,
                                               std::string_view linkLogotipo) {
  // The code below dereferences NFe and InfNFe without further checks, so this test has to stay
  // first.
  if (proc == nullptr || !proc->NFe || !proc->NFe->InfNFe) return Fail("dados da NFC-e inválidos");
  const model::NFe& nfe = *proc->NFe;
  const tmpl::Functions& functions = TemplateFunctions();

  // Points into `proc`, and is null when either ProtNFe or its InfProt is missing.
  const model::InfProt* prot = proc->ProtNFe && proc->ProtNFe->InfProt ? &*proc->ProtNFe->InfProt : nullptr;
  const Danfce danfce = MontarDanfce(nfe, prot);
  // A note that does not count as authorised shows no protocol number or date, even if an InfProt
  // came with it.
  Value nota = convertNFeToJsonNota(&nfe, danfce.Autorizada ? prot : nullptr);
  Object cfg{"ConfigImpressao", {}, {}};
  // Several fields are constants or absent values that do not depend on the note. The flags among
  // them are texts, so a template has to compare them with "1" or "0".
  cfg.fields = {{"JsonNota", nota},
                {"LinkLogotipo", Value::Text(std::string(linkLogotipo), Value::Kind::URL)},
                {"QrCode", T(nfe.InfNFeSupl ? nfe.InfNFeSupl->QrCode : std::string())},
                {"ValorAcrescimo", T("0,00")},
                {"ExibirDetalhamento", T("1")},
                {"ExibirAcrescimoEDesconto", T("0")},
                {"DadosConsumidor", Value{}},
                {"FraseHomologacao", T("AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL")},
                {"IdentificacaoVia", T("")},
                {"InformacoesComplementares", Value{}},
                {"InformacoesComplementaresContribuinte", T(danfce.InfCpl)},
                {"NotaCancelada", T(danfce.Cancelada ? "1" : "0")},
                {"Pagamentos", Pagamentos(*nfe.InfNFe)},
                {"QRCodeLateral", T("0")},
                {"QuantidadeItens", Value::Int(static_cast<std::int64_t>(nfe.InfNFe->Det.size()))},
                {"ValorRecebido", T("0,00")},
                {"Danfce", DanfceValue(danfce)}};
  Value data = Value::Of(Object{"TemplateData", {{"ConfigImpressao", Value::Of(std::move(cfg))}}, {}});

  // The parser gets the names of the same table that Execute later calls, so the two cannot
  // disagree on which functions exist.
  const auto names = tmpl::FunctionNames(functions);
  Result<tmpl::Set> set;
  if (!templatePath.empty()) {
    std::string path(templatePath);
    auto text = ReadTemplateFile(path);
    // A file "x/nota.html" is parsed as "nota.html", so it must itself define "nfce.html" for the
    // Execute call below. Read and parse errors share the one wrapping message.
    if (text) set = tmpl::Parse(BaseName(path), *text, names);
    else set = std::unexpected(std::move(text.error()));
    if (!set) return std::unexpected(Error::Wrap(std::move(set.error()), fmt::format("erro ao ler template do arquivo {}", path)));
  } else {
    auto text = core::EmbeddedFile("receipt/nfce.html");
    // A missing embedded text becomes an error of the set, and so is reported with the same prefix
    // as a parse failure.
    set = text ? tmpl::Parse(kTemplateName, *text, names) : Fail("template embutido ausente");
    if (!set) return std::unexpected(Error::Wrap(std::move(set.error()), "erro ao parsear template embutido"));
  }
  auto html = tmpl::Execute(*set, kTemplateName, data, functions);
  if (!html) return std::unexpected(Error::Wrap(std::move(html.error()), "erro ao executar template"));
  return html;
}

}  // namespace tucano::receipt
