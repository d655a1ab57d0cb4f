#ifndef VORN_SCRIPT_SIGCACHE_H
#define VORN_SCRIPT_SIGCACHE_H

#include <crypto/sha256.h>
#include <cuckoocache.h>
#include <script/interpreter.h>
#include <uint256.h>

#include <functional>
#include <shared_mutex>
#include <vector>

class CPubKey;
class XOnlyPubKey;

/** Default of -maxsigcachesize, in MiB (shared with the script execution cache). */
static constexpr int64_t DEFAULT_MAX_SIG_CACHE_SIZE = 32;
/** Largest cache size, in MiB, either cache may use. */
static constexpr int64_t MAX_MAX_SIG_CACHE_SIZE = 16384;

/** Process-wide cache of signatures that verified, keyed by a salted hash
 * of (digest, public key, signature). */
class SignatureCache
{
private:
    //! Salted hashers: a random nonce and a padding block ('E' or 'S'), one SHA-256 block each.
    CDigestSHA256 m_salted_hasher_ecdsa;
    CDigestSHA256 m_salted_hasher_schnorr;
    SignatureCacheTable m_table;
    mutable std::shared_mutex m_mutex;

public:
    SignatureCache();

    void ComputeEntryECDSA(uint256& entry, const uint256& hash, const std::vector<unsigned char>& vchSig, const CPubKey& pubkey) const;
    void ComputeEntrySchnorr(uint256& entry, const uint256& hash, const std::vector<unsigned char>& sig, const XOnlyPubKey& pubkey) const;

    bool Get(const uint256& entry, bool erase);
    void Set(const uint256& entry);

    /** Size the table for the requested number of 32-byte slots; returns the slot count. */
    uint32_t Setup(uint32_t requested);
};

/** The process-wide signature cache. */
SignatureCache& GetSignatureCache();

/** Size the process-wide signature cache from -maxsigcachesize. */
void SetupSignatureCache();

/** The slot count the signature cache uses for a -maxsigcachesize value (MiB), logging the outcome. */
uint32_t SetupSignatureCacheWithSize(int64_t max_size_mib);

/**
 * Sizes one of the two caches that share -maxsigcachesize (MiB): it gets half
 * of the value, at most MAX_MAX_SIG_CACHE_SIZE, in 32-byte slots (the table's
 * minimum of 2 when the value is 1 or less). setup receives the requested slot
 * count and returns the count it took; the outcome is logged under cache_name.
 */
uint32_t SizeCacheFromOption(int64_t max_size_mib, const char* cache_name, const std::function<uint32_t(uint32_t)>& setup);

class CachingTransactionSignatureChecker : public TransactionSignatureChecker
{
private:
    bool store;

public:
    CachingTransactionSignatureChecker(const CTransaction* txToIn, unsigned int nInIn, const CAmount& amountIn, bool storeIn, const PrecomputedTransactionData& txdataIn) : TransactionSignatureChecker(txToIn, nInIn, amountIn, txdataIn), store(storeIn) {}

    [[nodiscard]] bool VerifyECDSASig(const std::vector<unsigned char>& vchSig, const CPubKey& vchPubKey, const uint256& sighash) const override;
    [[nodiscard]] bool VerifySchnorrSig(const std::vector<unsigned char>& sig, const XOnlyPubKey& pubkey, const uint256& sighash) const override;
};

#endif // VORN_SCRIPT_SIGCACHE_H
