/*
 * Checks the text forms of secret keys, extended keys and destinations in both directions: what an
 * object is written as, and which text reads back into it. The readers report bad text through an
 * invalid key or CNoDestination, so the tests examine the result and expect no exception. Prefixes
 * depend on the selected chain, which the fixture sets to main; a test that needs another chain
 * opens a second guard, and the lines after it run under that chain. Small builders make hashes,
 * witness programs and a stealth address from repeated bytes for the expected strings.
 */
#include <base58.h>
#include <chainparams.h>
#include <key_io.h>
#include <script/standard.h>
#include <util/system.h>
#include <test/util/ecc.h>
#include <test/util/chain_guards.h>
#include <util/message.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

class KeyIoTest : public ::testing::Test
{
protected:
    // As a member, the guard is constructed before SetUp and the test body run. A guard opened
    // inside a test is destroyed first, before this one.
    ChainParamsGuard chain{"main"};
    void SetUp() override { EnsureEccStarted(); }
};

const char* const BIP32_SEED = "000102030405060708090a0b0c0d0e0f";
const char* const MASTER_XPRV = "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
const char* const MASTER_XPUB = "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8";
// Holds the same public key data as MASTER_XPUB. Only the network prefix in front differs, and
// with it the checksum, yet nearly all the text changes.
const char* const MASTER_TPUB = "tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3X4FyWuejifB9jusQ46QzG87VKp";

TEST_F(KeyIoTest, SecretKeyText)
{
    // Both keys share this secret and differ in the compressed flag alone. The text form carries
    // that flag: a compressed key has one extra byte, 0x01, after the 32 secret bytes, so the two
    // strings differ in length as well as content.
    const std::vector<unsigned char> secret(32, 0x01);
    CKey compressed;
    compressed.Set(secret.begin(), secret.end(), true);
    CKey uncompressed;
    uncompressed.Set(secret.begin(), secret.end(), false);
    EXPECT_EQ(EncodeSecret(compressed), "PLoMFYb0S4Lsx7TBbgqWyUN4YQwKl7Xd7y8gD0xr2VA2TQWel0gg");
    EXPECT_EQ(EncodeSecret(uncompressed), "64AnPCkwxxVkYUuNEBtQ78DvZMDQBtcbinjg4pbMW3qeYEyJc5h");

    const CKey back_c = ParseSecretString("PLoMFYb0S4Lsx7TBbgqWyUN4YQwKl7Xd7y8gD0xr2VA2TQWel0gg");
    ASSERT_TRUE(back_c.IsValid());
    EXPECT_TRUE(back_c.IsCompressed());
    EXPECT_TRUE(back_c == compressed);
    const CKey back_u = ParseSecretString("64AnPCkwxxVkYUuNEBtQ78DvZMDQBtcbinjg4pbMW3qeYEyJc5h");
    ASSERT_TRUE(back_u.IsValid());
    EXPECT_FALSE(back_u.IsCompressed());

    // Each entry breaks a different rule. The one with the broken checksum is the good compressed
    // text with its last character changed from h to i.
    for (const char* bad : {
             "PLbAXBz8F7Ebr5FYyrxQiMC7DWkRt9Jz2g7nD7fr1QZ6AMPekRhW", // 33-byte form ending in 0x02
             "PLCDJERoFTGx37byEAekMKXCmmID8Tgdtk1eNcTC2IoRTzLVwhzg", // zero secret
             "PV6xcVqglJJk1q6n4Sjz5LPgubNq6xfL9GpxDEQ73tZ5cR5mrCQn", // secret equal to the group order
             "X2yuUqoeP4edVvvZaiDc1Q2IH3ZTNtFqWmQJCdhxILp2gNnhv4az", // test-network prefix
             "PLbAXBz8F7Ebr5FYyrxQiMC7DWkRt9Jz2g7nD7fr1QZ6AMHmw6di", // checksum broken
             "",
         }) {
        EXPECT_FALSE(ParseSecretString(bad).IsValid()) << bad;
    }
    // The test network reads its own prefix only.
    ChainParamsGuard test_chain("test");
    // The guard above has selected the test chain, so the two results swap: the string refused in
    // the loop now reads, and the one that read at the start is refused.
    EXPECT_TRUE(ParseSecretString("X2yuUqoeP4edVvvZaiDc1Q2IH3ZTNtFqWmQJCdhxILp2gNnhv4az").IsValid());
    EXPECT_FALSE(ParseSecretString("PLoMFYb0S4Lsx7TBbgqWyUN4YQwKl7Xd7y8gD0xr2VA2TQWel0gg").IsValid());
}

TEST_F(KeyIoTest, ExtendedKeyText)
{
    const std::vector<unsigned char> seed = DecodeHexString(BIP32_SEED);
    CExtKey master;
    master.FromSeed(seed.data(), seed.size());
    EXPECT_EQ(ExtPrivKeyToString(master), MASTER_XPRV);
    EXPECT_EQ(ExtPubKeyToString(master.ToPublic()), MASTER_XPUB);

    // ASSERT stops the test if parsing failed, so the comparison below is made on a valid key
    // only.
    const CExtKey parsed_priv = ParseExtPrivKeyString(MASTER_XPRV);
    ASSERT_TRUE(parsed_priv.key.IsValid());
    EXPECT_TRUE(parsed_priv == master);
    const CExtPubKey parsed_pub = ParseExtPubKeyString(MASTER_XPUB);
    ASSERT_TRUE(parsed_pub.pubkey.IsValid());
    EXPECT_TRUE(parsed_pub == master.ToPublic());

    // Each prefix only reads its own kind.
    EXPECT_FALSE(ParseExtPubKeyString(MASTER_XPRV).pubkey.IsValid());
    // Private and public payloads are both 74 bytes long, so length cannot tell them apart; the
    // prefix has to.
    EXPECT_FALSE(ParseExtPrivKeyString(MASTER_XPUB).key.IsValid());
    // Payloads of 73 and 75 bytes after the prefix.
    EXPECT_FALSE(ParseExtPubKeyString("Deb7pNXSbX7qSvc2eMjkNYTrggh4pBgYa2QMFjEjj6hUy1i6QK7Zm1qdZkHEwqHpT7WeE6V55dTU8PuuzPAiP8JDwAcsuN3v858r83c7mPeYLX").pubkey.IsValid());
    EXPECT_FALSE(ParseExtPubKeyString("5FQT7TT6bZmQ6QjZkciSR3iW58jYrY1rhLE3ozYsiUF7K4LwZQpHenGJQ2TxRaL3LJU44DYwWYtx9hCtKjJviZDe3oQfLFfWMm75bUsH21DUWZFJB").pubkey.IsValid());

    // Text of another network does not read.
    EXPECT_FALSE(ParseExtPubKeyString(MASTER_TPUB).pubkey.IsValid());
    ChainParamsGuard regtest_chain("regtest");
    // The key itself knows no network. The same master gives another text here because the prefix
    // is looked up when the text is written.
    EXPECT_EQ(ExtPubKeyToString(master.ToPublic()), MASTER_TPUB);
    EXPECT_TRUE(ParseExtPubKeyString(MASTER_TPUB) == master.ToPublic());
    EXPECT_FALSE(ParseExtPubKeyString(MASTER_XPUB).pubkey.IsValid());
}

// The 74-byte form edited in place, as text with the selected chain's prefix.
std::string ExtText(CChainParams::Base58Kind prefix, const unsigned char (&code)[BIP32_EXTKEY_SIZE])
{
    // The checksum is computed over the bytes as edited, so it is correct for every case. A
    // refusal therefore comes from the checks on the key data and not from a checksum mismatch.
    std::vector<unsigned char> data = Params().Base58Prefix(prefix);
    data.insert(data.end(), code, code + BIP32_EXTKEY_SIZE);
    return EncodeBase58WithChecksum(data);
}

TEST_F(KeyIoTest, ExtendedKeyTextRefusesInconsistentKeys)
{
    const std::vector<unsigned char> seed = DecodeHexString(BIP32_SEED);
    CExtKey master;
    master.FromSeed(seed.data(), seed.size());
    CExtKey child;
    // Index 0x80000000 is the first hardened child. It has depth 1 and a parent fingerprint, which
    // gives the table a key whose fields may be non-zero.
    ASSERT_TRUE(master.DeriveChild(child, 0x80000000));

    using Edit = std::function<void(unsigned char*)>;
    // Leaves the bytes alone, for the cases that must be accepted as encoded.
    const Edit keep = [](unsigned char*) {};
    struct Case {
        const char* name;
        // True takes the master as the starting key, false the child.
        bool depth0;
        Edit edit;
        // The two forms have separate results because one edit can mean different things in them.
        // At byte 41 the value 0x03 is wrong padding for a secret but a proper header for a
        // compressed public key.
        bool valid_private;
        bool valid_public;
    };
    // Offsets follow the BIP32 layout: depth at 0, parent fingerprint at 1 to 4, child number at 5
    // to 8 with the high byte first, chain code at 9 to 40, key data at 41 to 73. So c[8] = 0x01
    // gives child number 1 and c[5] = 0x80 gives 0x80000000. At depth 0 the fingerprint and child
    // number must be zero; at depth 1 any value passes, since the parent cannot be worked out from
    // the child.
    const std::vector<Case> cases{
        {"master as encoded", true, keep, true, true},
        {"child as encoded", false, keep, true, true},
        {"master with a parent fingerprint", true, [](unsigned char* c) { c[4] = 0x01; }, false, false},
        {"master with a child number", true, [](unsigned char* c) { c[8] = 0x01; }, false, false},
        {"master with a hardened child number", true, [](unsigned char* c) { c[5] = 0x80; }, false, false},
        {"child with both changed", false, [](unsigned char* c) { c[1] ^= 0xff; c[8] ^= 0x01; }, true, true},
        // Byte 41: the private form's padding byte, the public form's header.
        {"byte 41 is 0x01", true, [](unsigned char* c) { c[41] = 0x01; }, false, false},
        {"byte 41 is 0x03", false, [](unsigned char* c) { c[41] = 0x03; }, false, true},
        // x = 5 gives no point: 5^3 + 7 is no square modulo the field prime.
        {"x not on the curve", true, [](unsigned char* c) { std::memset(c + 42, 0, 32); c[73] = 0x05; c[41] = 0x02; }, false, false},
        {"x not below the field prime", false, [](unsigned char* c) { std::memset(c + 42, 0xff, 32); c[41] = 0x02; }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CExtKey& key = c.depth0 ? master : child;
        unsigned char prv[BIP32_EXTKEY_SIZE], pub[BIP32_EXTKEY_SIZE];
        // Both forms are encoded anew for each case, so an edit never carries over to the next
        // one.
        key.Encode(prv);
        key.ToPublic().Encode(pub);
        c.edit(prv);
        c.edit(pub);

        const CExtKey parsed_priv = ParseExtPrivKeyString(ExtText(CChainParams::EXT_SECRET_KEY, prv));
        EXPECT_EQ(parsed_priv.key.IsValid(), c.valid_private);
        const CExtPubKey parsed_pub = ParseExtPubKeyString(ExtText(CChainParams::EXT_PUBLIC_KEY, pub));
        EXPECT_EQ(parsed_pub.pubkey.IsValid(), c.valid_public);
        if (parsed_pub.pubkey.IsValid()) {
            // What is accepted writes back to the same bytes.
            unsigned char back[BIP32_EXTKEY_SIZE];
            // Depth, fingerprint and child number have to survive as edited, which the case with
            // both changed relies on.
            parsed_pub.Encode(back);
            EXPECT_EQ(std::memcmp(back, pub, BIP32_EXTKEY_SIZE), 0);
        }
    }
}

// With all bytes equal, the value reads the same in either byte order, so the expected strings do
// not depend on it.
uint160 Filled160(unsigned char b) { return uint160(std::vector<unsigned char>(20, b)); }
uint256 Filled256(unsigned char b) { return uint256(std::vector<unsigned char>(32, b)); }

// Scan key first, then spend key, each a header byte and 32 fill bytes, 66 bytes in all. That is
// 528 bits, or 106 characters of 5 bits. With the separator, one leading data value and 6 checksum
// characters, the text has 114 characters after the MWEB part.
StealthAddress TestStealth()
{
    std::vector<uint8_t> scan(33, 0xaa), spend(33, 0xbb);
    scan[0] = 0x02;
    spend[0] = 0x03;
    return StealthAddress(PublicKey(scan), PublicKey(spend));
}

WitnessUnknown MakeUnknown(unsigned int version, unsigned int length, unsigned char fill)
{
    WitnessUnknown w;
    w.version = version;
    w.length = length;
    // The second condition keeps the writes inside program, while length is stored as given. This
    // lets a test build a destination whose length is out of range.
    for (unsigned int i = 0; i < length && i < sizeof(w.program); ++i) w.program[i] = fill;
    return w;
}

TEST_F(KeyIoTest, DestinationTextKnownAnswers)
{
    struct Case {
        CTxDestination dest;
        std::string text;
    };
    // The two base58 entries hold the same 20 bytes and differ by prefix only. In the vn1 entries
    // the character after the separator is the witness version: q for 0, p for 1.
    const std::vector<Case> cases = {
        {PKHash(Filled160(0x11)), "AgfiZgSXxLpVDVtYzN5oc2211ooSKzyY1C"},
        {ScriptHash(Filled160(0x11)), "AHL7aa9FFAMcQ4kTxwkV7tkDPJYVcMHj68"},
        {WitnessV0KeyHash(Filled160(0x11)), "vn1qzyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg32u89aa"},
        {WitnessV0ScriptHash(Filled256(0x22)), "vn1qyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3q6nmdpg"},
        {MakeUnknown(1, 32, 0x22), "vn1pyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3qsymye5"},
        {TestStealth(), "vnmweb1qq2424242424242424242424242424242424242424242424242425qamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhvm3teah"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DestinationToString(c.dest), c.text);
        EXPECT_TRUE(StringToDestination(c.text) == c.dest) << c.text;
        EXPECT_TRUE(AddressStringIsValid(c.text)) << c.text;
        // Text of the main network means nothing on the test network.
        EXPECT_FALSE(AddressStringIsValid(c.text, *CreateChainParams(g_option_manager, "test"))) << c.text;
    }
    // Version 16 is the highest one and is written as s. The two program bytes 0x33 0x44 are 16
    // bits, padded with four zero bits to the 5-bit values 6, 13, 2, 0, which give "xdzq".
    WitnessUnknown v16;
    v16.version = 16;
    v16.length = 2;
    v16.program[0] = 0x33;
    v16.program[1] = 0x44;
    EXPECT_EQ(DestinationToString(v16), "vn1sxdzqu57et4");
    EXPECT_TRUE(StringToDestination("vn1sxdzqu57et4") == CTxDestination(v16));
    EXPECT_EQ(DestinationToString(CNoDestination()), "");

    // The stealth address is the MWEB part plus 114 characters.
    EXPECT_EQ(DestinationToString(TestStealth()).size(), 120u);
}

TEST_F(KeyIoTest, DestinationDecodingRules)
{
    // Both script-hash prefixes read; the second one is written.
    const CTxDestination sh = StringToDestination("33FFrcn4Tv1qgGEuXPkkPdr44DuWp3RzPo");
    ASSERT_TRUE(std::holds_alternative<ScriptHash>(sh));
    // Reading and writing back does not return the input here, so equal destinations must be
    // compared as destinations and not by their text.
    EXPECT_EQ(DestinationToString(sh), "AHL7aa9FFAMcQ4kTxwkV7tkDPJYVcMHj68");

    // Upper case reads; mixed case does not.
    EXPECT_TRUE(std::holds_alternative<WitnessV0KeyHash>(StringToDestination("VN1QZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG32U89AA")));

    // Version 0 programs need the bech32 checksum and later versions bech32m, and the stealth
    // address uses bech32. An entry with the wrong one of the two is refused although its
    // characters are otherwise well formed.
    const std::vector<std::string> invalid = {
        "vn1qzyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg32U89aa", // mixed case
        "vn1qzyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3lqhfcl",                            // version 0 with bech32m
        "vn1pyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3q9ctguk",    // version 1 with bech32
        "vn13yg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3qvspxvc",    // version 17
        "tvn1qzyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3s64vpk",                           // test network
        "XcF5mKwWsiv3k394GBQNpYAuk3CVJ48Xnp",                                     // test network key hash
        // stealth address with bech32m, with 65 and 67 bytes, and with no data
        "vnmweb1qq2424242424242424242424242424242424242424242424242425qamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhvwdm4c4",
        "vnmweb1qq2424242424242424242424242424242424242424242424242425qamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamrpyr22",
        "vnmweb1qq2424242424242424242424242424242424242424242424242425qamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhvqsz2a47m",
        "vnmweb1raph7k",
        // the test network's stealth address
        "tmweb1qq2424242424242424242424242424242424242424242424242425qamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhvmrw3vt",
        "",
    };
    for (const auto& text : invalid) {
        EXPECT_TRUE(std::holds_alternative<CNoDestination>(StringToDestination(text))) << text;
    }

    // The leading data value of a stealth address is not examined.
    EXPECT_TRUE(StringToDestination("vnmweb19q2424242424242424242424242424242424242424242424242425qamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhv92zlzd") == CTxDestination(TestStealth()));

    // Witness programs without a text form.
    EXPECT_EQ(DestinationToString(MakeUnknown(0, 32, 1)), "");
    // Versions end at 16, so 17 has no character assigned to it in an address.
    EXPECT_EQ(DestinationToString(MakeUnknown(17, 32, 1)), "");
    // A program has 2 to 40 bytes. This length and the 41 below lie just outside the range.
    EXPECT_EQ(DestinationToString(MakeUnknown(1, 1, 1)), "");
    EXPECT_EQ(DestinationToString(MakeUnknown(1, 41, 1)), "");

    // Test and regression networks share the MWEB part.
    ChainParamsGuard regtest_chain("regtest");
    // This is the string the list above refuses while main is selected.
    const std::string test_stealth = "tmweb1qq2424242424242424242424242424242424242424242424242425qamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhvmrw3vt";
    EXPECT_TRUE(StringToDestination(test_stealth) == CTxDestination(TestStealth()));
    EXPECT_EQ(DestinationToString(TestStealth()), test_stealth);
}

TEST_F(KeyIoTest, DestinationAddrText)
{
    EXPECT_EQ(DestinationAddrToString(DestinationAddr(CNoDestination())), "");
    EXPECT_EQ(DestinationAddrToString(DestinationAddr(CTxDestination(PKHash(Filled160(0x11))))), "AgfiZgSXxLpVDVtYzN5oc2211ooSKzyY1C");
    EXPECT_EQ(DestinationAddrToString(DestinationAddr(TestStealth())), DestinationToString(TestStealth()));
    CScript data;
    // A script without an address is written as its hex: 6a for OP_RETURN, 02 for the push of two
    // bytes, then de ad.
    data << OP_RETURN << std::vector<unsigned char>{0xde, 0xad};
    EXPECT_EQ(DestinationAddrToString(DestinationAddr(data)), "6a02dead");
}

TEST_F(KeyIoTest, VerifyMessageByAddressText)
{
    const std::vector<unsigned char> secret(32, 0x09);
    CKey key;
    key.Set(secret.begin(), secret.end(), true);
    std::string signature;
    ASSERT_TRUE(SignTextMessage(key, "hello", signature));

    const std::string address = DestinationToString(PKHash(key.GetPubKey()));
    EXPECT_EQ(VerifyTextMessage(address, signature, "hello"), MessageCheckResult::VALID);
    // A well-formed signature for another message gives NOT_SIGNED, which callers can tell apart
    // from an address that does not read.
    EXPECT_EQ(VerifyTextMessage(address, signature, "other"), MessageCheckResult::NOT_SIGNED);
    EXPECT_EQ(VerifyTextMessage("not an address", signature, "hello"), MessageCheckResult::INVALID_ADDRESS);
    // The witness address holds the hash of the very key that signed, yet it is refused: the check
    // works on the address type and accepts a plain key hash, not other forms of the same key.
    EXPECT_EQ(VerifyTextMessage(DestinationToString(WitnessV0KeyHash(key.GetPubKey())), signature, "hello"), MessageCheckResult::ADDRESS_NOT_KEY);
    EXPECT_EQ(VerifyTextMessage(DestinationToString(TestStealth()), signature, "hello"), MessageCheckResult::ADDRESS_NOT_KEY);
}

} // namespace
