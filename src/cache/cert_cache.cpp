/*
 * Keeps decoded certificates in a map keyed by a digest of the file bytes and password. Lookups
 * share the lock, while stores, sweeps and lifetime changes hold it exclusively; lookups and
 * stores draw from one use counter, which decides eviction. Expiry is checked at lookup, and a
 * detached thread later frees expired entries of the process-wide instance.
 */
#include "cache/cert_cache.hpp"

#include <algorithm>
#include <mutex>
#include <thread>


namespace tucano::cache {

std::string generateKey(std::string_view pfx, std::string_view senha) {
  unsigned char md[32];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, pfx.data(), pfx.size());
  EVP_DigestUpdate(ctx, senha.data(), senha.size());
  EVP_DigestFinal_ex(ctx, md, nullptr);
  EVP_MD_CTX_free(ctx);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * sizeof md, '\0');
  for (std::size_t i = 0; i < sizeof md; ++i) {
    out[2 * i] = kHex[md[i] >> 4];
    out[2 * i + 1] = kHex[md[i] & 0x0F];
  }
  return out;
}

// Raising a zero capacity to 1 means a full map has an entry to evict, so Set never erases end().
CertCache::CertCache(Clock::duration ttl, NowFunc now, std::size_t capacity)
    : ttl_(ttl), now_(std::move(now)), capacity_(std::max<std::size_t>(capacity, 1)) {}

std::shared_ptr<const CertificadoPEM> CertCache::Get(std::string_view pfx, std::string_view senha) const {
  const std::string key = generateKey(pfx, senha);
  std::shared_lock lock(mu_);
  auto it = items_.find(key);
  // An expired entry is only reported as missing, since the shared lock forbids erasing it; at
  // exactly ExpiresAt it is still valid, matching the strict comparison in Cleanup.
  if (it == items_.end() || now_() > it->second.entry->ExpiresAt) return nullptr;
  it->second.lastUse.store(++uses_, std::memory_order_relaxed);
  return it->second.entry;
}

void CertCache::Set(std::string_view pfx, std::string_view senha, std::shared_ptr<CertificadoPEM> entry) {
  std::string key = generateKey(pfx, senha);
  std::unique_lock lock(mu_);
  // The entry must not be null, and is stamped before the move because the slot holds it as const.
  entry->ExpiresAt = now_() + ttl_;
  auto it = items_.find(key);
  if (it == items_.end()) {
    if (items_.size() >= capacity_) {
      // A linear pass over at most `capacity` entries: cheap beside the decoding that precedes a store.
      auto oldest = std::min_element(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
        return a.second.lastUse.load(std::memory_order_relaxed) < b.second.lastUse.load(std::memory_order_relaxed);
      });
      items_.erase(oldest);
    }
    // Slot contains an atomic and cannot be copied or moved, so it is built in place and filled
    // below.
    it = items_.try_emplace(std::move(key)).first;
  }
  it->second.entry = std::move(entry);
  it->second.lastUse.store(++uses_, std::memory_order_relaxed);
}

void CertCache::Cleanup() {
  std::unique_lock lock(mu_);
  const auto now = now_();
  std::erase_if(items_, [&](const auto& item) { return item.second.entry->ExpiresAt < now; });
}

void CertCache::Clear() {
  std::unique_lock lock(mu_);
  items_.clear();
}

std::size_t CertCache::Size() const {
  std::shared_lock lock(mu_);
  return items_.size();
}

Result<void> CertCache::SetTTL(Clock::duration ttl) {
  if (ttl <= Clock::duration::zero()) return Fail("o tempo de vida do cache de certificados deve ser positivo");
  std::unique_lock lock(mu_);
  ttl_ = ttl;
  return {};
}

CertCache& GetCertCache() {
  // Never destroyed: the cleanup task runs for the life of the process.
  static CertCache* cache = [] {
    // Static initialisation runs this once even under racing calls, so only one sweeping thread
    // starts.
    auto* c = new CertCache();
    std::thread([c] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::minutes(5));
        c->Cleanup();
      }
    }).detach();
    return c;
  }();
  return *cache;
}

}  // namespace tucano::cache
