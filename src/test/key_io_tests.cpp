#include <chainparams.h>
#include <key_io.h>
#include <test/util/ecc.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class KeyIoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureEccStarted();
        SelectChainParams("main");
    }
    void TearDown() override { SelectChainParams("main"); }
};

const char* const BIP32_SEED = "000102030405060708090a0b0c0d0e0f";
const char* const MASTER_XPRV = "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
const char* const MASTER_XPUB = "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8";
const char* const MASTER_TPUB = "tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3X4FyWuejifB9jusQ46QzG87VKp";

TEST_F(KeyIoTest, SecretKeyText)
{
    const std::vector<unsigned char> secret(32, 0x01);
    CKey compressed;
    compressed.Set(secret.begin(), secret.end(), true);
    CKey uncompressed;
    uncompressed.Set(secret.begin(), secret.end(), false);
    EXPECT_EQ(EncodeSecret(compressed), "PLbAXBz8F7Ebr5FYyrxQiMC7DWkRt9Jz2g7nD7fr1QZ6AMHmw6dh");
    EXPECT_EQ(EncodeSecret(uncompressed), "64XrHMcbiiHgAJjGQJfP91VoGXJYTzcnzvis7pjLG3cpPYoKs6x");

    const CKey back_c = ParseSecretString("PLbAXBz8F7Ebr5FYyrxQiMC7DWkRt9Jz2g7nD7fr1QZ6AMHmw6dh");
    ASSERT_TRUE(back_c.IsValid());
    EXPECT_TRUE(back_c.IsCompressed());
    EXPECT_TRUE(back_c == compressed);
    const CKey back_u = ParseSecretString("64XrHMcbiiHgAJjGQJfP91VoGXJYTzcnzvis7pjLG3cpPYoKs6x");
    ASSERT_TRUE(back_u.IsValid());
    EXPECT_FALSE(back_u.IsCompressed());

    for (const char* bad : {
             "PLbAXBz8F7Ebr5FYyrxQiMC7DWkRt9Jz2g7nD7fr1QZ6AMPekRhW", // 33-byte form ending in 0x02
             "PLZDLNQqSDLm98zzWSbrDHHYacLW4Bwmai4gVbKJ9FoUWzERiext", // zero secret
             "PV8quXmjcNFu7f1m4Wzk1TNgpoFt1ggF6FafLUF17tR7jT3kvTCq", // secret equal to the group order
             "X2jxFaiuM6skWywVjoUr7Q7SA7CMHuQnVeWZJjgmYHk6oZggj8ea", // test-network prefix
             "PLbAXBz8F7Ebr5FYyrxQiMC7DWkRt9Jz2g7nD7fr1QZ6AMHmw6di", // checksum broken
             "",
         }) {
        EXPECT_FALSE(ParseSecretString(bad).IsValid()) << bad;
    }
    // The test network reads its own prefix only.
    SelectChainParams("test");
    EXPECT_TRUE(ParseSecretString("X2jxFaiuM6skWywVjoUr7Q7SA7CMHuQnVeWZJjgmYHk6oZggj8ea").IsValid());
    EXPECT_FALSE(ParseSecretString("PLbAXBz8F7Ebr5FYyrxQiMC7DWkRt9Jz2g7nD7fr1QZ6AMHmw6dh").IsValid());
}

TEST_F(KeyIoTest, ExtendedKeyText)
{
    const std::vector<unsigned char> seed = ParseHex(BIP32_SEED);
    CExtKey master;
    master.FromSeed(seed.data(), seed.size());
    EXPECT_EQ(ExtPrivKeyToString(master), MASTER_XPRV);
    EXPECT_EQ(ExtPubKeyToString(master.ToPublic()), MASTER_XPUB);

    const CExtKey parsed_priv = ParseExtPrivKeyString(MASTER_XPRV);
    ASSERT_TRUE(parsed_priv.key.IsValid());
    EXPECT_TRUE(parsed_priv == master);
    const CExtPubKey parsed_pub = ParseExtPubKeyString(MASTER_XPUB);
    ASSERT_TRUE(parsed_pub.pubkey.IsValid());
    EXPECT_TRUE(parsed_pub == master.ToPublic());

    // Each prefix only reads its own kind.
    EXPECT_FALSE(ParseExtPubKeyString(MASTER_XPRV).pubkey.IsValid());
    EXPECT_FALSE(ParseExtPrivKeyString(MASTER_XPUB).key.IsValid());
    // Payloads of 73 and 75 bytes after the prefix.
    EXPECT_FALSE(ParseExtPubKeyString("Deb7pNXSbX7qSvc2eMjkNYTrggh4pBgYa2QMFjEjj6hUy1i6QK7Zm1qdZkHEwqHpT7WeE6V55dTU8PuuzPAiP8JDwAcsuN3v858r83c7mPeYLX").pubkey.IsValid());
    EXPECT_FALSE(ParseExtPubKeyString("5FQT7TT6bZmQ6QjZkciSR3iW58jYrY1rhLE3ozYsiUF7K4LwZQpHenGJQ2TxRaL3LJU44DYwWYtx9hCtKjJviZDe3oQfLFfWMm75bUsH21DUWZFJB").pubkey.IsValid());

    // Text of another network does not read.
    EXPECT_FALSE(ParseExtPubKeyString(MASTER_TPUB).pubkey.IsValid());
    SelectChainParams("regtest");
    EXPECT_EQ(ExtPubKeyToString(master.ToPublic()), MASTER_TPUB);
    EXPECT_TRUE(ParseExtPubKeyString(MASTER_TPUB) == master.ToPublic());
    EXPECT_FALSE(ParseExtPubKeyString(MASTER_XPUB).pubkey.IsValid());
}

} // namespace
