/*
 * Writes the mempool to a file at one point and reads it back at another, so that its transactions
 * outlast the process. Saving copies the pool's state under its lock, then streams the copy
 * through a buffer into an atomic file write. Loading reads the same sequence: version, count,
 * entries, remaining fee deltas, unbroadcast txids. Each unexpired entry goes through normal
 * acceptance again. Field order and types on the two sides must change together, along with the
 * version number.
 */
#include <node/mempool_persist.h>

#include <chainparams.h>
#include <consensus/validation.h>
#include <fs.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <shutdown.h>
#include <streams.h>
#include <sync.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <validation_mempool.h>

#include <exception>
#include <map>
#include <set>
#include <vector>

namespace {

const char* const MEMPOOL_FILE_NAME = "mempool.dat";
const char* const MEMPOOL_TEMP_FILE_NAME = "mempool.dat.new";

//! One save at a time.
Mutex g_dump_mutex;

/**
 * Serialization stream into a file sink, passed on in pieces of about
 * FLUSH_BYTES. After the sink fails, further writes are dropped; the writer
 * of the file reports the error.
 */
class SinkStream
{
public:
    static constexpr size_t FLUSH_BYTES = 1 << 20;

    explicit SinkStream(const FileByteSink& sink) : m_sink(sink) {}

    // The reader in LoadMempoolFromDisk opens its file with the same type and version constants;
    // serialization that depends on them needs both sides to agree.
    int GetType() const { return STREAM_TYPE_DISK; }
    int GetVersion() const { return MEMPOOL_DUMP_STREAM_VERSION; }

    void write(const char* data, size_t size)
    {
        m_buffer.insert(m_buffer.end(), reinterpret_cast<const unsigned char*>(data),
                        reinterpret_cast<const unsigned char*>(data) + size);
        // The whole buffer goes out at once, so a piece can exceed the limit: 1,048,570 bytes held
        // plus a write of 10 passes on 1,048,580.
        if (m_buffer.size() >= FLUSH_BYTES) Flush();
    }

    template <typename T>
    SinkStream& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }

    /** Passes on what is buffered; false once the sink has failed. */
    bool Flush()
    {
        if (m_ok && !m_buffer.empty()) m_ok = m_sink(Span<const unsigned char>(m_buffer.data(), m_buffer.size()));
        // Cleared after a failure too, so dropped output does not pile up in memory.
        m_buffer.clear();
        return m_ok;
    }

private:
    // Held by reference, so the sink must outlive the stream.
    const FileByteSink& m_sink;
    std::vector<unsigned char> m_buffer;
    bool m_ok{true};
};

} // namespace

bool SaveMempoolToDisk(const CTxMemPool& pool)
{
    const int64_t start = GetTimeMicros();
    // Held until the function returns, as both saves would use the same temporary file name.
    LOCK(g_dump_mutex);

    std::map<uint256, CAmount> deltas;
    std::vector<MempoolTxInfo> infos;
    std::set<uint256> unbroadcast;
    {
        // One lock spans the three copies so that they describe the same moment. It is released
        // before the disk work, which therefore does not hold up users of the pool.
        LOCK(pool.m_pool_mutex);
        deltas = pool.FeeDeltas();
        infos = pool.AllEntryInfo();
        unbroadcast = pool.GetUnbroadcastTxids();
    }
    const int64_t middle = GetTimeMicros();

    const fs::path directory = GetDataDirectory();
    AtomicWriteResult result;
    try {
        result = WriteFileAtomically(
            directory / MEMPOOL_FILE_NAME,
            [&](const FileByteSink& sink) {
                SinkStream out(sink);
                out << MEMPOOL_DUMP_VERSION << static_cast<uint64_t>(infos.size());
                for (const MempoolTxInfo& info : infos) {
                    out << info.tx << info.time << info.feeDelta;
                    // Stored with the entry, so not again among the deltas.
                    deltas.erase(info.tx->GetHash());
                }
                // By now only deltas for transactions outside the saved entries are left.
                out << deltas;
                LogFormatted("Writing %d unbroadcast transactions to disk.\n", unbroadcast.size());
                out << unbroadcast;
                // Sends the tail still below the flush limit and tells the file writer whether
                // every piece was accepted.
                return out.Flush();
            },
            directory / MEMPOOL_TEMP_FILE_NAME);
    } catch (const std::exception& e) {
        LogFormatted("Failed to dump mempool: %s. Continuing anyway.\n", e.what());
        return false;
    }

    switch (result.failed_step) {
    case AtomicWriteStep::NONE:
        break;
    case AtomicWriteStep::CREATE:
        return false;
    case AtomicWriteStep::SYNC:
        LogFormatted("Failed to dump mempool: %s. Continuing anyway.\n", "FileCommit failed");
        return false;
    case AtomicWriteStep::WRITE:
    case AtomicWriteStep::RENAME:
    case AtomicWriteStep::SYNC_DIRECTORY:
        LogFormatted("Failed to dump mempool: %s. Continuing anyway.\n", result.error);
        return false;
    }
    const int64_t end = GetTimeMicros();
    // The copy time includes any wait for another save, since the clock starts before g_dump_mutex
    // is taken.
    LogFormatted("Dumped mempool: %gs to copy, %gs to dump\n", (middle - start) * 0.000001, (end - middle) * 0.000001);
    return true;
}

bool LoadMempoolFromDisk(CChainState& active, CTxMemPool& pool)
{
    const int64_t expiry = pool.Policy().expiry_seconds;
    CAutoFile file(OpenPathFile(GetDataDirectory() / MEMPOOL_FILE_NAME, "rb"), STREAM_TYPE_DISK, MEMPOOL_DUMP_STREAM_VERSION);
    if (file.IsNull()) {
        LogFormatted("Failed to open mempool file from disk. Continuing anyway.\n");
        return false;
    }

    int64_t succeeded = 0;
    int64_t failed = 0;
    int64_t expired = 0;
    int64_t already_there = 0;
    int64_t unbroadcast = 0;
    const int64_t now = GetTime();
    std::vector<uint256> held_already;
    std::vector<uint256> imported;

    try {
        uint64_t version;
        file >> version;
        // Leaves before anything in the pool has been changed.
        if (version != MEMPOOL_DUMP_VERSION) return false;

        uint64_t count;
        file >> count;
        for (uint64_t i = 0; i < count; ++i) {
            CTransactionRef tx;
            int64_t time;
            int64_t fee_delta;
            file >> tx >> time >> fee_delta;

            // Applied before the acceptance attempt, and kept even when the entry turns out to be
            // expired or is refused.
            if (fee_delta != 0) pool.PrioritiseTransaction(tx->GetHash(), fee_delta);
            // The bound is strict: with now at 1,000,000 and an expiry of 3,600, a time of 996,400
            // counts as expired while 996,401 is tried.
            if (time > now - expiry) {
                // Taken per entry rather than around the loop, so other threads can get the chain
                // lock between transactions.
                LOCK(g_chain_mutex);
                TxValidationState state;
                if (MemPoolAccept::AcceptOne(active, Params(), pool, state, tx, time, nullptr, false, false, nullptr)) {
                    ++succeeded;
                    imported.push_back(tx->GetHash());
                } else if (pool.ContainsTx(tx->GetHash())) {
                    // Submitted meanwhile by someone else.
                    ++already_there;
                    held_already.push_back(tx->GetHash());
                } else {
                    ++failed;
                }
            } else {
                ++expired;
            }
            // Stopping here skips the deltas and unbroadcast set, but entries already accepted
            // stay in the pool.
            if (IsShutdownRequested()) return false;
        }

        std::map<uint256, CAmount> deltas;
        file >> deltas;
        for (const auto& [txid, delta] : deltas) pool.PrioritiseTransaction(txid, delta);

        // Older files end here.
        std::set<uint256> unbroadcast_txids;
        bool have_unbroadcast = false;
        try {
            file >> unbroadcast_txids;
            unbroadcast = unbroadcast_txids.size();
            // Reached only after a complete read. Otherwise a txid missing from the set would
            // wrongly count as proof that its broadcast was done.
            have_unbroadcast = true;
        } catch (const std::exception&) {
        }
        for (const uint256& txid : unbroadcast_txids) {
            // Entries that expired or were refused may be in the saved set without being in the
            // pool.
            if (pool.FindTx(txid) != nullptr) pool.AddUnbroadcastTx(txid);
        }
        // One saved unmarked had its broadcast done: submitted again (a wallet catching up) before the file was read
        // or since, it is not marked.
        if (have_unbroadcast) {
            for (const std::vector<uint256>* txids : {&held_already, &imported}) {
                for (const uint256& txid : *txids) {
                    // If A and B are both in the pool and the file lists only A as unbroadcast, A
                    // keeps its mark and B loses any it gained.
                    if (unbroadcast_txids.count(txid)) continue;
                    pool.NoteBroadcastAlready(txid);
                    pool.DropUnbroadcastTx(txid);
                }
            }
        }
    } catch (const std::exception& e) {
        // Whatever was imported before the bad data remains in the pool.
        LogFormatted("Failed to deserialize mempool data on disk: %s. Continuing anyway.\n", e.what());
        return false;
    }

    LogFormatted("Imported mempool transactions from disk: %i succeeded, %i failed, %i expired, %i already there, %i waiting for "
                 "initial broadcast\n",
                 succeeded, failed, expired, already_there, unbroadcast);
    return true;
}

void CChainState::LoadMempoolIfPersisted(bool persisted)
{
    CTxMemPool& pool = *Assert(m_tx_pool);
    // The result is ignored: a missing or unreadable file still lets the pool be marked as loaded.
    if (persisted) LoadMempoolFromDisk(*this, pool);
    // An interrupted load keeps the old file: shutdown saves only a loaded pool.
    pool.MarkLoaded(!IsShutdownRequested());
}
