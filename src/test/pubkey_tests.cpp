/*
 * Checks public-key handling against fixed hex vectors: reading and verifying ECDSA signatures,
 * key length and point validity, the stream form, compact recovery, and Schnorr and tweak checks.
 * The hex helpers turn strings into the byte vectors, keys and hashes that the cases feed in, and
 * the shared constants describe one key with one signature. Tests on the fixture get
 * elliptic-curve support started before their body runs. The death tests at the end do not use the
 * fixture, so each arranges the state it needs itself.
 */
#include <key.h>
#include <pubkey.h>
#include <streams.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <test/util/ecc.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> FromHex(const std::string& hex) { return DecodeHexString(hex); }

CPubKey PubFromHex(const std::string& hex)
{
    const std::vector<unsigned char> v = FromHex(hex);
    return CPubKey(v);
}

// The decoded string must be exactly 32 bytes, because the constructor asserts on any other size.
XOnlyPubKey XOnlyFromHex(const std::string& hex)
{
    const std::vector<unsigned char> v = FromHex(hex);
    return XOnlyPubKey(v);
}

// Bytes keep the order of the hex text, with no reversal. The copy takes 32 bytes whatever the
// decoded length, so the string needs at least 64 digits.
uint256 HashFromHex(const std::string& hex)
{
    std::vector<unsigned char> v = FromHex(hex);
    uint256 r;
    std::memcpy(r.begin(), v.data(), 32);
    return r;
}

class PubKeyTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureEccStarted(); }
};

// Both strings encode the same point. The compressed form is a parity header plus x; the
// uncompressed one is 04, x, then y. Here y ends in fa, which is even, so the compressed header is
// 02 and not 03.
const std::string PUB = "02dd027c974913fde2e67bd8e66ea57225ccba4a427b41c8c90ad78c0883dc6a7b";
const std::string PUB_UNCOMPRESSED = "04dd027c974913fde2e67bd8e66ea57225ccba4a427b41c8c90ad78c0883dc6a7bbf0439005e31131382feb1c410a9f277ee10ff5f51e655b11d8f141d6af3a4fa";
const std::string HASH = "b526aef1a341cfe6e5c377ed4c222888eeb81f913a107110a867e009c1758f24";
// R and S of a signature of HASH by the key above (S low).
const std::string R32 = "e3149e9aa2d6551713c9a569ef1c6e2dac966a7e4d8bf7fb79dde013c0f4790a";
const std::string S32 = "3a1304064e0127620b50601a1c62c56c3fb14589127716fa434dbaebafc52d8a";
// R starts with e3, whose top bit is set, so DER needs a 00 in front and R takes 0x21 bytes; S
// starts with 3a and fits in 0x20. The sequence length is 2 + 33 + 2 + 32 = 69 = 0x45. R32 and S32
// must stay defined above this line, since the strings are initialised in order.
const std::string SIG = "3045022100" + R32 + "0220" + S32;

// The two expected results are independent: a signature may be readable with a low S and still
// fail to verify.
struct DerCase {
    std::string name;
    std::string hex;
    bool verifies;
    bool low_s; // CheckLowS result (false when the reader refuses the bytes)
};

TEST_F(PubKeyTest, LenientSignatureReader)
{
    // The rows pin which departures from strict DER are tolerated. A wrong sequence length (10
    // instead of 45) and trailing bytes are ignored, and leading zeros in a length are skipped: 84
    // 00000021 reads as 33, while 84 01000021 is refused. The high S is the group order minus S32,
    // which Verify accepts and CheckLowS rejects. Values that are zero or not below the order are
    // still readable, so they fail Verify while CheckLowS returns true.
    const std::vector<DerCase> cases = {
        {"strict DER", SIG, true, true},
        {"high S verifies", "3046022100" + R32 + "022100c5ecfbf9b1fed89df4af9fe5e39d3a927afd975d9cd189417c84a3a1207113b7", true, false},
        {"long-form R length", "30470282002100" + R32 + "0220" + S32, true, true},
        {"long-form sequence length", "30820045022100" + R32 + "0220" + S32, true, true},
        {"sequence length disagrees", "3010022100" + R32 + "0220" + S32, true, true},
        {"bytes after S ignored", SIG + "0102", true, true},
        {"extra leading zeros in R", "304802240000000" "0" + R32 + "0220" + S32, true, true},
        {"R of 33 significant bytes", "3045022101" + R32 + "0220" + S32, false, true},
        {"R equal to the order", "3045022100fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd03641410220" + S32, false, true},
        {"S equal to the order", "3046022100" + R32 + "022100fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", false, true},
        {"empty R", "300602810002012a", false, true},
        {"four significant length bytes", "304a028401000021" + R32 + "0220" + S32, false, false},
        {"four length bytes with leading zero", "3049028400000021" "00" + R32 + "0220" + S32, true, true},
        {"wrong sequence tag", "3145022100" + R32 + "0220" + S32, false, false},
        {"wrong integer tag", "3045032100" + R32 + "0220" + S32, false, false},
        {"R longer than input", "3045022200" + R32, false, false},
        {"sequence length bytes missing", "3085022100", false, false},
        {"no S", "3023022100" + R32, false, false},
        {"empty", "", false, false},
    };
    CPubKey pub = PubFromHex(PUB);
    // With a bad key every Verify would return false, and the rows that expect failure would pass
    // for the wrong reason.
    ASSERT_TRUE(pub.IsFullyValid());
    const uint256 hash = HashFromHex(HASH);
    for (const auto& c : cases) {
        const std::vector<unsigned char> sig = FromHex(c.hex);
        EXPECT_EQ(pub.Verify(hash, sig), c.verifies) << c.name;
        EXPECT_EQ(CPubKey::CheckLowS(sig), c.low_s) << c.name;
    }
}

TEST_F(PubKeyTest, LengthFollowsHeaderByte)
{
    const std::vector<unsigned char> comp = FromHex(PUB);
    const std::vector<unsigned char> uncomp = FromHex(PUB_UNCOMPRESSED);
    EXPECT_EQ(CPubKey(comp).size(), 33U);
    EXPECT_TRUE(CPubKey(comp).IsCompressed());
    EXPECT_EQ(CPubKey(uncomp).size(), 65U);
    EXPECT_FALSE(CPubKey().IsValid());
    const std::vector<unsigned char> empty;
    EXPECT_FALSE(CPubKey(empty).IsValid());
    // Length and header must agree.
    std::vector<unsigned char> bad = comp;
    // Header 04 calls for 65 bytes but the vector has 33; header 05 below matches no key form at
    // all.
    bad[0] = 0x04;
    EXPECT_FALSE(CPubKey(bad).IsValid());
    bad[0] = 0x05;
    EXPECT_FALSE(CPubKey(bad).IsValid());

    // Hybrid forms are valid by length; the point decides full validity.
    std::vector<unsigned char> hybrid = uncomp;
    // Byte 64 is the last byte of y, so its lowest bit is the parity that a hybrid header must
    // repeat. For this key y is even: 06 is the right header and 07 the wrong one.
    const bool y_odd = uncomp[64] & 1;
    hybrid[0] = y_odd ? 0x07 : 0x06;
    CPubKey h(hybrid);
    EXPECT_TRUE(h.IsValid());
    EXPECT_TRUE(h.IsFullyValid());
    // Decompress also rewrites a hybrid key to the plain 04 form, which is why the result equals
    // the uncompressed key byte for byte.
    ASSERT_TRUE(h.Decompress());
    EXPECT_EQ(h, CPubKey(uncomp));
    hybrid[0] = y_odd ? 0x06 : 0x07;
    CPubKey wrong_parity(hybrid);
    EXPECT_TRUE(wrong_parity.IsValid());
    EXPECT_FALSE(wrong_parity.IsFullyValid());
    EXPECT_FALSE(wrong_parity.Decompress());

    CPubKey c(comp);
    ASSERT_TRUE(c.Decompress());
    EXPECT_EQ(c, CPubKey(uncomp));

    // Not on the curve: x = 5 has no point.
    std::vector<unsigned char> off(33, 0);
    // The coordinate is big-endian, so the last byte carries the 5. Length and header are fine;
    // the failure comes from 5³ + 7 = 132 having no square root in the field.
    off[0] = 0x02;
    off[32] = 0x05;
    EXPECT_FALSE(CPubKey(off).IsFullyValid());
}

TEST_F(PubKeyTest, OrderAndSerialization)
{
    CPubKey a = PubFromHex(PUB);
    CPubKey b = PubFromHex(PUB_UNCOMPRESSED);
    EXPECT_TRUE(a < b); // header 02 before 04
    EXPECT_FALSE(b < a);

    CDataStream ss(STREAM_TYPE_NETWORK, 0);
    ss << a << b;
    // Each key is preceded by one length byte: 33 and 65 bytes of key data plus two prefixes make
    // 100.
    EXPECT_EQ(ss.size(), 1U + 33 + 1 + 65);
    CPubKey a2, b2;
    ss >> a2 >> b2;
    EXPECT_EQ(a2, a);
    EXPECT_EQ(b2, b);

    // A length that disagrees with the header gives an invalid key; a zero
    // length too; an oversized length is skipped.
    struct Case {
        std::string hex;
        size_t consumed;
    };
    for (const Case& c : std::vector<Case>{{"00", 1}, {"2104" + std::string(64, '1'), 34}, {"20" + std::string(64, '2'), 33},
                                           {"46" + std::string(140, '3'), 71}}) {
        // The extra ff stands for whatever follows the key in a stream. It must be the one byte
        // left afterwards, which proves that a rejected key is still consumed in full: 46
        // announces 70 bytes, so 71 are taken.
        CDataStream s(FromHex(c.hex + "ff"), STREAM_TYPE_NETWORK, 0);
        CPubKey k;
        s >> k;
        EXPECT_FALSE(k.IsValid()) << c.hex;
        EXPECT_EQ(s.size(), 1U) << c.hex;
    }
    // Announces 70 bytes but holds one, so skipping the oversized key runs off the end and throws.
    CDataStream shortstream(FromHex("4603"), STREAM_TYPE_NETWORK, 0);
    CPubKey k;
    EXPECT_THROW(shortstream >> k, std::ios_base::failure);
}

TEST_F(PubKeyTest, RecoveryHeaderBytes)
{
    CKey key;
    key.GenerateFresh(true);
    const uint256 hash = HashFromHex(HASH);
    std::vector<unsigned char> sig;
    ASSERT_TRUE(key.SignCompact(hash, sig));
    // A compact signature starts with 27 + recovery id, plus 4 for a compressed key. The key here
    // is compressed, so the header lies in 31 to 34; 32, for example, means id 1.
    const int rec = sig[0] - 31;
    ASSERT_GE(rec, 0);
    ASSERT_LE(rec, 3);
    CPubKey uncompressed_key = key.GetPubKey();
    ASSERT_TRUE(uncompressed_key.Decompress());

    for (int h = 0; h < 256; ++h) {
        std::vector<unsigned char> s = sig;
        s[0] = static_cast<unsigned char>(h);
        CPubKey out;
        const bool ok = out.RecoverCompact(hash, s);
        if (h < 27) {
            EXPECT_FALSE(ok) << h;
            continue;
        }
        // Only the low three bits of h - 27 matter, so the meanings repeat every 8 headers. With
        // id 1, headers 28 and 36 give the uncompressed key, 32 and 40 the compressed one.
        if (((h - 27) & 3) == rec) {
            ASSERT_TRUE(ok) << h;
            EXPECT_EQ(out, ((h - 27) & 4) ? key.GetPubKey() : uncompressed_key) << h;
        } else if (ok) {
            // A different recovery id may fail or yield some other key, so nothing is demanded
            // when ok is false.
            EXPECT_NE(out.GetID(), key.GetPubKey().GetID()) << h;
        }
    }

    // Wrong lengths.
    CPubKey out;
    // A compact signature is exactly 65 bytes: the header, then 32 each for R and S. One byte less
    // and one more must both be refused.
    std::vector<unsigned char> s64(sig.begin(), sig.begin() + 64);
    std::vector<unsigned char> s66 = sig;
    s66.push_back(0);
    EXPECT_FALSE(out.RecoverCompact(hash, s64));
    EXPECT_FALSE(out.RecoverCompact(hash, s66));
    EXPECT_FALSE(out.IsValid());
}

TEST_F(PubKeyTest, SchnorrVerification)
{
    struct Case {
        std::string pub, msg, sig;
        bool ok;
    };
    const std::string msg2 = "ae791e76e9a91ee65a56103a98e51c8d23f170ffba18d51ee67943b9633f06d8";
    const std::string sig2 = "d9d51969263ba8ec6ec0f9cfb420c533b30165eae1c1a99c61f19a1dcff02d8565b6fba22d6086c0ca604c82efe05545305945c6d626eb5569222235206c863f";
    // The fourth row keeps the first 63 bytes of sig2 (126 digits) and changes the last from 3f to
    // 3e.
    const std::vector<Case> cases = {
        // BIP340 test vector 0 (secret key 3).
        {"f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9", std::string(64, '0'),
         "e907831f80848d1069a5371b402410364bdf1c5f8307b0084c55f1ce2dca821525f66a4a85ea8b71e482a74f382d2ce5ebeee8fdb2172f477df4900d310536c0", true},
        {"45210d0b7ce84312b93db76cad9afd1bd23ac86597aded5cd9203ae9ab39356d", msg2, sig2, true},
        // Changed message, changed signature, key not on the curve.
        {"45210d0b7ce84312b93db76cad9afd1bd23ac86597aded5cd9203ae9ab39356d", std::string(64, '1'), sig2, false},
        {"45210d0b7ce84312b93db76cad9afd1bd23ac86597aded5cd9203ae9ab39356d", msg2, sig2.substr(0, 126) + "3e", false},
        {"0000000000000000000000000000000000000000000000000000000000000005", msg2, sig2, false},
    };
    for (const auto& c : cases) {
        // Construction checks only the size, so the key that is not on the curve gets this far and
        // is refused by VerifySchnorr.
        XOnlyPubKey pub = XOnlyFromHex(c.pub);
        std::vector<unsigned char> sig = FromHex(c.sig);
        EXPECT_EQ(pub.VerifySchnorr(HashFromHex(c.msg), sig), c.ok) << c.pub << " " << c.msg;
    }

    // Tweak check: Q = P + t*G computed independently.
    XOnlyPubKey internal = XOnlyFromHex("45210d0b7ce84312b93db76cad9afd1bd23ac86597aded5cd9203ae9ab39356d");
    XOnlyPubKey tweaked = XOnlyFromHex("3dbc328b3e98a467e6c276c40a5e3432245e662f9ab9b00ab273a66500efeca5");
    const uint256 tweak = HashFromHex("3982f19bef1615bccfbb05e321c10e1d4cba3df0e841c2e41eeb6016347653c3");
    // An x-only key drops the parity of y, so the caller passes it: false matches this Q, true
    // must fail. Swapping the two keys fails as well, because adding t*G does not undo itself.
    EXPECT_TRUE(tweaked.VerifyTweak(internal, tweak, false));
    EXPECT_FALSE(tweaked.VerifyTweak(internal, tweak, true));
    EXPECT_FALSE(internal.VerifyTweak(tweaked, tweak, false));
}

TEST(PubKeyDeathTest, ContractViolationsStopTheProcess)
{
    // In this style the child process runs the test again from its start up to the death
    // statement, so the setup above each statement is repeated there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EnsureEccStarted();
    const std::vector<unsigned char> v31(31);
    EXPECT_DEATH(XOnlyPubKey{v31}, "size\\(\\) == 32");
    XOnlyPubKey pub = XOnlyFromHex("f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9");
    std::vector<unsigned char> sig63(63);
    EXPECT_DEATH((void)pub.VerifySchnorr(uint256(), sig63), "size\\(\\) == 64");

    CPubKey uncompressed = PubFromHex(PUB_UNCOMPRESSED);
    CPubKey child;
    ChainCode cc;
    EXPECT_DEATH(uncompressed.Derive(child, cc, 0, cc), "COMPRESSED_SIZE");
    CPubKey compressed = PubFromHex(PUB);
    // Indexes from 0x80000000 up are hardened and need the private key, so a public key can derive
    // only 0 to 0x7fffffff.
    EXPECT_DEATH(compressed.Derive(child, cc, 0x80000000, cc), "nChild");
}

// Destroying the nested handle must leave the context usable while the first one lives; deleting
// the last must make the next key check abort. Exit codes 3 and 0 both fail the test, as only
// SIGABRT with the expected message is accepted.
TEST(VerifyHandleDeathTest, ContextLivesWhileAHandleDoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a fresh process so no other handle is alive.
    EXPECT_EXIT(
        {
            CPubKey pub = PubFromHex(PUB);
            auto* first = new ECCVerifyHandle;
            {
                ECCVerifyHandle second;
            }
            if (!pub.IsFullyValid()) std::exit(3);
            delete first;
            pub.IsFullyValid();
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "secp256k1_context_verify must be initialized to use CPubKey");
}

} // namespace
