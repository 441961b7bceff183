#pragma once
// The receipt template language: text with actions in double braces. An action prints a
// pipeline ({{.A.B}}, {{fn .X "y" | other}}, {{(fn .X).Field}}), declares or assigns a
// variable ({{$x := ...}}, {{$x = ...}}), or structures the page: if / else if / else,
// range (with "$i, $e :=" and else), with, define / template, end. {{/* ... */}} is a
// comment; "{{- " and " -}}" trim the white space before and after the action.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::receipt::tmpl {

struct Pipeline;

// One operand of a command: a term and the fields read from it (".A.B" after it).
struct Operand {
  enum class Kind : std::uint8_t { Dot, Field, Variable, Nil, Bool, Number, String, Function, Pipe };
  Kind kind = Kind::Dot;
  std::string name;                 // Variable ("$x", "$"), Function, String (the value)
  std::vector<std::string> fields;  // read in order; for Field the chain itself
  bool boolean = false;
  bool isInt = false;
  std::int64_t integer = 0;
  double real = 0;
  std::shared_ptr<const Pipeline> pipe;  // Pipe: a parenthesised pipeline
};

struct Command {
  std::vector<Operand> args;
};

struct Pipeline {
  int line = 0;
  std::vector<std::string> decl;  // variables declared or assigned
  bool assign = false;            // "=" rather than ":="
  std::vector<Command> cmds;
};

struct Node {
  enum class Kind : std::uint8_t { Text, Action, If, Range, With, Template };
  Kind kind = Kind::Text;
  int line = 0;
  std::string text;  // Text; Template: the name invoked
  Pipeline pipe;     // Action, If, Range, With; Template (may be empty)
  bool hasPipe = false;
  std::vector<Node> body, otherwise;  // If/Range/With: the list and the else list
};

// Named templates of one parse: the main text under `name`, plus every define.
struct Set {
  std::map<std::string, std::vector<Node>, std::less<>> templates;
};

// Parses `text` as the template `name` (defines land in the same set). A call of a function
// not in `functions` fails here. Fails "<name>:<line>: <what>" (Portuguese).
[[nodiscard]] Result<Set> Parse(std::string_view name, std::string_view text, const std::set<std::string, std::less<>>& functions);

}  // namespace tucano::receipt::tmpl
