#include <cuckoocache.h>
#include <logging.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/sigcache.h>
#include <test/util/script_signer.h>
#include <test/util/state_guards.h>
#include <uint256.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using test_signer::Key;

namespace {

/** An entry whose eight words are word0, word1, then word_rest six times. */
uint256 Entry(uint32_t word0, uint32_t word1, uint32_t word_rest)
{
    uint256 e;
    for (int k = 0; k < 8; ++k) {
        const uint32_t w = k == 0 ? word0 : (k == 1 ? word1 : word_rest);
        for (int b = 0; b < 4; ++b) e.begin()[4 * k + b] = (w >> (8 * b)) & 0xff;
    }
    return e;
}

uint256 HashedEntry(int i)
{
    uint256 e;
    CDigestSHA256().Write(reinterpret_cast<const unsigned char*>(&i), sizeof(i)).Finish(e.begin());
    return e;
}

} // namespace

TEST(SigCacheTableTest, Setup)
{
    struct Case {
        uint32_t requested, size;
        int depth;
        uint32_t epoch;
    };
    const Case cases[] = {{0, 2, 1, 1}, {1, 2, 1, 1}, {2, 2, 1, 1}, {3, 3, 1, 1}, {1000, 1000, 9, 450}, {524288, 524288, 19, 235929}};
    for (const auto& c : cases) {
        SignatureCacheTable t;
        EXPECT_EQ(t.Setup(c.requested), c.size);
        EXPECT_EQ(t.Size(), c.size);
        EXPECT_EQ(t.DepthLimit(), c.depth) << c.requested;
        EXPECT_EQ(t.EpochSize(), c.epoch) << c.requested;
    }
    SignatureCacheTable unset;
    EXPECT_FALSE(unset.Contains(HashedEntry(1), false));
}

TEST(SigCacheTableTest, InsertEraseAndEvict)
{
    // With two slots an entry's slot is the top bit of each word.
    const uint256 a = Entry(0x01010101, 0x01010101, 0x01010101); // slot 0 only
    const uint256 b = Entry(0x02020202, 0x02020202, 0x02020202); // slot 0 only
    const uint256 c = Entry(0x80808080, 0x80808080, 0x80808080); // slot 1 only
    SignatureCacheTable t;
    t.Setup(2);
    t.Insert(a);
    EXPECT_TRUE(t.Contains(a, false));
    EXPECT_FALSE(t.Contains(b, false));
    // Slot 0 is taken: b evicts a, and with a depth limit of 1 a is dropped.
    t.Insert(b);
    EXPECT_TRUE(t.Contains(b, false));
    EXPECT_FALSE(t.Contains(a, false));
    // An erasing lookup frees the slot but the entry is found until reused.
    EXPECT_TRUE(t.Contains(b, true));
    EXPECT_TRUE(t.Contains(b, false));
    t.Insert(c);
    EXPECT_TRUE(t.Contains(b, false));
    t.Insert(a);
    EXPECT_TRUE(t.Contains(a, false));
    EXPECT_FALSE(t.Contains(b, false));
    EXPECT_TRUE(t.Contains(c, false));
    // Re-inserting a present entry does not duplicate or disturb others.
    t.Insert(c);
    t.Insert(c);
    EXPECT_TRUE(t.Contains(a, false));
    EXPECT_TRUE(t.Contains(c, false));
}

TEST(SigCacheTableTest, OldGenerationIsFreed)
{
    const uint256 a = Entry(0x01010101, 0x01010101, 0x01010101); // slot 0
    const uint256 c = Entry(0x80808080, 0x80808080, 0x80808080); // slot 1
    const uint256 d = Entry(0x02020202, 0x82828282, 0x02020202); // slots 0 and 1
    SignatureCacheTable t;
    t.Setup(2); // epoch size 1
    t.Insert(a);
    t.Insert(c); // a moves to the old generation
    t.Insert(c); // refresh
    t.Insert(c); // next generation: a, not refreshed, is freed
    t.Insert(d); // takes a's freed slot instead of evicting c
    EXPECT_TRUE(t.Contains(d, false));
    EXPECT_TRUE(t.Contains(c, false));
    EXPECT_FALSE(t.Contains(a, false));
}

TEST(SigCacheTableTest, BoundedEvictionChain)
{
    SignatureCacheTable t;
    t.Setup(16);
    // A full table never grows: each insert evicts along a bounded chain and
    // drops what is still carried at the end.
    for (int i = 0; i < 200; ++i) {
        t.Insert(HashedEntry(i));
        int present = 0;
        for (int j = 0; j <= i; ++j) present += t.Contains(HashedEntry(j), false);
        EXPECT_LE(present, 16);
        EXPECT_GE(present, std::min(i + 1, 8));
    }
}

TEST(SigCacheTest, SizingFromOption)
{
    LogCapture log;
    struct Case {
        int64_t mib;
        uint32_t slots;
        const char* log;
    };
    const Case cases[] = {
        {32, 524288, "Using 16 MiB out of 32/2 requested for signature cache, able to store 524288 elements\n"},
        {33, 524288, "Using 16 MiB out of 32/2 requested for signature cache, able to store 524288 elements\n"},
        {1, 2, "Using 0 MiB out of 0/2 requested for signature cache, able to store 2 elements\n"},
        {0, 2, "Using 0 MiB out of 0/2 requested for signature cache, able to store 2 elements\n"},
        {-7, 2, "Using 0 MiB out of 0/2 requested for signature cache, able to store 2 elements\n"},
        {4, 65536, "Using 2 MiB out of 4/2 requested for signature cache, able to store 65536 elements\n"},
    };
    for (const auto& c : cases) {
        const size_t before = log.Lines().size();
        EXPECT_EQ(SetupSignatureCacheWithSize(c.mib), c.slots) << c.mib;
        ASSERT_GT(log.Lines().size(), before);
        EXPECT_NE(log.Lines().back().find(c.log), std::string::npos) << log.Lines().back();
    }
    SetupSignatureCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
}

class CachingCheckerTest : public ::testing::Test
{
protected:
    ECCVerifyHandle verify_handle;
    const Key key{7};

    void SetUp() override { SetupSignatureCacheWithSize(4); }
};

TEST_F(CachingCheckerTest, EcdsaHitMissAndStore)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256S("77"), 0));
    mtx.vout.emplace_back(1000, CScript() << OP_1);
    const CTransaction tx(mtx);
    PrecomputedTransactionData txdata(tx);
    const CScript code = CScript() << key.pub33 << OP_CHECKSIG;
    const uint256 digest = SignatureHash(code, tx, 0, SIGHASH_ALL, 5000, SigVersion::BASE);
    const std::vector<unsigned char> sig = key.SignECDSA(digest, SIGHASH_ALL);
    const std::vector<unsigned char> der(sig.begin(), sig.end() - 1);
    const CPubKey pub{Span<const unsigned char>(key.pub33)};

    uint256 entry;
    GetSignatureCache().ComputeEntryECDSA(entry, digest, der, pub);
    EXPECT_FALSE(GetSignatureCache().Get(entry, false));

    // A checker that does not store leaves the cache alone.
    const CachingTransactionSignatureChecker reader(&tx, 0, 5000, false, txdata);
    EXPECT_TRUE(reader.CheckECDSASig(sig, key.pub33, code, SigVersion::BASE));
    EXPECT_FALSE(GetSignatureCache().Get(entry, false));

    // A storing checker adds what it verified.
    const CachingTransactionSignatureChecker store(&tx, 0, 5000, true, txdata);
    EXPECT_TRUE(store.CheckECDSASig(sig, key.pub33, code, SigVersion::BASE));
    EXPECT_TRUE(GetSignatureCache().Get(entry, false));

    // Failures are never stored.
    std::vector<unsigned char> bad = sig;
    bad[10] ^= 1;
    uint256 bad_entry;
    GetSignatureCache().ComputeEntryECDSA(bad_entry, digest, std::vector<unsigned char>(bad.begin(), bad.end() - 1), pub);
    EXPECT_FALSE(store.CheckECDSASig(bad, key.pub33, code, SigVersion::BASE));
    EXPECT_FALSE(GetSignatureCache().Get(bad_entry, false));
    EXPECT_FALSE(store.CheckECDSASig(bad, key.pub33, code, SigVersion::BASE));

    // A cached entry answers without any curve operation: plant the entry of
    // an invalid signature and the checker accepts it.
    GetSignatureCache().Set(bad_entry);
    EXPECT_TRUE(reader.CheckECDSASig(bad, key.pub33, code, SigVersion::BASE));
    // The plain checker still refuses it.
    const TransactionSignatureChecker plain(&tx, 0, 5000, txdata);
    EXPECT_FALSE(plain.CheckECDSASig(bad, key.pub33, code, SigVersion::BASE));
}

TEST_F(CachingCheckerTest, SchnorrStoreAndDistinctEntries)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256S("78"), 1));
    mtx.vin[0].scriptWitness.stack = {{0}};
    mtx.vout.emplace_back(1000, CScript() << OP_1);
    const CTransaction tx(mtx);
    const CTxOut spent(6000, CScript() << OP_1 << key.xonly);
    PrecomputedTransactionData txdata;
    txdata.Init(tx, {spent});
    ScriptExecutionData execdata;
    execdata.m_annex_init = true;
    uint256 digest;
    ASSERT_TRUE(SignatureHashSchnorr(digest, execdata, tx, 0, SIGHASH_DEFAULT, SigVersion::TAPROOT, txdata));
    const std::vector<unsigned char> sig = key.SignSchnorr(digest);
    const XOnlyPubKey xonly{Span<const unsigned char>(key.xonly)};

    uint256 entry;
    GetSignatureCache().ComputeEntrySchnorr(entry, digest, sig, xonly);
    const CachingTransactionSignatureChecker store(&tx, 0, 6000, true, txdata);
    ScriptError err;
    EXPECT_TRUE(store.CheckSchnorrSignature(sig, key.xonly, SigVersion::TAPROOT, execdata, &err));
    EXPECT_TRUE(GetSignatureCache().Get(entry, false));

    // A hit with a non-storing checker marks the slot free but the entry is
    // still found until an insert reuses it.
    const CachingTransactionSignatureChecker reader(&tx, 0, 6000, false, txdata);
    EXPECT_TRUE(reader.CheckSchnorrSignature(sig, key.xonly, SigVersion::TAPROOT, execdata, &err));
    EXPECT_TRUE(GetSignatureCache().Get(entry, false));

    // The same bytes under the ECDSA hasher, or in another cache (another
    // nonce), give other entries.
    std::vector<unsigned char> pub_bytes{0x02};
    pub_bytes.insert(pub_bytes.end(), key.xonly.begin(), key.xonly.end());
    uint256 ecdsa_entry;
    GetSignatureCache().ComputeEntryECDSA(ecdsa_entry, digest, sig, CPubKey(Span<const unsigned char>(pub_bytes)));
    EXPECT_NE(ecdsa_entry, entry);
    SignatureCache other;
    uint256 other_entry;
    other.ComputeEntrySchnorr(other_entry, digest, sig, xonly);
    EXPECT_NE(other_entry, entry);
}
