/*
 * Drains the calling thread's OpenSSL error queue, oldest first, into one string, so a second call
 * finds it empty.
 */
#include "function/openssl_erro.hpp"

#include <openssl/err.h>

namespace tucano::function {

std::string OpenSSLErrors(std::string_view fallback) {
  std::string out;
  char buf[256];
  while (unsigned long e = ERR_get_error()) {
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  if (out.empty()) out = fallback;
  return out;
}

}  // namespace tucano::function
