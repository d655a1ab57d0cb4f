/*
 * Stands between callers and the curve library and counts the calls that pass. Each __wrap_
 * function adds one to an atomic counter, hands its arguments unchanged to the matching __real_
 * function and returns that function's result, so behaviour stays the same. The zkp_calls
 * functions read the counters. These are shared by the whole process and nothing here resets them,
 * so a test reads a counter before and after the work and compares the difference. The __real_
 * names exist only when the linker is told to wrap each of these functions.
 */
#include <test/util/zkp_call_counter.h>

#include <zkp/zkp.h>

#include <atomic>

namespace {
// Atomic, so that no count is lost when several threads verify at once. Two wrappers add to this
// one: the batch and the single verification.
std::atomic<uint64_t> g_schnorr_calls{0};
std::atomic<uint64_t> g_range_proof_calls{0};
std::atomic<uint64_t> g_key_multiplications{0};
std::atomic<uint64_t> g_commitment_parses{0};
std::atomic<uint64_t> g_commitment_sums{0};
} // namespace

// The value is a snapshot. A call is counted on entry, so one still running on another thread is
// already included.
uint64_t zkp_calls::SchnorrVerifications() { return g_schnorr_calls.load(); }
uint64_t zkp_calls::RangeProofVerifications() { return g_range_proof_calls.load(); }
uint64_t zkp_calls::KeyMultiplications() { return g_key_multiplications.load(); }
uint64_t zkp_calls::CommitmentParses() { return g_commitment_parses.load(); }
uint64_t zkp_calls::CommitmentSums() { return g_commitment_sums.load(); }

// The linker's --wrap turns references to f into __wrap_f and gives the
// original as __real_f.
extern "C" {

// These declarations must agree with the library's own. Names with C linkage carry no parameter
// types, so the linker would not notice a difference.
int __real_zkp_schnorrsig_verify_batch(const zkp_context* ctx, zkp_scratch_space* scratch,
                                       const zkp_schnorrsig* const* sigs, const unsigned char* const* msgs32,
                                       const secp256k1_pubkey* const* pubkeys, size_t n);
int __real_zkp_aggsig_verify_single(const zkp_context* ctx, const unsigned char* sig64, const unsigned char* msg32,
                                    const secp256k1_pubkey* pubnonce, const secp256k1_pubkey* pubkey,
                                    const secp256k1_pubkey* pubkey_total, const secp256k1_pubkey* extra_pubkey,
                                    int is_partial);
int __real_zkp_bulletproof_rangeproof_verify_multi(
    const zkp_context* ctx, zkp_scratch_space* scratch, const zkp_bulletproof_generators* gens,
    const unsigned char* const* proof, size_t n_proofs, size_t plen, const uint64_t* const* min_value,
    const zkp_pedersen_commitment* const* commit, size_t n_commits, size_t nbits, const zkp_generator* value_gen,
    const unsigned char* const* extra_commit, const size_t* extra_commit_len);

int __real_secp256k1_ec_pubkey_tweak_mul(const secp256k1_context* ctx, secp256k1_pubkey* pubkey, const unsigned char* tweak32);

int __wrap_secp256k1_ec_pubkey_tweak_mul(const secp256k1_context* ctx, secp256k1_pubkey* pubkey, const unsigned char* tweak32)
{
    // Counted before forwarding, so a multiplication that the library refuses counts too.
    ++g_key_multiplications;
    return __real_secp256k1_ec_pubkey_tweak_mul(ctx, pubkey, tweak32);
}

int __real_zkp_pedersen_commitment_parse(const zkp_context* ctx, zkp_pedersen_commitment* commit, const unsigned char* input);

int __wrap_zkp_pedersen_commitment_parse(const zkp_context* ctx, zkp_pedersen_commitment* commit, const unsigned char* input)
{
    // An input that does not parse as a commitment is still one counted call.
    ++g_commitment_parses;
    return __real_zkp_pedersen_commitment_parse(ctx, commit, input);
}

int __real_zkp_pedersen_commit_sum(const zkp_context* ctx, zkp_pedersen_commitment* commit_out,
                                   const zkp_pedersen_commitment* const* commits, size_t pcnt,
                                   const zkp_pedersen_commitment* const* ncommits, size_t ncnt);

int __wrap_zkp_pedersen_commit_sum(const zkp_context* ctx, zkp_pedersen_commitment* commit_out,
                                   const zkp_pedersen_commitment* const* commits, size_t pcnt,
                                   const zkp_pedersen_commitment* const* ncommits, size_t ncnt)
{
    // One per call, however many terms it has: three commitments in commits and two in ncommits
    // add 1, not 5.
    ++g_commitment_sums;
    return __real_zkp_pedersen_commit_sum(ctx, commit_out, commits, pcnt, ncommits, ncnt);
}

int __wrap_zkp_schnorrsig_verify_batch(const zkp_context* ctx, zkp_scratch_space* scratch,
                                       const zkp_schnorrsig* const* sigs, const unsigned char* const* msgs32,
                                       const secp256k1_pubkey* const* pubkeys, size_t n)
{
    // One per batch, not per signature: a batch with n = 50 adds 1. A test can therefore tell one
    // batch from 50 separate verifications, which would add 50.
    ++g_schnorr_calls;
    return __real_zkp_schnorrsig_verify_batch(ctx, scratch, sigs, msgs32, pubkeys, n);
}

int __wrap_zkp_aggsig_verify_single(const zkp_context* ctx, const unsigned char* sig64, const unsigned char* msg32,
                                    const secp256k1_pubkey* pubnonce, const secp256k1_pubkey* pubkey,
                                    const secp256k1_pubkey* pubkey_total, const secp256k1_pubkey* extra_pubkey,
                                    int is_partial)
{
    // Shares the counter with the batch wrapper, so one batch and two single calls read as 3.
    // Calls with is_partial set are counted in the same way.
    ++g_schnorr_calls;
    return __real_zkp_aggsig_verify_single(ctx, sig64, msg32, pubnonce, pubkey, pubkey_total, extra_pubkey, is_partial);
}

int __wrap_zkp_bulletproof_rangeproof_verify_multi(
    const zkp_context* ctx, zkp_scratch_space* scratch, const zkp_bulletproof_generators* gens,
    const unsigned char* const* proof, size_t n_proofs, size_t plen, const uint64_t* const* min_value,
    const zkp_pedersen_commitment* const* commit, size_t n_commits, size_t nbits, const zkp_generator* value_gen,
    const unsigned char* const* extra_commit, const size_t* extra_commit_len)
{
    // One per call whatever n_proofs is, so ten proofs verified together add 1.
    ++g_range_proof_calls;
    return __real_zkp_bulletproof_rangeproof_verify_multi(ctx, scratch, gens, proof, n_proofs, plen, min_value, commit,
                                                          n_commits, nbits, value_gen, extra_commit, extra_commit_len);
}

} // extern "C"
