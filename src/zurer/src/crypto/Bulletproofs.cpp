/*
 * Makes and batch-checks 64-bit bulletproof range proofs with the zkp library. Generate proves on
 * a per-thread context and takes the shared RANGE_PROOF_CONTEXT just for its generators, while
 * VerifyBatch runs on the shared context itself. VerifyBatch first drops the proofs that
 * RANGE_PROOF_CACHE already holds, checks the rest in one library call and caches the batch when
 * it passes. Generate does not fill that cache, so a new proof still gets a full check the first
 * time.
 */
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/ConversionUtil.h>
#include <mw/crypto/Random.h>
#include <mw/exceptions/CryptoException.h>
#include <support/cleanse.h>

#include <fmt/format.h>

namespace {
constexpr size_t SCRATCH_SPACE_SIZE = 256 * 1024 * 1024;

/** This thread's own context for proving, re-seeded for each proof, so that
 *  proofs made at once on several threads do not wait for one another (the
 *  shared generators are only read). */
zkp_context* ProverContext()
{
    struct Owned {
        zkp_context* ctx = zkp_context_create(Context::FLAGS);
        ~Owned()
        {
            if (ctx) zkp_context_destroy(ctx);
        }
    };
    thread_local Owned owned;
    if (!owned.ctx) throw CryptoException("Context creation failed.", "Generate");
    unsigned char seed[32];
    mw::FillStrongRandomBytes(seed, sizeof(seed));
    const int result = zkp_context_randomize(owned.ctx, seed);
    // Wiped before the result is looked at, so the seed is also cleared when the throw below is
    // taken.
    memory_cleanse(seed, sizeof(seed));
    if (result != 1) throw CryptoException("Context randomization failed.", "Generate");
    return owned.ctx;
}
} // namespace

RangeProof::CPtr Bulletproofs::Generate(uint64_t amount,
                                        const SecretKey& blind,
                                        const SecretKey& privateNonce,
                                        const SecretKey& rewindNonce,
                                        const BigInt<20>& proofMessage,
                                        const std::vector<uint8_t>& extraData)
{
    std::vector<uint8_t> proof(RangeProof::SIZE, 0);
    // Goes in as the room in the buffer and comes back as the bytes written, which is why the
    // proof is resized at the end.
    size_t length = proof.size();
    int result;
    {
        zkp_context* ctx = ProverContext();
        Reader<Context> context = RANGE_PROOF_CONTEXT.Read();
        zkp_scratch_space* scratch = zkp_scratch_space_create(ctx, SCRATCH_SPACE_SIZE);
        const unsigned char* blinds[1] = {blind.data()};
        // One commitment (the 1) over 64 bits: the proof shows that amount lies in 0 to 2^64 - 1,
        // the null minimum meaning zero. extraData is bound into the proof, so VerifyBatch must be
        // given the same bytes; proofMessage can be recovered with rewindNonce.
        result = zkp_bulletproof_rangeproof_prove(ctx, scratch, context->GetGenerators(), proof.data(), &length,
                                                  nullptr, nullptr, nullptr, &amount, nullptr, blinds, nullptr, 1,
                                                  &zkp_generator_const_h, 64, rewindNonce.data(), privateNonce.data(),
                                                  extraData.empty() ? nullptr : extraData.data(), extraData.size(),
                                                  proofMessage.data());
        zkp_scratch_space_destroy(scratch);
    }
    if (result != 1) {
        throw CryptoException(fmt::format("secp256k1_bulletproof_rangeproof_prove failed with error: {}", result), "Generate");
    }
    proof.resize(length);
    return std::make_shared<const RangeProof>(std::move(proof));
}

bool Bulletproofs::VerifyBatch(const std::vector<ProofData>& rangeProofs)
{
    std::vector<zkp_pedersen_commitment> commitments;
    std::vector<const unsigned char*> proofs;
    std::vector<const unsigned char*> extra_data;
    std::vector<size_t> extra_data_lens;
    commitments.reserve(rangeProofs.size());
    proofs.reserve(rangeProofs.size());
    extra_data.reserve(rangeProofs.size());
    extra_data_lens.reserve(rangeProofs.size());

    // Iterates by reference because the pointers collected below point into the caller's entries
    // and must stay valid until the verify call.
    for (const ProofData& entry : rangeProofs) {
        {
            Writer<RangeProofCache> cache = RANGE_PROOF_CACHE.Write();
            // A hit needs the whole entry to be equal, not just the commitment, since the same
            // commitment can come with another proof or other extra data. The continue skips all
            // four arrays, which keeps them aligned by index: three entries with one cached leave
            // two elements in each.
            if (cache->Contains(entry.commitment) && cache->Get(entry.commitment) == entry) continue;
            // Throws CryptoException for a commitment that does not parse, so a malformed entry
            // surfaces as an exception and not as a false result.
            commitments.push_back(ToSecp256k1(entry.commitment));
        }
        proofs.push_back(entry.pRangeProof->data());
        extra_data.push_back(entry.extraData.empty() ? nullptr : entry.extraData.data());
        extra_data_lens.push_back(entry.extraData.size());
    }
    // Reached with an empty batch or when each entry was cached; both count as valid.
    if (proofs.empty()) return true;

    std::vector<const zkp_pedersen_commitment*> commitment_refs;
    commitment_refs.reserve(commitments.size());
    // Pointers are taken once commitments is complete, as a later push_back could move its
    // elements.
    for (const auto& commitment : commitments) commitment_refs.push_back(&commitment);
    const std::vector<zkp_generator> value_generators(proofs.size(), zkp_generator_const_h);

    int result;
    {
        Reader<Context> context = RANGE_PROOF_CONTEXT.Read();
        zkp_scratch_space* scratch = zkp_scratch_space_create(context->Get(), SCRATCH_SPACE_SIZE);
        result = zkp_bulletproof_rangeproof_verify_multi(context->Get(), scratch, context->GetGenerators(), proofs.data(),
                                                         proofs.size(), RangeProof::SIZE, nullptr, commitment_refs.data(),
                                                         1, 64, value_generators.data(), extra_data.data(),
                                                         extra_data_lens.data());
        zkp_scratch_space_destroy(scratch);
    }
    // One bad proof fails the whole call without telling which, and nothing from the batch is
    // cached.
    if (result != 1) return false;

    Writer<RangeProofCache> cache = RANGE_PROOF_CACHE.Write();
    for (const ProofData& entry : rangeProofs) cache->Put(entry.commitment, entry);
    return true;
}
