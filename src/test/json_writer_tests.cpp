// The text writer gives the bytes UniValue writes for the tree the tree
// writer builds from the same calls.
#include <util/json_writer.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Both writers are driven by this one template, so a difference between the two results comes from
// a writer and not from the calls. The order matters: inside an object each Key is followed by
// exactly one value or one Begin/End pair.
template <typename Writer>
void WriteDocument(Writer& w, const std::vector<std::string>& strings)
{
    // The bytes start with 0x00 and are no palindrome, so the hex text shows whether a leading
    // zero is kept. ReversedHex turns round whole bytes: 0x01 stays "01" and does not become "10".
    const std::vector<unsigned char> bytes{0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
    UniValue nested(UniValue::VOBJ);
    nested.pushKV("k", UniValue(UniValue::VARR));
    nested.pushKV("s", "a\"b");

    w.BeginObject();
    w.Key("empty_object").BeginObject();
    w.EndObject();
    w.Key("empty_array").BeginArray();
    w.EndArray();
    w.Key("strings").BeginArray();
    for (const std::string& s : strings) w.String(s);
    w.EndArray();
    w.Key("hex").Hex(bytes);
    w.Key("reversed").ReversedHex(bytes);
    w.Key("no_bytes").Hex({});
    w.Key("ints").BeginArray();
    for (const int64_t n : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) w.Int(n);
    // 2^64 - 1 does not fit in int64_t, so it has to go through UInt.
    w.UInt(std::numeric_limits<uint64_t>::max());
    w.Number("-0.00000001");
    w.EndArray();
    w.Key("reals").BeginArray();
    for (const double d : {0.0, 1.5, 4.656542373906925e-10, 1e300, -2.5e-8, 1234567.0, 0.1}) w.Real(d);
    w.EndArray();
    w.Key("flags").BeginArray();
    w.Bool(true);
    w.Bool(false);
    w.EndArray();
    w.Key("nested").BeginArray();
    w.BeginObject();
    w.Key("deeper").BeginArray();
    w.BeginArray();
    w.EndArray();
    w.Value(nested);
    w.EndArray();
    w.EndObject();
    w.Value(NullUniValue);
    w.EndArray();
    w.Key("after").String("last");
    w.EndObject();
}

TEST(JsonWriter, TextEqualsTheTreeWritten)
{
    // The zero byte is added through std::string(1, '\0') because a string made from a literal
    // would end at that byte.
    std::vector<std::string> strings{"", "plain text 0x12 [ALL]", "quote\" back\\ slash/", std::string(1, '\0') + "nul",
                                     "caf\xc3\xa9", "\x7f", "tab\tnew\nline"};
    // Every single byte, so the writer's unchanged-text test agrees with the library's escaping.
    for (int b = 0; b < 256; ++b) strings.emplace_back(1, char(b));

    std::string text;
    JsonTextWriter text_writer(text);
    WriteDocument(text_writer, strings);
    UniValue tree;
    JsonTreeWriter tree_writer(tree);
    WriteDocument(tree_writer, strings);

    EXPECT_EQ(text, tree.write());
    // Two writers that drop the same value would still give equal texts, so the tree is also
    // compared with fixed results.
    EXPECT_EQ(tree["strings"].size(), strings.size());
    EXPECT_EQ(tree["hex"].get_str(), "00017f80abff");
    EXPECT_EQ(tree["reversed"].get_str(), "ffab807f0100");
    EXPECT_NE(text.find(R"("empty_object":{},"empty_array":[],)"), std::string::npos);
}

TEST(JsonWriter, TreeWriterAddsToAGivenObjectOrArray)
{
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("before", 1);
    JsonTreeWriter into_obj(obj);
    into_obj.Key("added").Int(2);
    into_obj.Key("before").Int(3); // as pushKV: replaces
    EXPECT_EQ(obj.write(), R"({"before":3,"added":2})");

    UniValue arr(UniValue::VARR);
    JsonTreeWriter into_arr(arr);
    into_arr.String("x");
    // The new object becomes the array's second element, and the Key below applies to it, not to
    // the root.
    into_arr.BeginObject();
    into_arr.Key("k").Bool(true);
    into_arr.EndObject();
    EXPECT_EQ(arr.write(), R"(["x",{"k":true}])");
}

} // namespace
