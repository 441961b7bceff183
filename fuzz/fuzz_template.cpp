// Receipt template text → a parsed template or an error, never a crash; the text of every
// parsed template is then walked by the HTML context tracker, escaping a hostile value at
// every action.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "receipt/template/escape.hpp"
#include "receipt/template/parse.hpp"

namespace {

using namespace tucano::receipt::tmpl;

void Walk(const std::vector<Node>& nodes, HtmlContext& ctx, const Value& hostile) {
  for (const Node& n : nodes) {
    if (n.kind == Node::Kind::Text) ctx.Feed(n.text);
    if (n.kind == Node::Kind::Action) (void)ctx.Escape(hostile, hostile.text);
    Walk(n.body, ctx, hostile);
    Walk(n.otherwise, ctx, hostile);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::set<std::string, std::less<>> kFunctions = {"and", "or", "not", "len", "index", "ge", "gt",
                                                                "le", "lt", "eq", "ne", "formatCNPJ", "safeHTML"};
  auto set = Parse("nfce.html", std::string_view(reinterpret_cast<const char*>(data), size), kFunctions);
  if (!set) return 0;
  const Value hostile = Value::Text("\"'<>&`=/ \\</script>javascript:x\n");
  for (const auto& [name, nodes] : set->templates) {
    HtmlContext ctx;
    Walk(nodes, ctx, hostile);
  }
  return 0;
}
