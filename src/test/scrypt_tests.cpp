// The scrypt proof-of-work hash and its parts, against Python's
// hashlib.scrypt / hashlib.pbkdf2_hmac and the RFC 7914 Salsa20/8 vector.

#include <crypto/scrypt.h>
#include <test/crypto_test_helpers.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace crypto_test;

namespace {

// Both fields are hex in plain byte order. The hash is compared with the output as written,
// without the reversal often used to display block hashes.
struct ScryptVector {
    const char* header;
    const char* hash;
};

// hashlib.scrypt(h, salt=h, n=1024, r=1, p=1, dklen=32): all zeros, all 0xff,
// then random headers.
const ScryptVector SCRYPT_VECTORS[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
     "161d0876f3b93b1048cda1bdeaa7332ee210f7131b42013cb43913a6553a4b69"},
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "5253069c14ecedf978745486375ee37415e977f55cdbedac31ebee8bf33dd127"},
    {"15905464ec0d49602dbf08e7520aebcdc8115ee37e6381894580cb3cb7ba1ccefe64730140e83e302f5892aaeda2198e3d081b73b3a33dd6c0888a15ad4ce7fb66037e14b5a8bdd5908fbbd85499b560",
     "c527186c9975301ba3eb0c9d9b21d234061cce8fc705ce9b5757eff9c6080c26"},
    {"b0c7830d6d677d6dc6ede7c9cb9f9709783367b75f8642edb28e42bb7b5d7f378d0d2f7947aaa11118dae2c5da8dc17132109f0703962d06e70bd897f19db58e66d36147a7652e88e12c925145b84d1f",
     "c34e99ebd66d97b7f12d1b741944d0bd237af3383fb5c5e2fbdf616ee27b158b"},
    {"7d6e7acfe2664a4f9149e2acb79f2d753eee4d199a13834b2f1fa248d713b2f31d146bf0428cbfa7178a75425aafa8c69e210e5065b8176e676cf224d59bb0605453522d684f0984c00c8f2a3ec8066e",
     "f84cda077b332ee65189e96cb8ff9402aa332981b1ab376dd37071ac4cc5498e"},
    {"941e85994837b4768738310472e67f9590a7d4861f0d881fffd738505cdb8e3e6527764c5520a86ab92fc6c77e466bdff6d8037a78fb5661f8422e39aed5b34d1b33c90ec644bac85f51c5b4cedae6af",
     "eb9a0ffa06da35aafe58e90f6fee138d9b588f76af5cafd6f6d86ef118a60760"},
};

} // namespace

TEST(ScryptTest, HeaderHashMatchesRfc7914Scrypt)
{
    for (const ScryptVector& v : SCRYPT_VECTORS) {
        const auto header = FromHex(v.header);
        // ScryptHeaderHash gets a bare pointer and no length, so a vector of the wrong size has to
        // stop the test before the call.
        ASSERT_EQ(header.size(), 80u);
        unsigned char out[32];
        ScryptHeaderHash(header.data(), out);
        EXPECT_EQ(ToHex(out, 32), v.hash);
    }
}

// ScryptCore works in memory supplied by the caller. The same header is hashed at three offsets
// from a 64-byte boundary, and the result must equal the known hash each time.
TEST(ScryptTest, ScratchpadAlignmentDoesNotMatter)
{
    const auto header = FromHex(SCRYPT_VECTORS[2].header);
    // The spare 128 bytes cover up to 63 to reach the boundary plus the largest offset, 63, which
    // makes 126.
    auto buffer = std::make_unique<unsigned char[]>(SCRYPT_SCRATCHPAD_SIZE + 128);
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer.get());
    // Rounds up to the next multiple of 64. If base % 64 is 16, it adds 48; if it is 0, the outer
    // remainder turns 64 into 0 and nothing is added.
    unsigned char* aligned = buffer.get() + ((64 - base % 64) % 64);
    for (unsigned char* pad : {aligned, aligned + 1, aligned + 63}) {
        // Refilled in each round, so no run can profit from what the previous one left behind.
        std::memset(buffer.get(), 0xA5, SCRYPT_SCRATCHPAD_SIZE + 128); // old contents do not matter
        unsigned char out[32];
        ScryptCore(header.data(), out, pad);
        EXPECT_EQ(ToHex(out, 32), SCRYPT_VECTORS[2].hash) << "offset " << (pad - aligned);
    }
}

// The cases vary what changes the path through PBKDF2: key length around the 64-byte HMAC block,
// iteration count, and output length around the 32-byte SHA-256 digest.
TEST(ScryptTest, Pbkdf2HmacSha256)
{
    struct Case {
        std::vector<unsigned char> passwd, salt;
        uint64_t c;
        size_t dklen;
        const char* hex;
    };
    const auto pattern = Pattern(80);
    const Case cases[] = {
        // RFC 7914 section 11.
        {Bytes("passwd"), Bytes("salt"), 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        // Two output blocks, the second cut to one byte.
        {pattern, pattern, 1, 33, "ca364ad32d3d6462c87f6519ceb2ff54618769118a1a6c88332c1e59ac1cdb65f1"},
        // A 64-byte key is used as is, a 65-byte key is hashed first; c > 1.
        {std::vector<unsigned char>(64, 7), Bytes("abc"), 2, 32, "219a7c47b2d6b588f3561723a25d16846f1a01792aa5fd654585196b5eb7452b"},
        {std::vector<unsigned char>(65, 7), Bytes("abc"), 3, 40, "eebb6b2f06ffae6fd6ddfd39f82a3e857433e68633ae26de4bb1f7e8e8df4107089ae4590a341afb"},
    };
    for (const Case& c : cases) {
        // Eight extra bytes of 0xEE follow the output. For a length of 33 the second block
        // supplies one byte, and out[33] must still be 0xEE; a copy of the whole block would
        // overwrite it.
        std::vector<unsigned char> out(c.dklen + 8, 0xEE);
        ScryptPbkdf2(c.passwd.data(), c.passwd.size(), c.salt.data(), c.salt.size(), c.c, out.data(), c.dklen);
        EXPECT_EQ(ToHex(out.data(), c.dklen), c.hex);
        EXPECT_EQ(out[c.dklen], 0xEE) << "wrote past dkLen";
    }
    unsigned char untouched[4] = {1, 2, 3, 4};
    // A length of zero is a valid request and must leave the buffer alone.
    ScryptPbkdf2(pattern.data(), 80, pattern.data(), 80, 1, untouched, 0);
    EXPECT_EQ(ToHex(untouched, 4), "01020304");
}

TEST(ScryptTest, Salsa20_8Mix)
{
    // RFC 7914 section 8: Salsa20/8 core. Mix computes B ^= Bx, then the core.
    const auto in = FromHex("7e879a214f3ec9867ca940e641718f26baee555b8c61c1b50df846116dcd3b1d"
                            "ee24f319df9b3d8514121e4b5ac5aa3276021d2909c74829edebc68db8b8c25e");
    const char* expected = "a41f859c6608cc993b81cacb020cef05044b2181a2fd337dfd7b1c6396682f29"
                           "b4393168e3c9e6bcfe6bc5b7a06d96bae424cc102c91745c24ad673dc7618f81";
    uint32_t words[16], zero[16] = {0};
    // Builds each word from its bytes in little-endian order by shifting, so the result does not
    // depend on the host. The first four, 7e 87 9a 21, become 0x219a877e.
    for (int i = 0; i < 16; ++i) words[i] = uint32_t(in[4 * i]) | uint32_t(in[4 * i + 1]) << 8 | uint32_t(in[4 * i + 2]) << 16 | uint32_t(in[4 * i + 3]) << 24;

    // The inverse of the loop above: lowest byte first, so the result can be compared with the
    // published bytes.
    auto hex = [](const uint32_t* w) {
        unsigned char b[64];
        for (int i = 0; i < 16; ++i) for (int k = 0; k < 4; ++k) b[4 * i + k] = (unsigned char)(w[i] >> (8 * k));
        return ToHex(b, 64);
    };
    uint32_t b[16];
    std::memcpy(b, words, sizeof(b));
    // With a zero second block the XOR changes nothing, so the output is that of the core alone.
    // It overwrites b, which is why words was copied and stays intact for the next call.
    Salsa20_8Mix(b, zero);
    EXPECT_EQ(hex(b), expected);

    uint32_t b2[16] = {0};
    // Here the input arrives only through the XOR. Were the core run before it, it would see all
    // zeros and the expected bytes would not appear.
    Salsa20_8Mix(b2, words); // the XOR happens first
    EXPECT_EQ(hex(b2), expected);
}
