/*
 * Tests secret keys, public keys and extended keys against fixed reference values and by round
 * trips. Signatures are compared byte for byte where the nonce is deterministic, and checked for
 * shape and validity where the key is random. The private key reader is fed hand-built DER that
 * breaks one rule at a time, and extended keys are derived step by step along two chains,
 * privately and publicly side by side. The fixture starts the curve library before each test. The
 * last two tests instead run start-up and shutdown in processes of their own, because they call
 * ECC_Start directly.
 */
#include <clientversion.h>
#include <key.h>
#include <random.h>
#include <pubkey.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <test/util/ecc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> FromHex(const std::string& hex) { return DecodeHexString(hex); }
// Takes a pointer and a length so that keys, DER buffers, plain arrays and slices of them can all
// be compared as text.
std::string ToHex(const unsigned char* p, size_t n) { return BytesToHex(Span<const unsigned char>(p, n)); }

// The bytes are copied in the order written, with no reversal, so the text is the hash as it lies
// in memory and not the usual reversed display. The text must decode to at least 32 bytes, because
// the copy has a fixed length.
uint256 HashFromHex(const std::string& hex)
{
    std::vector<unsigned char> v = FromHex(hex);
    uint256 r;
    std::memcpy(r.begin(), v.data(), 32);
    return r;
}

// Set does not throw on a bad secret: with a wrong length or a value out of range the returned key
// is invalid, and SecretValidityBounds relies on this.
CKey KeyFromHex(const std::string& hex, bool compressed)
{
    std::vector<unsigned char> v = FromHex(hex);
    CKey k;
    k.Set(v.begin(), v.end(), compressed);
    return k;
}

class KeyTest : public ::testing::Test
{
protected:
    // Runs before each test of the fixture, so the call has to tolerate being repeated within one
    // process.
    void SetUp() override { EnsureEccStarted(); }
};

// Reference values computed with python3-cryptography (deterministic ECDSA,
// S normalised to the lower half).
const std::string SECRET = "7c3789b4d583a6fd0b8a8f0a09196f7bd871cf05e42d0fd308b38f11c214f228";
// The header 02 says that y is even: in the uncompressed form below y ends in fa.
const std::string PUB_COMPRESSED = "02dd027c974913fde2e67bd8e66ea57225ccba4a427b41c8c90ad78c0883dc6a7b";
// Header 04, then the same x as above, then y, 65 bytes in all.
const std::string PUB_UNCOMPRESSED = "04dd027c974913fde2e67bd8e66ea57225ccba4a427b41c8c90ad78c0883dc6a7bbf0439005e31131382feb1c410a9f277ee10ff5f51e655b11d8f141d6af3a4fa";

struct Rfc6979Case {
    const char* hash;
    // The expected signature in DER, without any byte after S.
    const char* der;
};
// Each of these has an R whose top bit is set, so R takes a zero padding byte and 33 bytes in all.
// The content is 2 + 33 + 2 + 32 = 69 bytes, which is the 0x45 after the first tag.
const Rfc6979Case RFC6979_CASES[] = {
    {"b526aef1a341cfe6e5c377ed4c222888eeb81f913a107110a867e009c1758f24", "3045022100e3149e9aa2d6551713c9a569ef1c6e2dac966a7e4d8bf7fb79dde013c0f4790a02203a1304064e0127620b50601a1c62c56c3fb14589127716fa434dbaebafc52d8a"},
    {"84768ddee659efeafdeb972b55143141bc23b6e333c70e8b68d29774ab09a548", "3045022100c53b77ba371a9419a188b97029651df97ccfbdca6b6c5938f051957226de648d022003998c2236aa80679d2d21ebbf914cf20fa0b8a032863ff98279091b8fa2e05c"},
    {"fb29a8d5309d7c35b180dbd78c63a455a5d1fb45149a3264c08f1aff43524beb", "3045022100fc19aeb6604ebc2496ca0a6281c938ff3a2dfbd6e9d58057a4d9ed54fbf152f50220268e39f5eb3299d0ba4bb5eceb75973bd0ddb3969d72a3df975e9b43d257be71"},
};

TEST_F(KeyTest, SecretValidityBounds)
{
    // The second string is "1" where the secret is valid. Valid secrets run from 1 to n - 1, and
    // the entries lie at both ends of that range and just beyond them.
    const std::string cases[][2] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "0"},
        {"0000000000000000000000000000000000000000000000000000000000000001", "1"},
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140", "1"}, // n - 1
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", "0"}, // n
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "0"},
    };
    for (const auto& c : cases) {
        // The function gets a bare pointer and no length, so the text must decode to 32 bytes. The
        // temporary vector lives until the end of the statement, which covers the call.
        EXPECT_EQ(IsValidSecretKeyBytes(FromHex(c[0]).data()), c[1] == std::string("1")) << c[0];
        CKey k = KeyFromHex(c[0], true);
        EXPECT_EQ(k.IsValid(), c[1] == std::string("1"));
        // An invalid key reports size 0, so its size can be used without asking IsValid first.
        EXPECT_EQ(k.size(), k.IsValid() ? 32U : 0U);
    }
    // Wrong length.
    std::vector<unsigned char> v31(31, 1);
    CKey k;
    k.Set(v31.begin(), v31.end(), true);
    EXPECT_FALSE(k.IsValid());
}

TEST_F(KeyTest, PublicKeysMatchReference)
{
    CKey kc = KeyFromHex(SECRET, true);
    CKey ku = KeyFromHex(SECRET, false);
    ASSERT_TRUE(kc.IsValid());
    const CPubKey pc = kc.GetPubKey();
    const CPubKey pu = ku.GetPubKey();
    EXPECT_EQ(ToHex(pc.begin(), pc.size()), PUB_COMPRESSED);
    EXPECT_EQ(ToHex(pu.begin(), pu.size()), PUB_UNCOMPRESSED);
    // VerifyPubKey compares the form as well as the point, so a key and its public key must agree
    // on compression.
    EXPECT_TRUE(kc.VerifyPubKey(pc));
    EXPECT_TRUE(ku.VerifyPubKey(pu));
    // The other compression form of the same key is refused.
    EXPECT_FALSE(kc.VerifyPubKey(pu));
    EXPECT_FALSE(ku.VerifyPubKey(pc));
    // A different key is refused.
    CKey other;
    other.GenerateFresh(true);
    EXPECT_FALSE(kc.VerifyPubKey(other.GetPubKey()));
}

TEST_F(KeyTest, SignWithoutGrindIsPlainRfc6979)
{
    CKey key = KeyFromHex(SECRET, true);
    const CPubKey pub = key.GetPubKey();
    for (const auto& c : RFC6979_CASES) {
        const uint256 hash = HashFromHex(c.hash);
        std::vector<unsigned char> sig;
        // The last two arguments are the grinding switch and the test case number. With false and
        // 0 nothing is added to the nonce derivation, and the result can be compared with the
        // reference bytes.
        ASSERT_TRUE(key.Sign(hash, sig, false, 0));
        EXPECT_EQ(ToHex(sig.data(), sig.size()), c.der);
        EXPECT_TRUE(pub.Verify(hash, sig));
        EXPECT_TRUE(CPubKey::CheckLowS(sig));

        // These reference signatures have a high R; grinding finds a low one,
        // and a test case has no effect while grinding.
        std::vector<unsigned char> ground, ground_tc;
        ASSERT_TRUE(key.Sign(hash, ground, true, 0));
        ASSERT_TRUE(key.Sign(hash, ground_tc, true, 7));
        EXPECT_EQ(ground, ground_tc);
        // In the DER bytes 30, length, 02, length of R, R, the first byte of R is at index 4 and
        // its length at index 3. Below 0x80 no padding byte is needed.
        EXPECT_LT(ground[4], 0x80);
        EXPECT_EQ(ground[3], 0x20); // R is exactly 32 bytes, no padding byte
        EXPECT_NE(ground, sig);
        EXPECT_TRUE(pub.Verify(hash, ground));

        // A non-zero test case without grinding changes the nonce.
        std::vector<unsigned char> tc1, tc1_again;
        // Signing twice with the same number shows that the test case selects another nonce but
        // brings in no randomness.
        ASSERT_TRUE(key.Sign(hash, tc1, false, 1));
        ASSERT_TRUE(key.Sign(hash, tc1_again, false, 1));
        EXPECT_NE(tc1, sig);
        EXPECT_EQ(tc1, tc1_again);
        EXPECT_TRUE(pub.Verify(hash, tc1));
    }
}

TEST_F(KeyTest, GrindingAlwaysGivesLowR)
{
    CKey key;
    key.GenerateFresh(true);
    const CPubKey pub = key.GetPubKey();
    // About half of all plain signatures have a high R, so 256 rounds without one would not happen
    // by chance.
    for (int i = 0; i < 256; ++i) {
        std::string text = "low r " + std::to_string(i);
        uint256 hash = Hash(MakeUCharSpan(text));
        std::vector<unsigned char> sig;
        // No grinding argument is passed, so this also fixes the default: a caller who leaves it
        // out gets a low R.
        ASSERT_TRUE(key.Sign(hash, sig));
        // 30 len 02 20 <R, top bit clear> ...: a low R never needs a padding byte.
        ASSERT_GE(sig.size(), 8U);
        // With R and S at 32 bytes or fewer, the most is 2 + 2 + 32 + 2 + 32 = 70.
        EXPECT_LE(sig.size(), 70U);
        EXPECT_EQ(sig[2], 0x02);
        // The length may be below 0x20, because DER drops leading zero bytes when R happens to be
        // small.
        EXPECT_LE(sig[3], 0x20);
        EXPECT_LT(sig[4], 0x80);
        EXPECT_TRUE(pub.Verify(hash, sig));
        EXPECT_TRUE(CPubKey::CheckLowS(sig));
    }
}

TEST_F(KeyTest, InvalidKeyRefusesToSign)
{
    CKey invalid;
    std::vector<unsigned char> sig{1, 2, 3};
    EXPECT_FALSE(invalid.Sign(uint256(), sig));
    // The old contents have to survive a refused call, so a caller must go by the return value and
    // not by whether the vector is empty.
    EXPECT_EQ(sig, (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_FALSE(invalid.SignCompact(uint256(), sig));
    EXPECT_EQ(sig, (std::vector<unsigned char>{1, 2, 3}));
}

TEST_F(KeyTest, CompactSignaturesRecoverTheSigner)
{
    for (bool compressed : {false, true}) {
        for (int i = 0; i < 32; ++i) {
            CKey key;
            key.GenerateFresh(compressed);
            std::string text = "compact " + std::to_string(i);
            const uint256 hash = Hash(MakeUCharSpan(text));
            std::vector<unsigned char> sig;
            ASSERT_TRUE(key.SignCompact(hash, sig));
            // One header byte, then R and S with 32 bytes each.
            ASSERT_EQ(sig.size(), 65U);
            // The header is 27 plus a recovery number from 0 to 3, plus 4 for a compressed key.
            // Recovery number 1 thus gives 28 or 32.
            if (compressed) {
                EXPECT_GE(sig[0], 31);
                EXPECT_LE(sig[0], 34);
            } else {
                EXPECT_GE(sig[0], 27);
                EXPECT_LE(sig[0], 30);
            }
            CPubKey recovered;
            ASSERT_TRUE(recovered.RecoverCompact(hash, sig));
            EXPECT_EQ(recovered, key.GetPubKey());

            // Deterministic: the same key and hash give the same signature.
            std::vector<unsigned char> again;
            key.SignCompact(hash, again);
            EXPECT_EQ(again, sig);

            // Flipping the compression bit recovers the other form of the key.
            std::vector<unsigned char> flipped = sig;
            // The step of 4 moves the header between the two ranges and keeps the recovery number:
            // 31 becomes 27, and 27 becomes 31.
            flipped[0] = compressed ? sig[0] - 4 : sig[0] + 4;
            CPubKey other;
            ASSERT_TRUE(other.RecoverCompact(hash, flipped));
            // The id is a hash of the serialised key, so one point has two ids, one for each form.
            // A recovered key must have the right form before its id is compared.
            EXPECT_EQ(other.GetID() == key.GetPubKey().GetID(), false);
            EXPECT_EQ(other.IsCompressed(), !compressed);
        }
    }
}

// Parsed by `openssl ec -inform DER` as the secp256k1 key with explicit parameters.
const std::string DER_COMPRESSED = "3081d302010104207c3789b4d583a6fd0b8a8f0a09196f7bd871cf05e42d0fd308b38f11c214f228a08185308182020101302c06072a8648ce3d0101022100fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f300604010004010704210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798022100fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141020101a12403220002dd027c974913fde2e67bd8e66ea57225ccba4a427b41c8c90ad78c0883dc6a7b";

TEST_F(KeyTest, DerPrivateKeyLayoutAndRoundTrip)
{
    {
        CPrivKey der = KeyFromHex(SECRET, true).GetPrivKey();
        EXPECT_EQ(ToHex(der.data(), der.size()), DER_COMPRESSED);
    }
    for (bool compressed : {true, false}) {
        CKey key = KeyFromHex(SECRET, compressed);
        CPrivKey der = key.GetPrivKey();
        // The uncompressed form is 65 bytes longer: 32 for the y of the generator, 32 for the y of
        // the public key, and one more length byte, since its content exceeds 255 bytes.
        ASSERT_EQ(der.size(), compressed ? 214U : 279U);
        // Before the secret come the sequence tag, its length, the version 02 01 01 and the header
        // 04 20. The length takes two bytes in the compressed form (81 d3) and three in the other,
        // hence 8 or 9.
        const size_t secret_at = compressed ? 8 : 9;
        EXPECT_EQ(ToHex(der.data() + secret_at, 32), SECRET);
        const CPubKey pub = key.GetPubKey();
        // The public key is the last element, so it can be found by counting back from the end.
        EXPECT_EQ(ToHex(der.data() + der.size() - pub.size(), pub.size()), ToHex(pub.begin(), pub.size()));

        CKey loaded;
        // The last argument is false, so the loaded secret is checked against pub.
        ASSERT_TRUE(loaded.LoadDer(der, pub, false));
        EXPECT_TRUE(loaded == key);

        // Given the key's own public key, the writer that does not compute it writes the same bytes.
        EXPECT_EQ(PrivKeyDerWithPubKey(key, pub), der);
        // One of the other encoding cannot go inside: the right one is computed.
        CKey other_form;
        // Same secret, opposite flag: its public key is the same point in the other encoding.
        other_form.Set(key.begin(), key.end(), !compressed);
        EXPECT_EQ(PrivKeyDerWithPubKey(key, other_form.GetPubKey()), der);
        EXPECT_EQ(PrivKeyDerWithPubKey(key, CPubKey()), der);
    }
}

TEST_F(KeyTest, DerPrivateKeyLenientReader)
{
    CKey key = KeyFromHex(SECRET, true);
    const CPubKey pub = key.GetPubKey();
    const CPrivKey good = key.GetPrivKey();
    // Converts the plain byte vectors used to build the cases into the type LoadDer takes.
    auto mk = [](std::vector<unsigned char> v) { return CPrivKey(v.begin(), v.end()); };
    std::vector<unsigned char> secret = FromHex(SECRET);

    // Minimal: 30 82 00 25 02 01 01 04 20 <32>: accepted, nothing after the secret needed.
    std::vector<unsigned char> minimal{0x30, 0x82, 0x00, 0x25, 0x02, 0x01, 0x01, 0x04, 0x20};
    // The length 0x25 is 37: three bytes of version, two of octet string header and 32 of secret.
    minimal.insert(minimal.end(), secret.begin(), secret.end());
    struct Case {
        std::string name;
        std::vector<unsigned char> der;
        // Whether LoadDer must succeed. An accepted case must also give back the original key,
        // which the loop checks.
        bool ok;
    };
    std::vector<Case> cases;
    cases.push_back({"full", std::vector<unsigned char>(good.begin(), good.end()), true});
    cases.push_back({"minimal two-byte length", minimal, true});
    {
        auto v = std::vector<unsigned char>(good.begin(), good.end());
        // These bytes lie after the end of the sequence, and its length field is left unchanged.
        v.insert(v.end(), {0xde, 0xad});
        cases.push_back({"trailing bytes", v, true});
    }
    {
        auto v = std::vector<unsigned char>(good.begin(), good.end());
        // Replaces 0x81, which announces one length byte. The reader requires the long form, so a
        // first length byte below 0x80 is refused.
        v[1] = 0x53; // short-form length
        cases.push_back({"length bit 7 clear", v, false});
    }
    {
        // The length is still 0x25 and correct for the content; only the number of length bytes,
        // three, is too large.
        std::vector<unsigned char> v{0x30, 0x83, 0x00, 0x00, 0x25, 0x02, 0x01, 0x01, 0x04, 0x20};
        v.insert(v.end(), secret.begin(), secret.end());
        cases.push_back({"three length bytes", v, false});
    }
    {
        auto v = minimal;
        // Index 6 is the value of the version integer, after the four bytes of sequence header and
        // 02 01.
        v[6] = 0x02;
        cases.push_back({"wrong version", v, false});
    }
    {
        // The extra leading zero would not change the number, but the octet string may hold at
        // most 32 bytes. The outer length is raised to 0x26 to match, so the octet string is what
        // gets refused.
        std::vector<unsigned char> v{0x30, 0x81, 0x26, 0x02, 0x01, 0x01, 0x04, 0x21, 0x00};
        v.insert(v.end(), secret.begin(), secret.end());
        cases.push_back({"33-byte octet string", v, false});
    }
    {
        auto v = minimal;
        // The length now says 64 bytes where 37 follow.
        v[3] = 0x40; // claims more content than present
        cases.push_back({"sequence longer than input", v, false});
    }
    cases.push_back({"empty", {}, false});
    cases.push_back({"only tag", {0x30}, false});
    {
        std::vector<unsigned char> zero{0x30, 0x81, 0x25, 0x02, 0x01, 0x01, 0x04, 0x20};
        // The structure is correct here, 0x25 content bytes with a 32-byte octet string, so the
        // refusal comes from the range check on the secret.
        zero.resize(zero.size() + 32, 0);
        cases.push_back({"zero secret", zero, false});
    }
    for (const auto& c : cases) {
        CKey loaded;
        EXPECT_EQ(loaded.LoadDer(mk(c.der), pub, false), c.ok) << c.name;
        if (c.ok) {
            EXPECT_TRUE(loaded == key) << c.name;
        }
    }

    // A 31-byte octet string is left-padded with a zero.
    std::vector<unsigned char> short_secret(32, 0);
    // The secret is the number 5, so its first byte is zero and can be left out of the encoding.
    short_secret[31] = 0x05;
    CKey small;
    small.Set(short_secret.begin(), short_secret.end(), true);
    std::vector<unsigned char> v{0x30, 0x81, 0x24, 0x02, 0x01, 0x01, 0x04, 0x1f};
    // Starting at begin() + 1 leaves out that zero byte. The lengths fit: 0x1f is 31, and 0x24 is
    // 36 = 3 + 2 + 31.
    v.insert(v.end(), short_secret.begin() + 1, short_secret.end());
    CKey loaded;
    ASSERT_TRUE(loaded.LoadDer(mk(v), small.GetPubKey(), false));
    EXPECT_TRUE(loaded == small);

    // A wrong public key inside the DER is ignored by the reader; the check
    // against the given key catches a mismatch unless skipped.
    CKey other;
    other.GenerateFresh(true);
    CKey l2;
    // The DER holds a good secret, so what fails here is only the comparison with the public key
    // passed in.
    EXPECT_FALSE(l2.LoadDer(good, other.GetPubKey(), false));
    CKey l3;
    // With the last argument true that comparison is left out. The caller then has to know by
    // other means that the two belong together.
    EXPECT_TRUE(l3.LoadDer(good, other.GetPubKey(), true));
}

TEST_F(KeyTest, NegateTwiceRestores)
{
    CKey key = KeyFromHex(SECRET, true);
    CKey neg = key;
    // Negation replaces the secret d by n - d, which mirrors the point: x stays and y changes
    // sign. In the compressed form only the header changes, 02 to 03 or back.
    ASSERT_TRUE(neg.Negate());
    EXPECT_FALSE(neg == key);
    // The negated key's public key has the same x, the other parity.
    const CPubKey p = key.GetPubKey(), pn = neg.GetPubKey();
    EXPECT_NE(p[0], pn[0]);
    EXPECT_EQ(ToHex(p.begin() + 1, 32), ToHex(pn.begin() + 1, 32));
    ASSERT_TRUE(neg.Negate());
    EXPECT_TRUE(neg == key);
}

// Extended keys: 74-byte encodings computed by an independent derivation
// (HMAC-SHA512 and curve arithmetic in Python, checked against the BIP32
// test-vector strings).
struct ExtKeyStep {
    // The index as passed to DeriveChild, with the top bit set for a hardened child.
    uint32_t child;
    // Starts with depth, parent fingerprint and child number: the second entry of the first chain
    // reads 01, 3442193e, 80000000. The chain code and 00 with the secret follow.
    const char* prv;
    // The first 41 bytes equal those of prv; only the key data at the end differs.
    const char* pub;
};
struct ExtKeyVector {
    const char* seed;
    std::vector<ExtKeyStep> steps; // the first entry is the master key (child unused)
};
// The top bit of the index marks hardened derivation. H | 2147483647 is 0xffffffff, the largest
// index, and shows as ffffffff in the encodings below.
const uint32_t H = 0x80000000;
const std::vector<ExtKeyVector> BIP32_VECTORS = {
    {"000102030405060708090a0b0c0d0e0f",
     {{0, "000000000000000000873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d50800e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35", "000000000000000000873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d5080339a36013301597daef41fbe593a02cc513d0b55527ec2df1050e2e8ff49c85c2"},
      {H | 0, "013442193e8000000047fdacbd0f1097043b78c63c20c34ef4ed9a111d980047ad16282c7ae623614100edb2e14f9ee77d26dd93b4ecede8d16ed408ce149b6cd80b0715a2d911a0afea", "013442193e8000000047fdacbd0f1097043b78c63c20c34ef4ed9a111d980047ad16282c7ae6236141035a784662a4a20a65bf6aab9ae98a6c068a81c52e4b032c0fb5400c706cfccc56"},
      {1, "025c1bd648000000012a7857631386ba23dacac34180dd1983734e444fdbf774041578e9b6adb37c19003c6cb8d0f6a264c91ea8b5030fadaa8e538b020f0a387421a12de9319dc93368", "025c1bd648000000012a7857631386ba23dacac34180dd1983734e444fdbf774041578e9b6adb37c1903501e454bf00751f24b1b489aa925215d66af2234e3891c3b21a52bedb3cd711c"},
      {H | 2, "03bef5a2f98000000204466b9cc8e161e966409ca52986c584f07e9dc81f735db683c3ff6ec7b1503f00cbce0d719ecf7431d88e6a89fa1483e02e35092af60c042b1df2ff59fa424dca", "03bef5a2f98000000204466b9cc8e161e966409ca52986c584f07e9dc81f735db683c3ff6ec7b1503f0357bfe1e341d01c69fe5654309956cbea516822fba8a601743a012a7896ee8dc2"},
      {2, "04ee7ab90c00000002cfb71883f01676f587d023cc53a35bc7f88f724b1f8c2892ac1275ac822a3edd000f479245fb19a38a1954c5c7c0ebab2f9bdfd96a17563ef28a6a4b1a2a764ef4", "04ee7ab90c00000002cfb71883f01676f587d023cc53a35bc7f88f724b1f8c2892ac1275ac822a3edd02e8445082a72f29b75ca48748a914df60622a609cacfce8ed0e35804560741d29"},
      {1000000000, "05d880d7d83b9aca00c783e67b921d2beb8f6b389cc646d7263b4145701dadd2161548a8b078e65e9e00471b76e389e528d6de6d816857e012c5455051cad6660850e58372a6c3e6e7c8", "05d880d7d83b9aca00c783e67b921d2beb8f6b389cc646d7263b4145701dadd2161548a8b078e65e9e022a471424da5e657499d1ff51cb43c47481a03b1e77f951fe64cec9f5a48f7011"}}},
    {"fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542",
     {{0, "00000000000000000060499f801b896d83179a4374aeb7822aaeaceaa0db1f85ee3e904c4defbd9689004b03d6fc340455b363f51020ad3ecca4f0850280cf436c70c727923f6db46c3e", "00000000000000000060499f801b896d83179a4374aeb7822aaeaceaa0db1f85ee3e904c4defbd968903cbcaa9c98c877a26977d00825c956a238e8dddfbd322cce4f74b0b5bd6ace4a7"},
      {0, "01bd16bee500000000f0909affaa7ee7abe5dd4e100598d4dc53cd709d5a5c2cac40e7412f232f7c9c00abe74a98f6c7eabee0428f53798f0ab8aa1bd37873999041703c742f15ac7e1e", "01bd16bee500000000f0909affaa7ee7abe5dd4e100598d4dc53cd709d5a5c2cac40e7412f232f7c9c02fc9e5af0ac8d9b3cecfe2a888e2117ba3d089d8585886c9c826b6b22a98d12ea"},
      {H | 2147483647, "025a61ff8effffffffbe17a268474a6bb9c61e1d720cf6215e2a88c5406c4aee7b38547f585c9a37d900877c779ad9687164e9c2f4f0f4ff0340814392330693ce95a58fe18fd52e6e93", "025a61ff8effffffffbe17a268474a6bb9c61e1d720cf6215e2a88c5406c4aee7b38547f585c9a37d903c01e7425647bdefa82b12d9bad5e3e6865bee0502694b94ca58b666abc0a5c3b"},
      {1, "03d8ab493700000001f366f48f1ea9f2d1d3fe958c95ca84ea18e4c4ddb9366c336c927eb246fb38cb00704addf544a06e5ee4bea37098463c23613da32020d604506da8c0518e1da4b7", "03d8ab493700000001f366f48f1ea9f2d1d3fe958c95ca84ea18e4c4ddb9366c336c927eb246fb38cb03a7d1d856deb74c508e05031f9895dab54626251b3806e16b4bd12e781a7df5b9"},
      {H | 2147483646, "0478412e3afffffffe637807030d55d01f9a0cb3a7839515d796bd07706386a6eddf06cc29a65a0e2900f1c7c871a54a804afe328b4c83a1c33b8e5ff48f5087273f04efa83b247d6a2d", "0478412e3afffffffe637807030d55d01f9a0cb3a7839515d796bd07706386a6eddf06cc29a65a0e2902d2b36900396c9282fa14628566582f206a5dd0bcc8d5e892611806cafb0301f0"},
      {2, "0531a507b8000000029452b549be8cea3ecb7a84bec10dcfd94afe4d129ebfd3b3cb58eedf394ed27100bb7d39bdb83ecf58f2fd82b6d918341cbef428661ef01ab97c28a4842125ac23", "0531a507b8000000029452b549be8cea3ecb7a84bec10dcfd94afe4d129ebfd3b3cb58eedf394ed271024d902e1a2fc7a8755ab5b694c575fce742c48d9ff192e63df5193e4c7afe1f9c"}}},
};

TEST_F(KeyTest, Bip32KnownAnswers)
{
    for (const auto& vec : BIP32_VECTORS) {
        std::vector<unsigned char> seed = FromHex(vec.seed);
        CExtKey key;
        CExtPubKey pubkey;
        key.FromSeed(seed.data(), seed.size());
        pubkey = key.ToPublic();
        for (size_t i = 0; i < vec.steps.size(); ++i) {
            const ExtKeyStep& step = vec.steps[i];
            // Entry 0 is the master made from the seed, so it is only encoded and compared. Each
            // later entry is a child of the one before it.
            if (i > 0) {
                CExtKey child;
                ASSERT_TRUE(key.DeriveChild(child, step.child));
                CExtPubKey child_pub = child.ToPublic();
                // A hardened child is derived from the secret, so it cannot be reached from the
                // public key. The comparison is therefore made for normal indices only.
                if (!(step.child & H)) {
                    // Public derivation gives the same public child.
                    CExtPubKey pub_derived;
                    ASSERT_TRUE(pubkey.DeriveChild(pub_derived, step.child));
                    EXPECT_TRUE(pub_derived == child_pub) << vec.seed << " step " << i;
                }
                // Key and public key move on together, so at the next step both derivations start
                // from the same parent.
                key = child;
                pubkey = child_pub;
            }
            unsigned char prv[BIP32_EXTKEY_SIZE], pub[BIP32_EXTKEY_SIZE];
            key.Encode(prv);
            pubkey.Encode(pub);
            EXPECT_EQ(ToHex(prv, sizeof(prv)), step.prv) << vec.seed << " step " << i;
            EXPECT_EQ(ToHex(pub, sizeof(pub)), step.pub) << vec.seed << " step " << i;

            // Decoding the encodings gives back equal keys.
            CExtKey prv_back;
            // Deserialize74 returns nothing to test here; success shows in the validity of the key
            // it fills.
            prv_back.Deserialize74(prv);
            EXPECT_TRUE(prv_back == key);
            CExtPubKey pub_back;
            pub_back.Deserialize74(pub);
            EXPECT_TRUE(pub_back == pubkey);
            unsigned char reenc[BIP32_EXTKEY_SIZE];
            pub_back.Encode(reenc);
            EXPECT_EQ(std::memcmp(reenc, pub, sizeof(pub)), 0);
        }
    }
}

TEST_F(KeyTest, ExtendedKeyDecodingEdges)
{
    std::vector<unsigned char> seed = FromHex("000102030405060708090a0b0c0d0e0f");
    CExtKey master;
    master.FromSeed(seed.data(), seed.size());
    unsigned char code[BIP32_EXTKEY_SIZE];
    master.Encode(code);
    // A secret has 32 bytes and a compressed public key 33, so the private form fills the gap with
    // this zero byte.
    EXPECT_EQ(code[41], 0);

    CExtKey decoded;
    decoded.Deserialize74(code);
    EXPECT_TRUE(decoded == master);
    // Byte 41 of the private form must be 0.
    code[41] = 0x5a;
    // decoded still holds the valid master from above, so the next check also shows that a failed
    // read does not leave the old key in place.
    decoded.Deserialize74(code);
    EXPECT_FALSE(decoded.key.IsValid());
    // The padding is put right again so that the refusals below come from the secret alone.
    code[41] = 0;

    // A secret of zero or not below the order leaves the key invalid.
    std::memset(code + 42, 0, 32);
    decoded.Deserialize74(code);
    EXPECT_FALSE(decoded.key.IsValid());
    // All bits set is above the group order, the other end of the range from zero.
    std::memset(code + 42, 0xff, 32);
    decoded.Deserialize74(code);
    EXPECT_FALSE(decoded.key.IsValid());

    // Public decoding: only a compressed header gives a valid key.
    unsigned char pcode[BIP32_EXTKEY_SIZE];
    master.ToPublic().Encode(pcode);
    // 0x04, 0x06 and 0x07 introduce 65-byte forms, which do not fit in the 33 bytes available, and
    // 0x00 and 0x05 introduce no public key at all. Only 0x02 and 0x03 remain.
    for (unsigned char header : {0x04, 0x06, 0x07, 0x00, 0x05}) {
        pcode[41] = header;
        CExtPubKey p;
        p.Deserialize74(pcode);
        EXPECT_FALSE(p.pubkey.IsValid()) << int(header);
    }
}

TEST_F(KeyTest, DerivationStopsAtDepth255)
{
    std::vector<unsigned char> seed = FromHex("000102030405060708090a0b0c0d0e0f");
    CExtKey key;
    key.FromSeed(seed.data(), seed.size());
    // Setting the depth by hand saves 254 derivations. The depth does not enter into the child's
    // key, so the derivation works as usual.
    key.nDepth = 254;
    CExtKey child;
    ASSERT_TRUE(key.DeriveChild(child, 1));
    EXPECT_EQ(child.nDepth, 255);
    CExtKey grandchild;
    // Depth is one byte in the encoding. One step beyond 255 would wrap to 0, the depth of a
    // master key, so the derivation has to fail, for normal and hardened indices alike.
    EXPECT_FALSE(child.DeriveChild(grandchild, 1));
    EXPECT_FALSE(child.DeriveChild(grandchild, H | 1));

    CExtPubKey pub = child.ToPublic();
    CExtPubKey pub_child;
    // The public side has its own derivation and must keep the same limit. Going back to 254 below
    // shows that the depth alone was the cause.
    EXPECT_FALSE(pub.DeriveChild(pub_child, 1));
    pub.nDepth = 254;
    ASSERT_TRUE(pub.DeriveChild(pub_child, 1));
    EXPECT_EQ(pub_child.nDepth, 255);
}

TEST_F(KeyTest, SanityCheckPasses)
{
    EXPECT_TRUE(CheckSecp256k1Sanity());
}

TEST_F(KeyTest, FreshKeysDiffer)
{
    CKey a, b;
    a.GenerateFresh(true);
    b.GenerateFresh(true);
    EXPECT_TRUE(a.IsValid());
    EXPECT_TRUE(a.IsCompressed());
    // Two random 256-bit secrets do not coincide in practice, so equal keys would mean the
    // generator repeats its output.
    EXPECT_FALSE(a == b);
    CKey c;
    c.GenerateFresh(false);
    EXPECT_FALSE(c.IsCompressed());
    EXPECT_EQ(c.GetPubKey().size(), 65U);
}

} // namespace

namespace {

// The block runs in a child process and reports through its exit status: 0 when all checks pass, 1
// otherwise. The empty pattern accepts any error output.
TEST(StartupSelfTestDeathTest, SanityChecksPassInStartupOrder)
{
    // The threadsafe style starts the test program again for the child instead of only forking, so
    // curve or generator state set up by earlier tests is not carried in.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The node's start-up order, in a fresh process: random generator,
    // signing context, verification handle, then the checks; shutdown last.
    EXPECT_EXIT(
        {
            InitialiseRng();
            ECC_Start();
            auto handle = std::make_unique<ECCVerifyHandle>();
            const bool ecc_ok = CheckSecp256k1Sanity();
            const bool libs_ok = CheckMemoryCopySanity() && CheckStandardLibrarySanity();
            const bool rng_ok = CheckRngSanity();
            ShutdownSecp256k1Signing();
            handle.reset();
            std::exit(ecc_ok && libs_ok && rng_ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ECC_Start may run once until shutdown, unlike EnsureEccStarted, which the fixtures call before
// each test.
TEST(StartupSelfTestDeathTest, SecondStartIsAnInternalError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is searched for in the child's error output, so changing the text of the
    // asserted condition breaks this test.
    EXPECT_DEATH(
        {
            ECC_Start();
            ECC_Start();
        },
        "secp256k1_context_sign == nullptr");
}

} // namespace
