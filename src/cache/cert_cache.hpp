#pragma once
// Decoded A1 certificates and the process-wide cache that keeps them for 30 minutes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/error.hpp"

namespace tucano::cache {

struct EvpPkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PrivateKeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using CertificatePtr = std::unique_ptr<X509, X509Free>;

// One decoded PKCS#12 file. Immutable once stored in the cache, so it is shared freely.
struct CertificadoPEM {
  std::string PrivateKeyPEM;  // "RSA PRIVATE KEY" block (PKCS#1)
  std::string CertPEM;        // "CERTIFICATE" block of the end-entity certificate
  std::string CaPEM;          // the other certificates of the file, in the decoder's order
  PrivateKeyPtr PrivateKey;   // always RSA
  CertificatePtr Certificate;
  std::string CertBase64;     // base64 of the end-entity certificate's DER (X509Certificate text)
  std::chrono::system_clock::time_point ExpiresAt;  // stamped by Set
};

// Entries the process cache holds at most.
inline constexpr std::size_t kCertCacheCapacity = 256;

// Thread-safe map from (PKCS#12 bytes, password) to a decoded certificate, holding at most
// `capacity` entries: storing one more evicts the least recently used (looked up or stored).
class CertCache {
 public:
  using Clock = std::chrono::system_clock;
  using NowFunc = std::function<Clock::time_point()>;

  // An empty cache whose entries live `ttl`; `now` is the clock it reads; `capacity` is at least 1.
  explicit CertCache(Clock::duration ttl = std::chrono::minutes(30), NowFunc now = Clock::now,
                     std::size_t capacity = kCertCacheCapacity);

  // The entry for the pair, or null when missing or expired (now after ExpiresAt). A hit
  // counts as a use.
  std::shared_ptr<const CertificadoPEM> Get(std::string_view pfx, std::string_view senha) const;
  // Stamps ExpiresAt = now + ttl and stores the entry, replacing any previous one; a new key
  // in a full cache first evicts the least recently used entry.
  void Set(std::string_view pfx, std::string_view senha, std::shared_ptr<CertificadoPEM> entry);
  // Removes every entry whose ExpiresAt lies before now (what the cleanup task runs).
  void Cleanup();
  void Clear();
  std::size_t Size() const;
  // Changes the lifetime of later entries; fails for a duration that is not positive.
  [[nodiscard]] Result<void> SetTTL(Clock::duration ttl);

 private:
  struct Slot {
    std::shared_ptr<const CertificadoPEM> entry;
    // The use counter's value at the last lookup or store: lookups run under the shared
    // lock, so they mark their use without taking the write lock.
    mutable std::atomic<std::uint64_t> lastUse{0};
  };

  mutable std::shared_mutex mu_;
  std::map<std::string, Slot, std::less<>> items_;
  mutable std::atomic<std::uint64_t> uses_{0};
  Clock::duration ttl_;
  NowFunc now_;
  std::size_t capacity_;
};

// SHA-256 of the PKCS#12 bytes followed by the password, as 64 lower-case hex digits.
std::string generateKey(std::string_view pfx, std::string_view senha);

// The one cache of the process, created on first use (also under racing first calls)
// together with its cleanup task, which removes expired entries every 5 minutes.
CertCache& GetCertCache();

}  // namespace tucano::cache
