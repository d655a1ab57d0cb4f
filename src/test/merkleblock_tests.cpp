/*
 * Checks partial merkle trees, which prove the matched transactions of a block, from bit packing
 * up to whole proof blocks. Trees are built from ids and match flags or read from hand-laid wire
 * parts, then walked, and the root found is compared with one computed from the full list.
 * Malformed trees show as a null root, while truncated bytes already throw when read. The block
 * tests run the same walk on proofs made from a filter, a txid set or the HogEx.
 */
#include <bloom.h>
#include <consensus/merkle.h>
#include <hash.h>
#include <merkleblock.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <streams.h>
#include <test/util/mweb_fixtures.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <version.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using valtype = std::vector<unsigned char>;

// Only the low 16 bits of i enter, so ids are distinct for 0 to 65535: 1000 is 0x03e8 and sets the
// first bytes to 0xe8, 0x03. The fixed last byte keeps even Id(0) from being null, which would
// look like a failed extraction.
uint256 Id(int i)
{
    valtype bytes(32, 0);
    bytes[0] = static_cast<unsigned char>(i);
    bytes[1] = static_cast<unsigned char>(i >> 8);
    bytes[31] = 0x77;
    return uint256(bytes);
}

// Double SHA-256 over the 64 bytes of both children, left one first; swapping the arguments gives
// another parent.
uint256 Pair(const uint256& a, const uint256& b)
{
    uint256 out;
    CHash256().Write(Span<const unsigned char>(a.begin(), 32)).Write(Span<const unsigned char>(b.begin(), 32)).Finalize(Span<unsigned char>(out.begin(), 32));
    return out;
}

template <typename T>
valtype Bytes(const T& obj)
{
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << obj;
    return valtype(UCharCast(ss.data()), UCharCast(ss.data()) + ss.size());
}

// Digits follow the serialized byte order, so an id appears first byte first, not in the reversed
// form used to display hashes.
template <typename T>
std::string HexOf(const T& obj)
{
    const valtype bytes = Bytes(obj);
    return BytesToHex(bytes);
}

/** A tree read from its parts as they would come off the wire. */
CPartialMerkleTree ReadTree(uint32_t count, const std::vector<uint256>& hashes, const valtype& flag_bytes)
{
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << count << hashes << flag_bytes;
    CPartialMerkleTree tree;
    ss >> tree;
    // Leftover bytes would mean that the parts were laid out differently from what the tree reads,
    // and the case would then test something else.
    EXPECT_TRUE(ss.empty());
    return tree;
}

// The two lists run in parallel: ids[k] is the transaction at positions[k] in the block.
struct Extracted {
    uint256 root;
    std::vector<uint256> ids;
    std::vector<unsigned int> positions;
};

// Takes a non-const tree because a failed walk is remembered in it, which the repeated extraction
// in MalformedTrees relies on.
Extracted Extract(CPartialMerkleTree& tree)
{
    Extracted e;
    e.root = tree.ExtractMatchedTxids(e.ids, e.positions);
    return e;
}

TEST(MerkleBlockTest, SingleTransaction)
{
    CPartialMerkleTree tree({Id(1)}, {true});
    // 4-byte count, one hash, one flag byte with the single bit set.
    EXPECT_EQ(HexOf((tree)), "01000000" "01" + HexOf((Id(1))) + "0101");
    const Extracted e = Extract(tree);
    // With one transaction the leaf is the root, so nothing is hashed.
    EXPECT_EQ(e.root, Id(1));
    EXPECT_EQ(e.ids, std::vector<uint256>{Id(1)});
    EXPECT_EQ(e.positions, std::vector<unsigned int>{0});
}

// The walk is depth first: the root leads to a match (1), node (1,0) does not (0) and gives its
// hash, node (1,1) does (1), and the third leaf matches (1). Packed low bit first that is 1 + 4 +
// 8 = 0x0d.
TEST(MerkleBlockTest, ThirdOfThree)
{
    const std::vector<uint256> ids{Id(1), Id(2), Id(3)};
    CPartialMerkleTree tree(ids, {false, false, true});
    // Flags 1, 0, 1, 1 in one byte 0x0d; hashes node (1,0) then the third id.
    const uint256 node10 = Pair(Id(1), Id(2));
    // The third id has no sibling, so its parent hashes it with itself.
    const uint256 node11 = Pair(Id(3), Id(3));
    EXPECT_EQ(HexOf((tree)), "03000000" "02" + HexOf((node10)) + HexOf((Id(3))) + "010d");
    const Extracted e = Extract(tree);
    EXPECT_EQ(e.root, Pair(node10, node11));
    EXPECT_EQ(e.root, MerkleRootOfHashes(ids));
    EXPECT_EQ(e.ids, std::vector<uint256>{Id(3)});
    EXPECT_EQ(e.positions, std::vector<unsigned int>{2});
    EXPECT_EQ(tree.CalcHash(1, 1, ids), node11);
}

TEST(MerkleBlockTest, BuildReadExtractRoundTrip)
{
    // The fixed seed makes a failing size and density reproducible.
    std::mt19937 rng(42);
    // Sizes on and around powers of two cover full levels as well as levels whose last node has no
    // sibling.
    for (unsigned int n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 17u, 31u, 100u, 1000u}) {
        std::vector<uint256> ids;
        for (unsigned int i = 0; i < n; ++i) ids.push_back(Id(i + 1));
        const uint256 root = MerkleRootOfHashes(ids);
        for (unsigned int density : {0u, 1u, 3u, 50u, 100u}) {
            std::vector<bool> match;
            std::vector<uint256> want_ids;
            std::vector<unsigned int> want_pos;
            for (unsigned int i = 0; i < n; ++i) {
                // The density is a percentage: 0 matches nothing and 100 matches everything.
                const bool m = rng() % 100 < density;
                match.push_back(m);
                if (m) {
                    want_ids.push_back(ids[i]);
                    want_pos.push_back(i);
                }
            }
            const CPartialMerkleTree built(ids, match);
            CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
            ss << built;
            CPartialMerkleTree read;
            ss >> read;
            // Extracting from the tree that was read back, not the one built, covers serialization
            // too. With no match at all the root must still come out.
            const Extracted e = Extract(read);
            EXPECT_EQ(e.root, root) << n << " " << density;
            EXPECT_EQ(e.ids, want_ids) << n << " " << density;
            EXPECT_EQ(e.positions, want_pos) << n << " " << density;
            EXPECT_EQ(read.GetTransactionCount(), n);
        }
    }
}

TEST(MerkleBlockTest, MalformedTrees)
{
    const uint256 a = Id(1), b = Id(2), c = Id(3);
    const uint256 ab = Pair(a, b);
    struct Case {
        const char* what;
        uint32_t count;
        std::vector<uint256> hashes;
        valtype flags;
    };
    // The count-3 cases with flags 0x0d vary the valid tree {ab, c}: one hash too few, one too
    // many, or a spare flag byte. In the last case 0x07 marks the root and both leaves as matched;
    // Pair(a, a) is also what a lone a would hash to, so equal real siblings must be refused.
    const std::vector<Case> cases{
        {"no transactions", 0, {a}, {0x01}},
        {"too many transactions", MAX_PROOF_TRANSACTIONS + 1, {a}, {0x00}},
        {"more hashes than transactions", 3, {a, b, c, a}, {0xff}},
        {"fewer flag bits than hashes", 1, {a}, {}},
        {"flag bits run out", 3, {ab, c}, {}},
        {"hashes run out", 3, {ab}, {0x0d}},
        {"hashes left over", 3, {ab, c, a}, {0x0d}},
        {"whole unused flag byte", 3, {ab, c}, {0x0d, 0x00}},
        // The last transaction duplicated as a real right child: equal siblings.
        {"equal siblings", 2, {a, a}, {0x07}},
    };
    for (const Case& cs : cases) {
        CPartialMerkleTree tree = ReadTree(cs.count, cs.hashes, cs.flags);
        EXPECT_TRUE(Extract(tree).root.IsNull()) << cs.what;
    }

    // The well-formed neighbours of those cases extract.
    CPartialMerkleTree good = ReadTree(3, {ab, c}, {0x0d});
    EXPECT_EQ(Extract(good).root, MerkleRootOfHashes({a, b, c}));
    // Padding bits inside the last byte may hold anything.
    CPartialMerkleTree padded = ReadTree(3, {ab, c}, {0xfd});
    // 0xfd is 0x0d with its upper four bits set; the walk uses just the lower four.
    EXPECT_EQ(Extract(padded).root, MerkleRootOfHashes({a, b, c}));
    // The largest accepted count.
    CPartialMerkleTree largest = ReadTree(MAX_PROOF_TRANSACTIONS, {a}, {0x00});
    // A zero flag at the root means nothing below matches, so the single hash is taken as the
    // root. One more transaction is refused above.
    EXPECT_FALSE(Extract(largest).root.IsNull());

    // Once a walk failed, the tree stays malformed.
    CPartialMerkleTree sticky = ReadTree(2, {a, a}, {0x07});
    EXPECT_TRUE(Extract(sticky).root.IsNull());
    EXPECT_TRUE(Extract(sticky).root.IsNull());

    // A default tree is malformed until built or read.
    CPartialMerkleTree fresh;
    EXPECT_TRUE(Extract(fresh).root.IsNull());
}

TEST(MerkleBlockTest, TruncatedTreeFailsToRead)
{
    const CPartialMerkleTree tree({Id(1), Id(2)}, {true, false});
    valtype bytes = Bytes(tree);
    // Drops the flag byte while its length prefix still promises one, so reading runs past the
    // end.
    bytes.pop_back();
    CDataStream ss(bytes, STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    CPartialMerkleTree read;
    EXPECT_THROW(ss >> read, std::ios_base::failure);
}

CTransactionRef Tx(const COutPoint& prevout, const CScript& out_script, CAmount value = 1000)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(prevout);
    mtx.vout.emplace_back(value, out_script);
    return MakeTransactionRef(std::move(mtx));
}

// Builds five transactions, coinbase first. Transaction 3 needs the hash of transaction 1, so the
// order of the pushes matters, and the merkle root is computed once the list is complete.
CBlock SomeBlock(const valtype& key)
{
    CBlock block;
    block.nVersion = 2;
    block.nTime = 1700000000;
    block.nBits = 0x207fffff;
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint());
    coinbase.vin[0].scriptSig = CScript() << 1 << OP_0;
    coinbase.vout.emplace_back(50 * COIN, CScript() << OP_TRUE);
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    // 1: pays the filtered key; 2: unrelated; 3: spends output 0 of 1.
    block.vtx.push_back(Tx(COutPoint(uint256(valtype(32, 0x21)), 0), CScript() << key << OP_CHECKSIG));
    block.vtx.push_back(Tx(COutPoint(uint256(valtype(32, 0x22)), 0), CScript() << OP_TRUE));
    block.vtx.push_back(Tx(COutPoint(block.vtx[1]->GetHash(), 0), CScript() << OP_TRUE));
    block.vtx.push_back(Tx(COutPoint(uint256(valtype(32, 0x23)), 0), CScript() << OP_TRUE));
    block.hashMerkleRoot = TxMerkleRootOfBlock(block);
    return block;
}

TEST(MerkleBlockTest, ProofBlockFromFilterAndSet)
{
    const valtype key = DecodeHexString("02" + std::string(64, '9'));
    const CBlock block = SomeBlock(key);

    // From a filter in update mode 1: tx 1 matches, and tx 3 which spends it.
    CPeerBloomFilter filter(10, 0.000001, 0, BLOOM_UPDATE_ALL);
    // The key matches as data pushed by the output script of tx 1. That match adds the output's
    // outpoint to the filter, which is how tx 3 is found later in block order.
    filter.InsertBytes(key);
    CMerkleProofBlock from_filter(block, filter);
    ASSERT_EQ(from_filter.vFilterHits.size(), 2u);
    EXPECT_EQ(from_filter.vFilterHits[0], std::make_pair(1u, block.vtx[1]->GetHash()));
    EXPECT_EQ(from_filter.vFilterHits[1], std::make_pair(3u, block.vtx[3]->GetHash()));

    // Read back from its wire form, the proof checks against the header.
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << from_filter;
    CMerkleProofBlock read;
    ss >> read;
    // Filter hits are not part of the wire form; a reader gets the matches from the tree.
    EXPECT_TRUE(read.vFilterHits.empty());
    EXPECT_EQ(read.blockHeader.GetHash(), block.GetHash());
    std::vector<uint256> ids;
    std::vector<unsigned int> positions;
    EXPECT_EQ(read.partialTree.ExtractMatchedTxids(ids, positions), block.hashMerkleRoot);
    EXPECT_EQ(positions, (std::vector<unsigned int>{1, 3}));

    // From a txid set: no filter hits.
    CMerkleProofBlock from_set(block, std::set<uint256>{block.vtx[2]->GetHash()});
    EXPECT_TRUE(from_set.vFilterHits.empty());
    // Both vectors still hold the earlier matches, so finding a single id afterwards shows that
    // extraction replaces their contents.
    EXPECT_EQ(from_set.partialTree.ExtractMatchedTxids(ids, positions), block.hashMerkleRoot);
    EXPECT_EQ(ids, std::vector<uint256>{block.vtx[2]->GetHash()});
}

TEST(MerkleBlockTest, MwebHeaderProof)
{
    CBlock block = SomeBlock(valtype(33, 2));
    CMutableTransaction hogex;
    hogex.vin.emplace_back(COutPoint(uint256(valtype(32, 0x31)), 0));
    hogex.vout.emplace_back(5000, CScript() << OP_8 << valtype(32, 0x44));
    hogex.is_hogex = true;
    block.vtx.push_back(MakeTransactionRef(std::move(hogex)));
    block.mweb_extension = mwtest::MakeBlock();
    // The root set by SomeBlock covers five transactions; the HogEx is a sixth, at index 5, so it
    // has to be computed again.
    block.hashMerkleRoot = TxMerkleRootOfBlock(block);

    const CMerkleBlockWithMWEB proof(block);
    EXPECT_TRUE(proof.merkle_proof.vFilterHits.empty());
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << proof;
    CMerkleBlockWithMWEB read;
    ss >> read;
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(read.hogex->GetHash(), block.vtx.back()->GetHash());
    EXPECT_TRUE(read.hogex->IsHogExTransaction());
    EXPECT_EQ(read.mweb_header->GetHash(), block.mweb_extension->GetHeader()->GetHash());

    std::vector<uint256> ids;
    std::vector<unsigned int> positions;
    EXPECT_EQ(read.merkle_proof.partialTree.ExtractMatchedTxids(ids, positions), block.hashMerkleRoot);
    EXPECT_EQ(positions, std::vector<unsigned int>{static_cast<unsigned int>(block.vtx.size() - 1)});
}

// The first bit goes to the lowest place of a byte, and nine set bits spill into a second byte as
// 0x01. The bit count is not kept: four bits packed come back as eight, padded with false.
TEST(MerkleBlockTest, BitPacking)
{
    EXPECT_EQ(PackBitVector({true, false, true, true}), valtype{0x0d});
    EXPECT_EQ(PackBitVector({}), valtype{});
    EXPECT_EQ(PackBitVector(std::vector<bool>(9, true)), (valtype{0xff, 0x01}));
    const std::vector<bool> bits = UnpackBitVector({0x0d});
    EXPECT_EQ(bits, (std::vector<bool>{true, false, true, true, false, false, false, false}));
}

} // namespace
