/*
 * Supplies strong randomness and owns the process-wide crypto contexts and verification caches.
 * Each context sits behind its own lock, so work on one does not wait for another.
 */
#include <mw/crypto/Context.h>
#include <mw/crypto/Random.h>
#include <mw/exceptions/CryptoException.h>

#include <support/cleanse.h>

#include <random.h>

#include <algorithm>

namespace mw {

// A len of 70 takes three calls, for 32, 32 and 6 bytes at offsets 0, 32 and 64; a len of 0 takes
// none.
void FillStrongRandomBytes(uint8_t* buf, size_t len)
{
    // The process generator hands out at most 32 bytes per call.
    for (size_t done = 0; done < len; done += 32) {
        ::FillStrongRandomBytes(buf + done, static_cast<int>(std::min<size_t>(32, len - done)));
    }
}

SecretKey RandomSecret()
{
    SecretKey key;
    FillStrongRandomBytes(key.data(), key.size());
    return key;
}

} // namespace mw

// The generators are made from m_ctx, so m_ctx must be the member declared first.
Context::Context(bool with_generators)
    : m_ctx(zkp_context_create(FLAGS)),
      m_generators(m_ctx && with_generators ? zkp_bulletproof_generators_create(m_ctx, &zkp_generator_const_g, NUM_GENERATORS)
                                            : nullptr)
{
}

Context::~Context()
{
    // Generators go first because destroying them still needs the context.
    if (m_generators) zkp_bulletproof_generators_destroy(m_ctx, m_generators);
    if (m_ctx) zkp_context_destroy(m_ctx);
}

// Reseeding changes the context, so the caller needs exclusive access to it. The returned pointer
// stays owned by this object.
zkp_context* Context::Randomized()
{
    unsigned char seed[32];
    mw::FillStrongRandomBytes(seed, sizeof(seed));
    const int result = zkp_context_randomize(m_ctx, seed);
    memory_cleanse(seed, sizeof(seed));
    if (result != 1) throw CryptoException("Context randomization failed.", "Randomized");
    return m_ctx;
}

// Built in this order during static initialisation; all in this one unit
// so the order is fixed. Only the range-proof context carries generators.
Locked<Context> RANGE_PROOF_CONTEXT(std::make_shared<Context>());
Locked<RangeProofCache> RANGE_PROOF_CACHE(std::make_shared<RangeProofCache>(MW_CACHE_ENTRIES));
Locked<Context> CONVERSION_CONTEXT(std::make_shared<Context>(false));
Locked<Context> PEDERSEN_CONTEXT(std::make_shared<Context>(false));
Locked<Context> PUBLIC_KEY_CONTEXT(std::make_shared<Context>(false));
Locked<SignatureCache> SIGNATURE_CACHE(std::make_shared<SignatureCache>(MW_CACHE_ENTRIES));
Locked<Context> SCHNORR_CONTEXT(std::make_shared<Context>(false));
Locked<Context> SECRET_KEY_CONTEXT(std::make_shared<Context>(false));

// Another name for the same cache, not a copy: entries added through either are seen through both.
Locked<SignatureCache>& g_verified_signature_cache = SIGNATURE_CACHE;
