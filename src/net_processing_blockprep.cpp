#include <net_processing_blockprep.h>

#include <blockchecks.h>
#include <consensus/validation.h>
#include <net.h>
#include <serialize.h>
#include <tinyformat.h>
#include <util/thread.h>

#include <algorithm>
#include <cstring>
#include <ios>

namespace {

/** Reads a stream's unread bytes without consuming them (the stream keeps them for a later reading). */
class UnreadBytesReader
{
public:
    UnreadBytesReader(const CDataStream& stream, int version)
        : m_type(stream.GetType()), m_version(version), m_data(stream.data()), m_size(stream.size())
    {
    }

    template <typename T>
    UnreadBytesReader& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

    int GetVersion() const { return m_version; }
    int GetType() const { return m_type; }
    size_t size() const { return m_size - m_pos; }
    bool empty() const { return size() == 0; }
    bool eof() const { return empty(); }

    void read(char* dst, size_t n)
    {
        if (n == 0) return;
        if (n > m_size - m_pos) throw std::ios_base::failure("CDataStream::read(): end of data");
        std::memcpy(dst, m_data + m_pos, n);
        m_pos += n;
    }
    void ignore(int n)
    {
        if (n < 0) throw std::ios_base::failure("CDataStream::ignore(): nSize negative");
        if (size_t(n) > m_size - m_pos) throw std::ios_base::failure("CDataStream::ignore(): end of data");
        m_pos += size_t(n);
    }

private:
    const int m_type;
    const int m_version;
    const char* const m_data;
    const size_t m_size;
    size_t m_pos{0};
};

} // namespace

BlockPrepWorkers::BlockPrepWorkers(int threads, const Consensus::Params& consensus) : m_consensus(consensus)
{
    for (int i = 0; i < threads; ++i) {
        m_threads.emplace_back([this, i] { RunNamedThread(strprintf("blockprep.%i", i), [this] { Work(); }); });
    }
}

BlockPrepWorkers::~BlockPrepWorkers()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    for (std::thread& t : m_threads) t.join();
}

std::shared_ptr<CBlock> BlockPrepWorkers::Prepare(const CDataStream& payload, int version, const Consensus::Params& consensus)
{
    auto block = std::make_shared<CBlock>();
    try {
        UnreadBytesReader reader(payload, version);
        reader >> *block;
    } catch (const std::exception&) {
        // Read again by the message thread, which reports it.
        return nullptr;
    }
    // Context-free: no block index entry is consulted. A pass marks the block checked; a
    // failure leaves it unmarked, to be checked again in full in its turn.
    BlockValidationState state;
    (void)CheckBlock(*block, state, consensus, /*fCheckPOW=*/true, /*fCheckMerkleRoot=*/true, /*indexed=*/nullptr);
    return block;
}

void BlockPrepWorkers::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_cv.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_stop) return;
        std::shared_ptr<BlockPrep> job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        // The payload is only read, here and by nobody else until the job is done.
        std::shared_ptr<CBlock> block = Prepare(job->payload, job->version, m_consensus);
        lock.lock();
        job->block = std::move(block);
        job->done = true;
        m_cv.notify_all();
    }
}

std::shared_ptr<BlockPrep> BlockPrepWorkers::Submit(CNetMessage& msg, int version)
{
    auto job = std::make_shared<BlockPrep>(std::move(msg.m_payload), version);
    msg.m_payload.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(job);
    }
    m_cv.notify_all();
    return job;
}

std::shared_ptr<CBlock> BlockPrepWorkers::Take(BlockPrep& job, int version, CDataStream& payload)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto queued = std::find_if(m_queue.begin(), m_queue.end(), [&](const std::shared_ptr<BlockPrep>& q) { return q.get() == &job; });
    if (queued != m_queue.end()) {
        // Nobody took it yet: prepared here, as a worker would.
        const std::shared_ptr<BlockPrep> mine = std::move(*queued);
        m_queue.erase(queued);
        lock.unlock();
        mine->block = Prepare(mine->payload, mine->version, m_consensus);
        lock.lock();
        mine->done = true;
    }
    m_cv.wait(lock, [&] { return job.done; });
    lock.unlock();
    if (job.block && job.version == version) return std::move(job.block);
    payload = std::move(job.payload);
    return nullptr;
}
