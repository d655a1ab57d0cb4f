// Pedersen commitments: parsing 33-byte forms, committing to values, sums
// and conversion to public keys, in the curve module and the MWEB layer.
#include <test/fuzz/fuzz.h>

#include <mw/crypto/ConversionUtil.h>
#include <mw/crypto/Pedersen.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <zkp/zkp.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

static std::vector<uint8_t> ConsumeFixed(FuzzedDataProvider& provider, size_t n)
{
    std::vector<uint8_t> bytes = provider.ConsumeBytes<uint8_t>(n);
    bytes.resize(n, 0);
    return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static zkp_context* const ctx = zkp_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    FUZZ_ASSERT(ctx);
    FuzzedDataProvider provider(data, size);
    const std::vector<uint8_t> first = ConsumeFixed(provider, 33);
    const std::vector<uint8_t> second = ConsumeFixed(provider, 33);
    const std::vector<uint8_t> blind = ConsumeFixed(provider, 32);
    const uint64_t value = provider.ConsumeIntegral<uint64_t>();

    // A parsed commitment serializes to the bytes it came from.
    zkp_pedersen_commitment c1, c2;
    const bool ok1 = zkp_pedersen_commitment_parse(ctx, &c1, first.data()) == 1;
    const bool ok2 = zkp_pedersen_commitment_parse(ctx, &c2, second.data()) == 1;
    if (ok1) {
        unsigned char out[33];
        FUZZ_ASSERT(zkp_pedersen_commitment_serialize(ctx, out, &c1) == 1);
        FUZZ_ASSERT(std::memcmp(out, first.data(), 33) == 0);
        secp256k1_pubkey pubkey;
        FUZZ_ASSERT(zkp_pedersen_commitment_to_pubkey(ctx, &pubkey, &c1) == 1);
    }
    if (ok1 && ok2) {
        const zkp_pedersen_commitment* pos[] = {&c1};
        const zkp_pedersen_commitment* neg[] = {&c2};
        zkp_pedersen_commitment sum;
        // The difference is infinity exactly when both are the same point.
        const bool summed = zkp_pedersen_commit_sum(ctx, &sum, pos, 1, neg, 1) == 1;
        FUZZ_ASSERT(summed == (first != second));
    }

    // A fresh commitment parses back to itself.
    zkp_pedersen_commitment made;
    if (zkp_pedersen_commit(ctx, &made, blind.data(), value, &zkp_generator_const_h, &zkp_generator_const_g) == 1) {
        unsigned char out[33];
        FUZZ_ASSERT(zkp_pedersen_commitment_serialize(ctx, out, &made) == 1);
        zkp_pedersen_commitment parsed;
        FUZZ_ASSERT(zkp_pedersen_commitment_parse(ctx, &parsed, out) == 1);
        FUZZ_ASSERT(std::memcmp(&parsed, &made, sizeof(made)) == 0);
    }

    // The MWEB layer agrees with the module and reports failures as exceptions.
    const Commitment commitment1(first);
    const Commitment commitment2(second);
    bool converted = true;
    try {
        (void)ToSecp256k1(commitment1);
    } catch (const CryptoException&) {
        converted = false;
    }
    FUZZ_ASSERT(converted == ok1);
    try {
        (void)PedersenOps::SumCommitments({commitment1}, {commitment2});
    } catch (const CryptoException&) {
    }
    try {
        const Commitment committed = PedersenOps::Commit(value, BlindingFactor(blind));
        FUZZ_ASSERT(PedersenOps::SumCommitments({committed}, {}) == committed);
    } catch (const CryptoException&) {
    }
    try {
        (void)PedersenOps::BlindSwitch(BlindingFactor(blind), value);
    } catch (const CryptoException&) {
    }
    return 0;
}
