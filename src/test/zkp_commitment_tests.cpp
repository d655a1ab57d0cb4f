/*
 * Checks Pedersen commitments r*G + v*H, the arithmetic on their blinding factors and the refusal
 * of bad input, using fixed vectors and algebraic identities. Fixture helpers build commitments
 * from a blinding factor r and a value v, then turn them into hex, so most tests compare 33-byte
 * encodings and not internal structs. All calls go through the fixture's ctx; plain secp256k1
 * calls take the context obtained from it by zkp_context_secp256k1. A return of 1 means success
 * and 0 refusal, and the tests check both. The tests share no results, so their order does not
 * matter.
 */
#include <test/zkp_test_util.h>

#include <openssl/sha.h>

#include <cstring>

using namespace zkp_test;

namespace {

class ZkpCommitmentTest : public ZkpTest {
protected:
    // Returns the text "fail" for a refused commitment instead of raising a test failure, so good
    // and refused inputs can share one table of expected strings.
    std::string CommitHex(const Bytes32& r, uint64_t v)
    {
        zkp_pedersen_commitment c;
        // The value generator H is passed before the blinding generator G. Swapping them would
        // compute r*H + v*G and break every fixed vector where r and v differ.
        if (!zkp_pedersen_commit(ctx, &c, r.data(), v, &zkp_generator_const_h, &zkp_generator_const_g)) return "fail";
        unsigned char out[33];
        EXPECT_EQ(zkp_pedersen_commitment_serialize(ctx, out, &c), 1);
        return Hex(out, 33);
    }

    // For inputs that must succeed: a refusal is recorded as a test failure. EXPECT is used
    // because gtest's ASSERT macros return without a value and so cannot be used in a function
    // that returns one.
    zkp_pedersen_commitment Commit(const Bytes32& r, uint64_t v)
    {
        zkp_pedersen_commitment c;
        EXPECT_EQ(zkp_pedersen_commit(ctx, &c, r.data(), v, &zkp_generator_const_h, &zkp_generator_const_g), 1);
        return c;
    }

    std::string Ser(const zkp_pedersen_commitment& c)
    {
        unsigned char out[33];
        EXPECT_EQ(zkp_pedersen_commitment_serialize(ctx, out, &c), 1);
        return Hex(out, 33);
    }

    // Supplies the fixed extra public key that zkp_blind_switch takes as its last argument. The
    // expected values in BlindSwitch depend on this exact key.
    secp256k1_pubkey SwitchKey()
    {
        auto j = DecodeHexString("02b860f56795fc03f3c21685383d1b5a2f2954f49b7e398b8d2a0193933621155f");
        secp256k1_pubkey pk;
        EXPECT_EQ(secp256k1_ec_pubkey_parse(zkp_context_secp256k1(ctx), &pk, j.data(), 33), 1);
        return pk;
    }
};

TEST_F(ZkpCommitmentTest, GeneratorConstants)
{
    // H.x is SHA-256 of the uncompressed encoding of G; its y is the even root.
    unsigned char g65[65];
    // The constants hold 64 bytes, x then y, without a prefix. The 0x04 byte completes the
    // standard 65-byte uncompressed form, and the digest covers that byte too.
    g65[0] = 0x04;
    std::memcpy(g65 + 1, zkp_generator_const_g.data, 64);
    unsigned char hx[32];
    SHA256(g65, 65, hx);
    EXPECT_EQ(Hex(zkp_generator_const_h.data, 32), Hex(hx, 32));
    EXPECT_EQ(Hex(zkp_generator_const_h.data, 32), "50929b74c1a04954b78b4b6035e97a5e078a5a0f28ec96d547bfee9ace803ac0");
    EXPECT_EQ(Hex(zkp_generator_const_h.data + 32, 32), "31d3c6863973926e049e637cb1b5f40a36dac28af1766968c30c2313f3a38904");
    // G is the standard base point: 1*G.
    secp256k1_pubkey pk;
    Bytes32 one = Scalar32(1);
    // Multiplying G by the secret key 1 gives G itself, so the library's own base point can be
    // compared with the constant. ASSERT stops the test before pk is serialized unset.
    ASSERT_EQ(secp256k1_ec_pubkey_create(zkp_context_secp256k1(ctx), &pk, one.data()), 1);
    unsigned char ser[65];
    size_t len = 65;
    secp256k1_ec_pubkey_serialize(zkp_context_secp256k1(ctx), ser, &len, &pk, SECP256K1_EC_UNCOMPRESSED);
    EXPECT_EQ(0, std::memcmp(ser + 1, zkp_generator_const_g.data, 64));
    // Both constants are on the curve.
    for (const zkp_generator* g : {&zkp_generator_const_g, &zkp_generator_const_h}) {
        // Parsing an uncompressed key checks the curve equation, so a return of 1 proves that x
        // and y belong together.
        unsigned char u[65];
        u[0] = 0x04;
        std::memcpy(u + 1, g->data, 64);
        EXPECT_EQ(secp256k1_ec_pubkey_parse(zkp_context_secp256k1(ctx), &pk, u, 65), 1);
    }
}

TEST_F(ZkpCommitmentTest, CommitKnownAnswers)
{
    struct Case { Bytes32 r; uint64_t v; const char* hex; };
    // Some rows can be checked by eye: r = 0, v = 1 gives H, so the x part is H.x from the test
    // above, and r = 1, v = 0 gives G. The row with n - 1 and UINT64_MAX covers the largest
    // accepted input on both sides.
    const Case cases[] = {
        {Scalar32(7), 1000, "099e224b4f125c83b7f5f648cb58436c5ff2b8b190b4440b418fd540621eedbd96"},
        {Scalar32(0), 1, "0950929b74c1a04954b78b4b6035e97a5e078a5a0f28ec96d547bfee9ace803ac0"},
        {Scalar32(1), 0, "0879be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"},
        {OrderMinus(1), UINT64_MAX, "0867ec6c8782c9c5f41bb0c960ec23316ffae70c0ddb8d3dcde3dbe13bdcf3f799"},
        {Scalar32(5), 3, "0812772b0b19d51db754700a67d9032c3680b619928d4f1a11e573b1dd857291e2"},
        // Refusals: zero point, blinding factor not below n.
        {Scalar32(0), 0, "fail"},
        {OrderN(), 5, "fail"},
        {FromHex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"), 5, "fail"},
    };
    for (const Case& c : cases) EXPECT_EQ(CommitHex(c.r, c.v), c.hex) << c.hex;
}

TEST_F(ZkpCommitmentTest, ParseSerializeRoundTripAndRefusals)
{
    for (const char* hex : {"099e224b4f125c83b7f5f648cb58436c5ff2b8b190b4440b418fd540621eedbd96",
                            "0879be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
                            "0950929b74c1a04954b78b4b6035e97a5e078a5a0f28ec96d547bfee9ace803ac0"}) {
        auto in = DecodeHexString(hex);
        zkp_pedersen_commitment c;
        ASSERT_EQ(zkp_pedersen_commitment_parse(ctx, &c, in.data()), 1) << hex;
        EXPECT_EQ(Ser(c), hex);
        // The other sign byte is the negated point: a different commitment.
        in[0] ^= 1;
        zkp_pedersen_commitment neg;
        ASSERT_EQ(zkp_pedersen_commitment_parse(ctx, &neg, in.data()), 1);
        EXPECT_EQ(Ser(neg), Hex(in.data(), 33));
        const zkp_pedersen_commitment* pos[] = {&c, &neg};
        zkp_pedersen_commitment sum;
        EXPECT_EQ(zkp_pedersen_commit_sum(ctx, &sum, pos, 2, nullptr, 0), 0); // c + (-c) = infinity
    }
    // The first two rows reuse a valid x from above, so only the prefix can cause the refusal: it
    // must be 08 or 09.
    const char* bad[] = {
        "029e224b4f125c83b7f5f648cb58436c5ff2b8b190b4440b418fd540621eedbd96", // public-key prefix
        "0a9e224b4f125c83b7f5f648cb58436c5ff2b8b190b4440b418fd540621eedbd96",
        "000000000000000000000000000000000000000000000000000000000000000000", // all zero
        "08fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f", // x = p
        "080000000000000000000000000000000000000000000000000000000000000005", // x^3+7 not a square
    };
    for (const char* hex : bad) {
        auto in = DecodeHexString(hex);
        zkp_pedersen_commitment c;
        EXPECT_EQ(zkp_pedersen_commitment_parse(ctx, &c, in.data()), 0) << hex;
    }
}

TEST_F(ZkpCommitmentTest, CommitmentToPubkey)
{
    zkp_pedersen_commitment c = Commit(Scalar32(7), 1000);
    secp256k1_pubkey pk;
    ASSERT_EQ(zkp_pedersen_commitment_to_pubkey(ctx, &pk, &c), 1);
    unsigned char out[33];
    size_t len = 33;
    secp256k1_ec_pubkey_serialize(zkp_context_secp256k1(ctx), out, &len, &pk, SECP256K1_EC_COMPRESSED);
    // Either prefix is accepted because 08 and 09 do not encode the parity of y. G and H both have
    // an even y, yet G serializes with 08 and H with 09. Only x can be carried over directly from
    // the commitment's hex.
    EXPECT_TRUE(out[0] == 0x02 || out[0] == 0x03);
    EXPECT_EQ(Hex(out + 1, 32), "9e224b4f125c83b7f5f648cb58436c5ff2b8b190b4440b418fd540621eedbd96");
    // commit(1, 0) is G itself.
    c = Commit(Scalar32(1), 0);
    ASSERT_EQ(zkp_pedersen_commitment_to_pubkey(ctx, &pk, &c), 1);
    secp256k1_ec_pubkey_serialize(zkp_context_secp256k1(ctx), out, &len, &pk, SECP256K1_EC_COMPRESSED);
    EXPECT_EQ(Hex(out, 33), "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
}

TEST_F(ZkpCommitmentTest, Homomorphism)
{
    struct Case { uint64_t r1, v1, r2, v2; };
    // Neither r1 + r2 nor v1 + v2 may overflow uint64_t, since that would wrap at 2^64 while the
    // points add modulo n. The last row reaches 2 * (2^63 - 1) = 2^64 - 2, just below the limit.
    // Zero appears as r and as v, but never as both in one commitment, which would be refused.
    const Case cases[] = {{1, 2, 3, 4}, {7, 1000, 9, 0}, {0, 5, 11, 6}, {123456, UINT64_MAX / 2, 654321, UINT64_MAX / 2}};
    for (const Case& c : cases) {
        zkp_pedersen_commitment a = Commit(Scalar32(c.r1), c.v1), b = Commit(Scalar32(c.r2), c.v2);
        zkp_pedersen_commitment whole = Commit(Scalar32(c.r1 + c.r2), c.v1 + c.v2);
        const zkp_pedersen_commitment* pos[] = {&a, &b};
        zkp_pedersen_commitment sum;
        ASSERT_EQ(zkp_pedersen_commit_sum(ctx, &sum, pos, 2, nullptr, 0), 1);
        EXPECT_EQ(Ser(sum), Ser(whole));
        // whole - b = a
        const zkp_pedersen_commitment* p1[] = {&whole};
        const zkp_pedersen_commitment* n1[] = {&b};
        ASSERT_EQ(zkp_pedersen_commit_sum(ctx, &sum, p1, 1, n1, 1), 1);
        EXPECT_EQ(Ser(sum), Ser(a));
        // a + b - whole cancels: infinity is refused.
        EXPECT_EQ(zkp_pedersen_commit_sum(ctx, &sum, pos, 2, p1, 1), 0);
    }
    // A negative-only sum is the negated point.
    zkp_pedersen_commitment a = Commit(Scalar32(7), 1000);
    const zkp_pedersen_commitment* n1[] = {&a};
    zkp_pedersen_commitment sum;
    // The commitment to (7, 1000) starts with 09, so its negation has the same x and starts with
    // 08. Null arrays are accepted when their count is 0, but a sum with no terms at all is
    // infinity and is refused.
    ASSERT_EQ(zkp_pedersen_commit_sum(ctx, &sum, nullptr, 0, n1, 1), 1);
    EXPECT_EQ(Ser(sum), "089e224b4f125c83b7f5f648cb58436c5ff2b8b190b4440b418fd540621eedbd96");
    EXPECT_EQ(zkp_pedersen_commit_sum(ctx, &sum, nullptr, 0, nullptr, 0), 0);
    // Blinding factors sum the same way as the commitments: r wraps mod n.
    zkp_pedersen_commitment big = Commit(OrderMinus(1), 1), two = Commit(Scalar32(2), 2);
    const zkp_pedersen_commitment* pos[] = {&big, &two};
    ASSERT_EQ(zkp_pedersen_commit_sum(ctx, &sum, pos, 2, nullptr, 0), 1);
    EXPECT_EQ(Ser(sum), Ser(Commit(Scalar32(1), 3)));
}

TEST_F(ZkpCommitmentTest, BlindSum)
{
    // The first npos factors are added and the rest subtracted, modulo n. With {3, 5} and npos = 1
    // the result is 3 - 5 = -2, stored as n - 2. An empty list gives zero.
    struct Case { std::vector<Bytes32> f; size_t npos; bool ok; Bytes32 want; };
    const Case cases[] = {
        {{Scalar32(5), Scalar32(3)}, 2, true, Scalar32(8)},
        {{Scalar32(5), Scalar32(3)}, 1, true, Scalar32(2)},
        {{Scalar32(3), Scalar32(5)}, 1, true, OrderMinus(2)},
        {{Scalar32(5), Scalar32(5)}, 1, true, Scalar32(0)},            // zero result is valid
        {{OrderMinus(1), Scalar32(2)}, 2, true, Scalar32(1)},          // wraps mod n
        {{Scalar32(0), Scalar32(0), Scalar32(9)}, 3, true, Scalar32(9)}, // zero inputs allowed
        {{Scalar32(4)}, 0, true, OrderMinus(4)},
        {{}, 0, true, Scalar32(0)},
        {{Scalar32(1), OrderN()}, 1, false, {}},                        // input >= n
    };
    for (const Case& c : cases) {
        std::vector<const unsigned char*> ptrs;
        // Iterating by reference matters: the pointers must refer to the arrays inside c.f, which
        // outlive the call, and not to a loop copy.
        for (const auto& f : c.f) ptrs.push_back(f.data());
        Bytes32 out{};
        int ret = zkp_pedersen_blind_sum(ctx, out.data(), ptrs.data(), ptrs.size(), c.npos);
        EXPECT_EQ(ret, c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(Hex(out.data(), 32), Hex(c.want.data(), 32));
        }
    }
    Bytes32 out{}, o = Scalar32(1);
    const unsigned char* one[] = {o.data()};
    // The array holds one pointer while two positives are claimed, so the counts have to be
    // refused.
    EXPECT_EQ(zkp_pedersen_blind_sum(ctx, out.data(), one, 1, 2), 0); // npositive > n
}

TEST_F(ZkpCommitmentTest, BlindSwitch)
{
    secp256k1_pubkey j = SwitchKey();
    struct Case { Bytes32 r; uint64_t v; const char* hex; };
    // A zero r is refused here even with a nonzero v, unlike in a plain commitment, where r = 0
    // and v = 1 is accepted.
    const Case cases[] = {
        {Scalar32(7), 1000, "2033503925c1fabb00ef842a1dde25ee03e92c17a062e00b8e9014c29357d849"},
        {Scalar32(1), 0, "da4ae30c2e534b4307c4813a5cb2bc39c3134e9ec3b4d89f0a54972c17fdabd1"},
        {OrderMinus(1), UINT64_MAX, "f6753e584eb45fbe078698b43536636302494a5fe080690a66862c14bb89fee6"},
        {Scalar32(0), 1000, "fail"},
        {OrderN(), 1000, "fail"},
    };
    for (const Case& c : cases) {
        Bytes32 out{};
        int ret = zkp_blind_switch(ctx, out.data(), c.r.data(), c.v, &zkp_generator_const_h, &zkp_generator_const_g, &j);
        EXPECT_EQ(ret ? Hex(out.data(), 32) : std::string("fail"), c.hex);
        // Deterministic: a second call gives the same bytes.
        Bytes32 again{};
        EXPECT_EQ(zkp_blind_switch(ctx, again.data(), c.r.data(), c.v, &zkp_generator_const_h, &zkp_generator_const_g, &j), ret);
        // Also holds for refused rows: both buffers start zeroed, so a refusal must leave the same
        // bytes each time.
        EXPECT_EQ(out, again);
    }
}

TEST_F(ZkpCommitmentTest, TweakInverse)
{
    const Bytes32 values[] = {Scalar32(1), Scalar32(2), Scalar32(7), OrderMinus(1), RandomKey()};
    for (const Bytes32& v : values) {
        // The inverse replaces the input in the caller's buffer, so v is copied first and stays
        // available for the checks below.
        Bytes32 inv = v;
        ASSERT_EQ(zkp_ec_privkey_tweak_inv(ctx, inv.data()), 1);
        // v * v^-1 = 1
        Bytes32 prod = v;
        ASSERT_EQ(secp256k1_ec_seckey_tweak_mul(zkp_context_secp256k1(ctx), prod.data(), inv.data()), 1);
        EXPECT_EQ(prod, Scalar32(1));
        // Inverting twice gives the value back.
        ASSERT_EQ(zkp_ec_privkey_tweak_inv(ctx, inv.data()), 1);
        EXPECT_EQ(inv, v);
    }
    Bytes32 two = Scalar32(2);
    ASSERT_EQ(zkp_ec_privkey_tweak_inv(ctx, two.data()), 1);
    // The inverse of 2 is (n + 1) / 2, because doubling it gives n + 1, which is 1 modulo n.
    EXPECT_EQ(Hex(two.data(), 32), "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a1");
    // Zero has no inverse, and n is outside the range of valid scalars.
    for (Bytes32 bad : {Scalar32(0), OrderN()}) {
        Bytes32 copy = bad;
        EXPECT_EQ(zkp_ec_privkey_tweak_inv(ctx, copy.data()), 0);
    }
}

TEST_F(ZkpCommitmentTest, NullArgumentsAreRefused)
{
    EXPECT_EQ(zkp_context_create(0x12345), nullptr);
    // A separate context keeps the randomize and destroy calls away from the fixture's ctx. A null
    // seed is accepted, unlike the null pointers further down.
    zkp_context* other = zkp_context_create(SECP256K1_CONTEXT_NONE);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(zkp_context_randomize(other, nullptr), 1);
    zkp_context_destroy(other);
    Bytes32 r = Scalar32(1);
    zkp_pedersen_commitment c;
    EXPECT_EQ(zkp_pedersen_commit(ctx, &c, r.data(), 1, nullptr, &zkp_generator_const_g), 0);
    EXPECT_EQ(zkp_pedersen_commit(ctx, nullptr, r.data(), 1, &zkp_generator_const_h, &zkp_generator_const_g), 0);
    EXPECT_EQ(zkp_pedersen_commitment_parse(ctx, &c, nullptr), 0);
    EXPECT_EQ(zkp_ec_privkey_tweak_inv(ctx, nullptr), 0);
    // Works on a copy so the shared constant stays intact. Byte 63 is the last byte of y, so 04
    // becomes 05 while x is unchanged, and the commit call must reject the generator.
    zkp_generator off = zkp_generator_const_h;
    off.data[63] ^= 1; // not on the curve
    EXPECT_EQ(zkp_pedersen_commit(ctx, &c, r.data(), 1, &off, &zkp_generator_const_g), 0);
}

} // namespace
