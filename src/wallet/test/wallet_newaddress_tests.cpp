// Handing out a receiving address over real files of both kinds: how many
// commits and file syncs one address costs, and which records it writes.
#include <wallet/test/wallet_kinds.h>
#include <wallet/test/wallet_object_test.h>

#include <key_io.h>
#include <test/util/sync_count.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/reservedestination.h>
#include <wallet/sqlite.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

using namespace wallet;

namespace {

using wallet_test::ManagerKind;

class WalletNewAddress : public wallet_test::WalletObjectFixture
{
protected:
    CWallet& NewKeyedWallet(ManagerKind keys)
    {
        CWallet& w = NewWallet();
        wallet_test::SetUpKeysOfKind(w, keys);
        return w;
    }

    DBErrors Load()
    {
        auto db = Reopen();
        m_wallet = std::make_unique<CWallet>(nullptr, "w1", std::move(db));
        bool first_run = false;
        return m_wallet->LoadWallet(first_run);
    }

    //! The records of the closed file counted by type name, with the ones whose value changed.
    struct Tally {
        std::map<std::string, int> added, removed, changed;
        bool operator==(const Tally& o) const { return added == o.added && removed == o.removed && changed == o.changed; }
    };

    static std::string TypeOf(const std::string& key)
    {
        // A record key starts with its type name, length-prefixed.
        const size_t length = static_cast<unsigned char>(key.at(0));
        return key.substr(1, length);
    }

    static Tally Compare(const wallet_test::Records& before, const wallet_test::Records& after)
    {
        Tally t;
        for (const auto& [key, value] : after) {
            const auto it = before.find(key);
            if (it == before.end()) {
                ++t.added[TypeOf(key)];
            } else if (it->second != value) {
                ++t.changed[TypeOf(key)];
            }
        }
        for (const auto& [key, value] : before) {
            if (!after.count(key)) ++t.removed[TypeOf(key)];
        }
        return t;
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, WalletNewAddress, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

// A new address is one durable write: on SQLite one commit, and on either kind
// one sync of the disk (the write-ahead log's, or Berkeley DB's log).
TEST_P(WalletNewAddress, OneCommitAndOneSyncEach)
{
    for (const ManagerKind keys : {ManagerKind::Legacy, ManagerKind::Descriptor}) {
        SCOPED_TRACE(keys == ManagerKind::Legacy ? "legacy HD" : "descriptors");
        CWallet& w = NewKeyedWallet(keys);
        auto* sqlite = dynamic_cast<SQLiteDatabase*>(&w.WalletDatabaseRef());
        ASSERT_EQ(sqlite != nullptr, GetParam() == DatabaseKind::SQLite);
        int commits = 0;
        if (sqlite) sqlite3_commit_hook(sqlite->m_db, [](void* count) { ++*static_cast<int*>(count); return 0; }, &commits);
        for (int i = 0; i < 4; ++i) {
            // The pool's refill, after the call, is counted apart.
            ASSERT_TRUE(w.WaitForKeyPoolRefill(std::chrono::minutes{1}));
            LOCK(w.m_wallet_mutex);
            commits = 0;
            const uint64_t syncs_before = SyncCount();
            const auto dest = w.NewReceiveDestination(OutputType::BECH32, "label " + std::to_string(i));
            ASSERT_TRUE(dest);
            EXPECT_EQ(SyncCount() - syncs_before, 1U) << "call " << i;
            if (sqlite) {
                EXPECT_EQ(commits, 1) << "call " << i;
            }
        }
        if (sqlite) sqlite3_commit_hook(sqlite->m_db, nullptr, nullptr);
    }
}

// What a new address writes, read back from the closed file: its name and
// purpose records, and what taking a key out of the pool and topping the pool
// up again writes for the kind of keys.
TEST_P(WalletNewAddress, RecordsWritten)
{
    constexpr int CALLS{3};
    struct Case {
        const char* name;
        ManagerKind keys;
        Tally expected;
    };
    const Case cases[]{
        // Each key taken from the pool leaves it ("pool" erased) with the
        // segwit script learned for it; a pool of a thousand keys is refilled
        // only once it fell by a hundred, so no call adds a key; the chain's
        // counter stays.
        {"legacy HD", ManagerKind::Legacy,
         {{{"name", CALLS}, {"purpose", CALLS}, {"cscript", CALLS}},
          {{"pool", CALLS}},
          {}}},
        // The descriptor's next index moves on; the window is not refilled yet.
        {"descriptors", ManagerKind::Descriptor,
         {{{"name", CALLS}, {"purpose", CALLS}}, {}, {{"walletdescriptor", 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewKeyedWallet(c.keys);
        // Loaded once before, so that what the load itself writes is not counted.
        ASSERT_EQ(Load(), DBErrors::Loaded);
        const wallet_test::Records before = FileRecords();
        ASSERT_EQ(Load(), DBErrors::Loaded);
        std::map<std::string, std::string> labels;
        for (int i = 0; i < CALLS; ++i) {
            const auto dest = m_wallet->NewReceiveDestination(OutputType::BECH32, "label " + std::to_string(i));
            ASSERT_TRUE(dest);
            labels[DestinationToString(*dest)] = "label " + std::to_string(i);
        }
        ASSERT_TRUE(m_wallet->WaitForKeyPoolRefill(std::chrono::minutes{1}));
        const wallet_test::Records after = FileRecords();
        const Tally tally = Compare(before, after);
        EXPECT_EQ(tally.added, c.expected.added);
        EXPECT_EQ(tally.removed, c.expected.removed);
        EXPECT_EQ(tally.changed, c.expected.changed);
        // The name records hold the labels given.
        for (const auto& [address, label] : labels) {
            const auto it = after.find(wallet_test::Ser(std::string{"name"}, address));
            ASSERT_NE(it, after.end()) << address;
            EXPECT_EQ(it->second, wallet_test::Ser(label));
        }
    }
}

// A call hands out a key the pool holds stored already and writes no new key
// itself: the pool refills after the call, on the wallet's refill thread, once
// it fell a tenth below its size; an empty pool is topped up in the call.
TEST_P(WalletNewAddress, PoolRefillsAfterTheCall)
{
    constexpr int POOL{20};
    m_options.keypool_size = POOL;
    struct Case {
        const char* name;
        ManagerKind keys;
        bool internal;
    };
    const Case cases[]{
        {"legacy HD receiving", ManagerKind::Legacy, false},
        {"legacy HD change", ManagerKind::Legacy, true},
        {"descriptor receiving", ManagerKind::Descriptor, false},
        {"descriptor change", ManagerKind::Descriptor, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWallet& w = NewKeyedWallet(c.keys);
        ScriptPubKeyMan* manager = WITH_LOCK(w.m_wallet_mutex, return w.ActiveScriptPubKeyMan(OutputType::BECH32, c.internal));
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->PoolDestinationCount(OutputType::BECH32, c.internal), size_t{POOL});
        const auto hand_out = [&] {
            if (!c.internal) return bool(w.NewReceiveDestination(OutputType::BECH32, ""));
            ReserveDestination reserved(&w, OutputType::BECH32);
            CTxDestination dest;
            if (!reserved.Obtain(dest, true)) return false;
            reserved.KeepReserved();
            return true;
        };
        for (int call = 1; call <= 4; ++call) {
            SCOPED_TRACE("call " + std::to_string(call));
            {
                // Holding the wallet lock keeps the refill thread out until the pool was looked at.
                LOCK(w.m_wallet_mutex);
                const uint64_t syncs_before = SyncCount();
                ASSERT_TRUE(hand_out());
                if (!c.internal) {
                    EXPECT_EQ(SyncCount() - syncs_before, 1U);
                }
                EXPECT_EQ(manager->PoolDestinationCount(OutputType::BECH32, c.internal), size_t(POOL - 1 - (call - 1) % 2));
            }
            ASSERT_TRUE(w.WaitForKeyPoolRefill(std::chrono::minutes{1}));
            // Down by two keys (a tenth of twenty) the pool is full again.
            EXPECT_EQ(manager->PoolDestinationCount(OutputType::BECH32, c.internal), size_t(call % 2 == 0 ? POOL : POOL - 1));
        }
    }
}

// A pool emptied in memory (as after a failed refill) is topped up by the call
// itself before a key goes out.
TEST_P(WalletNewAddress, EmptyPoolIsToppedUpInTheCall)
{
    m_options.keypool_size = 1;
    for (const ManagerKind keys : {ManagerKind::Legacy, ManagerKind::Descriptor}) {
        SCOPED_TRACE(keys == ManagerKind::Legacy ? "legacy HD" : "descriptors");
        CWallet& w = NewKeyedWallet(keys);
        ScriptPubKeyMan* manager = WITH_LOCK(w.m_wallet_mutex, return w.ActiveScriptPubKeyMan(OutputType::BECH32, false));
        ASSERT_NE(manager, nullptr);
        std::set<std::string> seen;
        {
            // The wallet lock keeps each call's refill from running before the next call.
            LOCK(w.m_wallet_mutex);
            for (int call = 0; call < 3; ++call) {
                // The refill of the call before has not run: the pool is empty.
                if (call > 0) {
                    ASSERT_EQ(manager->PoolDestinationCount(OutputType::BECH32, false), 0U);
                }
                const auto dest = w.NewReceiveDestination(OutputType::BECH32, "");
                ASSERT_TRUE(dest) << util::ErrorString(dest).original;
                EXPECT_TRUE(seen.insert(DestinationToString(*dest)).second);
            }
        }
        ASSERT_TRUE(w.WaitForKeyPoolRefill(std::chrono::minutes{1}));
        EXPECT_EQ(manager->PoolDestinationCount(OutputType::BECH32, false), 1U);
    }
}

} // namespace
