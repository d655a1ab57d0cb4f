// The previous range-proof implementation, kept only as the speed baseline of
// the range-proof benchmarks: same call shapes as zkp_bulletproof_*, its own
// generators, transcript and layout (proofs the network does not accept).
#ifndef VORN_BENCH_ZKP_BULLETPROOF_PREVIOUS_H
#define VORN_BENCH_ZKP_BULLETPROOF_PREVIOUS_H

#include <zkp/zkp.h>

namespace previous_rangeproof {

struct Generators;

Generators* GeneratorsCreate(const zkp_context* ctx, const zkp_generator* blinding_gen, size_t n);

int Prove(const zkp_context* ctx, zkp_scratch_space* scratch, const Generators* gens, unsigned char* proof,
          size_t* plen, unsigned char* tau_x, secp256k1_pubkey* t_one, secp256k1_pubkey* t_two, const uint64_t* value,
          const uint64_t* min_value, const unsigned char* const* blind, const zkp_pedersen_commitment* const* commits,
          size_t n_commits, const zkp_generator* value_gen, size_t nbits, const unsigned char* nonce32,
          const unsigned char* private_nonce32, const unsigned char* extra_commit, size_t extra_commit_len,
          const unsigned char* message20);

int VerifyMulti(const zkp_context* ctx, zkp_scratch_space* scratch, const Generators* gens,
                const unsigned char* const* proof, size_t n_proofs, size_t plen, const uint64_t* const* min_value,
                const zkp_pedersen_commitment* const* commit, size_t n_commits, size_t nbits,
                const zkp_generator* value_gen, const unsigned char* const* extra_commit,
                const size_t* extra_commit_len);

} // namespace previous_rangeproof

#endif // VORN_BENCH_ZKP_BULLETPROOF_PREVIOUS_H
