#pragma once
// The OpenAPI 2.0 document served at /api/doc.json, assembled from the embedded
// fragments: data/openapi/base.json (info, tags) and every data/openapi/paths/*.json
// (an object of path → operations), merged in file-name order.
#include <string>

#include "core/error.hpp"

namespace tucano::views::api::docs {

// The assembled document as compact JSON. Fails when a fragment is not a JSON object
// ("fragmento OpenAPI <file> inválido: ...") or when two fragments define the same operation.
[[nodiscard]] Result<std::string> BuildOpenAPIDocument();

}  // namespace tucano::views::api::docs
