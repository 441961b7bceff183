#pragma once
// Reading the fields of a request body: application/x-www-form-urlencoded (name=value
// pairs, percent-decoded, '+' a space) and multipart/form-data (RFC 7578: the boundary
// of the Content-Type, quoted or not; parts separated by CRLF or bare LF; a body whose
// final boundary is missing ends its last part at the end of the body).
#include <string_view>
#include <vector>

#include "views/api/http.hpp"

namespace tucano::views::api {

// The parts of a multipart/form-data body with the boundary of `contentType`; none when
// the type carries no boundary. Parts without a name are skipped.
std::vector<FormPart> ParseMultipart(std::string_view contentType, std::string_view body);

// Fills `req.form` or `req.parts` from `req.body` by its Content-Type; other types are left alone.
void ParseBodyForm(Request& req);

}  // namespace tucano::views::api
