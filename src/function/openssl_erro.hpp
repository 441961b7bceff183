#pragma once
// OpenSSL's thread-local error queue as text.
#include <string>
#include <string_view>

namespace tucano::function {

// The queued OpenSSL errors ("error:11800071:PKCS12 routines::mac verify failure"), joined
// by "; ", or `fallback` when the queue is empty. Empties the queue.
std::string OpenSSLErrors(std::string_view fallback);

}  // namespace tucano::function
