/*
 * Turns the data of one request into a line of JSON and supplies the text forms that line needs.
 * FormatRequestLog builds the line, taking the time from RFC3339Nano and the readable duration
 * from HumanDuration, and quotes each text field as a JSON string. MaskSecretsInURI stands apart:
 * FormatRequestLog writes the URI as given, so masking has to happen before the entry reaches it.
 * Nothing here keeps state between calls.
 */
#include "views/api/request_log.hpp"

#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "views/api/http.hpp"
#include "views/api/respond.hpp"

namespace tucano::views::api {
namespace {

// A JSON string literal for `s` (quotes included), invalid UTF-8 replaced.
std::string Quote(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

// "1.5" from 15 tenths etc.: `whole` and a `digits`-wide fraction without trailing zeros.
std::string Decimal(std::int64_t whole, std::int64_t frac, int digits) {
  std::string out = std::to_string(whole);
  if (frac == 0) return out;
  // Padding to the full width keeps the zeros that carry the value: 1050 ns arrives as whole 1 and
  // frac 50, becomes "050", then "05", and gives "1.05".
  std::string f = fmt::format("{:0{}}", frac, digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

bool IsSecretName(std::string_view name) {
  std::string lower = PercentDecode(name, true);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A word anywhere in the name is enough, so "access_token" counts; the words must stay lower
  // case because the name was lowered first.
  for (std::string_view word : {"senha", "secret", "token", "password", "certificado", "arquivo"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string MaskSecretsInURI(std::string_view uri) {
  auto q = uri.find('?');
  if (q == std::string_view::npos) return std::string(uri);
  std::string out(uri.substr(0, q + 1));
  std::string_view query = uri.substr(q + 1);
  // Every field of a configuration route is a piece of the configuration: all are masked.
  std::string path = PercentDecode(uri.substr(0, q), false);
  bool configRoute = path == "/getconfig" || path == "/loadconfig" || path == "/setconfig" ||
                     path == "/setconfigemail" || path == "/loadconfigjson";
  bool first = true;
  while (true) {
    auto amp = query.find('&');
    // On the last pair amp is npos, so substr takes all that remains and the loop ends below.
    std::string_view pair = query.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && (configRoute || IsSecretName(pair.substr(0, eq)))) {
      // The name goes out as received, still encoded: "a=1&%73enha=x" becomes "a=1&%73enha=***".
      out.append(pair.substr(0, eq + 1)).append("***");
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string HumanDuration(std::int64_t ns) {
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  std::uint64_t u = ns < 0 ? static_cast<std::uint64_t>(-ns) : static_cast<std::uint64_t>(ns);
  auto d = static_cast<std::int64_t>(u);
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + Decimal(d / 1000, d % 1000, 3) + "µs";
  if (u < 1000000000) return sign + Decimal(d / 1000000, d % 1000000, 6) + "ms";
  std::int64_t secs = d / 1000000000;
  // For 90.5 s, secs is 90: this part is "30.5s", mins is 1, and the result is "1m30.5s".
  std::string s = Decimal(secs % 60, d % 1000000000, 9) + "s";
  std::int64_t mins = secs / 60;
  if (mins == 0) return sign + s;
  std::int64_t hours = mins / 60;
  // Minutes are kept even at zero once there are hours: 3601 s gives "1h0m1s".
  std::string m = std::to_string(mins % 60) + "m" + s;
  if (hours == 0) return sign + m;
  return sign + std::to_string(hours) + "h" + m;
}

std::string RFC3339Nano(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  std::int64_t frac = ns % 1000000000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  if (frac != 0) {
    // frac is not zero here, so trimming meets another digit before the string runs empty.
    std::string f = fmt::format("{:09}", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // An offset of -10800 s leaves sign '-' and off 10800, hence 3 hours, 0 minutes and "-03:00".
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

std::string FormatRequestLog(const RequestLogEntry& e) {
  // The client field brings its own comma, so leaving it out keeps the object well formed. bytesIn
  // is written without quotes, so empty or non-digit text becomes 0.
  return fmt::format(
      R"({{"time":{},"id":{},"remote_ip":{},"host":{},"method":{},"uri":{},"user_agent":{},{}"status":{},)"
      R"("error":{},"latency":{},"latency_human":{},"bytes_in":{},"bytes_out":{}}})"
      "\n",
      Quote(RFC3339Nano(e.time)), Quote(e.id), Quote(e.remoteIP), Quote(e.host), Quote(e.method), Quote(e.uri),
      Quote(e.userAgent), e.client.empty() ? std::string() : "\"client\":" + Quote(e.client) + ",", e.status, Quote(e.error), e.latencyNs, Quote(HumanDuration(e.latencyNs)),
      AllDigits(e.bytesIn) ? e.bytesIn : "0", e.bytesOut);
}

}  // namespace tucano::views::api
