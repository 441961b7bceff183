/*
 * Turns template text into a Set of node trees in two passes. Lexer cuts the whole text into
 * tokens first, so a lexical error anywhere is reported before any grammar error. Parser then
 * walks the tokens by recursive descent: Top calls List for a run of nodes, List hands blocks to
 * Control, which calls List again for their bodies, and expressions go through Pipe and Term,
 * which call each other for parentheses. Both passes return the first error and stop, and Parse
 * gives out the Set only when both succeed.
 */
#include "receipt/template/parse.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <utility>

namespace tucano::receipt::tmpl {

namespace {

// Bounds the recursion of List, Control, Pipe and Term, so deeply nested input ends in an error
// rather than exhausting the stack. Blocks, parentheses and chained "else if" links all count
// towards it.
constexpr int kMaxDepth = 100;

// One token. `v` holds the text as written for Text, Ident, Var (with its "$") and Number, the
// name without its dot for Field, and the decoded contents for String; it stays empty for the
// other kinds.
struct Tok {
  enum class K : std::uint8_t {
    Text, Left, Right, Ident, Field, Dot, Var, String, Number, LParen, RParen, Pipe, Declare, Assign, Comma, End
  };
  K k = K::End;
  std::string v;
  int line = 1;
  bool space = false;  // white space before the token (inside an action)
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The cast matters: passing a negative char to std::isalnum is undefined, and bytes of UTF-8 text
// may be negative.
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int CountLines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Single use: Run moves the tokens out and leaves line_ at the end of the text. `name` and `in`
// are only viewed, so they must outlive the lexer; the tokens own copies of their text.
class Lexer {
 public:
  Lexer(std::string_view name, std::string_view in) : name_(name), in_(in) {}

  Result<std::vector<Tok>> Run() {
    std::size_t pos = 0;
    // Carries a right trim marker from one action or comment over to the text that follows it,
    // which is cut on the next turn of the loop.
    bool trimNext = false;
    while (pos <= in_.size()) {
      std::size_t open = in_.find("{{", pos);
      std::string_view text = in_.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
      if (trimNext) {
        std::size_t k = 0;
        while (k < text.size() && IsSpace(text[k])) ++k;
        // Trimmed white space never reaches EmitText, which counts the lines of the text it emits,
        // so its newlines are added here. Otherwise every later line number would be too low.
        line_ += CountLines(text.substr(0, k));
        text.remove_prefix(k);
      }
      if (open == std::string_view::npos) {
        EmitText(text);
        break;
      }
      std::size_t p = open + 2;
      // The marker needs white space after the dash, which keeps "{{-3}}" a negative number while
      // "{{- 3}}" trims and prints 3.
      bool trimLeft = p + 1 < in_.size() && in_[p] == '-' && IsSpace(in_[p + 1]);
      if (trimLeft) {
        while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
        p += 2;
      }
      EmitText(text);
      // `text` is still a view into in_, so its data pointer gives the offset where the kept text
      // ends. For "ab\n\n{{- .X}}" the kept text ends at 2 and p is 7, and the two newlines
      // between them are counted on the next line.
      std::size_t textEnd = static_cast<std::size_t>(text.data() - in_.data()) + text.size();
      line_ += CountLines(in_.substr(textEnd, p - textEnd));  // white space trimmed before the action
      // A comment: "/*" right after the delimiter (and its trim marker).
      if (in_.substr(p, 2) == "/*") {
        std::size_t close = in_.find("*/", p + 2);
        if (close == std::string_view::npos) return Err("comentário não fechado");
        line_ += CountLines(in_.substr(p, close - p));
        std::size_t r = close + 2;
        // The trim marker after a comment must be exactly one space and a dash, unlike an action,
        // where any run of white space may come before the dash. A comment leaves no token, only
        // its effect on trimming and on line_.
        if (in_.substr(r, 4) == " -}}") {
          trimNext = true;
          pos = r + 4;
        } else if (in_.substr(r, 2) == "}}") {
          trimNext = false;
          pos = r + 2;
        } else {
          return Err("comentário não termina em \"*/}}\"");
        }
        continue;
      }
      toks_.push_back(Tok{Tok::K::Left, {}, line_, false});
      auto end = Action(p, trimNext);
      if (!end) return std::unexpected(std::move(end.error()));
      pos = *end;
    }
    // The closing End token is what lets the parser peek without a bounds check: the token list is
    // never empty.
    toks_.push_back(Tok{Tok::K::End, {}, line_, false});
    return std::move(toks_);
  }

 private:
  std::unexpected<Error> Err(std::string_view what) const { return Failf("{}:{}: {}", name_, line_, what); }

  // The token takes the line where the text starts; line_ moves past it only afterwards.
  void EmitText(std::string_view text) {
    if (text.empty()) return;
    toks_.push_back(Tok{Tok::K::Text, std::string(text), line_, false});
    line_ += CountLines(text);
  }

  void Push(Tok::K k, std::string v, bool space) { toks_.push_back(Tok{k, std::move(v), line_, space}); }

  // Lexes one action from `p`; returns the position after its closing delimiter.
  Result<std::size_t> Action(std::size_t p, bool& trimNext) {
    bool space = false;
    for (;;) {
      if (p >= in_.size()) return Err("ação não fechada");
      char c = in_[p];
      if (IsSpace(c)) {
        // Tested at each white space character, so in ".X  -}}" the second space matches. The test
        // has to come before the dash is lexed by itself, where it would be an unexpected
        // character.
        if (in_.substr(p + 1, 3) == "-}}") {
          line_ += c == '\n';
          Push(Tok::K::Right, {}, true);
          trimNext = true;
          return p + 4;
        }
        line_ += c == '\n';
        space = true;
        ++p;
        continue;
      }
      // Looked for only between tokens. Quoted text is consumed whole below, so {{"}}"}} prints
      // two braces instead of closing early.
      if (in_.substr(p, 2) == "}}") {
        Push(Tok::K::Right, {}, space);
        trimNext = false;
        return p + 2;
      }
      std::size_t start = p;
      if (c == '"') {
        std::string s;
        ++p;
        for (;;) {
          // Double-quoted text may not span lines; text in backquotes may, and takes no escapes.
          if (p >= in_.size() || in_[p] == '\n') return Err("texto entre aspas não fechado");
          char d = in_[p++];
          if (d == '"') break;
          if (d != '\\') {
            s += d;
            continue;
          }
          if (p >= in_.size()) return Err("texto entre aspas não fechado");
          char e = in_[p++];
          switch (e) {
            case 'n': s += '\n'; break;
            case 't': s += '\t'; break;
            case 'r': s += '\r'; break;
            case '\\': s += '\\'; break;
            case '"': s += '"'; break;
            case '\'': s += '\''; break;
            default: return Err(fmt::format("escape inválido \\{} em texto", e));
          }
        }
        Push(Tok::K::String, std::move(s), space);
      } else if (c == '`') {
        std::size_t close = in_.find('`', p + 1);
        if (close == std::string_view::npos) return Err("texto entre crases não fechado");
        Push(Tok::K::String, std::string(in_.substr(p + 1, close - p - 1)), space);
        // Counted after the push, so the token keeps the line where the text opens.
        line_ += CountLines(in_.substr(p, close - p));
        p = close + 1;
      } else if (c == '(' || c == ')' || c == '|' || c == ',') {
        Push(c == '(' ? Tok::K::LParen : c == ')' ? Tok::K::RParen : c == '|' ? Tok::K::Pipe : Tok::K::Comma, {}, space);
        ++p;
      } else if (c == ':' && p + 1 < in_.size() && in_[p + 1] == '=') {
        Push(Tok::K::Declare, {}, space);
        p += 2;
      } else if (c == '=') {
        Push(Tok::K::Assign, {}, space);
        ++p;
      } else if (c == '$') {
        // The name may be empty: a lone "$" is a variable token of its own.
        ++p;
        while (p < in_.size() && IsAlnum(in_[p])) ++p;
        Push(Tok::K::Var, std::string(in_.substr(start, p - start)), space);
      } else if (c == '.' && p + 1 < in_.size() && (std::isalpha(static_cast<unsigned char>(in_[p + 1])) || in_[p + 1] == '_')) {
        ++p;
        while (p < in_.size() && IsAlnum(in_[p])) ++p;
        Push(Tok::K::Field, std::string(in_.substr(start + 1, p - start - 1)), space);
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 ((c == '-' || c == '+' || c == '.') && p + 1 < in_.size() &&
                  std::isdigit(static_cast<unsigned char>(in_[p + 1])))) {
        ++p;
        // Takes in more than a valid number, so that "12abc" or "1.2.3" stays one token and Term
        // rejects it with the whole text in the message. A sign is accepted only right after an
        // exponent letter, as in "1e-5".
        while (p < in_.size() && (IsAlnum(in_[p]) || in_[p] == '.' ||
                                  ((in_[p] == '-' || in_[p] == '+') && (in_[p - 1] == 'e' || in_[p - 1] == 'E'))))
          ++p;
        Push(Tok::K::Number, std::string(in_.substr(start, p - start)), space);
      } else if (c == '.') {
        Push(Tok::K::Dot, {}, space);
        ++p;
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        while (p < in_.size() && IsAlnum(in_[p])) ++p;
        Push(Tok::K::Ident, std::string(in_.substr(start, p - start)), space);
      } else {
        return Err(fmt::format("caractere inesperado '{}' na ação", c));
      }
      // `space` describes only the gap before the next token. Pipe uses it to separate arguments,
      // and Term to tell ".A.B" (one chain) from ".A .B" (two operands).
      space = false;
    }
  }

  std::string_view name_;
  std::string_view in_;
  int line_ = 1;
  std::vector<Tok> toks_;
};

// What ended a List. The caller decides whether that ending is legal: Top accepts only Eof, a
// define only End, and Control either End or a first Else.
enum class Stop : std::uint8_t { Eof, End, Else };

// Holds references to the function names and to the Set it fills, so both must outlive it. The
// token vector does not change during parsing, which keeps the Tok references from Peek and Next
// valid across nested calls.
class Parser {
 public:
  Parser(std::string_view name, std::vector<Tok> toks, const std::set<std::string, std::less<>>& funcs, Set& set)
      : name_(name), toks_(std::move(toks)), funcs_(funcs), set_(set) {}

  Result<void> Top() {
    std::vector<Node> nodes;
    auto stop = List(nodes, 0, true);
    if (!stop) return std::unexpected(std::move(stop.error()));
    if (*stop != Stop::Eof) return Err(*stop == Stop::End ? "{{end}} inesperado" : "{{else}} inesperado");
    // Indexing creates the entry, so a successful parse always has a template under the main name,
    // even for an empty text.
    auto& slot = set_.templates[std::string(name_)];
    // Defines are stored while List runs, so one with the main name may already sit here. It
    // survives when the text around it is only white space; text with content replaces it.
    if (!HasContent(slot) || HasContent(nodes)) slot = std::move(nodes);
    return {};
  }

 private:
  const Tok& Peek() const { return toks_[pos_]; }
  // Stays on the final End token instead of moving past it, so reading on after the end keeps
  // returning End.
  const Tok& Next() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }
  // Reports the line of the next unread token, so the result depends on how much was consumed
  // before the call.
  std::unexpected<Error> Err(std::string_view what) const { return Failf("{}:{}: {}", name_, Peek().line, what); }

  // True if there is anything besides white space text; an action counts even if it would print
  // nothing.
  static bool HasContent(const std::vector<Node>& nodes) {
    for (const Node& n : nodes)
      if (n.kind != Node::Kind::Text || n.text.find_first_not_of(" \t\r\n") != std::string::npos) return true;
    return false;
  }

  // Consumes the token only when it matches, so a failure is reported at the offending token.
  Result<void> Expect(Tok::K k, std::string_view what) {
    if (Peek().k != k) return Err(fmt::format("esperava {}", what));
    Next();
    return {};
  }

  // Nodes until {{end}}, {{else}} (left positioned after "else") or the end of the text.
  Result<Stop> List(std::vector<Node>& out, int depth, bool top) {
    if (depth > kMaxDepth) return Err("aninhamento profundo demais");
    for (;;) {
      const Tok& t = Next();
      if (t.k == Tok::K::End) return Stop::Eof;
      if (t.k == Tok::K::Text) {
        out.push_back(Node{Node::Kind::Text, t.line, t.v, {}, false, {}, {}});
        continue;
      }
      if (t.k != Tok::K::Left) return Err("token inesperado");
      int line = t.line;
      // Only peeked at, because a plain action has no keyword and Pipe must still see this token.
      // Keywords count only in this first position; anywhere else the same word is looked up as a
      // function.
      const Tok& kw = Peek();
      if (kw.k == Tok::K::Ident && kw.v == "end") {
        Next();
        if (auto ok = Expect(Tok::K::Right, "}} após end"); !ok) return std::unexpected(std::move(ok.error()));
        return Stop::End;
      }
      if (kw.k == Tok::K::Ident && kw.v == "else") {
        Next();
        return Stop::Else;
      }
      if (kw.k == Tok::K::Ident && (kw.v == "if" || kw.v == "range" || kw.v == "with")) {
        std::string which = Next().v;
        Node n;
        auto ok = Control(n, which, line, depth + 1);
        if (!ok) return std::unexpected(std::move(ok.error()));
        out.push_back(std::move(n));
        continue;
      }
      if (kw.k == Tok::K::Ident && kw.v == "define") {
        // Bodies of blocks and of defines are parsed with `top` false, so a define inside either
        // fails here.
        if (!top || depth > 0) return Err("define só é permitido no nível superior");
        Next();
        if (Peek().k != Tok::K::String) return Err("define precisa de um nome entre aspas");
        std::string name = Next().v;
        if (auto ok = Expect(Tok::K::Right, "}} após define"); !ok) return std::unexpected(std::move(ok.error()));
        std::vector<Node> body;
        auto stop = List(body, depth + 1, false);
        if (!stop) return std::unexpected(std::move(stop.error()));
        // fmt prints doubled braces as single ones, so the four in the format string come out as
        // {{end}}.
        if (*stop != Stop::End) return Err(fmt::format("define \"{}\" sem {{{{end}}}}", name));
        auto& slot = set_.templates[name];
        // Two definitions clash only if both have content. A blank one gives way to the other,
        // whichever comes first.
        if (HasContent(slot) && HasContent(body)) return Err(fmt::format("template \"{}\" definido mais de uma vez", name));
        if (!HasContent(slot)) slot = std::move(body);
        continue;
      }
      if (kw.k == Tok::K::Ident && kw.v == "template") {
        Next();
        if (Peek().k != Tok::K::String) return Err("template precisa de um nome entre aspas");
        Node n;
        n.kind = Node::Kind::Template;
        n.line = line;
        n.text = Next().v;
        // The argument is optional. hasPipe records whether one was given, since an untouched
        // Pipeline is merely empty.
        if (Peek().k != Tok::K::Right) {
          auto ok = Pipe(n.pipe, false, depth + 1, line);
          if (!ok) return std::unexpected(std::move(ok.error()));
          n.hasPipe = true;
        }
        if (auto ok = Expect(Tok::K::Right, "}} após template"); !ok) return std::unexpected(std::move(ok.error()));
        out.push_back(std::move(n));
        continue;
      }
      Node n;
      n.kind = Node::Kind::Action;
      n.line = line;
      n.hasPipe = true;
      if (auto ok = Pipe(n.pipe, true, depth + 1, line); !ok) return std::unexpected(std::move(ok.error()));
      if (auto ok = Expect(Tok::K::Right, "}}"); !ok) return std::unexpected(std::move(ok.error()));
      out.push_back(std::move(n));
    }
  }

  // After "if"/"range"/"with": the pipeline, the body, the else branch and the end.
  Result<void> Control(Node& n, const std::string& which, int line, int depth) {
    n.kind = which == "if" ? Node::Kind::If : which == "range" ? Node::Kind::Range : Node::Kind::With;
    n.line = line;
    n.hasPipe = true;
    if (auto ok = Pipe(n.pipe, true, depth, line); !ok) return ok;
    if (n.kind != Node::Kind::Range && n.pipe.decl.size() > 1) return Err("só range declara duas variáveis");
    if (auto ok = Expect(Tok::K::Right, "}}"); !ok) return ok;
    auto stop = List(n.body, depth, false);
    if (!stop) return std::unexpected(std::move(stop.error()));
    if (*stop == Stop::Eof) return Err(fmt::format("{} sem {{{{end}}}}", which));
    if (*stop == Stop::End) return {};
    // else: "else if ..." / "else with ..." chain into one nested node that takes the end.
    if (Peek().k == Tok::K::Ident && (Peek().v == "if" || Peek().v == "with") && n.kind != Node::Kind::Range) {
      std::string nested = Next().v;
      Node inner;
      if (auto ok = Control(inner, nested, Peek().line, depth + 1); !ok) return ok;
      n.otherwise.push_back(std::move(inner));
      return {};
    }
    if (auto ok = Expect(Tok::K::Right, "}} após else"); !ok) return ok;
    stop = List(n.otherwise, depth, false);
    if (!stop) return std::unexpected(std::move(stop.error()));
    // A second {{else}} also ends the list and is refused here, with the same message as a missing
    // end.
    if (*stop != Stop::End) return Err(fmt::format("{} sem {{{{end}}}}", which));
    return {};
  }

  // Parses commands separated by "|" and stops before the closing token without consuming it. The
  // caller checks for the right one, "}}" or ")", so "(len .X}}" fails there.
  Result<void> Pipe(Pipeline& p, bool allowDecl, int depth, int line) {
    if (depth > kMaxDepth) return Err("aninhamento profundo demais");
    p.line = line;
    if (allowDecl && Peek().k == Tok::K::Var) {
      // A leading variable is ambiguous: "$x := 1" declares, "$x" prints. The names are read
      // ahead, and without ":=" or "=" the position goes back so that Term reads the variable as
      // an operand.
      std::size_t save = pos_;
      std::vector<std::string> vars{Next().v};
      if (Peek().k == Tok::K::Comma) {
        Next();
        if (Peek().k == Tok::K::Var) vars.push_back(Next().v);
      }
      if ((Peek().k == Tok::K::Declare || Peek().k == Tok::K::Assign) && vars.size() <= 2) {
        p.assign = Next().k == Tok::K::Assign;
        p.decl = std::move(vars);
      } else {
        pos_ = save;
      }
    }
    for (;;) {
      Command cmd;
      while (Peek().k != Tok::K::Pipe && Peek().k != Tok::K::Right && Peek().k != Tok::K::RParen &&
             Peek().k != Tok::K::End) {
        // Adjacent arguments need white space, except before a parenthesis: "len(.X)" passes,
        // "len\"a\"" does not.
        if (!cmd.args.empty() && !Peek().space && Peek().k != Tok::K::LParen)
          return Err("faltam espaços entre os argumentos");
        Operand o;
        if (auto ok = Term(o, depth); !ok) return ok;
        cmd.args.push_back(std::move(o));
      }
      if (cmd.args.empty()) return Err(p.cmds.empty() ? "pipeline vazia" : "comando vazio na pipeline");
      // A command headed by a plain value must stand alone and come first. ".X | len" is accepted;
      // ".X | .Y" and ".X 1" are not.
      if (cmd.args[0].kind != Operand::Kind::Function && (cmd.args.size() > 1 || !p.cmds.empty()))
        return Err("só uma função recebe argumentos");
      p.cmds.push_back(std::move(cmd));
      if (Peek().k != Tok::K::Pipe) break;
      Next();
    }
    return {};
  }

  // Reads one operand and then the fields attached to it without white space: "$x.A.B" becomes the
  // variable $x with fields A and B.
  Result<void> Term(Operand& o, int depth) {
    const Tok& t = Next();
    switch (t.k) {
      case Tok::K::Dot: o.kind = Operand::Kind::Dot; break;
      case Tok::K::Field:
        o.kind = Operand::Kind::Field;
        o.fields.push_back(t.v);
        break;
      case Tok::K::Var: o.kind = Operand::Kind::Variable; o.name = t.v; break;
      case Tok::K::String: o.kind = Operand::Kind::String; o.name = t.v; break;
      case Tok::K::Number: {
        o.kind = Operand::Kind::Number;
        std::string_view s = t.v;
        // std::from_chars does not accept a leading plus sign.
        if (!s.empty() && s[0] == '+') s.remove_prefix(1);
        auto [pi, ei] = std::from_chars(s.data(), s.data() + s.size(), o.integer);
        // The integer form must use up the whole token. "12" sets isInt, integer 12 and real 12.0.
        // "1.5" stops at the point and is read again as a double, as is an integer beyond 64 bits.
        // Check isInt before using `integer`, which keeps the 1 read from "1.5".
        if (ei == std::errc() && pi == s.data() + s.size()) {
          o.isInt = true;
          o.real = static_cast<double>(o.integer);
          break;
        }
        auto [pf, ef] = std::from_chars(s.data(), s.data() + s.size(), o.real);
        if (ef != std::errc() || pf != s.data() + s.size()) return Err(fmt::format("número inválido: {}", t.v));
        break;
      }
      case Tok::K::Ident:
        if (t.v == "true" || t.v == "false") {
          o.kind = Operand::Kind::Bool;
          o.boolean = t.v == "true";
        } else if (t.v == "nil") {
          o.kind = Operand::Kind::Nil;
        } else {
          if (!funcs_.contains(t.v)) return Err(fmt::format("função \"{}\" não definida", t.v));
          o.kind = Operand::Kind::Function;
          o.name = t.v;
          // Returns before the field loop: a field cannot be read straight from a function name.
          // "(f .X).A" works because the parentheses make it a Pipe operand.
          return {};
        }
        break;
      case Tok::K::LParen: {
        // Filled in while mutable, then stored in the operand as a pointer to const, so copies of
        // the operand share one pipeline that stays unchanged.
        auto pipe = std::make_shared<Pipeline>();
        if (auto ok = Pipe(*pipe, false, depth + 1, t.line); !ok) return ok;
        if (auto ok = Expect(Tok::K::RParen, ")"); !ok) return ok;
        o.kind = Operand::Kind::Pipe;
        o.pipe = std::move(pipe);
        break;
      }
      default:
        return Err("operando inesperado");
    }
    // Literals have no fields, so "\"a\".B" and "true.B" fail here. With a space before the dot
    // the field is left for Pipe as the next argument.
    while (Peek().k == Tok::K::Field && !Peek().space) {
      if (o.kind != Operand::Kind::Field && o.kind != Operand::Kind::Variable && o.kind != Operand::Kind::Pipe &&
          o.kind != Operand::Kind::Dot)
        return Err("campo lido de um valor que não é registro");
      o.fields.push_back(Next().v);
    }
    return {};
  }

  std::string_view name_;
  std::vector<Tok> toks_;
  std::size_t pos_ = 0;
  const std::set<std::string, std::less<>>& funcs_;
  Set& set_;
};

}  // namespace

Result<Set> Parse(std::string_view name, std::string_view text, const std::set<std::string, std::less<>>& functions) {
  auto toks = Lexer(name, text).Run();
  if (!toks) return std::unexpected(std::move(toks.error()));
  Set set;
  // The parser writes into `set` through a reference; on failure the partly filled set is dropped
  // and only the error is returned.
  Parser parser(name, std::move(*toks), functions, set);
  if (auto ok = parser.Top(); !ok) return std::unexpected(std::move(ok.error()));
  return set;
}

}  // namespace tucano::receipt::tmpl
