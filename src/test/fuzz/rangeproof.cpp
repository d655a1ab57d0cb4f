// Bulletproof range proofs: verification of arbitrary proof bytes against a
// commitment and extra data, in the curve module and through the MWEB batch
// verifier with its cache.
#include <test/fuzz/fuzz.h>

#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/ProofData.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/RangeProof.h>
#include <zkp/zkp.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static zkp_context* const ctx = zkp_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    static zkp_bulletproof_generators* const gens = zkp_bulletproof_generators_create(ctx, &zkp_generator_const_g, 256);
    FUZZ_ASSERT(ctx && gens);
    FuzzedDataProvider provider(data, size);
    std::vector<uint8_t> commit_bytes = provider.ConsumeBytes<uint8_t>(33);
    commit_bytes.resize(33, 0);
    std::vector<uint8_t> proof = provider.ConsumeBytes<uint8_t>(RangeProof::SIZE);
    proof.resize(RangeProof::SIZE, 0);
    // Proofs of other lengths are refused by the module; try one now and then.
    const size_t plen = provider.ConsumeBool() ? RangeProof::SIZE : provider.ConsumeIntegralInRange<size_t>(0, RangeProof::SIZE);
    const std::vector<uint8_t> extra = provider.ConsumeRemainingBytes<uint8_t>();

    bool module_ok = false;
    zkp_pedersen_commitment commit;
    if (zkp_pedersen_commitment_parse(ctx, &commit, commit_bytes.data()) == 1) {
        zkp_scratch_space* scratch = zkp_scratch_space_create(ctx, 1 << 20);
        FUZZ_ASSERT(scratch);
        module_ok = zkp_bulletproof_rangeproof_verify(ctx, scratch, gens, proof.data(), plen, nullptr, &commit, 1, 64,
                                                      &zkp_generator_const_h, extra.empty() ? nullptr : extra.data(),
                                                      extra.size()) == 1;
        zkp_scratch_space_destroy(scratch);
    }
    if (plen != RangeProof::SIZE) FUZZ_ASSERT(!module_ok);

    const ProofData entry{Commitment(commit_bytes), std::make_shared<const RangeProof>(std::vector<uint8_t>(proof)), extra};
    bool batch_ok = false;
    try {
        batch_ok = Bulletproofs::VerifyBatch({entry});
    } catch (const CryptoException&) {
        // An unparseable commitment.
    }
    if (plen == RangeProof::SIZE) FUZZ_ASSERT(batch_ok == module_ok);
    return 0;
}
