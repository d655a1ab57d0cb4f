// Writes the seed corpora of the peer-input targets (process_message,
// p2p_transport, block_check, compact_block) from our own serializations:
// the blocks and transactions of the regtest chain those targets use, and
// the messages a peer sends about them. Seeds follow FuzzedDataProvider's
// layout (byte strings from the front, integers from the back), mirroring
// the order in which each target consumes its input. It also writes the
// seeds that hold valid MWEB transactions and blocks (with their range
// proofs) for the serialization targets (block, transaction, mweb_block,
// mweb_transaction).
// Everything is written the same each time but the MWEB seeds: MWEB
// outputs carry fresh random blinding.
//
//   ninja -C build-fuzz gen_peer_seeds
//   build-fuzz/src/test/fuzz/gen_peer_seeds src/test/fuzz/corpus
#include <test/fuzz/peer_chain.h>

#include <blockencodings.h>
#include <bloom.h>
#include <chain.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <consensus/merkle.h>
#include <hash.h>
#include <logging.h>
#include <net.h>
#include <net_mweb_serving.h>
#include <node/blockstorage.h>
#include <protocol.h>
#include <script/standard.h>
#include <streams.h>
#include <test/util/ecc.h>
#include <test/util/net.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <validation.h>
#include <version.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

/** Builds an input the way FuzzedDataProvider takes it apart. */
class ProviderInput
{
public:
    /** A value read by ConsumeIntegralInRange(min, max) (ConsumeBool is the range 0..255, low bit). */
    void Int(uint64_t min, uint64_t max, uint64_t value)
    {
        // The upper bound is inclusive. A value outside the range could not come back from the
        // provider unchanged, so the generator stops here; this also catches sizes and positions
        // that callers pass in unchecked.
        if (value < min || value > max) throw std::logic_error("value out of range");
        const uint64_t range = max - min;
        const uint64_t r = value - min;
        // Counts the bytes the range needs, not the value: 0..255 takes one, 0..0xffff two, and a
        // range of a single value none. The n < 8 test comes first so that a full 64-bit range
        // does not shift by 64.
        size_t n = 0;
        while (n < 8 && (range >> (8 * n)) > 0) ++n;
        // High byte first, since the provider shifts in bytes from the end of the input. Int(0,
        // 0xffff, 3) pushes 00 03, which Finish reverses to 03 00; the provider then reads 00, 03
        // and gets 3.
        for (size_t k = 0; k < n; ++k) m_back.push_back(uint8_t(r >> (8 * (n - 1 - k))));
    }
    void Bool(bool b) { Int(0, 255, b ? 1 : 0); }
    /** A value read by ConsumeIntegral<int32_t>(). */
    void Int32(int32_t value) { Int(0, 0xffffffff, uint64_t(int64_t(value) - INT32_MIN)); }
    /** A string read by ConsumeRandomLengthString: backslashes doubled, ended by a backslash and another byte. */
    void String(const Bytes& s)
    {
        // The bytes a\b go out as a\\b\x. An undoubled backslash could end the string early, and
        // without the closing pair the reader would run on into the front bytes that follow.
        for (unsigned char c : s) {
            m_front.push_back(c);
            if (c == '\\') m_front.push_back('\\');
        }
        m_front.push_back('\\');
        m_front.push_back('x');
    }
    void String(const std::string& s) { String(Bytes(s.begin(), s.end())); }
    /** Bytes read by ConsumeBytes(n). */
    void Raw(const Bytes& b) { m_front.insert(m_front.end(), b.begin(), b.end()); }

    // Reverses the integers so that the first one written becomes the last byte of the input,
    // where the provider starts; the front bytes keep their order.
    Bytes Finish() const
    {
        Bytes out = m_front;
        out.insert(out.end(), m_back.rbegin(), m_back.rend());
        return out;
    }

private:
    Bytes m_front;
    // Integer bytes in the order the provider consumes them. They are kept apart from m_front, so
    // the order of calls matters within each of the two sequences, not between them.
    Bytes m_back;
};

// Serializes the arguments one after another with nothing between them. The width follows each
// argument's type, which is why callers spell out uint64_t(2) or uint8_t(0); version can also
// carry serialization flags.
template <typename... Args>
Bytes Ser(int version, const Args&... args)
{
    Bytes out;
    CVectorWriter(STREAM_TYPE_NETWORK, version, out, 0, args...);
    return out;
}

// Creates the target's folder when needed and replaces a seed of the same name, so a rerun updates
// the corpus in place.
void Write(const fs::path& root, const std::string& target, const std::string& name, const Bytes& bytes)
{
    const fs::path dir = root / target;
    fs::create_directories(dir);
    std::ofstream file(dir / name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A failed open keeps the stream in a failed state through the write, so this test catches it
    // too.
    if (!file) throw std::runtime_error("cannot write " + fs::PathToString(dir / name));
}

// ----- process_message -----

/** Table positions, as in the target. */
enum PeerType { INBOUND = 0, OUTBOUND = 1, MANUAL = 2, FEELER = 3, BLOCK_RELAY = 4, ADDR_FETCH = 5 };
// These numbers go into the input as they stand, within the range 0..7 used in
// ScenarioWriter::Peer; a further entry would need that range widened.
enum Perm { PERM_NONE = 0, PERM_NOBAN = 1, PERM_RELAY = 2, PERM_FORCERELAY = 3, PERM_MEMPOOL = 4, PERM_BLOOM = 5, PERM_ADDR = 6, PERM_ALL = 7 };
enum OurServices { OURS_MWEB = 0, OURS_BLOOM = 1, OURS_WITNESS = 2, OURS_NETWORK = 3 };

// The defaults describe an outbound peer whose handshake is already done. The numbers must fit the
// ranges in ScenarioWriter::Peer, and the fields after handshake are written only when it is true.
struct PeerSpec {
    int type{OUTBOUND};
    int addr{0};
    int perm{PERM_NONE};
    bool handshake{true};
    int version{0};  // PROTOCOL_VERSION
    int services{0}; // network, witness, MWEB
    int start_height{0};
    bool relay{true};
    bool wtxid_relay{true};
    bool addr_v2{false};
};

struct Scenario {
    bool ibd{false};
    bool listen{false};
    int ours{OURS_MWEB};
    std::vector<PeerSpec> peers;
    ProviderInput steps;
    size_t peer_count{0};
};

// Writes a process_message input: the node's state and starting peers in the constructor, then one
// step per call. A step begins with its action number in 0..15, followed by its operands. The
// calls chain, and their order is the order of the steps.
class ScenarioWriter
{
public:
    ScenarioWriter(bool ibd, bool listen, int ours, std::vector<PeerSpec> peers)
    {
        m_in.Int(0, 7, ibd ? 0 : 1);
        m_in.Bool(listen);
        m_in.Int(0, 3, ours);
        // One to three starting peers; an empty or longer list makes Int throw.
        m_in.Int(1, 3, peers.size());
        for (const PeerSpec& p : peers) Peer(p);
    }
    /** A message from the peer at that position. */
    ScenarioWriter& Msg(size_t peer, const std::string& type, const Bytes& payload)
    {
        const std::vector<std::string>& types = AllMessageTypes();
        m_in.Int(0, 15, 0);
        // The range follows the number of peers added so far. With a single peer it is 0..0 and
        // takes no byte; a position without a peer throws.
        m_in.Int(0, m_count - 1, peer);
        const auto it = std::find(types.begin(), types.end(), type);
        // A name outside the table gives the index types.size(), one past the last entry, and the
        // range includes it for that reason; the name then follows as a string ahead of the
        // payload.
        m_in.Int(0, types.size(), it - types.begin());
        if (it == types.end()) m_in.String(type);
        m_in.String(payload);
        return *this;
    }
    ScenarioWriter& Send(size_t peer)
    {
        m_in.Int(0, 15, 10);
        m_in.Int(0, m_count - 1, peer);
        return *this;
    }
    ScenarioWriter& EvictionCheck()
    {
        m_in.Int(0, 15, 11);
        return *this;
    }
    ScenarioWriter& Drop()
    {
        m_in.Int(0, 15, 12);
        return *this;
    }
    ScenarioWriter& Wait(int64_t seconds)
    {
        // Up to 90 seconds goes out as action 13 with a one-byte amount, longer waits as action 14
        // with three bytes: Wait(10) becomes 13, 10 and Wait(1200) becomes 14, 1200. More than
        // 259200 seconds, three days, throws.
        if (seconds <= 90) {
            m_in.Int(0, 15, 13);
            m_in.Int(0, 90, seconds);
        } else {
            m_in.Int(0, 15, 14);
            m_in.Int(0, 3 * 24 * 3600, seconds);
        }
        return *this;
    }
    ScenarioWriter& NewPeer(const PeerSpec& p)
    {
        // The new peer takes the next position: after two starting peers it is number 2.
        m_in.Int(0, 15, 15);
        Peer(p);
        return *this;
    }
    Bytes Finish() const { return m_in.Finish(); }

private:
    void Peer(const PeerSpec& p)
    {
        m_in.Int(0, 5, p.type);
        m_in.Int(0, 4, p.addr);
        m_in.Int(0, 7, p.perm);
        m_in.Int(0, 7, p.handshake ? 1 : 0);
        // These six fields are left out for a peer without a finished handshake. Writing them
        // anyway would shift the integers that come after.
        if (p.handshake) {
            m_in.Int(0, 6, p.version);
            m_in.Int(0, 4, p.services);
            m_in.Int(0, 200, p.start_height);
            m_in.Bool(p.relay);
            m_in.Bool(p.wtxid_relay);
            m_in.Bool(p.addr_v2);
        }
        ++m_count;
    }

    ProviderInput m_in;
    size_t m_count{0};
};

Bytes VersionPayload(uint64_t nonce)
{
    // The order is that of the version message: version, services, time, two addresses, nonce,
    // user agent, start height and relay flag. The time is fixed to keep the bytes the same
    // between runs.
    return Ser(HANDSHAKE_SER_VERSION, int32_t(PROTOCOL_VERSION), uint64_t(NODE_NETWORK | NODE_WITNESS | NODE_MWEB),
               int64_t(1700000000), CAddress(), CAddress(), nonce, std::string("/peer:1.0/"), int32_t(0), uint8_t(1));
}

// Reads the stored block back and throws on failure, so that no seed is made from an empty block.
CBlock BlockAt(const CBlockIndex* pindex)
{
    CBlock block;
    if (!ReadBlockFromDisk(block, pindex, Params().GetConsensus())) throw std::runtime_error("cannot read a block");
    return block;
}

CAddress Ipv4Address(const char* text, uint32_t time)
{
    CAddress addr(CService(AddrFromText(text), 9333), ServiceFlags(NODE_NETWORK | NODE_WITNESS));
    addr.nTime = time;
    return addr;
}

void WritePeerSeeds(const fs::path& root)
{
    regtest::RegtestHarness harness;
    // The seeds name blocks of this chain by hash, so they lead to known blocks only while the
    // target builds the same chain. It must be complete before the tip is taken below.
    peer_fuzz::BuildChain(harness);
    const int P = PROTOCOL_VERSION;

    const CBlockIndex* tip = harness.Tip();
    const CBlockIndex* spend_index;
    const CBlockIndex* genesis;
    CBlockLocator tip_locator, old_locator, genesis_locator;
    {
        // Index pointers and locators are gathered in one locked stretch; the block data is read
        // from disk after the lock is released.
        LOCK(g_chain_mutex);
        spend_index = ChainActive()[peer_fuzz::SPEND_HEIGHT];
        genesis = ChainActive().Genesis();
        tip_locator = ChainActive().BuildLocator(tip);
        // Starts 20 blocks below the tip, so that a getheaders with it has later headers to ask
        // for.
        old_locator = ChainActive().BuildLocator(ChainActive()[tip->nHeight - 20]);
        genesis_locator = ChainActive().BuildLocator(genesis);
    }
    const CBlock spend_block = BlockAt(spend_index);

    // Transactions valid on top of the chain: A spends a mature coinbase, B another, C spends B.
    const regtest::SpendableOutput coin_a = harness.TakeMatureCoinbase();
    // Pays 20000 less than the coin holds; the difference is the fee.
    const CTransaction tx_a(harness.Spend(coin_a, {CTxOut(coin_a.amount - 20000, harness.KeyScript())}));
    const regtest::SpendableOutput coin_b = harness.TakeMatureCoinbase();
    const CTransaction tx_b(harness.Spend(coin_b, {CTxOut(coin_b.amount - 20000, harness.KeyScript())}));
    // Output 0 of B described by hand, since B is in no block. C therefore depends on B being
    // known first, which the orphan seed uses.
    const regtest::SpendableOutput out_b{COutPoint(tx_b.GetHash(), 0), tx_b.vout[0].nValue, 0};
    const CTransaction tx_c(harness.Spend(out_b, {CTxOut(out_b.amount - 20000, harness.KeyScript())}));

    // The next block, holding A (not processed: the target's chain ends at the tip).
    regtest::BlockContents contents;
    contents.txs.push_back(CMutableTransaction(tx_a));
    // Equal to the fee tx_a leaves; it is the one transaction added to the block here.
    contents.fees = 20000;
    const CBlock next = harness.MakeBlock(contents);
    const CBlockHeaderAndShortTxIDs next_cmpct(next, true, 0x1234);
    BlockTxnResponse next_txn;
    next_txn.blockhash = next.GetHash();
    // Index 0 is the coinbase, which a compact block carries in full, so the answer holds just A.
    next_txn.txn = {next.vtx[1]};

    const PeerSpec outbound;
    PeerSpec inbound;
    inbound.type = INBOUND;
    inbound.addr = 1;

    const auto inv = [](uint32_t type, const uint256& hash) { return std::vector<CInv>{CInv(type, hash)}; };

    // Header and block sync.
    Write(root, "process_message", "getheaders_getblocks",
          ScenarioWriter(false, false, OURS_MWEB, {inbound})
              .Msg(0, NetMsgType::GETHEADERS, Ser(P, old_locator, uint256()))
              .Msg(0, NetMsgType::GETHEADERS, Ser(P, CBlockLocator(), spend_index->GetBlockHash()))
              .Msg(0, NetMsgType::GETBLOCKS, Ser(P, genesis_locator, uint256()))
              .Send(0)
              .Finish());
    // Asks for blocks in four inventory forms, then for transactions 0 and 1 of the spend block by
    // index.
    Write(root, "process_message", "getdata_blocks",
          ScenarioWriter(false, false, OURS_MWEB, {inbound})
              .Msg(0, NetMsgType::GETDATA,
                   Ser(P, std::vector<CInv>{CInv(MSG_WITNESS_BLOCK, spend_index->GetBlockHash()), CInv(MSG_BLOCK, tip->GetBlockHash()),
                                           CInv(MSG_CMPCT_BLOCK, tip->GetBlockHash()), CInv(MSG_MWEB_BLOCK, genesis->GetBlockHash())}))
              .Msg(0, NetMsgType::GETBLOCKTXN, Ser(P, BlockTxnRequest{spend_index->GetBlockHash(), {0, 1}}))
              .Send(0)
              .Finish());
    // The header goes as a block without transactions, because a headers message carries a zero
    // transaction count after each header. The full block follows it.
    Write(root, "process_message", "new_block_by_headers",
          ScenarioWriter(false, false, OURS_MWEB, {outbound})
              .Msg(0, NetMsgType::SENDHEADERS, {})
              .Msg(0, NetMsgType::HEADERS, Ser(P, std::vector<CBlock>{CBlock(next.GetBlockHeader())}))
              .Msg(0, NetMsgType::BLOCK, Ser(P, next))
              .Send(0)
              .Finish());
    // The announced block is left undelivered, and 1200 seconds pass before the second Send.
    Write(root, "process_message", "inv_block",
          ScenarioWriter(false, false, OURS_MWEB, {outbound})
              .Msg(0, NetMsgType::INV, Ser(P, inv(MSG_BLOCK, next.GetHash())))
              .Send(0)
              .Wait(1200)
              .Send(0)
              .Finish());
    // A arrives as a loose transaction first, so the compact block can be completed without a
    // blocktxn message. Version 2 is paired with the form without MWEB data.
    Write(root, "process_message", "cmpctblock_from_mempool",
          ScenarioWriter(false, false, OURS_MWEB, {outbound})
              .Msg(0, NetMsgType::SENDCMPCT, Ser(P, true, uint64_t(2)))
              .Msg(0, NetMsgType::TX, Ser(P, tx_a))
              .Msg(0, NetMsgType::CMPCTBLOCK, Ser(P | SERIALIZE_WITHOUT_MWEB, next_cmpct))
              .Send(0)
              .Finish());
    // Here A is not sent beforehand, so the blocktxn message supplies it. Version 3 is paired with
    // the compact block serialized without the flag that drops MWEB data.
    Write(root, "process_message", "cmpctblock_blocktxn",
          ScenarioWriter(false, false, OURS_MWEB, {outbound})
              .Msg(0, NetMsgType::SENDCMPCT, Ser(P, true, uint64_t(3)))
              .Msg(0, NetMsgType::CMPCTBLOCK, Ser(P, next_cmpct))
              .Msg(0, NetMsgType::BLOCKTXN, Ser(P, next_txn))
              .Send(0)
              .Finish());

    // Transactions: relay, orphans, the mempool request, announcements.
    PeerSpec mempool_peer = inbound;
    mempool_peer.perm = PERM_MEMPOOL;
    // C comes before its parent B and is an orphan until B arrives. The second peer then asks for
    // the mempool, and for C by witness id; its notfound names A, which this scenario does not
    // send.
    Write(root, "process_message", "tx_orphan_mempool",
          ScenarioWriter(false, false, OURS_MWEB, {outbound, mempool_peer})
              .Msg(0, NetMsgType::TX, Ser(P, tx_c))
              .Msg(0, NetMsgType::TX, Ser(P, tx_b))
              .Msg(1, NetMsgType::MEMPOOL, {})
              .Wait(10)
              .Send(1)
              .Msg(1, NetMsgType::GETDATA, Ser(P, inv(MSG_WTX, tx_c.GetWitnessTxid())))
              .Msg(1, NetMsgType::NOTFOUND, Ser(P, inv(MSG_WTX, tx_a.GetWitnessTxid())))
              .Finish());
    PeerSpec txid_peer = inbound;
    // Without wtxid relay the peer announces A by txid, hence MSG_TX and GetHash in its inv.
    txid_peer.wtxid_relay = false;
    Write(root, "process_message", "tx_inv_request",
          ScenarioWriter(false, false, OURS_MWEB, {outbound, txid_peer})
              .Msg(1, NetMsgType::INV, Ser(P, inv(MSG_TX, tx_a.GetHash())))
              .Wait(10)
              .Send(1)
              .Msg(1, NetMsgType::TX, Ser(P, tx_a))
              .Wait(10)
              .Send(0)
              .Msg(0, NetMsgType::FEEFILTER, Ser(P, int64_t(1000)))
              .Finish());

    // Address relay, with a hand-made handshake that asks for the second version.
    PeerSpec bare = inbound;
    // Leaves the handshake fields out, so the messages of the seed perform it themselves. There
    // wtxidrelay and sendaddrv2 have to stand between version and verack.
    bare.handshake = false;
    // Network 4 of BIP155 is Tor version 3, whose address is a 32-byte key. That does not fit the
    // 16 bytes of the older address format, so it travels in addrv2 with the stream flag set.
    const CNetAddr onion = AddrFromBIP155(4, Bytes(32, 0x42));
    CAddress onion_addr(CService(onion, 9333), NODE_NETWORK);
    onion_addr.nTime = 1700000000;
    Write(root, "process_message", "addr_handshake",
          ScenarioWriter(false, true, OURS_MWEB, {bare, outbound})
              .Msg(0, NetMsgType::VERSION, VersionPayload(0x99))
              .Msg(0, NetMsgType::WTXIDRELAY, {})
              .Msg(0, NetMsgType::SENDADDRV2, {})
              .Msg(0, NetMsgType::VERACK, {})
              .Msg(0, NetMsgType::GETADDR, {})
              .Msg(0, NetMsgType::ADDRV2, Ser(P | ADDR_V2_STREAM_FLAG, std::vector<CAddress>{onion_addr, Ipv4Address("9.9.9.9", 1700000000)}))
              .Msg(1, NetMsgType::ADDR, Ser(P, std::vector<CAddress>{Ipv4Address("1.1.1.1", 1700000000), Ipv4Address("2.2.2.2", 1700000000)}))
              .Wait(3600)
              .Send(0)
              .Send(1)
              .Finish());

    // Bloom filters and filtered blocks (the node offers the bloom service).
    CPeerBloomFilter filter(10, 0.01, 7, BLOOM_UPDATE_ALL);
    // Puts the id of the block's second transaction in the filter, so the filtered block requested
    // below has a match.
    filter.InsertBytes(MakeUCharSpan(spend_block.vtx[1]->GetHash()));
    Write(root, "process_message", "bloom_filtered_block",
          ScenarioWriter(false, false, OURS_BLOOM, {inbound})
              .Msg(0, NetMsgType::FILTERLOAD, Ser(P, filter))
              .Msg(0, NetMsgType::FILTERADD, Ser(P, Bytes(20, 0x11)))
              .Msg(0, NetMsgType::GETDATA, Ser(P, inv(MSG_FILTERED_BLOCK, spend_index->GetBlockHash())))
              .Msg(0, NetMsgType::FILTERCLEAR, {})
              .Finish());

    // Filter and MWEB serving requests, ping and pong.
    GetMwebUtxosRequest utxos;
    utxos.block_hash = tip->GetBlockHash();
    utxos.num_requested = 10;
    // Three peers with the same description share the filter requests: checkpoints go to the
    // first, filter headers to the second, filters to the third.
    Write(root, "process_message", "serving_ping",
          ScenarioWriter(false, false, OURS_MWEB, {inbound, inbound, inbound})
              .Msg(0, NetMsgType::PING, Ser(P, uint64_t(77)))
              .Msg(0, NetMsgType::PONG, Ser(P, uint64_t(78)))
              .Msg(0, "alert", Bytes(10, 0))
              .Msg(0, NetMsgType::GETMWEBUTXOS, Ser(P, utxos))
              .Msg(0, NetMsgType::GETCFCHECKPT, Ser(P, uint8_t(0), tip->GetBlockHash()))
              .Msg(1, NetMsgType::GETCFHEADERS, Ser(P, uint8_t(0), uint32_t(1), tip->GetBlockHash()))
              .Msg(2, NetMsgType::GETCFILTERS, Ser(P, uint8_t(0), uint32_t(0), tip->GetBlockHash()))
              .Finish());

    // Timers: pings, header-sync and stalling timeouts, eviction, peers coming and going.
    PeerSpec block_relay = outbound;
    block_relay.type = BLOCK_RELAY;
    PeerSpec feeler = outbound;
    feeler.type = FEELER;
    // The feeler joins as peer 2. The last wait, 172800 seconds, stays under the three-day limit
    // of Wait.
    Write(root, "process_message", "timers_and_peers",
          ScenarioWriter(false, false, OURS_MWEB, {outbound, block_relay})
              .Send(0)
              .Send(1)
              .Wait(1500)
              .Send(0)
              .EvictionCheck()
              .NewPeer(feeler)
              .Drop()
              .Wait(2 * 24 * 3600)
              .Send(0)
              .Finish());
    Write(root, "process_message", "ibd_headers",
          ScenarioWriter(true, false, OURS_MWEB, {outbound})
              .Send(0)
              .Msg(0, NetMsgType::HEADERS, Ser(P, std::vector<CBlock>{CBlock(next.GetBlockHeader())}))
              .Msg(0, NetMsgType::GETHEADERS, Ser(P, tip_locator, uint256()))
              .Send(0)
              .Finish());

    // compact_block, from bytes (mode 0): a real compact block without and with its MWEB flag.
    {
        ProviderInput in;
        in.Int(0, 2, 0);
        // True is paired with bytes written without MWEB data; WriteMwebSeeds writes false for the
        // form that keeps it.
        in.Bool(true);
        const Bytes bytes = Ser(P | SERIALIZE_WITHOUT_MWEB, next_cmpct);
        // The length goes to the back and the bytes to the front. A compact block over 16384 bytes
        // would throw here.
        in.Int(0, 1 << 14, bytes.size());
        in.Raw(bytes);
        Write(root, "compact_block", "record_next_block", in.Finish());
    }
    // block_check: the chain's blocks (regtest rules, first byte 0).
    for (const auto& [name, block] : {std::pair<std::string, CBlock>{"genesis", BlockAt(genesis)},
                                      std::pair<std::string, CBlock>{"with_spend", spend_block},
                                      std::pair<std::string, CBlock>{"next", next}}) {
        // The braces make one byte of value 0, not an empty vector. The block follows it directly,
        // without the provider's layout.
        Bytes bytes{0};
        const Bytes ser = Ser(P, block);
        bytes.insert(bytes.end(), ser.begin(), ser.end());
        Write(root, "block_check", name, bytes);
    }
}

// ----- compact_block (structured modes) -----

void WriteCompactSeeds(const fs::path& root)
{
    // Mode 1: a block of known transactions described honestly, answered truthfully.
    {
        ProviderInput in;
        in.Int(0, 2, 1);
        in.Int32(0x20000000);                      // version
        in.Int(0, ~uint64_t{0} >> 32, 1600000000); // time
        in.Int(0, ~uint64_t{0} >> 32, 5);          // nonce
        in.Int(0, 0xffff, 3);                      // coinbase tag
        // Must equal the number of picks in the loop below; the five prefill values after the
        // nonce match it too.
        in.Int(0, 10, 5);                          // transactions
        for (int k : {0, 2, 7, 8, 3}) in.Int(0, 9, k);
        in.Int(0, ~uint64_t{0}, 0x0123456789abcdefULL); // short-id nonce
        for (int prefill : {3, 0, 3, 3, 0}) in.Int(0, 3, prefill);
        in.Int(0, 4, 2); // extras
        in.Int(0, 7, 1);
        in.Int(0, 255, 7);
        in.Int(0, 7, 1);
        in.Int(0, 255, 8);
        in.Bool(true); // truthful answer
        Write(root, "compact_block", "honest_block", in.Finish());
    }
    // Mode 2: arbitrary short ids (some of known transactions) and prefilled positions.
    {
        ProviderInput in;
        in.Int(0, 2, 2);
        in.Int32(0x20000000);
        in.Int(0, ~uint64_t{0} >> 32, 1600000000);
        in.Int(0, ~uint64_t{0} >> 32, 9);
        in.Int(0, ~uint64_t{0}, 42); // nonce
        in.Int(0, 40, 4);
        // Four entries, each a flag and a number: true is followed by a one-byte pick, false by a
        // 48-bit short id, which takes six bytes.
        in.Bool(true);
        in.Int(0, 255, 1);
        in.Bool(false);
        in.Int(0, 0xffffffffffffULL, 0x1111);
        in.Bool(true);
        in.Int(0, 255, 4);
        in.Bool(true);
        in.Int(0, 255, 9);
        in.Int(0, 8, 2); // prefilled
        // Two entries of three values each: position, flag and pick.
        in.Int(0, 0xffff, 0);
        in.Bool(true);
        in.Int(0, 255, 2);
        in.Int(0, 0xffff, 1);
        in.Bool(true);
        in.Int(0, 255, 5);
        in.Int(0, 4, 0); // no extras
        in.Bool(true);   // with the mempool
        in.Int(0, 3, 1); // as many answers as missing slots
        for (int k : {1, 4}) {
            in.Bool(true);
            in.Int(0, 255, k);
        }
        Write(root, "compact_block", "arbitrary_ids", in.Finish());
    }
}

// ----- p2p_transport -----

Bytes Frame(const std::string& type, const Bytes& payload)
{
    CSerializedMessage msg{type, payload};
    Bytes bytes;
    // The header holds the payload's length and checksum, so it is built from the finished
    // payload, which is then appended behind it.
    V1TransportSerializer().BuildHeader(msg, bytes);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

void WriteTransportSeeds(const fs::path& root)
{
    // Has to precede the Frame calls, whose headers carry the start bytes of the selected network.
    SelectChainParams(CBaseChainParams::MAIN); // the target reads the main network's start bytes
    const std::vector<std::string>& types = AllMessageTypes();
    // A name missing from the table gives types.size(), which the range ending at types.size() - 1
    // below rejects with a throw.
    const auto index_of = [&](const std::string& t) { return uint64_t(std::find(types.begin(), types.end(), t) - types.begin()); };
    {
        ProviderInput in;
        in.Bool(true);
        in.Int(1, 1 << 12, 7);
        in.Int(0, ~uint64_t{0}, 12345);
        for (const auto& [type, payload] : {std::pair<std::string, Bytes>{NetMsgType::VERSION, VersionPayload(5)},
                                            std::pair<std::string, Bytes>{NetMsgType::VERACK, {}},
                                            std::pair<std::string, Bytes>{NetMsgType::PING, Ser(PROTOCOL_VERSION, uint64_t(9))}}) {
            in.Bool(true);
            in.Int(0, types.size() - 1, index_of(type));
            // The payload is stored without a header, its length among the integers. VERACK has
            // length 0 and adds no front bytes.
            in.Int(0, 2000, payload.size());
            in.Raw(payload);
        }
        Write(root, "p2p_transport", "well_framed", in.Finish());
    }
    {
        // A good frame, one with a bad checksum, one with a bad type, a good one, then an oversized length.
        Bytes stream = Frame(NetMsgType::PING, Ser(PROTOCOL_VERSION, uint64_t(1)));
        Bytes bad_sum = Frame(NetMsgType::PONG, Ser(PROTOCOL_VERSION, uint64_t(2)));
        // Flipping one bit is enough for the checksum to disagree with the payload.
        bad_sum[CMessageHeader::CHECKSUM_OFFSET] ^= 1;
        Bytes bad_type = Frame("ping", {});
        // The type field is 12 bytes, padded with zeros. "ping" fills bytes 0 to 3, so an x at
        // byte 6 stands after the padding has begun and makes the type malformed; the checksum
        // covers the payload alone and still matches.
        bad_type[CMessageHeader::MESSAGE_START_SIZE + 6] = 'x';
        const Bytes good = Frame(NetMsgType::GETADDR, {});
        Bytes oversized = Frame(NetMsgType::BLOCK, {});
        // One more than the length limit, in the little-endian order of the header. No payload
        // backs it, so this frame goes last in the stream.
        WriteLE32(oversized.data() + CMessageHeader::MESSAGE_SIZE_OFFSET, MAX_PROTOCOL_MESSAGE_LENGTH + 1);
        for (const Bytes& part : {bad_sum, bad_type, good, oversized}) stream.insert(stream.end(), part.begin(), part.end());
        ProviderInput in;
        in.Bool(false);
        in.Int(1, 1 << 12, 30);
        in.Int(0, ~uint64_t{0}, 99);
        in.Bool(false); // the stream carries its own start bytes
        in.Int(0, 1 << 16, stream.size());
        in.Raw(stream);
        Write(root, "p2p_transport", "frames_good_and_bad", in.Finish());
    }
}

// ----- block_check, compact_block and the serialization targets: MWEB blocks and transactions -----

void WriteMwebSeeds(const fs::path& root)
{
    regtest::RegtestHarness harness;
    // Mines one block past activation, so the first MWEB block read below lies under the tip.
    harness.MineTo(regtest::MWEB_ACTIVATION_HEIGHT + 1);
    // The first MWEB block: a peg-in, its HogEx and an extension block with a transaction.
    const CBlock block = BlockAt(WITH_LOCK(g_chain_mutex, return ChainActive()[regtest::MWEB_ACTIVATION_HEIGHT]));
    Bytes bytes{0};
    const Bytes ser = Ser(PROTOCOL_VERSION, block);
    bytes.insert(bytes.end(), ser.begin(), ser.end());
    Write(root, "block_check", "mweb", bytes);

    ProviderInput in;
    in.Int(0, 2, 0);
    in.Bool(false);
    const Bytes cmpct = Ser(PROTOCOL_VERSION, CBlockHeaderAndShortTxIDs(block, true, 7));
    in.Int(0, 1 << 14, cmpct.size());
    in.Raw(cmpct);
    Write(root, "compact_block", "record_mweb", in.Finish());

    // The serialization targets: the same block whole (after the target's version-flag byte) and its extension block;
    // MWEB transactions alone and inside transactions.
    Bytes flagged{0};
    flagged.insert(flagged.end(), ser.begin(), ser.end());
    Write(root, "block", "with_mweb", flagged);
    // Relies on the block having an extension block, which is why it is taken from the activation
    // height.
    Write(root, "mweb_block", "one_tx", Ser(PROTOCOL_VERSION, *block.mweb_extension));

    nodetest::TestWallet& wallet = harness.MwebWallet();
    const std::vector<nodetest::WalletCoin> coins = harness.MwebCoins();
    // The spend below takes coins[0], so an empty list has to stop here.
    if (coins.empty()) throw std::runtime_error("no MWEB coin to spend");
    std::vector<nodetest::WalletCoin> created;
    // Leaves 1000 of the coin's value as the fee.
    Write(root, "mweb_transaction", "spend", Ser(PROTOCOL_VERSION, *wallet.Pay({coins[0]}, {coins[0].value - 1000}, created)));
    constexpr CAmount PEGIN = 100000;
    // No coins go in: the value comes from the peg-in amount. The outputs take 60000 + 39000 =
    // 99000, which leaves 1000 of the 100000 for the fee.
    const mw::Transaction::CPtr pegin_two = wallet.Pay({}, {60000, 39000}, created, PEGIN);
    Write(root, "mweb_transaction", "pegin_two_outputs", Ser(PROTOCOL_VERSION, *pegin_two));

    // Has no transparent inputs or outputs, just the MWEB part.
    CMutableTransaction pure;
    pure.nVersion = 2;
    pure.mweb_transaction = pegin_two;
    Bytes tx_bytes{0};
    const Bytes pure_ser = Ser(PROTOCOL_VERSION, pure);
    tx_bytes.insert(tx_bytes.end(), pure_ser.begin(), pure_ser.end());
    Write(root, "transaction", "pure_mweb", tx_bytes);

    // A transparent spend into a peg-in output with the MWEB transaction that claims it.
    const mw::Transaction::CPtr claim = wallet.Pay({}, {60000, 39000}, created, PEGIN);
    // The output's script names the kernel of claim, and its value is the PEGIN amount given to
    // Pay, which ties the two halves together. The claim must therefore exist before the script is
    // made.
    CMutableTransaction pegin = harness.Spend(harness.TakeMatureCoinbase(), {CTxOut(PEGIN, PegInScriptFor(claim->GetKernels().front().GetKernelID()))});
    pegin.mweb_transaction = claim;
    // Resets the buffer to the single leading byte before the second transaction is appended.
    tx_bytes = {0};
    const Bytes pegin_ser = Ser(PROTOCOL_VERSION, pegin);
    tx_bytes.insert(tx_bytes.end(), pegin_ser.begin(), pegin_ser.end());
    Write(root, "transaction", "pegin", tx_bytes);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 1;
    }
    const fs::path root = fs::PathFromString(argv[1]);
    GetProcessLogger().StartLogging();
    SelectChainParams(CBaseChainParams::MAIN);
    // Needed before the writers below create keys and sign. Exceptions are not caught in main, so
    // a value out of range or a failed write ends the program, with the seeds written so far left
    // in place.
    EnsureEccStarted();
    WritePeerSeeds(root);
    WriteCompactSeeds(root);
    WriteTransportSeeds(root);
    WriteMwebSeeds(root);
    return 0;
}
