#ifndef VORN_MW_CRYPTO_CONTEXT_H
#define VORN_MW_CRYPTO_CONTEXT_H

#include <mw/crypto/Cache.h>
#include <mw/crypto/Locked.h>
#include <mw/crypto/ProofData.h>
#include <mw/crypto/SignedMessage.h>
#include <mw/models/crypto/Commitment.h>

#include <zkp/zkp.h>

// One curve-library context with its Bulletproof generators. Read access
// serves any library call; re-seeding (Randomized) needs a Writer.
class Context
{
public:
    // SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY
    static constexpr unsigned int FLAGS = 0x301;
    static constexpr size_t NUM_GENERATORS = 256;

    //! Without generators GetGenerators() is null: building them takes tens of milliseconds, and only range
    //! proofs need them.
    explicit Context(bool with_generators = true);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const zkp_context* Get() const noexcept { return m_ctx; }
    const secp256k1_context* GetSecp() const noexcept { return zkp_context_secp256k1(m_ctx); }
    const zkp_bulletproof_generators* GetGenerators() const noexcept { return m_generators; }

    // Reseeds the context with 32 fresh strong random bytes and returns it.
    zkp_context* Randomized();

private:
    zkp_context* m_ctx;
    zkp_bulletproof_generators* m_generators;
};

using SignatureCache = caches::fixed_sized_cache<SignedMessage, bool, caches::LRUCachePolicy<SignedMessage>>;
using RangeProofCache = caches::fixed_sized_cache<Commitment, ProofData, caches::LRUCachePolicy<Commitment>>;

//! Entries of each MWEB verification cache (signatures, range proofs, parsed points, tweaked keys).
constexpr size_t MW_CACHE_ENTRIES = 3000;

// Process-wide contexts, one per group of operations, and the two caches of
// verified signatures and range proofs (MW_CACHE_ENTRIES each).
extern Locked<Context> RANGE_PROOF_CONTEXT;
extern Locked<RangeProofCache> RANGE_PROOF_CACHE;
extern Locked<Context> CONVERSION_CONTEXT;
extern Locked<Context> PEDERSEN_CONTEXT;
extern Locked<Context> PUBLIC_KEY_CONTEXT;
extern Locked<SignatureCache> SIGNATURE_CACHE;
extern Locked<Context> SCHNORR_CONTEXT;
extern Locked<Context> SECRET_KEY_CONTEXT;

extern Locked<SignatureCache>& g_verified_signature_cache;

#endif // VORN_MW_CRYPTO_CONTEXT_H
