// Connection manager: receiving (framing and hashing) against double SHA-256
// of the same bytes, queueing and writing over loopback against hashing plus
// a plain send(), and the heap of an idle node against its two rolling filters.
// Compare each Net* benchmark with its NetBaseline* partner of the same run.

#include <chainparams.h>
#include <hash.h>
#include <net.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The serializer needs the whole message because the header describes the payload, which is then
// appended: 8 payload bytes become 32 on the wire, 24 of them header.
std::vector<unsigned char> Frame(const std::string& type, const std::vector<unsigned char>& payload)
{
    CSerializedMessage msg{type, payload};
    std::vector<unsigned char> header;
    V1TransportSerializer().BuildHeader(msg, header);
    header.insert(header.end(), payload.begin(), payload.end());
    return header;
}

// By default the node has no socket, which suffices where bytes are fed by hand. A real descriptor
// passed here becomes the node's to close.
std::unique_ptr<CNode> MakeNode(SOCKET sock = INVALID_SOCKET)
{
    return std::make_unique<CNode>(0, NODE_NONE, 0, sock, CAddress(), 0, 0, CAddress(), "",
                                   ConnectionType::INBOUND, false);
}

/** Feeds the wire bytes in reads of 65536 bytes, as the socket thread does, and drops what completed. */
void FeedAll(CNode& node, const std::vector<unsigned char>& wire)
{
    // For the 1 MB message, 1000024 wire bytes make 15 full reads and a last one of 16984.
    for (size_t pos = 0; pos < wire.size(); pos += SOCKET_READ_CHUNK) {
        const size_t n = std::min(SOCKET_READ_CHUNK, wire.size() - pos);
        bool complete = false;
        if (!node.ReceiveMsgBytes(reinterpret_cast<const char*>(wire.data() + pos), n, complete)) std::abort();
        // Without this the pending list would grow with every pass. One read may complete many
        // messages.
        if (complete) node.vRecvPending.clear();
    }
}

void NetReceiveMsgBytes1MB(benchmark::State& state)
{
    // Set before framing, since the header starts with the selected network's magic bytes.
    SelectChainParams("regtest");
    const std::vector<unsigned char> wire = Frame("block", std::vector<unsigned char>(1000000, 0x5a));
    auto node = MakeNode();
    for (auto _ : state) FeedAll(*node, wire);
    state.SetBytesProcessed(int64_t(state.iterations()) * 1000000);
}
BENCHMARK(NetReceiveMsgBytes1MB);

void NetBaselineHash256_1MB(benchmark::State& state)
{
    const std::vector<unsigned char> payload(1000000, 0x5a);
    uint256 out;
    for (auto _ : state) {
        CHash256().Write(payload).Finalize(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1000000);
}
BENCHMARK(NetBaselineHash256_1MB);

// At 32 wire bytes each this is 131072 bytes, exactly two reads of 65536, so no message is split
// between reads.
constexpr int SMALL_MESSAGES = 4096;

void NetReceiveMsgBytes8B(benchmark::State& state)
{
    SelectChainParams("regtest");
    std::vector<unsigned char> wire;
    for (int i = 0; i < SMALL_MESSAGES; i++) {
        const std::vector<unsigned char> one = Frame("ping", std::vector<unsigned char>(8, uint8_t(i)));
        wire.insert(wire.end(), one.begin(), one.end());
    }
    auto node = MakeNode();
    for (auto _ : state) FeedAll(*node, wire);
    state.SetItemsProcessed(int64_t(state.iterations()) * SMALL_MESSAGES);
}
BENCHMARK(NetReceiveMsgBytes8B);

void NetBaselineHash256_8B(benchmark::State& state)
{
    std::vector<std::vector<unsigned char>> payloads;
    for (int i = 0; i < SMALL_MESSAGES; i++) payloads.emplace_back(8, uint8_t(i));
    uint256 out;
    for (auto _ : state) {
        for (const auto& p : payloads) {
            CHash256().Write(p).Finalize(out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SMALL_MESSAGES);
}
BENCHMARK(NetBaselineHash256_8B);

/** A connected loopback pair; a thread drains the far end. */
struct LoopbackPair {
    // Set to -1 once the descriptor has been handed to a CNode; the destructor then leaves closing
    // it to the node.
    int near_fd{-1};
    int far_fd{-1};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> drained{0};
    std::vector<char> buf = std::vector<char>(1 << 20); // allocated before the reader runs
    std::thread reader;

    LoopbackPair()
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(listener, reinterpret_cast<struct sockaddr*>(&addr), len) != 0 || listen(listener, 1) != 0) std::abort();
        // The port was left at 0, so the kernel chose one; it is read back into addr for the
        // connect below.
        getsockname(listener, reinterpret_cast<struct sockaddr*>(&addr), &len);
        near_fd = socket(AF_INET, SOCK_STREAM, 0);
        // The listen backlog completes the connection before accept is called, so one thread can
        // set up both ends.
        if (connect(near_fd, reinterpret_cast<struct sockaddr*>(&addr), len) != 0) std::abort();
        far_fd = accept(listener, nullptr, nullptr);
        close(listener);
        const int on = 1;
        // Without this, the short tail of a message could be held back until earlier data is
        // acknowledged.
        setsockopt(near_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        reader = std::thread([this] {
            while (true) {
                const ssize_t n = recv(far_fd, buf.data(), buf.size(), 0);
                if (n <= 0) break;
                drained += uint64_t(n);
            }
        });
    }
    ~LoopbackPair()
    {
        // Shutting down gives the reader an end of stream, so join returns; far_fd is closed only
        // afterwards, as the reader uses it. Where near_fd is -1 this call has no effect, and the
        // descriptor's new owner must end the stream or join would block.
        shutdown(near_fd, SHUT_RDWR);
        reader.join();
        close(far_fd);
        if (near_fd >= 0) close(near_fd);
    }
    // total counts from the creation of the pair, not from the last call, so callers pass a
    // running sum.
    void WaitDrained(uint64_t total) const
    {
        while (drained.load() < total) std::this_thread::yield();
    }
};

// Waits at most one second. The result is ignored because the caller loops and tries again after a
// timeout.
void WaitWritable(int fd)
{
    struct pollfd pfd {};
    pfd.fd = fd;
    pfd.events = POLLOUT;
    poll(&pfd, 1, 1000);
}

void NetQueueMessageSend1MB(benchmark::State& state)
{
    SelectChainParams("regtest");
    LoopbackPair pair;
    CConnman connman(1, 2);
    auto node = MakeNode(pair.near_fd);
    pair.near_fd = -1; // the node closes it
    const std::vector<unsigned char> payload(1000000, 0x5a);
    uint64_t total = 0;
    for (auto _ : state) {
        connman.QueueMessage(node.get(), CSerializedMessage{"block", payload});
        while (true) {
            LOCK(node->cs_sendQueue);
            if (node->vSendQueue.empty()) break;
            WaitWritable(WITH_LOCK(node->cs_sock, return node->hSock));
            connman.SocketSendData(node.get());
        }
        // 24 is the header size; without it the wait could end before the last bytes arrived. The
        // targets run 1000024, 2000048 and so on.
        total += payload.size() + 24;
        pair.WaitDrained(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1000000);
    // Lets the reader finish, since the pair no longer holds the descriptor.
    shutdown(WITH_LOCK(node->cs_sock, return node->hSock), SHUT_RDWR);
}
BENCHMARK(NetQueueMessageSend1MB)->UseRealTime();

void NetBaselineHashAndSend1MB(benchmark::State& state)
{
    LoopbackPair pair;
    const std::vector<unsigned char> payload(1000000, 0x5a);
    uint256 out;
    uint64_t total = 0;
    for (auto _ : state) {
        CHash256().Write(payload).Finalize(out);
        benchmark::DoNotOptimize(out);
        size_t done = 0;
        while (done < payload.size()) {
            // A send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error return instead of a signal.
            const ssize_t n = send(pair.near_fd, payload.data() + done, payload.size() - done, MSG_NOSIGNAL);
            if (n <= 0) std::abort();
            done += size_t(n);
        }
        total += payload.size();
        pair.WaitDrained(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1000000);
}
BENCHMARK(NetBaselineHashAndSend1MB)->UseRealTime();

// Adds the bytes in use in ordinary heap blocks to those in separately mapped ones, where glibc
// puts large requests; either alone would miss part.
size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

/** Heap of one idle node among 125 loopback connections, and of its two rolling filters alone. */
void NetIdleNodeHeap(benchmark::State& state)
{
    SelectChainParams("regtest");
    constexpr int NODES = 125;
    double per_node = 0;
    double filters = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<LoopbackPair>> pairs;
        // Built before either baseline reading, so the 1 MiB buffers of the pairs stay out of both
        // figures.
        for (int i = 0; i < NODES; i++) pairs.push_back(std::make_unique<LoopbackPair>());
        const size_t before_filters = HeapInUse();
        {
            CGenerationalBloomFilter known_tx(50000, 0.000001);
            CGenerationalBloomFilter known_addr(5000, 0.001);
            // Read while both filters are alive; the end of the scope frees them before the next
            // baseline.
            filters = double(HeapInUse() - before_filters);
        }
        const size_t before = HeapInUse();
        std::vector<std::unique_ptr<CNode>> nodes;
        for (int i = 0; i < NODES; i++) {
            nodes.push_back(std::make_unique<CNode>(i, NODE_NETWORK, 0, pairs[i]->near_fd, CAddress(), 0, 0, CAddress(),
                                                    "", ConnectionType::INBOUND, false));
            pairs[i]->near_fd = -1;
        }
        // The storage of the nodes vector counts too, as it was empty at the baseline. Each
        // iteration overwrites the figure, so the counters show the last one.
        per_node = double(HeapInUse() - before) / NODES;
        for (auto& n : nodes) shutdown(WITH_LOCK(n->cs_sock, return n->hSock), SHUT_RDWR);
    }
    state.counters["heap_per_node"] = per_node;
    state.counters["two_filters"] = filters;
    state.counters["ratio"] = per_node / filters;
}
BENCHMARK(NetIdleNodeHeap)->Iterations(3);

} // namespace
