/*
 * Encodes bytes as padded base64 with one OpenSSL call.
 */
#include "function/base64.hpp"

#include <openssl/evp.h>

namespace tucano::function {

std::string Base64(std::string_view bytes) {
  // Rounds up to whole triples: 4 bytes give 8 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return out;
}

}  // namespace tucano::function
