#include "cache/cert_cache.hpp"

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

CertCache::CertCache(Clock::duration ttl, NowFunc now) : ttl_(ttl), now_(std::move(now)) {}

std::shared_ptr<const CertificadoPEM> CertCache::Get(std::string_view pfx, std::string_view senha) const {
  const std::string key = generateKey(pfx, senha);
  std::shared_lock lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end() || now_() > it->second->ExpiresAt) return nullptr;
  return it->second;
}

void CertCache::Set(std::string_view pfx, std::string_view senha, std::shared_ptr<CertificadoPEM> entry) {
  std::string key = generateKey(pfx, senha);
  std::unique_lock lock(mu_);
  entry->ExpiresAt = now_() + ttl_;
  items_.insert_or_assign(std::move(key), std::move(entry));
}

void CertCache::Cleanup() {
  std::unique_lock lock(mu_);
  const auto now = now_();
  std::erase_if(items_, [&](const auto& item) { return item.second->ExpiresAt < now; });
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
