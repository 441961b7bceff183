// The receipt template language: parsing, execution, errors and contextual escaping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receipt/nfce_html.hpp"
#include "receipt/template/escape.hpp"
#include "receipt/template/exec.hpp"
#include "receipt/template/parse.hpp"

namespace tucano::receipt::tmpl {
namespace {

// Root value for the templates. The name "Dados" is what error messages print for a missing field.
// Nil is a default Value, distinct from the empty text and the empty list; V is the slot that
// WithV fills; L carries the URL kind, which the escaper treats differently from plain text.
Value Data() {
  Object o{"Dados", {}, {}};
  o.fields = {{"Name", Value::Text("Ana")},
              {"Empty", Value::Text("")},
              {"Items", Value::Of(List{Value::Text("a"), Value::Text("b"), Value::Text("c")})},
              {"None", Value::Of(List{})},
              {"N", Value::Int(3)},
              {"Sub", Value::Of(Object{"Sub", {{"X", Value::Text("x")}}, {}})},
              {"Nil", Value{}},
              {"V", Value::Text("")},
              {"L", Value::Text("data:image/png;base64,AA==", Value::Kind::URL)}};
  return Value::Of(std::move(o));
}

// Copies the root object, replaces the text of V and wraps it again. If Data lost its V field, the
// loop would match nothing and the escaping cases would run without their input.
Value WithV(const std::string& v) {
  Value d = Data();
  Object o = *d.object;
  for (auto& [k, f] : o.fields)
    if (k == "V") f = Value::Text(v);
  return Value::Of(std::move(o));
}

// Parses and runs the text as template "t", the name that prefixes error messages. Parse gets only
// the function names and Execute the functions themselves, both from the same table. Failures of
// either stage return through the same Result, so a test need not know which one refused the text.
Result<std::string> Render(std::string_view text, const Value& data = Data()) {
  auto set = Parse("t", text, FunctionNames(TemplateFunctions()));
  if (!set) return std::unexpected(set.error());
  return Execute(*set, "t", data, TemplateFunctions());
}

// The wanted text is the output in Executes and the full error message in Errors.
struct Case {
  std::string text, want;
};

// Empty text, an empty list and a missing value all count as false. The functions and/or return
// one of their operands rather than a boolean: "and .Name .N" prints 3, and "or .Empty .Name"
// prints Ana. Inside range and with, the dot moves to the current element while "$" stays at the
// root, which is why ranging over three items with $.Name prints Ana three times.
TEST(TemplateLanguage, Executes) {
  // A dash trims whitespace on its own side only, so "a\n\t{{- .Name}}\n" keeps the final newline.
  // Nested calls run inside out: sum gives 3.75, which formatCurrency prints as 3,75. Assigning
  // with "=" changes an existing variable, while ":=" declares one. Output is escaped even without
  // surrounding markup, so the quote in a"b appears as &#34;.
  const std::vector<Case> cases = {
      {"{{.Name}}", "Ana"},
      {"{{.Sub.X}}", "x"},
      {"{{$.Name}}", "Ana"},
      {"{{if .Empty}}a{{else if .Name}}b{{else}}c{{end}}", "b"},
      {"{{if .Empty}}a{{else if .Nil}}b{{else}}c{{end}}", "c"},
      {"{{if .Nil}}a{{else}}c{{end}}", "c"},
      {"{{range .Items}}[{{.}}]{{end}}", "[a][b][c]"},
      {"{{range $i, $e := .Items}}{{$i}}={{$e}};{{end}}", "0=a;1=b;2=c;"},
      {"{{range $e := .Items}}{{$e}}{{end}}", "abc"},
      {"{{range .None}}x{{else}}vazio{{end}}", "vazio"},
      {"{{range .Nil}}x{{else}}nada{{end}}", "nada"},
      {"{{range .Items}}{{$.Name}}{{end}}", "AnaAnaAna"},
      {"{{define \"T\"}}[{{.}}]{{end}}{{template \"T\" .Name}}", "[Ana]"},
      {"{{define \"T\"}}sem dados{{end}}{{template \"T\"}}", "sem dados"},
      {"{{$x := .Name}}{{$x}}{{$x = \"B\"}}{{$x}}", "AnaB"},
      {"{{if true}}{{$y := 1}}{{$y}}{{end}}", "1"},
      {"{{/* comentário */}}a", "a"},
      {"a  {{- /* c */ -}}  b", "ab"},
      {"a  {{- .Name -}}  b", "aAnab"},
      {"a\n\t{{- .Name}}\n", "aAna\n"},
      {"{{\"12345678000195\" | formatCNPJ}}", "12.345.678/0001-95"},
      {"{{.Name | eq \"Ana\"}}", "true"},
      {"{{formatCurrency (sum \"1.5\" \"2.25\")}}", "3,75"},
      {"{{(index .Items 1)}}", "b"},
      {"{{len .Items}} {{len .Name}}", "3 3"},
      {"{{and .Name .Empty}}|{{and .Name .N}}", "|3"},
      {"{{or .Empty .Name}}|{{or .Empty .Nil}}", "Ana|"},
      {"{{not .Empty}} {{not .Name}}", "true false"},
      {"{{ge .N 3}} {{gt .N 3}} {{le .N 2}} {{lt .N 4}}", "true false false true"},
      {"{{ge 2.5 2}} {{gt \"b\" \"a\"}}", "true true"},
      {"{{if gt (len .Items) 2}}muitos{{end}}", "muitos"},
      {"{{with .Sub}}{{.X}}{{end}}", "x"},
      {"{{with .Empty}}a{{else with .Name}}{{.}}{{end}}", "Ana"},
      {"{{with .Empty}}a{{else}}b{{end}}", "b"},
      {"[{{.Nil}}]", "[]"},
      {"{{.Items}}", "[a b c]"},
      {"{{`a\"b`}}", "a&#34;b"},
      {"{{\"a\\tb\"}}", "a\tb"},
      {"{{1.5}} {{-3}} {{+7}}", "1.5 -3 7"},
      {"{{nil}}{{true}}", "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = Render(c.text);
    // Stops at a failed render, because the next line would read a value that isn't there.
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, c.want);
  }
}

TEST(TemplateLanguage, Errors) {
  const std::vector<Case> cases = {
      {"{{.Missing}}", "t:1: campo \"Missing\" não existe em Dados"},
      {"a\nb\n{{.Sub.Missing}}", "t:3: campo \"Missing\" não existe em Sub"},
      {"{{/* a\nb */ -}}\n\n  {{- /* c\n*/ -}}\n {{- .Missing}}", "t:6: campo \"Missing\" não existe em Dados"},
      {"a  \n\n{{- if 1}}\n{{end -}}\n\n{{.Missing}}", "t:6: campo \"Missing\" não existe em Dados"},
      {"{{.Nil.X}}", "t:1: campo \"X\" lido de um valor ausente"},
      {"{{.Name.X}}", "t:1: campo \"X\" lido de um valor do tipo texto"},
      {"{{nope 1}}", "t:1: função \"nope\" não definida"},
      {"{{if .Name}}a", "t:1: if sem {{end}}"},
      {"{{range .Items}}a{{else}}", "t:1: range sem {{end}}"},
      {"{{end}}", "t:1: {{end}} inesperado"},
      {"{{else}}", "t:1: {{else}} inesperado"},
      {"{{.Name", "t:1: ação não fechada"},
      {"{{/* x", "t:1: comentário não fechado"},
      {"{{/* x */ }}", "t:1: comentário não termina em \"*/}}\""},
      {"{{\"abc}}", "t:1: texto entre aspas não fechado"},
      {"{{#}}", "t:1: caractere inesperado '#' na ação"},
      {"{{}}", "t:1: pipeline vazia"},
      {"{{.Name | }}", "t:1: comando vazio na pipeline"},
      {"{{.Name .N}}", "t:1: só uma função recebe argumentos"},
      {"{{.Name | .N}}", "t:1: só uma função recebe argumentos"},
      {"{{template \"X\"}}", "t:1: template \"X\" não definido"},
      {"{{define \"X\"}}a{{end}}{{define \"X\"}}b{{end}}", "t:1: template \"X\" definido mais de uma vez"},
      {"{{if 1}}{{define \"X\"}}{{end}}{{end}}", "t:1: define só é permitido no nível superior"},
      {"{{formatCNPJ}}", "t:1: erro ao chamar formatCNPJ: número errado de argumentos: esperava 1, recebeu 0"},
      {"{{formatCNPJ .N}}", "t:1: erro ao chamar formatCNPJ: argumento 1: esperava texto"},
      {"{{$y}}", "t:1: variável $y não declarada"},
      {"{{$y = 1}}", "t:1: variável $y não declarada"},
      {"{{ge .Name 1}}", "t:1: erro ao chamar ge: tipos incompatíveis para comparação"},
      {"{{len .N}}", "t:1: erro ao chamar len: len de um valor do tipo inteiro"},
      {"{{index .Items 5}}", "t:1: erro ao chamar index: índice 5 fora da lista"},
      {"{{range .Name}}{{end}}", "t:1: range não percorre um valor do tipo texto"},
      {"{{and}}", "t:1: and precisa de ao menos um argumento"},
      {"{{define \"R\"}}{{template \"R\"}}{{end}}{{template \"R\"}}", "R:1: chamadas de template aninhadas demais"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = Render(c.text);
    // If a template renders when it should fail, its output is printed to show what was accepted.
    ASSERT_FALSE(out.has_value()) << *out;
    EXPECT_EQ(out.error().Message(), c.want);
  }
}

TEST(TemplateLanguage, DeepNestingIsRefused) {
  // Three hundred nested parentheses must end in an ordinary error rather than exhaust the stack.
  std::string text = "{{" + std::string(300, '(') + "1" + std::string(300, ')') + "}}";
  auto out = Render(text);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Message(), "t:1: aninhamento profundo demais");
  std::string ifs;
  // None of these blocks is closed, so the depth limit has to stop the parser before it reaches
  // the end of the text; otherwise the message would be about a missing {{end}}.
  for (int i = 0; i < 300; ++i) ifs += "{{if 1}}";
  out = Render(ifs);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Message(), "t:1: aninhamento profundo demais");
}

// Here value goes into V as data, apart from the template text, so markup inside it is never
// parsed as template.
struct EscCase {
  std::string text, value, want;
};

// The markup before an action decides how its value is written. In HTML text it becomes entities;
// in an unquoted attribute spaces and "=" are encoded too, and an empty value becomes ZgotmplZ. At
// the start of a URL the scheme is checked and a refused one turns into #ZgotmplZ, while after
// "?x=" the value is encoded as one component, so "a&b c" gives a%26b%20c. Values inside HTML or
// script comments are dropped.
TEST(TemplateEscaping, EachContext) {
  // A script inside an attribute needs two passes: a bare value is first made a quoted JavaScript
  // string, then its quotes are written as &#34; for the attribute. Inside existing quotes only
  // the content is escaped. CSS accepts a plain color such as #ff0000 but replaces richer values.
  // A dynamic attribute name may be title, not onclick or href, whose values need other rules.
  // safeHTML is honoured in element content only; in an attribute it is escaped as usual.
  const std::vector<EscCase> cases = {
      {"<p>{{.V}}</p>", "<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"<p>{{.V}}</p>", "\" onmouseover=\"x", "<p>&#34; onmouseover=&#34;x</p>"},
      {"<a title=\"{{.V}}\">", "\" onmouseover=\"x", "<a title=\"&#34; onmouseover=&#34;x\">"},
      {"<a title='{{.V}}'>", "' onmouseover='x", "<a title='&#39; onmouseover=&#39;x'>"},
      {"<a title={{.V}}>", "a onmouseover=x", "<a title=a&#32;onmouseover&#61;x>"},
      {"<a title={{.V}}>", "", "<a title=ZgotmplZ>"},
      {"<a href=\"{{.V}}\">", "javascript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"<a href=\"{{.V}}\">", " JavaScript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"<img src=\"{{.V}}\">", "data:image/png;base64,AA==", "<img src=\"#ZgotmplZ\">"},
      {"<a href=\"{{.V}}\">", "http://x/?a=1&b=\"2\"", "<a href=\"http://x/?a=1&amp;b=%222%22\">"},
      {"<a href=\"{{.V}}\">", "https://sefaz.gov.br/nfce?p=1|2", "<a href=\"https://sefaz.gov.br/nfce?p=1%7C2\">"},
      {"<a href=\"/q?x={{.V}}\">", "a&b c", "<a href=\"/q?x=a%26b%20c\">"},
      {"<a href={{.V}}>", "/x y", "<a href=/x%20y>"},
      {"<button onclick=\"f({{.V}})\">", "\");alert(1);//",
       "<button onclick=\"f(&#34;\\u0022);alert(1);\\/\\/&#34;)\">"},
      {"<button onclick=\"f('{{.V}}')\">", "');alert(1);//", "<button onclick=\"f('\\u0027);alert(1);\\/\\/')\">"},
      {"<script>var x = {{.V}};</script>", "</script><b>", "<script>var x = \"\\u003c\\/script\\u003e\\u003cb\\u003e\";</script>"},
      {"<script>var x = '{{.V}}';</script>", "'; alert(1); '", "<script>var x = '\\u0027; alert(1); \\u0027';</script>"},
      {"<script>var x = \"{{.V}}\";</script>", "a\nb", "<script>var x = \"a\\nb\";</script>"},
      {"<script>// {{.V}}\n</script>", "x", "<script>// \n</script>"},
      {"<style>p { color: {{.V}}; }</style>", "red; background: url(x)", "<style>p { color: ZgotmplZ; }</style>"},
      {"<style>p { color: {{.V}}; }</style>", "#ff0000", "<style>p { color: #ff0000; }</style>"},
      {"<p style=\"color: {{.V}}\">", "expression(alert(1))", "<p style=\"color: ZgotmplZ\">"},
      {"<style>p::after { content: \"{{.V}}\"; }</style>", "\"</style>",
       "<style>p::after { content: \"\\22 \\3c \\2f style\\3e \"; }</style>"},
      {"<!-- {{.V}} -->", "segredo", "<!--  -->"},
      {"<{{.V}}>", "script", "<ZgotmplZ>"},
      {"<a {{.V}}=\"x\">", "onclick", "<a ZgotmplZ=\"x\">"},
      {"<a {{.V}}=\"x\">", "href", "<a ZgotmplZ=\"x\">"},
      {"<a {{.V}}=\"x\">", "title", "<a title=\"x\">"},
      {"<title>{{.V}}</title>", "</title><script>", "<title>&lt;/title&gt;&lt;script&gt;</title>"},
      {"<textarea>{{.V}}</textarea>", "</textarea><b>", "<textarea>&lt;/textarea&gt;&lt;b&gt;</textarea>"},
      {"<script>1</script><p>{{.V}}</p>", "<b>", "<script>1</script><p>&lt;b&gt;</p>"},
      {"<p title=\"a\">{{.V}}</p>", "<b>", "<p title=\"a\">&lt;b&gt;</p>"},
      {"<div>{{safeHTML .V}}</div>", "<b>x</b>", "<div><b>x</b></div>"},
      {"<a title=\"{{safeHTML .V}}\">", "<b>\"", "<a title=\"&lt;b&gt;&#34;\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " ← " + c.value);
    auto out = Render(c.text, WithV(c.value));
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, c.want);
  }
}

TEST(TemplateEscaping, NulBecomesReplacementCharacter) {
  // The explicit length 3 keeps the NUL; built from the literal alone, the string would end after
  // "a".
  auto out = Render("<p>{{.V}}</p>", WithV(std::string("a\0b", 3)));
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  // The literal is split because a hex escape takes as many hex digits as follow, and "b" would be
  // read as part of \xBD.
  EXPECT_EQ(*out, "<p>a\xEF\xBF\xBD" "b</p>");
}

TEST(TemplateEscaping, TrustedURLKeepsItsScheme) {
  // The same data: text is refused as plain text in the table above. Here its URL kind lets it
  // through, in both src and href.
  auto out = Render("<img src=\"{{.L}}\"><a href=\"{{.L}}\">");
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(*out, "<img src=\"data:image/png;base64,AA==\"><a href=\"data:image/png;base64,AA==\">");
}

TEST(TemplateEscaping, Escapers) {
  EXPECT_EQ(EscapeHTML("<a href='x'>&</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt;");
  // Normalizing keeps the delimiters of a complete URL and encodes only what can't stand in one:
  // the space, and each UTF-8 byte of é.
  EXPECT_EQ(NormalizeURL("http://x/a b?c=d&e=é"), "http://x/a%20b?c=d&e=%C3%A9");
  // As a single component, the delimiters are encoded too, so the value cannot add a path segment
  // or parameter.
  EXPECT_EQ(EscapeURLComponent("a/b?c=d&e"), "a%2Fb%3Fc%3Dd%26e");
  EXPECT_TRUE(URLSchemeAllowed("HTTPS://x"));
  EXPECT_TRUE(URLSchemeAllowed("mailto:a@b"));
  // A colon after a slash belongs to the path, so this counts as a relative URL without a scheme.
  EXPECT_TRUE(URLSchemeAllowed("/relativo:x"));
  EXPECT_FALSE(URLSchemeAllowed("vbscript:x"));
  EXPECT_FALSE(URLSchemeAllowed("data:text/html,x"));
  // JavaScript treats U+2028 as a line terminator, so it is written as an escape.
  EXPECT_EQ(EscapeJSString("a\u2028b"), "a\\u2028b");
  // The space after each code ends the CSS escape; without it, "\28" followed by "b" would be read
  // as the single code 28b.
  EXPECT_EQ(EscapeCSSString("a(b)"), "a\\28 b\\29 ");
}

}  // namespace
}  // namespace tucano::receipt::tmpl
