// Real peers of the in-process regtest node: three vornd children on
// 127.0.0.1 (two connect to the node, the node connects to the third) and a
// silent socket that connects and never completes a handshake, so it never
// answers a ping.
#ifndef VORN_QT_TEST_PEERS_H
#define VORN_QT_TEST_PEERS_H

#include <interfaces/node.h>
#include <qt/test/util.h>

#include <memory>
#include <string>
#include <vector>

namespace qt_test {

class VorndPeers
{
public:
    explicit VorndPeers(RegtestNode& regtest);
    ~VorndPeers();
    VorndPeers(const VorndPeers&) = delete;
    VorndPeers& operator=(const VorndPeers&) = delete;

    /** Waits (processing events) until the node lists all four peers and the three vornd peers answered a ping. */
    bool WaitConnected();
    /** The user agent the vornd peers announce. */
    std::string VorndUserAgent();
    /** The node's peer ids in its own order. */
    std::vector<NodeId> NodeOrder();
    /** What the node lists now. */
    interfaces::Node::PeerStatsList List();

private:
    struct Child;
    RegtestNode& m_regtest;
    std::vector<std::unique_ptr<Child>> m_children;
    int m_outbound_port{0};
    int m_silent_fd{-1};
};

} // namespace qt_test

#endif // VORN_QT_TEST_PEERS_H
