/*
 * Builds signed kernels and recovers the message and public key that verify an existing one.
 * CreateMwebKernel sets the feature bits from the fields it is given, commits to zero with the
 * blind and signs, while KernelSignedMessage repeats the hashing and key tweak from the stored
 * fields. Both share KernelSignatureMessage and StealthTweak, which keeps the two sides in step.
 */
#include <mw/models/tx/KernelBuilder.h>

#include <mw/common/Streams.h>
#include <mw/crypto/ConversionUtil.h>
#include <mw/crypto/Hasher.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Schnorr.h>
#include <mw/crypto/SecretKeys.h>

namespace {

// Presence decides each bit, not the amount: a fee of 0 still sets Fee. The peg-out list has no
// separate absent state, so an empty one counts as absent.
uint8_t KernelFeatures(const std::optional<SecretKey>& stealth_blind,
                       const std::optional<CAmount>& fee,
                       const std::optional<CAmount>& pegin_amount,
                       const std::vector<PegOutCoin>& pegouts,
                       const std::optional<int32_t>& lock_height)
{
    uint8_t features = 0;
    if (fee) features |= static_cast<uint8_t>(KernelFeature::Fee);
    if (pegin_amount) features |= static_cast<uint8_t>(KernelFeature::PegIn);
    if (!pegouts.empty()) features |= static_cast<uint8_t>(KernelFeature::PegOut);
    if (lock_height) features |= static_cast<uint8_t>(KernelFeature::HeightLock);
    if (stealth_blind) features |= static_cast<uint8_t>(KernelFeature::StealthExcess);
    return features;
}

// h = BLAKE3(Epub || X)
SecretKey StealthTweak(const PublicKey& excess_pubkey, const PublicKey& stealth_excess)
{
    return SecretKey(Blake3Hasher().Append(excess_pubkey.GetBigInt()).Append(stealth_excess.GetBigInt()).hash());
}

} // namespace

// Absent fields leave no trace of their own, and the features byte at the front tells the layouts
// apart. With the same excess, a kernel with only a fee of 5 and one with only a peg-in of 5
// differ here in that byte alone. The order of the fields is part of the message, so moving one
// invalidates existing signatures.
mw::Hash KernelSignatureMessage(uint8_t features,
                                const Commitment& excess,
                                const std::optional<PublicKey>& stealth_excess,
                                const std::optional<CAmount>& fee,
                                const std::optional<CAmount>& pegin_amount,
                                const std::vector<PegOutCoin>& pegouts,
                                const std::optional<int32_t>& lock_height,
                                const std::vector<uint8_t>& extra_data)
{
    Blake3Hasher hasher;
    mw::ser::WriteU8(hasher, features);
    excess.Serialize(hasher);
    if (fee) mw::ser::WriteVarInt(hasher, *fee);
    if (pegin_amount) mw::ser::WriteVarInt(hasher, *pegin_amount);
    if (!pegouts.empty()) {
        mw::ser::WriteList(hasher, pegouts, [](Blake3Hasher& h, const PegOutCoin& coin) { coin.Serialize(h); });
    }
    if (lock_height) mw::ser::WriteVarInt(hasher, *lock_height);
    if (stealth_excess) stealth_excess->Serialize(hasher);
    if (!extra_data.empty()) mw::ser::WriteBytes(hasher, extra_data);
    return hasher.hash();
}

Kernel CreateMwebKernel(const BlindingFactor& blind,
                        const std::optional<SecretKey>& stealth_blind,
                        const std::optional<CAmount>& fee,
                        const std::optional<CAmount>& pegin_amount,
                        const std::vector<PegOutCoin>& pegouts,
                        const std::optional<int32_t>& lock_height)
{
    const uint8_t features = KernelFeatures(stealth_blind, fee, pegin_amount, pegouts, lock_height);
    // A commitment to zero has only its blinding part, so it can be read as the public key of
    // blind. That is what lets blind act as the signing key.
    const Commitment excess = PedersenOps::Commit(0, blind);

    SecretKey signing_key(blind.GetBigInt());
    std::optional<PublicKey> stealth_excess;
    if (stealth_blind) {
        stealth_excess = PublicKeyOps::Calculate(*stealth_blind);
        const PublicKey excess_pubkey = ToPublicKey(excess);
        // The secret is h * blind + stealth_blind, so one signature proves knowledge of a
        // combination of both.
        signing_key = SecretKeyBuilder::From(signing_key)
                          .Mul(StealthTweak(excess_pubkey, *stealth_excess))
                          .Add(*stealth_blind)
                          .Total();
    }

    // The message has to be hashed before the return statement, which moves stealth_excess away.
    // Its empty extra data matches the empty extra data given to the Kernel.
    const mw::Hash message =
        KernelSignatureMessage(features, excess, stealth_excess, fee, pegin_amount, pegouts, lock_height, {});
    Signature signature = Schnorr::Sign(signing_key, message);
    return Kernel(features, fee, pegin_amount, pegouts, lock_height, std::move(stealth_excess), {}, excess,
                  std::move(signature));
}

SignedMessage KernelSignedMessage(const Kernel& kernel)
{
    const mw::Hash message = KernelSignatureMessage(kernel.GetFeatures(), kernel.GetExcess(), kernel.GetStealthExcess(),
                                                    kernel.GetFee(), kernel.GetPegIn(), kernel.GetPegOuts(),
                                                    kernel.GetLockHeight(), kernel.GetExtraData());
    PublicKey public_key = ToPublicKey(kernel.GetExcess());
    if (kernel.GetStealthExcess()) {
        const PublicKey& stealth_excess = *kernel.GetStealthExcess();
        // The tweak is hashed over the plain excess key, so it must be computed before public_key
        // takes its new value, as it is here.
        public_key = PublicKeyOps::TweakAdd(public_key, StealthTweak(public_key, stealth_excess), stealth_excess);
    }
    return SignedMessage(message, std::move(public_key), kernel.GetSignature());
}
