#pragma once

// Outcomes of the system's signature check, remembered for the process's lifetime
// by the SHA-256 of the checked file's whole content, so that a later pass over
// unchanged files does not ask the system again. A changed byte is another key.
// Bounded: when full, the entry used least recently goes. Held in memory only.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "common/Locks.h"
#include "signature/Sha256.h"

struct RememberedVerdict {
    bool trusted;
    long result;
    std::wstring signerName;  // the certificate name the check verified
};

class SignatureVerdictCache {
public:
    using Digest = uint8_t[kSha256DigestSize];
    static constexpr size_t kDefaultCapacity = 16384;

    explicit SignatureVerdictCache(size_t capacity = kDefaultCapacity);

    // True with the verdict remembered for the content digest, which becomes the
    // most recently used; false (out untouched) when none is. Never throws.
    bool Find(const Digest& digest, RememberedVerdict* out);

    // Remembers (or replaces) the verdict for the digest, dropping the least
    // recently used entry when the cache is full. Should memory run out, nothing
    // is remembered. Never throws.
    void Remember(const Digest& digest, const RememberedVerdict& verdict);

    // Forgets every verdict, so that each file is checked by the system again.
    void Clear();

    size_t Size();

private:
    struct Key {
        uint8_t bytes[kSha256DigestSize];
        bool operator==(const Key& other) const;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct Entry {
        Key key;
        RememberedVerdict verdict;
    };
    using Order = std::list<Entry>;  // most recently used first

    static Key MakeKey(const Digest& digest);

    size_t capacity_;
    TROLockerCS lock_;
    Order order_;
    std::unordered_map<Key, Order::iterator, KeyHash> index_;
};

// The process's cache, made on first use; null when it cannot be made (the
// check is then asked every time).
SignatureVerdictCache* GetSignatureVerdictCache();
