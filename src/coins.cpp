/*
 * Implements the stack of coin views: defaults that know no coins, a layer that forwards to its
 * base, a cache that keeps reads and changes in memory, and a layer that stops the process on read
 * errors. A lookup goes down until some layer has an entry; a found coin is kept in each cache it
 * passes on the way back, except by PeekCoin. Changes stay in the cache until FlushToBase hands
 * them to the base's BatchWrite. The DIRTY and FRESH flags decide what is written, merged or
 * dropped there, and cachedCoinsUsage must follow each change of a cached script.
 */
#include <coins.h>

#include <logging.h>
#include <mw/node/CoinsView.h>
#include <random.h>
#include <util/check.h>

#include <atomic>
#include <stdexcept>

bool CCoinsView::ReadCoin(const COutPoint&, Coin&) const { return false; }
// Goes through the virtual ReadCoin, so a view that overrides only that one, such as
// CCoinsViewErrorCatcher, also serves hashed lookups.
bool CCoinsView::ReadHashedCoin(const HashedOutpoint& key, Coin& coin) const { return ReadCoin(key, coin); }
bool CCoinsView::HaveCoin(const OutputIndex& index) const
{
    if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) {
        Coin coin;
        return ReadCoin(*outpoint, coin);
    }
    const auto view = MWEBView();
    return view != nullptr && view->GetUTXO(std::get<mw::Hash>(index)) != nullptr;
}
uint256 CCoinsView::GetBestBlock() const { return uint256(); }
std::vector<uint256> CCoinsView::HeadBlockHashes() const { return std::vector<uint256>(); }
bool CCoinsView::BatchWrite(CCoinsMap&, const uint256&, const std::shared_ptr<mw::CoinsViewCache>&) { return false; }
std::unique_ptr<CCoinsViewCursor> CCoinsView::OpenCursor() const { return nullptr; }
size_t CCoinsView::EstimateDiskSize() const { return 0; }
std::shared_ptr<mw::ICoinsView> CCoinsView::MWEBView() const { return nullptr; }
bool CCoinsView::GetMWEBCoin(const mw::Hash&, Output&) const { return false; }

// The base is not owned and must outlive its use here. A null base is accepted, but the forwarding
// methods don't check for it, so SetBase has to come before them.
CCoinsViewBacked::CCoinsViewBacked(CCoinsView* viewIn) : baseView(viewIn) {}
bool CCoinsViewBacked::ReadCoin(const COutPoint& outpoint, Coin& coin) const { return baseView->ReadCoin(outpoint, coin); }
bool CCoinsViewBacked::HaveCoin(const OutputIndex& index) const { return baseView->HaveCoin(index); }
uint256 CCoinsViewBacked::GetBestBlock() const { return baseView->GetBestBlock(); }
std::vector<uint256> CCoinsViewBacked::HeadBlockHashes() const { return baseView->HeadBlockHashes(); }
void CCoinsViewBacked::SetBase(CCoinsView* viewIn) { baseView = viewIn; }
bool CCoinsViewBacked::BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock, const std::shared_ptr<mw::CoinsViewCache>& derivedView)
{
    return baseView->BatchWrite(mapCoins, hashBlock, derivedView);
}
std::unique_ptr<CCoinsViewCursor> CCoinsViewBacked::OpenCursor() const { return baseView->OpenCursor(); }
size_t CCoinsViewBacked::EstimateDiskSize() const { return baseView->EstimateDiskSize(); }
std::shared_ptr<mw::ICoinsView> CCoinsViewBacked::MWEBView() const { return baseView->MWEBView(); }
bool CCoinsViewBacked::GetMWEBCoin(const mw::Hash& output_id, Output& output) const
{
    return baseView->GetMWEBCoin(output_id, output);
}

namespace {
struct OutpointHashKeys {
    const uint64_t k0{RandomBelow(std::numeric_limits<uint64_t>::max())};
    const uint64_t k1{RandomBelow(std::numeric_limits<uint64_t>::max())};
};

const OutpointHashKeys& HashKeys()
{
    // Created on first use, so hashing works even from another global's initialiser. The keys must
    // not change afterwards: entries already stored in a map could no longer be found.
    static const OutpointHashKeys keys;
    return keys;
}

std::atomic<OutpointHashObserver*> g_hash_observer{nullptr};
} // namespace

HashedOutpoint::HashedOutpoint(const COutPoint& outpoint) : COutPoint(outpoint)
{
    const OutpointHashKeys& keys = HashKeys();
    m_map_hash = static_cast<uint32_t>(SipHash256WithExtra(keys.k0, keys.k1, hash, n));
    if (OutpointHashObserver* observer = g_hash_observer.load(std::memory_order_relaxed)) observer->Hashed(outpoint);
}

// Does not wait for hashes in progress: another thread may have loaded the old pointer already, so
// an observer must stay alive until such threads are done with it.
void SetOutpointHashObserver(OutpointHashObserver* observer) { g_hash_observer.store(observer); }

namespace {
// Null when there is no base or the base has no MWEB view; users of mweb_view test for that and
// turn to the base instead.
std::shared_ptr<mw::CoinsViewCache> NewMWEBCacheOver(const CCoinsView* base)
{
    const std::shared_ptr<mw::ICoinsView> base_view = base ? base->MWEBView() : nullptr;
    if (!base_view) return nullptr;
    return std::make_shared<mw::CoinsViewCache>(base_view);
}

const Coin& EmptyCoin()
{
    static const Coin coinEmpty;
    return coinEmpty;
}
} // namespace

CCoinsViewCache::CCoinsViewCache(CCoinsView* baseIn)
    : CCoinsViewBacked(baseIn), cacheCoins(1), mweb_view(NewMWEBCacheOver(baseIn))
{
    cacheCoins.max_load_factor(1.0);
}

// Does not flush: changes not yet passed on by FlushToBase are lost with the cache, which is how a
// trial view is thrown away.
CCoinsViewCache::~CCoinsViewCache() = default;

size_t CCoinsViewCache::TotalMemoryUsage() const
{
    // 128 bytes per map node, the bucket array, and the scripts' heap storage.
    return 128 * cacheCoins.size() + memusage::MallocUsage(sizeof(void*) * cacheCoins.bucket_count()) + cachedCoinsUsage;
}

CCoinsViewCache::ScopedKeys::ScopedKeys(const CCoinsViewCache& view, const HashedOutpoint* keys, size_t count) : m_view(view)
{
    m_view.m_keys = keys;
    m_view.m_keys_count = count;
    m_view.m_keys_next = 0;
}

// Clears the keys instead of restoring earlier ones, so after a nested scope ends, the outer
// scope's lookups compute their own hashes. Results stay the same.
CCoinsViewCache::ScopedKeys::~ScopedKeys()
{
    m_view.m_keys = nullptr;
    m_view.m_keys_count = 0;
    m_view.m_keys_next = 0;
}

// With three keys, lookups of 0, 1, 2, 0 each hit at once, since the position wraps to 0 after the
// last. The second candidate lets a pass that stopped early start over from the first key. The
// full outpoint is compared, so a wrong guess costs time but can't yield a wrong key.
HashedOutpoint CCoinsViewCache::KeyOf(const COutPoint& outpoint) const
{
    // The checks pass over a transaction's inputs in order, more than once:
    // the next key in line, or the first, is the one asked for.
    if (m_keys_count != 0) {
        for (const size_t i : {m_keys_next, size_t{0}}) {
            if (static_cast<const COutPoint&>(m_keys[i]) == outpoint) {
                m_keys_next = i + 1 == m_keys_count ? 0 : i + 1;
                return m_keys[i];
            }
        }
    }
    return HashedOutpoint(outpoint);
}

// Returns the entry for key, copying it up from the base on a miss; end() if the base has none,
// and that absence is not remembered. A found entry may be spent, so callers test the coin as
// well. Const lookups thus change the map and the usage count, and threads sharing a cache need a
// lock around them.
CCoinsMap::iterator CCoinsViewCache::FetchEntry(const HashedOutpoint& key) const
{
    CCoinsMap::iterator it = cacheCoins.find(key);
    if (it != cacheCoins.end()) return it;
    Coin tmp;
    if (!baseView->ReadHashedCoin(key, tmp)) return cacheCoins.end();
    CCoinsMap::iterator ret = cacheCoins.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(std::move(tmp))).first;
    if (ret->second.coin.IsSpent()) {
        // The base holds it spent: nothing below needs to hear of it.
        ret->second.flags = CoinCacheEntry::FRESH;
    }
    cachedCoinsUsage += ret->second.coin.DynamicMemoryUsage();
    return ret;
}

void CCoinsViewCache::LoadFromBase(const HashedOutpoint& key, Coin&& coin)
{
    Assert(!coin.IsSpent());
    // An existing entry wins, as it may hold a newer change. The caller's coin may be left
    // moved-from even when nothing is inserted.
    const auto [it, inserted] = cacheCoins.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(std::move(coin)));
    if (inserted) cachedCoinsUsage += it->second.coin.DynamicMemoryUsage();
}

void CCoinsViewCache::LoadAbsentFromBase(const HashedOutpoint& key)
{
    const auto [it, inserted] = cacheCoins.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::tuple<>());
    // FRESH without DIRTY: AddCoin then marks a new coin here FRESH too, while an untouched entry
    // is skipped by BatchWrite.
    if (inserted) it->second.flags = CoinCacheEntry::FRESH;
}

bool CCoinsViewCache::ReadCoin(const COutPoint& outpoint, Coin& coin) const { return ReadHashedCoin(KeyOf(outpoint), coin); }

bool CCoinsViewCache::ReadHashedCoin(const HashedOutpoint& key, Coin& coin) const
{
    CCoinsMap::const_iterator it = FetchEntry(key);
    if (it != cacheCoins.end()) {
        coin = it->second.coin;
        return !coin.IsSpent();
    }
    return false;
}

void CCoinsViewCache::AddCoin(const COutPoint& outpoint, Coin&& coin, bool possible_overwrite)
{
    Assert(!coin.IsSpent());
    // Such an output gets no entry at all, so a later lookup finds nothing unless the base has it.
    if (coin.out.scriptPubKey.IsProvablyUnspendable()) return;
    CCoinsMap::iterator it;
    bool inserted;
    std::tie(it, inserted) = cacheCoins.emplace(std::piecewise_construct, std::forward_as_tuple(KeyOf(outpoint)), std::tuple<>());
    bool fresh = false;
    if (!inserted) {
        // The old script's bytes leave the count before the coin is replaced; the throw below puts
        // them back, as the old coin then stays.
        cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
    }
    if (!possible_overwrite) {
        if (!it->second.coin.IsSpent()) {
            cachedCoinsUsage += it->second.coin.DynamicMemoryUsage();
            throw std::logic_error("Attempted to overwrite an unspent coin (when possible_overwrite is false)");
        }
        // A spent, non-dirty entry means the base has no unspent coin here.
        fresh = !(it->second.flags & CoinCacheEntry::DIRTY);
    }
    it->second.coin = std::move(coin);
    it->second.flags |= CoinCacheEntry::DIRTY | (fresh ? CoinCacheEntry::FRESH : 0);
    cachedCoinsUsage += it->second.coin.DynamicMemoryUsage();
}

void AddTxOutputsToCache(CCoinsViewCache& cache, const CTransaction& tx, int nHeight, bool check_for_overwrite)
{
    const bool fCoinbase = tx.IsCoinBase();
    const uint256& txid = tx.GetHash();
    for (size_t i = 0; i < tx.vout.size(); ++i) {
        const COutPoint outpoint(txid, i);
        // Without the check, only a coinbase may replace an existing coin, since early coinbases
        // could share a txid; for other transactions AddCoin throws if the cache holds an unspent
        // coin there. The check looks up each output, down to the base if need be.
        const bool overwrite = check_for_overwrite ? cache.HaveCoin(outpoint) : fCoinbase;
        // Output 0 of a HogEx transaction is not a peg-out; the outputs after it are.
        const bool is_pegout = tx.IsHogExTransaction() && i > 0;
        cache.AddCoin(outpoint, Coin(tx.vout[i], nHeight, fCoinbase, is_pegout), overwrite);
    }
}

// True means an entry was found, not that its coin was unspent: for an already spent entry,
// moveout receives an empty coin. Callers that care check first.
bool CCoinsViewCache::SpendOutput(const COutPoint& outpoint, Coin* moveout)
{
    CCoinsMap::iterator it = FetchEntry(KeyOf(outpoint));
    if (it == cacheCoins.end()) return false;
    // Must come before the move, which takes the script away and with it the size to subtract.
    cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
    if (moveout) *moveout = std::move(it->second.coin);
    // The base has no unspent coin here, so the entry can vanish. Otherwise it must stay as a
    // spent, DIRTY marker, or the next lookup would fetch the coin from the base again.
    if (it->second.flags & CoinCacheEntry::FRESH) {
        cacheCoins.erase(it);
    } else {
        it->second.flags |= CoinCacheEntry::DIRTY;
        it->second.coin.Clear();
    }
    return true;
}

bool CCoinsViewCache::PeekCoin(const COutPoint& outpoint, Coin& coin) const { return PeekCoin(KeyOf(outpoint), coin); }

bool CCoinsViewCache::PeekCoin(const HashedOutpoint& key, Coin& coin) const
{
    const CCoinsMap::const_iterator it = cacheCoins.find(key);
    if (it == cacheCoins.end()) return baseView->ReadHashedCoin(key, coin);
    coin = it->second.coin;
    return !coin.IsSpent();
}

const Coin& CCoinsViewCache::CoinAt(const COutPoint& outpoint) const { return CoinAt(KeyOf(outpoint)); }

// The reference points into the map: it survives insertions, but not the erasure of its entry by a
// spend, a flush or DropUnmodifiedCoin.
const Coin& CCoinsViewCache::CoinAt(const HashedOutpoint& key) const
{
    CCoinsMap::const_iterator it = FetchEntry(key);
    if (it == cacheCoins.end()) return EmptyCoin();
    return it->second.coin;
}

bool CCoinsViewCache::HaveCoinAt(const HashedOutpoint& key) const
{
    CCoinsMap::const_iterator it = FetchEntry(key);
    return it != cacheCoins.end() && !it->second.coin.IsSpent();
}

bool CCoinsViewCache::HaveCoin(const OutputIndex& index) const
{
    if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) return HaveCoinAt(KeyOf(*outpoint));
    const mw::Hash& output_id = std::get<mw::Hash>(index);
    if (mweb_view) {
        if (mweb_view->HasUTXO(output_id)) return true;
        // A spend recorded here has not reached the base, which would still report the output, so
        // this test must precede the question to it.
        if (mweb_view->HasSpendInCache(output_id)) return false;
    }
    return baseView->HaveCoin(index);
}

bool CCoinsViewCache::IsCoinCached(const OutputIndex& index) const
{
    const COutPoint* outpoint = std::get_if<COutPoint>(&index);
    if (outpoint == nullptr) return false;
    CCoinsMap::const_iterator it = cacheCoins.find(KeyOf(*outpoint));
    return it != cacheCoins.end() && !it->second.coin.IsSpent();
}

uint256 CCoinsViewCache::GetBestBlock() const
{
    // Null means not yet asked; the answer is kept, so later changes of the base's best block go
    // unseen here until SetBestBlockHash or BatchWrite sets a new one.
    if (hashBlock.IsNull()) hashBlock = baseView->GetBestBlock();
    return hashBlock;
}

void CCoinsViewCache::SetBestBlockHash(const uint256& hashBlockIn) { hashBlock = hashBlockIn; }

// Merges a child's changes into this cache and empties the child's map on the way. Entries that
// aren't DIRTY hold nothing new and are dropped. If the FRESH check throws, the entries merged so
// far stay merged.
bool CCoinsViewCache::BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlockIn, const std::shared_ptr<mw::CoinsViewCache>& derivedView)
{
    for (CCoinsMap::iterator it = mapCoins.begin(); it != mapCoins.end();) {
        if (!(it->second.flags & CoinCacheEntry::DIRTY)) {
            it = mapCoins.erase(it);
            continue;
        }
        CCoinsMap::iterator itUs = cacheCoins.find(it->first);
        if (itUs == cacheCoins.end()) {
            // A fresh coin spent in the child never existed as far as we know.
            if (it->second.flags & CoinCacheEntry::FRESH && it->second.coin.IsSpent()) {
                it = mapCoins.erase(it);
                continue;
            }
            // The child's entry itself moves over: no new entry, no copy of the coin.
            CCoinsMap::node_type node = mapCoins.extract(it++);
            CoinCacheEntry& entry = node.mapped();
            entry.flags = CoinCacheEntry::DIRTY | (entry.flags & CoinCacheEntry::FRESH);
            cachedCoinsUsage += entry.coin.DynamicMemoryUsage();
            cacheCoins.insert(std::move(node));
            continue;
        }
        // FRESH in the child claims that this cache had no unspent coin; finding one means the
        // flags can't be relied on.
        if ((it->second.flags & CoinCacheEntry::FRESH) && !itUs->second.coin.IsSpent()) {
            throw std::logic_error("FRESH flag misapplied to coin that exists in parent cache");
        }
        // Created here and spent in the child: the view below never knew the coin, so neither its
        // creation nor its spending needs writing.
        if ((itUs->second.flags & CoinCacheEntry::FRESH) && it->second.coin.IsSpent()) {
            cachedCoinsUsage -= itUs->second.coin.DynamicMemoryUsage();
            cacheCoins.erase(itUs);
        } else {
            cachedCoinsUsage -= itUs->second.coin.DynamicMemoryUsage();
            itUs->second.coin = std::move(it->second.coin);
            cachedCoinsUsage += itUs->second.coin.DynamicMemoryUsage();
            // The child's FRESH flag is not copied. It speaks of this cache, not of the view
            // below, which may still hold a coin whose spending is pending here.
            itUs->second.flags |= CoinCacheEntry::DIRTY;
        }
        it = mapCoins.erase(it);
    }
    // A child without an MWEB layer has no MWEB changes to pass on.
    if (derivedView) {
        std::unique_ptr<mw::DBBatch> no_batch;
        derivedView->FlushToBase(no_batch);
    }
    hashBlock = hashBlockIn;
    return true;
}

// The map is emptied even when the base reports failure, so the changes can't be flushed a second
// time. hashBlock is passed as it stands, null if it was never set or asked for.
bool CCoinsViewCache::FlushToBase()
{
    bool fOk = baseView->BatchWrite(cacheCoins, hashBlock, mweb_view);
    cacheCoins.clear();
    cachedCoinsUsage = 0;
    return fOk;
}

void CCoinsViewCache::DropUnmodifiedCoin(const OutputIndex& index)
{
    const COutPoint* outpoint = std::get_if<COutPoint>(&index);
    if (outpoint == nullptr) return;
    CCoinsMap::iterator it = cacheCoins.find(KeyOf(*outpoint));
    // Flags of 0 mark a plain copy of the base's coin, which can be read again. DIRTY or FRESH
    // entries stay.
    if (it != cacheCoins.end() && it->second.flags == 0) {
        cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
        cacheCoins.erase(it);
    }
}

unsigned int CCoinsViewCache::CachedCoinCount() const { return cacheCoins.size(); }

bool CCoinsViewCache::AllInputsAvailable(const CTransaction& tx) const
{
    // A coinbase spends no existing output, so there is nothing to look up.
    if (tx.IsCoinBase()) return true;
    for (const CTxInput& input : tx.GetAllInputs()) {
        if (!HaveCoin(input.GetIndex())) return false;
    }
    return true;
}

void CCoinsViewCache::ReallocateCache()
{
    Assert(cacheCoins.size() == 0);
    // clear() need not give back the bucket array, so the map is destroyed and built anew in the
    // same place. The load factor is then set again, as in the constructor.
    cacheCoins.~CCoinsMap();
    ::new (&cacheCoins) CCoinsMap(1);
    cacheCoins.max_load_factor(1.0);
}

// Passing on the base's cursor would leave out the changes pending in this cache.
std::unique_ptr<CCoinsViewCursor> CCoinsViewCache::OpenCursor() const
{
    throw std::logic_error("CCoinsViewCache cursor iteration not supported.");
}

std::shared_ptr<mw::ICoinsView> CCoinsViewCache::MWEBView() const { return mweb_view; }

bool CCoinsViewCache::GetMWEBCoin(const mw::Hash& output_id, Output& output) const
{
    if (mweb_view) {
        if (mweb_view->HasUTXO(output_id)) {
            auto utxo = mweb_view->GetUTXO(output_id);
            // HasUTXO and GetUTXO of the layer must agree; a null here would be dereferenced next.
            Assert(utxo != nullptr);
            output = utxo->GetOutput();
            return true;
        }
        if (mweb_view->HasSpendInCache(output_id)) return false;
    }
    return baseView->GetMWEBCoin(output_id, output);
}

void CCoinsViewCache::SetBase(CCoinsView* viewIn)
{
    CCoinsViewBacked::SetBase(viewIn);
    // The layer is tied to the base it was made over, so a new base needs a new one. Transparent
    // entries and the best block are kept.
    mweb_view = NewMWEBCacheOver(viewIn);
}

const Coin& FindAnyCoinOfTx(const CCoinsViewCache& view, const uint256& txid)
{
    COutPoint iter(txid, 0);
    // The bound is 4000000 / 36 = 111111 indexes. A txid with no unspent output is tried at each
    // one, and misses are not cached, so each goes to the base.
    while (iter.n < MAX_TX_OUTPUTS_SCAN) {
        const Coin& alternate = view.CoinAt(iter);
        if (!alternate.IsSpent()) return alternate;
        ++iter.n;
    }
    return EmptyCoin();
}

bool CCoinsViewErrorCatcher::ReadCoin(const COutPoint& outpoint, Coin& coin) const
{
    try {
        return CCoinsViewBacked::ReadCoin(outpoint, coin);
    } catch (const std::runtime_error& e) {
        // Callbacks run before the abort, while the process can still tell the user. Exceptions
        // not derived from std::runtime_error pass through to the caller.
        for (const auto& f : m_err_callbacks) f();
        LogFormatted("Error reading from database: %s\n", e.what());
        // A read failure must never look like a missing coin: that could make
        // the node reject valid blocks. Stop at once.
        std::abort();
    }
}
