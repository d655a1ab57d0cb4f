/*
 * Tests output descriptors from text to scripts and back: checksum, key path parsing, the xpub
 * cache, the parser's error texts, expansion and inference. The first tests call the helper
 * functions directly; those on the DescriptorTest fixture share keys built from fixed secrets.
 * Typically a text is parsed, which puts any private keys found in it into a FlatSigningProvider,
 * and the descriptor is then expanded at a position into outputs, origins and scripts. These are
 * compared with scripts built separately from the same keys. Inference goes the other way, from a
 * script and a provider to text.
 */
#include <chainparams.h>
#include <key_io.h>
#include <mw/crypto/PublicKeys.h>
#include <script/descriptor.h>
#include <script/sign.h>
#include <test/util/ecc.h>
#include <test/util/chain_guards.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The span points into the string and does not own it. A temporary argument is fine within one
// full expression, but a span that is kept needs a string that outlives it.
Span<const char> SpanOf(const std::string& s) { return Span<const char>(s.data(), s.size()); }

std::string AppendChecksumForTest(const std::string& text) { return text + "#" + ComputeDescriptorChecksum(SpanOf(text)); }

// One input for VerifyDescriptorChecksum(): require says whether a missing checksum is an error,
// and error is compared only where ok is false.
struct ChecksumCase {
    std::string text;
    bool require;
    bool ok;
    std::string error;
};

TEST(DescriptorChecksumTest, VerifyTable)
{
    // A missing checksum is accepted if not required, but a '#' with nothing after it is a
    // checksum of length 0 and fails either way. Uppercase is not folded to lowercase. The
    // payload's characters are checked even when no checksum is given, and a bad character is
    // reported instead of a mismatch. The empty payload has a valid checksum of its own.
    const std::vector<ChecksumCase> cases = {
        {"raw(deadbeef)#89f8spxm", true, true, ""},
        {"raw(deadbeef)", false, true, ""},
        {"raw(deadbeef)", true, false, "Missing checksum"},
        {"raw(deadbeef)#", false, false, "Expected 8 character checksum, not 0 characters"},
        {"raw(deadbeef)#89f8spxmx", false, false, "Expected 8 character checksum, not 9 characters"},
        {"raw(deadbeef)#89f8spx", false, false, "Expected 8 character checksum, not 7 characters"},
        {"raw(deedbeef)#89f8spxm", false, false, "Provided checksum '89f8spxm' does not match computed checksum 'xj8ljs75'"},
        {"raw(deadbeef)##9f8spxm", false, false, "Multiple '#' symbols"},
        {"raw(dead#beef)#wy6uhdek", false, false, "Multiple '#' symbols"},
        {"raw(deadbeef)#89F8SPXM", false, false, "Provided checksum '89F8SPXM' does not match computed checksum '89f8spxm'"},
        {"raw(\xc3\x9c)#00000000", false, false, "Invalid characters in payload"},
        {"raw(dead\tbeef)", false, false, "Invalid characters in payload"},
        {"#7h0w2xvg", true, true, ""},
    };
    for (const auto& c : cases) {
        Span<const char> sp = SpanOf(c.text);
        // This copy remembers where the span pointed. Success must cut the checksum off sp, while
        // failure must leave sp as it was; the "untouched" strings below reveal writes to the
        // other outputs.
        const Span<const char> before = sp;
        std::string error = "untouched";
        std::string checksum = "untouched";
        const bool ok = VerifyDescriptorChecksum(sp, c.require, error, &checksum);
        ASSERT_EQ(ok, c.ok) << c.text << " " << error;
        if (ok) {
            EXPECT_EQ(error, "untouched");
            // Without a '#', find() returns npos and substr() yields the whole text, so the same
            // line serves inputs with and without a checksum.
            const std::string body = c.text.substr(0, c.text.find('#'));
            EXPECT_EQ(std::string(sp.begin(), sp.end()), body);
            // The computed checksum is handed back even when the text carried none, as for the
            // plain "raw(deadbeef)".
            EXPECT_EQ(checksum.size(), 8u);
        } else {
            EXPECT_EQ(error, c.error) << c.text;
            EXPECT_EQ(checksum, "untouched");
            EXPECT_EQ(sp.data(), before.data());
            EXPECT_EQ(sp.size(), before.size());
        }
    }
}

TEST(DescriptorChecksumTest, ComputeAndChecksumOf)
{
    EXPECT_EQ(ComputeDescriptorChecksum(SpanOf("raw(deadbeef)")), "89f8spxm");
    EXPECT_EQ(ComputeDescriptorChecksum(SpanOf("")), "7h0w2xvg");
    EXPECT_EQ(ComputeDescriptorChecksum(SpanOf("pkh(02aa)")), "80ghr7pv");
    // A character outside the descriptor character set gives an empty result instead of an error.
    // The next line passes a length of 3 so that the zero byte is part of the input.
    EXPECT_EQ(ComputeDescriptorChecksum(SpanOf(std::string("raw(\x80)"))), "");
    EXPECT_EQ(ComputeDescriptorChecksum(SpanOf(std::string("a\0b", 3))), "");

    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)"), "89f8spxm");
    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)#89f8spxm"), "89f8spxm");
    // The same empty string signals a wrong checksum and, on the next line, an empty one, so
    // callers must test for it before using the result.
    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)#89f8spxn"), "");
    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)#"), "");
}

TEST(DescriptorKeyPathTest, ParseSteps)
{
    // The top bit marks a hardened step, which leaves 0 to 2147483647 for the number itself.
    constexpr uint32_t H = 0x80000000;
    struct Case {
        std::string text; // pieces after a leading key, joined by '/'
        bool ok;
        std::vector<uint32_t> path;
        std::string error;
    };
    // The two numeric errors differ. 2147483648 fits in 32 bits but needs the bit reserved for
    // hardening, so it is out of range, whereas 4294967296 does not fit and is not a number at
    // all. "h" and "'" both set the top bit, so 1h becomes 0x80000001, but "H" is refused. A
    // leading "+" is accepted; spaces and empty steps are not. "K" alone gives an empty path.
    const std::vector<Case> cases = {
        {"K/1h/1'/0", true, {H | 1, H | 1, 0}, ""},
        {"K/+1", true, {1}, ""},
        {"K/2147483647h", true, {H | 2147483647u}, ""},
        {"K/2147483647", true, {2147483647u}, ""},
        {"K", true, {}, ""},
        {"K/2147483648", false, {}, "Key path value 2147483648 is out of range"},
        {"K/4294967295h", false, {}, "Key path value 4294967295 is out of range"},
        {"K/4294967296", false, {}, "Key path value '4294967296' is not a valid uint32"},
        {"K/1H", false, {}, "Key path value '1H' is not a valid uint32"},
        {"K/-1", false, {}, "Key path value '-1' is not a valid uint32"},
        {"K/ 1", false, {}, "Key path value ' 1' is not a valid uint32"},
        {"K/1 ", false, {}, "Key path value '1 ' is not a valid uint32"},
        {"K/1//2", false, {}, "Key path value '' is not a valid uint32"},
        {"K/'", false, {}, "Key path value '' is not a valid uint32"},
        {"K/*/1", false, {}, "Key path value '*' is not a valid uint32"},
        {"K/1/x/2", false, {}, "Key path value 'x' is not a valid uint32"},
    };
    for (const auto& c : cases) {
        // The first piece stands for the key and is skipped by the path parser, so "K/1h/1'/0"
        // splits into four pieces and yields three steps.
        const auto split = SplitOnChar(SpanOf(c.text), '/');
        std::vector<uint32_t> path;
        std::string error;
        ASSERT_EQ(ParseDescriptorKeyPath(split, path, error), c.ok) << c.text << " " << error;
        if (c.ok) {
            EXPECT_EQ(path, c.path) << c.text;
        } else {
            EXPECT_EQ(error, c.error) << c.text;
        }
    }
}

TEST(DescriptorCacheTest, StoreAndLookup)
{
    DescriptorCache cache;
    EXPECT_TRUE(cache.ParentXpubs().empty());
    EXPECT_TRUE(cache.DerivedXpubs().empty());

    // The two keys differ in depth and child number, enough for the comparisons below to tell
    // which one a lookup returned.
    CExtPubKey a;
    a.nDepth = 1;
    a.nChild = 7;
    CExtPubKey b;
    b.nDepth = 2;
    b.nChild = 9;

    cache.StoreDerivedXpub(3, 10, a);
    // The outer map is keyed by the position of the key expression in the descriptor, 3 here, and
    // the inner one by the derivation index, 10.
    const auto derived = cache.DerivedXpubs();
    ASSERT_EQ(derived.size(), 1u);
    ASSERT_EQ(derived.at(3).size(), 1u);

    // Starting from b shows that a failed lookup leaves its output alone. A match needs both
    // numbers: 3 with 11 misses, and so does 4 with 10.
    CExtPubKey out = b;
    EXPECT_FALSE(cache.LookupDerivedXpub(3, 11, out));
    EXPECT_EQ(out, b);
    EXPECT_FALSE(cache.LookupDerivedXpub(4, 10, out));
    ASSERT_TRUE(cache.LookupDerivedXpub(3, 10, out));
    EXPECT_EQ(out, a);

    // const auto takes a copy, so this map stays empty whatever is stored afterwards.
    const auto parents_before = cache.ParentXpubs();
    cache.StoreParentXpub(0, a);
    cache.StoreParentXpub(0, b); // overwrite keeps the last value
    EXPECT_TRUE(parents_before.empty());
    ASSERT_TRUE(cache.LookupParentXpub(0, out));
    EXPECT_EQ(out, b);
    EXPECT_FALSE(cache.LookupParentXpub(1, out));
}

constexpr uint32_t H = 0x80000000;

// Builds a private key of 32 equal bytes, which makes the keys repeatable. fill must not be 0, as
// zero is not a valid secp256k1 secret. The compressed flag decides whether the public key takes
// 33 or 65 bytes.
CKey KeyFrom(unsigned char fill, bool compressed = true)
{
    const std::vector<unsigned char> secret(32, fill);
    CKey key;
    key.Set(secret.begin(), secret.end(), compressed);
    return key;
}

std::string Hex(const CPubKey& key) { return BytesToHex(Span<const unsigned char>(key.begin(), key.size())); }

// Fixture holding one extended master key and a few plain keys as text. GoogleTest builds a new
// object for each test, so changes made by one test do not reach the next through these members.
class DescriptorTest : public ::testing::Test
{
protected:
    ChainParamsGuard chain{"main"};
    CExtKey master;
    std::string xprv, xpub;
    // Three compressed keys and one uncompressed key, as hex.
    std::string k1, k2, k3, u1;

    void SetUp() override
    {
        // The order matters: the curve code has to be running before public keys are computed, and
        // the chain must be selected before keys are turned into text, because their Base58
        // prefixes come from the chain parameters.
        EnsureEccStarted();
        SelectChainParams("main");
        const std::vector<unsigned char> seed = DecodeHexString("000102030405060708090a0b0c0d0e0f");
        master.FromSeed(seed.data(), seed.size());
        xprv = ExtPrivKeyToString(master);
        xpub = ExtPubKeyToString(master.ToPublic());
        k1 = Hex(KeyFrom(1).GetPubKey());
        k2 = Hex(KeyFrom(2).GetPubKey());
        k3 = Hex(KeyFrom(3).GetPubKey());
        // Same secret as k1 but the other encoding, so the two differ in text and in hash although
        // they are the same point.
        u1 = Hex(KeyFrom(1, false).GetPubKey());
    }

    // Parses with the checksum optional. A null result means failure, and private keys found in
    // the text end up in keys.
    std::unique_ptr<Descriptor> Parse(const std::string& text, FlatSigningProvider& keys, std::string& error)
    {
        return ParseDescriptorString(text, keys, error, false);
    }

    // Returns the text the parser set for an input that must fail. Since error starts empty, an
    // empty result means that the parser refused the input without giving a reason.
    std::string ParseError(const std::string& text)
    {
        FlatSigningProvider keys;
        std::string error;
        auto desc = Parse(text, keys, error);
        EXPECT_FALSE(desc) << text;
        return error;
    }

    /** The public key of master derived along path (private derivation). */
    CPubKey Derive(const std::vector<uint32_t>& path)
    {
        CExtKey key = master;
        // Works from the private key, so hardened steps succeed as well. The child is derived into
        // a separate object and then becomes the next parent; with an empty path the result is the
        // master's own public key.
        for (const uint32_t step : path) {
            CExtKey child;
            EXPECT_TRUE(key.DeriveChild(child, step));
            key = child;
        }
        return key.key.GetPubKey();
    }
};

TEST_F(DescriptorTest, ParserErrorTexts)
{
    std::vector<std::string> sixteen;
    for (int i = 1; i <= 16; ++i) sixteen.push_back(Hex(KeyFrom(static_cast<unsigned char>(i)).GetPubKey()));
    // Puts a comma before each key so that the list can follow the threshold directly: "multi(1" +
    // keys_text(2) + ")" is a complete expression. n may be at most 16, which is why the case with
    // 17 keys appends k1 by hand.
    auto keys_text = [&](size_t n) {
        std::string ret;
        for (size_t i = 0; i < n; ++i) ret += "," + sixteen[i];
        return ret;
    };
    const std::string xonly(64, 'a');
    // Each text has one mistake and the exact message it must produce. The 547 bytes of the sh()
    // case are 16 keys at 34 bytes each with their push, 544, plus threshold, key count and
    // OP_CHECKMULTISIG. The key of "04" and 128 zeros has the right length but is not a point on
    // the curve. The last entry expects an empty text because a surplus ")" after a complete
    // descriptor is refused without a message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"combo(" + k1 + ")#abcdefgh", "Provided checksum 'abcdefgh' does not match computed checksum '" + ComputeDescriptorChecksum(SpanOf("combo(" + k1 + ")")) + "'"},
        {"sh(combo(" + k1 + "))", "Cannot have combo in non-top level"},
        {"wsh(combo(" + k1 + "))", "Cannot have combo in non-top level"},
        {"multi(x," + k1 + ")", "Multi threshold 'x' is not valid"},
        {"multi(-1," + k1 + ")", "Multi threshold '-1' is not valid"},
        {"multi(1," + k1 + ")x(2)", "Multi: expected ',', got ')'"},
        {"multi(1)", "Cannot have 0 keys in multisig; must have between 1 and 16 keys, inclusive"},
        {"sh(multi(1" + keys_text(16) + "," + k1 + "))", "Cannot have 17 keys in multisig; must have between 1 and 16 keys, inclusive"},
        {"multi(0," + k1 + ")", "Multisig threshold cannot be 0, must be at least 1"},
        {"multi(3," + k1 + "," + k2 + ")", "Multisig threshold cannot be larger than the number of keys; threshold is 3 but only 2 keys specified"},
        {"multi(1" + keys_text(4) + ")", "Cannot have 4 pubkeys in bare multisig; only at most 3 pubkeys"},
        {"sh(multi(1" + keys_text(16) + "))", "P2SH script is too large, 547 bytes is larger than 520 bytes"},
        {"wsh(wpkh(" + k1 + "))", "Cannot have wpkh within wsh"},
        {"sh(sh(pkh(" + k1 + ")))", "Cannot have sh in non-top level"},
        {"wsh(sh(pkh(" + k1 + ")))", "Cannot have sh in non-top level"},
        {"wsh(wsh(pkh(" + k1 + ")))", "Cannot have wsh within wsh"},
        {"sh(addr(AgfiZgSXxLpVDVtYzN5oc2211ooSKzyY1C))", "A function is needed within P2SH"},
        {"sh(raw(00))", "A function is needed within P2SH"},
        {"wsh(addr(AgfiZgSXxLpVDVtYzN5oc2211ooSKzyY1C))", "A function is needed within P2WSH"},
        {"addr(notanaddress)", "Address is not valid"},
        {"raw()", "Raw script is not hex"},
        {"raw(0)", "Raw script is not hex"},
        {"raw(zz)", "Raw script is not hex"},
        {"pk(" + k1 + ")x", "pk(" + k1 + ")x is not a valid descriptor function"},
        {"pk (" + k1 + ")", "pk (" + k1 + ") is not a valid descriptor function"},
        {"PK(" + k1 + ")", "PK(" + k1 + ") is not a valid descriptor function"},
        {"sh(mweb(" + k1 + "))", "Cannot have mweb in non-top level"},
        {"wsh(mweb(" + k1 + "))", "Cannot have mweb in non-top level"},
        // key expressions
        {"pk([d34db33f]]" + k1 + ")", "Multiple ']' characters found for a single pubkey"},
        {"pk(]" + k1 + ")", "Key origin start '[ character expected but not found, got ']' instead"},
        {"pk(x]" + k1 + ")", "Key origin start '[ character expected but not found, got 'x' instead"},
        {"pk([d34]" + k1 + ")", "Fingerprint is not 4 bytes (3 characters instead of 8 characters)"},
        {"pk([d34db33g]" + k1 + ")", "Fingerprint 'd34db33g' is not hex"},
        {"pk([d34db33f/*]" + k1 + ")", "Key path value '*' is not a valid uint32"},
        {"pk([d34db33f/1H]" + k1 + ")", "Key path value '1H' is not a valid uint32"},
        {"pk([d34db33f])", "No key provided"},
        {"pk()", "No key provided"},
        {"pk(" + xonly + ")", "Pubkey '" + xonly + "' is invalid"},
        {"pk(04" + std::string(128, '0') + ")", "Pubkey '04" + std::string(128, '0') + "' is invalid"},
        {"pk(" + k1 + "/1)", "key '" + k1 + "' is not valid"},
        {"pk([d34db33f" + k1 + ")", "key '[d34db33f" + k1 + "' is not valid"},
        {"wpkh(" + u1 + ")", "Uncompressed keys are not allowed"},
        {"wsh(pk(" + u1 + "))", "Uncompressed keys are not allowed"},
        {"mweb(" + u1 + ")", "Uncompressed keys are not allowed"},
        {"wpkh(" + EncodeSecret(KeyFrom(1, false)) + ")", "Uncompressed keys are not allowed"},
        {"pkh(" + xpub + "/2147483648)", "Key path value 2147483648 is out of range"},
        {"pkh(" + xpub + "/*/1)", "Key path value '*' is not a valid uint32"},
        {"pkh(" + xpub + "/ 1)", "Key path value ' 1' is not a valid uint32"},
        {"multi(1," + k1 + ")" + ")", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseError(text), expected) << text;
    }

    // Both bare multisig limits lift inside sh() and wsh(); 15 keys fit in sh().
    FlatSigningProvider keys;
    std::string error;
    // 15 keys give 15 * 34 + 3 = 513 bytes, within the 520 allowed for P2SH, while a 16th would
    // make 547. That limit does not apply to the witness script on the next line.
    EXPECT_TRUE(Parse("sh(multi(1" + keys_text(15) + "))", keys, error)) << error;
    EXPECT_TRUE(Parse("wsh(multi(1" + keys_text(16) + "))", keys, error)) << error;
    EXPECT_TRUE(Parse("sh(wsh(pkh(" + k1 + ")))", keys, error)) << error;
    EXPECT_TRUE(Parse("pkh(" + xpub + "/+1)", keys, error)) << error;

    // Stray text after a complete descriptor sets no error text.
    error = "kept";
    EXPECT_FALSE(Parse("pkh(" + k1 + "),x", keys, error));
    EXPECT_EQ(error, "kept");
    EXPECT_FALSE(Parse("sh(pkh(" + k1 + "),x)", keys, error));
    EXPECT_EQ(error, "kept");

    // A required checksum.
    EXPECT_FALSE(ParseDescriptorString("pkh(" + k1 + ")", keys, error, true));
    EXPECT_EQ(error, "Missing checksum");
}

TEST_F(DescriptorTest, TextRoundTripAndPrivateKeys)
{
    FlatSigningProvider keys;
    std::string error;
    // Mixes "h" and "'" on purpose, to show that printing settles on one of them. Only the first
    // key comes with its private part; k1 and k2 are public.
    const std::string text = "sh(wsh(multi(2,[d34db33f/44h/0'/0h]" + xprv + "/1h/*h," + k1 + "," + k2 + ")))";
    auto desc = Parse(text, keys, error);
    ASSERT_TRUE(desc) << error;
    // The extended private key adds exactly the root key.
    ASSERT_EQ(keys.keys.size(), 1u);
    EXPECT_TRUE(keys.keys.count(master.key.GetPubKey().GetID()));

    // The public text replaces the xprv by the xpub of the same root and keeps the hardened steps
    // after it, even though those steps cannot be derived from the xpub.
    const std::string expected_public = "sh(wsh(multi(2,[d34db33f/44'/0'/0']" + xpub + "/1'/*'," + k1 + "," + k2 + ")))";
    const std::string printed = desc->ToDescriptorString();
    EXPECT_EQ(printed, expected_public + "#" + ComputeDescriptorChecksum(SpanOf(expected_public)));
    EXPECT_TRUE(desc->IsRanged());
    EXPECT_TRUE(desc->IsSingleType());
    EXPECT_TRUE(desc->CanSolve());
    EXPECT_EQ(desc->GetOutputType(), OutputType::P2SH_SEGWIT);

    // The printed text parses back (checksum required) to the same text.
    FlatSigningProvider none;
    auto reparsed = ParseDescriptorString(printed, none, error, true);
    ASSERT_TRUE(reparsed) << error;
    EXPECT_EQ(reparsed->ToDescriptorString(), printed);

    std::string priv;
    // k1 and k2 have no private key yet.
    EXPECT_FALSE(desc->ToPrivateDescriptorString(keys, priv));
    // The private text needs every private key, and keys are looked up by the hash of their public
    // key. With these two added all three are present and the call succeeds.
    keys.keys.emplace(KeyFrom(1).GetPubKey().GetID(), KeyFrom(1));
    keys.keys.emplace(KeyFrom(2).GetPubKey().GetID(), KeyFrom(2));
    ASSERT_TRUE(desc->ToPrivateDescriptorString(keys, priv));
    const std::string expected_private = "sh(wsh(multi(2,[d34db33f/44'/0'/0']" + xprv + "/1'/*'," + EncodeSecret(KeyFrom(1)) + "," + EncodeSecret(KeyFrom(2)) + ")))";
    EXPECT_EQ(priv, expected_private + "#" + ComputeDescriptorChecksum(SpanOf(expected_private)));

    // A private key in WIF form prints back as the same WIF text.
    const std::string wif = EncodeSecret(KeyFrom(7));
    // A provider of its own, so that the WIF text printed below can come only from the key this
    // parse stored.
    FlatSigningProvider wif_keys;
    auto pk = Parse("pkh(" + wif + ")", wif_keys, error);
    ASSERT_TRUE(pk);
    EXPECT_EQ(pk->ToDescriptorString(), AppendChecksumForTest("pkh(" + Hex(KeyFrom(7).GetPubKey()) + ")"));
    ASSERT_TRUE(pk->ToPrivateDescriptorString(wif_keys, priv));
    EXPECT_EQ(priv, AppendChecksumForTest("pkh(" + wif + ")"));
}

TEST_F(DescriptorTest, KeyOriginsAndDerivation)
{
    FlatSigningProvider keys;
    std::string error;
    // The bracket tells where the xpub itself came from. It is not used to derive anything, but is
    // put in front of the steps derived here.
    auto desc = Parse("pkh([d34db33f/44'/0'/0']" + xpub + "/1/*)", keys, error);
    ASSERT_TRUE(desc) << error;
    std::vector<DestinationAddr> outputs;
    FlatSigningProvider out;
    // An empty provider is enough because neither step after the xpub is hardened. Position 5
    // replaces the "*", giving path 1/5 below the master.
    ASSERT_TRUE(desc->ExpandOutputs(5, g_empty_signing_provider, outputs, out));
    const CPubKey expected = Derive({1, 5});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(outputs[0].GetScript() == ScriptForDestination(PKHash(expected)));
    ASSERT_EQ(out.origins.size(), 1u);
    const auto& origin = out.origins.at(expected.GetID());
    EXPECT_EQ(BytesToHex(Span<const unsigned char>(origin.second.fingerprint, 4)), "d34db33f");
    // The full path is the one from the bracket, 44'/0'/0', followed by the derived steps 1 and 5.
    EXPECT_EQ(origin.second.path, (std::vector<uint32_t>{44 | H, 0 | H, 0 | H, 1, 5}));
    EXPECT_TRUE(out.pubkeys.count(expected.GetID()));

    // Hardened steps need the private key; once the parent is known, later
    // positions derive publicly.
    FlatSigningProvider priv_keys;
    auto hardened = Parse("wpkh(" + xprv + "/0'/*)", priv_keys, error);
    ASSERT_TRUE(hardened) << error;
    // Emptied first so that the check after the failed call can show that nothing was added.
    outputs.clear();
    FlatSigningProvider out2;
    EXPECT_FALSE(hardened->ExpandOutputs(0, g_empty_signing_provider, outputs, out2));
    EXPECT_TRUE(outputs.empty());
    EXPECT_TRUE(out2.origins.empty());
    ASSERT_TRUE(hardened->ExpandOutputs(0, priv_keys, outputs, out2));
    // This works only after the call above, in which the private key derived the parent at 0' and
    // the descriptor kept it. The next line also shows that outputs is replaced, not extended:
    // element 0 belongs to position 3.
    ASSERT_TRUE(hardened->ExpandOutputs(3, g_empty_signing_provider, outputs, out2));
    EXPECT_TRUE(outputs[0].GetScript() == ScriptForDestination(WitnessV0KeyHash(Derive({0 | H, 3}))));

    // "h" and "'" are the same marker; both print as "'".
    auto h1 = Parse("pkh(" + xpub + "/1h/*h)", keys, error);
    auto h2 = Parse("pkh(" + xpub + "/1'/*')", keys, error);
    ASSERT_TRUE(h1 && h2);
    EXPECT_EQ(h1->ToDescriptorString(), h2->ToDescriptorString());
}

TEST_F(DescriptorTest, CacheDrivenExpansion)
{
    FlatSigningProvider keys;
    std::string error;
    // Here the range itself is hardened, so no parent xpub could yield the children, and each
    // position has to be cached by itself.
    auto hardened = Parse("pkh(" + xprv + "/*')", keys, error);
    ASSERT_TRUE(hardened);
    DescriptorCache cache;
    std::vector<DestinationAddr> outputs;
    FlatSigningProvider out;
    ASSERT_TRUE(hardened->ExpandOutputs(2, keys, outputs, out, &cache));
    // Key expression 0 has a single entry, for position 2. That is why the cache can answer
    // position 2 below but not 3.
    EXPECT_EQ(cache.DerivedXpubs().at(0).size(), 1u);
    EXPECT_TRUE(cache.ParentXpubs().empty());

    std::vector<DestinationAddr> from_cache;
    FlatSigningProvider out_cache;
    ASSERT_TRUE(hardened->ExpandOutputsFromCache(2, cache, from_cache, out_cache));
    EXPECT_TRUE(from_cache == outputs);
    EXPECT_FALSE(hardened->ExpandOutputsFromCache(3, cache, from_cache, out_cache));

    // A non-hardened range records the parent and answers every position.
    FlatSigningProvider pub_keys;
    // The "*" is not hardened, so the xpub at /0 is enough to derive all its children, and caching
    // it once at position 0 also serves position 9.
    auto ranged = Parse("wpkh(" + xpub + "/0/*)", pub_keys, error);
    ASSERT_TRUE(ranged);
    DescriptorCache parent_cache;
    ASSERT_TRUE(ranged->ExpandOutputs(0, g_empty_signing_provider, outputs, out, &parent_cache));
    EXPECT_EQ(parent_cache.ParentXpubs().size(), 1u);
    EXPECT_TRUE(parent_cache.DerivedXpubs().empty());
    // A newly parsed descriptor has no parent remembered from an earlier expansion, so the result
    // must come from the cache. The last line confirms it by failing with an empty one.
    auto fresh = Parse("wpkh(" + xpub + "/0/*)", pub_keys, error);
    ASSERT_TRUE(fresh->ExpandOutputsFromCache(9, parent_cache, from_cache, out_cache));
    EXPECT_TRUE(from_cache[0].GetScript() == ScriptForDestination(WitnessV0KeyHash(Derive({0, 9}))));
    EXPECT_FALSE(fresh->ExpandOutputsFromCache(9, DescriptorCache(), from_cache, out_cache));
}

TEST_F(DescriptorTest, KindsAndOutputs)
{
    FlatSigningProvider keys;
    std::string error;
    const CPubKey p1 = KeyFrom(1).GetPubKey();
    const CPubKey p2 = KeyFrom(2).GetPubKey();
    const CPubKey p1u = KeyFrom(1, false).GetPubKey();

    // Parses a text and expands it at position 0, returning the outputs and collecting scripts and
    // origins in out. A text that fails to parse records a test failure and returns an empty
    // vector, so callers check the size before indexing.
    auto expand = [&](const std::string& text, FlatSigningProvider& out) {
        std::vector<DestinationAddr> outputs;
        auto desc = Parse(text, keys, error);
        EXPECT_TRUE(desc) << text << ": " << error;
        if (desc) {
            EXPECT_TRUE(desc->ExpandOutputs(0, keys, outputs, out)) << text;
        }
        return outputs;
    };

    // combo() gives four outputs for a compressed key, two for an uncompressed one.
    FlatSigningProvider combo_out;
    const auto combo = expand("combo(" + k1 + ")", combo_out);
    ASSERT_EQ(combo.size(), 4u);
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(p1));
    EXPECT_TRUE(combo[0].GetScript() == RawPubKeyScript(p1));
    EXPECT_TRUE(combo[1].GetScript() == ScriptForDestination(PKHash(p1)));
    EXPECT_TRUE(combo[2].GetScript() == p2wpkh);
    EXPECT_TRUE(combo[3].GetScript() == ScriptForDestination(ScriptHash(p2wpkh)));
    // The P2SH output contains only a hash of the P2WPKH script, so the script itself must be
    // recorded for the output to be spendable later.
    EXPECT_TRUE(combo_out.scripts.count(ScriptId(p2wpkh)));
    FlatSigningProvider combo_u_out;
    const auto combo_u = expand("combo(" + u1 + ")", combo_u_out);
    // Witness outputs require compressed keys, so the two P2WPKH forms drop out and the plain key
    // and its hash remain.
    ASSERT_EQ(combo_u.size(), 2u);
    EXPECT_TRUE(combo_u[1].GetScript() == ScriptForDestination(PKHash(p1u)));
    EXPECT_FALSE(Parse("combo(" + k1 + ")", keys, error)->IsSingleType());

    // sortedmulti() sorts only the script.
    FlatSigningProvider o1, o2, o3;
    const auto s21 = expand("sortedmulti(1," + k2 + "," + k1 + ")", o1);
    const auto s12 = expand("sortedmulti(1," + k1 + "," + k2 + ")", o2);
    const auto m21 = expand("multi(1," + k2 + "," + k1 + ")", o3);
    std::vector<CPubKey> sorted{p1, p2};
    std::sort(sorted.begin(), sorted.end());
    // Both orders produce the same script, but the printed texts compared further down keep the
    // order in which the keys were written.
    EXPECT_TRUE(s21 == s12);
    EXPECT_TRUE(s21[0].GetScript() == MultisigScriptFor(1, sorted));
    EXPECT_TRUE(m21[0].GetScript() == MultisigScriptFor(1, {p2, p1}));
    EXPECT_NE(Parse("sortedmulti(1," + k2 + "," + k1 + ")", keys, error)->ToDescriptorString(),
              Parse("sortedmulti(1," + k1 + "," + k2 + ")", keys, error)->ToDescriptorString());

    // The same key under two origins keeps the first origin.
    FlatSigningProvider origin_out;
    // Both entries are the same key and hence share one ID, so the origin map can hold a single
    // entry. The last fingerprint byte, 1 and not 2, shows which was kept.
    expand("multi(1,[00000001]" + k1 + ",[00000002]" + k1 + ")", origin_out);
    ASSERT_EQ(origin_out.origins.size(), 1u);
    EXPECT_EQ(origin_out.origins.begin()->second.second.fingerprint[3], 1);

    // sh(wsh(multi())) records both inner scripts and gives one P2SH output.
    FlatSigningProvider nested_out;
    // The spender has to reveal two layers: the P2SH hash leads to the witness program, and that
    // leads to the multisig script. Both must therefore be in the provider.
    const auto nested = expand("sh(wsh(multi(1," + k1 + "," + k2 + ")))", nested_out);
    const CScript ms = MultisigScriptFor(1, {p1, p2});
    const CScript wsh = ScriptForDestination(WitnessV0ScriptHash(ms));
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_TRUE(nested[0].GetScript() == ScriptForDestination(ScriptHash(wsh)));
    EXPECT_TRUE(nested_out.scripts.count(ScriptId(ms)));
    EXPECT_TRUE(nested_out.scripts.count(ScriptId(wsh)));

    // Output types.
    const std::vector<std::pair<std::string, std::optional<OutputType>>> types = {
        {"pk(" + k1 + ")", std::nullopt},
        {"pkh(" + k1 + ")", OutputType::LEGACY},
        {"wpkh(" + k1 + ")", OutputType::BECH32},
        {"sh(wpkh(" + k1 + "))", OutputType::P2SH_SEGWIT},
        {"sh(multi(1," + k1 + "))", OutputType::LEGACY},
        {"wsh(multi(1," + k1 + "))", OutputType::BECH32},
        {"multi(1," + k1 + ")", std::nullopt},
        {"raw(" + BytesToHex(p2wpkh) + ")", OutputType::BECH32},
        {"raw(" + BytesToHex(ms) + ")", std::nullopt},
        {"raw(6a)", std::nullopt},
        {"addr(AgfiZgSXxLpVDVtYzN5oc2211ooSKzyY1C)", OutputType::LEGACY},
        {"mweb(" + k1 + ")", OutputType::MWEB},
    };
    // A type is reported only if the output has an address form, so a bare key, bare multisig and
    // OP_RETURN (6a) give none. For raw() the type is worked out from the script itself: the same
    // call yields BECH32 for a P2WPKH script and nothing for a multisig one.
    for (const auto& [text, type] : types) {
        auto desc = Parse(text, keys, error);
        ASSERT_TRUE(desc) << text << ": " << error;
        EXPECT_EQ(desc->GetOutputType(), type) << text;
    }
    // raw() and addr() fix the output but name no keys, so nothing can be said about how to sign
    // for it.
    EXPECT_FALSE(Parse("raw(6a)", keys, error)->CanSolve());
    EXPECT_FALSE(Parse("addr(AgfiZgSXxLpVDVtYzN5oc2211ooSKzyY1C)", keys, error)->CanSolve());
}

TEST_F(DescriptorTest, MwebDescriptors)
{
    FlatSigningProvider keys;
    std::string error;
    // addr() of a stealth address expands to the stealth address itself.
    std::vector<uint8_t> scan(33, 0xaa), spend(33, 0xbb);
    // The first byte of a 33-byte public key is the parity prefix, 02 or 03, so the filler value
    // is replaced there.
    scan[0] = 0x02;
    spend[0] = 0x03;
    const StealthAddress stealth{PublicKey(scan), PublicKey(spend)};
    auto addr = Parse("addr(" + DestinationToString(stealth) + ")", keys, error);
    ASSERT_TRUE(addr) << error;
    std::vector<DestinationAddr> outputs;
    FlatSigningProvider out;
    ASSERT_TRUE(addr->ExpandOutputs(0, keys, outputs, out));
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(outputs[0].IsMWEB());
    EXPECT_TRUE(outputs[0].GetMWEBAddress() == stealth);
    EXPECT_EQ(addr->GetOutputType(), OutputType::MWEB);

    // A parsed mweb() has no scan secret: expansion fails cleanly and writes nothing.
    auto mweb = Parse("mweb([01020304/1']" + k1 + ")", keys, error);
    ASSERT_TRUE(mweb) << error;
    outputs.clear();
    FlatSigningProvider mweb_out;
    // Starts as true so that the false checked below must have come from the call, and not from an
    // exception that skipped the assignment.
    bool expanded = true;
    EXPECT_NO_THROW(expanded = mweb->ExpandOutputs(0, keys, outputs, mweb_out));
    EXPECT_FALSE(expanded);
    EXPECT_TRUE(outputs.empty());
    EXPECT_TRUE(mweb_out.origins.empty());
    EXPECT_TRUE(mweb->CanSolve());
    EXPECT_TRUE(mweb->IsSingleType());
    EXPECT_EQ(mweb->ToDescriptorString(), AppendChecksumForTest("mweb([01020304/1']" + k1 + ")"));
    FlatSigningProvider priv_out;
    FlatSigningProvider wif_keys;
    auto mweb_priv = Parse("mweb(" + EncodeSecret(KeyFrom(1)) + ")", wif_keys, error);
    ASSERT_TRUE(mweb_priv);
    // Private keys can be collected although this descriptor has no scan secret, since the spend
    // key alone is needed for that.
    mweb_priv->ExpandPrivateKeys(0, wif_keys, priv_out);
    EXPECT_EQ(priv_out.keys.size(), 1u);

    // Inference of a stealth address gives mweb() of its spend key with the known origin.
    FlatSigningProvider provider;
    KeyOriginInfo info;
    // One byte is set and the others stay zero, which prints as aa000000. Together with the path
    // {7} this becomes [aa000000/7] in the inferred text.
    info.fingerprint[0] = 0xaa;
    info.path = {7};
    const CPubKey spend_key(spend);
    provider.origins.emplace(spend_key.GetID(), std::make_pair(spend_key, info));
    auto inferred = DeduceDescriptor(DestinationAddr(stealth), provider);
    EXPECT_EQ(inferred->ToDescriptorString(), AppendChecksumForTest("mweb([aa000000/7]" + Hex(spend_key) + ")"));
    EXPECT_EQ(inferred->GetOutputType(), OutputType::MWEB);
}

TEST_F(DescriptorTest, MwebWithScanSecretFromItsOwner)
{
    FlatSigningProvider keys;
    std::string error;
    const SecretKey scan_secret(std::vector<uint8_t>(32, 0x07));
    const std::string text = "mweb([01020304/1']" + k1 + ")";
    auto parsed = Parse(text, keys, error);
    ASSERT_TRUE(parsed) << error;
    // Makes a second descriptor from the parsed one and the scan secret, and leaves the parsed one
    // unchanged.
    auto mweb = MWEBDescriptorWithScanSecret(*parsed, scan_secret);
    ASSERT_TRUE(mweb);
    // The scan secret does not show up in the text, so parsing this text again would give a
    // descriptor that cannot be expanded.
    EXPECT_EQ(mweb->ToDescriptorString(), AppendChecksumForTest(text));
    EXPECT_EQ(mweb->GetOutputType(), OutputType::MWEB);

    // A = a*B with B = 0x01..01 * G and a = 0x07..07, from python3-cryptography
    // (ECDH gives the x coordinate) and plain affine arithmetic for the parity.
    std::vector<DestinationAddr> outputs;
    FlatSigningProvider out;
    ASSERT_TRUE(mweb->ExpandOutputs(0, keys, outputs, out));
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(outputs[0].IsMWEB());
    const StealthAddress stealth = outputs[0].GetMWEBAddress();
    // The spend key is k1 itself. The scan key on the next line is that point multiplied by the
    // scan secret.
    EXPECT_EQ(BytesToHex(stealth.GetSpendPubKey().vec()), "031b84c5567b126440995d3ed5aaba0565d71e1834604819ff9c17f5e9d5dd078f");
    EXPECT_EQ(BytesToHex(stealth.GetScanPubKey().vec()), "025cf199729aa262847338c82defc9d4553374fa2868fcdce0342e50a633ce18ed");
    ASSERT_EQ(out.origins.size(), 1u);
    EXPECT_EQ(out.origins.begin()->second.second.path, std::vector<uint32_t>{1 | H});
    // The parsed descriptor is left as it was.
    FlatSigningProvider unused;
    EXPECT_FALSE(parsed->ExpandOutputs(0, keys, outputs, unused));

    // A ranged spend key: each position's stealth address, again from the cache.
    auto ranged = MWEBDescriptorWithScanSecret(*Parse("mweb(" + xpub + "/0/*)", keys, error), scan_secret);
    // The parsed descriptor was a temporary that is gone by now, so the new one must own all the
    // key data it uses below.
    ASSERT_TRUE(ranged);
    DescriptorCache cache;
    std::vector<DestinationAddr> from_cache;
    // One cache serves both positions. The expected address is computed apart from the descriptor:
    // the spend key is the child at 0/pos, and the scan key is that child times the scan secret.
    // The cached expansion gets no signing provider.
    for (int pos : {0, 5}) {
        ASSERT_TRUE(ranged->ExpandOutputs(pos, g_empty_signing_provider, outputs, out, &cache));
        const CPubKey spend = Derive({0, uint32_t(pos)});
        const PublicKey spend_key(std::vector<uint8_t>(spend.begin(), spend.end()));
        EXPECT_TRUE(outputs.at(0).GetMWEBAddress() == StealthAddress(PublicKeyTimesScalar(spend_key, scan_secret), spend_key));
        ASSERT_TRUE(ranged->ExpandOutputsFromCache(pos, cache, from_cache, out));
        EXPECT_TRUE(from_cache == outputs);
    }

    // Only a top-level mweb() takes a scan secret, and only a non-zero one.
    EXPECT_EQ(MWEBDescriptorWithScanSecret(*parsed, SecretKey()), nullptr);
    // The addr() entry pays to a stealth address too, yet is refused: the form of the descriptor
    // counts, not the kind of output.
    for (const std::string& other : std::vector<std::string>{"pkh(" + k1 + ")", "addr(" + DestinationToString(stealth) + ")", "raw(deadbeef)"}) {
        auto desc = Parse(other, keys, error);
        ASSERT_TRUE(desc) << other << error;
        EXPECT_EQ(MWEBDescriptorWithScanSecret(*desc, scan_secret), nullptr) << other;
    }
}

TEST_F(DescriptorTest, Inference)
{
    const CPubKey p1 = KeyFrom(1).GetPubKey();
    const CPubKey p2 = KeyFrom(2).GetPubKey();
    const CScript p2pkh = ScriptForDestination(PKHash(p1));
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(p1));
    // The keys are placed in reverse so that the inferred multi() can be seen to follow the
    // script's order.
    const CScript bare_ms = MultisigScriptFor(1, {p2, p1});

    FlatSigningProvider empty;
    FlatSigningProvider knows;
    // The provider maps hashes back to what was hashed: public keys by key ID, scripts by
    // ScriptId. Inference can look behind a hash only if it finds an entry here.
    knows.pubkeys.emplace(p1.GetID(), p1);
    knows.scripts.emplace(ScriptId(p2pkh), p2pkh);
    knows.scripts.emplace(ScriptId(p2wpkh), p2wpkh);
    knows.scripts.emplace(ScriptId(bare_ms), bare_ms);
    KeyOriginInfo info;
    info.fingerprint[0] = 0xd3;
    info.path = {H | 1, 2};
    knows.origins.emplace(p1.GetID(), std::make_pair(p1, info));

    CScript data;
    data << OP_RETURN << std::vector<unsigned char>{1, 2};
    const CScript sh_nonstandard = ScriptForDestination(ScriptHash(data));
    FlatSigningProvider knows_data;
    knows_data.scripts.emplace(ScriptId(data), data);
    const CScript p2sh_of_p2sh = ScriptForDestination(ScriptHash(ScriptForDestination(ScriptHash(p2pkh))));
    FlatSigningProvider knows_inner_sh;
    knows_inner_sh.scripts.emplace(ScriptId(ScriptForDestination(ScriptHash(p2pkh))), ScriptForDestination(ScriptHash(p2pkh)));

    const std::string o = "[d3000000/1'/2]";
    const std::string addr_pkh = DestinationToString(PKHash(p1));
    // With only a hash to go on, inference falls back to addr(). A bare key or multisig script
    // contains its keys and needs no provider. Known scripts are opened one level at a time: wpkh
    // is not allowed within wsh, nor sh within sh, so there the inner script is given as addr(),
    // while one without an address becomes raw(). An origin appears where the provider has one, as
    // in pkh() but not in pk() with the empty provider.
    const std::vector<std::tuple<CScript, const SigningProvider*, std::string>> cases = {
        {RawPubKeyScript(p1), &empty, "pk(" + k1 + ")"},
        {p2pkh, &empty, "addr(" + addr_pkh + ")"},
        {p2pkh, &knows, "pkh(" + o + k1 + ")"},
        {p2wpkh, &knows, "wpkh(" + o + k1 + ")"},
        {ScriptForDestination(ScriptHash(p2wpkh)), &knows, "sh(wpkh(" + o + k1 + "))"},
        {ScriptForDestination(ScriptHash(p2pkh)), &empty, "addr(" + DestinationToString(ScriptHash(p2pkh)) + ")"},
        {bare_ms, &empty, "multi(1," + k2 + "," + k1 + ")"},
        {ScriptForDestination(WitnessV0ScriptHash(p2wpkh)), &knows, "wsh(addr(" + DestinationToString(WitnessV0KeyHash(p1)) + "))"},
        {sh_nonstandard, &knows_data, "sh(raw(" + BytesToHex(data) + "))"},
        {p2sh_of_p2sh, &knows_inner_sh, "sh(addr(" + DestinationToString(ScriptHash(p2pkh)) + "))"},
        {data, &empty, "raw(" + BytesToHex(data) + ")"},
        {CScript(), &empty, "raw()"},
    };
    for (const auto& [script, provider, expected] : cases) {
        auto desc = DeduceDescriptor(DestinationAddr(script), *provider);
        ASSERT_TRUE(desc);
        EXPECT_EQ(desc->ToDescriptorString(), AppendChecksumForTest(expected)) << expected;
    }

    // sh(addr()) and sh(raw()) are inference-only texts: the parser refuses them.
    FlatSigningProvider keys;
    std::string error;
    // Uses the default for the checksum requirement. The text has none, and the error concerns the
    // inner function, so a checksum is not demanded by default.
    EXPECT_FALSE(ParseDescriptorString("sh(raw(" + BytesToHex(data) + "))", keys, error));
    EXPECT_EQ(error, "A function is needed within P2SH");
}

} // namespace
