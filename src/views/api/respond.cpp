/*
 * Fills a response with a status, a body and its content type. WriteMessage and WriteError wrap
 * their text in a one-field object and go through WriteJSON, while XML has its own path.
 */
#include "views/api/respond.hpp"

#include <string>

namespace tucano::views::api {

void WriteJSON(const Request& req, Response& res, int status, const Json& body) {
  int indent = req.HasQuery("pretty") ? 2 : -1;
  // The replace handler keeps dump from throwing on invalid UTF-8.
  std::string text = config::EscapeHTMLInJSON(body.dump(indent, ' ', false, Json::error_handler_t::replace));
  text.push_back('\n');
  res.status = status;
  res.SetContent(std::move(text), "application/json");
}

void WriteMessage(const Request& req, Response& res, int status, std::string_view text) {
  WriteJSON(req, res, status, Json{{"message", text}});
}

void WriteError(const Request& req, Response& res, int status, std::string_view text) {
  WriteJSON(req, res, status, Json{{"error", text}});
}

void WriteXMLDocument(Response& res, std::string_view xml) {
  // `xml` must not bring a declaration of its own.
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  body += xml;
  res.status = 200;
  res.SetContent(std::move(body), "application/xml; charset=UTF-8");
}

}  // namespace tucano::views::api
