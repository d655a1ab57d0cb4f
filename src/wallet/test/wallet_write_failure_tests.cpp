// Wallet changes whose record writes fail, as on a full disk: the change is
// reported as failed, and neither the file nor the wallet in memory keeps any
// part of it. Over real files of both kinds behind a database double that
// fails chosen writes, erasures and commits.
#include <wallet/test/wallet_object_test.h>

#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <test/util/wallet_db.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace wallet;
using wallet_test::Ser;

namespace {

using Op = FailingWalletDatabase::Op;

struct Fault {
    const char* name;
    Op op;
    int n; //!< the n-th call of op from now on fails
};

CTransactionRef Spend(const COutPoint& prevout, uint32_t lock_time)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(prevout);
    mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
    mtx.nLockTime = lock_time;
    return MakeTransactionRef(std::move(mtx));
}

class WalletWriteFailure : public wallet_test::WalletObjectFixture
{
protected:
    CWallet& NewFailingWallet()
    {
        Close();
        m_path = Dir() / ("wallet" + std::to_string(m_count++));
        auto failing = std::make_unique<FailingWalletDatabase>(wallet_test::CreateDatabase(GetParam(), m_path));
        m_failing = failing.get();
        m_wallet = std::make_unique<CWallet>(nullptr, "w1", std::move(failing));
        return *m_wallet;
    }

    std::string Address(const CTxDestination& dest) const { return DestinationToString(dest); }

    /** An unconfirmed transaction and a child spending it, in memory only. */
    std::pair<uint256, uint256> AddParentAndChild(CWallet& w)
    {
        LOCK(w.m_wallet_mutex);
        std::vector<uint256> ids;
        for (int i = 0; i < 2; ++i) {
            const COutPoint prevout = ids.empty() ? COutPoint(uint256::ONE, 0) : COutPoint(ids.back(), 0);
            EXPECT_TRUE(w.LoadToWallet(uint256{}, [&](CWalletTx& wtx, bool) {
                wtx.tx = Spend(prevout, uint32_t(i));
                ids.push_back(wtx.GetHash());
                return true;
            }));
        }
        return {ids.at(0), ids.at(1)};
    }

    FailingWalletDatabase* m_failing{nullptr};
};

CTxDestination ForeignDestination()
{
    CKey key;
    key.GenerateFresh(true);
    return PKHash(key.GetPubKey());
}


// Relabelling writes purpose and name: a failure at either record or at the
// commit keeps the old entry in memory and on file.
TEST_P(WalletWriteFailure, LabelChangeIsAllOrNothing)
{
    const std::vector<Fault> faults{
        {"purpose write", Op::WRITE, 1},
        {"name write", Op::WRITE, 2},
        {"commit", Op::COMMIT, 1},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        CWallet& w = NewFailingWallet();
        const CTxDestination dest = ForeignDestination();
        ASSERT_TRUE(w.SetAddressBookEntry(dest, "old", "send"));
        int notified = 0;
        w.NotifyAddressBookChanged.connect([&](CWallet*, const CTxDestination&, const std::string&, bool, const std::string&, ChangeType) { ++notified; });

        m_failing->FailCall(f.op, f.n);
        EXPECT_FALSE(w.SetAddressBookEntry(dest, "new", "receive"));
        const AddressBookEntry* entry = w.LookupAddressBook(dest);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->label, "old");
        EXPECT_EQ(entry->purpose, "send");
        if (f.op != Op::COMMIT) {
            EXPECT_EQ(notified, 0);
        }

        const auto records = FileRecords();
        EXPECT_EQ(records.at(Ser(DBKeys::NAME, Address(dest))), Ser(std::string("old")));
        EXPECT_EQ(records.at(Ser(DBKeys::PURPOSE, Address(dest))), Ser(std::string("send")));
    }
}

// The same inside a durable run, where the entry cannot have a transaction of its
// own: the records written before the failure are taken back before the run ends.
TEST_P(WalletWriteFailure, LabelChangeInADurableRunIsAllOrNothing)
{
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "relabelled entry" : "new entry");
        CWallet& w = NewFailingWallet();
        const CTxDestination dest = ForeignDestination();
        if (existing) {
            ASSERT_TRUE(w.SetAddressBookEntry(dest, "old", "send"));
        }
        {
            DurableRun run(w.WalletDatabaseRef());
            // The purpose record is written, the name record fails.
            m_failing->FailCall(Op::WRITE, 2);
            EXPECT_FALSE(w.SetAddressBookEntry(dest, "new", "receive"));
            EXPECT_TRUE(run.End());
        }
        const auto records = FileRecords();
        if (existing) {
            EXPECT_EQ(records.at(Ser(DBKeys::NAME, Address(dest))), Ser(std::string("old")));
            EXPECT_EQ(records.at(Ser(DBKeys::PURPOSE, Address(dest))), Ser(std::string("send")));
        } else {
            EXPECT_EQ(records.count(Ser(DBKeys::NAME, Address(dest))), 0U);
            EXPECT_EQ(records.count(Ser(DBKeys::PURPOSE, Address(dest))), 0U);
        }
    }
}

// A new entry whose write fails leaves no entry behind.
TEST_P(WalletWriteFailure, FailedNewLabelLeavesNoEntry)
{
    CWallet& w = NewFailingWallet();
    const CTxDestination dest = ForeignDestination();
    m_failing->FailCall(Op::WRITE, 2);
    EXPECT_FALSE(w.SetAddressBookEntry(dest, "tabby", "send"));
    EXPECT_EQ(w.LookupAddressBook(dest, true), nullptr);
    const auto records = FileRecords();
    EXPECT_EQ(records.count(Ser(DBKeys::NAME, Address(dest))), 0U);
    EXPECT_EQ(records.count(Ser(DBKeys::PURPOSE, Address(dest))), 0U);
}

// Deleting an entry erases its destination data, purpose and name in one
// transaction: a failed erasure keeps all of them, in memory and on file.
TEST_P(WalletWriteFailure, FailedDeletionKeepsTheEntry)
{
    for (const Fault& f : std::vector<Fault>{{"data erasure", Op::ERASE, 1}, {"name erasure", Op::ERASE, 3}, {"commit", Op::COMMIT, 1}}) {
        SCOPED_TRACE(f.name);
        CWallet& w = NewFailingWallet();
        const CTxDestination dest = ForeignDestination();
        ASSERT_TRUE(w.SetAddressBookEntry(dest, "shop", "send"));
        {
            WalletBatch batch(w.WalletDatabaseRef());
            ASSERT_TRUE(w.AttachDestData(batch, dest, "rr1", "a"));
        }
        m_failing->FailCall(f.op, f.n);
        EXPECT_FALSE(w.DelAddressBook(dest));
        ASSERT_NE(w.LookupAddressBook(dest), nullptr);
        EXPECT_TRUE(w.FindDestData(dest, "rr1"));

        const auto records = FileRecords();
        EXPECT_EQ(records.count(Ser(DBKeys::NAME, Address(dest))), 1U);
        EXPECT_EQ(records.count(Ser(DBKeys::PURPOSE, Address(dest))), 1U);
        EXPECT_EQ(records.count(Ser(DBKeys::DESTDATA, Address(dest), std::string("rr1"))), 1U);
    }
}

// Abandoning a transaction and its child writes two records: a failure at
// either or at the commit is an error with the write message, both stay
// unconfirmed in memory, and the file holds neither record.
TEST_P(WalletWriteFailure, AbandonIsAllOrNothing)
{
    const std::vector<Fault> faults{
        {"parent write", Op::WRITE, 1},
        {"child write", Op::WRITE, 2},
        {"commit", Op::COMMIT, 1},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        CWallet& w = NewFailingWallet();
        const auto [parent, child] = AddParentAndChild(w);
        std::vector<uint256> notified;
        w.NotifyTransactionChanged.connect([&](CWallet*, const uint256& id, ChangeType) { notified.push_back(id); });

        m_failing->FailCall(f.op, f.n);
        std::string error;
        EXPECT_FALSE(w.AbandonTransaction(parent, &error));
        EXPECT_EQ(error, WALLET_WRITE_FAILED);
        EXPECT_TRUE(notified.empty());
        for (const uint256& id : {parent, child}) {
            EXPECT_TRUE(WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.at(id).isUnconfirmed()));
        }
        EXPECT_TRUE(w.CanAbandonTransaction(parent));
        w.NotifyTransactionChanged.disconnect_all_slots();

        const auto records = FileRecords();
        EXPECT_EQ(records.count(Ser(DBKeys::TX, parent)), 0U);
        EXPECT_EQ(records.count(Ser(DBKeys::TX, child)), 0U);
    }
}

// After a failed abandon the same call succeeds once writes do, and both records are stored abandoned.
TEST_P(WalletWriteFailure, AbandonAfterAFailedOne)
{
    CWallet& w = NewFailingWallet();
    const auto [parent, child] = AddParentAndChild(w);
    m_failing->FailCall(Op::WRITE, 2);
    EXPECT_FALSE(w.AbandonTransaction(parent));
    std::string error;
    EXPECT_TRUE(w.AbandonTransaction(parent, &error));
    EXPECT_TRUE(error.empty());
    const auto records = FileRecords();
    for (const uint256& id : {parent, child}) {
        const auto it = records.find(Ser(DBKeys::TX, id));
        ASSERT_NE(it, records.end());
        CDataStream s(MakeSpan(it->second), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        CWalletTx stored;
        s >> stored;
        EXPECT_TRUE(stored.isAbandoned());
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WalletWriteFailure, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

} // namespace
