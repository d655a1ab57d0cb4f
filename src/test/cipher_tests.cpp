// AES (FIPS-197), AES-256-CBC (NIST SP 800-38A, PKCS#7 padding) and the
// original ChaCha20. Expected values cross-checked with python3-cryptography.

#include <crypto/aes.h>
#include <crypto/chacha20.h>
#include <test/crypto_test_helpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace crypto_test;

namespace {

// Serves both as input through FromHex and as the expected text after decryption, so its digits
// must have the case that ToHex writes.
const char* const FIPS197_PLAIN = "00112233445566778899aabbccddeeff";

// Checks one key size. Ctx must offer KEY_SIZE, Init, and an Encrypt and Decrypt that take the
// output first, then the input, then a count of blocks rather than bytes. cipher_hex is the
// expected ciphertext of FIPS197_PLAIN under the patterned key.
template <typename Ctx>
void CheckFips197(const char* cipher_hex)
{
    const auto key = Pattern(Ctx::KEY_SIZE); // 00 01 02 ...
    const auto plain = FromHex(FIPS197_PLAIN);
    Ctx ctx;
    ctx.Init(key.data());
    unsigned char out[16], back[16];
    ctx.Encrypt(out, plain.data(), 1);
    EXPECT_EQ(ToHex(out, 16), cipher_hex);
    ctx.Decrypt(back, out, 1);
    EXPECT_EQ(ToHex(back, 16), FIPS197_PLAIN);

    // n blocks at once are n independent blocks.
    std::vector<unsigned char> three(48), enc(48), dec(48);
    for (int i = 0; i < 3; ++i) std::memcpy(three.data() + 16 * i, plain.data(), 16);
    // Byte 20 is byte 4 of the middle block, which spans bytes 16 to 31. Blocks 0 and 2 keep the
    // plaintext used above, so they must give the known ciphertext; with chaining between blocks,
    // block 2 would come out different.
    three[20] ^= 0x55;
    ctx.Encrypt(enc.data(), three.data(), 3);
    EXPECT_EQ(ToHex(enc.data(), 16), cipher_hex);
    EXPECT_EQ(ToHex(enc.data() + 32, 16), cipher_hex);
    EXPECT_NE(ToHex(enc.data() + 16, 16), cipher_hex);
    ctx.Decrypt(dec.data(), enc.data(), 3);
    EXPECT_EQ(dec, three);
}

const char* const SP800_KEY = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* const SP800_IV = "000102030405060708090a0b0c0d0e0f";
const char* const SP800_PLAIN =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
// Four blocks, 64 bytes or 128 hex digits, chained from SP800_IV. A block depends on the plaintext
// up to and including itself, so a shorter run of whole blocks encrypts to a prefix of this text.
const char* const SP800_CIPHER =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

} // namespace

TEST(AesTest, Fips197AppendixC)
{
    CheckFips197<Aes128Context>("69c4e0d86a7b0430d8cdb78070b4c55a");
    CheckFips197<Aes192Context>("dda97ca4864cdfe06eaf70a0ec0d7191");
    CheckFips197<Aes256Context>("8ea2b7ca516745bfeafc49904b496089");

    const auto key = Pattern(32);
    const auto plain = FromHex(FIPS197_PLAIN);
    // This class takes the key in its constructor and handles one block per call, with no count
    // argument. It must agree with Aes256Context on the same key and input.
    CBlockAES256 block(key.data());
    unsigned char out[16];
    block.Encrypt(out, plain.data());
    EXPECT_EQ(ToHex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
    // Input and output are the same buffer, so Decrypt must not overwrite input bytes that it
    // still needs.
    block.Decrypt(out, out);
    EXPECT_EQ(ToHex(out, 16), FIPS197_PLAIN);
}

// Each object is built by placement new in a local byte array, so its memory can still be examined
// after the destructor has run.
TEST(AesTest, ContextAndCbcObjectsWipeKeyMaterialOnDestruction)
{
    const auto key = Pattern(32);
    const auto iv = FromHex(SP800_IV);
    {
        // alignas gives the array the alignment that placement new needs. Starting from zeros
        // matters too: padding bytes between members may never be written, and stack garbage in
        // them would spoil the final count.
        alignas(Aes256Context) unsigned char storage[sizeof(Aes256Context)] = {0};
        auto* ctx = new (storage) Aes256Context;
        ctx->Init(key.data());
        // Shows that Init left nonzero bytes in the storage; otherwise the count after the
        // destructor would prove nothing. std::count returns a signed difference, hence the cast
        // to long.
        ASSERT_NE(std::count(storage, storage + sizeof(storage), 0), long(sizeof(storage)));
        // The destructor is called by hand because the array owns the memory; delete would be
        // undefined here.
        ctx->~Aes256Context();
        EXPECT_EQ(std::count(storage, storage + sizeof(storage), 0), long(sizeof(storage)));
    }
    {
        alignas(CCbcEncryptAES256) unsigned char storage[sizeof(CCbcEncryptAES256)] = {0};
        auto* enc = new (storage) CCbcEncryptAES256(key.data(), iv.data(), false);
        ASSERT_NE(std::count(storage, storage + sizeof(storage), 0), long(sizeof(storage)));
        enc->~CCbcEncryptAES256();
        EXPECT_EQ(std::count(storage, storage + sizeof(storage), 0), long(sizeof(storage)));
    }
    {
        alignas(CCbcDecryptAES256) unsigned char storage[sizeof(CCbcDecryptAES256)] = {0};
        auto* dec = new (storage) CCbcDecryptAES256(key.data(), iv.data(), false);
        dec->~CCbcDecryptAES256();
        EXPECT_EQ(std::count(storage, storage + sizeof(storage), 0), long(sizeof(storage)));
    }
}

TEST(AesCbcTest, Sp800_38aWithoutPadding)
{
    const auto key = FromHex(SP800_KEY), iv = FromHex(SP800_IV);
    const auto plain = FromHex(SP800_PLAIN), cipher = FromHex(SP800_CIPHER);
    CCbcEncryptAES256 enc(key.data(), iv.data(), false);
    CCbcDecryptAES256 dec(key.data(), iv.data(), false);
    std::vector<unsigned char> out(plain.size());
    // Encrypt returns the number of bytes written, which without padding equals the input length.
    ASSERT_EQ(enc.Encrypt(plain.data(), int(plain.size()), out.data()), 64);
    EXPECT_EQ(ToHex(out), SP800_CIPHER);
    // Each call starts again from the IV.
    ASSERT_EQ(enc.Encrypt(plain.data(), 32, out.data()), 32);
    // 32 bytes are 64 hex digits. Had the chain gone on from the last ciphertext block of the
    // previous call, these two blocks would not match the start of SP800_CIPHER.
    EXPECT_EQ(ToHex(out.data(), 32), std::string(SP800_CIPHER).substr(0, 64));

    ASSERT_EQ(dec.Decrypt(cipher.data(), int(cipher.size()), out.data()), 64);
    EXPECT_EQ(ToHex(out), SP800_PLAIN);
    // Decryption must restart too: CBC XORs the first block with the IV, so a decryptor still
    // holding the last ciphertext block would return 16 wrong bytes.
    ASSERT_EQ(dec.Decrypt(cipher.data(), 16, out.data()), 16);
    EXPECT_EQ(ToHex(out.data(), 16), std::string(SP800_PLAIN).substr(0, 32));

    // Without padding only whole blocks are accepted.
    EXPECT_EQ(enc.Encrypt(plain.data(), 15, out.data()), 0);
    // An empty input and a null pointer on either side report 0 bytes, just like the partial block
    // above.
    EXPECT_EQ(enc.Encrypt(plain.data(), 0, out.data()), 0);
    EXPECT_EQ(enc.Encrypt(nullptr, 16, out.data()), 0);
    EXPECT_EQ(enc.Encrypt(plain.data(), 16, nullptr), 0);
}

TEST(AesCbcTest, PaddedRoundTripsAndLengths)
{
    const auto key = FromHex(SP800_KEY), iv = FromHex(SP800_IV);
    struct Case {
        int len;
        const char* cipher;
    };
    // Plaintext bytes 100, 101, ...; cross-checked with python3-cryptography.
    const Case cases[] = {
        {1, "920b4902ecfddcf966d9b18e5e05888b"},
        {15, "26c594b10b243def504e050048bcab1b"},
        {16, "096a7182aab1f4e8e4dda8e96f96f2f69ea4ef283e4b069cf5c7139881d8a3e1"},
        {17, "096a7182aab1f4e8e4dda8e96f96f2f6ee1f93e2530cb1ce3644d03c27c1c67e"},
        {31, "096a7182aab1f4e8e4dda8e96f96f2f665fceb0e7870d18755512e56dd5f4870"},
        {32, "096a7182aab1f4e8e4dda8e96f96f2f66153357821a1927045f2965d93bb494b08b1d8afe1b3d6836cdb965668c382d6"},
        {33, "096a7182aab1f4e8e4dda8e96f96f2f66153357821a1927045f2965d93bb494ba7f7dbcd8e40dd5ce9187ec4695a569b"},
    };
    // Both objects serve all rows of the table, which works because a call starts again from the
    // IV. The rows for 16 bytes and more show it: equal first plaintext blocks give equal first
    // ciphertext blocks.
    CCbcEncryptAES256 enc(key.data(), iv.data(), true);
    CCbcDecryptAES256 dec(key.data(), iv.data(), true);
    for (const Case& c : cases) {
        std::vector<unsigned char> plain(size_t(c.len));
        for (int i = 0; i < c.len; ++i) plain[size_t(i)] = (unsigned char)(100 + i);
        // Padding adds 1 to 16 bytes, so 16 spare bytes are enough for any length.
        std::vector<unsigned char> out(plain.size() + 16);
        const int written = enc.Encrypt(plain.data(), c.len, out.data());
        // The division rounds down: 15 bytes give (0 + 1) * 16 = 16, while 16 bytes give (1 + 1) *
        // 16 = 32, because a full last block is followed by a whole block of padding.
        EXPECT_EQ(written, (c.len / 16 + 1) * 16) << c.len;
        EXPECT_EQ(ToHex(out.data(), size_t(written)), c.cipher) << c.len;

        // Decrypt writes the padding bytes as well, so the buffer needs room for the whole
        // ciphertext. The return value tells how many bytes are plaintext, and the rest is cut off
        // before comparing.
        std::vector<unsigned char> back(static_cast<size_t>(written));
        EXPECT_EQ(dec.Decrypt(out.data(), written, back.data()), c.len);
        back.resize(size_t(c.len));
        EXPECT_EQ(back, plain);
    }
    unsigned char dummy[32];
    // With padding on, an empty plaintext is still refused and does not become a block of 16
    // padding bytes.
    EXPECT_EQ(enc.Encrypt(dummy, 0, dummy + 16), 0);
}

namespace {

/** Encrypts a chosen last plaintext block without padding, then decrypts it with padding. */
int DecryptPaddedLastBlock(const std::vector<unsigned char>& last_block)
{
    const auto key = FromHex(SP800_KEY), iv = FromHex(SP800_IV);
    std::vector<unsigned char> plain(32, 0x42);
    // Bytes 16 to 31 become the chosen block, so last_block must not be longer than 16 bytes.
    std::copy(last_block.begin(), last_block.end(), plain.begin() + 16);
    std::vector<unsigned char> cipher(32), out(32);
    // Padding is off here so that the cipher adds no block of its own and the chosen bytes are the
    // last thing the padded decryptor sees.
    CCbcEncryptAES256(key.data(), iv.data(), false).Encrypt(plain.data(), 32, cipher.data());
    // The result is 32 minus the padding length, or 0 when the padding is rejected.
    const int r = CCbcDecryptAES256(key.data(), iv.data(), true).Decrypt(cipher.data(), 32, out.data());
    EXPECT_EQ(out, plain); // the bytes are written even when the check fails
    return r;
}

std::vector<unsigned char> Block(unsigned char fill, unsigned char last)
{
    std::vector<unsigned char> b(16, fill);
    b[15] = last;
    return b;
}

} // namespace

TEST(AesCbcTest, PaddingCheck)
{
    EXPECT_EQ(DecryptPaddedLastBlock(Block(0x10, 0x10)), 16);  // a whole block of padding
    // The last byte claims one byte of padding, itself, so the 0x33 bytes before it are data: 32 -
    // 1 = 31.
    EXPECT_EQ(DecryptPaddedLastBlock(Block(0x33, 0x01)), 31);
    // The last seven bytes are the padding and 32 - 7 = 25; the nine equal bytes before them count
    // as data.
    EXPECT_EQ(DecryptPaddedLastBlock(Block(0x07, 0x07)), 25);
    EXPECT_EQ(DecryptPaddedLastBlock(Block(0x33, 0x00)), 0);   // 0 is never valid
    EXPECT_EQ(DecryptPaddedLastBlock(Block(0x11, 0x11)), 0);   // 17 or more
    EXPECT_EQ(DecryptPaddedLastBlock(Block(0xff, 0xff)), 0);
    auto bad = Block(0x05, 0x05);
    bad[11] = 0x04; // first of the five padding bytes differs
    EXPECT_EQ(DecryptPaddedLastBlock(bad), 0);
    bad = Block(0x05, 0x05);
    bad[10] = 0x04; // the byte before the padding may be anything
    // The padding is bytes 11 to 15, so byte 10 is plaintext and 32 - 5 = 27 bytes remain.
    EXPECT_EQ(DecryptPaddedLastBlock(bad), 27);

    const auto key = FromHex(SP800_KEY), iv = FromHex(SP800_IV);
    CCbcDecryptAES256 dec(key.data(), iv.data(), true);
    unsigned char buf[48] = {0}, out[48];
    EXPECT_EQ(dec.Decrypt(buf, 0, out), 0);
    // 24 is not a multiple of 16. A bad length, a null pointer and bad padding share the return
    // value 0.
    EXPECT_EQ(dec.Decrypt(buf, 24, out), 0);
    EXPECT_EQ(dec.Decrypt(nullptr, 16, out), 0);
    EXPECT_EQ(dec.Decrypt(buf, 16, nullptr), 0);
}

namespace {

// Takes the cipher by reference because the call moves its block counter on, so successive calls
// on one object give different parts of the stream.
std::string Keystream(CChaCha20Cipher& c, size_t n)
{
    std::vector<unsigned char> out(n);
    c.OutputKeystream(out.data(), n);
    return ToHex(out);
}

const char* const CHACHA_ZERO_KEY_BLOCK0 =
    "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
    "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586";
// 200 bytes, 400 hex digits: three whole blocks and the first 8 bytes of a fourth.
const char* const CHACHA_KEY_NONCE_200 =
    "f798a189f195e66982105ffb640bb7757f579da31602fc93ec01ac56f85ac3c134a4547b733b46413042c9440049176905d3be59ea1c"
    "53f15916155c2be8241a38008b9a26bc35941e2444177c8ade6689de95264986d95889fb60e84629c9bd9a5acb1cc118be563eb9b3a4"
    "a472f82e09a7e778492b562ef7130e88dfe031c79db9d4f7c7a899151b9a475032b63fc385245fe054e3dd5a97a5f576fe064025d3ce"
    "042c566ab2c507b138db853e3d6959660996546cc9c4a6eafdc777c040d70eaf46f76dad3979";

} // namespace

TEST(ChaCha20Test, KnownStreams)
{
    CChaCha20Cipher zero(std::vector<unsigned char>(32).data(), 32);
    EXPECT_EQ(Keystream(zero, 64), CHACHA_ZERO_KEY_BLOCK0);

    const auto key = Pattern(32);
    CChaCha20Cipher c(key.data(), 32);
    // Written low byte first, this number is the bytes 00 01 02 up to 07.
    c.SetNonce(0x0706050403020100ULL);
    EXPECT_EQ(Keystream(c, 200), CHACHA_KEY_NONCE_200);

    // 128-bit keys repeat the key and use the 16-byte constants.
    CChaCha20Cipher zero16(std::vector<unsigned char>(16).data(), 16);
    EXPECT_EQ(Keystream(zero16, 64),
              "89670952608364fd00b2f90936f031c8e756e15dba04b8493d00429259b20f46"
              "cc04f111246b6c2ce066be3bfb32d9aa0fddfbc12123d4b9e44f34dca05a103f");
    // Only the first 16 bytes of the 32-byte pattern are used, as the length argument says.
    CChaCha20Cipher k16(key.data(), 16);
    EXPECT_EQ(Keystream(k16, 64),
              "e5965aaa640db56c8fd2156f974887d72b51786ab4f64249a637ee86603b610d"
              "00486985ac9f0b407d692d9ca7bea4f061c5a991e9b236eba314196da03c5ff7");
    // LoadKey rewinds counter and nonce.
    c.LoadKey(std::vector<unsigned char>(32).data(), 32);
    // The object had a nonce set and had already given 200 bytes, so this block appears only if
    // both were reset.
    EXPECT_EQ(Keystream(c, 64), CHACHA_ZERO_KEY_BLOCK0);
}

TEST(ChaCha20Test, CounterSeekAndPartialBlocks)
{
    const auto key = Pattern(32);
    const std::string full = std::string(CHACHA_KEY_NONCE_200);
    CChaCha20Cipher c(key.data(), 32);
    c.SetNonce(0x0706050403020100ULL);

    // Seek(b) starts at byte 64 * b of the stream.
    c.Seek(1);
    // Offsets into the hex text are twice the byte offsets: byte 64 is digit 128.
    EXPECT_EQ(Keystream(c, 64), full.substr(128, 128));
    c.Seek(0);
    // 65 bytes use two blocks; the next call starts at block 2, not byte 65.
    EXPECT_EQ(Keystream(c, 65), full.substr(0, 130));
    EXPECT_EQ(Keystream(c, 8), full.substr(256, 16));
    // Zero bytes do not move the counter.
    c.Seek(0);
    EXPECT_EQ(Keystream(c, 0), "");
    EXPECT_EQ(Keystream(c, 10), full.substr(0, 20));
    EXPECT_EQ(Keystream(c, 10), full.substr(128, 20)); // two 10-byte calls != one 20-byte call

    // The 64-bit counter carries from word 12 into word 13.
    c.SetNonce(0);
    c.Seek(0xffffffffULL);
    // The 128 bytes cover block 0xffffffff and block 0x100000000. Between them the low word wraps
    // to 0 and the high word becomes 1.
    EXPECT_EQ(Keystream(c, 128),
              "1ce0deb8925fccea2d5587e850054559edcbbeb1a6c8e1c02c1e89abba08b01cad6048fe5ab5242ed6befbef6b4040fcb666a5f3858d942a912c4e8800301a42"
              "d838fb09536e2e3a10e8f23f486273a69f42d8e640d781ede384793c34c32564fc4361e5d5c5b620583b0528192f4c6109f23a0e14398ee6537cdcf2cd610ea2");
}

TEST(ChaCha20Test, RunsOfFourBlocksMatchSingleBlocks)
{
    // Long outputs make four blocks at once; they must give the stream 64-byte calls give, through the counter's
    // carry from word 12 into word 13 inside a run of four too.
    const auto key = Pattern(32);
    // The starts put the carry at different places in the first run of four: none from 0, after
    // two blocks from 0xfffffffe, after three from 0xfffffffd. From 0x1ffffffff it comes after one
    // block and takes the high word from 1 to 2.
    for (const uint64_t first_block : {uint64_t{0}, uint64_t{0xfffffffe}, uint64_t{0xfffffffd}, uint64_t{0x1ffffffffULL}}) {
        // 256 is exactly four blocks and 320 is five. 1000 is 15 blocks and 40 bytes, and 1031 is
        // 16 blocks and 7 bytes, so both end in a partial block.
        for (const size_t len : {size_t{256}, size_t{320}, size_t{1000}, size_t{1031}}) {
            CChaCha20Cipher runs(key.data(), 32), singles(key.data(), 32);
            runs.SetNonce(0x0706050403020100ULL);
            singles.SetNonce(0x0706050403020100ULL);
            runs.Seek(first_block);
            singles.Seek(first_block);
            std::string expected;
            // Pieces are full blocks except perhaps the last, since a partial call drops the rest
            // of its block. For 1000 bytes that is 15 calls of 64 and one of 40.
            for (size_t done = 0; done < len; done += 64) expected += Keystream(singles, std::min<size_t>(64, len - done));
            EXPECT_EQ(Keystream(runs, len), expected) << first_block << " " << len;
            // Both go on at the same block.
            EXPECT_EQ(Keystream(runs, 64), Keystream(singles, 64)) << first_block << " " << len;
        }
    }
}

TEST(ChaCha20Test, XorStreamIsItsOwnInverse)
{
    const auto key = Pattern(32);
    const auto msg = Pattern(150);
    for (size_t len : {size_t{0}, size_t{1}, size_t{64}, size_t{150}}) {
        // Three objects with the same key, because each keeps its own counter. Decrypting with the
        // object that encrypted would go on at a later block and give garbage.
        CChaCha20Cipher a(key.data(), 32), b(key.data(), 32), ks(key.data(), 32);
        std::vector<unsigned char> enc(len), dec(len), stream(len);
        a.XorStream(msg.data(), enc.data(), len);
        b.XorStream(enc.data(), dec.data(), len);
        EXPECT_EQ(dec, std::vector<unsigned char>(msg.begin(), msg.begin() + long(len)));
        ks.OutputKeystream(stream.data(), len);
        // Ties XorStream to OutputKeystream. The round trip alone would also pass with a wrong
        // stream, as long as both directions used the same one.
        for (size_t i = 0; i < len; ++i) EXPECT_EQ(enc[i], msg[i] ^ stream[i]);
    }
}
