#include "converter/json/ln4_style.hpp"

#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "converter/json/json_syntax.hpp"
#include "core/encoding.hpp"
#include "core/json_depth.hpp"
#include "model/limits.hpp"

namespace tucano::converter::json {
namespace {

using Json = nlohmann::json;

// Objects and arrays nest at most core::kMaxJsonDepth deep; deeper input is refused rather
// than risking the stack on the recursive walks below.
constexpr std::size_t kMaxDepth = core::kMaxJsonDepth;

struct Pair;
using Pairs = std::vector<Pair>;
// A value: text (strings, number literals, true as "1", false as "0"), null, an array or an object.
struct Value {
  enum class Kind { Null, Text, Array, Object };
  Kind kind = Kind::Null;
  std::string text;
  std::vector<Value> items;
  Pairs pairs;
};
// One member of an object: its key and value, in document order (the ln4JSONPair).
struct Pair {
  std::string key;
  Value value;
};

// Recognises one JSON object with a top-level "INCLUIR" key without building a tree.
class Detector : public nlohmann::json_sax<Json> {
 public:
  bool found = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return depth_ > 0; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1 && k == "INCLUIR") found = true;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return depth_++ > 0; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::size_t depth_ = 0;
};

// The number literals of a JSON text, in document order: the parser reports integers as
// values only, so "-0" and "0" would look alike; the literal is taken from the text.
class Literals {
 public:
  explicit Literals(std::string_view text) : text_(text) {}

  // The next number literal after the previous one (strings skipped).
  std::string Next() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        for (++pos_; pos_ < text_.size() && text_[pos_] != '"'; ++pos_) {
          if (text_[pos_] == '\\') ++pos_;
        }
        ++pos_;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && std::string_view("0123456789+-.eE").find(text_[pos_]) != std::string_view::npos) {
          ++pos_;
        }
        return std::string(text_.substr(start, pos_ - start));
      } else {
        ++pos_;
      }
    }
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Builds the ordered tree of the top-level object, keeping number literals as written.
class Builder : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(std::string_view text) : literals_(text) {}

  std::optional<Error> error;
  Pairs root;

  bool null() override {
    if (stack_.empty()) return Unexpected("null");
    Slot(Value::Kind::Null);
    return true;
  }
  bool boolean(bool b) override { return PutText(b ? "1" : "0", b ? "true" : "false"); }
  bool number_integer(number_integer_t) override { return PutText(literals_.Next()); }
  bool number_unsigned(number_unsigned_t) override { return PutText(literals_.Next()); }
  bool number_float(number_float_t, const string_t&) override { return PutText(literals_.Next()); }
  bool string(string_t& s) override { return PutText(std::move(s)); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (stack_.empty()) {
      if (started_) return false;
      started_ = true;
      stack_.push_back(Frame{&root, nullptr, {}});
      return true;
    }
    if (stack_.size() >= kMaxDepth) return TooDeep();
    Value& v = Slot(Value::Kind::Object);
    stack_.push_back(Frame{&v.pairs, nullptr, {}});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) {
      error = Error::Format("JSON inválido: chave duplicada \"{}\" (use array único: \"{}\": [{{...}},{{...}}])",
                            Escape(k), Escape(k));
      return false;
    }
    f.pendingKey = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (stack_.empty()) return Unexpected("[");
    if (stack_.size() >= kMaxDepth) return TooDeep();
    Value& v = Slot(Value::Kind::Array);
    stack_.push_back(Frame{nullptr, &v.items, {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    // Id 406: a number literal beyond the range of a double.
    if (!error) error = e.id == 406 ? NumberOutOfRange() : SyntaxError(position);
    return false;
  }

 private:
  struct Frame {
    Pairs* object;              // the object being filled, or
    std::vector<Value>* array;  // the array being filled
    std::unordered_set<std::string> keys;
    std::string pendingKey = {};
  };

  // Go-style %q: the text in double quotes with quotes and backslashes escaped.
  static std::string Escape(std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }

  bool Unexpected(std::string_view token) {
    error = Error::Format("esperado '{{', recebeu {}", token);
    return false;
  }
  bool TooDeep() {
    error = core::JsonTooDeep();
    return false;
  }

  // Stores a text, or reports the first token when it is not '{'.
  bool PutText(std::string s) { return PutText(std::move(s), {}); }
  bool PutText(std::string s, std::string_view token) {
    if (stack_.empty()) return Unexpected(token.empty() ? std::string_view(s) : token);
    Slot(Value::Kind::Text).text = std::move(s);
    return true;
  }

  // Places a new value of `kind` in the current container and returns it.
  Value& Slot(Value::Kind kind) {
    Frame& f = stack_.back();
    Value& v = f.array != nullptr ? f.array->emplace_back() : f.object->emplace_back(std::move(f.pendingKey)).value;
    v.kind = kind;
    return v;
  }

  Literals literals_;
  std::vector<Frame> stack_;
  bool started_ = false;
};

bool QuebraDeLinha(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Every line ends at a line feed, so a key or value holding one would start a line of its
// own (a field the sender did not mean to set): both are refused.
[[nodiscard]] Result<void> WriteLines(const Pairs& pairs, std::string& out) {
  for (const auto& [key, value] : pairs) {
    if (value.kind == Value::Kind::Text) {
      if (value.text.empty()) continue;
      if (QuebraDeLinha(key)) return Failf("a chave {:?} contém quebra de linha (CR ou LF)", key);
      if (QuebraDeLinha(value.text)) return Failf("o valor da chave {:?} contém quebra de linha (CR ou LF)", key);
      out.append(key).append("=").append(value.text).append("\n");
    } else if (value.kind == Value::Kind::Array) {
      for (const Value& entry : value.items) {
        if (entry.kind != Value::Kind::Object) continue;
        if (QuebraDeLinha(key)) return Failf("a chave {:?} contém quebra de linha (CR ou LF)", key);
        out.append(key).append("\n");
        if (auto ok = WriteLines(entry.pairs, out); !ok) return ok;
      }
    }
  }
  return {};
}

}  // namespace

bool IsLN4StyleJSON(std::string_view bytes) {
  const std::string utf8 = core::ParaUTF8(bytes);
  Detector detector;
  return Json::sax_parse(utf8.begin(), utf8.end(), &detector) && detector.found;
}

Result<std::string> LN4StyleJSONToText(std::string_view input) {
  const std::string utf8 = core::ParaUTF8(input);
  const std::string_view bytes = utf8;
  Builder builder(bytes);
  bool ok = Json::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::detail::input_format_t::json,
                            /*strict=*/false);
  if (!ok || builder.error) {
    Error cause = builder.error ? std::move(*builder.error) : SyntaxError(bytes.size() + 1);
    return Fail(Error::Wrap(std::move(cause), "erro ao parsear JSON LN4"));
  }
  const Value* incluir = nullptr;
  for (const auto& [key, value] : builder.root) {
    if (key == "INCLUIR") {
      incluir = &value;
      break;
    }
  }
  if (incluir == nullptr) return Fail("chave INCLUIR não encontrada no JSON");
  if (incluir->kind != Value::Kind::Array || incluir->items.empty()) {
    return Fail("INCLUIR deve ser um array não vazio");
  }
  const Value& first = incluir->items.front();
  if (first.kind != Value::Kind::Object) return Fail("elemento de INCLUIR deve ser um objeto");
  for (const auto& [key, value] : first.pairs) {
    if (key == "INCLUIRITEM" && value.items.size() > model::kMaxItens) return Fail(model::TooManyItems());
  }

  std::string out = "INCLUIR\n";
  if (auto ok = WriteLines(first.pairs, out); !ok) return Fail(std::move(ok.error()));
  out += "SALVAR\n";
  return out;
}

}  // namespace tucano::converter::json
