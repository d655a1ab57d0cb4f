/*
 * Checks how output type names, keys and scripts turn into destinations. The fixture starts the
 * elliptic-curve code before a test runs and builds fixed keys, so the expected destination can be
 * composed again from the same key and compared. The key functions take a public key and a scan
 * secret. The script function takes a keystore too, because its result depends on what that
 * keystore can solve, and the call stores scripts in it.
 */
#include <key.h>
#include <mw/crypto/PublicKeys.h>
#include <outputtype.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <test/util/ecc.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class OutputTypeTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureEccStarted(); }

    // Repeats one byte 32 times as the secret, so the fill value identifies the key. The same fill
    // with the other compressed flag keeps the secret but encodes the public key differently,
    // which gives another key hash; DestinationsForKeys uses such a pair.
    static CKey MakeKey(unsigned char fill, bool compressed)
    {
        const std::vector<unsigned char> secret(32, fill);
        CKey key;
        key.Set(secret.begin(), secret.end(), compressed);
        return key;
    }
    static SecretKey ScanSecret() { return SecretKey(std::vector<uint8_t>(32, 0x05)); }
};

TEST_F(OutputTypeTest, Names)
{
    const std::vector<std::pair<std::string, OutputType>> names = {
        {"legacy", OutputType::LEGACY},
        {"p2sh-segwit", OutputType::P2SH_SEGWIT},
        {"bech32", OutputType::BECH32},
        {"mweb", OutputType::MWEB},
    };
    for (const auto& [name, type] : names) {
        OutputType parsed = OutputType::LEGACY;
        ASSERT_TRUE(OutputTypeFromName(name, parsed)) << name;
        EXPECT_EQ(parsed, type);
        EXPECT_EQ(FormatOutputType(type), name);
    }
    for (const std::string bad : {"Legacy", "BECH32", "p2sh_segwit", "", "mweb "}) {
        // The preset value shows that a refused name leaves the output argument as it was.
        // Matching is exact: letter case, the hyphen and a trailing space all count.
        OutputType out = OutputType::BECH32;
        EXPECT_FALSE(OutputTypeFromName(bad, out)) << bad;
        EXPECT_EQ(out, OutputType::BECH32);
    }
}

TEST_F(OutputTypeTest, DestinationsForKeys)
{
    const CPubKey comp = MakeKey(1, true).GetPubKey();
    const CPubKey uncomp = MakeKey(1, false).GetPubKey();
    const SecretKey none;
    const SecretKey scan = ScanSecret();

    EXPECT_TRUE(GetDestinationForKey(comp, OutputType::LEGACY, none) == CTxDestination(PKHash(comp)));
    EXPECT_TRUE(GetDestinationForKey(comp, OutputType::BECH32, none) == CTxDestination(WitnessV0KeyHash(comp)));
    // The nested form hashes the script of the witness destination, not the key, so it must be
    // composed in two steps.
    const CTxDestination p2sh = ScriptHash(ScriptForDestination(WitnessV0KeyHash(comp)));
    EXPECT_TRUE(GetDestinationForKey(comp, OutputType::P2SH_SEGWIT, none) == p2sh);
    // An uncompressed key has no witness form.
    EXPECT_TRUE(GetDestinationForKey(uncomp, OutputType::BECH32, none) == CTxDestination(PKHash(uncomp)));
    EXPECT_TRUE(GetDestinationForKey(uncomp, OutputType::P2SH_SEGWIT, none) == CTxDestination(PKHash(uncomp)));

    const CTxDestination mweb1 = GetDestinationForKey(comp, OutputType::MWEB, scan);
    const CTxDestination mweb2 = GetDestinationForKey(comp, OutputType::MWEB, scan);
    ASSERT_TRUE(std::holds_alternative<StealthAddress>(mweb1));
    EXPECT_TRUE(mweb1 == mweb2);
    const StealthAddress& addr = std::get<StealthAddress>(mweb1);
    // The spend key is the given key unchanged and the scan key is that spend key times the scan
    // secret. Nothing random enters, which is why the two calls above give equal addresses.
    EXPECT_EQ(addr.GetSpendPubKey().vec(), std::vector<uint8_t>(comp.begin(), comp.end()));
    EXPECT_TRUE(addr.GetScanPubKey() == PublicKeyTimesScalar(addr.GetSpendPubKey(), scan));

    // The MWEB entry depends on the scan secret being given: three destinations without it, four
    // with it, in a fixed order. An uncompressed key gets just its key hash, scan secret or not.
    EXPECT_EQ(DestinationsForKeyAllTypes(comp, none).size(), 3u);
    const auto all = DestinationsForKeyAllTypes(comp, scan);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_TRUE(all[0] == CTxDestination(PKHash(comp)));
    EXPECT_TRUE(all[1] == p2sh);
    EXPECT_TRUE(all[2] == CTxDestination(WitnessV0KeyHash(comp)));
    EXPECT_TRUE(all[3] == mweb1);
    EXPECT_EQ(DestinationsForKeyAllTypes(uncomp, scan).size(), 1u);
}

TEST_F(OutputTypeTest, DestinationForScript)
{
    const CKey key = MakeKey(2, true);
    // Solvable only by a provider that knows the key behind the hash.
    const CScript solvable = ScriptForDestination(PKHash(key.GetPubKey()));
    {
        FillableSigningProvider keystore;
        keystore.AddKey(key);
        const CTxDestination dest = AddAndGetDestinationForScript(keystore, solvable, OutputType::BECH32);
        EXPECT_TRUE(dest == CTxDestination(WitnessV0ScriptHash(solvable)));
        // Both scripts must be in the keystore afterwards: the inner one, and the witness program
        // wrapped around it.
        EXPECT_TRUE(keystore.HasScript(ScriptId(solvable)));
        EXPECT_TRUE(keystore.HasScript(ScriptId(ScriptForDestination(dest))));
        const CTxDestination nested = AddAndGetDestinationForScript(keystore, solvable, OutputType::P2SH_SEGWIT);
        EXPECT_TRUE(nested == CTxDestination(ScriptHash(ScriptForDestination(WitnessV0ScriptHash(solvable)))));
        EXPECT_TRUE(AddAndGetDestinationForScript(keystore, solvable, OutputType::LEGACY) == CTxDestination(ScriptHash(solvable)));
    }
    {
        // Without the key the script cannot be solved; it stays a plain script hash.
        FillableSigningProvider keystore;
        for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32}) {
            EXPECT_TRUE(AddAndGetDestinationForScript(keystore, solvable, type) == CTxDestination(ScriptHash(solvable)));
        }
        // Three calls leave one stored script, the plain one; no witness program was added for a
        // script the keystore could not solve.
        EXPECT_EQ(keystore.ListScriptIds(), std::set<ScriptId>{ScriptId(solvable)});
    }
}

} // namespace
