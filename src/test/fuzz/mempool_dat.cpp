// mempool.dat through the start-up loader, against a small regtest chain
// whose tip cache holds coins of the harness key, so that stored spends of
// them are accepted. The loaded pool must pass the pool's own consistency
// check, save, and load again to the same transactions.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <consensus/validation.h>
#include <fs.h>
#include <node/mempool_persist.h>
#include <test/util/pool_spends.h>
#include <txmempool.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <validation_mempool.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <memory>

namespace {

// After the blocks of the harness chain.
constexpr int64_t NOW = 1800000000;
constexpr int FUNDED_COINS = 6;

struct Setup {
    pool_spends::PooledChain chain{3};
    std::vector<pool_spends::Funded> coins;
    Setup()
    {
        SetMockTime(NOW);
        for (int i = 0; i < FUNDED_COINS; ++i) coins.push_back(pool_spends::Fund(chain.h, 1000000 * (i + 1)));
    }
};

Setup& TheSetup() { return FuzzSetup<Setup>(); }

fs::path File() { return GetDataDirectory() / "mempool.dat"; }

std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Accept(CTxMemPool& pool, const CTransactionRef& tx)
{
    LOCK(g_chain_mutex);
    TxValidationState state;
    FUZZ_ASSERT(AcceptToMemoryPool(g_chainman.ActiveChainstate(), pool, state, tx, nullptr, false));
}

FuzzSeeds MakeSeeds()
{
    Setup& setup = TheSetup();
    regtest::RegtestHarness& h = setup.chain.h;
    FuzzSeeds seeds;
    {
        CTxMemPool pool;
        const CTransactionRef parent = pool_spends::PayKey(h, {setup.coins[0]}, 1000, 2);
        Accept(pool, parent);
        SetMockTime(NOW + 10);
        const CTransactionRef child = pool_spends::PayKey(h, {pool_spends::OutputOf(parent, 0)}, 2000);
        Accept(pool, child);
        const CTransactionRef other = pool_spends::PayKey(h, {setup.coins[1], setup.coins[2]}, 1500, 3);
        Accept(pool, other);
        pool.PrioritiseTransaction(child->GetHash(), 700);
        pool.PrioritiseTransaction(uint256::ONE, -300);
        pool.AddUnbroadcastTx(other->GetHash());
        SetMockTime(NOW);
        FUZZ_ASSERT(SaveMempoolToDisk(pool));
        const std::vector<uint8_t> file = ReadAll(File());
        seeds.emplace_back("three_entries", file);
        // Older files end after the deltas, without the unbroadcast set.
        std::vector<uint8_t> older = file;
        older.resize(older.size() - 33); // one unbroadcast txid and its count
        seeds.emplace_back("without_unbroadcast", older);
    }
    {
        CTxMemPool pool;
        FUZZ_ASSERT(SaveMempoolToDisk(pool));
        seeds.emplace_back("empty", ReadAll(File()));
    }
    return seeds;
}

std::vector<uint256> Txids(const CTxMemPool& pool)
{
    std::vector<uint256> txids;
    pool.ListTxids(txids);
    std::sort(txids.begin(), txids.end());
    return txids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    Setup& setup = TheSetup();
    SetMockTime(NOW);
    {
        std::ofstream out(File(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }

    auto pool = std::make_unique<CTxMemPool>();
    if (!LoadMempoolFromDisk(g_chainman.ActiveChainstate(), *pool)) return 0;
    {
        LOCK2(g_chain_mutex, pool->m_pool_mutex);
        pool->SetCheckRatio(1);
        pool->check(setup.chain.h.Chainstate().CoinsTip(), setup.chain.h.Tip()->nHeight + 1);
    }

    // Saved and loaded again, the pool holds the same transactions. A
    // negative delta given after acceptance (by the stored deltas here, or by
    // a prioritisation) may keep an entry from coming back, nothing else.
    bool negative_delta = false;
    for (const MempoolTxInfo& info : pool->AllEntryInfo()) negative_delta |= info.feeDelta < 0;
    FUZZ_ASSERT(SaveMempoolToDisk(*pool));
    auto reloaded = std::make_unique<CTxMemPool>();
    FUZZ_ASSERT(LoadMempoolFromDisk(g_chainman.ActiveChainstate(), *reloaded));
    const std::vector<uint256> before = Txids(*pool), after = Txids(*reloaded);
    if (negative_delta) {
        FUZZ_ASSERT(std::includes(before.begin(), before.end(), after.begin(), after.end()));
    } else {
        FUZZ_ASSERT(after == before);
    }
    return 0;
}
