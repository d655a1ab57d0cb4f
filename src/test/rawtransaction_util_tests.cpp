/*
 * Exercises building raw transactions from JSON, loading previous outputs into a coin map, and
 * signing with a report. The fixture selects the main chain and derives its addresses from one
 * fixed key, so the tests can splice JSON text together and compare exact results. Errors arrive
 * as thrown UniValue objects and are reduced to a code and message pair. The last test chains the
 * steps: a coin and redeem script loaded by one call let a later call sign the input that spends
 * them.
 */
#include <amount.h>
#include <chainparams.h>
#include <coins.h>
#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <rpc/rawtransaction_util.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <test/util/chain_guards.h>
#include <test/util/ecc.h>
#include <test/util/json.h>
#include <univalue.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

const std::string TXID = std::string(64, 'a');

/** Runs fn and returns the code and message of the RPC error it throws. */
template <typename Fn>
std::pair<int, std::string> RpcError(Fn&& fn)
{
    // Only a UniValue is caught; an exception of another type leaves this helper and fails the
    // test.
    try {
        fn();
    } catch (const UniValue& e) {
        return {find_value(e, "code").get_int(), find_value(e, "message").get_str()};
    }
    // ADD_FAILURE records the failure without leaving the function, so a dummy pair is still
    // needed for the caller.
    ADD_FAILURE() << "no RPC error thrown";
    return {0, ""};
}

class RawTransactionUtilTest : public ::testing::Test
{
protected:
    // As a member, the guard is in place before SetUp encodes any address, which depends on the
    // selected chain.
    ChainParamsGuard chain{"main"};
    CKey key;
    std::string p2pkh, p2wpkh, stealth;

    void SetUp() override
    {
        // Elliptic-curve support has to be running before GetPubKey derives the public key.
        EnsureEccStarted();
        // A fixed secret gives the same addresses on every run. The last argument of Set asks for
        // a compressed public key, the form witness key-hash outputs require.
        const std::vector<unsigned char> secret(32, 0x0b);
        key.Set(secret.begin(), secret.end(), true);
        p2pkh = DestinationToString(PKHash(key.GetPubKey()));
        p2wpkh = DestinationToString(WitnessV0KeyHash(key.GetPubKey()));
        // 0x02 and 0x03 are the two prefixes of compressed public keys; the other 32 bytes are
        // filler, as the address only has to encode and be recognised.
        std::vector<uint8_t> scan(33, 0xaa), spend(33, 0xbb);
        scan[0] = 0x02;
        spend[0] = 0x03;
        stealth = DestinationToString(StealthAddress(PublicKey(scan), PublicKey(spend)));
    }

    // The extra text lands right after the vout value, so it must be empty or start with a comma,
    // as in ,"sequence":7.
    UniValue Input(const std::string& extra = "") const
    {
        return JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":0" + extra + "}]");
    }
};

TEST_F(RawTransactionUtilTest, DefaultSequencesAndLockTime)
{
    // Null inputs and an empty output object are both accepted and give an empty transaction.
    CMutableTransaction tx = BuildRawTransaction(UniValue(), JsonValue("{}"), UniValue(), true);
    EXPECT_TRUE(tx.vin.empty());
    EXPECT_TRUE(tx.vout.empty());

    // The default sequence depends on the other arguments. Lock time 0 leaves the input final at
    // 0xffffffff; lock time 1 lowers it to 0xfffffffe, because a lock time has no effect when all
    // inputs are final; the replaceable flag lowers it to 0xfffffffd, the highest value that
    // signals replacement.
    tx = BuildRawTransaction(Input(), JsonValue("{}"), JsonValue("0"), false);
    EXPECT_EQ(tx.vin[0].nSequence, 0xffffffffu);
    tx = BuildRawTransaction(Input(), JsonValue("{}"), JsonValue("1"), false);
    EXPECT_EQ(tx.vin[0].nSequence, 0xfffffffeu);
    EXPECT_EQ(tx.nLockTime, 1u);
    tx = BuildRawTransaction(Input(), JsonValue("{}"), UniValue(), true);
    EXPECT_EQ(tx.vin[0].nSequence, 0xfffffffdu);
    // A sequence of another JSON type is ignored.
    tx = BuildRawTransaction(Input(",\"sequence\":\"5\""), JsonValue("{}"), UniValue(), false);
    EXPECT_EQ(tx.vin[0].nSequence, 0xffffffffu);
    tx = BuildRawTransaction(Input(",\"sequence\":7"), JsonValue("{}"), UniValue(), false);
    EXPECT_EQ(tx.vin[0].nSequence, 7u);
}

TEST_F(RawTransactionUtilTest, BuildErrors)
{
    // A row holds inputs, outputs, lock time, the replaceable flag, and the expected code and
    // message. 4294967296 is 2^32, one more than the 32-bit lock time and sequence fields hold,
    // while sequence 4294967295 fits but contradicts the flag. In the p2wpkh row the two keys
    // differ as text, yet both letter cases of a bech32 address decode to the same destination, so
    // the second is a duplicate.
    const std::vector<std::tuple<UniValue, UniValue, UniValue, bool, int, std::string>> cases = {
        {Input(), UniValue(), UniValue(), false, -8, "Invalid parameter, output argument must be non-null"},
        {Input(), JsonValue("{}"), JsonValue("-1"), false, -8, "Invalid parameter, locktime out of range"},
        {Input(), JsonValue("{}"), JsonValue("4294967296"), false, -8, "Invalid parameter, locktime out of range"},
        {JsonValue("[{\"txid\":\"" + TXID + "\"}]"), JsonValue("{}"), UniValue(), false, -8, "Invalid parameter, missing vout key"},
        {JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":-1}]"), JsonValue("{}"), UniValue(), false, -8, "Invalid parameter, vout cannot be negative"},
        {Input(",\"sequence\":4294967296"), JsonValue("{}"), UniValue(), false, -8, "Invalid parameter, sequence number is out of range"},
        {Input(",\"sequence\":4294967295"), JsonValue("{}"), UniValue(), true, -8, "Invalid parameter combination: Sequence number(s) contradict replaceable option"},
        {Input(), JsonValue("[{\"data\":\"00\"},{\"data\":\"01\"}]"), UniValue(), false, -8, "Invalid parameter, duplicate key: data"},
        {Input(), JsonValue("[1]"), UniValue(), false, -8, "Invalid parameter, key-value pair not an object as expected"},
        {Input(), JsonValue("[{\"data\":\"00\",\"x\":1}]"), UniValue(), false, -8, "Invalid parameter, key-value pair must contain exactly one key"},
        {Input(), JsonValue("{\"data\":\"\"}"), UniValue(), false, -8, "Data must be hexadecimal string (not '')"},
        {Input(), JsonValue("{\"notanaddress\":1}"), UniValue(), false, -5, "Invalid Vorn address: notanaddress"},
        {Input(), JsonValue("[{\"" + p2pkh + "\":1},{\"" + p2pkh + "\":2}]"), UniValue(), false, -8, "Invalid parameter, duplicated address: " + p2pkh},
        {Input(), JsonValue("{\"" + p2wpkh + "\":1,\"" + AsciiUppercase(p2wpkh) + "\":2}"), UniValue(), false, -8, "Invalid parameter, duplicated address: " + AsciiUppercase(p2wpkh)},
        // A stealth address has no output script; paying it transparently is refused.
        {Input(), JsonValue("{\"" + stealth + "\":1}"), UniValue(), false, -5, "MWEB address cannot receive a transparent output: " + stealth},
    };
    for (const auto& [inputs, outputs, locktime, rbf, code, message] : cases) {
        // C++17 does not let a lambda capture structured bindings directly, so an init-capture
        // makes a reference to each.
        const auto error = RpcError([&inputs = inputs, &outputs = outputs, &locktime = locktime, &rbf = rbf] {
            BuildRawTransaction(inputs, outputs, locktime, rbf);
        });
        EXPECT_EQ(error.first, code) << message;
        EXPECT_EQ(error.second, message);
    }
}

TEST_F(RawTransactionUtilTest, BuildOutputs)
{
    const CMutableTransaction tx = BuildRawTransaction(Input(), JsonValue("[{\"" + p2pkh + "\":\"0.5\"},{\"data\":\"beef\"}]"), UniValue(), false);
    // Fatal on purpose: the lines below index both outputs.
    ASSERT_EQ(tx.vout.size(), 2u);
    EXPECT_EQ(tx.vout[0].nValue, 50000000);
    EXPECT_TRUE(tx.vout[0].scriptPubKey == ScriptForDestination(PKHash(key.GetPubKey())));
    EXPECT_EQ(tx.vout[1].nValue, 0);
    // 6a is OP_RETURN, 02 pushes two bytes, and beef is the data. Such an output carries no value.
    EXPECT_EQ(BytesToHex(Span<const unsigned char>(tx.vout[1].scriptPubKey.data(), tx.vout[1].scriptPubKey.size())), "6a02beef");
}

TEST_F(RawTransactionUtilTest, PrevoutsAndSigning)
{
    std::map<COutPoint, Coin> coins;
    const CScript p2pkh_script = ScriptForDestination(PKHash(key.GetPubKey()));
    const std::string p2pkh_hex = BytesToHex(Span<const unsigned char>(p2pkh_script.data(), p2pkh_script.size()));
    LoadPrevoutsIntoCoins(JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":0,\"scriptPubKey\":\"" + p2pkh_hex + "\",\"amount\":1}]"), nullptr, coins);
    ASSERT_EQ(coins.size(), 1u);
    EXPECT_EQ(coins.begin()->second.out.nValue, 100000000);
    // The JSON names no height; the loader records 1.
    EXPECT_EQ(coins.begin()->second.nHeight, 1u);

    // The same script again replaces the value; another script is a mismatch.
    LoadPrevoutsIntoCoins(JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":0,\"scriptPubKey\":\"" + p2pkh_hex + "\"}]"), nullptr, coins);
    // This call left the amount out, so the coin takes MAX_MONEY in place of the earlier
    // 100000000.
    EXPECT_EQ(coins.begin()->second.out.nValue, MAX_MONEY);
    auto error = RpcError([&] { LoadPrevoutsIntoCoins(JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":0,\"scriptPubKey\":\"51\"}]"), nullptr, coins); });
    EXPECT_EQ(error.first, -22);
    // Searching backwards from position 0 is a prefix test: the result is 0 only if the message
    // starts with this text. The offered script 51 is OP_1, which prints as 1 after "vs:".
    EXPECT_EQ(error.second.rfind("Previous output scriptPubKey mismatch:\nOP_DUP OP_HASH160 ", 0), 0u) << error.second;
    EXPECT_NE(error.second.find("\nvs:\n1"), std::string::npos) << error.second;

    error = RpcError([&] { LoadPrevoutsIntoCoins(JsonValue("[1]"), nullptr, coins); });
    EXPECT_EQ(error, std::make_pair(-22, std::string("expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}")));
    error = RpcError([&] { LoadPrevoutsIntoCoins(JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":-1,\"scriptPubKey\":\"51\"}]"), nullptr, coins); });
    EXPECT_EQ(error, std::make_pair(-22, std::string("vout cannot be negative")));

    // Script-hash outputs need their scripts when a key store is given.
    FillableSigningProvider keystore;
    // The redeem script is a plain key-hash script, so this key store can sign the spend once it
    // holds both the script and the key.
    const CScript redeem = ScriptForDestination(PKHash(key.GetPubKey()));
    const CScript p2sh = ScriptForDestination(ScriptHash(redeem));
    const std::string p2sh_hex = BytesToHex(Span<const unsigned char>(p2sh.data(), p2sh.size()));
    std::map<COutPoint, Coin> coins2;
    error = RpcError([&] { LoadPrevoutsIntoCoins(JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":1,\"scriptPubKey\":\"" + p2sh_hex + "\"}]"), &keystore, coins2); });
    EXPECT_EQ(error, std::make_pair(-8, std::string("Missing redeemScript/witnessScript")));
    // 51 is a well-formed script, but its hash is not the one inside the P2SH output.
    error = RpcError([&] { LoadPrevoutsIntoCoins(JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":1,\"scriptPubKey\":\"" + p2sh_hex + "\",\"redeemScript\":\"51\"}]"), &keystore, coins2); });
    EXPECT_EQ(error, std::make_pair(-8, std::string("redeemScript/witnessScript does not match scriptPubKey")));
    // Neither script matches the output here either, yet the message is about the pair: the two
    // scripts are compared with each other before the output is considered.
    error = RpcError([&] { LoadPrevoutsIntoCoins(JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":1,\"scriptPubKey\":\"" + p2sh_hex + "\",\"redeemScript\":\"51\",\"witnessScript\":\"52\"}]"), &keystore, coins2); });
    EXPECT_EQ(error, std::make_pair(-8, std::string("redeemScript does not correspond to witnessScript")));
    // Loading the right script also stores it in the key store, which the signing step below
    // depends on.
    LoadPrevoutsIntoCoins(JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":1,\"scriptPubKey\":\"" + p2sh_hex + "\",\"redeemScript\":\"" + BytesToHex(Span<const unsigned char>(redeem.data(), redeem.size())) + "\",\"amount\":2}]"), &keystore, coins2);
    EXPECT_TRUE(keystore.HasScript(ScriptId(redeem)));

    // Signing: the key-hash input signs; an unknown amount is an error of the call.
    keystore.AddKey(key);
    // The input names output 1 of TXID, the entry just loaded into coins2, so signing finds its
    // script and amount there.
    CMutableTransaction tx = BuildRawTransaction(JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":1}]"), JsonValue("{\"" + p2pkh + "\":1}"), UniValue(), false);
    UniValue result(UniValue::VOBJ);
    // Signing changes tx in place and writes the outcome to result. A null hash type is accepted
    // here; the second call names "ALL" instead.
    SignRawTxAndReport(tx, &keystore, coins2, UniValue(), result);
    EXPECT_TRUE(find_value(result, "complete").get_bool());
    EXPECT_FALSE(result.exists("errors"));
    EXPECT_FALSE(tx.vin[0].scriptSig.empty());

    // An input without a coin is reported per input.
    CMutableTransaction missing = BuildRawTransaction(JsonValue("[{\"txid\":\"" + std::string(64, 'b') + "\",\"vout\":0}]"), JsonValue("{}"), UniValue(), false);
    UniValue result2(UniValue::VOBJ);
    // Errors already in the result are kept behind the new ones, so the fresh entry is at index 0
    // and this text at index 1.
    result2.pushKV("errors", JsonValue("[\"earlier\"]"));
    SignRawTxAndReport(missing, &keystore, coins2, JsonValue("\"ALL\""), result2);
    EXPECT_FALSE(find_value(result2, "complete").get_bool());
    // A reference into result2, so that object must stay unchanged while the entries are read.
    const UniValue& errors = find_value(result2, "errors");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(find_value(errors[0], "error").get_str(), "Input not found or already spent");
    EXPECT_EQ(find_value(errors[0], "vout").get_int(), 0);
    EXPECT_EQ(errors[1].get_str(), "earlier");
}

} // namespace
