/*
 * Starts three vornd processes and one bare TCP socket around the in-process node and reports how
 * the node lists them. The constructor returns without waiting for any handshake, so WaitConnected
 * has to succeed before the lists can be relied on; it also makes the node dial the third child.
 * Each query reads the node's list afresh, and the destructor ends the children.
 */
#include <qt/test/peers.h>

#include <test/util/child_process.h>
#include <test/util/node_child.h>
#include <test/util/tempdir.h>

#include <univalue.h>

#include <limits>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qt_test {

// The destructor kills and waits for each process before m_children is destroyed, so the directory
// outlives the vornd that uses it.
struct VorndPeers::Child {
    TempDir dir;
    ChildProcess process;
};

namespace {

std::vector<std::string> VorndArgs(const std::string& datadir)
{
    std::vector<std::string> args{VORN_VORND};
    for (std::string& arg : node_child::RegtestArgs(datadir)) {
        // Replaced by exact match, so an option that RegtestArgs spells differently passes through
        // unchanged. The constructor edits -connect=0 and -listen=0 the same way.
        if (arg == "-printtoconsole=1") arg = "-printtoconsole=0";
        args.push_back(arg);
    }
    return args;
}

} // namespace

VorndPeers::VorndPeers(RegtestNode& regtest) : m_regtest(regtest)
{
    const std::string node_address = "127.0.0.1:" + std::to_string(regtest.p2pPort());
    for (int i = 0; i < 3; ++i) {
        auto child = std::make_unique<Child>();
        std::vector<std::string> args = VorndArgs(fs::PathToString(child->dir.path()));
        if (i < 2) {
            // Connects to the node: an inbound peer of the node.
            for (std::string& arg : args) {
                if (arg == "-connect=0") arg = "-connect=" + node_address;
            }
        } else {
            // Waits for the node to connect: an outbound peer of the node.
            m_outbound_port = node_child::FreePort();
            for (std::string& arg : args) {
                if (arg == "-listen=0") arg = "-listen=1";
            }
            args.push_back("-bind=127.0.0.1:" + std::to_string(m_outbound_port));
        }
        child->process = StartChildProcess(args);
        m_children.push_back(std::move(child));
    }

    m_silent_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(regtest.p2pPort()));
    // Nothing is ever sent on this socket, so its user agent at the node stays empty, which is how
    // WaitConnected tells it apart.
    if (::connect(m_silent_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        throw std::runtime_error("silent peer cannot connect");
    }
}

VorndPeers::~VorndPeers()
{
    if (m_silent_fd >= 0) ::close(m_silent_fd);
    for (auto& child : m_children) {
        ::kill(child->process.pid, SIGKILL);
        WaitChildProcess(child->process);
    }
}

interfaces::Node::PeerStatsList VorndPeers::List()
{
    interfaces::Node::PeerStatsList list;
    m_regtest.node().peerStatsList(list);
    return list;
}

std::vector<NodeId> VorndPeers::NodeOrder()
{
    std::vector<NodeId> ids;
    for (const auto& row : List()) ids.push_back(std::get<0>(row).nodeid);
    return ids;
}

std::string VorndPeers::VorndUserAgent()
{
    for (const auto& row : List()) {
        // The silent peer is passed over here; the result is empty if no handshake has finished
        // yet.
        if (!std::get<0>(row).cleanSubVer.empty()) return std::get<0>(row).cleanSubVer;
    }
    return {};
}

bool VorndPeers::WaitConnected()
{
    interfaces::Node& node = m_regtest.node();
    const std::string outbound = "127.0.0.1:" + std::to_string(m_outbound_port);
    int attempts = 0;
    return WaitFor(
        [&] {
            // The third child listens only once it has started: try again until it takes the connection.
            if (node.peerCount(2) == 0 && ++attempts % 20 == 1) {
                // The counter moves only while peerCount(2) is 0, and the remainder is 1 at counts
                // 1, 21, 41 and so on, so the dial is repeated at every twentieth such poll.
                UniValue params(UniValue::VARR);
                params.push_back(outbound);
                params.push_back("onetry");
                m_regtest.Rpc("addnode", params);
            }
            int answered = 0;
            int silent = 0;
            const auto list = List();
            for (const auto& row : list) {
                const CNodeSnapshot& stats = std::get<0>(row);
                // The int64 maximum marks a peer with no measured ping yet, so a user agent alone
                // does not count as answered.
                if (!stats.cleanSubVer.empty() && stats.m_min_ping_usec != std::numeric_limits<int64_t>::max()) {
                    ++answered;
                } else if (stats.cleanSubVer.empty() && stats.fInbound) {
                    ++silent;
                }
            }
            // A child in mid-handshake can bring the size to 4 while answered is still 2, so the
            // size alone would end the wait too early.
            return list.size() == 4 && answered == 3 && silent == 1;
        },
        std::chrono::seconds{90});
}

} // namespace qt_test
