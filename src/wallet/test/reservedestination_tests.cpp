// Reserved destinations on real wallet files: a dropped reservation gives its
// index back (legacy pools, descriptor next index), a kept one stays used,
// and the purpose a released index goes back with.
#include <outputtype.h>
#include <script/standard.h>
#include <sync.h>
#include <util/system.h>
#include <wallet/descriptorscriptpubkeyman.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/reservedestination.h>
#include <wallet/test/wallet_kinds.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace wallet;

namespace {

using wallet_test::ManagerKind;
using wallet_test::ManagerKindName;

struct Side {
    OutputType type;
    bool internal;
};

/** A wallet file with the default key managers of the kind: a legacy HD wallet on Berkeley DB, a descriptor wallet on SQLite. */
class ReserveDestFixture : public wallet_test::WalletDbFixture, public ::testing::WithParamInterface<ManagerKind>
{
protected:
    ReserveDestFixture()
    {
        m_wallet = wallet_test::NewWalletOfKind(GetParam(), nullptr, "w", Dir() / "w", 3);
    }
    ~ReserveDestFixture() override
    {
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    /**
     * What a reservation changes in the active manager of the type and side:
     * the legacy pools (external, change, pre-split, MWEB) or the descriptor's
     * next index.
     */
    std::vector<std::set<int64_t>> PoolState(OutputType type, bool internal)
    {
        LOCK(m_wallet->m_wallet_mutex);
        ScriptPubKeyMan* manager = m_wallet->ActiveScriptPubKeyMan(type, internal);
        if (auto* legacy = dynamic_cast<LegacyScriptPubKeyMan*>(manager)) return legacy->PoolSets();
        auto* desc = dynamic_cast<DescriptorScriptPubKeyMan*>(manager);
        LOCK(desc->m_desc_mutex);
        return {{desc->GetWalletDescriptor().next_index}};
    }

    /** Number of indexes the pools lost between before and after (for a descriptor: the steps of next_index). */
    int64_t Taken(const std::vector<std::set<int64_t>>& before, const std::vector<std::set<int64_t>>& after)
    {
        if (GetParam() == ManagerKind::Descriptor) return *after[0].begin() - *before[0].begin();
        int64_t taken = 0;
        for (size_t i = 0; i < before.size(); ++i) taken += int64_t(before[i].size()) - int64_t(after[i].size());
        return taken;
    }

    /** The index one reservation took: the one a legacy pool lost, or the descriptor's next index before it. */
    int64_t TakenIndex(const std::vector<std::set<int64_t>>& before, const std::vector<std::set<int64_t>>& during)
    {
        if (GetParam() == ManagerKind::Descriptor) return *before[0].begin();
        int64_t taken = -1;
        for (size_t i = 0; i < before.size(); ++i) {
            for (int64_t index : before[i]) {
                if (!during[i].count(index)) taken = index;
            }
        }
        return taken;
    }

    /** Whether the index can be handed out again: in some legacy pool, or not below the descriptor's next index. */
    bool Pooled(const Side& side, int64_t index)
    {
        const auto state = PoolState(side.type, side.internal);
        if (GetParam() == ManagerKind::Descriptor) return index >= *state[0].begin();
        for (const auto& pool : state) {
            if (pool.count(index)) return true;
        }
        return false;
    }

    std::unique_ptr<CWallet> m_wallet;
};

const Side SIDES[] = {
    {OutputType::LEGACY, false},
    {OutputType::BECH32, true},
    {OutputType::P2SH_SEGWIT, false},
    {OutputType::MWEB, false},
};

std::string SideText(const Side& side) { return FormatOutputType(side.type) + (side.internal ? " change" : " receive"); }

TEST_P(ReserveDestFixture, DroppedReservationGivesIndexBack)
{
    for (const Side& side : SIDES) {
        SCOPED_TRACE(SideText(side));
        const auto before = PoolState(side.type, side.internal);
        CTxDestination first;
        int64_t reserved_index = -1;
        {
            ReserveDestination reserve(m_wallet.get(), side.type);
            LOCK(m_wallet->m_wallet_mutex);
            ASSERT_TRUE(reserve.Obtain(first, side.internal));
            EXPECT_TRUE(IsValidDestination(first));
            EXPECT_TRUE(m_wallet->IsOwnedDestination(first));
            // A second call hands out the same destination without reserving again.
            CTxDestination again;
            ASSERT_TRUE(reserve.Obtain(again, side.internal));
            EXPECT_EQ(again, first);
            const auto during = PoolState(side.type, side.internal);
            EXPECT_EQ(Taken(before, during), 1);
            reserved_index = TakenIndex(before, during);
        }
        EXPECT_EQ(PoolState(side.type, side.internal), before);
        if (GetParam() == ManagerKind::Legacy) {
            EXPECT_TRUE(m_log.Contains("[w] keypool return " + std::to_string(reserved_index) + "\n"));
        }

        // The index given back is handed out again.
        ReserveDestination reserve(m_wallet.get(), side.type);
        CTxDestination next;
        LOCK(m_wallet->m_wallet_mutex);
        ASSERT_TRUE(reserve.Obtain(next, side.internal));
        EXPECT_EQ(next, first);
    }
}

TEST_P(ReserveDestFixture, KeptReservationStaysUsed)
{
    for (const Side& side : SIDES) {
        SCOPED_TRACE(SideText(side));
        ReserveDestination reserve(m_wallet.get(), side.type);
        const auto before = PoolState(side.type, side.internal);
        CTxDestination kept;
        {
            LOCK(m_wallet->m_wallet_mutex);
            ASSERT_TRUE(reserve.Obtain(kept, side.internal));
        }
        const int64_t kept_index = TakenIndex(before, PoolState(side.type, side.internal));
        {
            LOCK(m_wallet->m_wallet_mutex);
            reserve.KeepReserved();
            // Empty again: keeping and releasing do nothing.
            reserve.KeepReserved();
        }
        reserve.Release();
        EXPECT_FALSE(Pooled(side, kept_index));

        // Reusable: the next reservation is a new index with a new destination, and it goes back.
        const auto before_next = PoolState(side.type, side.internal);
        CTxDestination next;
        {
            LOCK(m_wallet->m_wallet_mutex);
            ASSERT_TRUE(reserve.Obtain(next, side.internal));
        }
        EXPECT_NE(next, kept);
        const int64_t next_index = TakenIndex(before_next, PoolState(side.type, side.internal));
        EXPECT_NE(next_index, kept_index);
        reserve.Release();
        EXPECT_TRUE(Pooled(side, next_index));
        EXPECT_FALSE(Pooled(side, kept_index));
    }
}

INSTANTIATE_TEST_SUITE_P(ReserveDest, ReserveDestFixture, ::testing::Values(ManagerKind::Legacy, ManagerKind::Descriptor),
                         ManagerKindName);

/** A manager that hands out index 7 with the pool entry's change flag as told, and records what comes back. */
class RecordingManager final : public ScriptPubKeyMan
{
public:
    RecordingManager(WalletStorage& storage, bool change_entry) : ScriptPubKeyMan(storage), m_change_entry(change_entry) {}

    bool ReserveNewDestination(OutputType, bool, CTxDestination& address, int64_t& index, CKeyPool& keypool) override
    {
        address = PKHash(uint160(std::vector<unsigned char>(20, 0x01)));
        index = 7;
        keypool.fChange = m_change_entry;
        return true;
    }
    void KeepDestination(int64_t index, const OutputType&) override { kept.push_back(index); }
    void ReleaseDestination(int64_t index, KeyPurpose purpose, const CTxDestination&) override
    {
        released.push_back({index, purpose});
    }
    uint256 ManagerId() const override { return uint256::ONE; }

    const bool m_change_entry;
    std::vector<int64_t> kept;
    std::vector<std::pair<int64_t, KeyPurpose>> released;
};

class ReserveDestPurpose : public wallet_test::WalletDbFixture
{
};

TEST_F(ReserveDestPurpose, ReleasePurposeFollowsTypeThenChangeFlag)
{
    const struct {
        OutputType type;
        bool internal;
        bool change_entry;
        KeyPurpose purpose;
    } cases[] = {
        {OutputType::MWEB, true, true, KeyPurpose::MWEB},
        {OutputType::MWEB, false, false, KeyPurpose::MWEB},
        // The entry's change flag decides, not the side asked for.
        {OutputType::BECH32, false, true, KeyPurpose::INTERNAL},
        {OutputType::BECH32, true, false, KeyPurpose::EXTERNAL},
        {OutputType::LEGACY, true, true, KeyPurpose::INTERNAL},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        CWallet w(nullptr, "p", wallet_test::CreateDatabase(DatabaseKind::SQLite, Dir() / ("p" + std::to_string(n++))));
        auto owned = std::make_unique<RecordingManager>(w, c.change_entry);
        RecordingManager* manager = owned.get();
        {
            LOCK(w.m_wallet_mutex);
            w.m_key_managers[manager->ManagerId()] = std::move(owned);
            (c.internal ? w.m_internal_spk_managers : w.m_external_spk_managers)[c.type] = manager;
            ReserveDestination reserve(&w, c.type);
            CTxDestination dest;
            ASSERT_TRUE(reserve.Obtain(dest, c.internal));
        }
        ASSERT_EQ(manager->released.size(), 1U);
        EXPECT_EQ(manager->released[0].first, 7);
        EXPECT_EQ(manager->released[0].second, c.purpose);
        EXPECT_TRUE(manager->kept.empty());
        w.CloseDatabase();
    }
}

TEST_F(ReserveDestPurpose, NoActiveManagerLeavesDestinationUntouched)
{
    // A wallet without key managers has no active manager for any type.
    CWallet empty(nullptr, "empty", wallet_test::CreateDatabase(DatabaseKind::SQLite, Dir() / "empty"));
    ReserveDestination reserve(&empty, OutputType::BECH32);
    const CTxDestination marker = PKHash(uint160(std::vector<unsigned char>(20, 0x01)));
    CTxDestination dest = marker;
    {
        LOCK(empty.m_wallet_mutex);
        EXPECT_FALSE(reserve.Obtain(dest, false));
    }
    EXPECT_EQ(dest, marker);
    empty.WalletDatabaseRef().CloseStore();
}

} // namespace
