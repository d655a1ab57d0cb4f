// Bulletproof range proofs, in two modes chosen by the input's last byte:
// - mutation: changes to one of a few valid proofs (byte xors, 32-byte fields
//   overwritten or exchanged, the extra data or commitment changed). The
//   result must verify exactly when nothing but the unused flag bits
//   changed (those are ignored).
// - arbitrary: any proof bytes against any commitment and extra data.
// Either way the curve module and the MWEB batch verifier with its cache
// must give the same answer.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/ProofData.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/RangeProof.h>
#include <zkp/zkp.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t PROOF_SIZE = ZKP_BULLETPROOF_RANGEPROOF_SIZE;

struct Env {
    zkp_context* ctx = zkp_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    zkp_bulletproof_generators* gens = zkp_bulletproof_generators_create(ctx, &zkp_generator_const_g, 256);
};

Env& E()
{
    static Env env;
    FUZZ_ASSERT(env.ctx && env.gens);
    return env;
}

/** A valid proof with what it was made for. */
struct Base {
    std::vector<uint8_t> commit; // 33 bytes
    std::vector<uint8_t> proof;
    std::vector<uint8_t> extra; // empty = absent, as the MWEB code passes it
};

Base MakeBase(uint64_t value, uint8_t seed, size_t extra_len)
{
    Base b;
    std::array<unsigned char, 32> blind, nonce, priv;
    blind.fill(seed);
    nonce.fill(uint8_t(seed + 1));
    priv.fill(uint8_t(seed + 2));
    for (size_t i = 0; i < extra_len; ++i) b.extra.push_back(uint8_t(seed * 7 + i));
    zkp_pedersen_commitment c;
    FUZZ_ASSERT(zkp_pedersen_commit(E().ctx, &c, blind.data(), value, &zkp_generator_const_h, &zkp_generator_const_g) == 1);
    b.commit.resize(33);
    FUZZ_ASSERT(zkp_pedersen_commitment_serialize(E().ctx, b.commit.data(), &c) == 1);
    b.proof.resize(PROOF_SIZE);
    size_t len = PROOF_SIZE;
    const unsigned char* blinds[] = {blind.data()};
    unsigned char message[20] = {seed};
    FUZZ_ASSERT(zkp_bulletproof_rangeproof_prove(E().ctx, nullptr, E().gens, b.proof.data(), &len, nullptr, nullptr,
                                                 nullptr, &value, nullptr, blinds, nullptr, 1, &zkp_generator_const_h,
                                                 64, nonce.data(), priv.data(),
                                                 b.extra.empty() ? nullptr : b.extra.data(), b.extra.size(),
                                                 message) == 1);
    return b;
}

const std::vector<Base>& Bases()
{
    static const std::vector<Base> bases = {MakeBase(0, 0x11, 0), MakeBase(1000, 0x21, 66),
                                            MakeBase(UINT64_MAX, 0x31, 1)};
    return bases;
}

/** Bits the verifier reads: all but bits 4..7 of byte 64 and bits 2..7 of byte 354. */
uint8_t UsedBits(size_t pos)
{
    if (pos == 64) return 0x0f;
    if (pos == 354) return 0x03;
    return 0xff;
}

/** The curve module's answer and the MWEB batch verifier's, which must agree. */
bool Verify(const std::vector<uint8_t>& commit_bytes, const std::vector<uint8_t>& proof, size_t plen,
            const std::vector<uint8_t>& extra)
{
    bool module_ok = false;
    zkp_pedersen_commitment commit;
    if (zkp_pedersen_commitment_parse(E().ctx, &commit, commit_bytes.data()) == 1) {
        zkp_scratch_space* scratch = zkp_scratch_space_create(E().ctx, 1 << 20);
        FUZZ_ASSERT(scratch);
        module_ok = zkp_bulletproof_rangeproof_verify(E().ctx, scratch, E().gens, proof.data(), plen, nullptr, &commit,
                                                      1, 64, &zkp_generator_const_h,
                                                      extra.empty() ? nullptr : extra.data(), extra.size()) == 1;
        zkp_scratch_space_destroy(scratch);
    }
    if (plen != PROOF_SIZE) {
        FUZZ_ASSERT(!module_ok);
        return false;
    }
    const ProofData entry{Commitment(commit_bytes), std::make_shared<const RangeProof>(std::vector<uint8_t>(proof)), extra};
    bool batch_ok = false;
    try {
        batch_ok = Bulletproofs::VerifyBatch({entry});
    } catch (const CryptoException&) {
        // An unparseable commitment.
    }
    FUZZ_ASSERT(batch_ok == module_ok);
    return module_ok;
}

void Mutate(FuzzedDataProvider& provider)
{
    const Base& base = Bases()[provider.ConsumeIntegralInRange<size_t>(0, Bases().size() - 1)];
    std::vector<uint8_t> proof = base.proof, commit = base.commit, extra = base.extra;
    for (int op = 0; op < 8 && provider.remaining_bytes() > 0; ++op) {
        switch (provider.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: { // xor one byte
            const size_t pos = provider.ConsumeIntegralInRange<size_t>(0, PROOF_SIZE - 1);
            proof[pos] ^= provider.ConsumeIntegral<uint8_t>();
            break;
        }
        case 1: { // overwrite 32 bytes at any offset
            const size_t pos = provider.ConsumeIntegralInRange<size_t>(0, PROOF_SIZE - 32);
            std::vector<uint8_t> bytes = provider.ConsumeBytes<uint8_t>(32);
            std::copy(bytes.begin(), bytes.end(), proof.begin() + pos);
            break;
        }
        case 2: { // exchange two 32-byte fields of the layout (scalars, x coordinates)
            static const size_t FIELDS[] = {0, 32, 65, 97, 129, 161, 193, 225, 257, 289, 321, 355, 387, 419, 451, 483,
                                            515, 547, 579, 611, 643};
            constexpr size_t N = sizeof(FIELDS) / sizeof(FIELDS[0]);
            const size_t a = FIELDS[provider.ConsumeIntegralInRange<size_t>(0, N - 1)];
            const size_t b = FIELDS[provider.ConsumeIntegralInRange<size_t>(0, N - 1)];
            std::swap_ranges(proof.begin() + a, proof.begin() + a + 32, proof.begin() + b);
            break;
        }
        case 3: // other extra data
            extra = provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 80));
            break;
        case 4: // another base's commitment
            commit = Bases()[provider.ConsumeIntegralInRange<size_t>(0, Bases().size() - 1)].commit;
            break;
        }
    }
    bool changed = commit != base.commit || extra != base.extra;
    for (size_t i = 0; i < PROOF_SIZE; ++i) changed |= ((proof[i] ^ base.proof[i]) & UsedBits(i)) != 0;
    FUZZ_ASSERT(Verify(commit, proof, PROOF_SIZE, extra) == !changed);
}

void Arbitrary(FuzzedDataProvider& provider)
{
    std::vector<uint8_t> commit_bytes = provider.ConsumeBytes<uint8_t>(33);
    commit_bytes.resize(33, 0);
    std::vector<uint8_t> proof = provider.ConsumeBytes<uint8_t>(PROOF_SIZE);
    proof.resize(PROOF_SIZE, 0);
    // Proofs of other lengths are refused by the module; try one now and then.
    const size_t plen = provider.ConsumeBool() ? PROOF_SIZE : provider.ConsumeIntegralInRange<size_t>(0, PROOF_SIZE);
    const std::vector<uint8_t> extra = provider.ConsumeRemainingBytes<uint8_t>();
    (void)Verify(commit_bytes, proof, plen, extra);
}

/** Input bytes for the provider: byte strings `front` from the front, `back` (integers, read last byte first) from the back. */
std::vector<uint8_t> Layout(std::vector<uint8_t> front, const std::vector<uint8_t>& back)
{
    front.insert(front.end(), back.rbegin(), back.rend());
    return front;
}

FuzzSeeds MakeSeeds()
{
    const Base& b0 = Bases()[0];
    const Base& b1 = Bases()[1];
    FuzzSeeds seeds;
    // Arbitrary mode (last byte odd): commitment, proof, extra data; the length flag from the back.
    auto arbitrary = [](const Base& b) {
        std::vector<uint8_t> front = b.commit;
        front.insert(front.end(), b.proof.begin(), b.proof.end());
        front.insert(front.end(), b.extra.begin(), b.extra.end());
        return Layout(front, {0x01, 0x01});
    };
    seeds.emplace_back("arbitrary_valid_no_extra", arbitrary(b0));
    seeds.emplace_back("arbitrary_valid_with_extra", arbitrary(b1));
    // Mutation mode (last byte even): base, then operations; integers are read from the back.
    // Provider ranges map one byte v to min + v % (max - min + 1) for these small ranges.
    // Byte positions (0..674) take two bytes, high byte first.
    seeds.emplace_back("mutate_unused_flag_bits", Layout({}, {0x00, 0x01, 0x00, 0x00, 64, 0xf0}));
    seeds.emplace_back("mutate_flip_a1", Layout({}, {0x00, 0x02, 0x00, 0x00, 230, 0x01}));
    seeds.emplace_back("mutate_swap_a1_b1", Layout({}, {0x00, 0x00, 0x02, 7, 9}));
    seeds.emplace_back("mutate_other_extra", Layout({0x01, 0x02, 0x03}, {0x00, 0x01, 0x03, 3}));
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    FuzzedDataProvider provider(data, size);
    if (provider.ConsumeBool()) {
        Arbitrary(provider);
    } else {
        Mutate(provider);
    }
    return 0;
}
