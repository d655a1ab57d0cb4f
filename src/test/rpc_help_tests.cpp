#include <rpc/util.h>

#include <util/check.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Type = RPCArg::Type;
using Optional = RPCArg::Optional;
using RType = RPCResult::Type;

UniValue NoHandler(const RPCHelpMan&, const JSONRPCRequest&) { return NullUniValue; }

RPCHelpMan Sample()
{
    return RPCHelpMan{"sample",
        "\nShows one sample.\n",
        {
            {"txid", Type::HEX_TEXT, Optional::REQUIRED, "The transaction id"},
            {"verbose", Type::BOOLEAN, "false", "Also show the inputs\nand outputs"},
            {"options", Type::OBJ, Optional::OPTIONAL_MARKED, "",
                {
                    {"conf_target", Type::NUMBER, "6", "Confirmation target"},
                    {"mode", Type::TEXT, Optional::OPTIONAL_UNMARKED, "Estimate mode"},
                }},
        },
        RPCResult{RType::OBJ, "", "",
            {
                {RType::HEX_TEXT, "hex", "The serialized data"},
                {RType::EPOCH_TIME, "time", /*optional=*/true, "Seen time"},
                {RType::ARR, "vin", "",
                    {
                        {RType::NUMBER, "", "An index"},
                    }},
                {RType::ELIDED, "", "Further fields"},
            }},
        RPCExampleText{CliHelpExample("sample", "\"ab12\" true")},
        NoHandler};
}

TEST(RpcHelp, SampleByteForByte)
{
    const std::string expected = R"HELP(sample "txid" ( verbose {"conf_target":n,"mode":"str"} )

Shows one sample.

Arguments:
1. txid                     (string, required) The transaction id
2. verbose                  (boolean, optional, default=false) Also show the inputs
                            and outputs
3. options                  (json object, optional)
     {
       "conf_target": n,    (numeric, optional, default=6) Confirmation target
       "mode": "str",       (string) Estimate mode
     }

Result:
{                   (json object)
  "hex" : "hex",    (string) The serialized data
  "time" : xxx,     (numeric, optional) Seen time
  "vin" : [         (json array)
    n,              (numeric) An index
    ...
  ],
  ...               Further fields
}

Examples:
> vorn-cli sample "ab12" true
)HELP";
    EXPECT_EQ(Sample().RenderHelp(), expected);
}

std::string Usage(std::vector<RPCArg> args)
{
    const std::string help = RPCHelpMan{"cmd", "", std::move(args), RPCResult{RType::JSON_NULL, "", ""}, RPCExampleText{""}, NoHandler}.RenderHelp();
    return help.substr(0, help.find('\n'));
}

TEST(RpcHelp, UsageLineRules)
{
    EXPECT_EQ(Usage({}), "cmd");
    EXPECT_EQ(Usage({{"a", Type::NUMBER, Optional::OPTIONAL_MARKED, ""}, {"b", Type::NUMBER, "1", ""}}), "cmd ( a b )");
    EXPECT_EQ(Usage({{"a", Type::NUMBER, Optional::OPTIONAL_MARKED, ""}, {"b", Type::TEXT, Optional::REQUIRED, ""}}), "cmd ( a ) \"b\"");
    EXPECT_EQ(Usage({{"a", Type::NUMBER, Optional::REQUIRED, ""}, {"b", Type::NUMBER, Optional::REQUIRED, ""},
                     {"c", Type::NUMBER, Optional::OPTIONAL_MARKED, "", "", {}, /*hidden=*/true}}),
              "cmd a b");
    EXPECT_EQ(Usage({{"a|b", Type::TEXT, Optional::REQUIRED, ""}}), "cmd \"a\"");
    EXPECT_EQ(Usage({{"o", Type::OBJ, Optional::REQUIRED, "", {{"k", Type::AMOUNT_VALUE, Optional::REQUIRED, ""}}, "ONELINE"}}), "cmd ONELINE");
    EXPECT_EQ(Usage({{"l", Type::ARR, Optional::REQUIRED, "", {{"", Type::TEXT, Optional::REQUIRED, ""}}}}), "cmd [\"\",...]");
    EXPECT_EQ(Usage({{"f", Type::OBJ_FREE_KEYS, Optional::REQUIRED, ""}}), "cmd {,...}");
    EXPECT_EQ(Usage({{"r", Type::INDEX_RANGE, Optional::REQUIRED, ""}}), "cmd r");
}

std::string Arguments(std::vector<RPCArg> args)
{
    const std::string help = RPCHelpMan{"cmd", "", std::move(args), RPCResult{RType::JSON_NULL, "", ""}, RPCExampleText{""}, NoHandler}.RenderHelp();
    const size_t begin = help.find("\nArguments:\n");
    if (begin == std::string::npos) return "";
    return help.substr(begin + 12, help.find("\nResult:\n") - begin - 12);
}

TEST(RpcHelp, ArgumentBlockRules)
{
    // No arguments, or a hidden first one: no block at all.
    EXPECT_EQ(Arguments({}), "");
    EXPECT_EQ(Arguments({{"h", Type::NUMBER, Optional::OPTIONAL_MARKED, "", "", {}, true}}), "");
    // A hidden argument ends the block; an alias shows its primary name.
    EXPECT_EQ(Arguments({{"a|b", Type::NUMBER, Optional::REQUIRED, "x"}, {"h", Type::NUMBER, Optional::OPTIONAL_MARKED, "", "", {}, true},
                         {"c", Type::NUMBER, Optional::OPTIONAL_MARKED, ""}}),
              "1. a    (numeric, required) x\n");
    // The one-line description stays out of the nested lines; type texts replace member shape and type word.
    EXPECT_EQ(Arguments({{"o", Type::OBJ, Optional::REQUIRED, "", {{"k", Type::AMOUNT_VALUE, Optional::OPTIONAL_UNMARKED, "d", "", {"\"x\"", "special"}}}, "ONE"}}),
              "1. o                (json object, required)\n"
              "     {\n"
              "       \"k\": \"x\",    (special) d\n"
              "     }\n");
    // Arrays always close with "..." and free-key objects list "..." after their members.
    EXPECT_EQ(Arguments({{"l", Type::ARR, Optional::REQUIRED, "", {{"", Type::HEX_TEXT, Optional::OPTIONAL_MARKED, ""}}},
                         {"f", Type::OBJ_FREE_KEYS, "{}", "free"}}),
              "1. l          (json array, required)\n"
              "     [\n"
              "       \"\",    (string, optional)\n"
              "       ...\n"
              "     ]\n"
              "2. f          (json object, optional, default={}) free\n"
              "     {\n"
              "       ...\n"
              "     }\n");
    // A description ending in a newline leaves a line of pad spaces.
    EXPECT_EQ(Arguments({{"a", Type::NUMBER, Optional::REQUIRED, "one\n  two\n"}}),
              "1. a    (numeric, required) one\n"
              "        two\n"
              "        \n");
}

std::string Results(RPCResultList results)
{
    const std::string help = RPCHelpMan{"cmd", "", {}, std::move(results), RPCExampleText{""}, NoHandler}.RenderHelp();
    return help.substr(help.find('\n') + 1);
}

TEST(RpcHelp, ResultRules)
{
    EXPECT_EQ(Results(RPCResult{RType::OBJ_DYNAMIC_KEYS, "", "d", {{RType::BOOLEAN, "k", ""}, {RType::ELIDED, "", "more"}}}),
              "\nResult:\n"
              "{                      (json object) d\n"
              "  \"k\" : true|false,    (boolean)\n"
              "  ...                  more\n"
              "}\n");
    EXPECT_EQ(Results(RPCResult{RType::OBJ_DYNAMIC_KEYS, "", "", {{RType::AMOUNT_NUMBER, "k", ""}}}),
              "\nResult:\n"
              "{             (json object)\n"
              "  \"k\" : n,    (numeric)\n"
              "  ...\n"
              "}\n");
    EXPECT_EQ(Results(RPCResult{RType::ARR_FIXED_LENGTH, "", "", {{RType::TEXT, "", "a"}, {RType::JSON_NULL, "", "b"}}}),
              "\nResult:\n"
              "[           (json array)\n"
              "  \"str\",    (string) a\n"
              "  null      (json null) b\n"
              "]\n");
    EXPECT_EQ(Results(std::vector<RPCResult>{{"verbose=0", RType::HEX_TEXT, "", "raw"},
                                            {"verbose=1", RType::ARR, "", "", {{RType::ELIDED, "", ""}}}}),
              "\nResult (verbose=0):\n"
              "\"hex\"    (string) raw\n"
              "\nResult (verbose=1):\n"
              // the width counts the comma that the closing element then loses
              "[         (json array)\n"
              "  ...\n"
              "]\n");
}

TEST(RpcHelp, DefinitionChecks)
{
    const auto with_args = [](std::vector<RPCArg> args) {
        return RPCHelpMan{"cmd", "", std::move(args), RPCResult{RType::JSON_NULL, "", ""}, RPCExampleText{""}, NoHandler};
    };
    EXPECT_THROW(with_args({{"a", Type::NUMBER, Optional::REQUIRED, ""}, {"b|a", Type::NUMBER, Optional::REQUIRED, ""}}), NonFatalCheckError);
    EXPECT_THROW(with_args({{"a||b", Type::NUMBER, Optional::REQUIRED, ""}, {"", Type::NUMBER, Optional::REQUIRED, ""}}), NonFatalCheckError);
    EXPECT_THROW((RPCArg{"a", Type::OBJ, Optional::REQUIRED, ""}), NonFatalCheckError);
    EXPECT_THROW((RPCArg{"a", Type::TEXT, Optional::REQUIRED, "", {{"x", Type::TEXT, Optional::REQUIRED, ""}}}), NonFatalCheckError);
    EXPECT_THROW((RPCResult{RType::OBJ, "", ""}), NonFatalCheckError);
    EXPECT_THROW((RPCResult{RType::TEXT, "", "", {{RType::TEXT, "", ""}}}), NonFatalCheckError);
    EXPECT_THROW((RPCResult{"", RType::TEXT, "", ""}), NonFatalCheckError);
    // An object member of an object argument has no usage shape.
    const RPCHelpMan nested = with_args({{"o", Type::OBJ, Optional::REQUIRED, "", {{"p", Type::OBJ, Optional::REQUIRED, "", {{"x", Type::NUMBER, Optional::REQUIRED, ""}}}}}});
    EXPECT_THROW(nested.RenderHelp(), NonFatalCheckError);
    // Type texts with one entry: the lookup of the second fails.
    EXPECT_THROW((RPCArg{"a", Type::TEXT, Optional::REQUIRED, "", "", {"x"}}.DescribeForHelp()), std::out_of_range);
}

TEST(RpcHelp, ArgumentCountAndNames)
{
    const RPCHelpMan man{"cmd", "",
        {
            {"a", Type::NUMBER, Optional::OPTIONAL_MARKED, ""},
            {"b|c", Type::NUMBER, Optional::REQUIRED, ""},
            {"h", Type::NUMBER, Optional::OPTIONAL_MARKED, "", "", {}, /*hidden=*/true},
        },
        RPCResult{RType::NUMBER, "", ""}, RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue { return static_cast<int>(request.m_params.size()); }};
    EXPECT_FALSE(man.AcceptsArgCount(1));
    EXPECT_TRUE(man.AcceptsArgCount(2));
    EXPECT_TRUE(man.AcceptsArgCount(3));
    EXPECT_FALSE(man.AcceptsArgCount(4));
    EXPECT_EQ(man.GetArgNames(), (std::vector<std::string>{"a", "b|c", "h"}));

    util::Ref context;
    JSONRPCRequest request(context);
    request.m_params.setArray();
    request.m_params.push_back(1);
    request.m_params.push_back(2);
    EXPECT_EQ(man.Invoke(request).get_int(), 2);
    request.m_help = true;
    try {
        man.Invoke(request);
        ADD_FAILURE() << "no help";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), man.RenderHelp());
    }
}

TEST(RpcHelp, Examples)
{
    EXPECT_EQ(CliHelpExample("uptime", ""), "> vorn-cli uptime \n");
    EXPECT_EQ(JsonRpcHelpExample("getblock", "\"00\", 1"),
              "> curl --user myusername --data-binary '{\"jsonrpc\": \"1.0\", \"id\": \"curltest\", \"method\": \"getblock\", "
              "\"params\": [\"00\", 1]}' -H 'content-type: text/plain;' http://127.0.0.1:26065/\n");
    EXPECT_EQ(RPCExampleText{""}.RenderExamples(), "");
}

} // namespace
