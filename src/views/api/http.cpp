/*
 * Implements header and parameter lookup, response editing and the decoding of URL text. Headers
 * sit in a multimap ordered by CaseInsensitiveLess, so lookups on both Request and Response ignore
 * ASCII case, while query and path parameters must match exactly. ParseURLEncoded cuts the raw
 * text into pairs before it hands each half to PercentDecode, so an encoded '&' or '=' stays part
 * of the data.
 */
#include "views/api/http.hpp"

#include <algorithm>

namespace tucano::views::api {
namespace {

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A missing name and a present but empty value both come back as an empty string; HasHeader and
// HasQuery tell them apart.
template <typename Map>
std::string First(const Map& map, std::string_view name) {
  auto it = map.find(name);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return LowerASCII(x) < LowerASCII(y); });
}

std::string Request::Header(std::string_view name) const { return First(headers, name); }
bool Request::HasHeader(std::string_view name) const { return headers.contains(name); }
std::string Request::Query(std::string_view name) const { return First(query, name); }
bool Request::HasQuery(std::string_view name) const { return query.contains(name); }
std::string Request::PathParam(std::string_view name) const { return First(pathParams, name); }

void Response::SetHeader(std::string_view name, std::string_view value) {
  // The whole range goes first because emplace on a multimap would add a second value beside the
  // old one.
  auto [from, to] = headers.equal_range(name);
  headers.erase(from, to);
  headers.emplace(std::string(name), std::string(value));
}

std::string Response::Header(std::string_view name) const { return First(headers, name); }
bool Response::HasHeader(std::string_view name) const { return headers.contains(name); }

void Response::SetContent(std::string content, std::string_view contentType) {
  body = std::move(content);
  SetHeader("Content-Type", contentType);
}

void Response::Redirect(std::string_view location, int code) {
  status = code;
  body.clear();
  SetHeader("Location", location);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerASCII(x) == LowerASCII(y); });
}

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text, so a trailing "%4" is copied as it is. "%41" gives 4 *
    // 16 + 1 = 65, 'A'; in "%2G" the G is no digit and all three characters pass through.
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

Params ParseURLEncoded(std::string_view text) {
  Params out;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    // "a=1&&b" gives a the value "1", skips the empty piece and gives b an empty value. Only the
    // first '=' splits: "k=x=y" gives k the value "x=y".
    if (!pair.empty()) {
      auto eq = pair.find('=');
      std::string_view name = pair.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      out.emplace(PercentDecode(name, true), PercentDecode(value, true));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace tucano::views::api
