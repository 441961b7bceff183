#pragma once
// Form values of a request, read from the URL query or the body alike
// (application/x-www-form-urlencoded or multipart/form-data).
#include <optional>
#include <string>

#include <httplib.h>

namespace tucano::views::api {

// The value of field `name`: a multipart text part first, then the URL-encoded body or the
// query; empty when absent.
std::string FormValue(const httplib::Request& req, const std::string& name);

// The uploaded file of multipart part `name` (a part with a file name), or nothing.
std::optional<httplib::MultipartFormData> FormFile(const httplib::Request& req, const std::string& name);

}  // namespace tucano::views::api
