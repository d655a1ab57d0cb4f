#include <script/descriptor.h>
#include <util/string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Span<const char> SpanOf(const std::string& s) { return Span<const char>(s.data(), s.size()); }

struct ChecksumCase {
    std::string text;
    bool require;
    bool ok;
    std::string error;
};

TEST(DescriptorChecksumTest, VerifyTable)
{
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
        const Span<const char> before = sp;
        std::string error = "untouched";
        std::string checksum = "untouched";
        const bool ok = VerifyDescriptorChecksum(sp, c.require, error, &checksum);
        ASSERT_EQ(ok, c.ok) << c.text << " " << error;
        if (ok) {
            EXPECT_EQ(error, "untouched");
            const std::string body = c.text.substr(0, c.text.find('#'));
            EXPECT_EQ(std::string(sp.begin(), sp.end()), body);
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
    EXPECT_EQ(ComputeDescriptorChecksum(SpanOf(std::string("raw(\x80)"))), "");
    EXPECT_EQ(ComputeDescriptorChecksum(SpanOf(std::string("a\0b", 3))), "");

    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)"), "89f8spxm");
    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)#89f8spxm"), "89f8spxm");
    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)#89f8spxn"), "");
    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)#"), "");
}

TEST(DescriptorKeyPathTest, ParseSteps)
{
    constexpr uint32_t H = 0x80000000;
    struct Case {
        std::string text; // pieces after a leading key, joined by '/'
        bool ok;
        std::vector<uint32_t> path;
        std::string error;
    };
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

    CExtPubKey a;
    a.nDepth = 1;
    a.nChild = 7;
    CExtPubKey b;
    b.nDepth = 2;
    b.nChild = 9;

    cache.StoreDerivedXpub(3, 10, a);
    const auto derived = cache.DerivedXpubs();
    ASSERT_EQ(derived.size(), 1u);
    ASSERT_EQ(derived.at(3).size(), 1u);

    CExtPubKey out = b;
    EXPECT_FALSE(cache.LookupDerivedXpub(3, 11, out));
    EXPECT_EQ(out, b);
    EXPECT_FALSE(cache.LookupDerivedXpub(4, 10, out));
    ASSERT_TRUE(cache.LookupDerivedXpub(3, 10, out));
    EXPECT_EQ(out, a);

    const auto parents_before = cache.ParentXpubs();
    cache.StoreParentXpub(0, a);
    cache.StoreParentXpub(0, b); // overwrite keeps the last value
    EXPECT_TRUE(parents_before.empty());
    ASSERT_TRUE(cache.LookupParentXpub(0, out));
    EXPECT_EQ(out, b);
    EXPECT_FALSE(cache.LookupParentXpub(1, out));
}

} // namespace
