#ifndef VORN_MW_WALLET_LOCKEDSECRET_H
#define VORN_MW_WALLET_LOCKEDSECRET_H

#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>
#include <support/allocators/secure.h>
#include <support/cleanse.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mw {

// A 32-byte secret (key, blind or scalar) held in locked memory and wiped
// when released. It has no text form, so it cannot end up in a log line.
class LockedSecret
{
public:
    static constexpr size_t SIZE = 32;

    LockedSecret() : m_bytes(SIZE, 0) {}
    explicit LockedSecret(const uint8_t* bytes) : m_bytes(bytes, bytes + SIZE) {}
    explicit LockedSecret(const SecretKey& key) : LockedSecret(key.data()) {}
    explicit LockedSecret(const BlindingFactor& blind) : LockedSecret(blind.data()) {}
    // A moved-from secret keeps its size (and its bytes until released), so it stays usable.
    LockedSecret(const LockedSecret& other) = default;
    LockedSecret(LockedSecret&& other) : m_bytes(other.m_bytes) {}
    LockedSecret& operator=(const LockedSecret& other) = default;
    LockedSecret& operator=(LockedSecret&& other) { return *this = static_cast<const LockedSecret&>(other); }

    uint8_t* data() noexcept { return m_bytes.data(); }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    constexpr size_t size() const noexcept { return SIZE; }

    bool IsZero() const noexcept
    {
        uint8_t acc = 0;
        for (uint8_t b : m_bytes) acc |= b;
        return acc == 0;
    }

    // Overwrites the secret with zeros; the buffer stays usable.
    void Wipe() noexcept { memory_cleanse(m_bytes.data(), m_bytes.size()); }

    // Short-lived copies for the library calls; they wipe themselves too.
    SecretKey ToSecretKey() const { return SecretKey(std::vector<uint8_t>(m_bytes.begin(), m_bytes.end())); }
    BlindingFactor ToBlindingFactor() const { return BlindingFactor(std::vector<uint8_t>(m_bytes.begin(), m_bytes.end())); }

    bool operator==(const LockedSecret& rhs) const noexcept { return std::equal(m_bytes.begin(), m_bytes.end(), rhs.m_bytes.begin()); }
    bool operator!=(const LockedSecret& rhs) const noexcept { return !(*this == rhs); }

private:
    std::vector<uint8_t, LockedMemoryAllocator<uint8_t>> m_bytes;
};

} // namespace mw

#endif // VORN_MW_WALLET_LOCKEDSECRET_H
