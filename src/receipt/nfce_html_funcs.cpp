// The functions offered to receipt templates.
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include "receipt/danfe_format.hpp"
#include "receipt/danfe_urls.hpp"
#include "receipt/nfce_html.hpp"
#include "receipt/qrcode_png.hpp"

namespace tucano::receipt {

namespace {

using tmpl::Value;
using Args = std::span<const Value>;

constexpr int kQRScale = 6;

// Returns a part of `s` without copying. The cast matters because isspace is undefined for
// negative values, which the bytes of accented UTF-8 letters can be where char is signed.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Lets the mask functions below take text that is already masked: "12.3-4" without "./-" is
// "1234", which is then masked afresh.
std::string Without(std::string_view s, std::string_view drop) {
  std::string out;
  for (char c : s)
    if (drop.find(c) == std::string_view::npos) out += c;
  return out;
}

// A decimal number as the whole text (sign, digits, point, exponent); nothing else.
std::optional<double> ParseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  // from_chars does not accept a leading plus sign, so one is removed first.
  if (body.front() == '+') body.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // The number must use up the whole text: "12abc" and "1,5" both fail, as does a value too large
  // for a double. "inf" and "nan" are read by from_chars but refused as not finite.
  if (ec != std::errc() || p != body.data() + body.size() || !std::isfinite(v)) return std::nullopt;
  for (char c : body)
    if (std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E') return std::nullopt;
  return v;
}

Result<void> Arity(Args a, std::size_t n) {
  if (a.size() != n) return Failf("número errado de argumentos: esperava {}, recebeu {}", n, a.size());
  return {};
}

// A function of texts to a text.
template <std::size_t N, typename F>
tmpl::Function Texts(F f) {
  // Wraps `f` with the checks of count and kind, so the functions themselves see only texts. `f`
  // is captured by value because the wrapper outlives this call.
  return [f](Args a) -> Result<Value> {
    if (auto ok = Arity(a, N); !ok) return std::unexpected(ok.error());
    std::array<std::string_view, N> s{};
    for (std::size_t i = 0; i < N; ++i) {
      if (!a[i].IsText()) return Failf("argumento {}: esperava texto", i + 1);
      // Only a view of the argument, so `f` must return a text of its own and keep none of these.
      s[i] = a[i].text;
    }
    // Spreads the array into N separate parameters; with N = 0 the loop above does nothing and `f`
    // is called without arguments.
    return std::apply([&](auto... x) { return Value::Text(f(x...)); }, s);
  };
}

std::string CleanCNPJ(std::string_view s) { return FormatCNPJ(Without(s, "./-")); }
std::string CleanCPF(std::string_view s) { return FormatCPF(Without(s, ".-")); }
std::string CleanPhone(std::string_view s) { return FormatPhone(Without(s, "() -")); }
// "01310100" becomes "01310-100". Text of another length comes back without its hyphens and
// unmasked, so "123-4" gives "1234".
std::string CleanCEP(std::string_view s) {
  std::string c = Without(s, "-");
  return c.size() == 8 ? c.substr(0, 5) + "-" + c.substr(5) : c;
}

// Rounds to two decimals and writes them the Brazilian way: "1234567.891" gives "1.234.567,89".
// Text that is not a number comes back trimmed but otherwise unchanged.
std::string FormatCurrency(std::string_view in) {
  std::string_view s = Trim(in);
  // A comma is taken to mean that the amount is already formatted.
  if (s.find(',') != std::string_view::npos) return std::string(s);
  auto v = ParseDecimal(s);
  if (!v) return std::string(s);
  std::string fixed = fmt::format("{:.2f}", *v);
  bool negative = fixed.front() == '-';
  // The integer part without its sign: in "-1234.50" the point is at 5, so 4 characters are taken
  // from position 1, "1234".
  std::string digits = fixed.substr(negative ? 1 : 0, fixed.find('.') - (negative ? 1 : 0));
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes before a digit when the digits left, itself included, are a multiple of three: in
    // "1234567" at i = 1 (6 left) and i = 4 (3 left). The test i > 0 keeps "123" from becoming
    // ".123".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
    grouped += digits[i];
  }
  return (negative ? "-" : "") + grouped + "," + fixed.substr(fixed.find('.') + 1);
}

std::string FormatNumber(std::string_view in) {
  std::string_view s = Trim(in);
  auto v = ParseDecimal(s);
  if (!v) return std::string(s);
  // The format always writes a point, which stops the removal of zeros: "100.0000" shrinks to
  // "100." and not to "1". The bare point goes next, while "1.5000" ends as "1,5".
  std::string out = fmt::format("{:.4f}", *v);
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  for (char& c : out)
    if (c == '.') c = ',';
  return out;
}

// Reads exactly `n` digits from position `at`. `out` means something only when the result is true,
// since a failure may leave it untouched or half built.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DDThh:mm:ss[.fff][Z|±hh:mm|±hhmm]" → "DD/MM/YYYY hh:mm:ss" as written.
std::optional<std::string> ParseDateTime(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test comes first because the others index up to position 16; 19 characters are the
  // date and time without fraction or offset.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (!Digits(s, 0, 4, y) || !Digits(s, 5, 2, mo) || !Digits(s, 8, 2, d) || !Digits(s, 11, 2, h) ||
      !Digits(s, 14, 2, mi) || !Digits(s, 17, 2, se))
    return std::nullopt;
  // February has 29 here; the test for leap years below turns down 2023-02-29 and 1900-02-29 but
  // lets 2000-02-29 through.
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[static_cast<std::size_t>(mo - 1)] || h > 23 || mi > 59 || se > 59)
    return std::nullopt;
  if (mo == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return std::nullopt;
  std::string_view rest = s.substr(19);
  // A fraction needs at least one digit after the point and is dropped from the display.
  if (!rest.empty() && rest[0] == '.') {
    std::size_t k = 1;
    while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) ++k;
    if (k == 1) return std::nullopt;
    rest.remove_prefix(k);
  }
  int oh, om;
  // The offset is checked for form and range but never applied: "10:00:00-03:00" still shows
  // 10:00:00. The size tests guard the indexing that follows them.
  bool ok = rest.empty() || rest == "Z" ||
            (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && Digits(rest, 1, 2, oh) &&
             Digits(rest, 4, 2, om) && oh < 24 && om < 60) ||
            (rest.size() == 5 && (rest[0] == '+' || rest[0] == '-') && Digits(rest, 1, 2, oh) && Digits(rest, 3, 2, om) &&
             oh < 24 && om < 60);
  if (!ok) return std::nullopt;
  return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", d, mo, y, h, mi, se);
}

std::string CurrentDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Uses the time zone of the process. tm_mon counts from 0 and tm_year from 1900, hence the
  // additions below.
  localtime_r(&now, &tm);
  return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// "1.5" and "2.25" give "3.75". If either text cannot be read, the result is "0.00" and not the
// other number; "1,50" and " 1" are such texts, as nothing is trimmed here.
std::string Sum(std::string_view a, std::string_view b) {
  auto x = ParseDecimal(a);
  auto y = ParseDecimal(b);
  if (!x || !y) return "0.00";
  return fmt::format("{:.2f}", *x + *y);
}

// Pads with zeros to nine places, "123" to "000000123". Longer numbers are not cut, and text that
// is not an integer or overflows comes back trimmed.
std::string NumNfce(std::string_view in) {
  std::string_view s = Trim(in);
  std::string_view body = s;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  long long n = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), n);
  if (body.empty() || ec != std::errc() || p != body.data() + body.size()) return std::string(s);
  return fmt::format("{:09}", n);
}

tmpl::Functions Build() {
  tmpl::Functions f;
  // The chained assignment stores the same function under both names.
  f["formatCNPJ"] = f["cnpjMask"] = Texts<1>(CleanCNPJ);
  f["formatCPF"] = f["cpfMask"] = Texts<1>(CleanCPF);
  f["formatCEP"] = f["cepMask"] = Texts<1>(CleanCEP);
  f["formatPhone"] = f["phoneMask"] = Texts<1>(CleanPhone);
  f["formatCurrency"] = Texts<1>(FormatCurrency);
  f["formatNumber"] = Texts<1>(FormatNumber);
  f["formatDateTime"] = Texts<1>(formatDateTime);
  f["formatChaveAcesso"] = Texts<1>([](std::string_view s) { return FormatChaveAcesso(s); });
  f["getFormaPagamento"] = Texts<1>(getFormaPagamento);
  f["getURLConsulta"] = Texts<1>(getURLConsulta);
  f["getCurrentDateTime"] = Texts<0>(CurrentDateTime);
  f["sum"] = Texts<2>(Sum);
  f["numNfce"] = Texts<1>(NumNfce);
  f["eq"] = [](Args a) -> Result<Value> {
    // Texts can only wrap a function that returns text, so the outcome travels as "1" or "" and
    // becomes a boolean below. Comparing anything but two texts is therefore an error, not false.
    auto r = Texts<2>([](std::string_view x, std::string_view y) { return std::string(x == y ? "1" : ""); })(a);
    if (!r) return r;
    return Value::Bool(!r->text.empty());
  };
  f["ne"] = [](Args a) -> Result<Value> {
    auto r = Texts<2>([](std::string_view x, std::string_view y) { return std::string(x != y ? "1" : ""); })(a);
    if (!r) return r;
    return Value::Bool(!r->text.empty());
  };
  f["safeHTML"] = [](Args a) -> Result<Value> {
    auto r = Texts<1>([](std::string_view s) { return std::string(s); })(a);
    if (!r) return r;
    // The characters stay as they are; only the kind changes.
    r->kind = Value::Kind::HTML;
    return r;
  };
  // Takes a value of any kind, so it checks the count alone; Texts would reject the very lists it
  // has to recognise.
  f["isSlice"] = [](Args a) -> Result<Value> {
    if (auto ok = Arity(a, 1); !ok) return std::unexpected(ok.error());
    return Value::Bool(a[0].kind == Value::Kind::List);
  };
  f["isString"] = [](Args a) -> Result<Value> {
    if (auto ok = Arity(a, 1); !ok) return std::unexpected(ok.error());
    // Compares the exact kind, so the HTML text returned by safeHTML is not a string here.
    return Value::Bool(a[0].kind == Value::Kind::Text);
  };
  f["trim"] = [](Args a) -> Result<Value> {
    if (auto ok = Arity(a, 1); !ok) return std::unexpected(ok.error());
    // Print allows arguments of any kind. The result has the default text kind, so an HTML or URL
    // argument loses its own.
    return Value::Text(std::string(Trim(tmpl::Print(a[0]))));
  };
  f["qrCodeDataURI"] = [](Args a) -> Result<Value> {
    auto r = Texts<1>([](std::string_view s) { return std::string(s); })(a);
    if (!r) return r;
    // Answered before the encoder is called, so a note without a QR code does not fail.
    if (r->text.empty()) return Value::Text("", Value::Kind::URL);
    auto uri = QRCodeDataURI(r->text, kQRScale);
    if (!uri) return std::unexpected(std::move(uri.error()));
    return Value::Text(std::move(*uri), Value::Kind::URL);
  };
  return f;
}

}  // namespace

// The strict parser goes first; whatever it rejects, a bare date for instance, is left to
// FormatDataHora.
std::string formatDateTime(std::string_view s) {
  if (auto d = ParseDateTime(s)) return *d;
  return FormatDataHora(s);
}

std::string getFormaPagamento(std::string_view tPag) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kNames = {{
      {"01", "Dinheiro"}, {"02", "Cheque"}, {"03", "Cartão de Crédito"}, {"04", "Cartão de Débito"},
      {"05", "Crédito Loja"}, {"10", "Vale Alimentação"}, {"11", "Vale Refeição"}, {"12", "Vale Presente"},
      {"13", "Vale Combustível"}, {"14", "Duplicata Mercantil"}, {"15", "Boleto Bancário"},
      {"16", "Depósito Bancário"}, {"17", "PIX"}, {"18", "Transferência Bancária"},
      {"19", "Programa de Fidelidade"}, {"90", "Sem Pagamento"}, {"99", "Outros"},
  }};
  // Codes must match exactly, so "1" is not "01" and ends as "Outros".
  for (const auto& [code, name] : kNames)
    if (code == tPag) return std::string(name);
  return "Outros";
}

const tmpl::Functions& TemplateFunctions() {
  // Built on the first call, which C++ makes safe between threads, and kept until the program
  // ends, so callers may hold the reference.
  static const tmpl::Functions kFunctions = Build();
  return kFunctions;
}

}  // namespace tucano::receipt
