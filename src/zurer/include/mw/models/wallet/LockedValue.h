#ifndef VORN_MW_MODELS_WALLET_LOCKEDVALUE_H
#define VORN_MW_MODELS_WALLET_LOCKEDVALUE_H

#include <mw/models/crypto/BigInteger.h>
#include <mw/wallet/LockedSecret.h>

#include <cstddef>
#include <cstring>

namespace mw {

// A secret key or blinding factor kept for long (in a wallet coin) in locked
// memory that is wiped when released. It converts to and from the plain value
// for the computations that take one; it serializes as the plain value does,
// as its raw bytes.
template <typename Value>
class LockedValue
{
public:
    static_assert(Value::SIZE == LockedSecret::SIZE, "a locked value holds 32 bytes");

    LockedValue() = default;
    LockedValue(const Value& value) : m_secret(value.data()) {}

    /** A plain copy for a computation; it wipes itself when it goes. */
    Value Get() const { return Value(BigInt<Value::SIZE>(m_secret.data())); }
    operator Value() const { return Get(); }

    const uint8_t* data() const noexcept { return m_secret.data(); }
    constexpr size_t size() const noexcept { return Value::SIZE; }

    bool operator==(const LockedValue& rhs) const { return m_secret == rhs.m_secret; }
    bool operator!=(const LockedValue& rhs) const { return !(*this == rhs); }
    bool operator==(const Value& rhs) const { return std::memcmp(data(), rhs.data(), Value::SIZE) == 0; }
    bool operator!=(const Value& rhs) const { return !(*this == rhs); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(m_secret.data()), Value::SIZE);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(reinterpret_cast<char*>(m_secret.data()), Value::SIZE);
    }

private:
    LockedSecret m_secret;
};

} // namespace mw

#endif // VORN_MW_MODELS_WALLET_LOCKEDVALUE_H
