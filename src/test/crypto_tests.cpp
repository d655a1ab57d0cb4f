// Known-answer tests of the hash and MAC primitives. Expected values are the
// published FIPS/RFC vectors plus digests of byte patterns cross-checked with
// Python's hashlib/hmac.

#include <crypto/hmac_sha256.h>
#include <crypto/hmac_sha512.h>
#include <crypto/ripemd160.h>
#include <crypto/sha1.h>
#include <crypto/sha256.h>
#include <crypto/sha3.h>
#include <crypto/sha512.h>
#include <test/crypto_test_helpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace crypto_test;

namespace {

// One row of a known-answer table. text decides which input is used: if it is set, pattern_len is
// ignored, and the rows put 0 there. An empty text is a real input of zero bytes and differs from
// nullptr.
struct HashVector {
    const char* text;   //!< input text, or nullptr for Pattern(pattern_len)
    size_t pattern_len;
    const char* hex;
};

// Tests the pointer, not the length, so "" gives an empty message instead of falling through to
// the pattern.
std::vector<unsigned char> Input(const HashVector& v)
{
    return v.text ? Bytes(v.text) : Pattern(v.pattern_len);
}

// Names the input in a failure message. Twenty characters are enough to tell the two long texts in
// the tables apart.
std::string Label(const HashVector& v)
{
    return v.text ? "\"" + std::string(v.text).substr(0, 20) + "\"" : "pattern(" + std::to_string(v.pattern_len) + ")";
}

// Feeds the input in pieces and returns the digest as hex. The hasher must be new or freshly
// reset. It is taken by reference and left finished, which lets CheckVectors test Reset on it
// afterwards. piece must not be 0, or the loop would not advance.
template <typename H>
std::string DigestInPieces(H& hasher, const std::vector<unsigned char>& in, size_t piece)
{
    for (size_t pos = 0; pos < in.size(); pos += piece) {
        // The last piece is cut to what is left: 129 bytes in pieces of 64 are written as 64, 64
        // and 1.
        hasher.Write(in.data() + pos, std::min(piece, in.size() - pos));
        hasher.Write(in.data(), 0); // empty writes change nothing
    }
    // H must offer OUTPUT_SIZE as a compile-time constant, since it sets the size of this array.
    unsigned char out[H::OUTPUT_SIZE];
    hasher.Finish(out);
    return ToHex(out, sizeof(out));
}

// Runs a whole table against one hasher type. H needs a default constructor, Write, Finish, Reset,
// a copy constructor and OUTPUT_SIZE. Taking the array by reference keeps its length, so a new row
// is picked up without a count to maintain.
template <typename H, size_t N>
void CheckVectors(const HashVector (&vectors)[N])
{
    for (const HashVector& v : vectors) {
        const std::vector<unsigned char> in = Input(v);
        // The digest must not depend on how the input is split. The first size writes it in one
        // go, with max keeping the size nonzero for an empty input. 63, 64 and 65 surround the
        // 64-byte block of SHA-256, SHA-1 and RIPEMD-160, and 129 goes just past the 128-byte
        // block of SHA-512. Pieces of 7 do not line up with a block: the tenth covers bytes 63 to
        // 69 and crosses the boundary at 64.
        for (size_t piece : {std::max<size_t>(in.size(), 1), size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}, size_t{129}}) {
            H hasher;
            // The left side is a std::string, so the comparison is by content and not by pointer.
            EXPECT_EQ(DigestInPieces(hasher, in, piece), v.hex) << Label(v) << " piece " << piece;
        }
        // A spent hasher is usable again after Reset.
        H hasher;
        // The digest is thrown away; the call is there to leave used state behind. 300 bytes are
        // four 64-byte blocks and 44 bytes more, so Reset has to clear the chaining state, the
        // partly filled buffer and the length count.
        DigestInPieces(hasher, Pattern(300), 300);
        hasher.Reset();
        EXPECT_EQ(DigestInPieces(hasher, in, 17), v.hex) << Label(v) << " after Reset";
        // Copies carry the running state.
        H prefix;
        // An odd length is split unevenly: 129 gives 64 and 65, 111 gives 55 and 56. Unless the
        // half ends on a block boundary, the copy has to take over buffered bytes as well as the
        // chaining state.
        const size_t half = in.size() / 2;
        prefix.Write(in.data(), half);
        H copy = prefix;
        copy.Write(in.data() + half, in.size() - half);
        unsigned char out[H::OUTPUT_SIZE];
        copy.Finish(out);
        EXPECT_EQ(ToHex(out, sizeof(out)), v.hex) << Label(v) << " from copy";
    }
}

// Hashes one million letters "a", the classic long test message. Its 8,000,000 bits need a length
// count wider than 16 bits, which the short table rows do not show.
template <typename H>
std::string MillionA()
{
    // Written in pieces of odd, varying sizes.
    const std::vector<unsigned char> chunk(1000, 'a');
    H hasher;
    size_t left = 1000000, piece = 1;
    while (left > 0) {
        // The write is limited by what is left, so left cannot drop below zero and the total is
        // exactly one million. The chunk size is a guard as well, although piece stays at 997 or
        // less.
        const size_t n = std::min({piece, left, chunk.size()});
        hasher.Write(chunk.data(), n);
        left -= n;
        // Gives 1, 4, 13, 40, 121, 364, 96 and so on. The remainder is at most 996, so piece stays
        // within 1 to 997: it fits the chunk and is not 0, which would make the loop endless.
        piece = piece * 3 % 997 + 1;
    }
    unsigned char out[H::OUTPUT_SIZE];
    hasher.Finish(out);
    return ToHex(out, sizeof(out));
}

// The five tables list the same inputs in the same order, with lengths picked around the block
// edges of the different hashes. For SHA-256, 55 bytes plus one padding byte and the 8-byte length
// fill a 64-byte block exactly, while 56 bytes force a second block. The pairs 111/112 and 135/136
// do the same job for SHA-512 and SHA3-256.
const HashVector SHA256_VECTORS[] = {
    {"", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu", 0, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {nullptr, 55, "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
    {nullptr, 56, "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
    {nullptr, 63, "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
    {nullptr, 64, "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
    {nullptr, 65, "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
    {nullptr, 111, "60780e9451bdc43cf4530ffc95cbb0c4eb24dae2c39f55f334d679e076c08065"},
    {nullptr, 112, "09373f127d34e61dbbaa8bc4499c87074f2ddb10e1b465f506d7d70a15011979"},
    {nullptr, 127, "92ca0fa6651ee2f97b884b7246a562fa71250fedefe5ebf270d31c546bfea976"},
    {nullptr, 128, "471fb943aa23c511f6f72f8d1652d9c880cfa392ad80503120547703e56a2be5"},
    {nullptr, 129, "5099c6a56203f9687f7d33f4bfdf576d31dc91f6b695ecea38b2770c87631135"},
    {nullptr, 135, "6a053848cfe83c0fc8c8a81dd84f6b946c63193cd25cdd5dad45f08be8019e89"},
    {nullptr, 136, "ffc555203945df4e81d75f316e4c25fdc0bc4e96412f4f469349eb716f001a7d"},
    {nullptr, 137, "81d45be06329d63a2d8a8599d445676933bea1678fc586795b4ecbb838d4d158"},
    {nullptr, 1000, "4e4c294b331f7a2099a379bec34b9f9fc03dc46ab465d998f4d683da53487e6d"},
};
// The message is exactly 15625 blocks of 64 bytes, so the padding forms a block of its own.
const char* const SHA256_MILLION_A = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// SHA-512 has 128-byte blocks and a 16-byte length field, so the edge lies between 111 and 112
// bytes: 111 + 1 + 16 = 128. The 55/56 pair is an ordinary length here.
const HashVector SHA512_VECTORS[] = {
    {"", 0, "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"abc", 0, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0, "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu", 0, "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {nullptr, 55, "6856647f269c2ee3d8128f0b25427659d880641ef343300dd3cd4679168f58d6527fda70b4ebc854e2065e172b7d58c1536992c0810599259ba84a2b40c65414"},
    {nullptr, 56, "8b12b2f6fe400a51d29656e2b8c42a1bbfe6fcf3e425da430db05d1a2dda14790dee20fa8b22d8762afffe4988a5c98a4430d22a17e41e23d90fa61ab75671a9"},
    {nullptr, 63, "9dc9c5598e55dc42955695320839788e353f1d7f6ba74df74c80a8a52f463c0697f57f68835d1418f4ce9b6530cd79bd0f4c6f7e13c93feb1218c0b65c2c0561"},
    {nullptr, 64, "ee4320ebaf3fdb4f2c832b137200c08e235e0fa7bbd0eb1740c7063ba8a0d151da77e003398e1714a955d475b05e3e950b639503b452ec185de4229bc4873949"},
    {nullptr, 65, "02856cef735f9acec6b9e33f0fbc8f9804d2aa54187f382b8ae842e5d3696c07459aad2a5aed25ea5e117eb1c7ba35da6a7a8adce9e6afe3ad79e9fa42d5bba8"},
    {nullptr, 111, "a1a111449b198d9b1f538bad7f3fc1022b3a5b1a5e90a0bc860de8512746cbc31599e6c834de3a3235327af0b51ff57bf7acf1974a73014d9c3953812edc7c8d"},
    {nullptr, 112, "c5fbd731d19d2ae1180f001be72c2c1aaba1d7b094b3748880e24593b8e117a750e11c1bd867cc2f96dace8c8b74abd2d5c4f236be444e77d30d1916174070b9"},
    {nullptr, 127, "eab89674feaa34e27aebeeff3c0a4d70070bb872d5e9f186cf1dbbdee517b6e35724d629ff025a5b07185e911ada7e3c8acf830aa0e4f71777bd2d44f504f7f0"},
    {nullptr, 128, "1dffd5e3adb71d45d2245939665521ae001a317a03720a45732ba1900ca3b8351fc5c9b4ca513eba6f80bc7b1d1fdad4abd13491cb824d61b08d8c0e1561b3f7"},
    {nullptr, 129, "1d9da57fbbdab09afb3506ab2d223d06109d65c1c8ad197f50138f714bc4c3f2fe5787922639c680acad1c651f955990425954ce2cba0c5cc83f2667d878eb0f"},
    {nullptr, 135, "9f0ddab7986da54e65ef6b536bb4f7bff468e0f310803de28d3908492343e4caa855b8cac7409e3a8928e63b9c5d1caea7a408ed061809dbae1ab1a67ba1b926"},
    {nullptr, 136, "c58867d309ca48af74b4d7e49eced514c89fd433f9dd842f9b50ffaa6c7810bef35348d00d26dcbe28122ba1ce33d4cd00d09ba76f982a598b8f65790368ae59"},
    {nullptr, 137, "c8b1d6b4778932bc21eddbbe4e48f7711d7e97ed5354dcf11be98e3110510fb007948c288fd2f7aa71b2e41c86330dbbca2ed472d15b444828c6df4282815879"},
    {nullptr, 1000, "5096498d96f50f9a137c4db5b8b0cd38383ad55350fb5a98805fedc31fa1262f1f0cf4d6f12d7ecd8dedd933a4c9126344fe22e937a8ad35fdeae1e876ae698b"},
};
// With 128-byte blocks the message ends in the middle of a block: 7812 full blocks leave 64 bytes
// in the buffer.
const char* const SHA512_MILLION_A = "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b";

// SHA-1 pads like SHA-256, so 55/56 is again the edge between one and two blocks. The digest is 20
// bytes, or 40 digits.
const HashVector SHA1_VECTORS[] = {
    {"", 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", 0, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu", 0, "a49b2446a02c645bf419f995b67091253a04a259"},
    {nullptr, 55, "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2"},
    {nullptr, 56, "636e2ec698dac903498e648bd2f3af641d3c88cb"},
    {nullptr, 63, "6d942da0c4392b123528f2905c713a3ce28364bd"},
    {nullptr, 64, "c6138d514ffa2135bfce0ed0b8fac65669917ec7"},
    {nullptr, 65, "69bd728ad6e13cd76ff19751fde427b00e395746"},
    {nullptr, 111, "bc544e24573d592290fdaff8ecf3f7f2b00cd483"},
    {nullptr, 112, "e4ce142d09a84a8645338dd6535cbfaaf800d320"},
    {nullptr, 127, "89d7312a903f65cd2b3e34a975e55dbea9033353"},
    {nullptr, 128, "e6434bc401f98603d7eda504790c98c67385d535"},
    {nullptr, 129, "3352e41cc30b40ae80108970492b21014049e625"},
    {nullptr, 135, "a47fd7470c43f7cb7e5dd4159fb0c11644f6a108"},
    {nullptr, 136, "4ab5a4f084d4d95894078e8d570eb0bff13c6286"},
    {nullptr, 137, "5f9de1b34863866e2c644fee51ec0bed7d6b7d91"},
    {nullptr, 1000, "c9c960a0b925474fab83942cc27d504fc24ac37b"},
};
const char* const SHA1_MILLION_A = "34aa973cd4c4daa4f61eeb2bdbad27316534016f";
// RIPEMD-160 has the same block size and padding edge as SHA-1 but stores words and the length in
// little-endian order. Its digests have 40 digits too, so a table given to the wrong one of the
// two is noticed by value, not by length.
const HashVector RIPEMD160_VECTORS[] = {
    {"", 0, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {"abc", 0, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0, "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu", 0, "6f3fa39b6b503c384f919a49a7aa5c2c08bdfb45"},
    {nullptr, 55, "3c86963b3ff646a65ae42996e9664c747cc7e5e6"},
    {nullptr, 56, "ebdd79cfd4fd9949ef8089673d2620427f487cfb"},
    {nullptr, 63, "6d31d3d634b4a7aa15914c239576eb1956f2d9a4"},
    {nullptr, 64, "2581f5e9f957b44b0fa24d31996de47409dd1e0f"},
    {nullptr, 65, "109949b95341eeea7365e8ac4d0d3883d98f709a"},
    {nullptr, 111, "9f72db053bc5370c786e34013fb8da5958000d5a"},
    {nullptr, 112, "c1bfa4009bfeaa30ada4d940fc40f97ffea3fc39"},
    {nullptr, 127, "2be8e565e24a87171f0700ecafa3c2942c97023e"},
    {nullptr, 128, "7c4d36070c1e1176b2960a1b0dd2319d547cf8eb"},
    {nullptr, 129, "1f15f104f445db8ef02bb601a67e60c373377fa6"},
    {nullptr, 135, "ab1fcd5b0f8bdfd7d7f57a71bf33f341349b7d74"},
    {nullptr, 136, "5970a6c0b0e1f4cc14dd22f49f9e8c52e0fa6817"},
    {nullptr, 137, "8d935bcb852111d2abb5e9dcdd51124a07575688"},
    {nullptr, 1000, "6864b0b9f86a879be2680824c81dbce9c5350281"},
};
const char* const RIPEMD160_MILLION_A = "52783243c1697bdbe16d37f97f68f08325dc1528";
// SHA3-256 absorbs 200 - 2 * 32 = 136 bytes per block. At 135 bytes one byte is left, which has to
// hold both the start and the end of the padding. At 136 the block is full and the padding needs
// another one, and 137 starts the next block with data. The row order matters here: the Sha3_256
// test takes the "abc" digest by its index.
const HashVector SHA3_256_VECTORS[] = {
    {"", 0, "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {"abc", 0, "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0, "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu", 0, "916f6061fe879741ca6469b43971dfdb28b1a32dc36cb3254e812be27aad1d18"},
    {nullptr, 55, "a91a138e3374d2d8fa4791b83a93a311a06a2926ef70153428cf6e1b239c10d4"},
    {nullptr, 56, "d192f5964dc70118fcac64bf0eb838009b816d344f67b04e8e78d5bde783e54a"},
    {nullptr, 63, "ba7af58d214bb604bcaad40ad55cca7d9815e7535f1c9837be8fb8fee2519560"},
    {nullptr, 64, "c8ad478f4e1dd9d47dfc3b985708d92db1f8db48fe9cddd459e63c321f490402"},
    {nullptr, 65, "9a11f135d2231be8ee824d1e9d3204018870defc2f469f34ef5969b4815cec3c"},
    {nullptr, 111, "b08646567d09c477939ea7f417fa307ec0d522a41d4f8e7aab4d9a889ec67fef"},
    {nullptr, 112, "575f18078b5874147ecd662f4260cdb3548756081ec3d2e7bed2397f67888622"},
    {nullptr, 127, "c66018e60c774d770cc6539d42c023fa974c29e3fe2db5925f226b9cc5cf8b05"},
    {nullptr, 128, "bec3ebfba06834f224543cca2a427cb9329147be93e19aeb0e33a7119c7f63ef"},
    {nullptr, 129, "0f41a20921bcbc39ee382dfb54daf2db373ce6b178833111e22f45266124f3cc"},
    {nullptr, 135, "fded8fd9d6551c601eeb3b7c6bc5e5cfd8aad1d015b7e9aaa9c9b9475231d5e2"},
    {nullptr, 136, "cf3ccff92480a29160c2d38317c430e14749bfee1788106957dfe73f8c4930e5"},
    {nullptr, 137, "ce9d7dc90913ee5d92745019479a5352c6d6279bef18ed07dc0a83ee8084daca"},
    {nullptr, 1000, "48e66a01861d0eadaacdb7a6ae7db6b9ac79242ecced4154a9fbb33c4e3cc571"},
};
const char* const SHA3_256_MILLION_A = "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1";

/** SHA3_256 seen through the Write/Finish/Reset shape of the other hashers. */
class Sha3Adapter
{
    // Held by value, so copying the adapter copies the sponge state. The copy check in
    // CheckVectors relies on this.
    SHA3_256 m_hasher;

public:
    // Passed on because the templates size their output arrays from H::OUTPUT_SIZE.
    static constexpr size_t OUTPUT_SIZE = SHA3_256::OUTPUT_SIZE;
    // Returns the adapter, not the inner hasher, so that a chain of calls keeps the Write/Finish
    // names. A length of 0 becomes an empty span.
    Sha3Adapter& Write(const unsigned char* data, size_t len)
    {
        m_hasher.Absorb(Span<const unsigned char>(data, len));
        return *this;
    }
    // The raw pointer carries no size, so the caller must provide OUTPUT_SIZE bytes. The span is
    // built with that length, which satisfies the size check in Finalize.
    void Finish(unsigned char* out) { m_hasher.Finalize(Span<unsigned char>(out, OUTPUT_SIZE)); }
    Sha3Adapter& Reset()
    {
        m_hasher.Reset();
        return *this;
    }
};

} // namespace

// Combines the two checks used for the hashers: the table covers splitting, Reset and copying, and
// the long message covers many blocks in a row.
TEST(HashKnownAnswerTest, Sha256)
{
    CheckVectors<CDigestSHA256>(SHA256_VECTORS);
    EXPECT_EQ(MillionA<CDigestSHA256>(), SHA256_MILLION_A);
}

// The same templates work with the larger digest because they size their buffers from the hasher
// type: 64 bytes give 128 digits.
TEST(HashKnownAnswerTest, Sha512)
{
    CheckVectors<CSHA512>(SHA512_VECTORS);
    EXPECT_EQ(MillionA<CSHA512>(), SHA512_MILLION_A);
}

TEST(HashKnownAnswerTest, Sha1)
{
    CheckVectors<CDigestSHA1>(SHA1_VECTORS);
    EXPECT_EQ(MillionA<CDigestSHA1>(), SHA1_MILLION_A);
}

TEST(HashKnownAnswerTest, Ripemd160)
{
    CheckVectors<CDigestRIPEMD160>(RIPEMD160_VECTORS);
    EXPECT_EQ(MillionA<CDigestRIPEMD160>(), RIPEMD160_MILLION_A);
}

TEST(HashKnownAnswerTest, Sha3_256)
{
    // The templates see SHA3 through the adapter, so Absorb, Finalize and Reset are exercised
    // indirectly. The direct calls further down check the chained form, which the adapter does not
    // use.
    CheckVectors<Sha3Adapter>(SHA3_256_VECTORS);
    EXPECT_EQ(MillionA<Sha3Adapter>(), SHA3_256_MILLION_A);

    // After Finalize, Reset starts a fresh hash.
    SHA3_256 h;
    unsigned char out[32];
    const auto abc = Bytes("abc");
    h.Absorb(abc).Finalize(out);
    // Reset returns the hasher, so a reused object can absorb and finalize again in one statement.
    h.Reset().Absorb(abc).Finalize(out);
    // Index 1 is the "abc" row of the table.
    EXPECT_EQ(ToHex(out, 32), SHA3_256_VECTORS[1].hex);
}

// Finalize takes a span and insists on its length, so a buffer that is one byte short must stop
// the program rather than receive a shortened digest.
TEST(HashKnownAnswerDeathTest, Sha3OutputMustBe32Bytes)
{
    unsigned char out[31];
    // EXPECT_DEATH runs the statement in a child process and matches the pattern against its error
    // output, so the text of the assertion is part of the test. The parentheses are escaped for
    // the regular expression, and the backslashes are doubled for the string literal.
    EXPECT_DEATH(SHA3_256().Finalize(out), "output.size\\(\\) == OUTPUT_SIZE");
}

TEST(HashKnownAnswerTest, WriteReturnsHasherForChaining)
{
    unsigned char a[32], b[32];
    // The chain must stay in one statement: the temporary hasher lives until the end of the full
    // expression, and a reference kept from Write would dangle after it. The explicit lengths
    // leave out the terminating zero of the literals.
    CDigestSHA256().Write(reinterpret_cast<const unsigned char*>("ab"), 2).Write(reinterpret_cast<const unsigned char*>("c"), 1).Finish(a);
    CDigestSHA256().Write(reinterpret_cast<const unsigned char*>("abc"), 3).Finish(b);
    EXPECT_EQ(ToHex(a, 32), ToHex(b, 32));
}

namespace {

// One key and message with the expected MAC for both hash functions. The four strings are hex, and
// the digests are in lower case because they are compared as text with the output of ToHex. Keys
// at the block sizes matter since HMAC pads a key with zeros up to one block and hashes a longer
// one first. A 65-byte key is thus hashed for SHA-256 but merely padded for SHA-512.
struct HmacVector {
    const char* key;
    const char* msg;
    const char* sha256;
    const char* sha512;
};

// RFC 4231 test cases 1-7 (case 5 compared in full), then the empty key and
// keys at and just past the block sizes (64 for SHA-256, 128 for SHA-512).
const HmacVector HMAC_VECTORS[] = {
    {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",
     "4869205468657265",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {"4a656665",
     "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
    {"0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
     "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
    {"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c",
     "546573742057697468205472756e636174696f6e",
     "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5",
     "415fad6271580a531d4179bc891d87a650188707922a4fbb36663a1eb16da008711c5b50ddd0fc235084eb9d3364a1454fb2ef67cd1d29fe6773068ea266e96b"},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    {"",
     "",
     "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad",
     "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac6730c6c515421b327ec1d69402e53dfb49ad7381eb067b338fd7b0cb22247225d47"},
    {"11111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111",
     "626c6f636b2d73697a65206b6579",
     "d1079b13f1a0d10901f40359d18cd6ce1e84e89866777afafb1854d2f025ae42",
     "8af2dfd567ad9f771b8bd68a60a9dbacf7829e386142279d9c736292ea24ae9bd422d5233a8d0e2e5f7c9c875dfd779e3ca6a068495b0612942bc936c6501ec2"},
    {"1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111",
     "626c6f636b2d73697a65206b6579",
     "5752b6ec80bf3ce30f6be8dc4d1b2e5e0f922b72a10843ac385467e110cc7044",
     "b5dd63d0ecbcc0a2144c643733d4c58b13d3fae521efb0d8d773508999ee3d999b98bb0bbed892f44f03229903f386db32dd3cbb70e035eafda2b8ecd8bb4eb0"},
    {"2222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222",
     "626c6f636b2d73697a65206b6579",
     "dfefde487608cff379bf7c96dc29a270fc6abe8e08d864082161fd65e419bbfd",
     "4bc370eceb757d822951ee29f23a2dc9cdf49ab1bcb22ea8ddbfd403c6c0b2df7f8f6e9102ef3fa554a7f766ad8a9804e885e52b8ff19833150e3e92d00bc2ce"},
    {"222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222",
     "626c6f636b2d73697a65206b6579",
     "75b903ca41fa215d5ba3dbcd80b233621ec003913c8d79fed0fc7bf8571dd453",
     "36704c9750f88b3ae7e3d365f2c97a0eb857a2cef5286764562673ee691384a86727f0ace350254c333d8b3bfd0fe0cf4ed2ea15177fa3424bf68300372724ac"},
};

// Computes one MAC and returns it as hex. The key goes in at construction, so a new object is made
// for each call, and splitting applies to the message alone. piece must not be 0.
template <typename M>
std::string Mac(const std::vector<unsigned char>& key, const std::vector<unsigned char>& msg, size_t piece)
{
    // For the empty key the vector may hand over a null pointer together with length 0.
    M mac(key.data(), key.size());
    // An empty message skips the loop, so Finish then follows directly on the keying.
    for (size_t pos = 0; pos < msg.size(); pos += piece) mac.Write(msg.data() + pos, std::min(piece, msg.size() - pos));
    unsigned char out[M::OUTPUT_SIZE];
    mac.Finish(out);
    return ToHex(out, sizeof(out));
}

} // namespace

TEST(HmacTest, KnownAnswers)
{
    // Both MACs run on the same row, so a key between the two block sizes takes the hashed path in
    // one and the padded path in the other.
    for (const HmacVector& v : HMAC_VECTORS) {
        const auto key = FromHex(v.key);
        const auto msg = FromHex(v.msg);
        // Whole message, single bytes and pieces of 13. The max gives an empty message the piece
        // size 1. 13 does not divide the block size: the fifth piece covers bytes 52 to 64 and so
        // crosses the 64-byte boundary.
        for (size_t piece : {std::max<size_t>(msg.size(), 1), size_t{1}, size_t{13}}) {
            // The key length is reported because it decides how the key is prepared, which makes
            // it the quickest hint to the failing row.
            EXPECT_EQ(Mac<CMacSHA256>(key, msg, piece), v.sha256) << "key length " << key.size();
            EXPECT_EQ(Mac<CMacSHA512>(key, msg, piece), v.sha512) << "key length " << key.size();
        }
    }
}
