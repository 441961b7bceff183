#pragma once
// Executing a parsed template over a value, with contextual escaping of everything printed
// (receipt/template/escape.hpp). Built in: and, or, not, len, index, ge, gt, le, lt;
// other functions come from the caller.
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "receipt/template/parse.hpp"
#include "receipt/template/value.hpp"

namespace tucano::receipt::tmpl {

using Function = std::function<Result<Value>(std::span<const Value> args)>;
using Functions = std::map<std::string, Function, std::less<>>;

// The names a template may call: the built-ins and `functions`.
std::set<std::string, std::less<>> FunctionNames(const Functions& functions);

// Runs the template `name` of `set` with `data` as its root and dot. Fails
// "<template>:<line>: <what>"; a field that does not exist names it:
// "campo \"X\" não existe em <record>", and one read through an absent record:
// "campo \"X\" lido de um valor ausente".
[[nodiscard]] Result<std::string> Execute(const Set& set, std::string_view name, const Value& data, const Functions& functions);

// The default text form of a value: a text as it is, an absent value as "", numbers in
// decimal, true/false, a list as "[a b]", a record as "{a b}".
std::string Print(const Value& v);

// True in a condition: not absent, false, zero or empty.
bool Truth(const Value& v);

}  // namespace tucano::receipt::tmpl
