/*
 * Pins down the peer-to-peer message layer: header bytes, message names, inventory entries and
 * service flags. Objects are serialized to hex and compared with literal bytes, or asked for their
 * text and compared with fixed strings. Broken preconditions are checked with death tests, unknown
 * inventory types with exceptions. The tests stand alone, except that the desirable-services test
 * changes a process-wide setting and puts it back.
 */
#include <protocol.h>
#include <streams.h>
#include <util/strencodings.h>
#include <version.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const CMessageHeader::MessageStartChars START{0xfb, 0xc0, 0xb6, 0xdb};

// Goes through the type's own stream operator, so callers compare wire bytes and not field values.
template <typename T>
std::string HexOf(const T& obj, int version = PROTOCOL_VERSION)
{
    CDataStream ss(STREAM_TYPE_NETWORK, version);
    ss << obj;
    return BytesToHex(MakeUCharSpan(ss));
}

// Writes the field directly, past the constructor, so a test can place bytes after a NUL. The
// array reference makes the compiler insist on exactly COMMAND_SIZE bytes, which the copy relies
// on.
CMessageHeader HeaderWithCommand(const char (&raw)[CMessageHeader::COMMAND_SIZE])
{
    CMessageHeader h;
    std::memcpy(h.pchCommand, raw, CMessageHeader::COMMAND_SIZE);
    return h;
}

TEST(protocol_tests, HeaderBytes)
{
    CMessageHeader h(START, NetMsgType::VERSION, 100);
    // Four start bytes, the name padded with NULs to 12 bytes, the size in little-endian order
    // (100 = 0x64) and four checksum bytes, still zero: 24 bytes together.
    EXPECT_EQ(HexOf(h), "fbc0b6db" "76657273696f6e0000000000" "64000000" "00000000");
    EXPECT_EQ(h.CommandText(), "version");

    // A 12-character name fills the field without a terminating NUL.
    CMessageHeader full(START, NetMsgType::GETMWEBUTXOS, 0);
    EXPECT_EQ(HexOf(full).substr(8, 24), BytesToHex(MakeUCharSpan(std::string("getmwebutxos"))));
    EXPECT_EQ(full.CommandText(), "getmwebutxos");

    CDataStream ss(DecodeHexString(HexOf(h)), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    CMessageHeader back;
    ss >> back;
    EXPECT_EQ(back.CommandText(), "version");
    EXPECT_EQ(back.nMessageSize, 100u);
    EXPECT_EQ(back.pchMessageStart, START);

    CMessageHeader def;
    // An untouched header carries the largest 32-bit size, not zero.
    EXPECT_EQ(HexOf(def), "00000000" "000000000000000000000000" "ffffffff" "00000000");
}

TEST(protocol_tests, HeaderRefusesLongCommand)
{
    EXPECT_DEATH(CMessageHeader(START, "getmwebutxos1", 0), "");
}

TEST(protocol_tests, CommandPrintable)
{
    struct Case {
        char raw[CMessageHeader::COMMAND_SIZE];
        bool printable;
    };
    // Bytes left out of an initializer are zero, so in the 0x7f row NULs follow and the named byte
    // alone decides. The char(0x80) cast is needed where char is signed, as the value would not
    // fit.
    const Case cases[] = {
        {{'v', 'e', 'r', 'a', 'c', 'k'}, true},
        {{}, true},                                         // all NUL
        {{'v', 'e', 'r', 0, 'a', 'c', 'k'}, false},         // byte after the first NUL
        {{'v', 'e', 'r', 0x7f}, false},                     // DEL
        {{'v', 'e', 'r', char(0x80)}, false},               // high byte
        {{'v', 'e', 'r', 0x1f}, false},                     // control byte
        {{'g', 'e', 't', 'm', 'w', 'e', 'b', 'u', 't', 'x', 'o', 's'}, true},
        {{' ', '~'}, true},                                 // both printable ends
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HeaderWithCommand(c.raw).IsCommandPrintable(), c.printable) << HeaderWithCommand(c.raw).CommandText();
    }
}

TEST(protocol_tests, MessageTypeTable)
{
    const std::vector<std::string>& all = AllMessageTypes();
    // The count and the fixed positions pin the order of the table: a name inserted in the middle
    // fails here.
    ASSERT_EQ(all.size(), 38u);
    EXPECT_EQ(all.front(), "version");
    EXPECT_EQ(all[3], "addrv2");
    EXPECT_EQ(all[33], "wtxidrelay");
    EXPECT_EQ(all.back(), "mwebutxos");
    EXPECT_EQ(&AllMessageTypes(), &all);
    for (const std::string& name : all) EXPECT_LE(name.size(), CMessageHeader::COMMAND_SIZE) << name;
    EXPECT_STREQ(OTHER_MESSAGE_TYPE_BUCKET, "*other*");
}

TEST(protocol_tests, InvCommandTexts)
{
    // The high bits add prefixes to the base name: 0x60000002 is type 2 with 0x40000000 (witness)
    // and 0x20000000 (mweb) set, hence "mweb-witness-block".
    const struct {
        uint32_t type;
        const char* command;
    } cases[] = {
        {MSG_TX, "tx"},
        {MSG_BLOCK, "block"},
        {MSG_FILTERED_BLOCK, "merkleblock"},
        {MSG_CMPCT_BLOCK, "cmpctblock"},
        {MSG_WTX, "wtx"},
        {0x40000002, "witness-block"},
        {0x60000002, "mweb-witness-block"},
        {0x20000001, "mweb-tx"},
        {0x40000005, "witness-wtx"},
        {MSG_WITNESS_TX, "witness-tx"},
    };
    for (const auto& c : cases) EXPECT_EQ(CInv(c.type, uint256()).GetCommand(), c.command) << c.type;

    const uint256 hash = uint256S("00000000000000000000000000000000000000000000000000000000000000ab");
    EXPECT_EQ(CInv(MSG_WTX, hash).AsString(), "wtx " + hash.ToText());
    for (const uint32_t unknown : {0u, 6u, uint32_t(MSG_MWEB_HEADER), uint32_t(MSG_MWEB_LEAFSET), 0xffffffffu}) {
        EXPECT_THROW(CInv(unknown, hash).GetCommand(), std::out_of_range) << unknown;
    }
    try {
        CInv(0x80000008, hash).GetCommand();
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        // The whole type, as an unsigned number.
        EXPECT_STREQ(e.what(), "CInv::GetCommand(): type=2147483656 unknown type");
    }
    // AsString does not throw for a type without a name; it prints the type in hex instead.
    EXPECT_EQ(CInv(MSG_MWEB_HEADER, hash).AsString(), "0x20000008 " + hash.ToText());
}

TEST(protocol_tests, InvWireFormAndOrder)
{
    EXPECT_EQ(HexOf(CInv()), std::string(72, '0'));
    uint256 hash;
    hash.begin()[0] = 0x01;
    EXPECT_EQ(HexOf(CInv(MSG_WITNESS_BLOCK, hash)), "02000040" "01" + std::string(62, '0'));

    uint256 big;
    std::memset(big.begin(), 0xff, 32);
    // The type is compared first, so even the highest hash under MSG_TX sorts before a zero hash
    // under MSG_WITNESS_TX.
    EXPECT_TRUE(CInv(MSG_TX, big) < CInv(MSG_WITNESS_TX, uint256()));
    EXPECT_FALSE(CInv(MSG_WITNESS_TX, uint256()) < CInv(MSG_TX, big));
    // Within a type, hashes compare from the first stored byte.
    uint256 first_low, last_low;
    // Byte 31 is the most significant when the hash is read as a number, so a numeric comparison
    // would give the opposite order.
    first_low.begin()[31] = 0xff;
    last_low.begin()[0] = 0x01;
    EXPECT_TRUE(CInv(MSG_TX, first_low) < CInv(MSG_TX, last_low));
}

TEST(protocol_tests, GenTxidFromInv)
{
    const struct {
        uint32_t type;
        bool gen_tx;
    } cases[] = {
        {MSG_TX, true}, {MSG_WTX, true}, {0x40000001, true}, {0x60000001, true},
        {0x20000001, false}, {0x40000005, false}, {MSG_BLOCK, false}, {0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(CInv(c.type, uint256()).IsGenTxMsg(), c.gen_tx) << c.type;

    const uint256 hash = uint256S("1234");
    EXPECT_TRUE(ToGenTxid(CInv(MSG_WTX, hash)).IsWtxid());
    // A witness-tx entry still names its transaction by txid; the flag asks for witness data.
    EXPECT_FALSE(ToGenTxid(CInv(MSG_WITNESS_TX, hash)).IsWtxid());
    EXPECT_EQ(ToGenTxid(CInv(MSG_TX, hash)).GetHash(), hash);
    EXPECT_DEATH(ToGenTxid(CInv(MSG_BLOCK, hash)), "");
}

TEST(protocol_tests, ServiceNames)
{
    EXPECT_EQ(ServiceFlagName(0), "NETWORK");
    EXPECT_EQ(ServiceFlagName(6), "COMPACT_FILTERS");
    EXPECT_EQ(ServiceFlagName(23), "MWEB_LIGHT_CLIENT");
    EXPECT_EQ(ServiceFlagName(5), "UNKNOWN[2^5]");
    EXPECT_EQ(ServiceFlagName(63), "UNKNOWN[2^63]");
    // 0x1000409 has bits 0, 3, 10 and 24 set, and the names come out from the lowest bit up.
    EXPECT_EQ(ServiceBitNames(0x1000409), (std::vector<std::string>{"NETWORK", "WITNESS", "NETWORK_LIMITED", "MWEB"}));
    EXPECT_TRUE(ServiceBitNames(0).empty());
    EXPECT_EQ(ServiceBitNames(0x8000000000000006ULL),
              (std::vector<std::string>{"GETUTXO", "BLOOM", "UNKNOWN[2^63]"}));
}

TEST(protocol_tests, DesirableServices)
{
    // Set explicitly, so the result does not depend on what ran earlier in the process.
    SetServicesAfterIbd(false);
    EXPECT_EQ(DesirableServices(NODE_NETWORK_LIMITED), 0x1000009u);
    EXPECT_EQ(DesirableServices(NODE_NETWORK), 0x1000009u);
    EXPECT_EQ(DesirableServices(NODE_NONE), 0x1000009u);
    EXPECT_FALSE(HasAllDesirableServices(ServiceFlags(NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_MWEB)));

    SetServicesAfterIbd(true);
    // After the initial download a limited peer is enough: 0x400 replaces the 0x1 of a full node,
    // while witness (0x8) and MWEB (0x1000000) stay required.
    EXPECT_EQ(DesirableServices(NODE_NETWORK_LIMITED), 0x1000408u);
    EXPECT_EQ(DesirableServices(NODE_NETWORK), 0x1000009u);
    EXPECT_TRUE(HasAllDesirableServices(ServiceFlags(NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_MWEB)));
    EXPECT_FALSE(HasAllDesirableServices(ServiceFlags(NODE_NETWORK_LIMITED | NODE_WITNESS)));
    EXPECT_TRUE(HasAllDesirableServices(ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB | NODE_BLOOM)));
    // The setting outlives this test. The checks above are EXPECTs, which do not return early, so
    // a failed one still reaches this reset.
    SetServicesAfterIbd(false);

    EXPECT_TRUE(MayHaveAddressDatabase(NODE_NETWORK));
    EXPECT_TRUE(MayHaveAddressDatabase(NODE_NETWORK_LIMITED));
    EXPECT_FALSE(MayHaveAddressDatabase(ServiceFlags(NODE_WITNESS | NODE_MWEB)));
}

} // namespace
