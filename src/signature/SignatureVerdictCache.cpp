#include "signature/SignatureVerdictCache.h"

#include <atomic>
#include <cstring>
#include <utility>

SignatureVerdictCache::SignatureVerdictCache(size_t capacity) : capacity_(capacity ? capacity : 1) {}

bool SignatureVerdictCache::Key::operator==(const Key& other) const
{
    return std::memcmp(bytes, other.bytes, sizeof(bytes)) == 0;
}

size_t SignatureVerdictCache::KeyHash::operator()(const Key& key) const
{
    // The key is a digest: any of its words is spread evenly already.
    size_t value = 0;
    std::memcpy(&value, key.bytes, sizeof(value));
    return value;
}

SignatureVerdictCache::Key SignatureVerdictCache::MakeKey(const Digest& digest)
{
    Key key;
    std::memcpy(key.bytes, digest, sizeof(key.bytes));
    return key;
}

bool SignatureVerdictCache::Find(const Digest& digest, RememberedVerdict* out)
{
    try {
        ScopedLock hold(&lock_);
        const auto found = index_.find(MakeKey(digest));
        if (found == index_.end()) {
            return false;
        }
        RememberedVerdict copy = found->second->verdict;
        order_.splice(order_.begin(), order_, found->second);
        *out = std::move(copy);
        return true;
    } catch (...) {  // the name could not be copied: as if nothing were remembered
        return false;
    }
}

void SignatureVerdictCache::Remember(const Digest& digest, const RememberedVerdict& verdict)
{
    try {
        ScopedLock hold(&lock_);
        const Key key = MakeKey(digest);
        const auto found = index_.find(key);
        if (found != index_.end()) {
            // Copied whole before it replaces the old verdict: a copy of the name
            // that fails leaves the old entry as it was, never half of each.
            RememberedVerdict copy = verdict;
            found->second->verdict = std::move(copy);
            order_.splice(order_.begin(), order_, found->second);
            return;
        }
        order_.push_front(Entry{key, verdict});
        try {
            index_.emplace(key, order_.begin());
        } catch (...) {  // the list and the index stay one: undo the insert, then fail as thrown
            order_.pop_front();
            throw;
        }
        while (order_.size() > capacity_) {
            index_.erase(order_.back().key);
            order_.pop_back();
        }
    } catch (...) {  // out of memory: this verdict is simply not remembered
    }
}

void SignatureVerdictCache::Clear()
{
    ScopedLock hold(&lock_);
    index_.clear();
    order_.clear();
}

size_t SignatureVerdictCache::Size()
{
    ScopedLock hold(&lock_);
    return order_.size();
}

namespace {

std::atomic<SignatureVerdictCache*> g_cache{nullptr};

TROLockerCSEx& CacheLock()
{
    static TROLockerCSEx lock;
    return lock;
}

}  // namespace

SignatureVerdictCache* GetSignatureVerdictCache()
{
    SignatureVerdictCache* cache = g_cache.load(std::memory_order_acquire);
    if (cache != nullptr) {
        return cache;
    }
    ScopedLock hold(&CacheLock());
    cache = g_cache.load(std::memory_order_relaxed);
    if (cache == nullptr) {
        try {
            cache = new SignatureVerdictCache();
        } catch (...) {  // no cache for want of memory: every check asks the system
            cache = nullptr;
        }
        g_cache.store(cache, std::memory_order_release);
    }
    return cache;
}
