#include <rpc/client.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Positional(const std::string& command, const std::vector<std::string>& args)
{
    return ConvertPositionalArgs(command, args).write();
}

std::string Named(const std::string& command, const std::vector<std::string>& args)
{
    return ConvertNamedArgs(command, args).write();
}

std::string FailureOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(RpcClientConversion, PositionalTable)
{
    const std::tuple<std::string, std::vector<std::string>, std::string> cases[] = {
        {"getblock", {"00ff", "2"}, R"(["00ff",2])"},
        {"getblockhash", {"1000"}, "[1000]"},
        {"getblockheader", {"abcd", "true"}, R"(["abcd",true])"},
        {"echojson", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, R"([0,1,2,3,4,5,6,7,8,9,"10"])"},
        {"notacommand", {"5", "true"}, R"(["5","true"])"},
        {"getblockhash", {"\"text\""}, R"(["text"])"},
        {"getblockhash", {"null"}, "[null]"},
        {"sendmany", {"", R"({"a":1})"}, R"(["",{"a":1}])"},
        {"stop", {"1000"}, "[1000]"},
        {"GETBLOCKHASH", {"5"}, R"(["5"])"}, // exact, case-sensitive lookup
    };
    for (const auto& [command, args, expected] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Positional(command, args), expected);
    }
}

TEST(RpcClientConversion, PositionalFailures)
{
    for (const char* text : {"abc", "", "1,2", "[1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FailureOf([&] { Positional("getblockhash", {text}); }), std::string("Error parsing JSON: ") + text);
    }
}

TEST(RpcClientConversion, NamedTable)
{
    const std::tuple<std::string, std::vector<std::string>, std::string> cases[] = {
        {"getblock", {"blockhash=00", "verbose=true"}, R"({"blockhash":"00","verbose":true})"},
        {"getblock", {"verbosity=2"}, R"({"verbosity":2})"},
        {"echojson", {"arg9=1", "arg10=1"}, R"({"arg9":1,"arg10":"1"})"},
        {"getblockhash", {"height=1", "x=2", "height=3"}, R"({"height":3,"x":"2"})"},
        {"getblockhash", {"label="}, R"({"label":""})"},
        {"getblockhash", {"label=a=b=c"}, R"({"label":"a=b=c"})"},
    };
    for (const auto& [command, args, expected] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Named(command, args), expected);
    }
    EXPECT_EQ(FailureOf([] { Named("getblockhash", {"height="}); }), "Error parsing JSON: ");
    EXPECT_EQ(FailureOf([] { Named("getblockhash", {"height"}); }),
              "No '=' in named argument 'height', this needs to be present for every argument (even if it is empty)");
}

TEST(RpcClientConversion, TablePairsPositionsWithNames)
{
    EXPECT_TRUE(ConvertsParamPosition("getblock", 1));
    EXPECT_TRUE(ConvertsParamName("getblock", "verbosity"));
    EXPECT_TRUE(ConvertsParamName("getblock", "verbose"));
    EXPECT_FALSE(ConvertsParamPosition("getblock", 0));
    EXPECT_TRUE(ConvertsParamPosition("sendtoaddress", 10));
    EXPECT_FALSE(ConvertsParamPosition("sendtoaddress", 7));
    EXPECT_TRUE(ConvertsParamName("addpeeraddress", "port"));
    EXPECT_FALSE(ConvertsParamName("addpeeraddress", "address"));
}

} // namespace
