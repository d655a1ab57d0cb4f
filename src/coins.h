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

/** Keyed SipHash of an outpoint, keys drawn at random per map. */
class OutpointHasher
{
private:
    const uint64_t k0, k1;

public:
    OutpointHasher();
    size_t operator()(const COutPoint& id) const noexcept { return SipHash256WithExtra(k0, k1, id.hash, id.n); }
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

typedef std::unordered_map<COutPoint, CoinCacheEntry, OutpointHasher> CCoinsMap;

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
    bool HaveCoin(const OutputIndex& index) const override;
    uint256 GetBestBlock() const override;
    bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock, const std::shared_ptr<mw::CoinsViewCache>& derivedView) override;
    std::unique_ptr<CCoinsViewCursor> OpenCursor() const override;
    std::shared_ptr<mw::ICoinsView> MWEBView() const override;
    bool GetMWEBCoin(const mw::Hash& output_id, Output& output) const override;
    void SetBase(CCoinsView* viewIn) override;

    /** The cache's own MWEB layer (null when the base has no MWEB view). */
    const std::shared_ptr<mw::CoinsViewCache>& GetMWEBCacheView() const { return mweb_view; }

    /** An unspent entry is in this cache (no base lookup). MWEB ids: false. */
    bool IsCoinCached(const OutputIndex& index) const;
    /** The coin of an outpoint, or the shared empty coin. */
    const Coin& CoinAt(const COutPoint& outpoint) const;
    /** As ReadCoin, but a coin read from the base is not kept in this cache. */
    bool PeekCoin(const COutPoint& outpoint, Coin& coin) const;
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
    /** Releases the (empty) map's storage and redraws its hasher keys. */
    // REQUIRES: the cache holds no coins (flush it first).
    void ReallocateCache();

private:
    CCoinsMap::iterator FetchEntry(const COutPoint& outpoint) const;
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
