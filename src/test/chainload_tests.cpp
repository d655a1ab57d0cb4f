// Loading the chain at start-up: the tip, the replay of a coins flush that a
// crash cut short (the MWEB state included), the rewind of blocks stored
// without witness data, damaged block index records, and the verification of
// the last blocks.
#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/validation.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <test/util/chain_load.h>
#include <test/util/child_process.h>
#include <test/util/leveldb_raw.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <serialize.h>
#include <streams.h>
#include <txdb.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

/** The coins database's head-blocks record of the data directory. */
std::vector<uint256> HeadBlocksOf(const fs::path& datadir)
{
    // Both guards live to the end of the function, so the override of -datadir and the choice of
    // regtest do not leak into the caller, which later starts a node with settings of its own.
    OptionManagerGuard options;
    ChainParamsGuard chain{"regtest"};
    g_option_manager.OverrideOption("-datadir", fs::PathToString(datadir));
    // LevelDB lets one holder at a time open a database. This read therefore has to come after the
    // crashed helper has ended and before the next node starts; the local object closes the
    // database again on return.
    CCoinsViewDB db(GetDataDirectory() / "chainstate", size_t{1} << 20, false, false);
    return db.HeadBlockHashes();
}

/** Runs the connect crash helper on the directory until its first coins flush ends the process after one partial batch. */
void CrashInFirstFlush(const fs::path& datadir)
{
    // A batch size of 1 makes the flush write out a partial batch as soon as it holds something,
    // and a crash ratio of 1 turns the chance of a crash after such a batch into a certainty. The
    // flush is thus cut at the same point on every run.
    ChildProcess child = StartChildProcess({VORN_CONNECT_CRASH_HELPER, fs::PathToString(datadir), "-dbbatchsize=1", "-dbcrashratio=1"});
    int ready_height = -1;
    ASSERT_EQ(std::fscanf(child.out, "ready %d", &ready_height), 1);
    const int status = WaitChildProcess(child);
    // The simulated crash leaves with status 0, so a signal or another status means the helper
    // died for a different reason. A failed ASSERT returns from this function only; the calling
    // test goes on to its own checks of the head-blocks record.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace

TEST(ChainLoad, CleanRestartLoadsTheTipWithoutReplay)
{
    TempDir dir;
    uint256 tip_hash;
    {
        // The inner scope destroys the harness before StartupChain opens the same directory, since
        // two owners of its databases cannot exist at once. Only the hash is carried out, because
        // the index entries go away with the harness.
        regtest::RegtestHarness h(dir.path());
        h.MineTo(30);
        h.Flush();
        tip_hash = h.Tip()->GetBlockHash();
    }
    chain_load::StartupChain node(dir.path());
    LogCapture log;
    chain_load::LoadOptions options;
    options.check_level = 4;
    ASSERT_EQ(node.Start(options), "");
    EXPECT_EQ(node.Tip()->GetBlockHash(), tip_hash);
    EXPECT_FALSE(log.Contains("Replaying blocks\n"));
    // The chain of 30 is longer than the 24 blocks checked by default, so the figure shows the
    // default depth and not the chain's length. Blocks mined by MineTo hold just a coinbase, hence
    // 24 transactions too.
    EXPECT_TRUE(log.Contains("No coin database inconsistencies in last 24 blocks (24 transactions)\n"));

    LOCK(g_chain_mutex);
    EXPECT_TRUE(node.Chainstate().LoadChainTip(Params())) << "already there";
    // A best block the index does not know.
    node.Chainstate().CoinsTip().SetBestBlockHash(uint256S("0badbadbadbadbad"));
    EXPECT_FALSE(node.Chainstate().LoadChainTip(Params()));
    // The true hash goes back before the node is torn down, so that the coins cache does not end
    // its life naming a block the index lacks.
    node.Chainstate().CoinsTip().SetBestBlockHash(tip_hash);
}

// A flush cut after its first partial batch leaves the head-blocks record; the
// next start-up rolls the coins and the MWEB state forward to its new head.
TEST(ChainLoad, ReplayCompletesAFlushCutShort)
{
    struct Case {
        const char* name;
        //! Height of the complete flush before the cut one (-1: none, the cut flush is the first).
        int flushed_height;
    };
    const std::vector<Case> cases{
        {"first flush: from height 1", -1},
        {"past MWEB activation: the extension blocks too", regtest::MWEB_ACTIVATION_HEIGHT + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.flushed_height >= 0) {
            regtest::RegtestHarness h(dir.path());
            h.MineTo(c.flushed_height);
            h.Flush();
        }
        CrashInFirstFlush(dir.path());
        const std::vector<uint256> heads = HeadBlocksOf(dir.path());
        // The record holds two hashes: the head the flush was moving to, then the head it started
        // from. Coins on disk may belong to either one, which is why the replay needs both.
        // Without an earlier complete flush the second hash is null.
        ASSERT_EQ(heads.size(), 2u);
        EXPECT_EQ(heads[1].IsNull(), c.flushed_height < 0);

        {
            chain_load::StartupChain node(dir.path());
            LogCapture log;
            chain_load::LoadOptions options;
            options.check_level = 4;
            // Zero blocks means the whole chain here, not none. The replayed coins are thus
            // verified back to the start at level 4, including the part written before the crash.
            options.check_blocks = 0;
            ASSERT_EQ(node.Start(options), "");
            EXPECT_TRUE(log.Contains("Replaying blocks\n"));
            EXPECT_EQ(node.Tip()->GetBlockHash(), heads[0]);
            EXPECT_EQ(node.Chainstate().CoinsDB().GetBestBlock(), heads[0]);
            // The record has to be gone once the replay is stored; were it left behind, the next
            // start would take the coins for a half-written flush and replay again.
            EXPECT_TRUE(node.Chainstate().CoinsDB().HeadBlockHashes().empty());
        }
        // The MWEB files and tables belong to the new head: the chain goes on.
        regtest::RegtestHarness h(dir.path());
        EXPECT_EQ(h.Tip()->GetBlockHash(), heads[0]);
        regtest::BlockContents pegin;
        // A peg-in is possible only from the activation height on, so the block stays plain when
        // the crash left a shorter chain. Past activation it makes the new block build on the
        // replayed MWEB state, which a mere comparison of tip hashes would not exercise.
        if (h.Tip()->nHeight >= regtest::MWEB_ACTIVATION_HEIGHT) h.AddPegIn(pegin);
        h.MineBlock(pegin);
        h.Mine(2);
        h.Flush();
    }
}

namespace {

/** A block index record as stored ('b' + hash), for blocks without MWEB fields. */
struct StoredEntry {
    int version{0};
    int height{0};
    uint32_t status{0};
    unsigned int tx{0};
    int file{0};
    unsigned int data_pos{0};
    unsigned int undo_pos{0};
    CBlockHeader header;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, VARINT_MODE(version, VarIntMode::NONNEGATIVE_SIGNED));
        ::Serialize(s, VARINT_MODE(height, VarIntMode::NONNEGATIVE_SIGNED));
        ::Serialize(s, VARINT(status));
        ::Serialize(s, VARINT(tx));
        // The file number is shared by block and undo data, so either flag brings it in, while
        // each position depends on its own flag. Changing status therefore changes the layout:
        // with BLOCK_HAVE_DATA cleared and the undo flag kept, file and undo_pos are still written
        // but data_pos is not. Serialize and Unserialize must test the same flags in the same
        // order.
        if (status & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA)) ::Serialize(s, VARINT_MODE(file, VarIntMode::NONNEGATIVE_SIGNED));
        if (status & BLOCK_HAVE_DATA) ::Serialize(s, VARINT(data_pos));
        if (status & BLOCK_HAVE_UNDO_DATA) ::Serialize(s, VARINT(undo_pos));
        ::Serialize(s, header);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        ::Unserialize(s, VARINT_MODE(version, VarIntMode::NONNEGATIVE_SIGNED));
        ::Unserialize(s, VARINT_MODE(height, VarIntMode::NONNEGATIVE_SIGNED));
        ::Unserialize(s, VARINT(status));
        ::Unserialize(s, VARINT(tx));
        if (status & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA)) ::Unserialize(s, VARINT_MODE(file, VarIntMode::NONNEGATIVE_SIGNED));
        if (status & BLOCK_HAVE_DATA) ::Unserialize(s, VARINT(data_pos));
        if (status & BLOCK_HAVE_UNDO_DATA) ::Unserialize(s, VARINT(undo_pos));
        // Edit writes back only what this struct holds, so a record with MWEB fields would lose
        // them silently and be damaged in a way the test did not ask for. Throwing stops that at
        // the read.
        if (status & BLOCK_HAVE_MWEB_FIELDS) throw std::runtime_error("test records carry no MWEB fields");
        ::Unserialize(s, header);
    }
};

/** The stopped node's block index database, edited record by record. */
class BlockIndexEditor
{
public:
    // Opens the index directly, so the node that wrote it must be gone already, and this editor
    // must be gone before the next node starts. The tests give each of the three a scope or a
    // place in the order that ensures it.
    explicit BlockIndexEditor(const fs::path& datadir) : m_db(datadir / "regtest" / "blocks" / "index") {}

    // The key is the letter followed by the 32 raw bytes of the hash, not its hex text. The length
    // is taken from the iterators, so zero bytes inside the hash do not cut the key short.
    static std::string EntryKey(const uint256& hash) { return "b" + std::string(hash.begin(), hash.end()); }

    StoredEntry Read(const uint256& hash) const
    {
        const std::optional<std::string> value = m_db.Get(EntryKey(hash));
        if (!value) throw std::runtime_error("no record of " + hash.ToText());
        CDataStream stream(Span<const char>(value->data(), value->size()), STREAM_TYPE_DISK, DB_CLIENT_VERSION);
        StoredEntry entry;
        stream >> entry;
        return entry;
    }
    /** Stores the entry under the hash of the block it was read for (the load files it under its header's hash). */
    void Write(const uint256& hash, const StoredEntry& entry)
    {
        CDataStream stream(STREAM_TYPE_DISK, DB_CLIENT_VERSION);
        stream << entry;
        m_db.Put(EntryKey(hash), stream.str());
    }
    // Reads, changes and stores one record. The key stays that of the original hash even when the
    // change touches the header, so after an edit of hashPrevBlock the key and the header's own
    // hash no longer agree.
    void Edit(const uint256& hash, const std::function<void(StoredEntry&)>& change)
    {
        StoredEntry entry = Read(hash);
        change(entry);
        Write(hash, entry);
    }
    void SetLastBlockFile(int32_t file)
    {
        CDataStream stream(STREAM_TYPE_DISK, DB_CLIENT_VERSION);
        stream << file;
        m_db.Put("l", stream.str());
    }

private:
    RawLevelDB m_db;
};

} // namespace

// Every record of a stopped node's block index is checked as it is loaded: a
// record this node could not have written is "Error loading block database"
// (the rebuild question), never a crash further on; a coins tip the index
// cannot be connected to is refused when the tip is loaded.
TEST(ChainLoad, DamagedBlockIndexRecordsAreRefused)
{
    constexpr int HEIGHT = 10;
    const std::string load_error = "Error loading block database";
    const std::string tip_error = "Error initializing block database";
    using Chain = std::vector<uint256>; // hashes by height
    struct Case {
        const char* name;
        std::function<void(BlockIndexEditor&, const Chain&)> damage;
        std::string error;
        std::string log_text; //!< part of the line that names the damage
    };
    // An empty error stands for a load that succeeds. The texts follow from the chain: every block
    // has one transaction, the tip is at height 10 and its parent at 9. The middle block's text
    // leaves the numbers out because two records break the rule, block 5 (2 after 4) and its child
    // (6 after 2), and either may be met first. Setting the whole validity mask gives level 7,
    // above the level 5 of a fully validated block.
    const std::vector<Case> cases{
        {"sound", [](BlockIndexEditor&, const Chain&) {}, "", ""},
        {"tip with no transactions", [](BlockIndexEditor& db, const Chain& c) { db.Edit(c[HEIGHT], [](StoredEntry& e) { e.tx = 0; }); },
         load_error, "0 transactions at validity level 5"},
        {"transactions below the level that records them",
         [](BlockIndexEditor& db, const Chain& c) { db.Edit(c[4], [](StoredEntry& e) { e.status = (e.status & ~BLOCK_VALID_MASK) | BLOCK_VALID_LINKED; }); },
         load_error, "1 transactions at validity level 2"},
        {"tip height not after its parent", [](BlockIndexEditor& db, const Chain& c) { db.Edit(c[HEIGHT], [](StoredEntry& e) { e.height += 1; }); },
         load_error, "height 11 after a parent at height 9"},
        {"middle block at a lower height", [](BlockIndexEditor& db, const Chain& c) { db.Edit(c[5], [](StoredEntry& e) { e.height = 2; }); },
         load_error, "after a parent at height"},
        {"highest possible height", [](BlockIndexEditor& db, const Chain& c) {
             // The parent at 9 calls for 10. The largest int also checks that the refusal comes
             // before anything computes height + 1, which would overflow.
             db.Edit(c[HEIGHT], [](StoredEntry& e) { e.height = std::numeric_limits<int>::max(); });
         },
         load_error, "height 2147483647 after a parent at height 9"},
        {"last block file -1", [](BlockIndexEditor& db, const Chain&) { db.SetLastBlockFile(-1); }, load_error,
         "last block file -1 is not among the 1 file records"},
        {"last block file far past its records", [](BlockIndexEditor& db, const Chain&) { db.SetLastBlockFile(1000000); }, load_error,
         "last block file 1000000 is not among the 1 file records"},
        {"block in a file past the file table", [](BlockIndexEditor& db, const Chain& c) { db.Edit(c[7], [](StoredEntry& e) { e.file = 3; }); },
         load_error, "file 3 beyond the 1 known block files"},
        {"undo data without block data",
         [](BlockIndexEditor& db, const Chain& c) { db.Edit(c[6], [](StoredEntry& e) { e.status &= ~BLOCK_HAVE_DATA; }); }, load_error,
         "undo data without block data"},
        {"block data inside the record header",
         [](BlockIndexEditor& db, const Chain& c) { db.Edit(c[6], [](StoredEntry& e) { e.data_pos = 3; }); }, load_error,
         "block data at position 3"},
        {"validity level 7", [](BlockIndexEditor& db, const Chain& c) { db.Edit(c[3], [](StoredEntry& e) { e.status |= BLOCK_VALID_MASK; }); },
         load_error, "validity level 7"},
        {"parent without a record of its own",
         [](BlockIndexEditor& db, const Chain& c) { db.Edit(c[5], [](StoredEntry& e) { e.header.hashPrevBlock = uint256::ONE; }); },
         load_error, "validity level 0"},
        {"a second block without a parent", [](BlockIndexEditor& db, const Chain& c) {
             // Height 0 goes with the null parent: a record without a parent at height 10 would
             // break a height rule as well, and the log might then name that instead of the second
             // root.
             db.Edit(c[HEIGHT], [](StoredEntry& e) {
                 e.header.hashPrevBlock.SetNull();
                 e.height = 0;
                 e.status &= ~BLOCK_HAVE_UNDO_DATA; // a genesis-like record, else its undo data is the first fault
             });
         },
         load_error, "a second entry without a parent"},
        {"chain transaction count past 32 bits", [](BlockIndexEditor& db, const Chain& c) {
             // Blocks 0 to 9 already count 10 transactions, so the running total at the tip would
             // be 10 + 4294967295 = 4294967305. The value fits the record's own field; only the
             // sum along the chain does not.
             db.Edit(c[HEIGHT], [](StoredEntry& e) { e.tx = std::numeric_limits<unsigned int>::max(); });
         },
         load_error, "chain transaction count beyond 4294967295"},
        {"coins tip stored as a header only", [](BlockIndexEditor& db, const Chain& c) {
             // Assigning status drops the data flags along with the level, and tx goes to 0 to
             // match. The record is then a consistent header-only entry that passes the index
             // load, and the fault shows only when the coins database names it as its best block.
             db.Edit(c[HEIGHT], [](StoredEntry& e) {
                 e.status = BLOCK_VALID_LINKED;
                 e.tx = 0;
             });
         },
         tip_error, "is not a connectable block in the index"},
        {"coins tip marked failed", [](BlockIndexEditor& db, const Chain& c) {
             // Only the failure flag is added; level, data and count stay as they were. The index
             // load accepts such a record, so the refusal comes from loading the tip, with the
             // other error text.
             db.Edit(c[HEIGHT], [](StoredEntry& e) { e.status |= BLOCK_FAILED_VALID; });
         },
         tip_error, "is not a connectable block in the index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Chain chain;
        {
            regtest::RegtestHarness h(dir.path());
            h.MineTo(HEIGHT);
            h.Flush();
            // Declared after the harness, the lock is released before the harness is destroyed at
            // the end of this scope.
            LOCK(g_chain_mutex);
            for (int height = 0; height <= HEIGHT; height++) chain.push_back(h.Chainstate().m_chain[height]->GetBlockHash());
        }
        {
            BlockIndexEditor db(dir.path());
            c.damage(db, chain);
        }
        chain_load::StartupChain node(dir.path());
        LogCapture log;
        EXPECT_EQ(node.Load(), c.error);
        // The sound case shows that opening and closing the index with the editor does no harm by
        // itself, so the failures of the other cases come from their edits. It has no log line to
        // look for.
        if (c.error.empty()) {
            EXPECT_EQ(node.Tip()->GetBlockHash(), chain[HEIGHT]);
            continue;
        }
        const std::vector<std::string>& lines = log.Lines();
        // rfind with position 0 matches only at the start of the line. Prefix and cause must be in
        // the same line, so an unrelated error elsewhere in the log does not satisfy the check.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind("ERROR: ", 0) == 0 && l.find(c.log_text) != std::string::npos;
        })) << c.log_text;
    }
}

// The daemon on such a directory: the cause in the log, the error with the
// rebuild advice, and an orderly exit with status 1.
TEST(ChainLoad, DaemonReportsADamagedBlockIndexAndExits)
{
    struct Case {
        const char* name;
        std::function<void(BlockIndexEditor&, const uint256& tip)> damage;
        std::string cause;
    };
    // The tip is at height 6 here, so adding 5 gives the 11 in the expected text, after a parent
    // at 5.
    const std::vector<Case> cases{
        {"last block file -1", [](BlockIndexEditor& db, const uint256&) { db.SetLastBlockFile(-1); },
         "ERROR: LoadBlockIndexDB: last block file -1 is not among the 1 file records"},
        {"tip height not after its parent", [](BlockIndexEditor& db, const uint256& tip) { db.Edit(tip, [](StoredEntry& e) { e.height += 5; }); },
         "height 11 after a parent at height 5"},
        {"tip with no transactions", [](BlockIndexEditor& db, const uint256& tip) { db.Edit(tip, [](StoredEntry& e) { e.tx = 0; }); },
         "0 transactions at validity level 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        uint256 tip;
        {
            regtest::RegtestHarness h(dir.path());
            h.MineTo(6);
            h.Flush();
            tip = h.Tip()->GetBlockHash();
        }
        {
            BlockIndexEditor db(dir.path());
            c.damage(db, tip);
        }
        // Nothing listens or connects: the load fails before the network would start.
        ChildProcess node = StartChildProcess({VORN_VORND, "-regtest", "-datadir=" + fs::PathToString(dir.path()), "-server=0",
                                               "-listen=0", "-connect=0", "-printtoconsole=0"});
        // No stop request is sent: the daemon has to end by itself after the failed load, and one
        // that kept running would hold the test here.
        const int status = WaitChildProcess(node);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::ifstream in(dir.path() / "regtest" / "debug.log");
        // The parentheses around the first iterator keep the line from being parsed as the
        // declaration of a function.
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find(c.cause), std::string::npos) << log;
        EXPECT_NE(log.find("Error loading block database.\nPlease restart with -reindex or -reindex-chainstate to recover.\n"),
                  std::string::npos)
            << log;
        // The last line of the shutdown sequence tells an orderly end from a plain exit(1) in the
        // middle of the start-up, which would give the same status.
        EXPECT_NE(log.find("Shutdown: done"), std::string::npos) << log;
    }
}

TEST(ChainLoad, RewindForgetsActiveBlocksStoredWithoutWitnessData)
{
    TempDir dir;
    regtest::RegtestHarness h(dir.path());
    h.MineTo(20);
    std::vector<CBlockIndex*> stripped;
    {
        LOCK(g_chain_mutex);
        for (int height = 18; height <= 20; height++) {
            CBlockIndex* pindex = h.Chainstate().m_chain[height];
            // Clearing the flag makes these three blocks look as if they had been stored by a node
            // that did not keep witness data. They are the top of the active chain, so the rewind
            // has to disconnect them and stop at 17.
            pindex->nStatus &= ~BLOCK_WITNESS_RULES;
            stripped.push_back(pindex);
        }
    }
    ASSERT_TRUE(h.Chainstate().RewindBlockIndex(h.Params()));
    EXPECT_EQ(h.Tip()->nHeight, 17);
    {
        LOCK(g_chain_mutex);
        // The entries stay in the index after the rewind, so the saved pointers still hold. They
        // are reduced to headers: without data flags and with a count of 0, the blocks can be
        // fetched again in full.
        for (const CBlockIndex* pindex : stripped) {
            EXPECT_EQ(pindex->nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA), 0u) << pindex->nHeight;
            EXPECT_EQ(pindex->nTx, 0u);
        }
        EXPECT_EQ(h.Chainstate().CoinsDB().GetBestBlock(), h.Tip()->GetBlockHash()) << "flushed at the end";
    }
    // Nothing left to rewind; the rewind waits for the validation events, so without the main lock.
    ASSERT_TRUE(h.Chainstate().RewindBlockIndex(h.Params()));
    EXPECT_EQ(h.Tip()->nHeight, 17);
}

TEST(ChainLoad, ArbitraryChainCacheAtAnEarlierBlock)
{
    TempDir dir;
    regtest::RegtestHarness h(dir.path());
    h.MineTo(10);
    // Going back from 10 to 7 undoes blocks 8, 9 and 10. The coinbase of block 9 must then be
    // missing and that of block 7, the target itself, present.
    CBlockIndex* target = h.Tip()->GetAncestor(7);
    LOCK(g_chain_mutex);
    CBlock block9;
    ASSERT_TRUE(ReadBlockFromDisk(block9, h.Tip()->GetAncestor(9), h.Params().GetConsensus()));
    CBlock block7;
    ASSERT_TRUE(ReadBlockFromDisk(block7, target, h.Params().GetConsensus()));

    BlockValidationState state;
    {
        // Each call gets a new cache layered over the chainstate's coins. The rollback is written
        // into that layer, which is dropped without a flush, so the second call starts from the
        // real tip again.
        CCoinsViewCache cache(&h.Chainstate().CoinsTip());
        ASSERT_TRUE(ActivateArbitraryChain(state, cache, h.Params(), h.Tip())) << "the tip itself";
        EXPECT_TRUE(cache.HaveCoin(COutPoint(block9.vtx[0]->GetHash(), 0)));
    }
    CCoinsViewCache cache(&h.Chainstate().CoinsTip());
    ASSERT_TRUE(ActivateArbitraryChain(state, cache, h.Params(), target));
    EXPECT_FALSE(cache.HaveCoin(COutPoint(block9.vtx[0]->GetHash(), 0)));
    EXPECT_TRUE(cache.HaveCoin(COutPoint(block7.vtx[0]->GetHash(), 0)));
    EXPECT_EQ(cache.GetBestBlock(), target->GetBlockHash());
    // The chainstate is untouched.
    EXPECT_TRUE(h.Chainstate().CoinsTip().HaveCoin(COutPoint(block9.vtx[0]->GetHash(), 0)));
}

TEST(ChainLoad, SnapshotChainstateDatabaseNameCarriesTheBaseHash)
{
    TempDir dir;
    chain_load::StartupChain node(dir.path());
    const uint256 base = uint256S("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    // The third argument is the base block of the snapshot. Its hash becomes part of the directory
    // name, which keeps this database apart from the plain "chainstate" one of the node that is
    // set up beside it.
    CChainState snapshot(nullptr, g_chainman, base);
    snapshot.OpenCoinsDatabase(size_t{1} << 20, false, false);
    EXPECT_TRUE(fs::is_directory(GetDataDirectory() / ("chainstate_" + base.ToText())));
}

namespace {

// GoogleTest constructs the fixture anew for each test, so every TEST_F starts from its own chain
// at genesis and may damage it freely.
class VerifyDBTest : public ::testing::Test
{
protected:
    regtest::RegtestHarness h;

    /** Blocks 101 .. 130 each spend a mature coinbase into 50 outputs. */
    void MineCoins()
    {
        // A coinbase can be spent 100 blocks later, so after 100 blocks that of block 1 is ready
        // for block 101. From there each new block makes one more mature, enough for one spend per
        // block.
        h.MineTo(100);
        while (h.Tip()->nHeight < 130) {
            const regtest::SpendableOutput out = h.TakeMatureCoinbase();
            regtest::BlockContents contents;
            // The integer division can leave a remainder, which goes to the fee: an amount of
            // 10049 gives 50 outputs of 100 and a fee of 5049. The fee is computed back from the
            // outputs for that reason, not set to 5000.
            std::vector<CTxOut> outs(50, CTxOut((out.amount - 5000) / 50, h.KeyScript()));
            contents.txs.push_back(h.Spend(out, outs));
            contents.fees = out.amount - outs[0].nValue * 50;
            h.MineBlock(contents);
        }
        // Verify reads the coins database and not the cache in memory, so the mined coins have to
        // be written out first.
        h.Flush();
    }

    bool Verify(int level, int depth) { return CVerifyDB().VerifyDB(h.Params(), &h.Chainstate().CoinsDB(), level, depth); }

    /** The transaction count of the closing log line of a successful verification; -1 without it. */
    static int VerifiedTransactions(const LogCapture& log)
    {
        for (const std::string& line : log.Lines()) {
            int blocks = 0, txs = 0;
            // A result of 2 means both numbers were read. The caller can tell 0, a verification
            // that disconnected nothing, from -1, where the line was never logged.
            if (std::sscanf(line.c_str(), "No coin database inconsistencies in last %d blocks (%d transactions)", &blocks, &txs) == 2) return txs;
        }
        return -1;
    }
};

} // namespace

TEST_F(VerifyDBTest, LevelsAndDepthsOnASoundChain)
{
    {
        LogCapture log;
        EXPECT_TRUE(Verify(4, 10)) << "only the genesis block";
        EXPECT_EQ(VerifiedTransactions(log), -1);
    }
    MineCoins();
    struct Case {
        int level;
        int depth;
        int blocks; // verified
    };
    // Levels are clamped to 0..4, so -1 runs as 0 and 7 as 4. A depth of 0, a negative one or one
    // beyond the tip covers the 130 blocks above genesis.
    const std::vector<Case> cases{
        {-1, 5, 5}, {0, 5, 5}, {1, 5, 5}, {2, 5, 5}, {3, 5, 5}, {4, 5, 5}, {7, 5, 5},
        {3, 0, 130}, {3, -1, 130}, {3, 1000, 130}, {4, 130, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " depth " + std::to_string(c.depth));
        LogCapture log;
        EXPECT_TRUE(Verify(c.level, c.depth));
        EXPECT_TRUE(log.Contains("Verifying last " + std::to_string(c.blocks) + " blocks at level " +
                                 std::to_string(std::max(0, std::min(4, c.level))) + "\n"));
        const int txs = VerifiedTransactions(log);
        // Transactions are counted as blocks are disconnected, which starts at level 3. The last
        // five blocks hold a coinbase and a spend each, 10 transactions for 5 blocks; the whole
        // chain gives 160 for 130.
        if (c.level >= 3) {
            EXPECT_GT(txs, c.blocks);
        } else {
            EXPECT_EQ(txs, 0); // nothing disconnected
        }
    }
    // The verification changes nothing.
    EXPECT_EQ(h.Chainstate().CoinsDB().GetBestBlock(), h.Tip()->GetBlockHash());
}

// Level 4 reconnects exactly what level 3 disconnected within the coins cache
// budget; the blocks past the budget still hold their coins.
TEST_F(VerifyDBTest, LevelFourAfterTheBudgetStoppedLevelThree)
{
    MineCoins();
    const size_t tip_usage = WITH_LOCK(g_chain_mutex, return h.Chainstate().CoinsTip().TotalMemoryUsage());
    const size_t saved_budget = h.Chainstate().m_coinstip_cache_bytes;
    int full = -1;
    bool partial_seen = false;
    for (const size_t extra : {size_t{0}, size_t{1} << 10, size_t{4} << 10, size_t{16} << 10, size_t{64} << 10, size_t{256} << 10,
                               size_t{1} << 30}) {
        SCOPED_TRACE("budget above the tip cache: " + std::to_string(extra));
        // The tip cache counts against the same budget, so only the extra part is room for the
        // coins of disconnected blocks. The steps grow from none to 1 GiB because the size at
        // which level 3 stops midway depends on the platform's memory layout.
        h.Chainstate().m_coinstip_cache_bytes = tip_usage + extra;
        LogCapture log;
        EXPECT_TRUE(Verify(4, 0));
        const int txs = VerifiedTransactions(log);
        if (extra == (size_t{1} << 30)) full = txs;
        // Disconnecting runs from the tip down, and the top 30 blocks have two transactions each.
        // A count between 1 and 59 therefore means level 3 stopped inside them.
        if (txs > 0 && txs < 2 * 30) partial_seen = true; // some, not all, of the spending blocks
    }
    h.Chainstate().m_coinstip_cache_bytes = saved_budget;
    // 130 coinbases and 30 spends; genesis is not disconnected and does not count.
    EXPECT_EQ(full, 130 + 30);
    EXPECT_TRUE(partial_seen) << "no budget stopped level 3 part of the way";
}

TEST_F(VerifyDBTest, MissingCoinIsAnInconsistency)
{
    MineCoins();
    {
        LOCK(g_chain_mutex);
        CBlock tip_block;
        ASSERT_TRUE(ReadBlockFromDisk(tip_block, h.Tip(), h.Params().GetConsensus()));
        // Takes one of the 50 outputs of the tip's spending transaction out of the coins while the
        // block and undo files stay intact. Only a check that compares coins with blocks can
        // notice; the flush below carries the gap into the database that Verify reads.
        ASSERT_TRUE(h.Chainstate().CoinsTip().SpendOutput(COutPoint(tip_block.vtx[1]->GetHash(), 7)));
    }
    h.Flush();
    LogCapture log;
    EXPECT_TRUE(Verify(2, 3)) << "not looked at below level 3";
    EXPECT_FALSE(Verify(3, 3));
    // The depth of 3 covers blocks 130, 129 and 128. The tip fails to disconnect cleanly, yet the
    // walk goes on, and the two sound blocks add 2 transactions each, which makes the 4.
    const std::string expected = "VerifyDB(): *** coin database inconsistencies found (last 1 blocks, 4 good transactions before that)"; // the two blocks below
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(expected) != std::string::npos; }));
}
