/*
 * Both lookups start from the first part with the given name: a file name makes it an upload for
 * FormFile, and the lack of one makes it a text value for FormValue.
 */
#include "views/api/form.hpp"

namespace tucano::views::api {
namespace {

const FormPart* FirstPart(const Request& req, const std::string& name) {
  for (const auto& part : req.parts) {
    if (part.name == name) return &part;
  }
  return nullptr;
}

}  // namespace

std::string FormValue(const Request& req, const std::string& name) {
  // An upload of this name does not end the search; the query and form are still tried.
  if (const FormPart* part = FirstPart(req, name); part != nullptr && part->filename.empty()) return part->content;
  if (auto it = req.query.find(name); it != req.query.end()) return it->second;
  if (auto it = req.form.find(name); it != req.form.end()) return it->second;
  return {};
}

const FormPart* FormFile(const Request& req, const std::string& name) {
  const FormPart* part = FirstPart(req, name);
  return part != nullptr && !part->filename.empty() ? part : nullptr;
}

}  // namespace tucano::views::api
