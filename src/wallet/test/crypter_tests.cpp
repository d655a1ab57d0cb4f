// Passphrase key derivation, the AES-256-CBC crypter and the sealing of
// master and private keys. Known answers come from
// test/tool/wallet_crypter_vectors.py (hashlib and python3-cryptography).
#include <crypto/aes.h>
#include <key.h>
#include <test/util/ecc.h>
#include <util/strencodings.h>
#include <wallet/crypter.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wallet;

namespace {

// The fixed passphrase, salt and secret are the inputs of the expected hex strings below, so
// changing one of them invalidates those strings.
const SecureString PASSPHRASE{"correct horse battery staple"};
// Eight bytes is the salt length that key derivation accepts; DeriveKeyRefusesBadParameters tries
// seven and nine.
const std::vector<unsigned char> SALT{1, 2, 3, 4, 5, 6, 7, 8};
const std::string PRIVATE_KEY_HEX{"0c286a0e33cc963f0f756b34407511ffb0218e930fb39d63403e69533909a611"};

// Bytes 0x20 to 0x3f in order: 32 distinct values, so a shifted or swapped byte shows up in a
// comparison.
CKeyingMaterial MasterKey()
{
    CKeyingMaterial key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x20 + i);
    return key;
}

// The final argument to Set marks the key as compressed, which gives the 33-byte public key
// starting with 02 that is checked further down.
CKey PrivateKey()
{
    const auto bytes = DecodeHexString(PRIVATE_KEY_HEX);
    CKey key;
    key.Set(bytes.begin(), bytes.end(), true);
    return key;
}

/** AES-256-CBC without padding, to build ciphertexts whose padding is wrong on purpose. */
std::vector<unsigned char> RawCbc(const CKeyingMaterial& key, const std::vector<unsigned char>& iv, const std::vector<unsigned char>& plain)
{
    // Without padding the output is as long as the input, so plain has to be a whole number of
    // 16-byte blocks. The check is EXPECT because the ASSERT macros cannot be used in a function
    // that returns a value.
    std::vector<unsigned char> out(plain.size());
    CCbcEncryptAES256 enc(key.data(), iv.data(), false);
    EXPECT_EQ(enc.Encrypt(plain.data(), int(plain.size()), out.data()), int(plain.size()));
    return out;
}

class CrypterTest : public ::testing::Test
{
protected:
    // GoogleTest constructs the fixture anew for each test, so the curve is ready before any body
    // creates a key or computes a public key.
    CrypterTest() { EnsureEccStarted(); }
};

} // namespace

TEST_F(CrypterTest, PassphraseDigestKnownAnswers)
{
    struct Case {
        unsigned int rounds;
        const char* key;
        const char* iv;
    };
    // One and two rounds would expose an off-by-one in the loop count; 25000 is the count that the
    // master key test uses as well.
    const Case cases[] = {
        {1, "f503ae483c5ef7e0f47613f71853d05add56a8f2e5425070538701896934b840", "c7f38e7d2ce9346c9489660f5a9dfb91"},
        {2, "0346eff5e8fe78e7a72c8ad2925ecfb3f5b281246ee998df5365407dac08fd07", "2d74a0f7b9c721b569946445ac391589"},
        {25000, "cc820455994a170fb1b741699c165e0804b63027a549ddbd5bf78376bf6986f1", "b2cc8a5b935dfc41119934c572d6057a"},
    };
    for (const Case& c : cases) {
        unsigned char key[32];
        unsigned char iv[16];
        // The return value is the key length, 32, and does not count the 16 IV bytes. ASSERT stops
        // here on failure, since the two buffers start uninitialised and comparing them would mean
        // nothing.
        ASSERT_EQ(PassphraseDigestSHA512(SALT, PASSPHRASE, c.rounds, key, iv), 32) << c.rounds;
        EXPECT_EQ(BytesToHex(Span<const unsigned char>(key, 32)), c.key) << c.rounds;
        EXPECT_EQ(BytesToHex(Span<const unsigned char>(iv, 16)), c.iv) << c.rounds;
    }
    unsigned char key[32];
    unsigned char iv[16];
    // Zero rounds or a missing output buffer gives a length of 0.
    EXPECT_EQ(PassphraseDigestSHA512(SALT, PASSPHRASE, 0, key, iv), 0);
    EXPECT_EQ(PassphraseDigestSHA512(SALT, PASSPHRASE, 1, nullptr, iv), 0);
    EXPECT_EQ(PassphraseDigestSHA512(SALT, PASSPHRASE, 1, key, nullptr), 0);
}

TEST_F(CrypterTest, DeriveKeyRefusesBadParameters)
{
    struct Case {
        std::vector<unsigned char> salt;
        unsigned int rounds;
        unsigned int method;
    };
    // Each row breaks a single parameter: salt too short, salt too long, no rounds, unknown
    // method.
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7}, 1, 0},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 0},
        {SALT, 0, 0},
        {SALT, 1, 1},
    };
    for (const Case& c : cases) {
        // A new crypter for each row, so that a key set earlier cannot make KeyReady true or let
        // EncryptBytes succeed.
        WalletCrypter crypter;
        EXPECT_FALSE(crypter.DeriveKeyFromPassphrase(PASSPHRASE, c.salt, c.rounds, c.method));
        EXPECT_FALSE(crypter.KeyReady());
        std::vector<unsigned char> out;
        EXPECT_FALSE(crypter.EncryptBytes(MasterKey(), out));
    }
}

TEST_F(CrypterTest, UnknownMethodLeavesZeroKey)
{
    // A crypter that held a key and then fails a derivation holds zeros, never the old or a half-derived key.
    WalletCrypter crypter;
    ASSERT_TRUE(crypter.DeriveKeyFromPassphrase(PASSPHRASE, SALT, 2, 0));
    EXPECT_FALSE(crypter.DeriveKeyFromPassphrase(PASSPHRASE, SALT, 2, 1));
    std::vector<unsigned char> sealed;
    ASSERT_TRUE(crypter.EncryptBytes(MasterKey(), sealed));

    WalletCrypter zero;
    ASSERT_TRUE(zero.SetKeyAndIV(CKeyingMaterial(32, 0), std::vector<unsigned char>(16, 0)));
    std::vector<unsigned char> expected;
    ASSERT_TRUE(zero.EncryptBytes(MasterKey(), expected));
    EXPECT_EQ(sealed, expected);
}

TEST_F(CrypterTest, MasterKeySealedUnderPassphraseKey)
{
    WalletCrypter crypter;
    ASSERT_TRUE(crypter.DeriveKeyFromPassphrase(PASSPHRASE, SALT, 25000, 0));
    std::vector<unsigned char> sealed;
    ASSERT_TRUE(crypter.EncryptBytes(MasterKey(), sealed));
    // The 32-byte key fills two blocks exactly, so padding adds a third: 48 bytes, or 96 hex
    // digits.
    EXPECT_EQ(BytesToHex(sealed), "611499f34733f1e5302a142198dcf9114547fa288dedd1d78eff07a9e25a6f823a67722c49e90b02a815de253b08262d");

    CKeyingMaterial opened;
    ASSERT_TRUE(crypter.DecryptBytes(sealed, opened));
    EXPECT_EQ(opened, MasterKey());

    WalletCrypter wrong;
    // Salt and rounds are those of the sealing crypter, leaving the passphrase as the only
    // difference.
    ASSERT_TRUE(wrong.DeriveKeyFromPassphrase(SecureString{"wrong"}, SALT, 25000, 0));
    CKeyingMaterial garbage;
    // A wrong key fails the padding check or yields other bytes; it never yields the master key.
    if (wrong.DecryptBytes(sealed, garbage)) {
        EXPECT_NE(garbage, MasterKey());
    }
}

TEST_F(CrypterTest, SetKeyAndIVChecksSizes)
{
    WalletCrypter crypter;
    // In each refused call one size is off by a byte while the other is right, so both checks are
    // exercised separately.
    EXPECT_FALSE(crypter.SetKeyAndIV(CKeyingMaterial(31), std::vector<unsigned char>(16)));
    EXPECT_FALSE(crypter.SetKeyAndIV(CKeyingMaterial(33), std::vector<unsigned char>(16)));
    EXPECT_FALSE(crypter.SetKeyAndIV(CKeyingMaterial(32), std::vector<unsigned char>(15)));
    EXPECT_FALSE(crypter.KeyReady());
    EXPECT_TRUE(crypter.SetKeyAndIV(CKeyingMaterial(32), std::vector<unsigned char>(16)));
    EXPECT_TRUE(crypter.KeyReady());
}

TEST_F(CrypterTest, CiphertextLengths)
{
    WalletCrypter crypter;
    std::vector<unsigned char> out;
    // Both lengths here are acceptable, so the refusals come from the key not being set.
    EXPECT_FALSE(crypter.EncryptBytes(CKeyingMaterial(32, 7), out));
    CKeyingMaterial plain;
    EXPECT_FALSE(crypter.DecryptBytes(std::vector<unsigned char>(32), plain));

    ASSERT_TRUE(crypter.SetKeyAndIV(MasterKey(), std::vector<unsigned char>(16, 9)));
    // Padding always adds 1 to 16 bytes, so the sealed size is (in / 16 + 1) * 16: 15 gives 16, 16
    // gives 32 and 33 gives 48.
    const std::pair<size_t, size_t> sizes[] = {{1, 16}, {15, 16}, {16, 32}, {17, 32}, {32, 48}, {33, 48}};
    for (const auto& [in, expected] : sizes) {
        // out and plain are reused between rounds, so the exact comparisons also show that each
        // call replaces the old contents instead of appending.
        ASSERT_TRUE(crypter.EncryptBytes(CKeyingMaterial(in, 0xab), out));
        EXPECT_EQ(out.size(), expected) << in;
        ASSERT_TRUE(crypter.DecryptBytes(out, plain));
        EXPECT_EQ(plain, CKeyingMaterial(in, 0xab));
    }
}

TEST_F(CrypterTest, DecryptRejectsBadCiphertext)
{
    const CKeyingMaterial key = MasterKey();
    const std::vector<unsigned char> iv(16, 3);
    WalletCrypter crypter;
    ASSERT_TRUE(crypter.SetKeyAndIV(key, iv));

    std::vector<unsigned char> good;
    ASSERT_TRUE(crypter.EncryptBytes(CKeyingMaterial(32, 1), good));
    ASSERT_EQ(good.size(), 48u);

    // Builds two blocks of 0x55 and overwrites the end with tail, which may be at most 32 bytes
    // long: {3, 3, 3} gives 29 filler bytes and then three 3s.
    auto block_ending = [](std::vector<unsigned char> tail) {
        std::vector<unsigned char> plain(32, 0x55);
        std::copy(tail.begin(), tail.end(), plain.end() - tail.size());
        return plain;
    };
    // The first two entries have bad lengths: 47 bytes is not a whole number of blocks, and an
    // empty input has no padding to read. The next two end in 0 and 17, just outside the valid
    // padding range of 1 to 16.
    const std::vector<std::vector<unsigned char>> bad{
        std::vector<unsigned char>(good.begin(), good.begin() + 47),
        {},
        RawCbc(key, iv, block_ending({0})),
        RawCbc(key, iv, block_ending({17})),
        RawCbc(key, iv, block_ending({2, 3, 3})), // padding bytes differ
        RawCbc(key, iv, block_ending({15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16})), // full-block padding, first byte off
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        CKeyingMaterial plain(5, 0xee);
        EXPECT_FALSE(crypter.DecryptBytes(bad[i], plain)) << i;
    }
    CKeyingMaterial plain;
    // The counterpart to the bad list: the same helper, key and IV with correct padding decrypt to
    // 32 - 3 = 29 bytes, so the refusals of the RawCbc entries above are due to their padding.
    EXPECT_TRUE(crypter.DecryptBytes(RawCbc(key, iv, block_ending({3, 3, 3})), plain));
    EXPECT_EQ(plain.size(), 29u);
}

TEST_F(CrypterTest, PrivateKeySealedUnderMasterKey)
{
    const CKey key = PrivateKey();
    ASSERT_TRUE(key.IsValid());
    const CPubKey pub = key.GetPubKey();
    EXPECT_EQ(BytesToHex(Span<const unsigned char>(pub.begin(), pub.size())), "02d0de0aaeaefad02b8bdc8a01a1b8b11c696bd3d66a2c5f10780d95b7df42645c");

    std::vector<unsigned char> sealed;
    // The IV comes from the public key, not from a random source, so the sealed bytes are
    // repeatable and can be compared with a fixed string.
    ASSERT_TRUE(EncryptPrivateKey(MasterKey(), key, pub, sealed));
    EXPECT_EQ(BytesToHex(sealed), "74ec3fab449eb10af9e91d5e8039eb2b08b79ad89232f19f4c41c3379a437fae3bafba85b0b74d5899309ec868460b80");

    CKey opened;
    ASSERT_TRUE(DecryptPrivateKey(MasterKey(), sealed, pub, opened));
    EXPECT_TRUE(opened == key);

    // Another key's public key: the IV differs and even a lucky decryption would not match.
    CKey other;
    other.GenerateFresh(true);
    CKey out;
    // In CBC a different IV alters only the first decrypted block. The padding in the third block
    // still passes, so the refusal has to come from checking the recovered secret against the
    // public key.
    EXPECT_FALSE(DecryptPrivateKey(MasterKey(), sealed, other.GetPubKey(), out));
    // Wrong master key.
    EXPECT_FALSE(DecryptPrivateKey(CKeyingMaterial(32, 0x11), sealed, pub, out));
    // Master key of the wrong size, both ways.
    EXPECT_FALSE(EncryptWithMasterKey(CKeyingMaterial(31, 1), CKeyingMaterial(32, 2), pub.GetHash(), sealed));
    CKeyingMaterial secret;
    EXPECT_FALSE(DecryptWithMasterKey(CKeyingMaterial(31, 1), sealed, pub.GetHash(), secret));
}

TEST_F(CrypterTest, PrivateKeyOfWrongLengthRejected)
{
    const CKey key = PrivateKey();
    const CPubKey pub = key.GetPubKey();
    const auto secret = DecodeHexString(PRIVATE_KEY_HEX);
    for (size_t len : {31u, 33u}) {
        CKeyingMaterial material(secret.begin(), secret.end());
        // For 31 the secret loses its last byte; for 33 it gains a trailing 0x01 after the 32
        // correct bytes, so ignoring the surplus would wrongly accept it. EncryptWithMasterKey
        // seals either length, which leaves the refusal to DecryptPrivateKey.
        material.resize(len, 0x01);
        std::vector<unsigned char> sealed;
        ASSERT_TRUE(EncryptWithMasterKey(MasterKey(), material, pub.GetHash(), sealed));
        CKey out;
        EXPECT_FALSE(DecryptPrivateKey(MasterKey(), sealed, pub, out)) << len;
    }
    // An uncompressed public key of the same secret: the compression flags differ.
    CKey uncompressed;
    uncompressed.Set(secret.begin(), secret.end(), false);
    std::vector<unsigned char> sealed;
    // The compressed key is sealed with the uncompressed public key, which supplies the IV. The
    // call succeeds although the two differ in form.
    ASSERT_TRUE(EncryptPrivateKey(MasterKey(), key, uncompressed.GetPubKey(), sealed));
    CKey out;
    EXPECT_TRUE(DecryptPrivateKey(MasterKey(), sealed, uncompressed.GetPubKey(), out));
    // The opened key takes its compression flag from the public key passed in, not from the key
    // that was sealed.
    EXPECT_FALSE(out.IsCompressed());
    // The compressed form hashes differently and so gives another IV, which garbles the first 16
    // bytes of the secret.
    EXPECT_FALSE(DecryptPrivateKey(MasterKey(), sealed, pub, out));
}
