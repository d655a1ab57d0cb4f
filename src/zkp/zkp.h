// Confidential-transaction primitives over secp256k1: Pedersen commitments,
// blinding-factor sums, the switch commitment, 64-byte Schnorr signatures
// and Bulletproof range proofs for one 64-bit value.
//
// Every function returns 1 on success and 0 on failure; none aborts on bad
// input. Scalars are 32-byte big-endian. Public keys are libsecp256k1's own
// secp256k1_pubkey, so results combine directly with its ec_pubkey_* calls.
#ifndef VORN_ZKP_ZKP_H
#define VORN_ZKP_ZKP_H

#include <secp256k1.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Marks a function whose result says whether it worked: ignoring it is a
 *  compiler warning (an error with -Werror). */
#if defined(__GNUC__)
#define ZKP_WARN_UNUSED_RESULT __attribute__((__warn_unused_result__))
#else
#define ZKP_WARN_UNUSED_RESULT
#endif

/** Library context: a libsecp256k1 context plus shared precomputation. */
typedef struct zkp_context_struct zkp_context;

/** Working memory for batch operations (bounded by its maximum size). */
typedef struct zkp_scratch_space_struct zkp_scratch_space;

/** A fixed set of Bulletproof generators. */
typedef struct zkp_bulletproof_generators_struct zkp_bulletproof_generators;

/** A curve point used as a generator (opaque; 64 bytes). */
typedef struct {
    unsigned char data[64];
} zkp_generator;

/** A parsed Pedersen commitment (opaque; 64 bytes). */
typedef struct {
    unsigned char data[64];
} zkp_pedersen_commitment;

/** A parsed 64-byte Schnorr signature (opaque; 64 bytes). */
typedef struct {
    unsigned char data[64];
} zkp_schnorrsig;

/** Nonce function for Schnorr signing: writes a 32-byte nonce. */
typedef int (*zkp_nonce_function)(unsigned char* nonce32, const unsigned char* msg32,
                                  const unsigned char* key32, const unsigned char* algo16,
                                  void* data, unsigned int attempt);

/** The blinding generator G (the curve's standard base point). */
extern const zkp_generator zkp_generator_const_g;
/** The value generator H. */
extern const zkp_generator zkp_generator_const_h;

/** Size of a serialized 64-bit range proof. */
#define ZKP_BULLETPROOF_RANGEPROOF_SIZE 675

/* ---- Context and scratch space ---------------------------------------- */

/** Create a context; flags are passed to secp256k1_context_create. NULL on failure. */
ZKP_WARN_UNUSED_RESULT
zkp_context* zkp_context_create(unsigned int flags);
void zkp_context_destroy(zkp_context* ctx);
/** Reseed the blinding of the underlying libsecp256k1 context (seed32 may be NULL). */
ZKP_WARN_UNUSED_RESULT
int zkp_context_randomize(zkp_context* ctx, const unsigned char* seed32);
/** The libsecp256k1 context inside ctx, for the ec_pubkey_* / ec_seckey_* calls. */
const secp256k1_context* zkp_context_secp256k1(const zkp_context* ctx);

ZKP_WARN_UNUSED_RESULT
zkp_scratch_space* zkp_scratch_space_create(const zkp_context* ctx, size_t max_size);
void zkp_scratch_space_destroy(zkp_scratch_space* scratch);

/* ---- Generators and Pedersen commitments ------------------------------- */

/** Parse a 33-byte commitment (0x08/0x09 then x). */
ZKP_WARN_UNUSED_RESULT
int zkp_pedersen_commitment_parse(const zkp_context* ctx, zkp_pedersen_commitment* commit,
                                  const unsigned char* input33);
/** Serialize a commitment to 33 bytes. */
ZKP_WARN_UNUSED_RESULT
int zkp_pedersen_commitment_serialize(const zkp_context* ctx, unsigned char* output33,
                                      const zkp_pedersen_commitment* commit);
/** commit = blind*blind_gen + value*value_gen. Fails for blind >= n or an infinite result. */
ZKP_WARN_UNUSED_RESULT
int zkp_pedersen_commit(const zkp_context* ctx, zkp_pedersen_commitment* commit,
                        const unsigned char* blind32, uint64_t value,
                        const zkp_generator* value_gen, const zkp_generator* blind_gen);
/** blind_out = sum of the first npositive factors minus the rest, mod n. */
ZKP_WARN_UNUSED_RESULT
int zkp_pedersen_blind_sum(const zkp_context* ctx, unsigned char* blind_out32,
                           const unsigned char* const* blinds, size_t n, size_t npositive);
/** commit_out = sum(commits) - sum(ncommits); fails when the result is infinity. */
ZKP_WARN_UNUSED_RESULT
int zkp_pedersen_commit_sum(const zkp_context* ctx, zkp_pedersen_commitment* commit_out,
                            const zkp_pedersen_commitment* const* commits, size_t pcnt,
                            const zkp_pedersen_commitment* const* ncommits, size_t ncnt);
/** The commitment's point as a public key. */
ZKP_WARN_UNUSED_RESULT
int zkp_pedersen_commitment_to_pubkey(const zkp_context* ctx, secp256k1_pubkey* pubkey,
                                      const zkp_pedersen_commitment* commit);
/** Switch blinding factor: r + Hs(commit(r, v) || r*J) mod n. */
ZKP_WARN_UNUSED_RESULT
int zkp_blind_switch(const zkp_context* ctx, unsigned char* blind_switch32,
                     const unsigned char* blind32, uint64_t value, const zkp_generator* value_gen,
                     const zkp_generator* blind_gen, const secp256k1_pubkey* switch_pubkey);
/** seckey32 = seckey32^-1 mod n in place; fails for 0 or values >= n. */
ZKP_WARN_UNUSED_RESULT
int zkp_ec_privkey_tweak_inv(const zkp_context* ctx, unsigned char* seckey32);

/* ---- Schnorr signatures ------------------------------------------------ */

ZKP_WARN_UNUSED_RESULT
int zkp_schnorrsig_parse(const zkp_context* ctx, zkp_schnorrsig* sig, const unsigned char* input64);
ZKP_WARN_UNUSED_RESULT
int zkp_schnorrsig_serialize(const zkp_context* ctx, unsigned char* output64, const zkp_schnorrsig* sig);
/** Deterministic signature of msg32 under seckey32. Only the default nonce
 *  (noncefp == NULL, ndata == NULL) is supported. nonce_is_negated may be NULL. */
ZKP_WARN_UNUSED_RESULT
int zkp_schnorrsig_sign(const zkp_context* ctx, zkp_schnorrsig* sig, int* nonce_is_negated,
                        const unsigned char* msg32, const unsigned char* seckey32,
                        zkp_nonce_function noncefp, const void* ndata);
ZKP_WARN_UNUSED_RESULT
int zkp_schnorrsig_verify(const zkp_context* ctx, const zkp_schnorrsig* sig,
                          const unsigned char* msg32, const secp256k1_pubkey* pubkey);
/** 1 exactly when every (sig, msg, pubkey) triple verifies; n = 0 gives 1. */
ZKP_WARN_UNUSED_RESULT
int zkp_schnorrsig_verify_batch(const zkp_context* ctx, zkp_scratch_space* scratch,
                                const zkp_schnorrsig* const* sigs, const unsigned char* const* msgs32,
                                const secp256k1_pubkey* const* pubkeys, size_t n);
/** Single verification of a 64-byte signature. Only pubnonce == NULL,
 *  pubkey_total == pubkey, extra_pubkey == NULL and is_partial == 0 is
 *  supported; it equals zkp_schnorrsig_verify. */
ZKP_WARN_UNUSED_RESULT
int zkp_aggsig_verify_single(const zkp_context* ctx, const unsigned char* sig64,
                             const unsigned char* msg32, const secp256k1_pubkey* pubnonce,
                             const secp256k1_pubkey* pubkey, const secp256k1_pubkey* pubkey_total,
                             const secp256k1_pubkey* extra_pubkey, int is_partial);

/* ---- Bulletproof range proofs ------------------------------------------ */

/** n generators with blinding_gen as the blinding generator: G_i = gen[i] and
 *  H_i = gen[n/2 + i]. The generators themselves are derived from the standard
 *  G whatever blinding_gen is. */
ZKP_WARN_UNUSED_RESULT
zkp_bulletproof_generators* zkp_bulletproof_generators_create(const zkp_context* ctx,
                                                              const zkp_generator* blinding_gen,
                                                              size_t n);
void zkp_bulletproof_generators_destroy(const zkp_context* ctx, zkp_bulletproof_generators* gens);

/** How many threads, the calling one included, each range proof that the
 *  calling thread makes, and each verification of one or more proofs, from
 *  now on may use: 1 (the default; 0 counts as 1) works on the calling
 *  thread alone, more shares the work out over the library's worker threads
 *  (up to 15, started at the first such call and kept). At most 16. The
 *  proofs and verdicts are the same whatever the count. Returns the previous
 *  setting. */
size_t zkp_bulletproof_set_prover_threads(size_t threads);

/** Prove 0 <= value[0] < 2^64 for commit(blind[0], value[0]); blind[0] must be
 *  non-zero. Supported: one value, nbits = 64, min_value NULL, tau_x/t_one/t_two
 *  NULL; commits may be NULL or hold the matching commitment. *plen must be at
 *  least 675 and is set to 675. private_nonce32 NULL uses nonce32. Extra data
 *  is hashed when extra_commit is non-NULL, also with length 0. message (20
 *  bytes) may be NULL. The value and message can be recovered with nonce32. */
ZKP_WARN_UNUSED_RESULT
int zkp_bulletproof_rangeproof_prove(
    const zkp_context* ctx, zkp_scratch_space* scratch, const zkp_bulletproof_generators* gens,
    unsigned char* proof, size_t* plen, unsigned char* tau_x, secp256k1_pubkey* t_one,
    secp256k1_pubkey* t_two, const uint64_t* value, const uint64_t* min_value,
    const unsigned char* const* blind, const zkp_pedersen_commitment* const* commits,
    size_t n_commits, const zkp_generator* value_gen, size_t nbits, const unsigned char* nonce32,
    const unsigned char* private_nonce32, const unsigned char* extra_commit, size_t extra_commit_len,
    const unsigned char* message20);

/** Verify one proof. */
ZKP_WARN_UNUSED_RESULT
int zkp_bulletproof_rangeproof_verify(const zkp_context* ctx, zkp_scratch_space* scratch,
                                      const zkp_bulletproof_generators* gens,
                                      const unsigned char* proof, size_t plen,
                                      const uint64_t* min_value,
                                      const zkp_pedersen_commitment* commit, size_t n_commits,
                                      size_t nbits, const zkp_generator* value_gen,
                                      const unsigned char* extra_commit, size_t extra_commit_len);

/** 1 exactly when every proof verifies with its own commitment, value
 *  generator and extra data. commit[i] points at n_commits (= 1)
 *  commitments; value_gen holds n_proofs generators; min_value must be NULL
 *  or hold NULLs. Extra data of proof i is present exactly when extra_commit
 *  and extra_commit[i] are non-NULL (also with length 0); extra_commit_len
 *  may be NULL (all lengths 0). */
ZKP_WARN_UNUSED_RESULT
int zkp_bulletproof_rangeproof_verify_multi(
    const zkp_context* ctx, zkp_scratch_space* scratch, const zkp_bulletproof_generators* gens,
    const unsigned char* const* proof, size_t n_proofs, size_t plen,
    const uint64_t* const* min_value, const zkp_pedersen_commitment* const* commit,
    size_t n_commits, size_t nbits, const zkp_generator* value_gen,
    const unsigned char* const* extra_commit, const size_t* extra_commit_len);

/** Recover the value and 20-byte message a proof was made with, from the
 *  rewind nonce it was made with; blind_out32 (may be NULL) gets the blinding
 *  factor, which is the real one only when the private nonce was the rewind
 *  nonce. message_out20 may be NULL. Nothing is compared with the commitment:
 *  1 means only that the nonce opens the proof's value field. Only the first
 *  193 bytes of the proof are read: any plen from 193 to 1319 (the longest
 *  proof of the format) is accepted, others give 0 (verification still
 *  requires exactly 675). */
ZKP_WARN_UNUSED_RESULT
int zkp_bulletproof_rangeproof_rewind(const zkp_context* ctx, uint64_t* value, unsigned char* blind_out32,
                                      const unsigned char* proof, size_t plen, const zkp_pedersen_commitment* commit,
                                      const zkp_generator* value_gen, const unsigned char* nonce32,
                                      const unsigned char* extra_commit, size_t extra_commit_len,
                                      unsigned char* message_out20);

#ifdef __cplusplus
}
#endif

#endif // VORN_ZKP_ZKP_H
