/*
 * Exercises the replies to MWEB requests: the leafset, runs of outputs, and the header with its
 * proof. The fixture builds one small chain whose output positions and spends are known, with
 * block B at the greatest depth still served; the tests connect peers and compare raw or decoded
 * replies with values derived from that chain. The state as of B differs from the state at the tip
 * by one spend and one new output, which is how the tests tell a rolled-back answer from one taken
 * at the tip.
 */
#include <net_mweb_serving.h>

#include <chain.h>
#include <merkleblock.h>
#include <node/blockstorage.h>
#include <test/util/peer_harness.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace {

/**
 * A chain with MWEB active: block B (the first MWEB block's successor) leaves
 * 9 leaves in the output MMR, leaf 0 spent and leaves 1-8 unspent; the block
 * after B spends leaf 1; ten blocks lie above B in all.
 */
class net_mweb_serving_tests : public PeerManagerTestBase
{
protected:
    const CBlockIndex* b_index{nullptr};
    // Entry i is leaf i + 1, because leaf 0 belongs to the block before B.
    std::vector<Output> b_outputs; // leaves 1-8, in leaf order

    void SetUp() override
    {
        PeerManagerTestBase::SetUp();
        chain->MineTo(regtest::MWEB_ACTIVATION_HEIGHT); // the first MWEB block pegs in leaf 0
        ASSERT_EQ(chain->MwebCoins().size(), 1u);
        std::vector<nodetest::WalletCoin> created;
        const nodetest::WalletCoin pegged = chain->MwebCoins()[0];
        // Keeps at least 8000 for the fee and splits the rest evenly. A coin of 100005 would give
        // 92005 / 8 = 11500 for each output.
        const uint64_t each = (pegged.value - 8000) / 8;
        auto tx = chain->MwebWallet().Pay({pegged}, std::vector<uint64_t>(8, each), created);
        regtest::BlockContents contents;
        contents.mweb_txs.push_back({tx, {}});
        // The remainder of the division goes to the fee as well, in that example 100005 - 92000 =
        // 8005, so that input equals outputs plus fee.
        contents.fees = pegged.value - 8 * each;
        b_index = chain->MineBlock(contents);
        {
            // The outputs are read back from the stored block, since their order there, not the
            // order in which the wallet made them, decides the leaf numbers.
            CBlock block;
            ASSERT_TRUE(ReadBlockFromDisk(block, b_index, chain->Params().GetConsensus()));
            b_outputs = block.mweb_extension->GetOutputs();
        }
        ASSERT_EQ(b_outputs.size(), 8u);

        // Spend the coin at leaf 1.
        const auto first = std::find_if(created.begin(), created.end(),
                                        [&](const nodetest::WalletCoin& c) { return c.id() == b_outputs[0].GetOutputID(); });
        // The coin is looked up by output ID because the wallet's list need not be in leaf order;
        // spending another coin would clear a different leafset bit than the tests expect.
        ASSERT_NE(first, created.end());
        std::vector<nodetest::WalletCoin> change;
        regtest::BlockContents spend;
        spend.mweb_txs.push_back({chain->MwebWallet().Pay({*first}, {first->value - 1000}, change), {}});
        spend.fees = 1000;
        chain->MineBlock(spend);
        chain->Mine(9);
        // The spending block and nine more put B exactly at the limit: B is the oldest block
        // served, and its parent, at depth 11, is the first one refused. The depth cases below
        // rest on this.
        ASSERT_EQ(chain->Tip()->nHeight - b_index->nHeight, MAX_MWEB_LEAFSET_DEPTH);
        LeaveIbd();
    }

    CNode* Peer(NetPermissionFlag perms = NetPermissionFlag::None)
    {
        return Connect(ConnectionType::INBOUND, PROTOCOL_VERSION, ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB), perms);
    }
    void GetData(CNode* node, uint32_t type, const uint256& hash)
    {
        Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(type, hash)});
    }
    // The count and format go out as given, so a test can ask for 4097 outputs or for format 3.
    void GetUtxos(CNode* node, const uint256& hash, uint64_t start, uint16_t count, uint8_t format)
    {
        Send(node, NetMsgType::GETMWEBUTXOS, GetMwebUtxosRequest{hash, start, count, format});
    }

    /** The output in the given wire form, built from its full serialization. */
    static std::vector<uint8_t> Expected(const Output& output, uint8_t format)
    {
        const std::vector<uint8_t> full = output.Serialized();
        if (format == OUTPUT_FORMAT_FULL) return full;
        const std::vector<uint8_t>& id = output.GetOutputID().vec();
        if (format == OUTPUT_FORMAT_ID) return id;
        // The 675-byte range proof sits before the 64-byte signature.
        std::vector<uint8_t> out(full.begin(), full.end() - 64 - 675);
        // The compact form puts the proof's hash in place of the proof. The copied prefix ends 64
        // + 675 = 739 bytes before the end of the full form; then come the hash and the last 64
        // bytes.
        const std::vector<uint8_t>& rp = output.GetRangeProof()->GetHash().vec();
        out.insert(out.end(), rp.begin(), rp.end());
        out.insert(out.end(), full.end() - 64, full.end());
        return out;
    }
};

// Leaves and outputs are filled in pairs, so entry i of one belongs to entry i of the other.
struct DecodedUtxos {
    uint256 block_hash;
    uint64_t start{0};
    uint8_t format{0};
    std::vector<uint64_t> leaves;
    std::vector<std::vector<uint8_t>> outputs;
    std::vector<uint256> hashes;
};

/** Reads "mwebutxos" given the expected output byte lengths in leaf order; fails on leftovers. */
DecodedUtxos DecodeUtxos(const SentMessage& msg, const std::vector<size_t>& lengths)
{
    // The outputs carry no length of their own on the wire, which is why the caller has to supply
    // the lengths; a wrong one shifts the reads that follow.
    CDataStream s(Span<const uint8_t>(msg.payload.data(), msg.payload.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    DecodedUtxos out;
    s >> out.block_hash;
    out.start = ReadCompactSize(s);
    s >> out.format;
    const uint64_t n = ReadCompactSize(s);
    EXPECT_EQ(n, lengths.size());
    // Bounded by both counts, so a reply announcing too many outputs cannot index past the end of
    // lengths.
    for (uint64_t i = 0; i < n && i < lengths.size(); i++) {
        out.leaves.push_back(ReadCompactSize(s));
        std::vector<uint8_t> bytes(lengths[i]);
        s.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
        out.outputs.push_back(std::move(bytes));
    }
    s >> out.hashes;
    EXPECT_TRUE(s.empty());
    return out;
}

} // namespace

TEST_F(net_mweb_serving_tests, LeafSetAsOfARecentBlock)
{
    // Depth 10: served as of B (9 leaves, leaf 0 spent, leaf 1 not yet spent).
    CNode* peer = Peer();
    GetData(peer, MSG_MWEB_LEAFSET, b_index->GetBlockHash());
    auto sent = Sent(peer);
    ASSERT_EQ(Types(sent), std::vector<std::string>{"mwebleafset"});
    const std::vector<unsigned char> expected = [&] {
        const uint256 hash = b_index->GetBlockHash();
        // After the block hash come the length 2 and one bit per leaf, highest bit first. 0x7f is
        // 0111 1111: leaf 0 spent, leaves 1 to 7 unspent. The top bit of 0x80 is leaf 8, and the
        // seven spare bits are zero.
        std::vector<unsigned char> p(hash.begin(), hash.end());
        p.insert(p.end(), {0x02, 0x7f, 0x80});
        return p;
    }();
    EXPECT_EQ(sent[0].payload, expected);
    EXPECT_FALSE(peer->fMarkedForDisconnect);

    // The tip needs no roll-back: leaf 1 is spent, the spend's change is leaf 9.
    GetData(peer, MSG_MWEB_LEAFSET, chain->Tip()->GetBlockHash());
    sent = Sent(peer);
    ASSERT_EQ(Types(sent), std::vector<std::string>{"mwebleafset"});
    // Skips the 32-byte block hash. 0x3f has the bits of leaves 0 and 1 clear, and 0xc0 sets those
    // of leaves 8 and 9.
    EXPECT_EQ(std::vector<unsigned char>(sent[0].payload.begin() + 32, sent[0].payload.end()),
              (std::vector<unsigned char>{0x02, 0x3f, 0xc0}));

    // Nothing was written back to the coins tip.
    GetData(peer, MSG_MWEB_LEAFSET, b_index->GetBlockHash());
    sent = Sent(peer);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, expected);
}

TEST_F(net_mweb_serving_tests, LeafSetAndUtxoRefusals)
{
    LogCapture log;
    LogCategoriesGuard net(RADuz::NET);
    const uint256 deep = b_index->pprev->GetBlockHash();
    const uint256 pre_mweb = WITH_LOCK(g_chain_mutex, return ChainActive()[regtest::MWEB_ACTIVATION_HEIGHT - 1]->GetBlockHash());
    struct Case {
        const char* name;
        std::function<void(CNode*)> request;
        NetPermissionFlag perms;
        const char* log_line;
        bool disconnect;
    };
    // NoBan saves the peer after a block that is too deep or a count that is too large, but not
    // after a segment that cannot be built, as the count 0 case shows. An unknown block is only
    // logged. The three start cases fail because leaf 0 is spent as of B, leaf 9 does not exist
    // there yet, and leaf 1 is spent at the tip.
    const std::vector<Case> cases{
        {"leafset depth 11", [&](CNode* n) { GetData(n, MSG_MWEB_LEAFSET, deep); }, NetPermissionFlag::None,
         "Ignore mweb leafset request below MAX_MWEB_LEAFSET_DEPTH threshold from peer=%d\n", true},
        {"leafset depth 11 noban", [&](CNode* n) { GetData(n, MSG_MWEB_LEAFSET, deep); }, NetPermissionFlag::NoBan,
         "Ignore mweb leafset request below MAX_MWEB_LEAFSET_DEPTH threshold from peer=%d\n", false},
        {"leafset unknown block", [&](CNode* n) { GetData(n, MSG_MWEB_LEAFSET, uint256::ONE); }, NetPermissionFlag::None,
         "Ignoring mweb leafset request from peer=%d because requested block hash is not in active chain\n", false},
        {"utxos depth 11", [&](CNode* n) { GetUtxos(n, deep, 0, 1, 0); }, NetPermissionFlag::None,
         "Ignore getmwebutxos below MAX_MWEB_LEAFSET_DEPTH threshold from peer=%d\n", true},
        {"utxos 4097", [&](CNode* n) { GetUtxos(n, b_index->GetBlockHash(), 2, 4097, 0); }, NetPermissionFlag::None,
         "getmwebutxos num_requested 4097 > 4096, disconnect peer=%d\n", true},
        {"utxos 4097 noban", [&](CNode* n) { GetUtxos(n, b_index->GetBlockHash(), 2, 4097, 0); }, NetPermissionFlag::NoBan,
         "getmwebutxos num_requested 4097 > 4096, disconnect peer=%d\n", false},
        {"utxos format 3", [&](CNode* n) { GetUtxos(n, b_index->GetBlockHash(), 2, 1, 3); }, NetPermissionFlag::None,
         "getmwebutxos output_format 3 not supported, disconnect peer=%d\n", true},
        {"utxos count 0 noban", [&](CNode* n) { GetUtxos(n, b_index->GetBlockHash(), 2, 0, 0); }, NetPermissionFlag::NoBan,
         "Could not build segment requested by getmwebutxos from peer=%d\n", true},
        {"utxos spent start", [&](CNode* n) { GetUtxos(n, b_index->GetBlockHash(), 0, 10, 0); }, NetPermissionFlag::None,
         "Could not build segment requested by getmwebutxos from peer=%d\n", true},
        {"utxos start beyond the leaves", [&](CNode* n) { GetUtxos(n, b_index->GetBlockHash(), 9, 10, 0); },
         NetPermissionFlag::None, "Could not build segment requested by getmwebutxos from peer=%d\n", true},
        {"utxos leaf spent at the tip", [&](CNode* n) { GetUtxos(n, chain->Tip()->GetBlockHash(), 1, 10, 0); },
         NetPermissionFlag::None, "Could not build segment requested by getmwebutxos from peer=%d\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNode* node = Peer(c.perms);
        c.request(node);
        EXPECT_TRUE(Sent(node).empty());
        EXPECT_EQ(node->fMarkedForDisconnect, c.disconnect);
        EXPECT_TRUE(log.Contains(strprintf(c.log_line, node->nNodeId)));
    }

    // A "mwebheader" item for a block without MWEB data is dropped silently; so is one before MWEB.
    CNode* node = Peer();
    GetData(node, MSG_MWEB_HEADER, pre_mweb);
    EXPECT_TRUE(Sent(node).empty());
    EXPECT_FALSE(node->fMarkedForDisconnect);

    // A start index above the CompactSize range is a malformed message.
    std::vector<unsigned char> payload = Payload(PROTOCOL_VERSION, b_index->GetBlockHash());
    // 0xfe announces a four-byte little-endian number, here 0x02000001, one above the largest size
    // the reader accepts. The remaining bytes are a count of 1 and format 0, so the start index
    // alone is at fault.
    payload.insert(payload.end(), {0xfe, 0x01, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00});
    EXPECT_THROW(Deliver(node, NetMsgType::GETMWEBUTXOS, payload), std::ios_base::failure);
}

TEST_F(net_mweb_serving_tests, UtxoRunsInEveryForm)
{
    for (const uint8_t format : {OUTPUT_FORMAT_FULL, OUTPUT_FORMAT_ID, OUTPUT_FORMAT_COMPACT}) {
        SCOPED_TRACE(int(format));
        // 4096 is accepted; the run ends with the MMR: leaves 2-8 as of B.
        CNode* peer = Peer();
        // Asking for more than exists is no error: 4096 outputs wanted from leaf 2 give the seven
        // leaves 2 to 8.
        GetUtxos(peer, b_index->GetBlockHash(), 2, MAX_MWEB_UTXOS_PER_REQUEST, format);
        auto sent = Sent(peer);
        ASSERT_EQ(Types(sent), std::vector<std::string>{"mwebutxos"});
        std::vector<size_t> lengths;
        for (size_t i = 1; i < 8; i++) lengths.push_back(Expected(b_outputs[i], format).size());
        const DecodedUtxos got = DecodeUtxos(sent[0], lengths);
        EXPECT_EQ(got.block_hash, b_index->GetBlockHash());
        EXPECT_EQ(got.start, 2u);
        EXPECT_EQ(got.format, format);
        // Here i indexes b_outputs, so the leaf is i + 1 and the reply entry is i - 1: i = 1 is
        // leaf 2 in entry 0.
        for (size_t i = 1; i < 8; i++) {
            EXPECT_EQ(got.leaves[i - 1], i + 1);
            EXPECT_EQ(got.outputs[i - 1], Expected(b_outputs[i], format));
        }
        EXPECT_FALSE(got.hashes.empty());
        EXPECT_FALSE(peer->fMarkedForDisconnect);

        // Two outputs from leaf 1 (unspent as of B, spent at the tip); the reply echoes the start.
        GetUtxos(peer, b_index->GetBlockHash(), 1, 2, format);
        sent = Sent(peer);
        ASSERT_EQ(sent.size(), 1u);
        const DecodedUtxos two = DecodeUtxos(sent[0], {Expected(b_outputs[0], format).size(), Expected(b_outputs[1], format).size()});
        EXPECT_EQ(two.start, 1u);
        EXPECT_EQ(two.leaves, (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(two.outputs[0], Expected(b_outputs[0], format));
    }
}

TEST_F(net_mweb_serving_tests, MwebHeaderProvesTheHogEx)
{
    CBlock block;
    ASSERT_TRUE(ReadBlockFromDisk(block, b_index, chain->Params().GetConsensus()));
    CNode* peer = Peer();
    GetData(peer, MSG_MWEB_HEADER, b_index->GetBlockHash());
    const auto sent = Sent(peer);
    ASSERT_EQ(Types(sent), std::vector<std::string>{"mwebheader"});
    CMerkleBlockWithMWEB reply = Decode<CMerkleBlockWithMWEB>(sent[0]);

    EXPECT_EQ(reply.merkle_proof.blockHeader.GetHash(), b_index->GetBlockHash());
    std::vector<uint256> matched;
    std::vector<unsigned int> positions;
    // Rebuilds the root from the partial tree and collects the marked transactions; the proof
    // holds if that root is the block's.
    EXPECT_EQ(reply.merkle_proof.partialTree.ExtractMatchedTxids(matched, positions), block.hashMerkleRoot);
    ASSERT_EQ(matched.size(), 1u);
    // The HogEx is the last transaction of the block, so with n transactions its position is n -
    // 1.
    EXPECT_EQ(matched[0], block.vtx.back()->GetHash());
    EXPECT_EQ(positions[0], block.vtx.size() - 1);
    ASSERT_TRUE(reply.hogex);
    // Ties the full transaction in the reply to the proven id; without this the proof could be
    // about another transaction.
    EXPECT_EQ(reply.hogex->GetHash(), matched[0]);
    EXPECT_TRUE(reply.hogex->IsHogExTransaction());
    ASSERT_TRUE(reply.mweb_header);
    EXPECT_EQ(reply.mweb_header->GetHash(), block.mweb_extension->GetHash());
    EXPECT_EQ(reply.mweb_header->GetHeight(), b_index->nHeight);
}
