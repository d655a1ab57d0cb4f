// Wallets for tests whose reads of history rows wait at a gate until the case opens it, as behind a block holding
// the wallet's lock, and that tell what was read and on which thread.
#ifndef VORN_QT_TEST_GATEDWALLETS_H
#define VORN_QT_TEST_GATEDWALLETS_H

#include <qt/test/forwardingwallet.h>
#include <uint256.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace qt_test {

//! A gate reads pass while it is open. A read meeting it closed on the GUI thread could only be let through by that
//! thread: it gives up waiting after a while and passes, and the gate remembers it.
class ReadGate
{
public:
    //! Runs note under the gate's lock, then waits while the gate is closed.
    template <typename Note>
    void Pass(Note&& note)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        note();
        if (m_open) return;
        m_on_gui_thread = m_on_gui_thread || QThread::currentThread() == QCoreApplication::instance()->thread();
        if (!m_open_cv.wait_for(lock, std::chrono::seconds{10}, [&] { return m_open; })) m_gave_up = true;
    }
    void SetOpen(bool open)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = open;
        }
        m_open_cv.notify_all();
    }
    //! Runs read under the gate's lock and returns its result: for what the notes of Pass set.
    template <typename Read>
    auto Under(Read&& read)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return read();
    }
    //! Whether a read met the closed gate on the GUI thread, or gave up waiting there.
    bool ReadOnGuiThreadOrGaveUp()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_on_gui_thread || m_gave_up;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_open_cv;
    bool m_open{false};
    bool m_gave_up{false};
    bool m_on_gui_thread{false};
};

//! Reads of one transaction's rows wait at the gate.
class GatedRowsWallet : public interfaces::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;
    std::vector<interfaces::WalletTxRow> transactionRows(const uint256& txid) override
    {
        m_gate.Pass([&] { m_read.push_back(txid); });
        return ForwardingWallet::transactionRows(txid);
    }
    void SetOpen(bool open) { m_gate.SetOpen(open); }
    std::vector<uint256> Read()
    {
        return m_gate.Under([&] { return m_read; });
    }
    bool ReadOnGuiThreadOrGaveUp() { return m_gate.ReadOnGuiThreadOrGaveUp(); }

private:
    ReadGate m_gate;
    std::vector<uint256> m_read;
};

//! The listing of every row waits at the gate; the batch it was asked with is kept.
class GatedHistoryWallet : public interfaces::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;
    std::vector<interfaces::WalletTxRow> allTransactionRows(size_t batch) override
    {
        m_gate.Pass([&] {
            ++m_asked;
            m_batch = batch;
        });
        return ForwardingWallet::allTransactionRows(batch);
    }
    void Open() { m_gate.SetOpen(true); }
    int Asked()
    {
        return m_gate.Under([&] { return m_asked; });
    }
    size_t Batch()
    {
        return m_gate.Under([&] { return m_batch; });
    }
    bool OnGuiThreadOrGaveUp() { return m_gate.ReadOnGuiThreadOrGaveUp(); }

private:
    ReadGate m_gate;
    int m_asked{0};
    size_t m_batch{0};
};

} // namespace qt_test

#endif // VORN_QT_TEST_GATEDWALLETS_H
