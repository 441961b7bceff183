/*
 * Parses each embedded fragment and copies its operations into the "paths" object of the base
 * document; the first fragment that fails ends the build, so the caller gets the whole document or
 * an error.
 */
#include "views/api/docs/openapi.hpp"

#include "config/config_json.hpp"
#include "core/embedded.hpp"

namespace tucano::views::api::docs {
namespace {

using Json = config::Json;

Result<Json> Fragment(std::string_view name, std::string_view text) {
  auto doc = config::ParseJSON(text);
  if (!doc) return Fail(Error::Wrap(std::move(doc.error()), fmt::format("fragmento OpenAPI {} inválido", name)));
  if (!doc->is_object()) return Failf("fragmento OpenAPI {} inválido: não é um objeto", name);
  return doc;
}

}  // namespace

Result<std::string> BuildOpenAPIDocument() {
  auto baseText = core::EmbeddedFile("openapi/base.json");
  if (!baseText) return Fail("fragmento OpenAPI openapi/base.json ausente");
  auto base = Fragment("openapi/base.json", *baseText);
  if (!base) return Fail(std::move(base.error()));
  Json& paths = (*base)["paths"];
  // A base without "paths" yields null here, and a value of another type is replaced, so the merge
  // has an object to fill.
  if (!paths.is_object()) paths = Json::object();
  for (const auto& [name, text] : core::EmbeddedFilesUnder("openapi/paths")) {
    auto fragment = Fragment(name, text);
    if (!fragment) return Fail(std::move(fragment.error()));
    for (const auto& [path, operations] : fragment->items()) {
      Json& target = paths[path];
      if (target.is_null()) target = Json::object();
      if (!operations.is_object()) return Failf("fragmento OpenAPI {} inválido: {} não é um objeto", name, path);
      for (const auto& [method, operation] : operations.items()) {
        // Two fragments may share a path while their methods differ: "get" from one and "post"
        // from another land in the same `target`.
        if (target.contains(method)) return Failf("fragmento OpenAPI {}: {} {} já documentado", name, method, path);
        target[method] = operation;
      }
    }
  }
  // With `replace`, invalid UTF-8 becomes U+FFFD instead of making dump throw.
  return base->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tucano::views::api::docs
