/*
 * Remembers signatures that verified, so that checking the same one again costs a hash and a
 * lookup instead of curve arithmetic. The checker methods at the end derive an entry from digest,
 * key and signature, look it up, and on a miss run the base class check. Failures are not stored,
 * and one shared mutex guards the table.
 */
#include <script/sigcache.h>

#include <logging.h>
#include <pubkey.h>
#include <random.h>
#include <uint256.h>
#include <util/system.h>

#include <algorithm>
#include <mutex>

// The function-local static is built once, on the first call, even when threads race; its random
// nonce is drawn then.
SignatureCache& GetSignatureCache()
{
    static SignatureCache cache;
    return cache;
}

SignatureCache::SignatureCache()
{
    const uint256 nonce = RandomHash256();
    // Nonce plus 32 padding bytes fill exactly one SHA-256 block, so each
    // entry only hashes its own bytes.
    unsigned char padding[32] = {0};
    padding[0] = 'E';
    m_salted_hasher_ecdsa.Write(nonce.begin(), 32);
    m_salted_hasher_ecdsa.Write(padding, 32);
    // The differing first padding byte keeps ECDSA and Schnorr entries apart in the one table they
    // share.
    padding[0] = 'S';
    m_salted_hasher_schnorr.Write(nonce.begin(), 32);
    m_salted_hasher_schnorr.Write(padding, 32);
}

void SignatureCache::ComputeEntryECDSA(uint256& entry, const uint256& hash, const std::vector<unsigned char>& vchSig, const CPubKey& pubkey) const
{
    // Working on a copy leaves the salted state intact for the next entry and lets threads compute
    // entries without the lock.
    CDigestSHA256 hasher = m_salted_hasher_ecdsa;
    hasher.Write(hash.begin(), 32).Write(pubkey.data(), pubkey.size()).Write(vchSig.data(), vchSig.size()).Finish(entry.begin());
}

void SignatureCache::ComputeEntrySchnorr(uint256& entry, const uint256& hash, const std::vector<unsigned char>& sig, const XOnlyPubKey& pubkey) const
{
    CDigestSHA256 hasher = m_salted_hasher_schnorr;
    hasher.Write(hash.begin(), 32).Write(pubkey.data(), pubkey.size()).Write(sig.data(), sig.size()).Finish(entry.begin());
}

bool SignatureCache::Get(const uint256& entry, bool erase)
{
    // Lookups share the lock even with erase set, so the table's erase has to tolerate concurrent
    // readers.
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_table.Contains(entry, erase);
}

void SignatureCache::Set(const uint256& entry)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_table.Insert(entry);
}

uint32_t SignatureCache::Setup(uint32_t requested)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    return m_table.Setup(requested);
}

uint32_t SizeCacheFromOption(int64_t max_size_mib, const char* cache_name, const std::function<uint32_t(uint32_t)>& setup)
{
    // Half of the option goes to each of the signature and script execution caches.
    const size_t mib = max_size_mib <= 1 ? 0 : std::min<int64_t>(max_size_mib / 2, MAX_MAX_SIG_CACHE_SIZE);
    // With a value of 32, mib is 16 and 16 * 1048576 / 32 gives 524288 slots. The cap of 16384 MiB
    // gives 2^29, which still fits the uint32_t cast below.
    const size_t requested = (mib * (size_t{1} << 20)) / 32;
    const uint32_t size = setup(static_cast<uint32_t>(requested));
    LogFormatted("Using %zu MiB out of %zu/2 requested for %s, able to store %zu elements\n",
              (size_t(size) * 32) >> 20, mib * 2, cache_name, size_t(size));
    return size;
}

uint32_t SetupSignatureCacheWithSize(int64_t max_size_mib)
{
    return SizeCacheFromOption(max_size_mib, "signature cache", [](uint32_t requested) { return GetSignatureCache().Setup(requested); });
}

void SetupSignatureCache()
{
    SetupSignatureCacheWithSize(g_option_manager.ReadIntOption("-maxsigcachesize", DEFAULT_MAX_SIG_CACHE_SIZE));
}

bool CachingTransactionSignatureChecker::VerifyECDSASig(const std::vector<unsigned char>& vchSig, const CPubKey& pubkey, const uint256& sighash) const
{
    uint256 entry;
    GetSignatureCache().ComputeEntryECDSA(entry, sighash, vchSig, pubkey);
    // A checker that does not store asks for the entry to be erased on a hit, as it expects no
    // further use.
    if (GetSignatureCache().Get(entry, !store)) return true;
    if (!TransactionSignatureChecker::VerifyECDSASig(vchSig, pubkey, sighash)) return false;
    if (store) GetSignatureCache().Set(entry);
    return true;
}

// Follows the same steps as the ECDSA method. No lock is held while verifying, so two threads may
// both miss and repeat the work.
bool CachingTransactionSignatureChecker::VerifySchnorrSig(const std::vector<unsigned char>& sig, const XOnlyPubKey& pubkey, const uint256& sighash) const
{
    uint256 entry;
    GetSignatureCache().ComputeEntrySchnorr(entry, sighash, sig, pubkey);
    if (GetSignatureCache().Get(entry, !store)) return true;
    if (!TransactionSignatureChecker::VerifySchnorrSig(sig, pubkey, sighash)) return false;
    if (store) GetSignatureCache().Set(entry);
    return true;
}
