// Trickle: the inventory step of the per-peer send pass with 200,000
// transactions waiting to be announced to each of 125 peers, against the heap
// build and the 1,000 pops of the same candidates alone (the same mempool
// comparison). "ratio" = heap-only time / inventory-step time; target >= 0.50.
#include <chain.h>
#include <net.h>
#include <net_processing.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <txmempool.h>
#include <validation.h>
#include <version.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// For each peer in turn, the benchmark first times a heap built and popped over the hashes, then
// refills that peer's announcement set and times one SendMessages call on it. The mempool is
// filled directly and the peers are assembled by hand without sockets, so no network traffic takes
// part. Refilling the set, checking what is left and emptying the send queue happen outside the
// measured intervals. Peers are registered with the peer manager before use and must be finalized
// there before they are deleted.
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Writes n in little-endian order into bytes 1 to 4 of the previous hash, so no two transactions
// spend the same outpoint and none conflict in the pool. For n = 199,999 (0x30D3F) the bytes are
// 3f 0d 03 00.
CTransactionRef PendingTx(uint32_t n)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    uint256 prev;
    prev.data()[0] = 0xc7;
    for (int i = 0; i < 4; ++i) prev.data()[1 + i] = uint8_t(n >> (8 * i));
    // The braces make a temporary copy, because emplace_back takes references and would otherwise
    // bind to the static member itself.
    mtx.vin.emplace_back(COutPoint(prev, 0), CScript(), uint32_t{CTxIn::SEQUENCE_FINAL});
    mtx.vout.emplace_back(1000 + n, CScript() << OP_TRUE);
    return MakeTransactionRef(std::move(mtx));
}

void Trickle(benchmark::State& state)
{
    constexpr uint32_t PENDING = 200000;
    constexpr int PEERS = 125;
    regtest::RegtestHarness chain;
    SetBlockIndexCheck(false);
    chain.Mine(1);
    // Puts the mock clock 10 seconds past the tip's block time, so the tip is recent by that
    // clock.
    MockTimeGuard time(chain.Tip()->GetBlockTime() + 10);

    CTxMemPool pool;
    std::vector<uint256> txids;
    txids.reserve(PENDING);
    {
        LOCK(pool.m_pool_mutex);
        for (uint32_t n = 0; n < PENDING; n++) {
            // Fees run from 1,000 to 20,999: n = 3 gives 23,757 % 20,000 + 1,000 = 4,757. As 7919
            // shares no factor with 20,000, each fee occurs exactly ten times. The largest
            // product, 1,583,792,081, still fits in 32 bits.
            CTransactionRef tx = PendingTx(n);
            // Fees vary so that the order is not the insertion order.
            pool.AddEntryWithAncestors(CTxMemPoolEntry(tx, 1000 + CAmount((n * 7919) % 20000), 0, 1, false, 0, LockPoints{}));
            txids.push_back(tx->GetHash());
        }
    }
    CConnman connman{1, 2};
    std::unique_ptr<PeerManager> peerman = PeerManager::Create(connman, nullptr, nullptr, g_chainman, pool);
    std::vector<CNode*> nodes;
    for (int i = 0; i < PEERS; i++) {
        CNode* node = new CNode(i, ServiceFlags(NODE_NETWORK | NODE_WITNESS), 0, INVALID_SOCKET, CAddress(), 0, 1 + i, CAddress(),
                                "bench", ConnectionType::OUTBOUND_FULL_RELAY, false);
        peerman->InitializeNode(node);
        // No version messages are exchanged, so the results of a handshake are filled in by hand.
        node->nPeerVersion = PROTOCOL_VERSION;
        node->nCommonVersion = PROTOCOL_VERSION;
        node->fHandshakeDone = true;
        {
            LOCK(node->m_txrelay->cs_bloom);
            node->m_txrelay->fRelayTransactions = true;
        }
        nodes.push_back(node);
    }
    // Both the pop loop and the check of the remaining set use this value, so a change of the
    // limit moves both sides together.
    const unsigned int limit = InventoryBroadcastLimit(PENDING);

    double step_seconds = 0;
    double heap_seconds = 0;
    for (auto _ : state) {
        double iteration = 0;
        for (CNode* node : nodes) {
            // Heap build and pops alone.
            auto start = Clock::now();
            std::vector<uint256> heap(txids.begin(), txids.end());
            // The arguments are swapped because the standard heap keeps its greatest element in
            // front; this way the front is the transaction that the mempool order puts first.
            auto after = [&](const uint256& a, const uint256& b) { return pool.CompareByDepthAndScore(b, a, false); };
            std::make_heap(heap.begin(), heap.end(), after);
            for (unsigned int i = 0; i < limit; i++) {
                std::pop_heap(heap.begin(), heap.end(), after);
                heap.pop_back();
            }
            benchmark::DoNotOptimize(heap.data());
            heap_seconds += Since(start);

            // The inventory step of the send pass.
            {
                LOCK(node->m_txrelay->cs_txAnnounce);
                node->m_txrelay->setTxAnnounce.insert(txids.begin(), txids.end());
                // A next-announcement time of zero makes the announcement due at once, so the pass
                // does not wait for its timer.
                node->m_txrelay->m_next_tx_announce = 0;
            }
            LOCK(node->cs_sendLogic);
            start = Clock::now();
            peerman->SendMessages(node);
            const double seconds = Since(start);
            step_seconds += seconds;
            iteration += seconds;
            {
                LOCK(node->m_txrelay->cs_txAnnounce);
                // Exactly limit hashes must have left the set: with a limit of 1,000, 199,000
                // remain. Clearing them gives the next refill an empty set.
                if (node->m_txrelay->setTxAnnounce.size() != PENDING - limit) state.SkipWithError("wrong number announced");
                node->m_txrelay->setTxAnnounce.clear();
            }
            LOCK(node->cs_sendQueue);
            // There is no socket to drain the queue, so it is emptied here, and the size counter
            // has to be reset along with it.
            node->vSendQueue.clear();
            node->nSendSize = 0;
        }
        // Only the SendMessages time, summed over all peers, is reported as the iteration; the
        // heap time enters the ratio alone. A ratio of 0.5 means the step took twice as long as
        // the heap work.
        state.SetIterationTime(iteration);
    }
    state.counters["ratio"] = heap_seconds / step_seconds;
    for (CNode* node : nodes) {
        bool update = false;
        peerman->FinalizeNode(*node, update);
        delete node;
    }
}

} // namespace

BENCHMARK(Trickle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
