// The legacy key manager's key pools: top-up sizes, the reserve / keep /
// return protocol, retirement of pool keys seen on chain, the pre-split pool
// of upgraded wallets, and what survives closing and reopening the file.
#include <wallet/test/spkm_legacy_test.h>

#include <util/time.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace {

// Runs a legacy key manager against a real wallet file and compares two views of its key pools:
// the index sets in memory from PoolSets() and the pool records decoded from the file. A typical
// test calls NewWallet, installs the fixed seed and then tops up, because at an HD level a top-up
// without a seed fails. Several tests end with Reopen() and check that the state loaded from the
// file agrees. The enumerators are subscripts into PoolSets(), so their order must match its order
// and that of the expected sizes in TopUpSizes.
enum Pool { EXTERNAL_POOL = 0, CHANGE_POOL = 1, PRE_SPLIT_POOL = 2, MWEB_POOL = 3 };

std::vector<size_t> PoolSizes(const LegacyScriptPubKeyMan& spkm)
{
    std::vector<size_t> sizes;
    for (const auto& pool : spkm.PoolSets()) sizes.push_back(pool.size());
    return sizes;
}

/** The pool records of the file: index -> entry. */
std::map<int64_t, CKeyPool> PoolRecords(const Records& records)
{
    // Being ordered by index, the map lets TopUpLogLineCountsTheMwebPool read creation order
    // straight from iteration.
    std::map<int64_t, CKeyPool> out;
    for (const auto& [key, value] : records) {
        CDataStream k(MakeUCharSpan(key), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        std::string kind;
        k >> kind;
        // A record key is a serialised kind string followed by data particular to that kind. The
        // index may only be read once the kind is known to be a pool record.
        if (kind != DBKeys::POOL) continue;
        int64_t index;
        k >> index;
        CDataStream v(MakeUCharSpan(value), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        v >> out[index];
    }
    return out;
}

class SpkmLegacyPool : public SpkmLegacyKindFixture
{
};

} // namespace

// Each TEST_P runs once per database kind, and GetParam() must be passed to NewWallet for the kind
// to take effect.
INSTANTIATE_TEST_SUITE_P(Kinds, SpkmLegacyPool, ::testing::Values(DatabaseKind::SQLite, DatabaseKind::BerkeleyDB), KindName);

TEST_P(SpkmLegacyPool, TopUpSizes)
{
    struct Case {
        const char* name;
        int version;
        bool seed;
        const char* keypool; //!< -keypool, or null for the default
        unsigned int size;
        bool result;
        std::vector<size_t> sizes; //!< external, change, pre-split, MWEB
        // Last and defaulted, so only the row that disables private keys has to name it.
        uint64_t flags{0};
    };
    // A size of 0 makes TopUp fall back to the -keypool value. Zero and negative values still give
    // one key per pool, and so does 4294967296, which is 2^32 and would be 0 if cut to 32 bits.
    // Below the split level there is a single pool, so all three keys count as external.
    const std::vector<Case> cases{
        {"HD with MWEB", FEATURE_LEVEL_LATEST, true, nullptr, 5, true, {5, 5, 0, 5}},
        {"-keypool=0", FEATURE_LEVEL_LATEST, true, "0", 0, true, {1, 1, 0, 1}},
        {"-keypool=-5", FEATURE_LEVEL_LATEST, true, "-5", 0, true, {1, 1, 0, 1}},
        {"-keypool=4294967296", FEATURE_LEVEL_LATEST, true, "4294967296", 0, true, {1, 1, 0, 1}},
        {"-keypool=7", FEATURE_LEVEL_LATEST, true, "7", 0, true, {7, 7, 0, 7}},
        {"HD before the split", FEATURE_LEVEL_HD, true, nullptr, 3, true, {3, 0, 0, 0}},
        {"random keys before HD", FEATURE_LEVEL_COMPRESSED_KEYS, false, nullptr, 3, true, {3, 0, 0, 0}},
        {"no seed at HD level", FEATURE_LEVEL_HD, false, nullptr, 3, false, {0, 0, 0, 0}},
        // A file without private keys below the HD level makes no keys (it used to stop at a failed check).
        {"keys disabled before HD", FEATURE_LEVEL_COMPRESSED_KEYS, false, nullptr, 3, false, {0, 0, 0, 0},
         WALLET_FLAG_DISABLE_PRIVATE_KEYS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LegacyWallet& w = NewWallet(c.flags, c.version, GetParam());
        // Parsed as a 64-bit number because 4294967296 does not fit in 32 bits. Rows with a null
        // keypool pass a non-zero size instead.
        if (c.keypool) w.storage->m_options.keypool_size = std::stoll(c.keypool);
        if (c.seed) InstallFixedSeed(w);
        EXPECT_EQ(bool(w.spkm->TopUp(c.size)), c.result);
        EXPECT_EQ(PoolSizes(*w.spkm), c.sizes);
        // The MWEB pool is not part of the entry count.
        EXPECT_EQ(w.spkm->KeyPoolEntryCount(), c.sizes[0] + c.sizes[1] + c.sizes[2]);
        EXPECT_EQ(w.spkm->CountExternalPoolKeys(), c.sizes[0] + c.sizes[2]);
        // Every pool key has its private key and its record.
        const auto records = PoolRecords(FileRecords());
        // The file holds MWEB entries too, so the first row expects 5+5+0+5 = 15 records while
        // KeyPoolEntryCount() gives 10.
        EXPECT_EQ(records.size(), c.sizes[0] + c.sizes[1] + c.sizes[2] + c.sizes[3]);
        for (const auto& [index, entry] : records) EXPECT_TRUE(w.spkm->HasKey(entry.vchPubKey.GetID())) << index;

        // Reopen() destroys the wallet that w refers to, so only r may be used from here on.
        LegacyWallet& r = Reopen();
        EXPECT_EQ(PoolSizes(*r.spkm), c.sizes);
    }
}

TEST_P(SpkmLegacyPool, TopUpLogLineCountsTheMwebPool)
{
    LegacyWallet& w = NewWallet(0, FEATURE_LEVEL_LATEST, GetParam());
    InstallFixedSeed(w);
    ASSERT_TRUE(w.spkm->TopUp(2));
    // The pools start empty, so the keys added and the resulting size are the same: 2 external, 2
    // change and 2 MWEB make 6.
    EXPECT_TRUE(m_log.Contains("[test wallet] keypool added 6 keys (2 internal, 2 MWEB), size=6 (2 internal, 2 MWEB)\n"));
    // External keys come first, then MWEB keys, then change keys.
    const auto records = PoolRecords(FileRecords());
    std::vector<std::string> order;
    for (const auto& [index, entry] : records) order.push_back(entry.fMweb ? "mweb" : entry.fChange ? "change" : "external");
    EXPECT_EQ(order, (std::vector<std::string>{"external", "external", "mweb", "mweb", "change", "change"}));
}

TEST_P(SpkmLegacyPool, ReserveKeepAndReturn)
{
    LegacyWallet& w = NewWallet(0, FEATURE_LEVEL_LATEST, GetParam());
    InstallFixedSeed(w);
    ASSERT_TRUE(w.spkm->TopUp(3));

    struct Case {
        OutputType type;
        bool internal;
        Pool pool;
        KeyPurpose purpose;
    };
    // The type and the internal flag choose the pool to reserve from, while the purpose tells
    // ReleaseDestination what kind of key is coming back.
    const std::vector<Case> cases{
        {OutputType::BECH32, false, EXTERNAL_POOL, KeyPurpose::EXTERNAL},
        {OutputType::P2SH_SEGWIT, true, CHANGE_POOL, KeyPurpose::INTERNAL},
        {OutputType::MWEB, false, MWEB_POOL, KeyPurpose::MWEB},
    };
    std::set<int64_t> kept;
    std::set<int64_t> reserved_unkept;
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatOutputType(c.type));
        // A copy, since reserving removes an index from the pool and the test later compares
        // against the earlier state.
        const std::set<int64_t> before = w.spkm->PoolSets()[c.pool];
        CTxDestination dest;
        int64_t index;
        CKeyPool entry;
        ASSERT_TRUE(w.spkm->ReserveNewDestination(c.type, c.internal, dest, index, entry));
        // The lowest index in the pool is handed out first.
        EXPECT_EQ(index, *before.begin());
        EXPECT_EQ(w.spkm->PoolSets()[c.pool].count(index), 0u);
        EXPECT_EQ(w.spkm->IsMine(DestinationAddr{dest}), OWN_SPENDABLE);

        // Returned: back in its pool, handed out again next.
        w.spkm->ReleaseDestination(index, c.purpose, dest);
        EXPECT_EQ(w.spkm->PoolSets()[c.pool], before);
        int64_t again;
        ASSERT_TRUE(w.spkm->ReserveNewDestination(c.type, c.internal, dest, again, entry));
        EXPECT_EQ(again, index);

        // Kept: its record is gone.
        w.spkm->KeepDestination(again, c.type);
        kept.insert(again);
        EXPECT_EQ(PoolRecords(FileRecords()).count(again), 0u);

        // Reserved and neither kept nor returned: still a record in the file.
        int64_t dangling;
        ASSERT_TRUE(w.spkm->ReserveNewDestination(c.type, c.internal, dest, dangling, entry));
        reserved_unkept.insert(dangling);
    }
    // Returning an index that was never reserved is refused.
    EXPECT_THROW(w.spkm->ReleaseDestination(999, KeyPurpose::EXTERNAL, CNoDestination()), std::out_of_range);
    EXPECT_THROW(w.spkm->KeepDestination(999, OutputType::LEGACY), std::out_of_range);

    LegacyWallet& r = Reopen();
    // A reservation lives only in memory, so loading the file puts an unkept index back into a
    // pool. All pools are merged because only presence matters here.
    std::set<int64_t> all;
    for (const auto& pool : r.spkm->PoolSets()) all.insert(pool.begin(), pool.end());
    for (const int64_t index : reserved_unkept) EXPECT_EQ(all.count(index), 1u) << index;
    for (const int64_t index : kept) EXPECT_EQ(all.count(index), 0u) << index;
}

TEST_P(SpkmLegacyPool, SeenPoolKeyRetiresLowerIndexesAndTopsUp)
{
    LegacyWallet& w = NewWallet(0, FEATURE_LEVEL_LATEST, GetParam());
    w.storage->m_options.keypool_size = 60;
    InstallFixedSeed(w);
    // Size 0 takes the target from keypool_size, so each pool gets 60 keys.
    ASSERT_TRUE(w.spkm->TopUp(0));
    const std::set<int64_t> external = w.spkm->PoolSets()[EXTERNAL_POOL];
    ASSERT_EQ(external.size(), 60u);
    // Offset 50 is the 51st lowest index. Seeing it retires offsets 0 to 50, which leaves 9 of the
    // 60 keys, and 51 new ones bring the pool back to 60.
    const int64_t seen = *std::next(external.begin(), 50);
    // Read before the key is marked as used, because marking deletes its record.
    const CKeyPool entry = PoolRecords(FileRecords()).at(seen);

    w.spkm->MarkUnusedAddresses(DestinationAddr{ScriptForDestination(PKHash(entry.vchPubKey))});
    const std::set<int64_t> after = w.spkm->PoolSets()[EXTERNAL_POOL];
    EXPECT_EQ(after.size(), 60u);
    // Replacement keys get higher indexes than the retired ones, so the whole pool now lies above
    // the seen index.
    EXPECT_GT(*after.begin(), seen);
    const auto records = PoolRecords(FileRecords());
    for (const int64_t index : external) EXPECT_EQ(records.count(index), index > seen ? 1u : 0u) << index;
    // Retired keys had their witness scripts learned (written).
    const CScript witprog = ScriptForDestination(WitnessV0KeyHash(entry.vchPubKey.GetID()));
    // The record key is the kind paired with the script id of the key's P2WPKH program.
    EXPECT_EQ(FileRecords().count(Ser(std::make_pair(DBKeys::CSCRIPT, ScriptId(witprog)))), 1u);
    // The other pools are untouched.
    EXPECT_EQ(w.spkm->PoolSets()[CHANGE_POOL].size(), 60u);

    LegacyWallet& r = Reopen();
    EXPECT_EQ(r.spkm->PoolSets()[EXTERNAL_POOL], after);
}

TEST_P(SpkmLegacyPool, SplitUpgradeMovesExternalKeysToThePreSplitPool)
{
    // At this level keys are random and need no seed, so TopUp works without InstallFixedSeed.
    LegacyWallet& w = NewWallet(0, FEATURE_LEVEL_COMPRESSED_KEYS, GetParam());
    ASSERT_TRUE(w.spkm->TopUp(3));
    const std::set<int64_t> old_keys = w.spkm->PoolSets()[EXTERNAL_POOL];
    ASSERT_EQ(old_keys.size(), 3u);

    bilingual_str error;
    // The upgrade creates the seed, moves the old keys aside and fills the new pools. No
    // keypool_size was set, so each new pool gets the default of 1000.
    ASSERT_TRUE(w.spkm->Upgrade(FEATURE_LEVEL_COMPRESSED_KEYS, FEATURE_LEVEL_PRE_SPLIT_KEYPOOL, error)) << error.original;
    EXPECT_TRUE(w.spkm->HasHDSeed());
    EXPECT_EQ(w.spkm->GetHDChain().nVersion, int{CHDChain::VERSION_HD_MWEB});
    EXPECT_EQ(w.storage->Version(), FEATURE_LEVEL_PRE_SPLIT_KEYPOOL);
    EXPECT_EQ(w.spkm->PoolSets()[PRE_SPLIT_POOL], old_keys);
    EXPECT_EQ(w.spkm->PoolSets()[EXTERNAL_POOL].size(), 1000u);
    EXPECT_EQ(w.spkm->PoolSets()[CHANGE_POOL].size(), 1000u);
    // The move has to reach the records as well as the sets in memory.
    for (const int64_t index : old_keys) EXPECT_TRUE(PoolRecords(FileRecords()).at(index).fPreSplit);

    // A change request draws from the pre-split pool although its entries are not change keys.
    CTxDestination dest;
    int64_t index;
    CKeyPool entry;
    ASSERT_TRUE(w.spkm->ReserveNewDestination(OutputType::LEGACY, true, dest, index, entry));
    EXPECT_EQ(index, *old_keys.begin());
    EXPECT_FALSE(entry.fChange);
    // A returned external key goes back to the pre-split pool.
    w.spkm->ReleaseDestination(index, KeyPurpose::EXTERNAL, dest);
    EXPECT_EQ(w.spkm->PoolSets()[PRE_SPLIT_POOL], old_keys);

    LegacyWallet& r = Reopen();
    EXPECT_EQ(r.spkm->PoolSets()[PRE_SPLIT_POOL], old_keys);
}

TEST_P(SpkmLegacyPool, AddressRequestsThatCannotBeServed)
{
    struct Case {
        const char* name;
        uint64_t flags;
        int version;
        OutputType type;
    };
    const std::vector<Case> cases{
        {"private keys disabled, empty pool", WALLET_FLAG_DISABLE_PRIVATE_KEYS, FEATURE_LEVEL_LATEST, OutputType::BECH32},
        {"MWEB without a keychain", 0, FEATURE_LEVEL_COMPRESSED_KEYS, OutputType::MWEB},
        {"no seed at HD level", 0, FEATURE_LEVEL_HD, OutputType::LEGACY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LegacyWallet& w = NewWallet(c.flags, c.version, GetParam());
        // Comparing the whole file before and after shows that a refused request writes nothing.
        const Records before = FileRecords();
        CTxDestination dest;
        std::string error;
        EXPECT_FALSE(w.spkm->GetNewDestination(c.type, dest, error));
        EXPECT_EQ(error, "Error: Keypool ran out, please call keypoolrefill first");
        EXPECT_EQ(FileRecords(), before);
    }
}

TEST_P(SpkmLegacyPool, OldestKeyTimeAndNewKeyPool)
{
    LegacyWallet& w = NewWallet(0, FEATURE_LEVEL_LATEST, GetParam());
    InstallFixedSeed(w);
    // Pool entries take their time from the mocked clock, so the 500 second step tells old keys
    // from new ones.
    SetMockTime(1'700'000'000);
    ASSERT_TRUE(w.spkm->TopUp(2));
    SetMockTime(1'700'000'500);
    // Nothing pooled is older than the newest pool's oldest key.
    EXPECT_EQ(w.spkm->OldestPoolKeyTime(), 1'700'000'000);
    ASSERT_TRUE(w.spkm->NewKeyPool());
    EXPECT_EQ(w.spkm->OldestPoolKeyTime(), 1'700'000'500);
    const auto records = PoolRecords(FileRecords());
    // Three pools of the default 1000 keys. The 6 keys of the first top-up must be gone, or there
    // would be 3006 records.
    EXPECT_EQ(records.size(), 3000u);
    // The mock time is global to the process, and 0 gives later tests the real clock again.
    SetMockTime(0);
}
