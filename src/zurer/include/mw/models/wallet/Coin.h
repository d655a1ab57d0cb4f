#ifndef VORN_MW_MODELS_WALLET_COIN_H
#define VORN_MW_MODELS_WALLET_COIN_H

#include <amount.h>
#include <mw/common/Streams.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <optional>

namespace mw {

// The wallet's record of an MWEB output it owns.
struct Coin : public Traits::ISerializable {
    static constexpr uint8_t VERSION = 2;
    static constexpr uint32_t UNKNOWN_INDEX = 0xFFFFFFFF;

    uint32_t address_index{UNKNOWN_INDEX};
    std::optional<SecretKey> key;
    std::optional<BlindingFactor> blind;
    CAmount amount{0};
    mw::Hash output_id;
    std::optional<SecretKey> sender_key;
    std::optional<StealthAddress> address;
    std::optional<SecretKey> shared_secret;

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        mw::ser::WriteU8(s, VERSION);
        mw::ser::WriteVarInt(s, address_index);
        WriteOptional(s, key);
        WriteOptional(s, blind);
        mw::ser::WriteVarInt(s, amount);
        output_id.Serialize(s);
        WriteOptional(s, sender_key);
        WriteOptional(s, address);
        WriteOptional(s, shared_secret);
    }

private:
    template <typename Stream, typename T>
    static void WriteOptional(Stream& s, const std::optional<T>& value)
    {
        mw::ser::WriteU8(s, value ? 1 : 0);
        if (value) value->Serialize(s);
    }
};

} // namespace mw

#endif // VORN_MW_MODELS_WALLET_COIN_H
