#pragma once
// The request log: one JSON object per request on one line of standard output.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tucano::views::api {

struct RequestLogEntry {
  std::chrono::system_clock::time_point time;
  std::string id;         // X-Request-Id of the request, else of the response
  std::string remoteIP;   // first X-Forwarded-For address, else X-Real-Ip, else the peer
  std::string host;
  std::string method;
  std::string uri;        // as received
  std::string userAgent;
  std::string client;     // the name of the caller's token, when the service asks for one
  int status = 0;
  std::string error;      // text of the error the handler returned
  std::int64_t latencyNs = 0;
  std::string bytesIn;    // the request's Content-Length, "0" when absent
  std::size_t bytesOut = 0;
};

// {"time":...,"id":...,"remote_ip":...,"host":...,"method":...,"uri":...,"user_agent":...,
//  "status":N,"error":...,"latency":N,"latency_human":...,"bytes_in":N,"bytes_out":N} and a line feed;
// with a client, "client":... follows "user_agent".
std::string FormatRequestLog(const RequestLogEntry& e);

// `uri` with the value of every query parameter that may carry a secret replaced by "***":
// on the configuration routes (/getconfig, /loadconfig, /setconfig, /setconfigemail,
// /loadconfigjson) every value; elsewhere the values of "arquivo", "certificado" and of any
// name containing "senha", "secret", "token" or "password", in any case. Names are compared
// percent-decoded ("%73enha" is "senha"): form fields may be sent in the query.
std::string MaskSecretsInURI(std::string_view uri);

// A duration in the short human form: "850ns", "1.5µs", "12.345678ms", "2.5s", "1m30s", "1h0m1s".
std::string HumanDuration(std::int64_t ns);

// RFC 3339 with nanoseconds in local time: "2006-01-02T15:04:05.999999999-03:00"
// (trailing zeros of the fraction dropped, "Z" for UTC).
std::string RFC3339Nano(std::chrono::system_clock::time_point t);

}  // namespace tucano::views::api
