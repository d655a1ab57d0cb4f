// Wallet changes whose record writes fail, as on a full disk: the change is
// reported as failed, and neither the file nor the wallet in memory keeps any
// part of it. Over real files of both kinds behind a database double that
// fails chosen writes, erasures and commits.
#include <wallet/test/wallet_kinds.h>
#include <wallet/test/wallet_object_test.h>

#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <test/util/wallet_db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <map>
#include <set>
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
            // The purpose record is written, the name record fails: the run is not whole.
            m_failing->FailCall(Op::WRITE, 2);
            EXPECT_FALSE(w.SetAddressBookEntry(dest, "new", "receive"));
            EXPECT_FALSE(run.End());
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
        const auto abandoned = w.AbandonTransaction(parent);
        EXPECT_FALSE(abandoned);
        EXPECT_EQ(util::ErrorString(abandoned).original, WALLET_WRITE_FAILED);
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

// After a failed abandon the same call is refused with the write message, even
// once writes would work; after a reload it succeeds and both records are stored abandoned.
TEST_P(WalletWriteFailure, AbandonAfterAFailedOne)
{
    CWallet& w = NewFailingWallet();
    const auto parent_and_child = AddParentAndChild(w);
    const uint256 parent = parent_and_child.first;
    const uint256 child = parent_and_child.second;
    m_failing->FailCall(Op::WRITE, 2);
    EXPECT_FALSE(w.AbandonTransaction(parent));
    const int writes = m_failing->Calls(Op::WRITE);
    const auto refused = w.AbandonTransaction(parent);
    EXPECT_FALSE(refused);
    EXPECT_EQ(util::ErrorString(refused).original, WALLET_WRITE_FAILED);
    EXPECT_EQ(m_failing->Calls(Op::WRITE), writes);
    EXPECT_TRUE(WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.at(parent).isUnconfirmed()));

    m_failing->Heal();
    const auto abandoned = w.AbandonTransaction(parent);
    EXPECT_TRUE(abandoned);
    EXPECT_TRUE(util::ErrorString(abandoned).empty());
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

using wallet_test::ManagerKind;

struct AddressCase {
    const char* name;
    ManagerKind keys;
    OutputType type;
};

/**
 * A wallet with keys of its kind over a file of the test's kind, closed and
 * read again behind the failing double; or, with failing false, read again as is.
 */
class WalletNewAddressFailure : public WalletWriteFailure
{
protected:
    void MakeKeyedFile(ManagerKind keys)
    {
        m_options.keypool_size = 2;
        CWallet& w = NewWallet();
        wallet_test::SetUpKeysOfKind(w, keys);
        ASSERT_TRUE(w.NewReceiveDestination(OutputType::BECH32, "first"));
        Close();
    }

    CWallet& Load(bool failing)
    {
        auto db = Reopen();
        m_failing = nullptr;
        if (failing) {
            auto double_db = std::make_unique<FailingWalletDatabase>(std::move(db));
            m_failing = double_db.get();
            db = std::move(double_db);
        }
        m_wallet = std::make_unique<CWallet>(nullptr, "w1", std::move(db), m_options);
        bool first_run = false;
        EXPECT_EQ(m_wallet->LoadWallet(first_run), DBErrors::Loaded);
        return *m_wallet;
    }

    static std::map<CTxDestination, std::string> Labels(CWallet& w)
    {
        LOCK(w.m_wallet_mutex);
        std::map<CTxDestination, std::string> labels;
        for (const auto& [dest, entry] : w.m_address_book) labels[dest] = entry.label;
        return labels;
    }

    /** Each address book entry on file has both records; each pool entry and key its key and metadata. */
    static void ExpectWholeRecords(const wallet_test::Records& records)
    {
        std::map<std::string, int> address_records;
        std::set<std::string> keys;
        std::set<std::string> metas;
        for (const auto& [key, value] : records) {
            CDataStream s(MakeSpan(key), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
            std::string kind;
            s >> kind;
            const std::string rest(s.begin(), s.end());
            if (kind == DBKeys::NAME || kind == DBKeys::PURPOSE) address_records[rest] += kind == DBKeys::NAME ? 1 : 2;
            if (kind == DBKeys::KEY) keys.insert(rest);
            if (kind == DBKeys::KEYMETA) metas.insert(rest);
            if (kind == DBKeys::POOL) {
                CDataStream v(MakeSpan(value), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
                CKeyPool pool;
                v >> pool;
                EXPECT_EQ(records.count(Ser(DBKeys::KEY, pool.vchPubKey)), 1U) << "a pool entry without its key";
            }
        }
        for (const auto& [address, both] : address_records) {
            EXPECT_EQ(both, 3) << "an address book entry in part";
        }
        for (const std::string& key : keys) {
            EXPECT_EQ(metas.count(key), 1U) << "a key without its metadata";
        }
    }
};

// A new address takes a stored pool key (the pool refills after the call) and
// writes the manager's state and the address book's purpose and name. A failure at any of
// these writes, erasures or commits answers the write error; the wallet hands
// out nothing and refuses every later write with the same message, its address
// book in memory as on file; read again, the file holds only whole changes and
// the wallet hands out addresses again.
TEST_P(WalletNewAddressFailure, EveryStepThroughTheLatch)
{
    const std::vector<AddressCase> cases{
        {"legacy HD, bech32", ManagerKind::Legacy, OutputType::BECH32},
        {"legacy HD, legacy", ManagerKind::Legacy, OutputType::LEGACY},
        {"descriptors, bech32", ManagerKind::Descriptor, OutputType::BECH32},
        {"descriptors, p2sh-segwit", ManagerKind::Descriptor, OutputType::P2SH_SEGWIT},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The calls a new address makes, counted on a successful one.
        MakeKeyedFile(c.keys);
        std::map<Op, int> calls;
        {
            CWallet& w = Load(/*failing=*/true);
            for (const Op op : {Op::WRITE, Op::ERASE, Op::COMMIT}) calls[op] = -m_failing->Calls(op);
            ASSERT_TRUE(w.NewReceiveDestination(c.type, "counted"));
            for (const Op op : {Op::WRITE, Op::ERASE, Op::COMMIT}) calls[op] += m_failing->Calls(op);
        }
        ASSERT_GE(calls[Op::WRITE], 2);

        for (const Op op : {Op::WRITE, Op::ERASE, Op::COMMIT}) {
            for (int n = 1; n <= calls[op]; ++n) {
                SCOPED_TRACE(testing::Message() << "op " << int(op) << " call " << n);
                MakeKeyedFile(c.keys);
                const wallet_test::Records before = FileRecords();
                CWallet& w = Load(/*failing=*/true);
                const auto labels = Labels(w);

                m_failing->FailCall(op, n);
                const auto failed = w.NewReceiveDestination(c.type, "tabby");
                ASSERT_FALSE(failed);
                EXPECT_EQ(util::ErrorString(failed).original, WALLET_WRITE_FAILED);
                EXPECT_EQ(Labels(w), labels);
                EXPECT_TRUE(w.WalletDatabaseRef().WriteFailed());

                // Refused without reaching the file, with the same message.
                const int writes = m_failing->Calls(Op::WRITE);
                const auto again = w.NewReceiveDestination(c.type, "again");
                ASSERT_FALSE(again);
                EXPECT_EQ(util::ErrorString(again).original, WALLET_WRITE_FAILED);
                EXPECT_FALSE(w.SetAddressBookEntry(ForeignDestination(), "shop", "send"));
                CTxDestination change;
                bilingual_str change_error;
                EXPECT_FALSE(w.NewChangeDestination(c.type, change, change_error));
                EXPECT_EQ(change_error.original, WALLET_WRITE_FAILED);
                EXPECT_EQ(m_failing->Calls(Op::WRITE), writes);
                EXPECT_EQ(Labels(w), labels);

                const wallet_test::Records after = FileRecords();
                ExpectWholeRecords(after);
                for (const auto& [key, value] : before) {
                    const auto it = after.find(key);
                    if (it == after.end()) continue;
                    CDataStream s(MakeSpan(key), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
                    std::string kind;
                    s >> kind;
                    if (kind == DBKeys::NAME || kind == DBKeys::PURPOSE) {
                        EXPECT_EQ(it->second, value) << kind;
                    }
                }

                CWallet& reloaded = Load(/*failing=*/false);
                EXPECT_EQ(Labels(reloaded), labels);
                const auto fresh = reloaded.NewReceiveDestination(c.type, "fresh");
                ASSERT_TRUE(fresh) << util::ErrorString(fresh).original;
                EXPECT_TRUE(reloaded.IsOwnedDestination(*fresh));
                EXPECT_EQ(Labels(reloaded).at(*fresh), "fresh");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WalletNewAddressFailure, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

INSTANTIATE_TEST_SUITE_P(Kinds, WalletWriteFailure, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

} // namespace
