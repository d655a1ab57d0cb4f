/*
 * Uses tables of input strings to check how the text forms of peer permissions turn into flags
 * plus a subnet or a service, and which error text a bad input gives. ParseFlags cuts the
 * permission list off at the first '@' and reports where the rest begins, and the two TryParse
 * tables pin down the outcome for whole strings. The last test works on the bit set itself, where
 * one flag may hold several bits.
 */
#include <net_permissions.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives the raw bits, so that combinations without a name of their own, such as 0x58, can be
// compared with a literal.
uint32_t Bits(NetPermissionFlag f) { return uint32_t(f); }

// Without an '@' just the implicit bit 0x80000000 is set, while an '@' preceded by nothing or only
// commas gives no flag. Names add up: bloom 0x2 and relay 0x8 make 0xA, and noban 0x50 with
// mempool 0x20 makes 0x70, the empty name in between being skipped.
TEST(net_permissions_tests, WhitelistTable)
{
    const struct {
        std::string text;
        bool ok;
        uint32_t flags;
        std::string subnet_or_error;
    } cases[] = {
        {"1.2.3.4", true, 0x80000000, "1.2.3.4/32"},
        {"noban@1.2.3.0/24", true, 0x50, "1.2.3.0/24"},
        {"@1.2.3.4", true, 0x0, "1.2.3.4/32"},
        {",,@1.2.3.4", true, 0x0, "1.2.3.4/32"},
        {"bloom,relay@1.2.3.4", true, 0xA, "1.2.3.4/32"},
        {"all@1.2.3.4", true, 0xFE, "1.2.3.4/32"},
        {"noban,,mempool@1.2.3.4", true, 0x70, "1.2.3.4/32"},
        {"forcerelay,download,addr,bloomfilter@::1", true, 0xCE, "::1/128"},
        {"mempool@1.2.3.0/255.255.255.0", true, 0x20, "1.2.3.0/24"},
        {"NoBan@1.2.3.4", false, 0, "Invalid P2P permission: 'NoBan'"},
        {" noban@1.2.3.4", false, 0, "Invalid P2P permission: ' noban'"},
        {"noban,bogus@1.2.3.4", false, 0, "Invalid P2P permission: 'bogus'"},
        {"noban@1.2.3.4/33", false, 0, "Invalid netmask specified in -whitelist: '1.2.3.4/33'"},
        {"noban@localhost", false, 0, "Invalid netmask specified in -whitelist: 'localhost'"},
        {"relay@1.2.3.4@5", false, 0, "Invalid netmask specified in -whitelist: '1.2.3.4@5'"},
        {"", false, 0, "Invalid netmask specified in -whitelist: ''"},
    };
    for (const auto& c : cases) {
        NetWhitelistRule rule;
        // Filled beforehand, so that the check after a successful parse proves the old text was
        // cleared.
        bilingual_str error{"stale", "stale"};
        const bool ok = NetWhitelistRule::TryParse(c.text, rule, error);
        ASSERT_EQ(ok, c.ok) << c.text;
        if (ok) {
            EXPECT_EQ(Bits(rule.m_flags), c.flags) << c.text;
            EXPECT_EQ(rule.m_subnet.ToString(), c.subnet_or_error) << c.text;
            EXPECT_TRUE(error.empty()) << c.text;
        } else {
            EXPECT_EQ(error.original, c.subnet_or_error) << c.text;
        }
    }
}

// A whitebind entry must be a numeric address with a port; a host name is refused even when a port
// follows.
TEST(net_permissions_tests, WhitebindTable)
{
    const struct {
        std::string text;
        bool ok;
        uint32_t flags;
        std::string service_or_error;
    } cases[] = {
        {"noban@1.2.3.4:9000", true, 0x50, "1.2.3.4:9000"},
        {"[::1]:9000", true, 0x80000000, "[::1]:9000"},
        {"relay@[::1]:9000", true, 0x8, "[::1]:9000"},
        {"1.2.3.4", false, 0, "Need to specify a port with -whitebind: '1.2.3.4'"},
        {"noban@1.2.3.4", false, 0, "Need to specify a port with -whitebind: '1.2.3.4'"},
        {"noban@localhost:9000", false, 0, "Cannot resolve -whitebind address: 'localhost:9000'"},
        {"noban@example.invalid:9000", false, 0, "Cannot resolve -whitebind address: 'example.invalid:9000'"},
        {"nobam@1.2.3.4:9000", false, 0, "Invalid P2P permission: 'nobam'"},
    };
    for (const auto& c : cases) {
        NetWhitebindRule rule;
        bilingual_str error;
        const bool ok = NetWhitebindRule::TryParse(c.text, rule, error);
        ASSERT_EQ(ok, c.ok) << c.text;
        if (ok) {
            EXPECT_EQ(Bits(rule.m_flags), c.flags) << c.text;
            EXPECT_EQ(rule.m_service.AsString(), c.service_or_error) << c.text;
        } else {
            EXPECT_EQ(error.original, c.service_or_error) << c.text;
        }
    }
}

TEST(net_permissions_tests, ParseFlagsOffset)
{
    NetPermissionFlag flags;
    // Neither input yields 99, so the zero below must have been written by the call.
    size_t offset = 99;
    bilingual_str error;
    ASSERT_TRUE(NetPermissionSet::ParseFlags("1.2.3.4", flags, offset, error));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(flags, NetPermissionFlag::Implicit);
    ASSERT_TRUE(NetPermissionSet::ParseFlags("noban,relay@host@x", flags, offset, error));
    // The rest starts at 5 + 1 + 5 + 1 = 12, after the first '@'; the second one stays in it. 0x50
    // and 0x8 make 0x58.
    EXPECT_EQ(offset, 12u);
    EXPECT_EQ(Bits(flags), 0x58u);
}

TEST(net_permissions_tests, FlagNamesAndTests)
{
    EXPECT_EQ(NetPermissionSet::FlagNames(NetPermissionFlag::All),
              (std::vector<std::string>{"bloomfilter", "noban", "forcerelay", "relay", "mempool", "download", "addr"}));
    EXPECT_TRUE(NetPermissionSet::FlagNames(NetPermissionFlag::Implicit).empty());
    EXPECT_TRUE(NetPermissionSet::FlagNames(NetPermissionFlag(0x10)).empty()); // bit 4 alone is not noban
    EXPECT_EQ(NetPermissionSet::FlagNames(NetPermissionFlag::NoBan), (std::vector<std::string>{"noban", "download"}));
    EXPECT_EQ(NetPermissionSet::FlagNames(NetPermissionFlag::ForceRelay), (std::vector<std::string>{"forcerelay", "relay"}));

    NetPermissionFlag f = NetPermissionFlag::None;
    // NoBan is 0x50 and contains Download, 0x40. HasFlag wants all bits of a flag, so clearing
    // Download leaves 0x10 and NoBan no longer holds.
    NetPermissionSet::AddFlag(f, NetPermissionFlag::NoBan);
    EXPECT_TRUE(NetPermissionSet::HasFlag(f, NetPermissionFlag::Download));
    NetPermissionSet::ClearFlag(f, NetPermissionFlag::Download);
    EXPECT_FALSE(NetPermissionSet::HasFlag(f, NetPermissionFlag::NoBan));
    EXPECT_EQ(Bits(f), 0x10u);

    const std::vector<std::string>& docs = NetPermissionDocs();
    ASSERT_EQ(docs.size(), 7u);
    EXPECT_EQ(docs.front(), "bloomfilter (allow requesting BIP37 filtered blocks and transactions)");
    EXPECT_EQ(docs.back().substr(0, 5), "addr ");
}

} // namespace
