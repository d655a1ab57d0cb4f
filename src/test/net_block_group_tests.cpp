// Block messages a peer sends back to back are stored first and connected in
// one activation, each block prepared during its parent's connection. These
// tests deliver the same blocks both ways, on two chains built alike from
// scratch: all queued at once, and each handed over only after the one
// before was connected.
#include <net_processing.h>

#include <chain.h>
#include <consensus/validation.h>
#include <test/util/chain_events.h>
#include <test/util/chain_load.h>
#include <test/util/peer_harness.h>
#include <test/util/script_workers.h>
#include <validation.h>
#include <validation/pipeline.h>
#include <validationinterface.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class net_block_group_tests : public PeerManagerTestBase
{
};

/** The headers of the blocks in [begin, end). */
std::vector<CBlockHeader> HeadersOf(std::vector<CBlock>::const_iterator begin, std::vector<CBlock>::const_iterator end)
{
    std::vector<CBlockHeader> headers;
    for (auto it = begin; it != end; ++it) headers.push_back(it->GetBlockHeader());
    return headers;
}

/** The reason of each block check by hash, handed on to the peer manager as its registration would. */
class CheckReasons final : public CValidationInterface
{
public:
    explicit CheckReasons(PeerManager& peerman) : m_peerman(peerman) {}
    void BlockChecked(const CBlock& block, const BlockValidationState& state) override
    {
        reasons[block.GetHash()].push_back(state.IsValid() ? "valid" : state.GetRejectReason());
        m_peerman.BlockChecked(block, state);
    }
    std::map<uint256, std::vector<std::string>> reasons;

private:
    PeerManager& m_peerman;
};

enum class Fault { NONE, SCRIPT, INPUTS };

struct Outcome {
    int tip_height{-1};
    uint256 tip;
    //! Per block sent: the reasons of its checks, whether it is in the active chain, its failure flags.
    std::vector<std::vector<std::string>> reasons;
    std::vector<bool> in_chain;
    std::vector<uint32_t> failed;
    int score{0};
    bool disconnect{false};
    chain_load::ChainSummary summary;
    uint64_t inputs_prepared{0};
};

} // namespace

// Whichever block of a window is bad (a script that fails, an input spent
// before), and when a longer branch spending the same coins follows the
// window, everything ends as when each block is connected before the next
// arrives: the tip, each block's check reasons, failure flags and place in the
// chain, the sender's score and the coins. Blocks above a failed one are
// never checked. Queued at once, each block after the first of a run is
// connected with the input stage prepared during its parent's connection.
TEST_F(net_block_group_tests, BlocksQueuedBackToBackEndAsBlocksConnectedOneByOne)
{
    struct Case {
        std::string name;
        int bad; // position in the window, -1 for none
        Fault fault;
        bool longer_branch;
    };
    constexpr int WINDOW = 5;
    std::vector<Case> cases;
    for (int bad = -1; bad < WINDOW; bad++) cases.push_back({"script failure at " + std::to_string(bad), bad, Fault::SCRIPT, false});
    cases.push_back({"input spent before at 3", 3, Fault::INPUTS, false});
    cases.push_back({"a longer branch after the window", -1, Fault::NONE, true});
    cases.push_back({"a longer branch after a failure at 2", 2, Fault::SCRIPT, true});

    ValidationEventsThread events;
    const auto run = [&](const Case& c, bool queued_at_once) {
        StopPeerManager();
        chain.reset();
        chain = std::make_unique<regtest::RegtestHarness>();
        chain->MineTo(120);
        SetMockTime(chain->Tip()->GetBlockTime() + 10);
        PeerManagerOptions options;
        options.block_prep_threads = 2;
        StartPeerManager(g_chainman, options);

        // The window: each block spends two coinbases into the key's script.
        regtest::RegtestHarness& h = *chain;
        const CBlockIndex* start = h.Tip();
        std::vector<CBlock> blocks;
        std::vector<regtest::SpendableOutput> spent;
        const CBlock* prev = nullptr;
        for (int i = 0; i < WINDOW; i++) {
            regtest::BlockContents contents;
            for (int s = 0; s < 2; s++) {
                const regtest::SpendableOutput out = h.TakeMatureCoinbase();
                spent.push_back(out);
                const bool double_spend = i == c.bad && s == 1 && c.fault == Fault::INPUTS;
                const regtest::SpendableOutput& from = double_spend ? spent.front() : out;
                contents.txs.push_back(h.Spend(from, {CTxOut(from.amount - (double_spend ? 1500 : 1000), h.KeyScript())}));
                contents.fees += double_spend ? 1500 : 1000;
            }
            if (i == c.bad && c.fault == Fault::SCRIPT) contents.txs[1].vout[0].nValue -= 1; // the signature no longer matches
            blocks.push_back(h.MakeBlock(contents, prev == nullptr ? start : h.AddHeader(*prev)));
            prev = &blocks.back();
        }
        if (c.longer_branch) {
            // From the window's parent, spending the window's coins to other outputs.
            const CBlockIndex* branch_prev = start;
            for (int i = 0; i < WINDOW + 1; i++) {
                regtest::BlockContents contents;
                for (int s = 0; s < 2 && i < WINDOW; s++) {
                    const regtest::SpendableOutput& out = spent[2 * i + s];
                    contents.txs.push_back(h.Spend(out, {CTxOut(out.amount - 2000, h.KeyScript())}));
                    contents.fees += 2000;
                }
                blocks.push_back(h.MakeBlock(contents, branch_prev));
                branch_prev = h.AddHeader(blocks.back());
            }
        }
        CNode* node = Connect(ConnectionType::OUTBOUND_FULL_RELAY);
        // Announced first, then requested, as in a sync: every block is stored whatever its work.
        Deliver(node, NetMsgType::HEADERS, HeadersPayload(HeadersOf(blocks.cbegin(), blocks.cbegin() + WINDOW)));
        if (c.longer_branch) Deliver(node, NetMsgType::HEADERS, HeadersPayload(HeadersOf(blocks.cbegin() + WINDOW, blocks.cend())));
        SendMessagesTo(node);
        Sent(node);

        auto checks = std::make_shared<CheckReasons>(*peerman);
        RegisterValidationInterfaceShared(checks);
        const uint64_t inputs_before = WITH_LOCK(g_chain_mutex, return h.Chainstate().Pipeline().GetStats().prepared_inputs_used);
        {
            ScriptWorkers workers(3);
            const auto drain = [&] {
                while (peerman->ProcessMessages(node, interrupt)) {
                }
            };
            for (const CBlock& block : blocks) {
                QueueMessage(node, NetMsgType::BLOCK, Payload(PROTOCOL_VERSION, block));
                if (!queued_at_once) drain();
            }
            drain();
        }
        SyncWithValidationInterfaceQueue();
        DeregisterValidationInterfaceShared(checks);

        Outcome out;
        out.summary = chain_load::Summarize();
        LOCK(g_chain_mutex);
        out.tip_height = h.Tip()->nHeight;
        out.tip = h.Tip()->GetBlockHash();
        out.inputs_prepared = h.Chainstate().Pipeline().GetStats().prepared_inputs_used - inputs_before;
        for (const CBlock& block : blocks) {
            const CBlockIndex* pindex = h.Chainman().m_blockman.Lookup(block.GetHash());
            out.reasons.push_back(checks->reasons[block.GetHash()]);
            out.in_chain.push_back(pindex != nullptr && h.Chainstate().m_chain.Contains(pindex));
            out.failed.push_back(pindex == nullptr ? 0 : pindex->nStatus & BLOCK_FAILED_VALID);
        }
        out.score = peerman->MisbehaviourScore(node->nNodeId).value_or(-1);
        out.disconnect = node->fMarkedForDisconnect;
        return out;
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome at_once = run(c, true);
        const Outcome one_by_one = run(c, false);
        EXPECT_EQ(at_once.tip, one_by_one.tip);
        EXPECT_EQ(at_once.tip_height, one_by_one.tip_height);
        EXPECT_EQ(at_once.reasons, one_by_one.reasons);
        EXPECT_EQ(at_once.in_chain, one_by_one.in_chain);
        EXPECT_EQ(at_once.failed, one_by_one.failed);
        EXPECT_EQ(at_once.score, one_by_one.score);
        EXPECT_EQ(at_once.disconnect, one_by_one.disconnect);
        EXPECT_EQ(at_once.summary, one_by_one.summary) << at_once.summary.ToString() << "\n" << one_by_one.summary.ToString();

        // What the window should give, whichever way it came.
        const int good = c.bad < 0 ? WINDOW : c.bad;
        const std::string failure = c.fault == Fault::INPUTS ? "bad-txns-inputs-missingorspent" : "block-validation-failed";
        for (int i = 0; i < WINDOW; i++) {
            const std::vector<std::string> expected = i < good ? std::vector<std::string>{"valid"}
                                                      : i == good ? std::vector<std::string>{failure}
                                                                  : std::vector<std::string>{};
            EXPECT_EQ(one_by_one.reasons[i], expected) << i;
        }
        EXPECT_EQ(one_by_one.score, c.bad >= 0 ? 100 : 0);
        if (c.longer_branch && c.bad < 0) {
            EXPECT_EQ(one_by_one.tip_height, 120 + WINDOW + 1);
            EXPECT_EQ(std::vector<bool>(one_by_one.in_chain.begin(), one_by_one.in_chain.begin() + WINDOW), std::vector<bool>(WINDOW, false));
        }
        // The pipeline ran for blocks queued together: from the second block of the window up to the
        // failed one, unless its inputs fail already; one by one only a reorganisation's stored blocks.
        const int prepared = c.bad < 0 ? WINDOW - 1 : c.fault == Fault::INPUTS ? c.bad - 1 : c.bad;
        if (!c.longer_branch) {
            EXPECT_EQ(one_by_one.inputs_prepared, 0u);
            EXPECT_EQ(at_once.inputs_prepared, static_cast<uint64_t>(prepared));
        } else {
            // The reorganisation connects the stored branch pipelined either way.
            EXPECT_GT(at_once.inputs_prepared, one_by_one.inputs_prepared);
        }
    }
    chain.reset();
    StopPeerManager();
}
