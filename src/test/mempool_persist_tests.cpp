// mempool.dat: the round trip with entry times and deltas, expiry at the
// boundary, damaged and foreign files, failed saves, and the start-up load
// with its loaded flag.

#include <consensus/validation.h>
#include <fs.h>
#include <node/blockmanager.h>
#include <node/mempool_persist.h>
#include <serialize.h>
#include <shutdown.h>
#include <streams.h>
#include <test/util/chain_guards.h>
#include <test/util/fault_fileops.h>
#include <test/util/pool_spends.h>
#include <test/util/regtest_harness.h>
#include <txmempool.h>
#include <util/fileops.h>
#include <util/system.h>
#include <validation.h>
#include <validation_mempool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using pool_spends::Funded;
using pool_spends::OutputOf;

constexpr CAmount FEE = 1000;
// After the blocks of the harness chain, so that they are never too new.
constexpr int64_t START_TIME = 1800000000;

/** Clears a shutdown request at the end of the scope. */
class ShutdownRequestGuard
{
public:
    ShutdownRequestGuard() = default;
    // Runs at the end of each loop pass that declares the guard, and also when an assertion leaves
    // the test early, so a request never reaches the next case or test.
    ~ShutdownRequestGuard() { CancelShutdown(); }
    // Not copyable: the destructor of a copy would cancel the request while the original scope
    // still relies on it.
    ShutdownRequestGuard(const ShutdownRequestGuard&) = delete;
    ShutdownRequestGuard& operator=(const ShutdownRequestGuard&) = delete;
};

// Returns the whole file; a file that cannot be opened gives an empty vector, which then compares
// unequal to any saved content.
std::vector<unsigned char> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    // Truncation matters when the new bytes are shorter than the file, as in the cut-file cases:
    // otherwise the old tail would stay behind. The stream is closed on return, so a load right
    // after sees all bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

/** Log lines that start with prefix. */
std::vector<std::string> LinesStartingWith(const LogCapture& log, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : log.Lines()) {
        // rfind with position 0 can match only at the start of the line, so a prefix found further
        // in does not count.
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

// Fixture with a chain and a pool to save from. The tests load into separate local pools against
// the same chainstate, where the inputs of the saved transactions are still unspent because
// nothing is mined in between.
class MempoolPersist : public ::testing::Test
{
protected:
    // Declared before the chain, so the mocked clock is already set while the chain is built and
    // is released only after the chain is gone. The two references below must stay after m_chain,
    // which they point into.
    MockTimeGuard m_time{START_TIME};
    pool_spends::PooledChain m_chain{5};
    CTxMemPool& m_pool{m_chain.pool};
    regtest::RegtestHarness& m_h{m_chain.h};

    fs::path File() const { return GetDataDirectory() / "mempool.dat"; }

    // Submits tx under the chain lock; the entry time is the mock time of the moment. A rejection
    // is reported with its reason but does not stop the test, and tx is returned either way so
    // that calls can be nested.
    CTransactionRef Add(const CTransactionRef& tx, CTxMemPool& pool)
    {
        LOCK(g_chain_mutex);
        TxValidationState state;
        EXPECT_TRUE(AcceptToMemoryPool(g_chainman.ActiveChainstate(), pool, state, tx, nullptr, false)) << state.ToString();
        return tx;
    }
    CTransactionRef Add(const CTransactionRef& tx) { return Add(tx, m_pool); }
    // Builds a transaction without submitting it. With no inputs given it funds a fresh one, so
    // two plain calls give unrelated transactions; passing an output of an earlier transaction
    // makes a child of it.
    CTransactionRef NewTx(std::vector<Funded> inputs = {}, size_t outputs = 2)
    {
        if (inputs.empty()) inputs.push_back(pool_spends::Fund(m_h, 1000000));
        return pool_spends::PayKey(m_h, inputs, FEE, outputs);
    }
    // Returned as a set, so that two pools compare equal whatever order they list their entries
    // in.
    std::set<uint256> Txids(const CTxMemPool& pool) const
    {
        std::vector<uint256> txids;
        pool.ListTxids(txids);
        return {txids.begin(), txids.end()};
    }
};

} // namespace

// Transactions come back with their entry times and deltas; a delta of a
// transaction outside the pool is stored once among the deltas, one of an
// entry only with the entry; parents come first.
TEST_F(MempoolPersist, RoundTripKeepsTimesDeltasAndUnbroadcast)
{
    const CTransactionRef parent = Add(NewTx());
    // The clock moves between submissions so that each entry has its own time. The load below runs
    // at START_TIME + 20, so parent and child would show a wrong time if the load stamped entries
    // with the current time.
    SetMockTime(START_TIME + 10);
    const CTransactionRef child = Add(NewTx({OutputOf(parent, 0)}));
    SetMockTime(START_TIME + 20);
    const CTransactionRef other = Add(NewTx());
    const uint256 absent = uint256::ONE;
    m_pool.PrioritiseTransaction(child->GetHash(), 500);
    m_pool.PrioritiseTransaction(absent, -300);
    m_pool.AddUnbroadcastTx(other->GetHash());

    {
        LogCapture log;
        ASSERT_TRUE(SaveMempoolToDisk(m_pool));
        EXPECT_TRUE(log.Contains("Writing 1 unbroadcast transactions to disk.\n"));
        EXPECT_EQ(LinesStartingWith(log, "Dumped mempool: ").size(), 1u);
    }
    EXPECT_FALSE(fs::exists(GetDataDirectory() / "mempool.dat.new"));

    // The layout, field by field.
    {
        // Read by hand rather than through the loader, so that a matching mistake in writer and
        // reader cannot hide. The file is closed at the end of the block, before the load opens
        // it.
        CAutoFile file(OpenPathFile(File(), "rb"), STREAM_TYPE_DISK, MEMPOOL_DUMP_STREAM_VERSION);
        uint64_t version, count;
        file >> version >> count;
        EXPECT_EQ(version, 1u);
        // Fatal on purpose: the loop below trusts count, and a wrong one would misread the fields
        // that follow.
        ASSERT_EQ(count, 3u);
        std::map<uint256, std::pair<int64_t, int64_t>> entries;
        std::vector<uint256> order;
        for (uint64_t i = 0; i < count; ++i) {
            CTransactionRef tx;
            int64_t time, delta;
            file >> tx >> time >> delta;
            entries[tx->GetHash()] = {time, delta};
            order.push_back(tx->GetHash());
        }
        EXPECT_EQ(entries[parent->GetHash()], std::make_pair(START_TIME, int64_t{0}));
        EXPECT_EQ(entries[child->GetHash()], std::make_pair(START_TIME + 10, int64_t{500}));
        EXPECT_EQ(entries[other->GetHash()], std::make_pair(START_TIME + 20, int64_t{0}));
        // The child spends an output of the parent, so a reader that submits in file order can
        // accept it only once the parent is in.
        EXPECT_LT(std::find(order.begin(), order.end(), parent->GetHash()), std::find(order.begin(), order.end(), child->GetHash()));
        std::map<uint256, CAmount> deltas;
        std::set<uint256> unbroadcast;
        file >> deltas >> unbroadcast;
        // The child's 500 must not appear here as well. Loading adds deltas up, so storing it in
        // both places would give 1000.
        EXPECT_EQ(deltas, (std::map<uint256, CAmount>{{absent, -300}}));
        EXPECT_EQ(unbroadcast, std::set<uint256>{other->GetHash()});
        unsigned char extra;
        // One more byte must fail to read, which proves that nothing follows the unbroadcast set.
        EXPECT_THROW(file >> extra, std::ios_base::failure);
    }

    CTxMemPool loaded;
    LogCapture log;
    ASSERT_TRUE(LoadMempoolFromDisk(g_chainman.ActiveChainstate(), loaded));
    EXPECT_TRUE(log.Contains("Imported mempool transactions from disk: 3 succeeded, 0 failed, 0 expired, 0 already there, 1 waiting "
                             "for initial broadcast\n"));
    EXPECT_EQ(Txids(loaded), Txids(m_pool));
    EXPECT_EQ(loaded.EntryInfo(parent->GetHash()).time, START_TIME);
    EXPECT_EQ(loaded.EntryInfo(child->GetHash()).time, START_TIME + 10);
    EXPECT_EQ(loaded.EntryInfo(other->GetHash()).time, START_TIME + 20);
    EXPECT_EQ(loaded.EntryInfo(child->GetHash()).feeDelta, 500);
    // In memory the child's delta is back in the same map as the one for the absent txid, although
    // the file keeps them in different places.
    EXPECT_EQ(WITH_LOCK(loaded.m_pool_mutex, return loaded.FeeDeltas()),
              (std::map<uint256, CAmount>{{absent, -300}, {child->GetHash(), 500}}));
    EXPECT_EQ(loaded.GetUnbroadcastTxids(), std::set<uint256>{other->GetHash()});
}

// An entry exactly as old as the expiry age is not reloaded, but its delta is.
TEST_F(MempoolPersist, ExpiryBoundary)
{
    const CTransactionRef oldest = Add(NewTx());
    SetMockTime(START_TIME + 1);
    const CTransactionRef younger = Add(NewTx());
    // The transaction is in the pool when saved, so its delta is stored with the entry. It can
    // come back only if the load applies the delta before dropping the entry for its age.
    m_pool.PrioritiseTransaction(oldest->GetHash(), 700);
    ASSERT_TRUE(SaveMempoolToDisk(m_pool));

    // The expiry is in hours, hence the 3600. At this time the first entry is exactly the expiry
    // age old and is dropped; the second, one second younger, is kept.
    SetMockTime(START_TIME + DEFAULT_MEMPOOL_EXPIRY * 3600);
    CTxMemPool loaded;
    LogCapture log;
    ASSERT_TRUE(LoadMempoolFromDisk(g_chainman.ActiveChainstate(), loaded));
    EXPECT_TRUE(log.Contains("Imported mempool transactions from disk: 1 succeeded, 0 failed, 1 expired, 0 already there, 0 waiting "
                             "for initial broadcast\n"));
    EXPECT_EQ(Txids(loaded), std::set<uint256>{younger->GetHash()});
    EXPECT_EQ(WITH_LOCK(loaded.m_pool_mutex, return loaded.FeeDeltas()), (std::map<uint256, CAmount>{{oldest->GetHash(), 700}}));
}

// Missing, foreign, damaged and short files, and a pool that already holds
// a transaction of the file.
TEST_F(MempoolPersist, LoadOutcomes)
{
    const CTransactionRef first = Add(NewTx());
    const CTransactionRef second = Add(NewTx());
    m_pool.AddUnbroadcastTx(second->GetHash());
    ASSERT_TRUE(SaveMempoolToDisk(m_pool));
    const std::vector<unsigned char> saved = ReadBytes(File());
    // Version and count, two entries of about the same length, no deltas, one unbroadcast txid.
    const size_t entry_bytes = (saved.size() - 16 - 1 - 33) / 2;
    // Takes the first transaction from the file itself, since the order of two unrelated entries
    // need not be the order in which they were added. Version and count are both read into skip.
    CAutoFile probe(OpenPathFile(File(), "rb"), STREAM_TYPE_DISK, MEMPOOL_DUMP_STREAM_VERSION);
    uint64_t skip;
    CTransactionRef stored_first;
    probe >> skip >> skip >> stored_first;
    // Closed before the loop rewrites and removes the same path.
    probe.fclose();

    struct Case {
        std::string name;
        std::function<void(std::vector<unsigned char>&)> damage; // null: remove the file
        bool holds_first;
        bool result;
        std::string log_prefix; // empty: nothing logged
        size_t txids;
    };
    // Changing byte 0 changes the version, which is stored low byte first. The cut keeps the 16
    // header bytes, the first entry and about 10 bytes of the second: the load fails, yet the
    // first entry stays in the pool. Dropping the last 33 bytes (a count byte and one 32-byte
    // txid) removes the unbroadcast set, and the load still succeeds with 0 waiting.
    const std::vector<Case> cases{
        {"missing file", nullptr, false, false, "Failed to open mempool file from disk. Continuing anyway.\n", 0},
        {"version 2", [](std::vector<unsigned char>& b) { b[0] = 2; }, false, false, "", 0},
        {"cut inside the second entry", [&](std::vector<unsigned char>& b) { b.resize(16 + entry_bytes + 10); }, false, false,
         "Failed to deserialize mempool data on disk: ", 1},
        {"ends after the deltas", [](std::vector<unsigned char>& b) { b.resize(b.size() - 33); }, false, true,
         "Imported mempool transactions from disk: 2 succeeded, 0 failed, 0 expired, 0 already there, 0 waiting for initial broadcast\n",
         2},
        {"first already in the pool", [](std::vector<unsigned char>&) {}, true, true,
         "Imported mempool transactions from disk: 1 succeeded, 0 failed, 0 expired, 1 already there, 1 waiting for initial broadcast\n",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so damage does not add up and the file is back after the
        // case that removed it.
        std::vector<unsigned char> bytes = saved;
        if (c.damage) {
            c.damage(bytes);
            WriteBytes(File(), bytes);
        } else {
            fs::remove(File());
        }
        CTxMemPool pool;
        if (c.holds_first) Add(stored_first, pool);
        // Starts after the optional Add, so that only lines of the load are captured.
        LogCapture log;
        EXPECT_EQ(LoadMempoolFromDisk(g_chainman.ActiveChainstate(), pool), c.result);
        if (c.log_prefix.empty()) {
            EXPECT_TRUE(log.Lines().empty());
        } else {
            EXPECT_EQ(LinesStartingWith(log, c.log_prefix).size(), 1u);
        }
        EXPECT_EQ(pool.EntryCount(), c.txids);
    }
}

// An entry submitted again (and marked unbroadcast) before the file is read,
// or after it, keeps the file's word on its broadcast; an older file without
// the unbroadcast set leaves the marks as they are.
TEST_F(MempoolPersist, HeldEntriesTakeTheFilesBroadcastState)
{
    const CTransactionRef broadcast = Add(NewTx());
    const CTransactionRef waiting = Add(NewTx());
    m_pool.AddUnbroadcastTx(waiting->GetHash());
    ASSERT_TRUE(SaveMempoolToDisk(m_pool));
    const std::vector<unsigned char> saved = ReadBytes(File());
    // A cut of 33 bytes takes off the unbroadcast set, which is one count byte and one txid of 32
    // bytes. With the set only the waiting transaction may stay marked; without it both marks
    // hold.
    const struct {
        const char* what;
        size_t cut;
        std::set<uint256> marked;
    } cases[] = {
        {"with the unbroadcast set", 0, {waiting->GetHash()}},
        {"ending after the deltas", 33, {broadcast->GetHash(), waiting->GetHash()}},
    };
    for (const auto& c : cases) {
        // Each file is tried with the entries submitted and marked before the load, and with the
        // marks set only after it.
        for (const bool before : {true, false}) {
            std::vector<unsigned char> bytes = saved;
            bytes.resize(bytes.size() - c.cut);
            WriteBytes(File(), bytes);
            CTxMemPool pool;
            for (const CTransactionRef& tx : {broadcast, waiting}) {
                if (!before) continue;
                Add(tx, pool);
                pool.AddUnbroadcastTx(tx->GetHash());
            }
            ASSERT_TRUE(LoadMempoolFromDisk(g_chainman.ActiveChainstate(), pool)) << c.what;
            for (const CTransactionRef& tx : {broadcast, waiting}) {
                // With the set in the file, this call must have no effect for the transaction that
                // the file lists as already broadcast, so the pool has to remember the file's word
                // beyond the load.
                if (!before) pool.AddUnbroadcastTx(tx->GetHash());
            }
            EXPECT_EQ(pool.GetUnbroadcastTxids(), c.marked) << c.what << (before ? ", before the read" : ", after the read");
        }
    }
}

// A file may hold any 64-bit delta, for an entry and among the deltas: the
// loaded deltas and modified fees saturate at the money range.
TEST_F(MempoolPersist, ExtremeDeltasSaturate)
{
    constexpr CAmount MAX = std::numeric_limits<CAmount>::max();
    constexpr CAmount MIN = std::numeric_limits<CAmount>::min();
    // Never submitted to a pool: it goes straight into the handwritten file, and the load is the
    // first to accept it.
    const CTransactionRef tx = NewTx();
    const uint256 absent = uint256::ONE;
    const uint256 twice = uint256S("02");
    {
        // Written field by field in the saved layout, to place deltas at the limits of the 64-bit
        // type. The block closes the file before it is loaded.
        CAutoFile file(OpenPathFile(File(), "wb"), STREAM_TYPE_DISK, MEMPOOL_DUMP_STREAM_VERSION);
        file << uint64_t{1} << uint64_t{1};
        // START_TIME and MAX are both 64-bit constants, so each takes the 8 bytes the reader
        // expects for time and delta.
        file << tx << START_TIME << MAX;
        file << std::map<uint256, CAmount>{{absent, MIN}, {twice, MAX}};
        file << std::set<uint256>{};
    }
    CTxMemPool loaded;
    ASSERT_TRUE(LoadMempoolFromDisk(g_chainman.ActiveChainstate(), loaded));
    ASSERT_TRUE(loaded.ContainsTx(tx->GetHash()));
    EXPECT_EQ(loaded.EntryInfo(tx->GetHash()).feeDelta, MAX_MONEY);
    {
        // Held for the whole block, because entry refers into the pool.
        LOCK(loaded.m_pool_mutex);
        const CTxMemPoolEntry& entry = **loaded.FindIter(tx->GetHash());
        // The fee of 1000 plus a delta of MAX_MONEY would pass the limit, so the sum is capped
        // too. The transaction has no parent in the pool, so the total with ancestors is the same
        // figure.
        EXPECT_EQ(entry.GetModifiedFee(), MAX_MONEY);
        EXPECT_EQ(entry.GetModFeesWithAncestors(), MAX_MONEY);
        EXPECT_EQ(loaded.FeeDeltas(), (std::map<uint256, CAmount>{{absent, -MAX_MONEY}, {twice, MAX_MONEY}, {tx->GetHash(), MAX_MONEY}}));
    }
    // Loading the same file again adds the deltas once more: still saturated.
    ASSERT_TRUE(LoadMempoolFromDisk(g_chainman.ActiveChainstate(), loaded));
    // The transaction is already in the pool this time, and its delta is still applied. MAX_MONEY
    // plus the 64-bit maximum would overflow a plain addition; the result has to stay at the
    // limit.
    EXPECT_EQ(WITH_LOCK(loaded.m_pool_mutex, return loaded.FeeDeltas()),
              (std::map<uint256, CAmount>{{absent, -MAX_MONEY}, {twice, MAX_MONEY}, {tx->GetHash(), MAX_MONEY}}));
    EXPECT_EQ(loaded.EntryInfo(tx->GetHash()).feeDelta, MAX_MONEY);
}

// The start-up load marks the pool loaded, unless a shutdown request stopped
// it: then shutdown must not replace the file with a partial pool.
TEST_F(MempoolPersist, StartupLoadAndLoadedFlag)
{
    Add(NewTx());
    Add(NewTx());
    ASSERT_TRUE(SaveMempoolToDisk(m_pool));

    struct Case {
        std::string name;
        int64_t persist;
        bool shutdown;
        size_t entries;
        bool loaded;
    };
    // With persistence off nothing is read, yet the pool counts as loaded, so a later save is not
    // held back. With the request already set, the load still takes one of the two entries before
    // it stops, and the pool stays unmarked.
    const std::vector<Case> cases{
        {"load", 1, false, 2, true},
        {"persistence off", 0, false, 0, true},
        {"shutdown during the load", 1, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShutdownRequestGuard shutdown;
        CTxMemPool pool;
        // The chainstate points to the local pool only for the load. It must be set back before
        // the pool goes out of scope at the end of the pass, so no fatal assertion may come in
        // between.
        m_h.Chainstate().m_tx_pool = &pool;
        if (c.shutdown) RequestShutdown();
        LogCapture log;
        m_h.Chainstate().LoadMempoolIfPersisted(c.persist != 0);
        m_h.Chainstate().m_tx_pool = &m_pool;
        EXPECT_EQ(pool.EntryCount(), c.entries);
        EXPECT_EQ(pool.IsLoadedFromDisk(), c.loaded);
        // The summary line is expected only for a load that ran to its end: once in the first
        // case, not at all in the other two.
        EXPECT_EQ(LinesStartingWith(log, "Imported mempool transactions").size(), c.loaded && c.persist ? 1u : 0u);
    }
}

// A failed save returns false and leaves the previous file; the temporary
// file is mempool.dat.new and does not outlive the attempt. A failed rename
// is a failure.
TEST_F(MempoolPersist, FailedSavesKeepTheOldFile)
{
    Add(NewTx());
    ASSERT_TRUE(SaveMempoolToDisk(m_pool));
    const std::vector<unsigned char> old_file = ReadBytes(File());
    // Makes the pool differ from the saved file, so a file that was replaced can be told from one
    // that was kept.
    Add(NewTx());

    using Op = FaultInjectingFileOps::Op;
    struct Case {
        Op op;
        std::string log_prefix; // empty: nothing logged
        bool old_file_kept;
    };
    // Steps in the order a save takes them. Up to the rename the old file is untouched. When
    // syncing the directory fails, the rename has already put the new file in place, so the save
    // reports failure although the old content is gone.
    const std::vector<Case> cases{
        {Op::OPEN, "", true},
        {Op::WRITE, "Failed to dump mempool: Unable to write", true},
        {Op::SYNC, "Failed to dump mempool: FileCommit failed. Continuing anyway.\n", true},
        {Op::RENAME, "Failed to dump mempool: Unable to rename", true},
        {Op::SYNC_DIRECTORY, "Failed to dump mempool: Unable to sync directory", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        // Restores the old file before the faulty operations are installed, so this write does not
        // count as one of their calls.
        WriteBytes(File(), old_file);
        FaultInjectingFileOps ops;
        // Declared after ops, so it is destroyed first and the operations are never in use once
        // ops is gone.
        util::ScopedFileOps use(ops);
        bool temp_seen = false;
        // Looks for the temporary file at the first write, the only moment the test can see it
        // during a save. When opening fails no write follows, so temp_seen is checked only for the
        // other cases.
        ops.BeforeCall(Op::WRITE, 1, [&] { temp_seen = fs::exists(GetDataDirectory() / "mempool.dat.new"); });
        ops.FailCall(c.op, 1);
        LogCapture log;
        EXPECT_FALSE(SaveMempoolToDisk(m_pool));
        const std::vector<std::string> failures = LinesStartingWith(log, "Failed to dump mempool: ");
        if (c.log_prefix.empty()) {
            EXPECT_TRUE(failures.empty());
        } else {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].rfind(c.log_prefix, 0), 0u) << failures[0];
            EXPECT_TRUE(temp_seen);
        }
        EXPECT_TRUE(LinesStartingWith(log, "Dumped mempool").empty());
        EXPECT_EQ(ReadBytes(File()) == old_file, c.old_file_kept);
        // Holds on both paths: after an early failure the temporary file is removed, and after the
        // rename it has become mempool.dat.
        EXPECT_FALSE(fs::exists(GetDataDirectory() / "mempool.dat.new"));
    }
}

// A completed save survives a power cut right after it.
TEST_F(MempoolPersist, SaveIsDurable)
{
    Add(NewTx());
    ASSERT_TRUE(SaveMempoolToDisk(m_pool));
    const std::vector<unsigned char> old_file = ReadBytes(File());
    Add(NewTx());

    // Installed only after the first save, so the old file is the state that existed before the
    // tracked operations began.
    FaultInjectingFileOps ops;
    util::ScopedFileOps use(ops);
    ASSERT_TRUE(SaveMempoolToDisk(m_pool));
    const std::vector<unsigned char> new_file = ReadBytes(File());
    // Without a difference between the two files, the check after the power cut could not tell the
    // new content from the old.
    ASSERT_NE(new_file, old_file);
    ops.PowerCut();
    EXPECT_EQ(ReadBytes(File()), new_file);
}
