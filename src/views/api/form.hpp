#pragma once
// Form values of a request, read from the URL query or the body alike
// (application/x-www-form-urlencoded or multipart/form-data).
#include <string>

#include "views/api/http.hpp"

namespace tucano::views::api {

// The value of field `name`: a multipart text part first, then the query, then the
// URL-encoded body; empty when absent.
std::string FormValue(const Request& req, const std::string& name);

// The uploaded file of multipart part `name` (the first part of that name, when it has a
// file name); nullptr otherwise. Valid as long as `req`.
const FormPart* FormFile(const Request& req, const std::string& name);

}  // namespace tucano::views::api
