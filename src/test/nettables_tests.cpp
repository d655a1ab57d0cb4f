/*
 * Pins the help texts, enum values, default strings and block filter names that other code or
 * users depend on, by comparing them with literals. The tests share no state, and the list checks
 * assert the size before looking at single entries.
 */
#include <blockfilter.h>
#include <net_permissions.h>
#include <node/connection_types.h>
#include <torcontrol.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(nettables_tests, ConnectionTypeHelp)
{
    ASSERT_EQ(CONNECTION_TYPE_HELP.size(), 6u);
    EXPECT_EQ(CONNECTION_TYPE_HELP.front(), "outbound-full-relay (default automatic connections)");
    EXPECT_EQ(CONNECTION_TYPE_HELP[2], "inbound (initiated by the peer)");
    EXPECT_EQ(CONNECTION_TYPE_HELP.back(), "feeler (short-lived automatic connection for testing addresses)");
    // The values are fixed: they are not the help order.
    EXPECT_EQ(int(ConnectionType::INBOUND), 0);
    // Inbound is 0 but stands third in the help, and feeler is 3 but stands last, so a value must
    // not be used as an index into the help list.
    EXPECT_EQ(int(ConnectionType::FEELER), 3);
    EXPECT_EQ(int(ConnectionType::ADDR_FETCH), 5);
}

TEST(nettables_tests, PermissionHelpOrder)
{
    ASSERT_EQ(NET_PERMISSION_HELP.size(), 7u);
    EXPECT_EQ(NET_PERMISSION_HELP.front(), "bloomfilter (allow requesting BIP37 filtered blocks and transactions)");
    EXPECT_EQ(NET_PERMISSION_HELP.back(),
              "addr (responses to GETADDR avoid hitting the cache and contain random records with the most up-to-date info)");
}

TEST(nettables_tests, TorDefaults)
{
    EXPECT_EQ(TOR_CONTROL_DEFAULT_TARGET, "127.0.0.1:9051");
    // Both strings are HMAC keys of Tor's SAFECOOKIE handshake and must match Tor's byte for byte,
    // or authentication fails.
    EXPECT_EQ(TOR_SAFECOOKIE_SERVER_KEY, "Tor safe cookie authentication server-to-controller hash");
    EXPECT_EQ(TOR_SAFECOOKIE_CLIENT_KEY, "Tor safe cookie authentication controller-to-server hash");
}

TEST(nettables_tests, BlockFilterNames)
{
    EXPECT_EQ(BlockFilterTypeToName(BlockFilterType::BASIC), "basic");
    // A value without a name gives an empty string instead of an error.
    EXPECT_EQ(BlockFilterTypeToName(BlockFilterType(1)), "");
    EXPECT_EQ(BlockFilterTypeToName(BlockFilterType::INVALID), "");

    BlockFilterType type = BlockFilterType::INVALID;
    EXPECT_TRUE(BlockFilterTypeFromName("basic", type));
    EXPECT_EQ(type, BlockFilterType::BASIC);
    for (const char* name : {"Basic", "basic ", "", "BASIC"}) {
        // Reset in each round to show that a failed lookup leaves the output unchanged. Names must
        // match exactly, including case and trailing spaces.
        type = BlockFilterType::INVALID;
        EXPECT_FALSE(BlockFilterTypeFromName(name, type)) << name;
        EXPECT_EQ(type, BlockFilterType::INVALID) << name;
    }
    EXPECT_EQ(KnownBlockFilterTypes(), std::set<BlockFilterType>{BlockFilterType::BASIC});
    EXPECT_EQ(BlockFilterTypeListText(), "basic");
}

} // namespace
