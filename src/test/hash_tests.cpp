// Hash objects and helpers over SHA-256, RIPEMD-160 and HMAC-SHA512; SipHash.
// Expected values from Python's hashlib/hmac and the SipHash reference vectors.

#include <crypto/siphash.h>
#include <hash.h>
#include <streams.h>
#include <test/crypto_test_helpers.h>

#include <gtest/gtest.h>

#include <vector>

using namespace crypto_test;

namespace {

// Starts at p[7] and shifts down to p[0], so the first byte ends in the low bits whatever the
// host's byte order: bytes 00 to 07 give 0x0706050403020100. The caller must have eight readable
// bytes at p.
uint64_t ReadLE64ForTest(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Prints the bytes in the order they are stored, first byte first, so the text compares directly
// with a digest printed by hashlib.
std::string Hex(const uint256& v) { return ToHex(v.begin(), v.size()); }
std::string Hex(const uint160& v) { return ToHex(v.begin(), v.size()); }

} // namespace

TEST(HashHelpersTest, DoubleShaAndHash160)
{
    const std::vector<unsigned char> empty;
    EXPECT_EQ(Hex(Hash(empty)), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
    EXPECT_EQ(Hex(Hash160(empty)), "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb");
    EXPECT_EQ(Hex(Hash(Bytes("abc"))), "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");

    // Written in pieces and reset.
    const auto xyz = Bytes("xyz"), a = Bytes("a"), bc = Bytes("bc"), junk = Bytes("junk");
    // Reset has to drop "xyz" completely, and "a" followed by "bc" has to hash like "abc" in one
    // piece, so the digest expected is the one of the one-call form above.
    CHash256 h;
    h.Write(xyz).Reset().Write(a).Write(bc);
    uint256 out;
    h.Finalize(out);
    EXPECT_EQ(Hex(out), "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");

    // Nothing is written after the Reset, so the result has to be the hash of empty input; any
    // trace of "junk" would change it.
    CHash160 h160;
    uint160 out160;
    h160.Write(junk).Reset().Finalize(out160);
    EXPECT_EQ(Hex(out160), "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb");
}

TEST(HashHelpersTest, HashWriterResults)
{
    // uint32 0x12345678 then int64 -5, little-endian.
    auto writer = [] {
        // Each call builds a fresh writer, so no result below is taken from a writer that was
        // finalized before. The hashed bytes are twelve: 78 56 34 12, then fb and seven times ff.
        CHashWriter w(STREAM_TYPE_HASH, 0);
        w << uint32_t{0x12345678} << int64_t{-5};
        return w;
    };
    // GetHash is the double SHA-256 and GetSingleHash the single one, over the same twelve bytes.
    EXPECT_EQ(Hex(writer().GetHash()), "d4cb97db5c0650add441beb7fbe1837960a3a850a568f19a7820fb998acd923b");
    EXPECT_EQ(Hex(writer().GetSingleHash()), "b6567b076b2f66c2ec27a229ee7abefa09f9ffe37710365e34fa9a97cb802cbb");
    // The first digest byte is the least significant byte.
    EXPECT_EQ(writer().GetHash64(), 0xad50065cdb97cbd4ULL);

    const CHashWriter typed(STREAM_TYPE_DISK, 12345);
    EXPECT_EQ(typed.GetType(), STREAM_TYPE_DISK);
    EXPECT_EQ(typed.GetVersion(), 12345);

    // HashSerialized is the one-call form.
    EXPECT_EQ(Hex(HashSerialized(uint256S("0x01"), STREAM_TYPE_HASH, 0)),
              Hex(Hash(Span<const unsigned char>(uint256S("0x01").begin(), 32))));
}

TEST(HashHelpersTest, TaggedWriterCopiesGiveSha256OfTagTagMessage)
{
    // Const, so a pass can write only to its own copy. If copies shared state, the second pass
    // would hash the message twice and miss the digest.
    const CHashWriter primed = MakeTaggedHashWriter("TapLeaf");
    for (int i = 0; i < 2; ++i) { // the primed writer is reusable through copies
        CHashWriter w = primed;
        // Raw bytes with no length in front: the seven letters, without the terminating zero.
        w.write("message", 7);
        EXPECT_EQ(Hex(w.GetSingleHash()), "e1b43a608bd468391294abdec3c73ac5835731f5228e6ef31f7a53db22efdf58");
    }
}

TEST(HashHelpersTest, HashReaderHashesWhatItReads)
{
    CDataStream source(STREAM_TYPE_DISK, 7);
    source << uint32_t{0x12345678} << int64_t{-5} << uint8_t{0xAA};
    // The reader draws from source itself, so each read through it also moves source forward.
    CHashReader<CDataStream> reader(source);
    EXPECT_EQ(reader.GetType(), STREAM_TYPE_DISK);
    EXPECT_EQ(reader.GetVersion(), 7);
    uint32_t a;
    int64_t b;
    reader >> a >> b;
    EXPECT_EQ(a, 0x12345678u);
    EXPECT_EQ(b, -5);
    // The two integers serialize to the same twelve bytes as in HashWriterResults, so the digest
    // is the same; the 0xAA byte still waiting must not be in it.
    EXPECT_EQ(Hex(reader.GetHash()), "d4cb97db5c0650add441beb7fbe1837960a3a850a568f19a7820fb998acd923b");
    // The rest is still in the source, unhashed.
    uint8_t c;
    source >> c;
    EXPECT_EQ(c, 0xAA);
    // Reading past the end reports the source's failure.
    CHashReader<CDataStream> again(source);
    // The 0xAA byte was the last one, so a four-byte read finds the source empty.
    EXPECT_THROW(again >> a, std::ios_base::failure);
}

TEST(HashHelpersTest, Sha256OfHashAndBip32ChildHash)
{
    uint256 v(Pattern(32));
    // One round of SHA-256 over the 32 bytes, not the double hash that Hash gives.
    EXPECT_EQ(Hex(Sha256OfHash(v)), "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd");

    // The inputs that vary between cases. In BIP32 the hash is an HMAC-SHA512 keyed with the chain
    // code, here v, over the header byte, the 32 data bytes and the child number in big-endian
    // order; 0x80000000 is the first hardened child.
    struct Case {
        uint32_t child;
        unsigned char header;
        const char* hex;
    };
    const Case cases[] = {
        {0, 0, "27c520d07779a03feecc1b7fbf4cc5cf4ea57f4b67cc8d5685412f43a60549c3d00944205bcb7068eb64115c57992f3853d72f52832b8c4d96b53bdcd066ff19"},
        {0x80000000, 0, "10fe8df2adcda9f73e806c4564fbdd1a0dc76b9786bfb5d5d46061ae71d5c4ee4200a947ee99e3599b7d3f38a6aca28118fb0264e2f42ccc1ed0b49fd1e2122d"},
        {0x12345678, 2, "4efedd102b5f424e2f026ef10971bbaea3ac9245a0fdf4ddd7120af359f7a2b27e144b85e9d34cfd751f2d7d782b2529adeff1ffc27130e19567b13885d86ebe"},
    };
    std::vector<unsigned char> data(32);
    // Bytes 100 to 131, with no value in common with v's 0 to 31, so mixing up chain code and data
    // would show in the digest.
    for (int i = 0; i < 32; ++i) data[size_t(i)] = (unsigned char)(100 + i);
    for (const Case& c : cases) {
        unsigned char out[64];
        Bip32ChildHash(v, c.child, c.header, data.data(), out);
        EXPECT_EQ(ToHex(out, 64), c.hex);
    }
}

TEST(HashHelpersTest, Murmur3)
{
    struct Case {
        uint32_t seed;
        std::vector<unsigned char> data;
        uint32_t expected;
    };
    // MurmurHash3 takes four-byte blocks and then a tail of up to three bytes. The short inputs
    // cover each tail length, 11 bytes are two blocks and a tail of three, and 37 bytes are nine
    // blocks and a tail of one. Empty input with seed 0 leaves nothing but zeros to mix, hence 0.
    const Case cases[] = {
        {0, {}, 0},
        {1, {}, 0x514E28B7},
        {0xffffffff, {}, 0x81F16F39},
        {0, {0x21}, 0x72661CF4},             // tail only
        {0, {0x21, 0x43}, 0xA0F7B07A},
        {0, {0x21, 0x43, 0x65}, 0x7E4A8634},
        {0, {0x21, 0x43, 0x65, 0x87}, 0xF55B516B}, // one block, no tail
        {0x5082EDEE, {0x21, 0x43, 0x65, 0x87}, 0x2362F9DE},
        {0, {0xff, 0xff, 0xff, 0xff}, 0x76293B50},
        {0x9747b28c, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0x52bddfea},
        {0xFBA4C795, Pattern(37), 0x5e1b2312},
    };
    // A failure prints the input length, which several cases share, so the expected value is
    // needed as well to tell which one failed.
    for (const Case& c : cases) EXPECT_EQ(Murmur3Hash32(c.seed, c.data), c.expected) << c.data.size();
}

namespace {

// SipHash-2-4 reference vectors: key 00..0f, input 00..(n-1) for n = 0..63.
const uint64_t SIPHASH_VECTORS[64] = {
    0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
    0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
    0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
    0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
    0x3f2acc7f57c29bdbULL, 0x699ae9f52cbe4794ULL, 0x4bc1b3f0968dd39cULL, 0xbb6dc91da77961bdULL,
    0xbed65cf21aa2ee98ULL, 0xd0f2cbb02e3b67c7ULL, 0x93536795e3a33e88ULL, 0xa80c038ccd5ccec8ULL,
    0xb8ad50c6f649af94ULL, 0xbce192de8a85b8eaULL, 0x17d835b85bbb15f3ULL, 0x2f2e6163076bcfadULL,
    0xde4daaaca71dc9a5ULL, 0xa6a2506687956571ULL, 0xad87a3535c49ef28ULL, 0x32d892fad841c342ULL,
    0x7127512f72f27cceULL, 0xa7f32346f95978e3ULL, 0x12e0b01abb051238ULL, 0x15e034d40fa197aeULL,
    0x314dffbe0815a3b4ULL, 0x027990f029623981ULL, 0xcadcd4e59ef40c4dULL, 0x9abfd8766a33735cULL,
    0x0e3ea96b5304a7d0ULL, 0xad0c42d6fc585992ULL, 0x187306c89bc215a9ULL, 0xd4a60abcf3792b95ULL,
    0xf935451de4f21df2ULL, 0xa9538f0419755787ULL, 0xdb9acddff56ca510ULL, 0xd06c98cd5c0975ebULL,
    0xe612a3cb9ecba951ULL, 0xc766e62cfcadaf96ULL, 0xee64435a9752fe72ULL, 0xa192d576b245165aULL,
    0x0a8787bf8ecb74b2ULL, 0x81b3e73d20b49b6fULL, 0x7fa8220ba3b2eceaULL, 0x245731c13ca42499ULL,
    0xb78dbfaf3a8d83bdULL, 0xea1ad565322a1a0bULL, 0x60e61c23a3795013ULL, 0x6606d7e446282b93ULL,
    0x6ca4ecb15c5f91e1ULL, 0x9f626da15c9625f3ULL, 0xe51b38608ef25f57ULL, 0x958a324ceb064572ULL,
};

// The key bytes 00 to 0f read as two little-endian words.
constexpr uint64_t K0 = 0x0706050403020100ULL, K1 = 0x0f0e0d0c0b0a0908ULL;

} // namespace

TEST(SipHashTest, ReferenceVectorsWrittenInDifferentWays)
{
    const auto in = Pattern(64);
    for (size_t n = 0; n < 64; ++n) {
        EXPECT_EQ(CSipHasher(K0, K1).Write(in.data(), n).Finish(), SIPHASH_VECTORS[n]) << n;

        // One byte per call makes the hasher carry an unfinished word from call to call.
        CSipHasher bytewise(K0, K1);
        for (size_t i = 0; i < n; ++i) bytewise.Write(in.data() + i, 1);
        EXPECT_EQ(bytewise.Finish(), SIPHASH_VECTORS[n]) << n;

        // Whole words first, then the rest as bytes.
        CSipHasher mixed(K0, K1);
        size_t i = 0;
        // Word writes have to come first, as they need a multiple of eight bytes written so far.
        // For n = 20 this loop takes the words at 0 and 8, and the line after it the four bytes
        // from 16.
        for (; i + 8 <= n; i += 8) mixed.Write(ReadLE64ForTest(in.data() + i));
        mixed.Write(in.data() + i, n - i);
        EXPECT_EQ(mixed.Finish(), SIPHASH_VECTORS[n]) << n;
    }

    // Finish does not change the hasher.
    CSipHasher h(K0, K1);
    // Had Finish mixed its final block into the kept state, the five bytes added after it could
    // not lead to the vector for 15.
    h.Write(in.data(), 10);
    EXPECT_EQ(h.Finish(), SIPHASH_VECTORS[10]);
    h.Write(in.data() + 10, 5);
    EXPECT_EQ(h.Finish(), SIPHASH_VECTORS[15]);
}

TEST(SipHashTest, LengthByteWrapsAt256)
{
    // Computed with an independent implementation of SipHash-2-4.
    const auto in = Pattern(300);
    // SipHash puts the input length modulo 256 into its last word. Here that byte is 0 and no tail
    // bytes remain; in the next check it is 300 - 256 = 44, with four tail bytes.
    EXPECT_EQ(CSipHasher(K0, K1).Write(in.data(), 256).Finish(), 0x5b2189a0c1d87844ULL);
    EXPECT_EQ(CSipHasher(K0, K1).Write(in.data(), 300).Finish(), 0x4ae97570bff6537aULL);
}

TEST(SipHashTest, Uint256Forms)
{
    // The bytes 00 to 1f, which is the input of vector 32.
    const uint256 v(Pattern(32));
    EXPECT_EQ(SipHash256(K0, K1, v), SIPHASH_VECTORS[32]);
    EXPECT_EQ(SipHash256(K0, K1, v), CSipHasher(K0, K1).Write(v.begin(), 32).Finish());
    for (uint32_t extra : {0u, 1u, 0x03020100u, 0xdeadbeefu}) {
        // Lays extra out with the lowest byte first on any host: 0xdeadbeef becomes ef be ad de.
        // The one-call form has to equal hashing these four bytes after the 32 of v.
        unsigned char e[4] = {(unsigned char)extra, (unsigned char)(extra >> 8), (unsigned char)(extra >> 16), (unsigned char)(extra >> 24)};
        EXPECT_EQ(SipHash256WithExtra(K0, K1, v, extra), CSipHasher(K0, K1).Write(v.begin(), 32).Write(e, 4).Finish());
    }
    // Pattern(36) is v followed by 32 33 34 35, i.e. extra 0x23222120.
    EXPECT_EQ(SipHash256WithExtra(K0, K1, v, 0x23222120u), SIPHASH_VECTORS[36]);
}

TEST(SipHashDeathTest, WordWriteNeedsEightByteBoundary)
{
    CSipHasher h(K0, K1);
    const unsigned char b = 1;
    h.Write(&b, 1);
    // The death check runs the statement in a child process and matches its error output against
    // the pattern, so the wording of the assertion is part of this test.
    EXPECT_DEATH(h.Write(uint64_t{5}), "count % 8 == 0");
}

TEST(HashHelpersDeathTest, FinalizeNeedsExactOutputSize)
{
    // One byte short of a 32-byte digest; the buffer below is one byte over a 20-byte one, so both
    // directions are refused.
    unsigned char small[31];
    EXPECT_DEATH(CHash256().Finalize(small), "output.size\\(\\) == OUTPUT_SIZE");
    unsigned char large[21];
    EXPECT_DEATH(CHash160().Finalize(large), "output.size\\(\\) == OUTPUT_SIZE");
}
