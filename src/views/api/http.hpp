#pragma once
// The request and response every handler sees. The server adapter fills a Request from
// the wire (path and query decoded, the body's form fields parsed) and writes the
// Response back; nothing above it knows which server library carries the bytes.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tucano::views::api {

// Orders ASCII letters without regard to case: header names compare this way.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Header names and values; a name may repeat, lookups ignore its case.
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
// Decoded query or form fields; a name may repeat, the first value counts.
using Params = std::multimap<std::string, std::string, std::less<>>;

// One part of a multipart/form-data body: a text field (no file name) or an uploaded file.
struct FormPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
};

struct Request {
  std::string method;      // "GET", "POST", ... ("HEAD" is answered by the GET route)
  std::string target;      // path and query as received, undecoded
  std::string path;        // the target's path, percent-decoded
  Params pathParams;       // ":name" and "*name" segments of the matched route
  Params query;            // decoded query parameters ('+' is a space)
  Headers headers;
  std::string body;
  Params form;             // fields of an application/x-www-form-urlencoded body
  std::vector<FormPart> parts;  // parts of a multipart/form-data body, in order
  std::string remoteAddr;  // the peer's address, without port

  // The first value of header `name`; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The first value of query parameter `name`; empty when absent.
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  // The path parameter `name` of the route; empty when the route has none.
  std::string PathParam(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // Replaces every value of header `name`.
  void SetHeader(std::string_view name, std::string_view value);
  // The first value of header `name`; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Sets the body and its Content-Type.
  void SetContent(std::string content, std::string_view contentType);
  // An empty answer with `status` (e.g. 301) and Location.
  void Redirect(std::string_view location, int status);
};

// Whether `a` and `b` are equal but for the case of ASCII letters (header names and values,
// schemes).
bool EqualsNoCase(std::string_view a, std::string_view b);

// `text` with %XX sequences decoded (an invalid sequence is kept as it is); with
// `plusIsSpace`, '+' becomes a space (query strings and URL-encoded forms).
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// The name=value pairs of a query string or URL-encoded body, decoded ('+' is a space);
// a pair without '=' has an empty value, empty pairs are skipped.
Params ParseURLEncoded(std::string_view text);

}  // namespace tucano::views::api
