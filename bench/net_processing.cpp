// The peer manager's hot paths against their floor, measured in the same run
// and in alternation within each iteration:
//  - HeadersMessage2000: ProcessHeadersMessage of 2,000 new headers (a fresh
//    fork from genesis each iteration) against the scrypt hash of the same
//    headers ("ratio" = handled per second / hashed per second; target >= 0.80);
//  - CompactPrepare: PartiallyDownloadedBlock::Prepare of a 3,000-transaction
//    compact block over a 50,000-entry mempool against computing the 50,000
//    short ids alone (target >= 0.33);
//  - ServeRawBlock: serving a ~1 MB block requested as 0x60000002 (getdata,
//    read of the stored bytes, message framing) against ReadRawBlockFromDisk
//    plus CHash256 of the bytes (target >= 0.80).
#include <blockencodings.h>
#include <chain.h>
#include <chainparams.h>
#include <hash.h>
#include <net.h>
#include <net_processing.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/block.h>
#include <script/script.h>
#include <streams.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <txmempool.h>
#include <validation.h>
#include <version.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each benchmark prepares its input untimed, then in each iteration takes two stretches off a
// steady clock: first the bare work, then the real call. Only the second is reported as the
// iteration's time, while the sums of both give the ratio counter, so a slow spell of the machine
// tends to hit both sides. The two message benchmarks share a peer fixture that works on the
// global chain manager, so the chain harness has to exist before it and outlive it. That peer has
// no socket to drain its queue, so they drop the queued output at the end of each iteration.
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/** A peer manager over the harness chain with one socketless peer past its handshake. */
struct PeerSetup {
    // The peer manager is created from references to connman and pool, so both are declared before
    // it and destroyed after it.
    CConnman connman{1, 2};
    CTxMemPool pool;
    std::unique_ptr<PeerManager> peerman;
    // Owned by this struct and deleted in the destructor, once the peer manager has finalized it.
    CNode* node;

    PeerSetup()
    {
        peerman = PeerManager::Create(connman, nullptr, nullptr, g_chainman, pool);
        node = new CNode(0, ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB), 0, INVALID_SOCKET, CAddress(), 0, 1,
                         CAddress(), "bench", ConnectionType::INBOUND, false);
        peerman->InitializeNode(node);
        // No version messages are exchanged here, so the negotiated state is set by hand before
        // the first request is handed in.
        node->nPeerVersion = PROTOCOL_VERSION;
        node->nCommonVersion = PROTOCOL_VERSION;
        node->fHandshakeDone = true;
    }
    // Finalizing comes first because it still reads the node; peerman itself goes afterwards, with
    // the members.
    ~PeerSetup()
    {
        bool update = false;
        peerman->FinalizeNode(*node, update);
        delete node;
    }
    // Puts the send queue back to empty and unpaused, so that output from one iteration neither
    // piles up nor holds back the next. The queue, its size and the pause flag change together
    // under the queue's lock.
    void DropOutput()
    {
        LOCK(node->cs_sendQueue);
        node->vSendQueue.clear();
        node->nSendSize = 0;
        node->fSendPaused = false;
    }
};

// Mines a chain of count headers on top of from, without blocks behind them. The tag keeps chains
// that start from the same block apart.
std::vector<CBlockHeader> MineHeaders(const CBlockIndex* from, size_t count, uint32_t tag)
{
    std::vector<CBlockHeader> headers;
    uint256 prev = from->GetBlockHash();
    uint32_t time = from->nTime;
    for (size_t i = 0; i < count; ++i) {
        CBlockHeader header;
        header.nVersion = 0x20000000;
        header.hashPrevBlock = prev;
        // No transactions stand behind this root; it only has to be unique. Tag 0 gives 1 to 2,000
        // for a batch of 2,000, and tag 1 gives 1,000,001 to 1,002,000, so batches cannot overlap
        // while count stays at or below 1,000,000.
        header.hashMerkleRoot = ArithToUint256(arith_uint256(i + 1 + uint64_t(tag) * 1000000));
        // The assignment also advances the running time: header i is stamped 120 * (i + 1) seconds
        // after from.
        header.nTime = time += 120;
        header.nBits = from->nBits;
        header.nNonce = 0;
        while (!CheckProofOfWorkBits(header.ComputeScryptHash(), header.nBits, Params().GetConsensus())) ++header.nNonce;
        // Headers link by GetHash, while the proof of work above is checked on the scrypt hash;
        // the two are different values. The link can be taken only after the nonce is final.
        prev = header.GetHash();
        headers.push_back(header);
    }
    return headers;
}

void HeadersMessage2000(benchmark::State& state)
{
    regtest::RegtestHarness chain;
    SetBlockIndexCheck(false); // the consistency walk would dominate
    PeerSetup setup;
    constexpr size_t BATCH = 2000;
    constexpr int ROUNDS = 15; // every timed call gets headers it has not seen
    std::vector<std::vector<CBlockHeader>> batches;
    for (int r = 0; r < ROUNDS; r++) batches.push_back(MineHeaders(chain.Tip(), BATCH, uint32_t(r)));
    // All batches start at the same tip and step by 120 seconds, so each ends 240,000 seconds
    // after it. This one clock value therefore fits all 15, and no header lies ahead of it.
    MockTimeGuard time(batches.back().back().nTime);

    double hash_seconds = 0;
    double handle_seconds = 0;
    size_t round = 0;
    for (auto _ : state) {
        // The round counter starts at 0 in each run, so 5 iterations take batches 0 to 4; a batch
        // would come round again only after 15.
        const std::vector<CBlockHeader>& headers = batches.at(round++ % ROUNDS);
        auto start = Clock::now();
        uint256 sink;
        for (const CBlockHeader& header : headers) sink = header.ComputeScryptHash();
        benchmark::DoNotOptimize(sink);
        hash_seconds += Since(start);

        start = Clock::now();
        setup.peerman->ProcessHeadersMessage(*setup.node, headers, false);
        const double seconds = Since(start);
        handle_seconds += seconds;
        state.SetIterationTime(seconds);
        setup.DropOutput();
    }
    state.SetItemsProcessed(int64_t(BATCH) * state.iterations());
    // Both sums cover the same headers, so the ratio of times is the ratio of speeds: 80 ms of
    // hashing against 100 ms of handling gives 0.80.
    state.counters["ratio"] = hash_seconds / handle_seconds;
}

// Builds the n-th pool transaction. Each spends a different made-up output, so no two conflict.
CTransactionRef PoolTx(uint32_t n)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    uint256 prev;
    prev.data()[0] = 0xb1;
    // Writes n in little-endian order into bytes 1 to 4: n = 300 gives 0x2c, 0x01, 0, 0.
    for (int i = 0; i < 4; ++i) prev.data()[1 + i] = uint8_t(n >> (8 * i));
    mtx.vin.emplace_back(COutPoint(prev, 0), CScript(), uint32_t{CTxIn::SEQUENCE_FINAL});
    mtx.vout.emplace_back(1000 + n, CScript() << OP_TRUE);
    return MakeTransactionRef(std::move(mtx));
}

void CompactPrepare(benchmark::State& state)
{
    constexpr uint32_t POOL = 50000;
    constexpr uint32_t BLOCK_TXS = 3000;
    CTxMemPool pool;
    CBlock block;
    block.nBits = 0x207fffff;
    {
        CMutableTransaction coinbase;
        // The null outpoint is what marks this transaction as a coinbase, and it has to be the
        // block's first.
        coinbase.vin.emplace_back(COutPoint(), CScript() << OP_1, uint32_t{CTxIn::SEQUENCE_FINAL});
        coinbase.vout.emplace_back(50 * COIN, CScript() << OP_TRUE);
        block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    }
    std::vector<uint256> wtxids;
    {
        LOCK(pool.m_pool_mutex);
        for (uint32_t n = 0; n < POOL; n++) {
            CTransactionRef tx = PoolTx(n);
            pool.AddEntryWithAncestors(CTxMemPoolEntry(tx, 1000, 0, 1, false, 0, LockPoints{}));
            // Kept in a plain vector so that the floor loop pays for the short ids and not for
            // walking the pool.
            wtxids.push_back(tx->GetWitnessTxid());
            // Every 16th pool transaction is in the block, spread over the pool.
            if (n % 16 == 0 && block.vtx.size() <= BLOCK_TXS) block.vtx.push_back(tx);
        }
    }
    const CBlockHeaderAndShortTxIDs cmpct(block, true, 42);

    double ids_seconds = 0;
    double prepare_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        uint64_t sink = 0;
        // The ids are folded into one value so that none of the calls can be optimized away.
        for (const uint256& wtxid : wtxids) sink ^= cmpct.ShortIdOf(wtxid);
        benchmark::DoNotOptimize(sink);
        ids_seconds += Since(start);

        // A fresh object for each iteration, built before the clock starts, so only Prepare is
        // timed.
        PartiallyDownloadedBlock partial(&pool);
        start = Clock::now();
        const ReconstructionResult result = partial.Prepare(cmpct, {});
        const double seconds = Since(start);
        // The block holds 3,001 transactions: the coinbase, which the pool lacks, and 3,000 taken
        // at n = 0, 16, ... 47,984. A full match therefore counts exactly BLOCK_TXS from the pool.
        if (result != ReconstructionResult::OK || partial.m_mempool_count != BLOCK_TXS) state.SkipWithError("not reconstructed");
        prepare_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["ratio"] = ids_seconds / prepare_seconds;
}

void ServeRawBlock(benchmark::State& state)
{
    regtest::RegtestHarness chain;
    SetBlockIndexCheck(false); // the consistency walk would dominate
    chain.MineTo(regtest::COINBASE_MATURITY + 1);
    regtest::BlockContents contents;
    {
        const regtest::SpendableOutput out = chain.TakeMatureCoinbase();
        std::vector<CTxOut> outputs{CTxOut(out.amount - 10000, chain.KeyScript())};
        // The script is 484 bytes: the opcode, three bytes of push prefix and the data. With 8
        // bytes of value and 3 of script length an output takes 495, so 2,000 of them come to
        // 990,000 bytes.
        const CScript filler = CScript() << OP_RETURN << std::vector<unsigned char>(480, 0x5a);
        for (int i = 0; i < 2000; i++) outputs.emplace_back(0, filler);
        contents.txs.push_back(chain.Spend(out, outputs));
        // Must equal what the spend leaves over: the filler outputs carry no value, so it is the
        // 10,000 held back from the first output.
        contents.fees = 10000;
    }
    const CBlockIndex* pindex = chain.MineBlock(contents);
    MockTimeGuard time(pindex->GetBlockTime() + 10);
    PeerSetup setup;
    std::vector<unsigned char> request;
    CVectorWriter(STREAM_TYPE_NETWORK, PROTOCOL_VERSION, request, 0,
                  std::vector<CInv>{CInv(MSG_MWEB_BLOCK, pindex->GetBlockHash())});
    std::atomic<bool> interrupt{false};

    double floor_seconds = 0;
    double serve_seconds = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::vector<uint8_t> raw;
        if (!ReadRawBlockFromDisk(raw, pindex, Params().MessageStart())) state.SkipWithError("read failed");
        uint256 hash;
        CHash256().Write(Span<const unsigned char>(raw.data(), raw.size())).Finalize(Span<unsigned char>(hash.begin(), 32));
        benchmark::DoNotOptimize(hash);
        floor_seconds += Since(start);
        bytes = raw.size();

        start = Clock::now();
        // Reading consumes the stream, so each iteration wraps the stored request anew.
        CDataStream msg(Span<const uint8_t>(request.data(), request.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        setup.peerman->ProcessMessage(*setup.node, NetMsgType::GETDATA, msg, 0, interrupt);
        const double seconds = Since(start);
        serve_seconds += seconds;
        state.SetIterationTime(seconds);
        // The queued reply is the block plus its message header, so fewer bytes than the raw block
        // mean it was not sent. The size comes from the floor half, which has to run first.
        if (WITH_LOCK(setup.node->cs_sendQueue, return setup.node->nSendSize) < bytes) state.SkipWithError("not served");
        setup.DropOutput();
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    state.counters["block_bytes"] = double(bytes);
    state.counters["ratio"] = floor_seconds / serve_seconds;
}

} // namespace

BENCHMARK(HeadersMessage2000)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
BENCHMARK(CompactPrepare)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
BENCHMARK(ServeRawBlock)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
