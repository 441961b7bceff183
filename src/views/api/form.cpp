#include "views/api/form.hpp"

namespace tucano::views::api {

std::string FormValue(const httplib::Request& req, const std::string& name) {
  if (req.has_file(name)) {
    auto part = req.get_file_value(name);
    if (part.filename.empty()) return part.content;
  }
  return req.get_param_value(name);
}

std::optional<httplib::MultipartFormData> FormFile(const httplib::Request& req, const std::string& name) {
  if (!req.has_file(name)) return std::nullopt;
  auto part = req.get_file_value(name);
  if (part.filename.empty()) return std::nullopt;
  return part;
}

}  // namespace tucano::views::api
