#include <rpc/util.h>

#include <key.h>
#include <key_io.h>
#include <script/signingprovider.h>
#include <test/util/chain_guards.h>
#include <test/util/ecc.h>
#include <test/util/rpc_error.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

UniValue Parsed(const std::string& json)
{
    UniValue v;
    EXPECT_TRUE(v.read(json)) << json;
    return v;
}

TEST(RpcUtil, ParseAmountValue)
{
    EXPECT_EQ(ParseAmountValue(UniValue("0")), 0);
    EXPECT_EQ(ParseAmountValue(UniValue("120000000")), 12000000000000000);
    EXPECT_EQ(ParseAmountValue(Parsed("[0.00000001]")[0]), 1);
    const std::pair<UniValue, std::string> refusals[] = {
        {UniValue("120000000.00000001"), "Amount out of range"},
        {UniValue("-0.00000001"), "Amount out of range"},
        {UniValue("0.000000001"), "Invalid amount"},
        {UniValue(true), "Amount is not a number or string"},
    };
    for (const auto& [value, message] : refusals) {
        EXPECT_EQ(RpcErrorOf([&value = value] { ParseAmountValue(value); }), std::make_pair(-3, message)) << value.write();
    }
}

TEST(RpcUtil, HexAndHashes)
{
    EXPECT_EQ(HexBytesFromValue(UniValue("00ff"), "data"), (std::vector<unsigned char>{0x00, 0xff}));
    EXPECT_EQ(RpcErrorOf([] { HexBytesFromValue(UniValue("0"), "data"); }), std::make_pair(-8, std::string("data must be hexadecimal string (not '0')")));
    EXPECT_EQ(RpcErrorOf([] { HexBytesFromValue(UniValue(5), "data"); }), std::make_pair(-8, std::string("data must be hexadecimal string (not '')")));

    const std::string hex = "00000000000000000000000000000000000000000000000000000000000000ab";
    EXPECT_EQ(HashFromObjectKey(Parsed("{\"txid\":\"" + hex + "\"}"), "txid").ToHexText(), hex);
    EXPECT_EQ(RpcErrorOf([] { HashFromValue(UniValue("abc"), "txid"); }),
              std::make_pair(-8, std::string("txid must be of length 64 (not 3, for 'abc')")));
    const std::string bad(64, 'z');
    EXPECT_EQ(RpcErrorOf([&] { HashFromValue(UniValue(bad), "txid"); }),
              std::make_pair(-8, "txid must be hexadecimal string (not '" + bad + "')"));
}

TEST(RpcUtil, CheckObjectKeyTypes)
{
    const std::map<std::string, ExpectedJsonType> types{{"b", UniValue::VNUM}, {"a", UniValue::VSTR}, {"c", ExpectedJsonType()}};
    EXPECT_EQ(RpcErrorOf([&] { CheckObjectKeyTypes(Parsed("{\"a\":\"x\",\"b\":1,\"c\":null}"), types); }), std::make_pair(-3, std::string("Missing c")));
    EXPECT_EQ(RpcErrorOf([&] { CheckObjectKeyTypes(Parsed("{\"a\":1,\"b\":\"x\",\"c\":1}"), types); }),
              std::make_pair(-3, std::string("Expected type string for a, got number")));
    EXPECT_EQ(RpcErrorOf([&] { CheckObjectKeyTypes(Parsed("{\"a\":\"x\"}"), types, true); }), std::make_pair(0, std::string("no error")));
    EXPECT_EQ(RpcErrorOf([&] { CheckObjectKeyTypes(Parsed("{\"a\":\"x\",\"b\":1,\"c\":[],\"z\":1}"), types, false, true); }),
              std::make_pair(-3, std::string("Unexpected key z")));
    EXPECT_EQ(RpcErrorOf([] { CheckArgType(UniValue(1), UniValue::VSTR); }), std::make_pair(-3, std::string("Expected type string, got number")));
}

TEST(RpcUtil, CheckParamTypes)
{
    const std::vector<ExpectedJsonType> types{UniValue::VSTR, UniValue::VNUM};
    CheckParamTypes(Parsed(R"(["a"])"), types);            // stops where the array ends
    CheckParamTypes(Parsed(R"(["a",1,{}])"), types);       // extra parameters are not examined
    CheckParamTypes(Parsed(R"([null,1])"), types, true);   // a null is skipped when allowed
    EXPECT_EQ(RpcErrorOf([&] { CheckParamTypes(Parsed(R"([null,1])"), types); }),
              std::make_pair(-3, std::string("Expected type string, got null")));
    EXPECT_EQ(RpcErrorOf([&] { CheckParamTypes(Parsed(R"(["a","1"])"), types); }),
              std::make_pair(-3, std::string("Expected type number, got string")));
    CheckParamTypes(Parsed("[[],{}]"), {ExpectedJsonType(), ExpectedJsonType()});
}

TEST(RpcUtil, RangesAndTargets)
{
    const std::pair<const char*, std::pair<int64_t, int64_t>> accepted[] = {
        {"5", {0, 5}}, {"[0,999999]", {0, 999999}}, {"[1,1000000]", {1, 1000000}}, {"[2147000000,2147483647]", {2147000000, 2147483647}},
    };
    for (const auto& [text, range] : accepted) EXPECT_EQ(DescriptorRangeFromValue(Parsed(text)), range) << text;
    const std::pair<const char*, const char*> refused[] = {
        {"-1", "End of range is too high"},
        {"2147483648", "End of range is too high"},
        {"[3,2]", "Range specified as [begin,end] must not have begin after end"},
        {"[-1,5]", "Range should be greater or equal than 0"},
        {"[0,1000000]", "Range is too large"},
        {"[1,2,3]", "Range must be specified as end or as [begin,end]"},
        {"\"5\"", "Range must be specified as end or as [begin,end]"},
    };
    for (const auto& [text, message] : refused) {
        EXPECT_EQ(RpcErrorOf([&text = text] { DescriptorRangeFromValue(Parsed(text)); }), std::make_pair(-8, std::string(message))) << text;
    }

    EXPECT_EQ(ConfTargetFromValue(UniValue(1), 1008), 1u);
    EXPECT_EQ(ConfTargetFromValue(UniValue(1008), 1008), 1008u);
    for (int bad : {0, 1009, -3}) {
        EXPECT_EQ(RpcErrorOf([&] { ConfTargetFromValue(UniValue(bad), 1008); }),
                  std::make_pair(-8, std::string("Invalid conf_target, must be between 1 and 1008")));
    }
}

TEST(RpcUtil, PublicKeys)
{
    EnsureEccStarted();
    ChainParamsGuard chain("main");
    const CKey key = KeyFromFill(7);
    const CPubKey pub = key.GetPubKey();
    const std::string hex = BytesToHex(Span<const unsigned char>(pub.begin(), pub.size()));
    EXPECT_EQ(PubKeyFromHex(hex), pub);
    std::string not_on_curve = "02" + std::string(64, '0');
    for (const std::string& text : {std::string("zz"), hex.substr(0, 64), not_on_curve, std::string("04") + hex.substr(2)}) {
        EXPECT_EQ(RpcErrorOf([&] { PubKeyFromHex(text); }), std::make_pair(-5, "Invalid public key: " + text)) << text;
    }

    FillableSigningProvider provider;
    provider.AddKey(key);
    const std::string address = DestinationToString(PKHash(pub));
    EXPECT_EQ(PubKeyForAddress(provider, address), pub);
    const std::string unknown = DestinationToString(PKHash(KeyFromFill(8).GetPubKey()));
    EXPECT_EQ(RpcErrorOf([&] { PubKeyForAddress(provider, unknown); }), std::make_pair(-5, "no full public key for address " + unknown));
    const std::string script = DestinationToString(ScriptHash(CScript() << 1));
    EXPECT_EQ(RpcErrorOf([&] { PubKeyForAddress(provider, script); }), std::make_pair(-5, script + " does not refer to a key"));
    EXPECT_EQ(RpcErrorOf([&] { PubKeyForAddress(provider, "nonsense"); }), std::make_pair(-5, std::string("Invalid address: nonsense")));
}

TEST(RpcUtil, MultisigDestinations)
{
    EnsureEccStarted();
    std::vector<CPubKey> keys;
    for (unsigned char i = 1; i <= 17; ++i) keys.push_back(KeyFromFill(i).GetPubKey());
    const std::vector<CPubKey> sixteen(keys.begin(), keys.begin() + 16);
    FillableSigningProvider provider;
    CScript script;
    const CTxDestination dest = BuildMultisigDestination(2, {keys[0], keys[1], keys[2]}, OutputType::BECH32, provider, script);
    EXPECT_TRUE(std::holds_alternative<WitnessV0ScriptHash>(dest));
    // 16 keys pass the count check; their script (547 bytes) then exceeds the size limit and stays in script_out.
    EXPECT_EQ(RpcErrorOf([&] { BuildMultisigDestination(1, sixteen, OutputType::LEGACY, provider, script); }),
              std::make_pair(-8, std::string("redeemScript exceeds size limit: 547 > 520")));
    EXPECT_EQ(script.size(), 547u);
    EXPECT_EQ(RpcErrorOf([&] { BuildMultisigDestination(2, keys, OutputType::BECH32, provider, script); }),
              std::make_pair(-8, std::string("Number of keys involved in the multisignature address creation > 16\nReduce the number")));
    EXPECT_EQ(RpcErrorOf([&] { BuildMultisigDestination(0, {}, OutputType::MWEB, provider, script); }),
              std::make_pair(-5, std::string("MWEB address type not supported for multi-sig")));
    EXPECT_EQ(RpcErrorOf([&] { BuildMultisigDestination(0, sixteen, OutputType::BECH32, provider, script); }),
              std::make_pair(-8, std::string("a multisignature address must require at least one key to redeem")));
    EXPECT_EQ(RpcErrorOf([&] { BuildMultisigDestination(3, {keys[0], keys[1]}, OutputType::BECH32, provider, script); }),
              std::make_pair(-8, std::string("not enough keys supplied (got 2 keys, but need at least 3 to redeem)")));

    // An uncompressed key makes the destination legacy whatever was asked.
    CKey uncompressed;
    const std::vector<unsigned char> secret(32, 9);
    uncompressed.Set(secret.begin(), secret.end(), false);
    const CTxDestination legacy = BuildMultisigDestination(1, {uncompressed.GetPubKey()}, OutputType::BECH32, provider, script);
    EXPECT_TRUE(std::holds_alternative<ScriptHash>(legacy));
    CScript stored;
    EXPECT_TRUE(provider.LookupScript(ScriptId(script), stored));

}

TEST(RpcUtil, DescriptorScanObjects)
{
    EnsureEccStarted();
    ChainParamsGuard chain("main");
    const CPubKey pub = KeyFromFill(3).GetPubKey();
    const std::string desc = "pkh(" + BytesToHex(Span<const unsigned char>(pub.begin(), pub.size())) + ")";
    FlatSigningProvider provider;
    EXPECT_EQ(ExpandDescriptorSpec(UniValue(desc), provider).size(), 1u);
    UniValue object(UniValue::VOBJ);
    object.pushKV("desc", desc);
    object.pushKV("range", Parsed("[0,5]")); // not ranged: only position 0
    EXPECT_EQ(ExpandDescriptorSpec(object, provider).size(), 1u);
    EXPECT_EQ(RpcErrorOf([&] { ExpandDescriptorSpec(Parsed(R"({"range":1})"), provider); }),
              std::make_pair(-8, std::string("Descriptor needs to be provided in scan object")));
    EXPECT_EQ(RpcErrorOf([&] { ExpandDescriptorSpec(UniValue(5), provider); }),
              std::make_pair(-8, std::string("Scan object needs to be either a string or an object")));
    EXPECT_EQ(RpcErrorOf([&] { ExpandDescriptorSpec(UniValue("pkh(nokey)"), provider); }).first, -5);
}

TEST(RpcUtil, AddressDetails)
{
    WitnessUnknown unknown;
    unknown.version = 16;
    unknown.length = 2;
    unknown.program[0] = 0xab;
    unknown.program[1] = 0xcd;
    const std::pair<CTxDestination, const char*> cases[] = {
        {CNoDestination(), "{}"},
        {PKHash(), R"({"isscript":false,"iswitness":false,"ismweb":false})"},
        {ScriptHash(), R"({"isscript":true,"iswitness":false,"ismweb":false})"},
        {WitnessV0KeyHash(), R"({"isscript":false,"iswitness":true,"witness_version":0,"witness_program":"0000000000000000000000000000000000000000","ismweb":false})"},
        {WitnessV0ScriptHash(), R"({"isscript":true,"iswitness":true,"witness_version":0,"witness_program":"0000000000000000000000000000000000000000000000000000000000000000","ismweb":false})"},
        {unknown, R"({"iswitness":true,"witness_version":16,"witness_program":"abcd","ismweb":false})"},
        {StealthAddress(), R"({"isscript":false,"iswitness":false,"ismweb":true})"},
    };
    for (const auto& [dest, json] : cases) EXPECT_EQ(AddressDetailsJson(dest).write(), json);
}

TEST(RpcUtil, TransactionErrors)
{
    const std::pair<TransactionError, int> codes[] = {
        {TransactionError::OK, -25}, {TransactionError::MISSING_INPUTS, -25}, {TransactionError::ALREADY_IN_CHAIN, -27},
        {TransactionError::P2P_DISABLED, -31}, {TransactionError::MEMPOOL_REJECTED, -26}, {TransactionError::MEMPOOL_ERROR, -25},
        {TransactionError::INVALID_PSBT, -8}, {TransactionError::PSBT_MISMATCH, -8}, {TransactionError::SIGHASH_MISMATCH, -22},
        {TransactionError::MAX_FEE_EXCEEDED, -25},
    };
    for (const auto& [error, code] : codes) {
        const UniValue obj = RpcErrorFromTxError(error);
        EXPECT_EQ(find_value(obj, "code").get_int(), code);
        EXPECT_EQ(find_value(obj, "message").get_str(), TransactionErrorString(error).original);
    }
    EXPECT_EQ(find_value(RpcErrorFromTxError(TransactionError::MEMPOOL_REJECTED), "message").get_str(),
              "Transaction rejected by AcceptToMemoryPool");
    EXPECT_EQ(find_value(RpcErrorFromTxError(TransactionError::OK, "own text"), "message").get_str(), "own text");
}

} // namespace
