#include "views/api/form_parse.hpp"

#include <optional>
#include <string>

namespace tucano::views::api {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The media type of a Content-Type value (before ';'), trimmed.
std::string_view MediaType(std::string_view contentType) { return Trim(contentType.substr(0, contentType.find(';'))); }

// The parameters of a header value after its first ';' ("a=1; name=\"x\""), names
// lower-cased, quoted values unquoted (a backslash escapes the next character).
std::vector<std::pair<std::string, std::string>> HeaderParams(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  auto semi = value.find(';');
  if (semi == std::string_view::npos) return out;
  std::size_t i = semi + 1;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ';')) ++i;
    std::size_t nameStart = i;
    while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
    std::string name(Trim(value.substr(nameStart, i - nameStart)));
    for (char& c : name) c = Lower(c);
    std::string val;
    if (i < value.size() && value[i] == '=') {
      ++i;
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
      if (i < value.size() && value[i] == '"') {
        for (++i; i < value.size() && value[i] != '"'; ++i) {
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          val.push_back(value[i]);
        }
        if (i < value.size()) ++i;  // the closing quote
        while (i < value.size() && value[i] != ';') ++i;
      } else {
        std::size_t start = i;
        while (i < value.size() && value[i] != ';') ++i;
        val = std::string(Trim(value.substr(start, i - start)));
      }
    }
    if (!name.empty()) out.emplace_back(std::move(name), std::move(val));
  }
  return out;
}

std::optional<std::string> Param(const std::vector<std::pair<std::string, std::string>>& params,
                                 std::string_view name) {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// A line of `text` from `pos`: its content without CR LF / LF, and where the next begins.
std::string_view Line(std::string_view text, std::size_t& pos) {
  auto lf = text.find('\n', pos);
  std::size_t end = lf == std::string_view::npos ? text.size() : lf;
  std::string_view line = text.substr(pos, end - pos);
  if (line.ends_with('\r')) line.remove_suffix(1);
  pos = lf == std::string_view::npos ? text.size() : lf + 1;
  return line;
}

// Reads the headers of a part starting at `pos` into `part`; `pos` ends after the blank line.
void PartHeaders(std::string_view body, std::size_t& pos, FormPart& part) {
  while (pos < body.size()) {
    std::string_view line = Line(body, pos);
    if (line.empty()) return;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Content-Disposition")) {
      auto params = HeaderParams(value);
      part.name = Param(params, "name").value_or("");
      if (auto star = Param(params, "filename*")) {
        // RFC 5987: charset'language'percent-encoded
        std::string_view v = *star;
        auto q = v.find('\'');
        auto q2 = q == std::string_view::npos ? q : v.find('\'', q + 1);
        part.filename = PercentDecode(q2 == std::string_view::npos ? v : v.substr(q2 + 1), false);
      } else {
        part.filename = Param(params, "filename").value_or("");
      }
    } else if (EqualsNoCase(name, "Content-Type")) {
      part.contentType = std::string(value);
    }
  }
}

// The position of the next delimiter line ("--boundary" at the start of the body or after a
// line feed) at or after `from`, and where its line feed (if any) starts.
std::size_t FindDelimiter(std::string_view body, std::string_view delimiter, std::size_t from, std::size_t& lineStart) {
  for (std::size_t at = body.find(delimiter, from); at != std::string_view::npos; at = body.find(delimiter, at + 1)) {
    // The delimiter ends its line, or is the final one ("--" follows).
    std::size_t after = at + delimiter.size();
    if (after < body.size() && std::string_view("-\r\n \t").find(body[after]) == std::string_view::npos) continue;
    if (at == 0) {
      lineStart = 0;
      return at;
    }
    if (body[at - 1] == '\n') {
      lineStart = at >= 2 && body[at - 2] == '\r' ? at - 2 : at - 1;
      return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<FormPart> ParseMultipart(std::string_view contentType, std::string_view body) {
  std::vector<FormPart> parts;
  std::string boundary = Param(HeaderParams(contentType), "boundary").value_or("");
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + boundary;
  std::size_t lineStart = 0;
  std::size_t at = FindDelimiter(body, delimiter, 0, lineStart);  // the preamble before it is ignored
  while (at != std::string_view::npos) {
    std::size_t pos = at + delimiter.size();
    if (body.substr(pos, 2) == "--") break;  // the final delimiter
    Line(body, pos);                         // transport padding up to the line's end
    FormPart part;
    PartHeaders(body, pos, part);
    std::size_t nextLineStart = body.size();
    std::size_t next = FindDelimiter(body, delimiter, pos, nextLineStart);
    std::size_t end = next == std::string_view::npos ? body.size() : nextLineStart;
    if (next == std::string_view::npos && body.substr(pos, end - pos).ends_with("\r\n")) end -= 2;
    if (end < pos) end = pos;
    part.content = std::string(body.substr(pos, end - pos));
    if (!part.name.empty()) parts.push_back(std::move(part));
    at = next;
  }
  return parts;
}

void ParseBodyForm(Request& req) {
  std::string contentType = req.Header("Content-Type");
  std::string_view media = MediaType(contentType);
  if (EqualsNoCase(media, "application/x-www-form-urlencoded")) {
    req.form = ParseURLEncoded(req.body);
  } else if (EqualsNoCase(media, "multipart/form-data")) {
    req.parts = ParseMultipart(contentType, req.body);
  }
}

}  // namespace tucano::views::api
