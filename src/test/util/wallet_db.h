// A wallet::WalletDatabase double for failure tests: it forwards everything to
// a real database and makes chosen record writes, erasures, commits and
// starts of atomic writes of its batches fail (without reaching the real
// database). It also counts the syncs its batches were asked for. File-level
// faults (a failing rename or sync) come from FaultInjectingFileOps
// (fault_fileops.h).
#ifndef VORN_TEST_UTIL_WALLET_DB_H
#define VORN_TEST_UTIL_WALLET_DB_H

#include <wallet/db.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

class FailingWalletDatabase final : public wallet::WalletDatabase
{
public:
    enum class Op { WRITE, ERASE, COMMIT, BEGIN };

    explicit FailingWalletDatabase(std::unique_ptr<wallet::WalletDatabase> inner) : m_inner(std::move(inner)) {}

    /** The n-th call of op from now on (1: the next one), counted over all batches, fails. */
    void FailCall(Op op, int n)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failures.insert({op, m_calls[int(op)] + n});
    }
    /** Every call of op from now on fails, until Heal(). */
    void FailAll(Op op)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fail_all.insert(op);
    }
    /** Writes work again, and the failures so far are forgotten as by loading the wallet again. */
    void Heal()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failures.clear();
        m_fail_all.clear();
        ClearWriteFailureForTest();
        m_inner->ClearWriteFailureForTest();
    }
    int Calls(Op op) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls[int(op)];
    }
    /** SyncToDisk calls made on batches of this database so far. */
    int Syncs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_syncs;
    }
    wallet::WalletDatabase& Inner() { return *m_inner; }

    void OpenStore() override { m_inner->OpenStore(); }
    void AddRef() override { m_inner->AddRef(); }
    void RemoveRef() override { m_inner->RemoveRef(); }
    bool Rewrite(const char* skip_prefix = nullptr) override { return m_inner->Rewrite(skip_prefix); }
    bool CopyTo(const std::string& dest, std::string* error = nullptr) override { return m_inner->CopyTo(dest, error); }
    void FlushToDisk() override { m_inner->FlushToDisk(); }
    void CloseStore() override
    {
        RunBeforeClose();
        m_inner->CloseStore();
    }
    bool FlushIfIdle() override { return m_inner->FlushIfIdle(); }
    void ReloadEnvironment() override { m_inner->ReloadEnvironment(); }
    std::string StorePath() override { return m_inner->StorePath(); }
    std::string KindName() override { return m_inner->KindName(); }
    bool BeginDurableRun() override { return m_inner->BeginDurableRun(); }
    void BeginUnsyncedWrites() override { m_inner->BeginUnsyncedWrites(); }
    void EndUnsyncedWrites() override { m_inner->EndUnsyncedWrites(); }
    bool EndDurableRun() override
    {
        // The wallet's batches latch a failed write here; the backend decides the run by its own.
        if (WriteFailed()) m_inner->LatchWriteFailure("a write of the run");
        return m_inner->EndDurableRun();
    }
    std::unique_ptr<wallet::DatabaseBatch> NewBatch(bool flush_on_close = true) override
    {
        return std::make_unique<Batch>(*this, m_inner->NewBatch(flush_on_close));
    }

private:
    /** Counts a call of op; true when it must fail. */
    bool Fails(Op op)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int n = ++m_calls[int(op)];
        return m_fail_all.count(op) > 0 || m_failures.erase({op, n}) > 0;
    }
    void CountSync()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_syncs;
    }

    class Batch final : public wallet::DatabaseBatch
    {
    public:
        Batch(FailingWalletDatabase& db, std::unique_ptr<wallet::DatabaseBatch> inner) : m_db(db), m_inner(std::move(inner)) {}

        void SyncToDisk() override
        {
            m_db.CountSync();
            m_inner->SyncToDisk();
        }
        void Finish() override { m_inner->Finish(); }
        bool StartCursor() override { return m_inner->StartCursor(); }
        bool ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete) override { return m_inner->ReadAtCursor(key, value, complete); }
        void EndCursor() override { m_inner->EndCursor(); }
        bool BeginAtomicWrite() override
        {
            if (m_db.Fails(Op::BEGIN)) return false;
            return m_inner->BeginAtomicWrite();
        }
        bool CommitAtomicWrite() override
        {
            if (m_db.Fails(Op::COMMIT)) return false;
            return m_inner->CommitAtomicWrite();
        }
        bool AbortAtomicWrite() override { return m_inner->AbortAtomicWrite(); }

    private:
        bool ReadKey(CDataStream&& key, CDataStream& value) override { return m_inner->ReadRaw(std::move(key), value); }
        bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override
        {
            if (m_db.Fails(Op::WRITE)) return false;
            return m_inner->WriteRaw(std::move(key), std::move(value), overwrite);
        }
        bool EraseKey(CDataStream&& key) override
        {
            if (m_db.Fails(Op::ERASE)) return false;
            return m_inner->EraseRaw(std::move(key));
        }
        bool HasKey(CDataStream&& key) override { return m_inner->HasRaw(std::move(key)); }

        FailingWalletDatabase& m_db;
        std::unique_ptr<wallet::DatabaseBatch> m_inner;
    };

    std::unique_ptr<wallet::WalletDatabase> m_inner;
    mutable std::mutex m_mutex;
    std::set<std::pair<Op, int>> m_failures;
    std::set<Op> m_fail_all;
    int m_calls[4]{0, 0, 0, 0};
    int m_syncs{0};
};

#endif // VORN_TEST_UTIL_WALLET_DB_H
