/*
 * Checks signing text messages with a key and verifying them against an address, given either as a
 * structure or as text. A signature is base64 text from which the public key is recovered, and
 * that key's hash is compared with the address. The tests pin the message hash, the result for
 * each way verification can fail, the order of the checks, and the effect of key compression and
 * of the selected chain.
 */
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/standard.h>
#include <uint256.h>
#include <util/message.h>
#include <util/strencodings.h>

#include <test/util/ecc.h>
#include <test/util/chain_guards.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Key generation, signing and recovery need the elliptic curve code running, so it is brought up
// before each test.
class MessageTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureEccStarted(); }

    static MessageAddress KeyHashAddress(const CPubKey& pub)
    {
        MessageAddress a;
        a.kind = MessageAddress::Kind::KEY_HASH;
        // The hash is taken over the serialized public key, so the compressed and uncompressed
        // forms of one key give different addresses.
        a.key_hash = pub.GetID();
        return a;
    }
};

TEST_F(MessageTest, MagicAndHash)
{
    EXPECT_EQ(MESSAGE_MAGIC, "Vorn Signed Message:\n");
    EXPECT_EQ(MESSAGE_MAGIC.size(), 21U);
    // sha256d(0x15 || magic || compact size || message), computed with hashlib;
    // shown in the blob's text form (last byte first).
    const struct {
        std::string message;
        std::string hash_bytes;
    } cases[] = {
        {"", "370754e876c916eab7d9cc5c7c9ddf19c9d688993aeba03b28646a4cef4812b4"},
        {"hello", "ae423ccaaac325182be8c64bccded27b2efb354fbedbb4c47e92522d683e9e8a"},
    };
    // The empty message still hashes 23 bytes: the length 0x15, the 21 bytes of the magic and a
    // zero message length.
    for (const auto& c : cases) {
        const uint256 h = HashTextMessage(c.message);
        EXPECT_EQ(BytesToHex(Span<const unsigned char>(h.begin(), 32)), c.hash_bytes) << c.message;
    }
}

TEST_F(MessageTest, SignAndVerifyResults)
{
    CKey key;
    key.GenerateFresh(true);
    const std::string message = "Trust no one\r\n";
    std::string signature;
    ASSERT_TRUE(SignTextMessage(key, message, signature));
    // A recoverable signature has 65 bytes, which base64 turns into 22 groups of 4 characters.
    EXPECT_EQ(signature.size(), 88U);

    const MessageAddress addr = KeyHashAddress(key.GetPubKey());
    EXPECT_EQ(VerifyTextMessage(addr, signature, message), MessageCheckResult::VALID);

    MessageAddress none;
    EXPECT_EQ(VerifyTextMessage(none, signature, message), MessageCheckResult::INVALID_ADDRESS);
    // Keeps the matching key hash and changes the kind alone, so the result can come from nothing
    // but the kind.
    MessageAddress other_kind = addr;
    other_kind.kind = MessageAddress::Kind::OTHER;
    EXPECT_EQ(VerifyTextMessage(other_kind, signature, message), MessageCheckResult::ADDRESS_NOT_KEY);

    EXPECT_EQ(VerifyTextMessage(addr, "not base64!", message), MessageCheckResult::MALFORMED_SIGNATURE);
    // Valid base64 of 64 bytes: nothing to recover from.
    const std::vector<unsigned char> sixty_four(64, 1);
    // 64 bytes also encode to 88 characters, so the decoded length has to tell this from a real
    // signature.
    const std::string b64_64 = Base64FromBytes(sixty_four);
    EXPECT_EQ(VerifyTextMessage(addr, b64_64, message), MessageCheckResult::KEY_NOT_RECOVERED);

    // Another key's address, or a message differing only in line endings.
    CKey other;
    other.GenerateFresh(true);
    // The message and signature are untouched, so recovery gives the signer's key and just the
    // comparison with the address fails.
    EXPECT_EQ(VerifyTextMessage(KeyHashAddress(other.GetPubKey()), signature, message), MessageCheckResult::NOT_SIGNED);
    // Another line ending gives another hash. Recovery then yields an unrelated key or none at
    // all, depending on the random key, so both results are accepted.
    const MessageCheckResult lf = VerifyTextMessage(addr, signature, "Trust no one\n");
    EXPECT_TRUE(lf == MessageCheckResult::NOT_SIGNED || lf == MessageCheckResult::KEY_NOT_RECOVERED);

    // The checks run in order: a bad address wins over a bad signature.
    EXPECT_EQ(VerifyTextMessage(none, "not base64!", message), MessageCheckResult::INVALID_ADDRESS);
}

TEST_F(MessageTest, CompressionFormIsPartOfTheAddress)
{
    CKey compressed;
    compressed.GenerateFresh(true);
    std::vector<unsigned char> secret(compressed.begin(), compressed.end());
    CKey uncompressed;
    // The same secret with the compression flag off: one private key, two public forms.
    uncompressed.Set(secret.begin(), secret.end(), false);

    std::string sig_c, sig_u;
    ASSERT_TRUE(SignTextMessage(compressed, "msg", sig_c));
    ASSERT_TRUE(SignTextMessage(uncompressed, "msg", sig_u));
    const MessageAddress addr_c = KeyHashAddress(compressed.GetPubKey());
    const MessageAddress addr_u = KeyHashAddress(uncompressed.GetPubKey());
    EXPECT_EQ(VerifyTextMessage(addr_c, sig_c, "msg"), MessageCheckResult::VALID);
    EXPECT_EQ(VerifyTextMessage(addr_u, sig_u, "msg"), MessageCheckResult::VALID);
    // The signature records which form signed, and recovery rebuilds the key in that form. The
    // secret is the same, yet the key hash does not match the other form's address.
    EXPECT_EQ(VerifyTextMessage(addr_u, sig_c, "msg"), MessageCheckResult::NOT_SIGNED);
    EXPECT_EQ(VerifyTextMessage(addr_c, sig_u, "msg"), MessageCheckResult::NOT_SIGNED);
}

TEST_F(MessageTest, AddressTextDecidesTheKind)
{
    // Address text depends on the selected chain, so the chain is fixed before any address is
    // encoded.
    ChainParamsGuard chain("main");
    CKey key;
    key.GenerateFresh(true);
    const CPubKey pub = key.GetPubKey();
    std::string signature;
    ASSERT_TRUE(SignTextMessage(key, "msg", signature));

    const std::string p2pkh = DestinationToString(PKHash(pub));
    ASSERT_FALSE(p2pkh.empty());
    // The signature is good for this key throughout; the address text alone decides the result.
    // The witness and script addresses are derived from the same key but are refused for their
    // kind, and cutting off the last character breaks the checksum.
    const struct {
        std::string address;
        MessageCheckResult expected;
    } cases[] = {
        {p2pkh, MessageCheckResult::VALID},
        {DestinationToString(WitnessV0KeyHash(pub)), MessageCheckResult::ADDRESS_NOT_KEY},
        {DestinationToString(ScriptHashOf(RawPubKeyScript(pub))), MessageCheckResult::ADDRESS_NOT_KEY},
        {"", MessageCheckResult::INVALID_ADDRESS},
        {"not an address", MessageCheckResult::INVALID_ADDRESS},
        {p2pkh.substr(0, p2pkh.size() - 1), MessageCheckResult::INVALID_ADDRESS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VerifyTextMessage(c.address, signature, "msg"), c.expected) << c.address;
    }
    EXPECT_EQ(VerifyTextMessage(p2pkh, signature, "other"), MessageCheckResult::NOT_SIGNED);

    // An address of another chain is not an address of the selected one.
    ChainParamsGuard test_chain("test");
    // The text and signature verified a moment ago; only the selected chain has changed.
    EXPECT_EQ(VerifyTextMessage(p2pkh, signature, "msg"), MessageCheckResult::INVALID_ADDRESS);
}

TEST_F(MessageTest, InvalidKeyDoesNotSign)
{
    // A default-constructed key holds no secret. Signing must fail and leave the caller's string
    // as it was.
    CKey invalid;
    std::string signature = "unchanged";
    EXPECT_FALSE(SignTextMessage(invalid, "msg", signature));
    EXPECT_EQ(signature, "unchanged");
}

TEST_F(MessageTest, SigningResultTexts)
{
    EXPECT_EQ(SigningResultString(SigningResult::NO_ERROR), "No error");
    EXPECT_EQ(SigningResultString(SigningResult::KEY_UNAVAILABLE), "Private key not available");
    EXPECT_EQ(SigningResultString(SigningResult::SIGN_FAILED), "Sign failed");
}

} // namespace
