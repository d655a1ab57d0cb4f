// BLAKE3 wrapper against digests produced by the b3sum program for inputs
// of byte i = i % 251.

#include <crypto/blake3_hasher.h>
#include <test/crypto_test_helpers.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace crypto_test;

namespace {

// Only the length is stored; the input is rebuilt from it with Pattern.
struct Blake3Vector {
    size_t len;
    const char* hex;
};

// The lengths sit on both sides of the 1024-byte chunk: 1025 bytes need a second chunk and so a
// tree node above the two. 100000 bytes fill 97 chunks and part of another.
const Blake3Vector BLAKE3_VECTORS[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {100000, "d93c23eedaf165a7e0be908ba86f1a7a520d568d2d13cde787c8580c5c72cc54"},
};

} // namespace

TEST(Blake3Test, MatchesB3sum)
{
    for (const Blake3Vector& v : BLAKE3_VECTORS) {
        const auto in = Pattern(v.len);
        unsigned char out[CBlake3Hasher::OUTPUT_SIZE];
        Blake3Digest32(in.data(), in.size(), out);
        EXPECT_EQ(ToHex(out, sizeof(out)), v.hex) << "length " << v.len;

        // Streaming in uneven pieces, across chunk (1024) boundaries.
        for (size_t piece : {size_t{1}, size_t{63}, size_t{1000}}) {
            CBlake3Hasher hasher;
            // The last piece is cut to what is left: 1025 bytes in pieces of 1000 are written as
            // 1000 and 25. For length 0 the loop does not run, which tests Finalize without a
            // Write.
            for (size_t pos = 0; pos < in.size(); pos += piece) hasher.Write(in.data() + pos, std::min(piece, in.size() - pos));
            hasher.Finalize(out);
            EXPECT_EQ(ToHex(out, sizeof(out)), v.hex) << "length " << v.len << " piece " << piece;
        }
    }
}

TEST(Blake3Test, EmptyInputIsNotZeroAndResetRestarts)
{
    unsigned char out[32];
    // Gives the call a real address; with length 0 this byte must not enter the digest.
    const unsigned char dummy = 0;
    Blake3Digest32(&dummy, 0, out);
    EXPECT_EQ(ToHex(out, 32), BLAKE3_VECTORS[0].hex);

    CBlake3Hasher hasher;
    const auto junk = Pattern(5000);
    hasher.Write(junk.data(), junk.size());
    // Must drop four finished chunks as well as the 904 bytes still buffered.
    hasher.Reset();
    hasher.Finalize(out);
    EXPECT_EQ(ToHex(out, 32), BLAKE3_VECTORS[0].hex);
}
