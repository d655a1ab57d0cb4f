#include <rpc/util.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

/** The (code, message) of the error object a call throws. */
std::pair<int, std::string> ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UniValue& error) {
        return {find_value(error, "code").get_int(), find_value(error, "message").get_str()};
    }
    return {0, ""};
}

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
        EXPECT_EQ(ErrorOf([&] { ParseAmountValue(value); }), std::make_pair(-3, message)) << value.write();
    }
}

TEST(RpcUtil, HexAndHashes)
{
    EXPECT_EQ(HexBytesFromValue(UniValue("00ff"), "data"), (std::vector<unsigned char>{0x00, 0xff}));
    EXPECT_EQ(ErrorOf([] { HexBytesFromValue(UniValue("0"), "data"); }), std::make_pair(-8, std::string("data must be hexadecimal string (not '0')")));
    EXPECT_EQ(ErrorOf([] { HexBytesFromValue(UniValue(5), "data"); }), std::make_pair(-8, std::string("data must be hexadecimal string (not '')")));

    const std::string hex = "00000000000000000000000000000000000000000000000000000000000000ab";
    EXPECT_EQ(HashFromObjectKey(Parsed("{\"txid\":\"" + hex + "\"}"), "txid").ToHexText(), hex);
    EXPECT_EQ(ErrorOf([] { HashFromValue(UniValue("abc"), "txid"); }),
              std::make_pair(-8, std::string("txid must be of length 64 (not 3, for 'abc')")));
    const std::string bad(64, 'z');
    EXPECT_EQ(ErrorOf([&] { HashFromValue(UniValue(bad), "txid"); }),
              std::make_pair(-8, "txid must be hexadecimal string (not '" + bad + "')"));
}

TEST(RpcUtil, CheckObjectKeyTypes)
{
    const std::map<std::string, ExpectedJsonType> types{{"b", UniValue::VNUM}, {"a", UniValue::VSTR}, {"c", ExpectedJsonType()}};
    EXPECT_EQ(ErrorOf([&] { CheckObjectKeyTypes(Parsed("{\"a\":\"x\",\"b\":1,\"c\":null}"), types); }), std::make_pair(-3, std::string("Missing c")));
    EXPECT_EQ(ErrorOf([&] { CheckObjectKeyTypes(Parsed("{\"a\":1,\"b\":\"x\",\"c\":1}"), types); }),
              std::make_pair(-3, std::string("Expected type string for a, got number")));
    EXPECT_EQ(ErrorOf([&] { CheckObjectKeyTypes(Parsed("{\"a\":\"x\"}"), types, true); }), std::make_pair(0, std::string()));
    EXPECT_EQ(ErrorOf([&] { CheckObjectKeyTypes(Parsed("{\"a\":\"x\",\"b\":1,\"c\":[],\"z\":1}"), types, false, true); }),
              std::make_pair(-3, std::string("Unexpected key z")));
    EXPECT_EQ(ErrorOf([] { CheckArgType(UniValue(1), UniValue::VSTR); }), std::make_pair(-3, std::string("Expected type string, got number")));
}

} // namespace
