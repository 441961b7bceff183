#pragma once
// JSON answers written by the router: compact and followed by a line feed, or indented
// by two spaces when the request carries the query parameter "pretty".
#include <string_view>

#include "config/config_json.hpp"
#include "views/api/http.hpp"

namespace tucano::views::api {

using Json = config::Json;

// Sets `status` and the JSON body (content type application/json).
void WriteJSON(const Request& req, Response& res, int status, const Json& body);

// {"message": text}
void WriteMessage(const Request& req, Response& res, int status, std::string_view text);
// {"error": text}
void WriteError(const Request& req, Response& res, int status, std::string_view text);

// Status 200, content type "application/xml; charset=UTF-8": the XML declaration line, a line
// feed, then `xml`.
void WriteXMLDocument(Response& res, std::string_view xml);

}  // namespace tucano::views::api
