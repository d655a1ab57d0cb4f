// Coins views for tests: a plain map at the bottom of a stack (optionally with
// an MWEB layer), and a view that adds unconfirmed outputs the way the
// mempool's view does.
#ifndef VORN_TEST_UTIL_COINS_VIEWS_H
#define VORN_TEST_UTIL_COINS_VIEWS_H

#include <coins.h>
#include <mw/node/CoinsView.h>
#include <primitives/transaction.h>
#include <test/util/mw_memdb.h>
#include <test/util/tempdir.h>

#include <map>
#include <memory>
#include <variant>

/** The bottom of a stack: plain maps of coins and MWEB outputs, without an MWEB layer. */
class MapCoinsView : public CCoinsView
{
public:
    std::map<COutPoint, Coin> coins;
    std::map<mw::Hash, Output> mweb;
    uint256 best;

    bool ReadCoin(const COutPoint& outpoint, Coin& coin) const override
    {
        auto it = coins.find(outpoint);
        if (it == coins.end()) return false;
        // A stored spent record is reported as found, like a base that keeps one.
        coin = it->second;
        return true;
    }
    bool HaveCoin(const OutputIndex& index) const override
    {
        if (const auto* id = std::get_if<mw::Hash>(&index); id && mweb.count(*id)) return true;
        return CCoinsView::HaveCoin(index);
    }
    bool GetMWEBCoin(const mw::Hash& id, Output& output) const override
    {
        auto it = mweb.find(id);
        if (it == mweb.end()) return false;
        output = it->second;
        return true;
    }
    uint256 GetBestBlock() const override { return best; }
    bool BatchWrite(CCoinsMap& map, const uint256& hashBlock, const std::shared_ptr<mw::CoinsViewCache>&) override
    {
        for (auto it = map.begin(); it != map.end(); it = map.erase(it)) {
            if (!(it->second.flags & CoinCacheEntry::DIRTY)) continue;
            if (it->second.coin.IsSpent()) {
                coins.erase(it->first);
            } else {
                coins[it->first] = it->second.coin;
            }
        }
        if (!hashBlock.IsNull()) best = hashBlock;
        return true;
    }
};

/** A map view whose MWEB state is an MWEB cache over an empty database. */
class MwebBackedView : public MapCoinsView
{
public:
    TempDir dir;
    std::shared_ptr<MemDBWrapper> db = std::make_shared<MemDBWrapper>();
    std::shared_ptr<mw::CoinsViewCache> mweb_layer =
        std::make_shared<mw::CoinsViewCache>(mw::CoinsViewDB::Load(FilePath(dir.path().string()), nullptr, db));

    std::shared_ptr<mw::ICoinsView> MWEBView() const override { return mweb_layer; }
};

/** Answers with the outputs of unconfirmed transactions at MEMPOOL_HEIGHT, else with the base. */
class PoolOutputsView : public CCoinsViewBacked
{
public:
    explicit PoolOutputsView(CCoinsView* base) : CCoinsViewBacked(base) {}

    void AddUnconfirmed(const CTransaction& tx)
    {
        for (uint32_t i = 0; i < tx.vout.size(); ++i) m_pool[COutPoint(tx.GetHash(), i)] = tx.vout[i];
    }

    bool ReadCoin(const COutPoint& outpoint, Coin& coin) const override
    {
        auto it = m_pool.find(outpoint);
        if (it == m_pool.end()) return CCoinsViewBacked::ReadCoin(outpoint, coin);
        coin = Coin(it->second, MEMPOOL_HEIGHT, false);
        return true;
    }

private:
    std::map<COutPoint, CTxOut> m_pool;
};

#endif // VORN_TEST_UTIL_COINS_VIEWS_H
