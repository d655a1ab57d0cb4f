/*
 * Exercises a fixed-size filter that travels between peers and a filter that gradually drops old
 * items. The size and bits of the peer filter are read from its serialized form, as hex or as
 * decoded fields. Transaction tests build small transactions and pass them to MatchAndUpdate,
 * which reports a match and, depending on the flags, also adds outpoints, so the order of calls on
 * one filter matters. The generational filter draws a random tweak, so its tests compare sizes,
 * copies sharing a tweak, or bounds instead of exact bits. Tests share no filter; the constant KEY
 * is common to several.
 */
#include <bloom.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <script/standard.h>
#include <serialize.h>
#include <streams.h>
#include <test/util/mweb_fixtures.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <version.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using valtype = std::vector<unsigned char>;

std::string Serialized(const CPeerBloomFilter& filter)
{
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << filter;
    return BytesToHex(MakeUCharSpan(ss));
}

/** The filter bytes and hash count of a serialized filter of fewer than 253 bytes. */
std::pair<size_t, uint32_t> SizeOf(const CPeerBloomFilter& filter)
{
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << filter;
    valtype bytes;
    uint32_t hashes, tweak;
    unsigned char flags;
    // The reads must follow the serialized order: length-prefixed bytes, hash count, tweak, flags.
    ss >> bytes >> hashes >> tweak >> flags;
    return {bytes.size(), hashes};
}

TEST(BloomTest, PeerFilterSizing)
{
    struct Case {
        unsigned int n;
        double p;
        size_t bytes;
        uint32_t hashes;
    };
    // 1000 items at 0.0001 need about 19170 bits, so 2396 bytes; 19 whole bits per item times ln 2
    // gives 13 hashes. 20000 items would need about 47900 bytes and are cut to 36000. One item at
    // 1e-30 gets 17 bytes, and its 94 hashes are cut to 50. For 16 items at 0.4, 3 bytes leave one
    // whole bit per item, and 0.69 truncates to zero hashes.
    for (const Case& c : {Case{1000, 0.0001, 2396, 13}, Case{20000, 0.0001, 36000, 9}, Case{1, 1e-30, 17, 50},
                          Case{16, 0.4, 3, 0}, Case{0, 0.01, 0, 0}, Case{3, 0.01, 3, 5}}) {
        const CPeerBloomFilter filter(c.n, c.p, 0, BLOOM_UPDATE_ALL);
        EXPECT_EQ(SizeOf(filter), std::make_pair(c.bytes, c.hashes)) << c.n << " at " << c.p;
        EXPECT_TRUE(filter.IsWithinSizeLimits());
    }
    // No hash functions: every element is contained.
    CPeerBloomFilter zero_hashes(16, 0.4, 0, BLOOM_UPDATE_ALL);
    EXPECT_TRUE(zero_hashes.ContainsBytes(valtype{1, 2, 3}));
}

TEST(BloomTest, KnownBits)
{
    // Expected bytes computed with an independent MurmurHash3 in Python.
    const valtype a = DecodeHexString("99108ad8ed9bb6274d3980bab5a85c048f0950c8");
    const valtype b = DecodeHexString("b5a2c786d9ef4658287ced5914b37a1b4aa32eee");
    const valtype c = DecodeHexString("b9300670b4c5366e95b2699e8b18bc75e5f729c5");
    // Differs from the first element in the top bit of the first byte (0x99 against 0x19).
    const valtype missing = DecodeHexString("19108ad8ed9bb6274d3980bab5a85c048f0950c8");

    CPeerBloomFilter filter(3, 0.01, 0, BLOOM_UPDATE_ALL);
    EXPECT_FALSE(filter.ContainsBytes(a));
    filter.InsertBytes(a);
    EXPECT_TRUE(filter.ContainsBytes(a));
    EXPECT_FALSE(filter.ContainsBytes(missing));
    filter.InsertBytes(b);
    filter.InsertBytes(c);
    EXPECT_TRUE(filter.ContainsBytes(b));
    EXPECT_TRUE(filter.ContainsBytes(c));
    // Reads as length 03, filter bytes 61 4e 9b, hash count 5 in four little-endian bytes, tweak
    // 0, flags 01.
    EXPECT_EQ(Serialized(filter), "03614e9b050000000000000001");

    CPeerBloomFilter tweaked(3, 0.01, 2147483649u, BLOOM_UPDATE_ALL);
    tweaked.InsertBytes(a);
    tweaked.InsertBytes(b);
    tweaked.InsertBytes(c);
    // Same elements and size, but other bits are set, because the tweak changes the hashes.
    // 2147483649 is 0x80000001, stored as 01 00 00 80.
    EXPECT_EQ(Serialized(tweaked), "03ce4299050000000100008001");

    // Read back, the filter answers the same.
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << tweaked;
    CPeerBloomFilter read;
    ss >> read;
    EXPECT_TRUE(read.ContainsBytes(b));
    EXPECT_EQ(Serialized(read), Serialized(tweaked));
}

TEST(BloomTest, EmptyFilterMatchesEverything)
{
    CPeerBloomFilter empty;
    EXPECT_TRUE(empty.ContainsBytes(valtype{9}));
    empty.InsertBytes(valtype{9});
    // Ten zero bytes: an empty vector's length, two 32-bit integers and the flags. The insertion
    // left no trace, and the match below must not add an outpoint either.
    EXPECT_EQ(Serialized(empty), "00000000000000000000");
    CMutableTransaction mtx;
    mtx.vout.emplace_back(1, CScript() << OP_TRUE);
    EXPECT_TRUE(empty.MatchAndUpdate(CTransaction(mtx)));
    EXPECT_EQ(Serialized(empty), "00000000000000000000");
}

TEST(BloomTest, SizeLimits)
{
    struct Case {
        size_t bytes;
        uint32_t hashes;
        bool ok;
    };
    for (const Case& c : {Case{36000, 50, true}, Case{36001, 50, false}, Case{36000, 51, false}, Case{0, 0, true}}) {
        CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        // Writes the fields by hand, because the constructor limits the sizes it chooses and could
        // not produce 36001 bytes or 51 hashes. Reading accepts such a filter; it is
        // IsWithinSizeLimits that reports it. Both limits are inclusive.
        ss << valtype(c.bytes, 0) << c.hashes << uint32_t{0} << uint8_t{0};
        CPeerBloomFilter filter;
        ss >> filter;
        EXPECT_EQ(filter.IsWithinSizeLimits(), c.ok) << c.bytes << " " << c.hashes;
    }
    // A truncated body fails to read.
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    // Ends after the hash count, so reading the tweak runs out of data.
    ss << valtype(10, 0) << uint32_t{5};
    CPeerBloomFilter filter;
    EXPECT_THROW(ss >> filter, std::ios_base::failure);
}

// 33 bytes starting with 03, the shape of a compressed public key, so that scripts holding it can
// be recognised as pay-to-pubkey or multisig.
const valtype KEY = DecodeHexString("03" + std::string(64, '7'));

// The seed fills the txid of the spent outpoint, so different seeds give different transactions
// even with equal outputs.
CTransaction PayTo(const std::vector<CScript>& scripts, unsigned char seed = 1)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256(valtype(32, seed)), 0));
    for (const CScript& s : scripts) mtx.vout.emplace_back(1000, s);
    return CTransaction(mtx);
}

// The input has no script and the output pushes no data, so apart from a chance hit the result can
// match only through its outpoint or its own txid.
CTransaction Spend(const COutPoint& prevout)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(prevout);
    mtx.vout.emplace_back(900, CScript() << OP_TRUE);
    return CTransaction(mtx);
}

TEST(BloomTest, UpdateModes)
{
    const CScript p2pk = CScript() << KEY << OP_CHECKSIG;
    const CScript p2pkh = ScriptForDestination(PKHash(uint160(valtype(20, 0x55))));
    const valtype hash20(20, 0x55);

    struct Case {
        unsigned char flags;
        const CScript* script;
        const valtype* element;
        bool adds_outpoint;
    };
    // The flags decide whether a matching output's outpoint is added, not whether the transaction
    // matches. P2PUBKEY_ONLY adds it for the key script but not for the key hash. The last row's
    // byte is 0xfd, whose low two bits are 1, BLOOM_UPDATE_ALL. The rows point at the locals
    // above, which must outlive the vector.
    const std::vector<Case> cases{
        {BLOOM_UPDATE_ALL, &p2pk, &KEY, true},
        {BLOOM_UPDATE_ALL, &p2pkh, &hash20, true},
        {BLOOM_UPDATE_P2PUBKEY_ONLY, &p2pk, &KEY, true},
        {BLOOM_UPDATE_P2PUBKEY_ONLY, &p2pkh, &hash20, false},
        {BLOOM_UPDATE_NONE, &p2pk, &KEY, false},
        {BLOOM_UPDATE_MASK, &p2pk, &KEY, false},
        {static_cast<unsigned char>(0xfc | BLOOM_UPDATE_ALL), &p2pk, &KEY, true}, // high bits ignored
    };
    for (const Case& c : cases) {
        CPeerBloomFilter filter(10, 0.000001, 0, c.flags);
        filter.InsertBytes(*c.element);
        const CTransaction tx = PayTo({*c.script});
        EXPECT_TRUE(filter.MatchAndUpdate(tx));
        // Valid only after MatchAndUpdate, which is what inserts the outpoint.
        EXPECT_EQ(filter.ContainsBytes(COutPoint(tx.GetHash(), 0)), c.adds_outpoint) << int(c.flags);
        // The spender matches through its input exactly when the outpoint was added.
        EXPECT_EQ(filter.MatchAndUpdate(Spend(COutPoint(tx.GetHash(), 0))), c.adds_outpoint) << int(c.flags);
    }
}

TEST(BloomTest, MatchAndUpdateWalks)
{
    // Two matching outputs: both outpoints are added although the first already matched.
    {
        CPeerBloomFilter filter(10, 0.000001, 0, BLOOM_UPDATE_ALL);
        filter.InsertBytes(KEY);
        const CTransaction tx = PayTo({CScript() << KEY << OP_CHECKSIG, CScript() << OP_1 << KEY << OP_1 << OP_CHECKMULTISIG});
        EXPECT_TRUE(filter.MatchAndUpdate(tx));
        EXPECT_TRUE(filter.ContainsBytes(COutPoint(tx.GetHash(), 0)));
        EXPECT_TRUE(filter.ContainsBytes(COutPoint(tx.GetHash(), 1)));
    }
    // A push before a malformed one is tested, the rest of the script is not.
    {
        CPeerBloomFilter filter(10, 0.000001, 0, BLOOM_UPDATE_ALL);
        filter.InsertBytes(KEY);
        CScript before = CScript() << KEY;
        // The opcode needs a length byte that is not there, so parsing stops here, after the key
        // was already tested.
        before.push_back(OP_PUSHDATA1); // cut short
        EXPECT_TRUE(filter.MatchAndUpdate(PayTo({before})));

        CPeerBloomFilter filter2(10, 0.000001, 0, BLOOM_UPDATE_ALL);
        filter2.InsertBytes(KEY);
        // A push claiming 255 bytes holds the key but runs past the end.
        CScript after = CScript() << OP_DUP;
        after.push_back(OP_PUSHDATA1);
        after.push_back(0xff);
        after.insert(after.end(), KEY.begin(), KEY.end());
        // Only 33 of the 255 claimed bytes follow, so the push is never delivered as data and the
        // key inside it goes unseen.
        EXPECT_FALSE(filter2.MatchAndUpdate(PayTo({after})));
    }
    // By txid, by an input's outpoint and by an input's script push.
    {
        const CTransaction tx = PayTo({CScript() << OP_TRUE}, 7);
        // BLOOM_UPDATE_NONE keeps these filters unchanged, so each match comes from the one
        // inserted element.
        CPeerBloomFilter by_id(10, 0.000001, 0, BLOOM_UPDATE_NONE);
        by_id.InsertBytes(tx.GetHash());
        EXPECT_TRUE(by_id.MatchAndUpdate(tx));

        CPeerBloomFilter by_prevout(10, 0.000001, 0, BLOOM_UPDATE_NONE);
        by_prevout.InsertBytes(tx.vin[0].prevout);
        EXPECT_TRUE(by_prevout.MatchAndUpdate(tx));

        CMutableTransaction mtx(tx);
        mtx.vin[0].scriptSig = CScript() << valtype{0xaa, 0xbb};
        CPeerBloomFilter by_sig(10, 0.000001, 0, BLOOM_UPDATE_NONE);
        by_sig.InsertBytes(valtype{0xaa, 0xbb});
        EXPECT_TRUE(by_sig.MatchAndUpdate(CTransaction(mtx)));
        // The same transaction without the script does not match, which shows that the push alone
        // caused the match above.
        EXPECT_FALSE(by_sig.MatchAndUpdate(tx));
    }
    // Witness data and the MWEB part are not examined.
    {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(uint256(valtype(32, 9)), 0));
        mtx.vin[0].scriptWitness.stack.push_back(KEY);
        mtx.vout.emplace_back(1, CScript() << OP_TRUE);
        CPeerBloomFilter filter(10, 0.000001, 0, BLOOM_UPDATE_ALL);
        filter.InsertBytes(KEY);
        EXPECT_FALSE(filter.MatchAndUpdate(CTransaction(mtx)));

        CMutableTransaction pure;
        pure.mweb_transaction = mwtest::MakeSimpleTx();
        const CTransaction pure_tx(pure);
        const mw::Hash& output_id = pure.mweb_transaction->GetOutputs()[0].GetOutputID();
        CPeerBloomFilter mweb_filter(10, 0.000001, 0, BLOOM_UPDATE_ALL);
        mweb_filter.InsertBytes(valtype(output_id.begin(), output_id.end()));
        // The output ID occurs only in the MWEB part, so it finds nothing; the same filter matches
        // once the txid is inserted.
        EXPECT_FALSE(mweb_filter.MatchAndUpdate(pure_tx));
        mweb_filter.InsertBytes(pure_tx.GetHash());
        EXPECT_TRUE(mweb_filter.MatchAndUpdate(pure_tx));
    }
}

/** Exposes the sizes a generational filter chose. */
class GenerationalSizes : public CGenerationalBloomFilter
{
public:
    using CGenerationalBloomFilter::CGenerationalBloomFilter;
    int Hashes() const { return nHashCount; }
    int PerGeneration() const { return nPerGeneration; }
    size_t Words() const { return vCells.size(); }
    unsigned int Tweak() const { return nSeedTweak; }
};

TEST(BloomTest, GenerationalSizing)
{
    struct Case {
        unsigned int n;
        double p;
        int hashes, per_generation;
        size_t words;
    };
    // Expected values computed in Python from the sizing formulas.
    for (const Case& c : {Case{120000, 0.000001, 20, 60000, 161750}, Case{5000, 0.001, 10, 2500, 3370}, Case{2, 0.5, 1, 1, 2}}) {
        const GenerationalSizes filter(c.n, c.p);
        EXPECT_EQ(filter.Hashes(), c.hashes);
        EXPECT_EQ(filter.PerGeneration(), c.per_generation);
        EXPECT_EQ(filter.Words(), c.words);
    }
}

// Puts the low 16 bits of the number first, low byte leading: 258 becomes 02 01 5a. Items are
// distinct for numbers from 0 to 65535.
valtype Item(int i)
{
    return valtype{static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), 0x5a};
}

TEST(BloomTest, GenerationsForgetTheOldest)
{
    // One hash function, one insertion per generation, one word pair.
    const CGenerationalBloomFilter empty(2, 0.5);
    const valtype A = Item(1), B = Item(2), C = Item(3), D = Item(4);

    // Whether A's cell is shared with X, found from a copy holding only X.
    auto shares_cell_with_a = [&](const valtype& x) {
        // The copy keeps the tweak, so x lands in the same cell as in the filter under test. A
        // newly constructed filter would have its own tweak and say nothing about it.
        CGenerationalBloomFilter only_x = empty;
        only_x.InsertBytes(x);
        return only_x.ContainsBytes(A);
    };

    CGenerationalBloomFilter filter = empty;
    filter.InsertBytes(A);
    filter.InsertBytes(B);
    filter.InsertBytes(C);
    EXPECT_TRUE(filter.ContainsBytes(A));
    EXPECT_TRUE(filter.ContainsBytes(B));
    EXPECT_TRUE(filter.ContainsBytes(C));
    // D starts generation 1 again and clears A's cell, unless a later item set it.
    filter.InsertBytes(D);
    // The tweak is random, so a collision cannot be ruled out; computing it makes the expected
    // answer exact in both cases.
    const bool shared = shares_cell_with_a(B) || shares_cell_with_a(C) || shares_cell_with_a(D);
    EXPECT_EQ(filter.ContainsBytes(A), shared);
    EXPECT_TRUE(filter.ContainsBytes(B));
    EXPECT_TRUE(filter.ContainsBytes(C));
    EXPECT_TRUE(filter.ContainsBytes(D));
}

TEST(BloomTest, RecentItemsAreAlwaysFound)
{
    // An item stays for at least 2 * nPerGeneration further insertions.
    CGenerationalBloomFilter filter(200, 0.01);
    const int per_generation = 100;
    int false_positives = 0;
    for (int i = 0; i < 2000; ++i) {
        // Asked before the insertion, while the item is still new, so a hit is a false positive.
        if (filter.ContainsBytes(Item(i))) ++false_positives;
        filter.InsertBytes(Item(i));
        // Covers the last 200 items, the current one included. From i = 199 on, the checked ages
        // are 199, 192, down to 3, so the oldest guaranteed item is tested at every step.
        for (int j = std::max(0, i - 2 * per_generation + 1); j <= i; j += 7) {
            ASSERT_TRUE(filter.ContainsBytes(Item(j))) << "item " << j << " after " << i;
        }
    }
    EXPECT_LT(false_positives, 100); // about 1% asked for
}

TEST(BloomTest, ResetEmptiesAndRetweaks)
{
    GenerationalSizes filter(100, 0.001);
    // With 50 items per generation, 150 insertions put data in all three generations before the
    // reset.
    for (int i = 0; i < 150; ++i) filter.InsertBytes(Item(i));
    const size_t words = filter.Words();
    const int hashes = filter.Hashes();
    const unsigned int tweak = filter.Tweak();
    filter.Reset();
    EXPECT_EQ(filter.Words(), words);
    EXPECT_EQ(filter.Hashes(), hashes);
    // An emptied filter has no bits set, so even a false positive is impossible here.
    for (int i = 0; i < 150; ++i) EXPECT_FALSE(filter.ContainsBytes(Item(i)));
    // A new tweak is drawn (equal by chance once in four billion).
    EXPECT_NE(filter.Tweak(), tweak);
    const uint256 h(valtype(32, 3));
    filter.InsertBytes(h);
    EXPECT_TRUE(filter.ContainsBytes(h));
}

} // namespace
