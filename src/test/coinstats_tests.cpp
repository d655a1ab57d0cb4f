// UTXO-set statistics over a coins database: the serialized hash byte for
// byte, the counts and sizes, the empty set, "none", MWEB records, failures.
#include <node/coinstats.h>

#include <coins.h>
#include <hash.h>
#include <script/script.h>
#include <serialize.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <txdb.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A plain aggregate, so a table can write a coin as {txid, index, height, coinbase, script,
// value}. Those initializers go by position, so moving a field here changes what they mean.
struct TestCoin {
    uint256 txid;
    uint32_t n;
    uint32_t height;
    bool coinbase;
    CScript script;
    CAmount value;
};

// All bytes within each id are equal, so the reversed byte order of uint256S makes no difference,
// and TX_A sorts before TX_B in the database.
const uint256 TX_A = uint256S("1111111111111111111111111111111111111111111111111111111111111111");
const uint256 TX_B = uint256S("2222222222222222222222222222222222222222222222222222222222222222");
const CScript OP_TRUE_SCRIPT = CScript() << OP_TRUE;
const CScript P2PKH = CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 7) << OP_EQUALVERIFY << OP_CHECKSIG;

// Gives the bytes in memory order, which is the order they are hashed in, not the reversed order
// in which hashes are usually displayed.
std::string Hex(const uint256& hash) { return BytesToHex(Span<const uint8_t>(hash.begin(), hash.size())); }

/** A coins database of its own holding the given coins, its best block the harness tip. */
class CoinStatsTest : public ::testing::Test
{
protected:
    // The tip is at height 3. The tests expect that number in nHeight whatever heights their coins
    // have, so it must come from the best block and not from the coins.
    void SetUp() override { best = h.Mine(3)->GetBlockHash(); }

    // Writes the coins through a cache and one flush, as a real chainstate would get them. Each
    // call takes a new directory number from m_count, so a test can open several databases without
    // one seeing the coins of another.
    std::unique_ptr<CCoinsViewDB> Database(const std::vector<TestCoin>& coins)
    {
        auto db = std::make_unique<CCoinsViewDB>(m_dir.path() / ("coins" + std::to_string(m_count++)), 1 << 20, false, false);
        CCoinsViewCache cache(db.get());
        for (const TestCoin& c : coins) cache.AddCoin(COutPoint(c.txid, c.n), Coin(CTxOut(c.value, c.script), c.height, c.coinbase), false);
        // Set before the flush, so that the hash reaches the database along with the coins. Every
        // serialized hash expected below starts with it, even that of the empty set.
        cache.SetBestBlockHash(best);
        // Throws because the ASSERT macros of GoogleTest need a function returning void, and this
        // one returns the database.
        if (!cache.FlushToBase()) throw std::runtime_error("flush failed");
        return db;
    }

    regtest::RegtestHarness h;
    TempDir m_dir;
    int m_count{0};
    uint256 best;
};

} // namespace

// Builds by hand the bytes that should be hashed and compares the two hashes, so a changed byte or
// order anywhere in the format fails. Coins are expected by txid and then by numeric index,
// whatever order they were inserted in. The case with outputs 16511 and 16512 shows that key order
// is not enough: the database yields 16512 first, yet 16511 has to be hashed first, so the outputs
// of a transaction must be sorted before hashing.
TEST_F(CoinStatsTest, SerializedHashByteForByte)
{
    // Per transaction: txid, VarInt 0 or 1 for (height * 2 + coinbase) zero or not, then per
    // output VarInt(index + 1), the script, VarInt(value), and VarInt 0. VarInt(1000) is 86 68.
    const std::string tail_of_output0 = "01" "0151" "8668" "00";
    // Traced for tail_of_output0: 01 is index 0 plus 1, 01 51 is a script of one byte (OP_TRUE),
    // 86 68 is the value 1000, and 00 ends the transaction. That 00 comes once per transaction, so
    // with outputs 0, 3 and 7 it stands only after the third. In the last case TX_B adds 02 for
    // index 1, 00 for its empty script, 00 for its zero value and the closing 00.
    const struct {
        const char* what;
        std::vector<TestCoin> coins;
        std::string serialized; // after the best block hash
        uint64_t transactions;
        uint64_t outputs;
    } cases[] = {
        {"height 0, not coinbase", {{TX_A, 0, 0, false, OP_TRUE_SCRIPT, 1000}}, Hex(TX_A) + "00" + tail_of_output0, 1, 1},
        {"height 1", {{TX_A, 0, 1, false, OP_TRUE_SCRIPT, 1000}}, Hex(TX_A) + "01" + tail_of_output0, 1, 1},
        {"coinbase at height 0", {{TX_A, 0, 0, true, OP_TRUE_SCRIPT, 1000}}, Hex(TX_A) + "01" + tail_of_output0, 1, 1},
        {"height 500000", {{TX_A, 0, 500000, false, OP_TRUE_SCRIPT, 1000}}, Hex(TX_A) + "01" + tail_of_output0, 1, 1},
        {"outputs 0, 3 and 7",
         {{TX_A, 7, 5, false, OP_TRUE_SCRIPT, 1000}, {TX_A, 0, 5, false, OP_TRUE_SCRIPT, 1000}, {TX_A, 3, 5, false, OP_TRUE_SCRIPT, 1000}},
         Hex(TX_A) + "01" + "01" "0151" "8668" + "04" "0151" "8668" + "08" "0151" "8668" + "00", 1, 3},
        // Keys store the index as a VarInt, so 16512 (80 80 00) comes before 16511 (FF 7F).
        {"outputs 16511 and 16512",
         {{TX_A, 16511, 5, false, OP_TRUE_SCRIPT, 1000}, {TX_A, 16512, 5, false, OP_TRUE_SCRIPT, 1000}},
         Hex(TX_A) + "01" + "808000" "0151" "8668" + "808001" "0151" "8668" + "00", 1, 2},
        {"two transactions",
         {{TX_B, 1, 0, false, CScript(), 0}, {TX_A, 0, 0, false, OP_TRUE_SCRIPT, 1000}},
         Hex(TX_A) + "00" + tail_of_output0 + Hex(TX_B) + "00" + "02" "00" "00" "00", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto db = Database(c.coins);
        CCoinsStats stats;
        ASSERT_TRUE(GetUTXOStats(db.get(), stats, CoinStatsHashType::HASH_SERIALIZED));
        EXPECT_EQ(stats.hashSerialized, Hash(DecodeHexString(Hex(best) + c.serialized)));
        EXPECT_EQ(stats.hashBlock, best);
        EXPECT_EQ(stats.nHeight, 3);
        EXPECT_EQ(stats.nTransactions, c.transactions);
        EXPECT_EQ(stats.nTransactionOutputs, c.outputs);
        EXPECT_EQ(stats.coins_count, c.outputs);
    }
}

TEST_F(CoinStatsTest, CountsAndSizes)
{
    // The amounts add up to 5000 + 7 + 300 = 5307. The scripts are 25, 0 and 1 bytes long, which
    // gives the sizes 75, 50 and 51 checked below.
    auto db = Database({{TX_A, 0, 10, false, P2PKH, 5000}, {TX_A, 1, 10, false, CScript(), 7}, {TX_B, 2, 11, true, OP_TRUE_SCRIPT, 300}});
    CCoinsStats full;
    ASSERT_TRUE(GetUTXOStats(db.get(), full, CoinStatsHashType::HASH_SERIALIZED));
    EXPECT_EQ(full.nTransactions, 2u);
    EXPECT_EQ(full.nTransactionOutputs, 3u);
    EXPECT_EQ(full.coins_count, 3u);
    EXPECT_EQ(full.nTotalAmount, 5307);
    EXPECT_EQ(full.nBogoSize, 75u + 50u + 51u); // 50 + script length each
    // Holds only while nothing is written between the two estimates; the same goes for comparing
    // the disk sizes of the two runs further down.
    EXPECT_EQ(full.nDiskSize, db->EstimateDiskSize());
    EXPECT_FALSE(full.hashSerialized.IsNull());

    // "none": everything the same but the hash, which stays zero.
    CCoinsStats none;
    ASSERT_TRUE(GetUTXOStats(db.get(), none, CoinStatsHashType::NONE));
    EXPECT_TRUE(none.hashSerialized.IsNull());
    EXPECT_EQ(none.nHeight, full.nHeight);
    EXPECT_EQ(none.hashBlock, full.hashBlock);
    EXPECT_EQ(none.nTransactions, full.nTransactions);
    EXPECT_EQ(none.nTransactionOutputs, full.nTransactionOutputs);
    EXPECT_EQ(none.nBogoSize, full.nBogoSize);
    EXPECT_EQ(none.nDiskSize, full.nDiskSize);
    EXPECT_EQ(none.nTotalAmount, full.nTotalAmount);
    EXPECT_EQ(none.coins_count, full.coins_count);

    // MWEB records in the same database take no part.
    ASSERT_TRUE(db->Store().Write(std::string("U") + std::string(64, 'a'), std::vector<unsigned char>(100, 1)));
    // The disk size is not compared this time, since the added record lies in the same store and
    // may change the estimate.
    CCoinsStats with_mweb;
    ASSERT_TRUE(GetUTXOStats(db.get(), with_mweb, CoinStatsHashType::HASH_SERIALIZED));
    EXPECT_EQ(with_mweb.hashSerialized, full.hashSerialized);
    EXPECT_EQ(with_mweb.nTransactionOutputs, full.nTransactionOutputs);
    EXPECT_EQ(with_mweb.nTotalAmount, full.nTotalAmount);
    EXPECT_EQ(with_mweb.nBogoSize, full.nBogoSize);
}

// Without coins the hash is not null: it covers the 32 bytes of the best block hash and nothing
// else.
TEST_F(CoinStatsTest, EmptySet)
{
    auto db = Database({});
    CCoinsStats stats;
    stats.nTransactions = 99; // reset by the call
    ASSERT_TRUE(GetUTXOStats(db.get(), stats, CoinStatsHashType::HASH_SERIALIZED));
    EXPECT_EQ(stats.nTransactions, 0u);
    EXPECT_EQ(stats.nTransactionOutputs, 0u);
    EXPECT_EQ(stats.nTotalAmount, 0);
    EXPECT_EQ(stats.nBogoSize, 0u);
    EXPECT_EQ(stats.hashSerialized, Hash(Span<const uint8_t>(best.begin(), best.size())));
}

namespace {

/** The stored key of a coin record: 'C', txid, VarInt index. */
struct CoinKey {
    uint256 txid;
    uint32_t n;
    // Lets a test put a record under the exact key a coin would have, so that the scan over the
    // coins meets it. CoinKey{TX_B, 1} becomes 43, then 32 bytes of 22, then 01: 34 bytes in all.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        uint32_t index = n;
        s << uint8_t{'C'} << txid << VARINT(index);
    }
};

} // namespace

TEST_F(CoinStatsTest, UnreadableRecordsAndInterruption)
{
    auto db = Database({{TX_A, 0, 1, false, OP_TRUE_SCRIPT, 1000}, {TX_B, 0, 1, false, OP_TRUE_SCRIPT, 1000}});

    // The callback runs during the scan, and an exception from it leaves GetUTXOStats uncaught.
    // The count staying at 2 shows that the scan ended at the throw and did not call back again.
    int calls = 0;
    CCoinsStats stats;
    EXPECT_THROW(GetUTXOStats(db.get(), stats, CoinStatsHashType::HASH_SERIALIZED, [&] {
        if (++calls == 2) throw std::runtime_error("stop");
    }), std::runtime_error);
    EXPECT_EQ(calls, 2);

    // A lone zero byte is a complete code (height 0, not coinbase) with no amount or script after
    // it, so reading the coin fails. Its key sorts right after output 0 of TX_B, so both good
    // coins are read before it.
    ASSERT_TRUE(db->Store().Write(CoinKey{TX_B, 1}, uint8_t{0}));
    LogCapture log;
    EXPECT_FALSE(GetUTXOStats(db.get(), stats, CoinStatsHashType::HASH_SERIALIZED));
    EXPECT_TRUE(log.Contains("ERROR: GetUTXOStats: unable to read value\n"));
    // What was gathered before the bad record stays.
    EXPECT_EQ(stats.coins_count, 2u);
    // Two coins but one transaction: TX_A was counted once the scan had moved on to TX_B, while
    // TX_B was still being gathered when the read failed.
    EXPECT_EQ(stats.nTransactions, 1u);
}
