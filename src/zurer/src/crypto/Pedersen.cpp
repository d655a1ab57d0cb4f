/*
 * Wraps the zkp library's Pedersen operations on secp256k1: committing to an amount, deriving a
 * switched blinding factor, and adding or subtracting commitments and blinding factors. The
 * summing functions come in pairs: an outer one drops zero entries and answers an empty sum
 * itself, then hands the rest to an inner one that calls the library. Library calls go through the
 * shared PEDERSEN_CONTEXT, and a result other than 1 becomes a CryptoException. The free functions
 * at the end choose which blinding factor goes into a commitment.
 */
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/ConversionUtil.h>
#include <mw/exceptions/CryptoException.h>

namespace {

// Compressed form of the switch key J.
const uint8_t SWITCH_KEY[33] = {
    0x02, 0xb8, 0x60, 0xf5, 0x67, 0x95, 0xfc, 0x03, 0xf3, 0xc2, 0x16, 0x85, 0x38, 0x3d, 0x1b, 0x5a, 0x2f,
    0x29, 0x54, 0xf4, 0x9b, 0x7e, 0x39, 0x8b, 0x8d, 0x2a, 0x01, 0x93, 0x93, 0x36, 0x21, 0x15, 0x5f,
};

// The key is parsed on the first call and kept for the life of the program, so the returned
// reference stays valid. C++ makes this initialisation run once even when threads race; if parsing
// throws, the next call tries again.
const secp256k1_pubkey& SwitchKey()
{
    static const secp256k1_pubkey key = ToSecp256k1(PublicKey(std::vector<uint8_t>(SWITCH_KEY, SWITCH_KEY + 33)));
    return key;
}

// Keeps the order of the entries that remain. A list holding nothing but zeros comes back empty,
// which is what the callers test for.
template <typename T>
std::vector<T> NonZero(const std::vector<T>& values)
{
    std::vector<T> result;
    result.reserve(values.size());
    for (const T& value : values) {
        if (!value.IsZero()) result.push_back(value);
    }
    return result;
}

} // namespace

namespace PedersenOps {

Commitment Commit(uint64_t value, const BlindingFactor& blind)
{
    zkp_pedersen_commitment commitment;
    // Computes value*H + blind*G. The generator for the value comes first, so swapping the last
    // two arguments would give commitments that no longer match those made elsewhere. A blind at
    // or above the curve order makes the call fail.
    const int result = zkp_pedersen_commit(PEDERSEN_CONTEXT.Read()->Get(), &commitment, blind.data(), value,
                                           &zkp_generator_const_h, &zkp_generator_const_g);
    if (result != 1) throw CryptoException("Failed to create commitment.", "Commit");
    return ToCommitment(commitment);
}

Commitment Commit(uint64_t value)
{
    return Commit(value, BlindingFactor());
}

// The library adds to blind a hash taken over the plain commitment and blind*J. The result is
// fixed by blind and value together, so the same blind with another amount gives another factor.
BlindingFactor BlindSwitch(const BlindingFactor& blind, uint64_t value)
{
    const secp256k1_pubkey& switch_key = SwitchKey();
    BlindingFactor result;
    const int ok = zkp_blind_switch(PEDERSEN_CONTEXT.Read()->Get(), result.data(), blind.data(), value,
                                    &zkp_generator_const_h, &zkp_generator_const_g, &switch_key);
    if (ok != 1) throw CryptoException("secp256k1_blind_switch failed", "BlindSwitch");
    return result;
}

// Sums positive minus negative: {A, zero} and {B} become A - B. The default commitment is returned
// just when no entry is left after filtering; lists that merely cancel out, such as {A} and {A},
// still go to the library.
Commitment SumCommitments(const std::vector<Commitment>& positive, const std::vector<Commitment>& negative)
{
    const std::vector<Commitment> pos = NonZero(positive);
    const std::vector<Commitment> neg = NonZero(negative);
    if (pos.empty() && neg.empty()) return Commitment();
    return PedersenCommitSum(pos, neg);
}

Commitment PedersenCommitSum(const std::vector<Commitment>& positive, const std::vector<Commitment>& negative)
{
    const std::vector<zkp_pedersen_commitment> pos = ToSecp256k1(positive);
    const std::vector<zkp_pedersen_commitment> neg = ToSecp256k1(negative);

    // The library wants arrays of pointers, so pos and neg must stay alive and unchanged until the
    // sum is done.
    std::vector<const zkp_pedersen_commitment*> pos_refs;
    pos_refs.reserve(pos.size());
    for (const auto& c : pos) pos_refs.push_back(&c);
    std::vector<const zkp_pedersen_commitment*> neg_refs;
    neg_refs.reserve(neg.size());
    for (const auto& c : neg) neg_refs.push_back(&c);

    zkp_pedersen_commitment sum;
    const int result = zkp_pedersen_commit_sum(PEDERSEN_CONTEXT.Read()->Get(), &sum,
                                               pos_refs.empty() ? nullptr : pos_refs.data(), pos_refs.size(),
                                               neg_refs.empty() ? nullptr : neg_refs.data(), neg_refs.size());
    if (result != 1) throw CryptoException("secp256k1_pedersen_commit_sum error", "PedersenCommitSum");
    return ToCommitment(sum);
}

BlindingFactor SumBlindingFactors(const std::vector<BlindingFactor>& positive, const std::vector<BlindingFactor>& negative)
{
    const std::vector<BlindingFactor> pos = NonZero(positive);
    const std::vector<BlindingFactor> neg = NonZero(negative);
    if (pos.empty() && neg.empty()) return BlindingFactor();
    return PedersenBlindSum(pos, neg);
}

// Unlike SumBlindingFactors, passes zero entries on as they are.
BlindingFactor PedersenBlindSum(const std::vector<BlindingFactor>& positive, const std::vector<BlindingFactor>& negative)
{
    std::vector<const unsigned char*> refs;
    refs.reserve(positive.size() + negative.size());
    for (const BlindingFactor& b : positive) refs.push_back(b.data());
    for (const BlindingFactor& b : negative) refs.push_back(b.data());

    BlindingFactor result;
    // One array carries both lists, and the last argument tells where the negatives begin. With
    // two positives and one negative, refs holds three pointers and the count is 2, giving b0 + b1
    // - b2 modulo the curve order.
    const int ok = zkp_pedersen_blind_sum(PEDERSEN_CONTEXT.Read()->Get(), result.data(), refs.data(), refs.size(),
                                          positive.size());
    if (ok != 1) throw CryptoException("secp256k1_pedersen_blind_sum error", "PedersenBlindSum");
    return result;
}

} // namespace PedersenOps

Commitment CommitPlain(const BlindingFactor& blind, uint64_t amount)
{
    return PedersenOps::Commit(amount, blind);
}

// The commitment opens with the switched factor, not with blind. Whoever needs that factor later,
// for a sum or a proof, must call BlindSwitch with the same blind and the same amount.
Commitment CommitSwitched(const BlindingFactor& blind, uint64_t amount)
{
    const BlindingFactor switched = PedersenOps::BlindSwitch(blind, amount);
    return PedersenOps::Commit(amount, switched);
}

Commitment CommitTransparent(uint64_t amount)
{
    return PedersenOps::Commit(amount, BlindingFactor());
}
