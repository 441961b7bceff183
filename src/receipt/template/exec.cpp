/*
 * Runs a parsed template over a value and returns the text it prints. The walker goes through the
 * nodes in order; pipelines are evaluated against the current dot and the variable stack, and
 * printed results pass through the HTML context, which is also fed the literal text. Output,
 * context and variables belong to one run, so nested templates continue the same page. Blocks cut
 * the variable stack back to its earlier size when they end. The first error stops the walk and
 * carries the template's name and line.
 */
#include "receipt/template/exec.hpp"

#include <utility>
#include <vector>

#include "receipt/template/escape.hpp"

namespace tucano::receipt::tmpl {

namespace {

// Limits nesting, not the total number of calls; it stops a template that includes itself without
// end.
constexpr int kMaxCalls = 100;
// 64 << 20 is 67,108,864 bytes. The check comes before each node, so a single node may carry the
// output past it.
constexpr std::size_t kMaxOutput = 64u << 20;

// The transparent comparator allows lookups by string_view without building a string.
const std::set<std::string, std::less<>> kBuiltins = {"and", "or", "not", "len", "index", "ge", "gt", "le", "lt"};

// Turns a model field into a template value. A null record becomes Nil, which a template can test
// with "if", and lists are converted element by element.
Value FromField(const model::FieldView& f) {
  using K = model::FieldView::Kind;
  switch (f.kind) {
    case K::Text: return Value::Text(*f.text);
    case K::Int: return Value::Int(f.number);
    case K::Record: return f.record ? Value::Of(*f.record) : Value{};
    case K::RecordList: {
      List l;
      for (std::size_t i = 0; i < model::ListSize(f); ++i) l.push_back(Value::Of(model::RecordAt(f, i)));
      return Value::Of(std::move(l));
    }
    case K::TextList: {
      List l;
      for (std::size_t i = 0; i < model::ListSize(f); ++i) l.push_back(Value::Text(model::TextAt(f, i)));
      return Value::Of(std::move(l));
    }
  }
  return {};
}

std::string_view KindName(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Bool: return "booleano";
    case Value::Kind::Int: return "inteiro";
    case Value::Kind::Float: return "número";
    case Value::Kind::List: return "lista";
    default: return "texto";
  }
}

// Good for one Run: output, variables and context are not reset afterwards. It keeps references to
// the set and the functions, so both must outlive it.
class Exec {
 public:
  Exec(const Set& set, const Functions& funcs) : set_(set), funcs_(funcs) {}

  Result<std::string> Run(std::string_view name, const Value& data) {
    auto it = set_.templates.find(name);
    if (it == set_.templates.end()) return Failf("template \"{}\" não definido", name);
    name_ = std::string(name);
    // "$" sits at the bottom of the stack, so the root data stays reachable inside blocks that
    // change the dot.
    vars_.emplace_back("$", data);
    if (auto ok = Walk(it->second, data); !ok) return std::unexpected(std::move(ok.error()));
    return std::move(out_);
  }

 private:
  std::unexpected<Error> Err(int line, std::string_view what) const { return Failf("{}:{}: {}", name_, line, what); }

  void Emit(std::string_view s) { out_ += s; }

  Result<void> Walk(const std::vector<Node>& nodes, const Value& dot) {
    for (const Node& n : nodes) {
      if (out_.size() > kMaxOutput) return Err(n.line, "saída grande demais");
      switch (n.kind) {
        case Node::Kind::Text:
          Emit(n.text);
          // Literal text is emitted unescaped, but the context must still read it to know where
          // the next value lands.
          ctx_.Feed(n.text);
          break;
        case Node::Kind::Action: {
          auto v = Pipe(n.pipe, dot, true);
          if (!v) return std::unexpected(std::move(v.error()));
          // A pipeline that declares or assigns a variable prints nothing.
          if (n.pipe.decl.empty()) Emit(ctx_.Escape(*v, Print(*v)));
          break;
        }
        case Node::Kind::If:
        case Node::Kind::With: {
          // Taken before the condition runs, so a variable declared there is visible in both
          // branches and disappears afterwards. Assignments to outer variables remain, because
          // those lie below the mark.
          std::size_t mark = vars_.size();
          auto v = Pipe(n.pipe, dot, true);
          if (!v) return std::unexpected(std::move(v.error()));
          Result<void> ok;
          // Only the taken branch of "with" gets the new dot; the alternative keeps the old one.
          if (Truth(*v)) ok = Walk(n.body, n.kind == Node::Kind::With ? *v : dot);
          else ok = Walk(n.otherwise, dot);
          vars_.resize(mark);
          if (!ok) return ok;
          break;
        }
        case Node::Kind::Range:
          if (auto ok = Range(n, dot); !ok) return ok;
          break;
        case Node::Kind::Template: {
          auto it = set_.templates.find(n.text);
          if (it == set_.templates.end()) return Err(n.line, fmt::format("template \"{}\" não definido", n.text));
          if (calls_ >= kMaxCalls) return Err(n.line, "chamadas de template aninhadas demais");
          Value arg;
          if (n.hasPipe) {
            auto v = Pipe(n.pipe, dot, false);
            if (!v) return std::unexpected(std::move(v.error()));
            arg = std::move(*v);
          }
          // The called template sees just "$", bound to its argument, and none of the caller's
          // variables. Output and HTML context are not swapped, since its text lands in the middle
          // of the caller's page.
          auto saved = std::exchange(vars_, {{"$", arg}});
          std::string savedName = std::exchange(name_, n.text);
          ++calls_;
          auto ok = Walk(it->second, arg);
          --calls_;
          // Restoring before the error check is harmless to the message, which was already
          // composed with the inner template's name.
          name_ = std::move(savedName);
          vars_ = std::move(saved);
          if (!ok) return ok;
          break;
        }
      }
    }
    return {};
  }

  Result<void> Range(const Node& n, const Value& dot) {
    // Evaluated without declaring, because the loop variables are bound anew for each element
    // below.
    auto v = Pipe(n.pipe, dot, false);
    if (!v) return std::unexpected(std::move(v.error()));
    std::vector<std::pair<Value, Value>> items;  // (key, element)
    switch (v->kind) {
      // Nil counts as an empty list and leads to the alternative branch; other kinds that are not
      // lists are errors.
      case Value::Kind::Nil: break;
      case Value::Kind::List:
        for (std::size_t i = 0; i < v->list->size(); ++i)
          items.emplace_back(Value::Int(static_cast<std::int64_t>(i)), (*v->list)[i]);
        break;
      default:
        return Err(n.line, fmt::format("range não percorre um valor do tipo {}", KindName(*v)));
    }
    if (items.empty()) {
      std::size_t mark = vars_.size();
      auto ok = Walk(n.otherwise, dot);
      vars_.resize(mark);
      return ok;
    }
    for (auto& [key, elem] : items) {
      std::size_t mark = vars_.size();
      // One name receives the element, two receive position and element: over "a", "b" the pairs
      // are (0, "a") and (1, "b").
      if (n.pipe.decl.size() == 1) vars_.emplace_back(n.pipe.decl[0], elem);
      if (n.pipe.decl.size() == 2) {
        vars_.emplace_back(n.pipe.decl[0], key);
        vars_.emplace_back(n.pipe.decl[1], elem);
      }
      auto ok = Walk(n.body, elem);
      // Each round starts from the same stack, so variables declared in the body do not pile up.
      vars_.resize(mark);
      if (!ok) return ok;
    }
    return {};
  }

  // Evaluates a pipeline; with `declare`, sets the variables it declares or assigns.
  Result<Value> Pipe(const Pipeline& p, const Value& dot, bool declare) {
    Value v;
    for (std::size_t i = 0; i < p.cmds.size(); ++i) {
      // From the second command on, the previous result is passed along as the final argument, so
      // "list | len" calls len with the list.
      auto r = RunCommand(p.cmds[i], dot, i > 0 ? &v : nullptr, p.line);
      if (!r) return r;
      v = std::move(*r);
    }
    if (declare && !p.decl.empty()) {
      // An assignment overwrites the innermost variable of that name and fails if there is none; a
      // declaration pushes a new entry that hides any older one.
      if (p.assign) {
        Value* slot = Var(p.decl[0]);
        if (!slot) return Err(p.line, fmt::format("variável {} não declarada", p.decl[0]));
        *slot = v;
      } else {
        vars_.emplace_back(p.decl[0], v);
      }
    }
    return v;
  }

  Value* Var(std::string_view name) {
    // Searched from the newest entry, so inner declarations shadow outer ones. The pointer holds
    // only until the stack next changes size.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (it->first == name) return &it->second;
    return nullptr;
  }

  Result<Value> RunCommand(const Command& cmd, const Value& dot, const Value* final, int line) {
    // Relies on the command having at least one operand.
    const Operand& head = cmd.args[0];
    if (head.kind != Operand::Kind::Function) return EvalOperand(head, dot, line);
    return Call(head.name, std::span(cmd.args).subspan(1), final, dot, line);
  }

  Result<Value> Call(const std::string& name, std::span<const Operand> args, const Value* final, const Value& dot,
                     int line) {
    // Handled before the general argument loop because evaluation must stop early: an operand
    // after the deciding one is not evaluated and cannot raise an error.
    if (name == "and" || name == "or") {
      std::size_t total = args.size() + (final ? 1 : 0);
      if (total == 0) return Err(line, fmt::format("{} precisa de ao menos um argumento", name));
      Value v;
      for (std::size_t i = 0; i < total; ++i) {
        if (i < args.size()) {
          auto r = EvalOperand(args[i], dot, line);
          if (!r) return r;
          v = std::move(*r);
        } else {
          v = *final;
        }
        // "and" returns the first false value and "or" the first true one, else the last value.
        // The result is the value itself, not a boolean: or "" "x" gives "x".
        if (Truth(v) != (name == "and")) return v;
      }
      return v;
    }
    std::vector<Value> vals;
    for (const auto& a : args) {
      auto r = EvalOperand(a, dot, line);
      if (!r) return r;
      vals.push_back(std::move(*r));
    }
    // A piped value comes last, so "1 | index list" means index list 1.
    if (final) vals.push_back(*final);
    // Built-in names are tried first, so a supplied function of the same name is not reached.
    if (kBuiltins.contains(name)) {
      auto r = Builtin(name, vals);
      // The built-ins know no position, so their message is wrapped here with template name and
      // line.
      if (!r) return Err(line, fmt::format("erro ao chamar {}: {}", name, r.error().Message()));
      return r;
    }
    auto it = funcs_.find(name);
    if (it == funcs_.end()) return Err(line, fmt::format("função \"{}\" não definida", name));
    auto r = it->second(vals);
    if (!r) return Err(line, fmt::format("erro ao chamar {}: {}", name, r.error().Message()));
    return r;
  }

  static Result<Value> Builtin(std::string_view name, const std::vector<Value>& a) {
    auto want = [&](std::size_t n) -> Result<void> {
      if (a.size() != n) return Failf("esperava {} argumento(s), recebeu {}", n, a.size());
      return {};
    };
    if (name == "not") {
      if (auto ok = want(1); !ok) return std::unexpected(ok.error());
      return Value::Bool(!Truth(a[0]));
    }
    if (name == "len") {
      if (auto ok = want(1); !ok) return std::unexpected(ok.error());
      if (a[0].kind == Value::Kind::List) return Value::Int(static_cast<std::int64_t>(a[0].list->size()));
      // Text length counts bytes, not characters: "ção" in UTF-8 gives 5.
      if (a[0].IsText()) return Value::Int(static_cast<std::int64_t>(a[0].text.size()));
      return Failf("len de um valor do tipo {}", a[0].kind == Value::Kind::Nil ? "ausente" : KindName(a[0]));
    }
    if (name == "index") {
      if (a.empty()) return Fail("esperava ao menos 1 argumento");
      Value v = a[0];
      // Further arguments descend into nested lists: index m 1 2 reads element 2 of element 1.
      // With the list alone, the list itself comes back.
      for (std::size_t i = 1; i < a.size(); ++i) {
        if (v.kind != Value::Kind::List || a[i].kind != Value::Kind::Int) return Fail("index precisa de uma lista e de um inteiro");
        if (a[i].integer < 0 || static_cast<std::size_t>(a[i].integer) >= v.list->size())
          return Failf("índice {} fora da lista", a[i].integer);
        // Taken out first because v holds the list being read; assigning straight from it could
        // release the source during the assignment.
        Value next = (*v.list)[static_cast<std::size_t>(a[i].integer)];
        v = std::move(next);
      }
      return v;
    }
    // ge, gt, le, lt
    if (auto ok = want(2); !ok) return std::unexpected(ok.error());
    // The four comparisons share one three-way result: negative, zero or positive.
    int cmp;
    bool num0 = a[0].kind == Value::Kind::Int || a[0].kind == Value::Kind::Float;
    bool num1 = a[1].kind == Value::Kind::Int || a[1].kind == Value::Kind::Float;
    // Two integers are compared as integers, since a double cannot represent all of them beyond
    // 2^53. A mixed pair goes through double.
    if (a[0].kind == Value::Kind::Int && a[1].kind == Value::Kind::Int) {
      cmp = a[0].integer < a[1].integer ? -1 : a[0].integer > a[1].integer ? 1 : 0;
    } else if (num0 && num1) {
      double x = a[0].kind == Value::Kind::Int ? static_cast<double>(a[0].integer) : a[0].real;
      double y = a[1].kind == Value::Kind::Int ? static_cast<double>(a[1].integer) : a[1].real;
      cmp = x < y ? -1 : x > y ? 1 : 0;
    } else if (a[0].IsText() && a[1].IsText()) {
      // Texts compare byte by byte, so "10" is less than "9".
      int c = a[0].text.compare(a[1].text);
      cmp = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else {
      return Fail("tipos incompatíveis para comparação");
    }
    if (name == "ge") return Value::Bool(cmp >= 0);
    if (name == "gt") return Value::Bool(cmp > 0);
    if (name == "le") return Value::Bool(cmp <= 0);
    return Value::Bool(cmp < 0);
  }

  Result<Value> EvalOperand(const Operand& o, const Value& dot, int line) {
    Value v;
    switch (o.kind) {
      case Operand::Kind::Dot: v = dot; break;
      // Starts from the dot; the loop at the end then follows the names, so .A.B reads A and then
      // B from that result.
      case Operand::Kind::Field: v = dot; break;
      case Operand::Kind::Variable: {
        Value* slot = Var(o.name);
        if (!slot) return Err(line, fmt::format("variável {} não declarada", o.name));
        v = *slot;
        break;
      }
      case Operand::Kind::Nil: break;
      case Operand::Kind::Bool: v = Value::Bool(o.boolean); break;
      case Operand::Kind::Number: v = o.isInt ? Value::Int(o.integer) : Value::Float(o.real); break;
      case Operand::Kind::String: v = Value::Text(o.name); break;
      // A function standing as an operand is called without arguments.
      case Operand::Kind::Function: return Call(o.name, {}, nullptr, dot, line);
      case Operand::Kind::Pipe: {
        auto r = Pipe(*o.pipe, dot, false);
        if (!r) return r;
        v = std::move(*r);
        break;
      }
    }
    for (const std::string& f : o.fields) {
      auto r = Field(v, f, line);
      if (!r) return r;
      v = std::move(*r);
    }
    return v;
  }

  Result<Value> Field(const Value& v, const std::string& name, int line) {
    switch (v.kind) {
      case Value::Kind::Nil:
        // Reading through an absent value is an error and not an empty text, so templates must
        // test optional records first.
        return Err(line, fmt::format("campo \"{}\" lido de um valor ausente", name));
      case Value::Kind::Object:
        // The object's own fields are searched before its embedded record, so an own field hides a
        // record field of the same name.
        for (const auto& [k, fv] : v.object->fields)
          if (k == name) return fv;
        if (v.object->embedded)
          if (auto f = model::FieldOf(*v.object->embedded, name)) return FromField(*f);
        return Err(line, fmt::format("campo \"{}\" não existe em {}", name, v.object->type));
      case Value::Kind::Record:
        if (auto f = model::FieldOf(v.record, name)) return FromField(*f);
        return Err(line, fmt::format("campo \"{}\" não existe em {}", name, model::RecordName(v.record)));
      default:
        return Err(line, fmt::format("campo \"{}\" lido de um valor do tipo {}", name, KindName(v)));
    }
  }

  const Set& set_;
  const Functions& funcs_;
  std::string out_;
  HtmlContext ctx_;
  // Used as a stack: blocks note its size and later shrink it back, and lookups run from the end.
  std::vector<std::pair<std::string, Value>> vars_;
  std::string name_;
  int calls_ = 0;
};

void PrintRecord(std::string& out, model::RecordView r) {
  out += '{';
  bool first = true;
  for (std::size_t i = 0; i < model::FieldCount(r); ++i) {
    model::FieldView f = model::FieldAt(r, i);
    // Numbers, lists and nested records are left out; two text fields "a" and "b" print as "{a
    // b}".
    if (f.kind != model::FieldView::Kind::Text) continue;
    if (!first) out += ' ';
    first = false;
    out += *f.text;
  }
  out += '}';
}

}  // namespace

// Joins the built-in names with the supplied ones, the same two sources that Call consults.
std::set<std::string, std::less<>> FunctionNames(const Functions& functions) {
  std::set<std::string, std::less<>> names = kBuiltins;
  for (const auto& [name, fn] : functions) names.insert(name);
  return names;
}

Result<std::string> Execute(const Set& set, std::string_view name, const Value& data, const Functions& functions) {
  // A fresh executor per call, so nothing carries over from one execution to the next.
  return Exec(set, functions).Run(name, data);
}

// Gives the unescaped text of a value; Walk escapes it afterwards. Lists print as "[a b]", and an
// object prints its own field values without their names or its embedded record.
std::string Print(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Nil: return {};
    case Value::Kind::Bool: return v.boolean ? "true" : "false";
    case Value::Kind::Int: return fmt::format("{}", v.integer);
    case Value::Kind::Float: return fmt::format("{}", v.real);
    case Value::Kind::List: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.list->size(); ++i) {
        if (i) out += ' ';
        out += Print((*v.list)[i]);
      }
      return out + "]";
    }
    case Value::Kind::Object: {
      std::string out = "{";
      for (std::size_t i = 0; i < v.object->fields.size(); ++i) {
        if (i) out += ' ';
        out += Print(v.object->fields[i].second);
      }
      return out + "}";
    }
    case Value::Kind::Record: {
      std::string out;
      PrintRecord(out, v.record);
      return out;
    }
    default: return v.text;
  }
}

// Decides "if", "with", "and", "or" and "not". Zero, empty text, an empty list and Nil are false.
// The texts "0" and "false" are true because they are not empty, and an object or record is true
// whatever it holds.
bool Truth(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Nil: return false;
    case Value::Kind::Bool: return v.boolean;
    case Value::Kind::Int: return v.integer != 0;
    case Value::Kind::Float: return v.real != 0;
    case Value::Kind::List: return !v.list->empty();
    case Value::Kind::Object:
    case Value::Kind::Record: return true;
    default: return !v.text.empty();
  }
}

}  // namespace tucano::receipt::tmpl
