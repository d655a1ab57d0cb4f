#ifndef VORN_MW_MODELS_WALLET_COIN_H
#define VORN_MW_MODELS_WALLET_COIN_H

#include <amount.h>
#include <mw/common/Streams.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/wallet/LockedValue.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <ios>
#include <optional>

namespace mw {

// Address indexes of the MWEB keychain. Receive addresses follow the first two.
constexpr uint32_t INDEX_CHANGE = 0;
constexpr uint32_t INDEX_PEGIN = 1;
// The output pays a key from outside the keychain; its private key is in the key store.
constexpr uint32_t INDEX_CUSTOM_KEY = 0xFFFFFFFE;
// The output is not recognised as the wallet's.
constexpr uint32_t INDEX_UNKNOWN = 0xFFFFFFFF;

// The wallet's record of an MWEB output it owns or created. Its secrets (the
// spend key, the blinding factor and the shared secret) are held in locked memory.
struct Coin : public Traits::ISerializable {
    static constexpr uint8_t VERSION = 2;
    static constexpr uint32_t UNKNOWN_INDEX = INDEX_UNKNOWN;

    uint32_t address_index{UNKNOWN_INDEX};
    std::optional<LockedValue<SecretKey>> spend_key;
    std::optional<LockedValue<BlindingFactor>> blind;
    CAmount amount{0};
    mw::Hash output_id;
    std::optional<SecretKey> sender_key;
    std::optional<StealthAddress> address;
    std::optional<LockedValue<SecretKey>> shared_secret;

    bool IsMine() const noexcept { return address_index != INDEX_UNKNOWN; }
    bool IsChange() const noexcept { return address_index == INDEX_CHANGE; }

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        mw::ser::WriteU8(s, VERSION);
        mw::ser::WriteVarInt(s, address_index);
        WriteOptional(s, spend_key);
        WriteOptional(s, blind);
        mw::ser::WriteVarInt(s, amount);
        output_id.Serialize(s);
        WriteOptional(s, sender_key);
        WriteOptional(s, address);
        WriteOptional(s, shared_secret);
    }

    // Reads any coin version up to VERSION; fields a version lacks stay absent.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        *this = Coin{};
        const uint8_t version = mw::ser::ReadU8(s);
        if (version > VERSION) throw std::ios_base::failure("Unsupported Coin version");
        address_index = mw::ser::ReadVarIntAs<uint32_t>(s);
        ReadOptional(s, spend_key);
        ReadOptional(s, blind);
        amount = mw::ser::ReadVarIntAs<CAmount>(s);
        output_id.Unserialize(s);
        if (version >= 1) {
            ReadOptional(s, sender_key);
            ReadOptional(s, address);
        }
        if (version >= 2) ReadOptional(s, shared_secret);
    }

private:
    // Only a presence byte of 1 announces a value.
    template <typename Stream, typename T>
    static void ReadOptional(Stream& s, std::optional<T>& value)
    {
        value.reset();
        if (mw::ser::ReadU8(s) != 1) return;
        T v;
        v.Unserialize(s);
        value = std::move(v);
    }

    template <typename Stream, typename T>
    static void WriteOptional(Stream& s, const std::optional<T>& value)
    {
        mw::ser::WriteU8(s, value ? 1 : 0);
        if (value) value->Serialize(s);
    }
};

} // namespace mw

#endif // VORN_MW_MODELS_WALLET_COIN_H
