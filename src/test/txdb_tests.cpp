/*
 * Checks the coin database and the block tree database, partly on stores in this process and
 * partly by ending a helper process during its flushes and reopening what it left on disk. The
 * helper moves a data directory through numbered states; CheckStore derives the state from the
 * best block or the pair of head hashes, then compares the coins and, through CheckMweb, the MWEB
 * files and outputs with it. LevelDB locks an open store, so each on-disk store must be closed
 * before the helper or a raw reader opens it, which is why many sit in their own blocks. The block
 * tree tests share a fixture that redirects the data directory and collects loaded entries by
 * hash.
 */
#include <txdb.h>

#include <chainparams.h>
#include <mw/db/MmrInfoTable.h>
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/PMMR.h>
#include <mw/node/CoinsView.h>
#include <mweb/mweb_db.h>
#include <test/util/chain_guards.h>
#include <test/util/child_process.h>
#include <test/util/coinsdb_states.h>
#include <test/util/leveldb_raw.h>
#include <test/util/mw_memdb.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>


using namespace coinsdb_states;

namespace {

constexpr size_t CACHE = 1 << 20;

// All bytes are equal, so the hash reads the same in either byte order and hashes sort by their
// fill byte.
uint256 Filled(unsigned char fill)
{
    uint256 h;
    for (unsigned char& b : h) b = fill;
    return h;
}

// The script has 32 bytes: OP_TRUE, a length byte and 30 filler bytes. That matches none of the
// standard forms the compressor shortens, so it is stored in full.
Coin MakeCoin(CAmount value, int height, bool coinbase, unsigned char script_fill = 0x01)
{
    CScript script;
    script << OP_TRUE << std::vector<unsigned char>(30, script_fill);
    return Coin(CTxOut(value, script), height, coinbase);
}

void ExpectSameCoin(const Coin& a, const Coin& b)
{
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.nHeight, b.nHeight);
    EXPECT_EQ(a.fCoinBase, b.fCoinBase);
}

// Fills the map directly, without a cache layer, so that a test can choose any flags. A second
// call for the same outpoint replaces the first entry.
void AddEntry(CCoinsMap& map, const COutPoint& outpoint, Coin coin, unsigned char flags)
{
    CoinCacheEntry& entry = map[outpoint];
    entry.coin = std::move(coin);
    entry.flags = flags;
}

// Collects into a sorted map, so the cursor's own order is lost here; the cursor test checks that
// order separately.
std::map<COutPoint, Coin> ScanCoins(const CCoinsView& view)
{
    std::map<COutPoint, Coin> coins;
    std::unique_ptr<CCoinsViewCursor> cursor = view.OpenCursor();
    for (; cursor->IsValid(); cursor->Advance()) {
        COutPoint key;
        Coin coin;
        EXPECT_TRUE(cursor->ReadKey(key));
        EXPECT_TRUE(cursor->ReadValue(coin));
        coins.emplace(key, coin);
    }
    return coins;
}

} // namespace

TEST(CoinsDB, BatchWriteWritesDirtyEntriesOnly)
{
    CCoinsViewDB db(fs::path("unused"), CACHE, /*in_memory=*/true, false);
    EXPECT_TRUE(db.GetBestBlock().IsNull());
    const COutPoint kept(Filled(0x01), 0), erased(Filled(0x01), 1), clean(Filled(0x02), 7), added(Filled(0x03), 300);
    {
        CCoinsMap map;
        // The first flush stores two coins, so that the second can erase one and try to overwrite
        // the other.
        AddEntry(map, erased, MakeCoin(10, 1, false), CoinCacheEntry::DIRTY);
        AddEntry(map, clean, MakeCoin(20, 1, false), CoinCacheEntry::DIRTY);
        ASSERT_TRUE(db.BatchWrite(map, Filled(0xb1), nullptr));
        EXPECT_TRUE(map.empty());
    }
    CCoinsMap map;
    // A default Coin counts as spent. Written with the dirty flag it erases the stored record.
    Coin spent;
    AddEntry(map, erased, spent, CoinCacheEntry::DIRTY);
    AddEntry(map, clean, MakeCoin(99, 9, true), 0); // not dirty: must not overwrite
    AddEntry(map, added, MakeCoin(30, 2, true, 0x07), CoinCacheEntry::DIRTY | CoinCacheEntry::FRESH);
    // Neither dirty nor stored before: the entry has to leave no trace in the database.
    AddEntry(map, kept, spent, 0);
    ASSERT_TRUE(db.BatchWrite(map, Filled(0xb2), nullptr));
    // The flush empties the whole map, including the entries it did not write.
    EXPECT_TRUE(map.empty());

    EXPECT_EQ(db.GetBestBlock(), Filled(0xb2));
    // The pair of head hashes exists only while a flush is under way, so a finished one must have
    // removed it.
    EXPECT_TRUE(db.HeadBlockHashes().empty());
    Coin coin;
    EXPECT_FALSE(db.ReadCoin(erased, coin));
    EXPECT_FALSE(db.HaveCoin(erased));
    ASSERT_TRUE(db.ReadCoin(clean, coin));
    ExpectSameCoin(coin, MakeCoin(20, 1, false));
    ASSERT_TRUE(db.ReadCoin(added, coin));
    ExpectSameCoin(coin, MakeCoin(30, 2, true, 0x07));
    EXPECT_TRUE(db.HaveCoin(added));
    EXPECT_FALSE(db.HaveCoin(kept));

    // A flush without changes still moves the best block.
    CCoinsMap empty;
    ASSERT_TRUE(db.BatchWrite(empty, Filled(0xb3), nullptr));
    EXPECT_EQ(db.GetBestBlock(), Filled(0xb3));
}

// One seek tells whether any coin of a transaction is stored: found for any
// of its outputs, whatever the index, and not for the neighbours of its txid
// in key order, a spent one, or a key past the coins shaped like a coin key.
TEST(CoinsDB, HoldsCoinOfTxFindsAnyOutputOfTheTxidOnly)
{
    CCoinsViewDB db(fs::path("unused"), CACHE, true, false);
    EXPECT_FALSE(db.HoldsCoinOfTx(Filled(0x10))) << "no coins";
    CCoinsMap map;
    // Txid 0x10 has only output 300, so the lookup must not depend on output 0 being there. 0x0f
    // and 0x11 are its direct neighbours in key order.
    for (const COutPoint& op : std::vector<COutPoint>{{Filled(0x0f), 0}, {Filled(0x10), 300}, {Filled(0x11), 0}, {Filled(0x12), 1}, {Filled(0xfe), 4}}) {
        AddEntry(map, op, MakeCoin(1, 5, false), CoinCacheEntry::DIRTY);
    }
    // The map still holds the unwritten coin from the loop. This replaces it, so the batch carries
    // only an erasure for txid 0x12.
    AddEntry(map, COutPoint(Filled(0x12), 1), Coin(), CoinCacheEntry::DIRTY); // spent again
    ASSERT_TRUE(db.BatchWrite(map, Filled(0xb1), nullptr));
    ASSERT_TRUE(db.Store().Write(std::make_pair(uint8_t{'D'}, Filled(0x13)), MakeCoin(1, 1, false)));
    struct Case {
        unsigned char txid;
        bool held;
    };
    // A seek for 0x13 lands on the coin of 0xfe, so the txid found has to be compared. A seek for
    // 0xff runs past the last coin and lands on the 'D' record.
    for (const Case& c : {Case{0x0f, true}, Case{0x10, true}, Case{0x11, true}, Case{0x12, false}, Case{0x13, false}, Case{0xfe, true}, Case{0xff, false},
                          Case{0x0e, false}, Case{0x14, false}}) {
        EXPECT_EQ(db.HoldsCoinOfTx(Filled(c.txid)), c.held) << int(c.txid);
    }
}

// The partial batches of a flush alive at once (one encoded, one written)
// hold no more than -dbbatchsize together, past it by at most a record each,
// and every coin arrives.
TEST(CoinsDB, PartialBatchesInFlightStayWithinTheBatchSize)
{
    // At roughly 70 bytes a coin this makes nearly 3 MB, so even the 1 MiB setting cuts the flush
    // into several batches.
    constexpr uint32_t COINS = 40000;
    constexpr size_t RECORD = 128; // far above one coin record of MakeCoin
    for (const int64_t batch_size : {int64_t{20000}, int64_t{1} << 20}) {
        SCOPED_TRACE(batch_size);
        CCoinsViewDB db(fs::path("unused"), CACHE, /*in_memory=*/true, false);
        CoinsDBOptions write_options;
        write_options.batch_size = batch_size;
        db.SetWriteOptions(write_options);
        CCoinsMap map;
        for (uint32_t i = 0; i < COINS; ++i) {
            // The coin number serves as output index and keeps each outpoint unique, while i % 251
            // spreads the coins over 251 txids.
            AddEntry(map, COutPoint(Filled(static_cast<unsigned char>(i % 251)), i), MakeCoin(1000 + i, 1 + i % 7, false),
                     CoinCacheEntry::DIRTY);
        }
        ASSERT_TRUE(db.BatchWrite(map, Filled(0xb1), nullptr));
        // The lower bound shows that batches were really filled; without it, tiny batches would
        // pass the upper bound as well.
        EXPECT_GT(db.PeakBatchBytes(), static_cast<size_t>(batch_size) / 2);
        // Each of the two batches may overshoot by one record: for 20000 the limit is 20000 + 2 *
        // 128 = 20256.
        EXPECT_LE(db.PeakBatchBytes(), static_cast<size_t>(batch_size) + 2 * RECORD);
        EXPECT_EQ(db.GetBestBlock(), Filled(0xb1));
        const std::map<COutPoint, Coin> stored = ScanCoins(db);
        ASSERT_EQ(stored.size(), COINS);
        // Steps of 997 compare 41 coins in full; the size check above already covers the number of
        // coins.
        for (uint32_t i = 0; i < COINS; i += 997) {
            const auto it = stored.find(COutPoint(Filled(static_cast<unsigned char>(i % 251)), i));
            ASSERT_NE(it, stored.end());
            ExpectSameCoin(it->second, MakeCoin(1000 + i, 1 + i % 7, false));
        }
    }
}

TEST(CoinsDB, CursorStopsAtTheFirstKeyThatIsNoCoin)
{
    CCoinsViewDB db(fs::path("unused"), CACHE, true, false);
    EXPECT_FALSE(db.OpenCursor()->IsValid()) << "no coins";
    EXPECT_LT(db.EstimateDiskSize(), 1000u);

    CCoinsMap map;
    const std::vector<COutPoint> outpoints{{Filled(0x20), 1}, {Filled(0x10), 300}, {Filled(0x10), 2}};
    // The value repeats the output index, so the loop below can tell that key and value came from
    // the same record.
    for (const COutPoint& op : outpoints) AddEntry(map, op, MakeCoin(op.n, 5, false), CoinCacheEntry::DIRTY);
    ASSERT_TRUE(db.BatchWrite(map, Filled(0xb1), nullptr));
    // An interrupted flush's marker, and a key beyond it shaped like a coin key.
    ASSERT_TRUE(db.Store().Write(uint8_t{'H'}, std::vector<uint256>{Filled(0xb2), Filled(0xb1)}));
    // The value decodes as a coin too. A cursor that skipped 'H' instead of stopping there would
    // return this record as a fourth coin.
    ASSERT_TRUE(db.Store().Write(std::make_pair(uint8_t{'I'}, std::make_pair(Filled(0x30), uint8_t{0})), MakeCoin(1, 1, false)));

    std::unique_ptr<CCoinsViewCursor> cursor = db.OpenCursor();
    EXPECT_EQ(cursor->BestBlock(), Filled(0xb1));
    std::vector<COutPoint> seen;
    for (; cursor->IsValid(); cursor->Advance()) {
        COutPoint key;
        Coin coin;
        ASSERT_TRUE(cursor->ReadKey(key));
        ASSERT_TRUE(cursor->ReadValue(coin));
        EXPECT_EQ(coin.out.nValue, CAmount(key.n));
        // The filler script alone is 32 bytes, so a smaller size could not be that of the stored
        // value.
        EXPECT_GT(cursor->ValueSize(), 30u);
        seen.push_back(key);
    }
    // By txid bytes, then by output index.
    EXPECT_EQ(seen, (std::vector<COutPoint>{{Filled(0x10), 2}, {Filled(0x10), 300}, {Filled(0x20), 1}}));
    COutPoint key;
    // Past the end a read is refused, although the store still holds records there.
    EXPECT_FALSE(cursor->ReadKey(key));
}

namespace {

// Legacy per-transaction records, bytes written out by hand where the
// record's own layout is concerned; outputs use the compressed output form.
std::vector<unsigned char> LegacyRecord(std::vector<unsigned char> head, const std::vector<CTxOut>& outs,
                                        std::vector<unsigned char> height)
{
    // Only the outputs go through the serializer. Head and height are copied as given, so a test
    // fixes those bytes itself, in the stored order head, outputs, height.
    CDataStream s(STREAM_TYPE_DISK, DB_CLIENT_VERSION);
    for (const CTxOut& out : outs) s << Using<TxOutCompression>(out);
    head.insert(head.end(), s.begin(), s.end());
    head.insert(head.end(), height.begin(), height.end());
    return head;
}

CTxOut ScriptOut(CAmount value, std::vector<unsigned char> script_bytes)
{
    return CTxOut(value, CScript(script_bytes.begin(), script_bytes.end()));
}

} // namespace

TEST(CoinsDB, UpgradeConvertsLegacyRecords)
{
    CCoinsViewDB db(fs::path("unused"), CACHE, true, false);
    {
        // This capture ends with its block, so the log checks at the end see only lines from the
        // second upgrade.
        LogCapture quiet;
        EXPECT_TRUE(db.Upgrade());
        EXPECT_TRUE(quiet.Lines().empty()) << "nothing to upgrade, nothing logged";
    }
    LogCapture log;

    const uint256 t1 = Filled(0xc1), t2 = Filled(0xc2);
    const CTxOut out0 = ScriptOut(5000000000, {0x51, 0x52});
    const CTxOut out3 = ScriptOut(1, {0x6a, 0x01, 0x02}); // OP_RETURN: dropped
    const CTxOut out20 = ScriptOut(777, std::vector<unsigned char>(40, 0x53));
    // version 1; code 19: coinbase, output 0 unspent, 2 non-zero mask bytes;
    // masks 0x02 (output 3), 0x00 (outputs 10-17), 0x04 (output 20); height 300.
    const auto rec1 = LegacyRecord({0x01, 0x13, 0x02, 0x00, 0x04}, {out0, out3, out20}, {0x81, 0x2c});
    // version 1; code 4: output 1 unspent, no mask bytes; height 5.
    const CTxOut out1 = ScriptOut(123, {0x76, 0xa9});
    // Bit 0 of the code marks a coinbase, bits 1 and 2 outputs 0 and 1, and code / 8 counts
    // non-zero mask bytes: 19 = 16 + 2 + 1 gives a coinbase, output 0 and two mask bytes. Masks
    // start at output 2, so bit 2 of the third byte is output 2 + 16 + 2 = 20. The height bytes
    // 0x81 0x2c decode as (1 + 1) * 128 + 44 = 300.
    const auto rec2 = LegacyRecord({0x01, 0x04}, {out1}, {0x05});
    // Writing a span stores the bare bytes. A vector would get a length prefix, and the record
    // would no longer have the legacy layout.
    ASSERT_TRUE(db.Store().Write(std::make_pair(uint8_t{'c'}, t1), MakeSpan(rec1)));
    ASSERT_TRUE(db.Store().Write(std::make_pair(uint8_t{'c'}, t2), MakeSpan(rec2)));

    std::vector<std::tuple<std::string, int, bool>> progress;
    ASSERT_TRUE(db.Upgrade({}, [&](const std::string& title, int percent, bool resume) { progress.emplace_back(title, percent, resume); }));

    std::map<COutPoint, Coin> coins = ScanCoins(db);
    // Outputs 0 and 20 of the first record and output 1 of the second; the OP_RETURN output is
    // unspendable and is not carried over.
    ASSERT_EQ(coins.size(), 3u);
    ExpectSameCoin(coins.at(COutPoint(t1, 0)), Coin(out0, 300, true));
    ExpectSameCoin(coins.at(COutPoint(t1, 20)), Coin(out20, 300, true));
    ExpectSameCoin(coins.at(COutPoint(t2, 1)), Coin(out1, 5, false));
    EXPECT_FALSE(db.Store().Exists(std::make_pair(uint8_t{'c'}, t1)));
    EXPECT_FALSE(db.Store().Exists(std::make_pair(uint8_t{'c'}, t2)));

    // (0xc1 * 256 + 0xc1) * 100 / 65536 = 75.7, rounded: 76 %.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0], std::make_tuple(std::string("Upgrading UTXO database"), 0, true));
    EXPECT_EQ(progress[1], std::make_tuple(std::string("Upgrading UTXO database"), 76, true));
    EXPECT_EQ(progress[2], std::make_tuple(std::string(), 100, false));
    EXPECT_TRUE(log.Contains("Upgrading utxo-set database...\n"));
    EXPECT_TRUE(log.Contains("[DONE].\n"));
}

TEST(CoinsDB, UpgradeFailsOnBadRecordsAndStopsWhenInterrupted)
{
    {
        LogCapture log;
        CCoinsViewDB db(fs::path("unused"), CACHE, true, false);
        // The lone byte can be read as the version, but the data ends before the code that must
        // follow.
        ASSERT_TRUE(db.Store().Write(std::make_pair(uint8_t{'c'}, Filled(0x01)), uint8_t{0x01})); // cut short
        EXPECT_FALSE(db.Upgrade());
        EXPECT_TRUE(log.Contains("ERROR: Upgrade: cannot parse CCoins record\n"));
    }
    LogCapture log;
    CCoinsViewDB db(fs::path("unused"), CACHE, true, false);
    const auto rec = LegacyRecord({0x01, 0x04}, {ScriptOut(1, {0x51})}, {0x05});
    ASSERT_TRUE(db.Store().Write(std::make_pair(uint8_t{'c'}, Filled(0x01)), MakeSpan(rec)));
    // The callback asks to stop from its first call on, so the upgrade returns false before it
    // converts the record.
    EXPECT_FALSE(db.Upgrade([] { return true; }));
    EXPECT_TRUE(log.Contains("[CANCELLED].\n"));
    EXPECT_TRUE(db.Store().Exists(std::make_pair(uint8_t{'c'}, Filled(0x01)))) << "left for the next run";
}

namespace {

/** Expected MWEB headers of the test states, replayed once in memory and kept. */
class ExpectedMweb
{
public:
    // The vector's size is the next state to build, because each state is applied on top of the
    // one before it. Asking for state 2 first therefore replays 1 and then 2, and later calls
    // reuse both. Entry 0 is null: state 0 has no MWEB header.
    mw::Header::CPtr HeaderOf(uint32_t s)
    {
        while (m_headers.size() <= s) {
            const uint32_t t = m_headers.size();
            mw::CoinsViewCache cache(m_view);
            ApplyMwebState(cache, t);
            std::unique_ptr<mw::DBBatch> batch = m_db->CreateBatch();
            cache.FlushToBase(batch);
            // The commit must come before the old files are removed. Until then the stored record
            // still names those files, and removing them first would leave it pointing at nothing.
            batch->Commit();
            cache.RemoveOldFiles();
            m_headers.push_back(cache.GetBestHeader());
        }
        return m_headers[s];
    }

private:
    TempDir m_dir;
    std::shared_ptr<MemDBWrapper> m_db = std::make_shared<MemDBWrapper>();
    // Loading uses m_dir and m_db, so both must stay declared above this member; members are
    // initialized in declaration order.
    mw::CoinsViewDB::Ptr m_view = mw::CoinsViewDB::Load(FilePath(m_dir.path().string()), nullptr, m_db);
    std::vector<mw::Header::CPtr> m_headers{nullptr};
};

// One instance serves all tests of the process, so a state is replayed once, on first use.
ExpectedMweb& Expected()
{
    static ExpectedMweb expected;
    return expected;
}

struct StoreState {
    uint32_t state{0};         //!< the complete state, or the old state of a transition
    bool in_transition{false}; //!< 'H' without 'B'
};

/** Checks the MWEB state of the store against state s: files, roots, unspent outputs. */
void CheckMweb(const fs::path& datadir, CCoinsViewDB& db, uint32_t s)
{
    // Wraps the coin database's own store, so the MWEB records are read from the same place the
    // flush wrote them to.
    auto wrapper = std::make_shared<MWEB::DBWrapper>(db.Store());
    const FilePath root(datadir.string());
    const auto info = OpenMmrInfoTable(wrapper.get())->LatestMmrInfo();
    if (s == 0) {
        EXPECT_EQ(info, nullptr);
    } else {
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(LeafSet::GetPath(root, info->file_index).Exists()) << info->file_index;
        EXPECT_TRUE(mmr::PMMR::HashFilePath(root, 'O', info->file_index).Exists()) << info->file_index;
    }
    mw::CoinsViewDB::Ptr view;
    // The header comes from the in-memory replay and not from the store under test, so the files
    // are held against an independent expectation.
    ASSERT_NO_THROW(view = mw::CoinsViewDB::Load(root, Expected().HeaderOf(s), wrapper)) << "MWEB files of state " << s;
    // Runs one state past s, so that outputs of the following state are shown to be absent; for s
    // = 0 this checks the outputs of state 1.
    for (uint32_t t = 1; t <= s + 1; ++t) {
        for (uint32_t i = 0; i < MWEB_OUTPUTS_PER_STATE; ++i) {
            EXPECT_EQ(view->GetUTXO(MwebOutput(t, i).GetOutputID()) != nullptr, MwebUnspentIn(t, i, s)) << t << "/" << i;
        }
    }
}

/**
 * Reopens the store of a data directory and checks that it is either a
 * complete state (coins and MWEB state of the block in 'B') or a transition
 * whose MWEB state is still the old head's and whose coins each belong to
 * the old or the new state.
 */
StoreState CheckStore(const fs::path& datadir)
{
    StoreState out;
    // Opens the existing store without wiping it. It closes on return, so a caller can start the
    // helper right afterwards.
    CCoinsViewDB db(datadir / "chainstate", CACHE, false, false);
    const uint256 best = db.GetBestBlock();
    const std::vector<uint256> heads = db.HeadBlockHashes();
    const std::map<COutPoint, Coin> coins = ScanCoins(db);
    // Best block and head hashes exclude each other: the first means a complete flush, the second
    // an unfinished one, and neither means that nothing was ever flushed.
    if (!best.IsNull()) {
        EXPECT_TRUE(heads.empty());
        out.state = StateOf(best);
        EXPECT_NE(out.state, 0u);
        size_t expected = 0;
        for (uint32_t t = 1; t <= out.state; ++t) {
            for (uint32_t n = 0; n < COINS_PER_STATE; ++n) {
                if (!CoinUnspentIn(t, n, out.state)) continue;
                ++expected;
                const auto it = coins.find(COutPoint(Txid(t), n));
                if (it == coins.end()) {
                    ADD_FAILURE() << "coin " << t << "/" << n << " missing in state " << out.state;
                    continue;
                }
                ExpectSameCoin(it->second, CoinOf(t, n));
            }
        }
        // The loop finds missing or wrong coins; comparing the totals also catches coins that
        // should have been erased.
        EXPECT_EQ(coins.size(), expected);
    } else if (!heads.empty()) {
        out.in_transition = true;
        EXPECT_EQ(heads.size(), 2u);
        // The new head comes first and the old one second. The state reported is the old one,
        // since that is where a restart continues from.
        out.state = StateOf(heads.at(1));
        EXPECT_EQ(StateOf(heads.at(0)), out.state + 1);
        for (const auto& [outpoint, coin] : coins) {
            bool known = false;
            // An unfinished flush may have applied any part of its changes, so a coin passes if it
            // is unspent in the old or the new state. Absent coins are not an error here.
            for (uint32_t t = 1; t <= out.state + 1 && !known; ++t) {
                known = outpoint.hash == Txid(t) && outpoint.n < COINS_PER_STATE &&
                        (CoinUnspentIn(t, outpoint.n, out.state) || CoinUnspentIn(t, outpoint.n, out.state + 1));
                if (known) ExpectSameCoin(coin, CoinOf(t, outpoint.n));
            }
            EXPECT_TRUE(known) << outpoint.hash.ToHexText() << "/" << outpoint.n;
        }
    } else {
        EXPECT_TRUE(coins.empty());
    }
    // For an unfinished flush this is the old state, so the check also proves that the MWEB part
    // has not moved ahead of the coins.
    CheckMweb(datadir, db, out.state);
    return out;
}

using Child = ChildProcess;

/** Starts the flush helper on the data directory towards last_state. */
Child StartHelper(const fs::path& datadir, uint32_t last_state, const std::vector<std::string>& options = {})
{
    std::vector<std::string> args{VORN_COINSDB_FLUSH_HELPER, fs::PathToString(datadir), std::to_string(last_state)};
    args.insert(args.end(), options.begin(), options.end());
    return StartChildProcess(args);
}

/** The state the helper reported it started from. */
uint32_t WaitReady(Child& child)
{
    unsigned int state = 0;
    // Blocks until the helper prints its line. If its output ends first, the failure is recorded
    // and state 0 is returned, so the caller goes on.
    if (std::fscanf(child.out, "ready %u", &state) != 1) ADD_FAILURE() << "helper did not start";
    return state;
}

// Returns the raw wait status, not an exit code. Zero means a normal exit with code 0; other
// values have to be read with the WIFEXITED family of macros.
int Wait(Child& child) { return WaitChildProcess(child); }

int RunHelper(const fs::path& datadir, uint32_t last_state, const std::vector<std::string>& options = {})
{
    Child child = StartHelper(datadir, last_state, options);
    return Wait(child);
}

} // namespace

TEST(CoinsDB, FinalBatchCarriesTheMwebStateAndOldFilesGoAfter)
{
    TempDir dir;
    ASSERT_EQ(RunHelper(dir.path(), 1), 0);
    EXPECT_EQ(CheckStore(dir.path()).state, 1u);
    // The second run starts from the store of the first, so states 2 and 3 are built on data
    // reloaded from disk.
    ASSERT_EQ(RunHelper(dir.path(), 3), 0);
    const StoreState st = CheckStore(dir.path());
    EXPECT_EQ(st.state, 3u);
    EXPECT_FALSE(st.in_transition);
    // Files of the superseded indexes are gone once the batch naming index 3 is written.
    const FilePath root(dir.path().string());
    // Covers only the indexes below the current one; CheckStore has already confirmed that the
    // files named by the stored record exist.
    for (uint32_t index = 0; index < 3; ++index) {
        EXPECT_FALSE(LeafSet::GetPath(root, index).Exists()) << index;
        EXPECT_FALSE(mmr::PMMR::HashFilePath(root, 'O', index).Exists()) << index;
    }
}

// -dbcrashratio=1 ends the process right after the first partial batch: the
// store is in transition, with the MWEB state of the old head; a second run
// completes the flush.
TEST(CoinsDB, FlushEndedAfterTheFirstPartialBatch)
{
    TempDir dir;
    ASSERT_EQ(RunHelper(dir.path(), 1), 0);
    uint32_t file_index_before = 0;
    {
        // The block closes the store before the helper starts, which could not open it otherwise.
        CCoinsViewDB db(dir.path() / "chainstate", CACHE, false, false);
        MWEB::DBWrapper wrapper(db.Store());
        file_index_before = OpenMmrInfoTable(&wrapper)->LatestMmrInfo()->file_index;
    }

    // A limit of 2000 bytes is far too small for the coins of one state, so the flush needs
    // several batches and can end between two of them.
    Child child = StartHelper(dir.path(), 2, {"-dbbatchsize=2000", "-dbcrashratio=1"});
    EXPECT_EQ(WaitReady(child), 1u);
    const int status = Wait(child);
    ASSERT_TRUE(WIFEXITED(status));
    // The helper ends with code 0 although its flush is unfinished, so only the store itself can
    // show the interruption.
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const StoreState st = CheckStore(dir.path());
    EXPECT_TRUE(st.in_transition);
    EXPECT_EQ(st.state, 1u);
    {
        CCoinsViewDB db(dir.path() / "chainstate", CACHE, false, false);
        EXPECT_TRUE(db.GetBestBlock().IsNull());
        EXPECT_EQ(db.HeadBlockHashes(), (std::vector<uint256>{BlockHash(2), BlockHash(1)}));
        size_t new_coins = 0;
        // Adds up booleans: each coin whose txid belongs to state 2 counts as one.
        for (const auto& entry : ScanCoins(db)) new_coins += entry.first.hash == Txid(2);
        EXPECT_GT(new_coins, 0u) << "the first partial batch holds coins of the new state";
        // Fewer coins than the state creates shows that the batch was a partial one.
        EXPECT_LT(new_coins, COINS_PER_STATE);
        MWEB::DBWrapper wrapper(db.Store());
        // The MWEB record travels in the final batch, so after a partial batch it must still name
        // the old files.
        EXPECT_EQ(OpenMmrInfoTable(&wrapper)->LatestMmrInfo()->file_index, file_index_before);
    }

    // Same batch size but no crash option: the run has to finish the flush over the coins already
    // written.
    ASSERT_EQ(RunHelper(dir.path(), 2, {"-dbbatchsize=2000"}), 0);
    const StoreState done = CheckStore(dir.path());
    EXPECT_FALSE(done.in_transition);
    EXPECT_EQ(done.state, 2u);
}

// Killed anywhere in a run of flushes cut into partial batches, the store
// reopens as a complete flush or as a transition from the old head, and the
// MMR state record never names a missing file.
TEST(CoinsDB, KilledAtRandomPointsOfFlushes)
{
    TempDir dir;
    // Seeded anew in each run, so the points of interruption differ from run to run.
    std::mt19937 rng(std::random_device{}());
    uint32_t state = 0;
    int transitions = 0;
    for (int round = 0; round < 20; ++round) {
        // Flushes in many partial batches, or in one.
        const std::string batch_size = round % 2 ? "-dbbatchsize=2000" : "-dbbatchsize=16777216";
        // The target is far beyond what the helper reaches within the delay, so it is still
        // flushing when the signal arrives. The status check below fails if it ended by itself.
        Child child = StartHelper(dir.path(), 60000, {batch_size});
        // The helper must resume from the state found after the previous kill, which after an
        // unfinished flush is the old head.
        EXPECT_EQ(WaitReady(child), state);
        // Waits from 0 up to just under 300 milliseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300000));
        ::kill(child.pid, SIGKILL);
        const int status = Wait(child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the helper ended by itself: " << status;

        SCOPED_TRACE("round " + std::to_string(round));
        const StoreState st = CheckStore(dir.path());
        // Stops at the first damaged store, since further rounds would only build on it.
        ASSERT_FALSE(HasFailure());
        // A kill may land before the next flush completes, so the state can stay the same, but a
        // completed flush must never be lost.
        EXPECT_GE(st.state, state);
        state = st.state;
        transitions += st.in_transition;
    }
    std::printf("20 kills: reached state %u, %d left a flush in transition\n", state, transitions);

    // Two states further, so that a store left on the way to state + 1 has to finish that flush
    // and then complete another.
    ASSERT_EQ(RunHelper(dir.path(), state + 2, {"-dbbatchsize=2000"}), 0);
    const StoreState done = CheckStore(dir.path());
    EXPECT_FALSE(done.in_transition);
    EXPECT_EQ(done.state, state + 2);
}

// --- block tree database ---------------------------------------------------

namespace {

// Gives each test an empty data directory on regtest. The directory is the first member and so is
// destroyed last, after the option and chain guards.
class BlockTreeDB : public ::testing::Test
{
protected:
    TempDir dir;
    OptionManagerGuard options;
    ChainParamsGuard chain{"regtest"};

    void SetUp() override { g_option_manager.OverrideOption("-datadir", fs::PathToString(dir.path())); }
    // The resolved path is cached. Without this call, later tests could still be given the
    // directory that is deleted with this fixture.
    void TearDown() override { ClearDataDirectoryCache(); }

    /** Entries filed by hash, as the block manager's map does. */
    std::map<uint256, std::unique_ptr<CBlockIndex>> loaded;
    // Returns the same entry for the same hash, so a block may be named as a parent before its own
    // record is read. The null hash gives no entry, which leaves the first block without a parent.
    // phashBlock points at the map key; std::map nodes do not move, so it stays valid until the
    // entry is erased.
    CBlockIndex* Insert(const uint256& hash)
    {
        if (hash.IsNull()) return nullptr;
        auto& slot = loaded[hash];
        if (!slot) {
            slot = std::make_unique<CBlockIndex>();
            slot->phashBlock = &loaded.find(hash)->first;
        }
        return slot.get();
    }
};

/** A linked index entry owning its hash. */
struct Entry {
    CBlockIndex index;
    uint256 hash;
    Entry(const CBlockHeader& header, CBlockIndex* prev)
    {
        // The assignment replaces the whole index object, so it must come before the links are
        // set. phashBlock points into this Entry, which therefore must not be moved or copied, and
        // prev has to outlive it.
        index = CBlockIndex(header);
        hash = header.GetHash();
        index.phashBlock = &hash;
        index.pprev = prev;
        index.nHeight = prev ? prev->nHeight + 1 : 0;
    }
};

// The nonce also sets the merkle root and the time, so headers with different small nonces differ
// in several fields.
CBlockHeader Header(const uint256& prev, uint32_t nonce)
{
    CBlockHeader h;
    h.nVersion = 0x20000000;
    h.hashPrevBlock = prev;
    h.hashMerkleRoot = Filled(static_cast<unsigned char>(nonce));
    h.nTime = 1600000000 + nonce;
    h.nBits = 0x207fffff;
    h.nNonce = nonce;
    return h;
}

} // namespace

TEST_F(BlockTreeDB, IndexRecordsRoundTripByStatus)
{
    const uint32_t statuses[] = {0, BLOCK_HAVE_DATA, BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA, BLOCK_HAVE_MWEB_FIELDS,
                                 BLOCK_VALID_CONNECTED | BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA | BLOCK_HAVE_MWEB_FIELDS};
    // Held by pointer because the entries refer to each other and to their own hash; growing a
    // vector of plain entries would move them.
    std::vector<std::unique_ptr<Entry>> entries;
    CBlockIndex* prev = nullptr;
    for (uint32_t i = 0; i < std::size(statuses); ++i) {
        entries.push_back(std::make_unique<Entry>(Header(prev ? prev->GetBlockHash() : uint256(), i + 1), prev));
        CBlockIndex& index = entries.back()->index;
        // All fields are filled whatever the status says, so the comparison below can show that
        // those it does not cover are dropped.
        index.nStatus = statuses[i];
        index.nTx = 10 + i;
        index.nFile = 3 + i;
        index.nBlockDataPos = 1000 + i;
        index.nUndoDataPos = 2000 + i;
        index.mweb_header = mwtest::MakeHeader(static_cast<int32_t>(i));
        index.hogex_hash = Filled(0x70 + i);
        index.mweb_amount = 5000000000LL + i;
        prev = &index;
    }
    std::vector<const CBlockIndex*> to_write;
    for (const auto& e : entries) to_write.push_back(&e->index);
    {
        // The database is closed at the end of this block, so the load below reads what was stored
        // and not live objects.
        CBlockTreeDB db(CACHE);
        CBlockFileInfo info;
        info.nBlockCount = 2;
        ASSERT_TRUE(db.WriteBlockIndexBatch({{0, &info}}, 0, to_write));
    }

    CBlockTreeDB db(CACHE);
    ASSERT_TRUE(db.LoadBlockIndexGuts(Params().GetConsensus(), [this](const uint256& h) { return Insert(h); }));
    ASSERT_EQ(loaded.size(), entries.size());
    for (const auto& e : entries) {
        SCOPED_TRACE(e->index.nStatus);
        const CBlockIndex& want = e->index;
        const CBlockIndex& got = *loaded.at(e->hash);
        EXPECT_EQ(got.nHeight, want.nHeight);
        EXPECT_EQ(got.nStatus, want.nStatus);
        EXPECT_EQ(got.nTx, want.nTx);
        EXPECT_EQ(got.GetBlockHeader().GetHash(), e->hash);
        EXPECT_EQ(got.pprev ? got.pprev->GetBlockHash() : uint256(), want.pprev ? want.pprev->GetBlockHash() : uint256());
        // Block and undo data share one file number, so either flag keeps nFile, while each
        // position depends on its own flag.
        const bool data = want.nStatus & BLOCK_HAVE_DATA, undo = want.nStatus & BLOCK_HAVE_UNDO_DATA;
        const bool mweb = want.nStatus & BLOCK_HAVE_MWEB_FIELDS;
        // Fields the status does not cover are not stored and load as zero.
        EXPECT_EQ(got.nFile, data || undo ? want.nFile : 0);
        EXPECT_EQ(got.nBlockDataPos, data ? want.nBlockDataPos : 0u);
        EXPECT_EQ(got.nUndoDataPos, undo ? want.nUndoDataPos : 0u);
        if (mweb) {
            ASSERT_NE(got.mweb_header, nullptr);
            EXPECT_EQ(got.mweb_header->GetHash(), want.mweb_header->GetHash());
        } else {
            EXPECT_EQ(got.mweb_header, nullptr);
        }
        EXPECT_EQ(got.hogex_hash, mweb ? want.hogex_hash : uint256());
        EXPECT_EQ(got.mweb_amount, mweb ? want.mweb_amount : 0);
    }
    EXPECT_EQ(loaded.at(entries[0]->hash)->pprev, nullptr) << "genesis has no predecessor";
}

TEST_F(BlockTreeDB, RecordBytes)
{
    Entry e(Header(Filled(0x99), 7), nullptr);
    e.index.nHeight = 300;
    e.index.nStatus = BLOCK_HAVE_DATA | BLOCK_VALID_TRANSACTIONS; // 0x0b: file and block position, no undo position
    e.index.nTx = 2;
    e.index.nFile = 1;
    e.index.nBlockDataPos = 0x1234;
    e.index.nUndoDataPos = 0x5555; // not stored without undo data
    {
        CBlockTreeDB db(CACHE);
        // No file records are passed; the last file number 1 still gets its own record, checked at
        // the end.
        ASSERT_TRUE(db.WriteBlockIndexBatch({}, 1, {&e.index}));
    }
    const RawLevelDB raw(GetDataDirectory() / "blocks" / "index");
    // The key is the byte 'b' followed by the 32 hash bytes in memory order.
    const std::optional<std::string> stored =
        raw.Get("b" + std::string(reinterpret_cast<const char*>(e.hash.begin()), 32));
    ASSERT_TRUE(stored.has_value());
    // VarInts: writer version 210400, height 300, status, nTx, file, block position.
    std::string expected("\x8b\xea\x60\x81\x2c\x0b\x02\x01\xa3\x34", 10);
    // The header follows the VarInts. In these, each byte but the last has its high bit set, and
    // one is added before the next shift: 0xa3 0x34 is (0x23 + 1) * 128 + 0x34 = 4660 = 0x1234.
    CDataStream header(STREAM_TYPE_DISK, DB_CLIENT_VERSION);
    header << e.index.GetBlockHeader();
    expected += header.str();
    EXPECT_EQ(BytesToHex(MakeUCharSpan(*stored)), BytesToHex(MakeUCharSpan(expected)));
    EXPECT_EQ(raw.Get("l"), std::string("\x01\x00\x00\x00", 4)) << "last file: 'l', 32-bit little-endian";
}

TEST_F(BlockTreeDB, LoaderFilesByHeaderHashAndStopsAfterTheIndexRecords)
{
    Entry genesis(Header(uint256(), 1), nullptr);
    Entry child(Header(genesis.hash, 2), &genesis.index);
    // Stored under a key hash that is not the header's.
    const uint256 wrong_key = Filled(0x01);
    // Only the pointer used for the storage key changes; child.hash keeps the hash of the header.
    child.index.phashBlock = &wrong_key;
    {
        CBlockTreeDB db(CACHE);
        ASSERT_TRUE(db.WriteFlag("txindex", true));
        ASSERT_TRUE(db.SetReindexFlag(true));
        CBlockFileInfo info;
        ASSERT_TRUE(db.WriteBlockIndexBatch({{0, &info}, {1, &info}}, 1, {&genesis.index, &child.index}));
        // Beyond the 'b' range: a record that does not decode as an index record.
        ASSERT_TRUE(db.Write(std::make_pair(uint8_t{'t'}, Filled(0x05)), uint8_t{0}));
    }
    CBlockTreeDB db(CACHE);
    ASSERT_TRUE(db.LoadBlockIndexGuts(Params().GetConsensus(), [this](const uint256& h) { return Insert(h); }));
    // Both blocks load although one is filed under a foreign key, because the entry's hash is
    // computed from the decoded header.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded.count(wrong_key), 0u);
    ASSERT_EQ(loaded.count(child.hash), 1u);
    // The parent link must lead to the very object made for the first block, whichever record is
    // read first.
    EXPECT_EQ(loaded.at(child.hash)->pprev, loaded.at(genesis.hash).get());

    // An undecodable index record fails the load as a whole.
    ASSERT_TRUE(db.Write(std::make_pair(uint8_t{'b'}, Filled(0x02)), uint8_t{0}));
    loaded.clear();
    LogCapture log;
    // The bad record's key sorts after the child's, so entries may already have been inserted when
    // the load fails. The result is false all the same, and a caller must not use them.
    EXPECT_FALSE(db.LoadBlockIndexGuts(Params().GetConsensus(), [this](const uint256& h) { return Insert(h); }));
    EXPECT_TRUE(log.Contains("ERROR: LoadBlockIndexGuts: failed to read value\n"));
    EXPECT_FALSE(db.LoadBlockIndexGuts(Params().GetConsensus(), [this](const uint256& h) { return Insert(h); },
                                       [] { return true; }))
        << "interrupted";
}

TEST_F(BlockTreeDB, FileInfoFlagsAndReindex)
{
    CBlockTreeDB db(CACHE);
    CBlockFileInfo info;
    EXPECT_FALSE(db.ReadFileInfo(4, info));
    int last = -1;
    EXPECT_FALSE(db.LastBlockFile(last));

    CBlockFileInfo written;
    written.nBlockCount = 7;
    written.nBlkBytes = 0x7fffffff;
    written.nRevBytes = 300;
    written.nMinHeight = 1;
    written.nMaxHeight = 70000;
    written.nMinTime = 1231006505;
    // This needs 40 bits, so it shows that times are not cut to 32 bits when stored.
    written.nMaxTime = 0xffffffffffULL;
    ASSERT_TRUE(db.WriteBlockIndexBatch({{4, &written}}, 4, {}));
    ASSERT_TRUE(db.ReadFileInfo(4, info));
    EXPECT_EQ(info.nBlockCount, 7u);
    EXPECT_EQ(info.nBlkBytes, 0x7fffffffu);
    EXPECT_EQ(info.nRevBytes, 300u);
    EXPECT_EQ(info.nMinHeight, 1u);
    EXPECT_EQ(info.nMaxHeight, 70000u);
    EXPECT_EQ(info.nMinTime, 1231006505u);
    EXPECT_EQ(info.nMaxTime, 0xffffffffffULL);
    ASSERT_TRUE(db.LastBlockFile(last));
    EXPECT_EQ(last, 4);

    // Starts as true, so the later read of a stored false must actually write it. The return value
    // tells an absent flag from a false one.
    bool flag = true;
    EXPECT_FALSE(db.ReadFlag("prunedblockfiles", flag));
    ASSERT_TRUE(db.WriteFlag("prunedblockfiles", false));
    ASSERT_TRUE(db.ReadFlag("prunedblockfiles", flag));
    EXPECT_FALSE(flag);
    ASSERT_TRUE(db.WriteFlag("txindex", true));
    ASSERT_TRUE(db.ReadFlag("txindex", flag));
    EXPECT_TRUE(flag);

    // The call returns its answer only through the argument; starting from true shows that it also
    // writes false when no reindex was recorded.
    bool reindexing = true;
    db.IsReindexing(reindexing);
    EXPECT_FALSE(reindexing);
    ASSERT_TRUE(db.SetReindexFlag(true));
    db.IsReindexing(reindexing);
    EXPECT_TRUE(reindexing);
    ASSERT_TRUE(db.SetReindexFlag(false));
    db.IsReindexing(reindexing);
    EXPECT_FALSE(reindexing);
}
