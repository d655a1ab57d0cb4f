// Unspent transparent outputs and the stack of views over them. Every view
// also answers for MWEB outputs through its MWEB coins view.
#ifndef VORN_COINS_H
#define VORN_COINS_H

#include <compressor.h>
#include <hash.h>
#include <memusage.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <uint256.h>
#include <util/check.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace mw {
class ICoinsView;
class CoinsViewCache;
} // namespace mw

class Output;

/** Height at which a view reports the outputs of unconfirmed (mempool) transactions. */
static constexpr uint32_t MEMPOOL_HEIGHT = 0x7FFFFFFF;

/** One unspent transparent output with its creation height and flags. */
class Coin
{
public:
    //! The output; the null output marks a spent or absent coin.
    CTxOut out;
    //! Whether it was created by a coinbase.
    unsigned int fCoinBase : 1;
    //! Height of the block that created it.
    uint32_t nHeight : 31;
    //! Output 1 or later of a HogEx transaction.
    bool fPegOut{false};

    Coin(CTxOut&& outIn, int nHeightIn, bool fCoinBaseIn, bool fPegOutIn = false)
        : out(std::move(outIn)), fCoinBase(fCoinBaseIn), nHeight(nHeightIn), fPegOut(fPegOutIn) {}
    Coin(const CTxOut& outIn, int nHeightIn, bool fCoinBaseIn, bool fPegOutIn = false)
        : out(outIn), fCoinBase(fCoinBaseIn), nHeight(nHeightIn), fPegOut(fPegOutIn) {}
    Coin() : fCoinBase(false), nHeight(0) {}

    void Clear()
    {
        out.SetNull();
        fCoinBase = false;
        nHeight = 0;
        fPegOut = false;
    }

    bool IsCoinBase() const { return fCoinBase; }
    bool IsPegOut() const { return fPegOut; }
    bool IsSpent() const { return out.IsNull(); }

    // REQUIRES: !IsSpent().
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        Assert(!IsSpent());
        uint32_t code = nHeight * uint32_t{2} + fCoinBase + (fPegOut ? 0x80000000u : 0u);
        ::Serialize(s, VARINT(code));
        ::Serialize(s, Using<TxOutCompression>(out));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        uint32_t code = 0;
        ::Unserialize(s, VARINT(code));
        fCoinBase = code & 1;
        nHeight = (code >> 1) & 0x3FFFFFFF;
        fPegOut = (code & 0x80000000u) != 0;
        ::Unserialize(s, Using<TxOutCompression>(out));
    }

    /** Heap bytes held by the script, by the allocation model of the caches. */
    size_t DynamicMemoryUsage() const { return memusage::DynamicUsage(out.scriptPubKey); }
};

/**
 * An outpoint with its keyed SipHash (the low 32 bits), computed once and
 * carried to every coins map the outpoint is looked up or stored in. The keys
 * are drawn at random once per process, so every map agrees on the hash.
 */
class HashedOutpoint : public COutPoint
{
public:
    HashedOutpoint(const COutPoint& outpoint);
    HashedOutpoint(const uint256& txid, uint32_t n) : HashedOutpoint(COutPoint(txid, n)) {}

    uint32_t MapHash() const { return m_map_hash; }

private:
    uint32_t m_map_hash;
};

/** Watches every outpoint hash computed while installed, on any thread (tests, benches). */
class OutpointHashObserver
{
public:
    virtual ~OutpointHashObserver() = default;
    virtual void Hashed(const COutPoint& outpoint) = 0;
};

/** Installs observer (nullptr removes it). */
void SetOutpointHashObserver(OutpointHashObserver* observer);

/** The hash a coins map buckets by: the one the key carries. */
class OutpointHasher
{
public:
    size_t operator()(const HashedOutpoint& key) const noexcept { return key.MapHash(); }
};

/** Equal outpoints; keys of different hashes are told apart without comparing the txids. */
struct HashedOutpointEqual {
    bool operator()(const HashedOutpoint& a, const HashedOutpoint& b) const noexcept
    {
        return a.MapHash() == b.MapHash() && static_cast<const COutPoint&>(a) == static_cast<const COutPoint&>(b);
    }
};

struct CoinCacheEntry {
    Coin coin;
    unsigned char flags{0};

    enum Flags {
        //! Differs from the view below.
        DIRTY = (1 << 0),
        //! The view below has no unspent coin here; may be dropped once spent.
        FRESH = (1 << 1),
    };

    CoinCacheEntry() = default;
    explicit CoinCacheEntry(Coin&& coin_) : coin(std::move(coin_)) {}
};

typedef std::unordered_map<HashedOutpoint, CoinCacheEntry, OutpointHasher, HashedOutpointEqual> CCoinsMap;

/** Iterates the coins of a database view. */
class CCoinsViewCursor
{
public:
    explicit CCoinsViewCursor(const uint256& hashBlockIn) : hashBlock(hashBlockIn) {}
    virtual ~CCoinsViewCursor() = default;

    virtual bool ReadKey(COutPoint& key) const = 0;
    virtual bool ReadValue(Coin& coin) const = 0;
    /** Length of the current value as stored. */
    virtual unsigned int ValueSize() const = 0;
    virtual bool IsValid() const = 0;
    virtual void Advance() = 0;

    /** The view's best block when the cursor was opened. */
    const uint256& BestBlock() const { return hashBlock; }

private:
    uint256 hashBlock;
};

/** Abstract view of the unspent outputs. */
class CCoinsView
{
public:
    virtual bool ReadCoin(const COutPoint& outpoint, Coin& coin) const;
    /** As ReadCoin, for a view that can use the hash the key carries (the default drops it). */
    virtual bool ReadHashedCoin(const HashedOutpoint& key, Coin& coin) const;
    virtual bool HaveCoin(const OutputIndex& index) const;
    virtual uint256 GetBestBlock() const;
    virtual std::vector<uint256> HeadBlockHashes() const;
    virtual bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock, const std::shared_ptr<mw::CoinsViewCache>& derivedView);
    virtual std::unique_ptr<CCoinsViewCursor> OpenCursor() const;
    virtual ~CCoinsView() = default;
    virtual size_t EstimateDiskSize() const;
    virtual std::shared_ptr<mw::ICoinsView> MWEBView() const;
    virtual bool GetMWEBCoin(const mw::Hash& output_id, Output& output) const;
};

/** Forwards every operation to another view. */
class CCoinsViewBacked : public CCoinsView
{
protected:
    CCoinsView* baseView;

public:
    explicit CCoinsViewBacked(CCoinsView* viewIn);
    bool ReadCoin(const COutPoint& outpoint, Coin& coin) const override;
    bool HaveCoin(const OutputIndex& index) const override;
    uint256 GetBestBlock() const override;
    std::vector<uint256> HeadBlockHashes() const override;
    bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock, const std::shared_ptr<mw::CoinsViewCache>& derivedView) override;
    std::unique_ptr<CCoinsViewCursor> OpenCursor() const override;
    size_t EstimateDiskSize() const override;
    std::shared_ptr<mw::ICoinsView> MWEBView() const override;
    bool GetMWEBCoin(const mw::Hash& output_id, Output& output) const override;
    virtual void SetBase(CCoinsView* viewIn);
};

/** Keeps modified and recently read coins in memory over a base view. */
class CCoinsViewCache : public CCoinsViewBacked
{
protected:
    mutable uint256 hashBlock;
    mutable CCoinsMap cacheCoins;
    //! Dynamic memory of the cached coins.
    mutable size_t cachedCoinsUsage{0};
    std::shared_ptr<mw::CoinsViewCache> mweb_view;

public:
    explicit CCoinsViewCache(CCoinsView* baseIn);
    CCoinsViewCache(const CCoinsViewCache&) = delete;
    ~CCoinsViewCache() override;

    bool ReadCoin(const COutPoint& outpoint, Coin& coin) const override;
    bool ReadHashedCoin(const HashedOutpoint& key, Coin& coin) const override;
    bool HaveCoin(const OutputIndex& index) const override;
    uint256 GetBestBlock() const override;
    bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock, const std::shared_ptr<mw::CoinsViewCache>& derivedView) override;
    std::unique_ptr<CCoinsViewCursor> OpenCursor() const override;
    std::shared_ptr<mw::ICoinsView> MWEBView() const override;
    bool GetMWEBCoin(const mw::Hash& output_id, Output& output) const override;
    void SetBase(CCoinsView* viewIn) override;

    /**
     * An unspent coin the base view holds unchanged since it was read there:
     * kept as a lookup of the key would keep it, unless the key has an entry
     * here already.
     */
    void LoadFromBase(const HashedOutpoint& key, Coin&& coin);

    /**
     * The base view holds no unspent coin at key, unchanged since it was
     * looked up there: kept as an entry with no coin, so that lookups stop
     * here, marked FRESH, so that a coin added at key and spent before a
     * flush is never written (unless the key has an entry here already).
     */
    void LoadAbsentFromBase(const HashedOutpoint& key);

    /**
     * While alive, lookups in view take their hashes from keys: the keys of
     * one transaction in the order its checks go through them (its inputs,
     * then its spendable outputs). A lookup of the key after the last one
     * used, or of the first, takes its hash; any other computes its own.
     */
    class ScopedKeys
    {
    public:
        // REQUIRES: keys outlive the scope.
        ScopedKeys(const CCoinsViewCache& view, const HashedOutpoint* keys, size_t count);
        ~ScopedKeys();
        ScopedKeys(const ScopedKeys&) = delete;
        ScopedKeys& operator=(const ScopedKeys&) = delete;

    private:
        const CCoinsViewCache& m_view;
    };

    /** The cache's own MWEB layer (null when the base has no MWEB view). */
    const std::shared_ptr<mw::CoinsViewCache>& GetMWEBCacheView() const { return mweb_view; }

    /** An unspent entry is in this cache (no base lookup). MWEB ids: false. */
    bool IsCoinCached(const OutputIndex& index) const;
    /** The coin of an outpoint, or the shared empty coin. */
    const Coin& CoinAt(const COutPoint& outpoint) const;
    const Coin& CoinAt(const HashedOutpoint& key) const;
    /** As HaveCoin for an outpoint whose hash is known. */
    bool HaveCoinAt(const HashedOutpoint& key) const;
    /** As ReadCoin, but a coin read from the base is not kept in this cache. */
    bool PeekCoin(const COutPoint& outpoint, Coin& coin) const;
    bool PeekCoin(const HashedOutpoint& key, Coin& coin) const;
    void SetBestBlockHash(const uint256& hashBlock);
    // REQUIRES: !coin.IsSpent().
    void AddCoin(const COutPoint& outpoint, Coin&& coin, bool possible_overwrite);
    bool SpendOutput(const COutPoint& outpoint, Coin* moveto = nullptr);
    /** Writes pending transparent and MWEB changes into the base and empties the cache. */
    bool FlushToBase();
    /** Drops an entry the cache holds without modification. */
    void DropUnmodifiedCoin(const OutputIndex& index);
    unsigned int CachedCoinCount() const;
    size_t TotalMemoryUsage() const;
    bool AllInputsAvailable(const CTransaction& tx) const;
    /** Releases the (empty) map's storage. */
    // REQUIRES: the cache holds no coins (flush it first).
    void ReallocateCache();

private:
    //! Keys of a ScopedKeys, and the one expected next.
    mutable const HashedOutpoint* m_keys{nullptr};
    mutable size_t m_keys_count{0};
    mutable size_t m_keys_next{0};

    /** The key of outpoint, with its hash from the scoped keys when they hold it. */
    HashedOutpoint KeyOf(const COutPoint& outpoint) const;
    CCoinsMap::iterator FetchEntry(const HashedOutpoint& key) const;
};

/** Adds the transparent outputs of a transaction to a cache. */
void AddTxOutputsToCache(CCoinsViewCache& cache, const CTransaction& tx, int nHeight, bool check = false);

/** The first unspent output of a transaction, or the shared empty coin. */
const Coin& FindAnyCoinOfTx(const CCoinsViewCache& cache, const uint256& txid);

/** The smallest output's weight bounds how many outputs a block can hold. */
static const size_t MAX_TX_OUTPUTS_SCAN = 4000000 / (9 * 4);

/** Aborts the process on a storage read error instead of reporting a missing coin. */
class CCoinsViewErrorCatcher final : public CCoinsViewBacked
{
public:
    explicit CCoinsViewErrorCatcher(CCoinsView* view) : CCoinsViewBacked(view) {}

    void AddReadErrCallback(std::function<void()> f) { m_err_callbacks.emplace_back(std::move(f)); }
    bool ReadCoin(const COutPoint& outpoint, Coin& coin) const override;

private:
    std::vector<std::function<void()>> m_err_callbacks;
};

#endif // VORN_COINS_H
