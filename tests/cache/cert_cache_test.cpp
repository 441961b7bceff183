/*
 * Checks how the certificate cache derives keys, expires entries, evicts them when full and
 * behaves under several threads. The lifetime tests hand the cache a FakeClock and move it by
 * hand, so they need no sleeping. The capacity tests run on real time with lifetimes far longer
 * than the test, so an entry that disappears there was evicted, not expired. Apart from the key
 * test and the one on GetCertCache, each test builds its own cache and shares nothing with the
 * others.
 */
#include "cache/cert_cache.hpp"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tucano::cache {
namespace {

using namespace std::chrono_literals;

// The function returned by Func reads `now` through `this`, so the clock must stay in place and
// outlive the cache; the tests declare it first for that reason.
struct FakeClock {
  CertCache::Clock::time_point now = CertCache::Clock::time_point(1000h);
  CertCache::NowFunc Func() {
    return [this] { return now; };
  }
};

TEST(CertCache, KeyIsSha256OfBytesThenPassword) {
  // SHA-256("abcdef"): the bytes and the password are joined without a separator.
  EXPECT_EQ(generateKey("abc", "def"), "bef57ec7f53a6d40beb640a780a639c83bc29ac8a9816f1fc6c5c6dcd93c4721");
  // Both pairs join to "abcdef", so moving the boundary between file and password does not change
  // the key.
  EXPECT_EQ(generateKey("abc", "def"), generateKey("abcd", "ef"));
  EXPECT_NE(generateKey("pfx", "senha1"), generateKey("pfx", "senha2"));
}

TEST(CertCache, EntryLivesThirtyMinutes) {
  FakeClock clock;
  CertCache c(30min, clock.Func());
  auto entry = std::make_shared<CertificadoPEM>();
  entry->CertPEM = "cert";
  c.Set("pfx", "senha", entry);
  // Set writes the expiry into the caller's own object, which the cache shares through the
  // pointer.
  EXPECT_EQ(entry->ExpiresAt, clock.now + 30min);

  ASSERT_NE(c.Get("pfx", "senha"), nullptr);
  EXPECT_EQ(c.Get("pfx", "senha")->CertPEM, "cert");
  EXPECT_EQ(c.Get("pfx", "outra"), nullptr);
  EXPECT_EQ(c.Get("outro", "senha"), nullptr);

  clock.now += 30min;
  EXPECT_NE(c.Get("pfx", "senha"), nullptr) << "exactly at ExpiresAt the entry still counts";
  clock.now += 1s;
  EXPECT_EQ(c.Get("pfx", "senha"), nullptr) << "expired entry must not be returned before cleanup";
  // Get hides an expired entry but leaves it stored; Size counts it until Cleanup removes it.
  EXPECT_EQ(c.Size(), 1u);
  c.Cleanup();
  EXPECT_EQ(c.Size(), 0u);
}

// Minutes on the fake clock: "a" is stored at 0 and again at 20, together with "b". At 45 the
// first lifetime of "a" would have ended (30), yet both live until 50. At 51 Cleanup removes the
// two.
TEST(CertCache, SetAgainRestartsLifetimeAndCleanupKeepsLiveEntries) {
  FakeClock clock;
  CertCache c(30min, clock.Func());
  c.Set("a", "s", std::make_shared<CertificadoPEM>());
  clock.now += 20min;
  c.Set("b", "s", std::make_shared<CertificadoPEM>());
  c.Set("a", "s", std::make_shared<CertificadoPEM>());
  clock.now += 25min;
  c.Cleanup();
  EXPECT_EQ(c.Size(), 2u);
  EXPECT_NE(c.Get("a", "s"), nullptr);
  clock.now += 6min;
  c.Cleanup();
  EXPECT_EQ(c.Size(), 0u);
}

TEST(CertCache, SetTTLAndClear) {
  FakeClock clock;
  CertCache c(30min, clock.Func());
  auto r = c.SetTTL(0s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "o tempo de vida do cache de certificados deve ser positivo");
  // The refused zero leaves the cache usable, and an entry stored after this call gets the new
  // one-minute lifetime, not the 30 minutes given at construction.
  ASSERT_TRUE(c.SetTTL(1min).has_value());
  auto e = std::make_shared<CertificadoPEM>();
  c.Set("a", "s", e);
  EXPECT_EQ(e->ExpiresAt, clock.now + 1min);
  c.Clear();
  EXPECT_EQ(c.Size(), 0u);
}

TEST(CertCache, ProcessCacheIsCreatedOnceUnderRacingCalls) {
  std::vector<CertCache*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector sized beforehand, so the writes need no
  // lock.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &GetCertCache(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<CertCache*>(seen.begin(), seen.end()).size(), 1u);
}

}  // namespace
}  // namespace tucano::cache

namespace tucano::cache {
namespace {

using namespace std::chrono_literals;

TEST(CertCache, HoldsAtMostItsCapacityEvictingTheLeastRecentlyUsed) {
  CertCache c(30min, CertCache::Clock::now, 3);
  for (const char* k : {"a", "b", "c"}) c.Set(k, "s", std::make_shared<CertificadoPEM>());
  ASSERT_NE(c.Get("a", "s"), nullptr);  // "a" is now used more recently than "b" and "c"
  c.Set("d", "s", std::make_shared<CertificadoPEM>());
  EXPECT_EQ(c.Size(), 3u);
  EXPECT_EQ(c.Get("b", "s"), nullptr) << "the least recently used entry goes";
  // These lookups count as uses too, so their order matters to the steps below: from oldest to
  // newest the entries are now "a", "c", "d", and storing "c" again makes that "a", "d", "c".
  EXPECT_NE(c.Get("a", "s"), nullptr);
  EXPECT_NE(c.Get("c", "s"), nullptr);
  EXPECT_NE(c.Get("d", "s"), nullptr);
  // Storing again under a present key replaces it and evicts nothing.
  c.Set("c", "s", std::make_shared<CertificadoPEM>());
  EXPECT_EQ(c.Size(), 3u);
  EXPECT_NE(c.Get("a", "s"), nullptr);
  EXPECT_NE(c.Get("d", "s"), nullptr);
  // "c" was stored again before "a" and "d" were looked up: it is now the least recently used.
  c.Set("e", "s", std::make_shared<CertificadoPEM>());
  EXPECT_EQ(c.Get("c", "s"), nullptr);
  EXPECT_NE(c.Get("e", "s"), nullptr);
}

TEST(CertCache, ProcessCacheHolds256Entries) {
  EXPECT_EQ(kCertCacheCapacity, 256u);
  CertCache c;
  // The same file with different trailing bytes is a new key each time.
  for (int i = 0; i < 1000; ++i) c.Set("PFX" + std::to_string(i), "s", std::make_shared<CertificadoPEM>());
  EXPECT_EQ(c.Size(), 256u);
  // Of keys 0 to 999 the last 256 remain, and 1000 - 256 = 744 is the oldest of them; 743 is the
  // newest one evicted.
  EXPECT_NE(c.Get("PFX999", "s"), nullptr);
  EXPECT_NE(c.Get("PFX744", "s"), nullptr);
  EXPECT_EQ(c.Get("PFX743", "s"), nullptr);
}

TEST(CertCache, ConcurrentLookupsAndStoresStayWithinCapacity) {
  CertCache c(30min, CertCache::Clock::now, 8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&c, t] {
      for (int i = 0; i < 500; ++i) {
        // The threads start at keys 0, 7, 14 and 1 and walk the same 20 keys, more than the 8
        // places, so they keep evicting one another's entries. Two threads may both miss a key and
        // both store it, as Get and Set are separate calls.
        const std::string key = std::to_string((t * 7 + i) % 20);
        if (!c.Get(key, "s")) c.Set(key, "s", std::make_shared<CertificadoPEM>());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(c.Size(), 8u);
}

}  // namespace
}  // namespace tucano::cache
