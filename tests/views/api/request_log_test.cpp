/*
 * Checks the text that the request log writes, by calling its pure formatting steps directly, with
 * no server involved. Durations become short human forms, query strings lose their secret values,
 * and a filled entry becomes one JSON line. The first two checks walk tables of input and expected
 * text; the last compares a whole line byte for byte, so member order and spacing count too.
 */
#include "views/api/request_log.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "config/config_json.hpp"

namespace tucano::views::api {
namespace {

TEST(HumanDuration, ShortHumanForms) {
  struct Case {
    std::int64_t ns;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},
      {850, "850ns"},
      {1500, "1.5µs"},
      {229878, "229.878µs"},
      {1000000, "1ms"},
      {12345678, "12.345678ms"},
      {2500000000, "2.5s"},
      {90000000000, "1m30s"},
      {3601000000000, "1h0m1s"},
  };
  // Trailing zeros of the fraction are dropped, and once hours appear the zero minutes stay:
  // 3601000000000 ns is 3601 s, hence "1h0m1s".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(HumanDuration(c.ns), c.want);
  }
}

TEST(RequestLog, SecretsInTheQueryAreMasked) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"/health", "/health"},
      {"/x?path=a.json&senha=s3nha", "/x?path=a.json&senha=***"},
      {"/x?Client-Secret=1&refresh-token=2&access_token=3&a=&b", "/x?Client-Secret=***&refresh-token=***&access_token=***&a=&b"},
      {"/x?certificado=QUJD&pretty", "/x?certificado=***&pretty"},
      {"/x?", "/x?"},
      {"/health?a=1&pretty", "/health?a=1&pretty"},
      // Names are compared decoded.
      {"/x?%73enha=1&p%61ssword=2&%41rquivo=3", "/x?%73enha=***&p%61ssword=***&%41rquivo=***"},
      {"/x?arquivo=abc&a=1", "/x?arquivo=***&a=1"},
      // On the configuration routes every value is a piece of the configuration.
      {"/loadconfigjson?arquivo=%7B%22NFE%22%3A%7B%7D%7D&pretty", "/loadconfigjson?arquivo=***&pretty"},
      {"/setconfig?Documento=NFCE&CSC=123", "/setconfig?Documento=***&CSC=***"},
      {"/%73etconfigemail?host=smtp.x", "/%73etconfigemail?host=***"},
      {"/getconfig?pretty=1", "/getconfig?pretty=***"},
  };
  // Only the value is replaced; the name keeps its spelling and escapes. "%41rquivo" decodes to
  // "Arquivo" and is still masked, so letter case does not matter. A bare "pretty" has no value to
  // hide.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MaskSecretsInURI(c.in), c.want);
  }
}

TEST(RequestLog, OneJSONLineWithTheMembersInOrder) {
  setenv("TZ", "UTC", 1);
  // The C library rereads TZ here, so a timestamp rendered in local time would also end in "Z".
  tzset();
  RequestLogEntry e;
  e.time = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1765800000123456700));
  e.id = "abc";
  e.remoteIP = "10.0.0.1";
  e.host = "localhost:8082";
  e.method = "POST";
  e.uri = "/setconfig?pretty";
  e.userAgent = "curl/8 \"x\"";
  e.status = 400;
  e.error = "falhou: \"aspas\"";
  e.latencyNs = 1500;
  e.bytesIn = "12";
  e.bytesOut = 34;
  std::string line = FormatRequestLog(e);
  EXPECT_EQ(line,
            R"({"time":"2025-12-15T12:00:00.1234567Z","id":"abc","remote_ip":"10.0.0.1","host":"localhost:8082",)"
            R"("method":"POST","uri":"/setconfig?pretty","user_agent":"curl/8 \"x\"","status":400,)"
            R"("error":"falhou: \"aspas\"","latency":1500,"latency_human":"1.5µs","bytes_in":12,"bytes_out":34})"
            "\n");
  EXPECT_TRUE(config::ParseJSON(line).has_value());
  // The field is text but is written as a bare number (12 above), so text that is no number must
  // not be copied through unquoted.
  e.bytesIn = "abc";  // never breaks the line
  EXPECT_TRUE(config::ParseJSON(FormatRequestLog(e)).has_value());
}

}  // namespace
}  // namespace tucano::views::api
