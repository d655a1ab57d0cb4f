/*
 * Covers the compressed IP-to-AS map from the bit level up: decoding single numbers, the sanity
 * rules for a map, lookups for addresses and the groups made from them, loading from disk and the
 * checksum. Maps are vectors of bits, either given as raw bytes or assembled from instruction
 * builders and then padded. SampleMap is shared by the sanity, lookup and file tests. An AS of 0
 * means that none was found.
 */
#include <netaddress.h>
#include <test/util/asmap_builder.h>
#include <test/util/state_guards.h>
#include <test/util/net.h>
#include <test/util/tempdir.h>
#include <util/asmap.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace asmap_builder;

namespace {


std::string HexOf(const std::vector<unsigned char>& v) { return BytesToHex(v); }

Bits Eight(const std::string& pattern) { return Match(pattern); }

/**
 * A small decision tree over the 128 input bits:
 *   first bit 0: IPv4-mapped prefix (95 more bits), then DEFAULT 100;
 *                first octet 1 and second octet 2 -> AS 200, other IPv4 -> 100;
 *                anything else under ::/1 fails its first MATCH -> 0 (no DEFAULT yet);
 *   first bit 1: second bit 0 -> AS 300, second bit 1 -> AS 0x00010203.
 */
Bits SampleMap()
{
    // The outer jump eats bit 0. These 7 bits and nine zero bytes complete 80 zeros, and the two
    // bytes of ones make 96 bits in all, the length of the IPv4-mapped prefix.
    Bits ipv4_prefix = Match("0000000"); // input bits 1..7
    for (int i = 0; i < 9; ++i) ipv4_prefix = Concat({ipv4_prefix, Eight("00000000")});
    ipv4_prefix = Concat({ipv4_prefix, Eight("11111111"), Eight("11111111")});
    // The default has to stand after the prefix: a failed match yields the latest default, so
    // placed earlier it would also give AS 100 to other addresses under ::/1.
    const Bits low_half = Concat({ipv4_prefix, Default(100), Eight("00000001"), Eight("00000010"), Return(200)});
    const Bits high_half = Jump(Return(300), Return(0x00010203));
    return Padded(Jump(low_half, high_half));
}

TEST(asmap_tests, DecodeNumbers)
{
    Bits b(16, false); // class flag 0, then fifteen 0 bits
    auto pos = std::vector<bool>::const_iterator(b.begin());
    EXPECT_EQ(DecodeAsmapNumber(pos, b.end(), ASMAP_ASN_MIN, ASMAP_ASN_BITS), 1u);
    EXPECT_EQ(pos, b.cend());

    b.assign(18, false);
    // The first class holds 2^15 numbers, 1 to 32768, so the second begins at 32769.
    b[0] = true; // 1, 0, sixteen 0 bits
    pos = b.begin();
    EXPECT_EQ(DecodeAsmapNumber(pos, b.end(), ASMAP_ASN_MIN, ASMAP_ASN_BITS), 32769u);

    // 25 flag bits all 1: the last class reads its 30 bits with no flag.
    b.assign(25 + 30, true);
    pos = b.begin();
    uint32_t expected = ASMAP_JUMP_MIN;
    // Each class passed over adds its size; the loop stops short of the last class, whose 30 one
    // bits then add 2^30 - 1.
    for (size_t i = 0; i + 1 < ASMAP_JUMP_BITS.size(); ++i) expected += uint32_t{1} << ASMAP_JUMP_BITS[i];
    expected += (uint32_t{1} << 30) - 1;
    EXPECT_EQ(DecodeAsmapNumber(pos, b.end(), ASMAP_JUMP_MIN, ASMAP_JUMP_BITS), expected);
    EXPECT_EQ(pos, b.cend());

    // Running out of bits inside the number.
    b.assign(25 + 29, true);
    pos = b.begin();
    EXPECT_EQ(DecodeAsmapNumber(pos, b.end(), ASMAP_JUMP_MIN, ASMAP_JUMP_BITS), ASMAP_INVALID);

    // Instruction kinds: 0 RETURN, 10 JUMP, 110 MATCH, 111 DEFAULT.
    for (const auto& [bits, kind] : std::vector<std::pair<Bits, uint32_t>>{
             {{false}, 0}, {{true, false}, 1}, {{true, true, false}, 2}, {{true, true, true}, 3}}) {
        auto p = bits.begin();
        EXPECT_EQ(DecodeAsmapNumber(p, bits.end(), ASMAP_KIND_MIN, ASMAP_KIND_BITS), kind);
    }
}

TEST(asmap_tests, SanityRules)
{
    Bits deep_ok, too_deep;
    // Sixteen of these matches use up all 128 input bits and leave a jump nothing to read; fifteen
    // use 120, the whole input in this test's last check.
    for (int i = 0; i < 15; ++i) deep_ok = Concat({deep_ok, Eight("00000000")});
    too_deep = Concat({deep_ok, Eight("00000000")});
    const Bits branches = Jump(Return(1), Return(2));
    // Return(1) takes 17 bits, all zero, so three zero bytes are this instruction plus 7 padding
    // bits. Two bytes are too few, and four leave 15 bits of padding, more than it takes to fill a
    // byte.
    Bits trailing_one = Padded(Return(1));
    trailing_one.back() = true;
    // AS 1 costs 1 opcode bit, 1 flag and 15 value bits, 17 in all; 40000 lies past 32768, so it
    // needs a second flag and 16 value bits, 19 in all. Neither ends at the declared offset of 18.
    Bits jump_short = Concat({JumpOp(18), Return(1), Return(2)}); // 0-branch is 17 bits
    Bits jump_long = Concat({JumpOp(18), Return(40000), Return(2)}); // 0-branch is 19 bits

    const struct {
        const char* what;
        Bits map;
        bool sane;
    } cases[] = {
        {"three zero bytes", FromBytes({0, 0, 0}), true},
        {"one zero byte", FromBytes({0}), false},
        {"two zero bytes", FromBytes({0, 0}), false},
        {"four zero bytes", FromBytes({0, 0, 0, 0}), false},
        {"empty", {}, false},
        {"set padding bit", trailing_one, false},
        {"default then return", Padded(Concat({Default(5), Return(6)})), false},
        {"two defaults", Padded(Concat({Default(5), Default(6), Eight("1"), Return(7)})), false},
        {"match 3 then 5", Padded(Concat({Match("101"), Match("10101"), Return(7)})), false},
        {"match 8 then 3", Padded(Concat({Match("10101010"), Match("101"), Return(7)})), true},
        {"match 3 then default then 5", Padded(Concat({Match("101"), Default(2), Match("10101"), Return(7)})), true},
        {"jump on bit 128", Padded(Concat({deep_ok, branches})), true},
        {"jump on bit 129", Padded(Concat({too_deep, branches})), false},
        {"zero branch ends before target", Padded(jump_short), false},
        {"zero branch ends after target", Padded(jump_long), false},
        {"no final return", Padded(Default(5)), false},
        {"sample map", SampleMap(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckAsmapSanity(c.map, 128), c.sane) << c.what;
        EXPECT_EQ(CheckAsmapForAddresses(c.map), c.sane) << c.what;
    }
    // Fewer input bits: the jump on bit 128 is now one too deep.
    EXPECT_FALSE(CheckAsmapSanity(Padded(Concat({deep_ok, branches})), 120));
}

TEST(asmap_tests, TrivialMapGivesOneAS)
{
    const Bits map = FromBytes({0, 0, 0});
    for (const char* text : {"1.2.3.4", "8.8.8.8", "2a00::1", "2002:102:304::"}) {
        EXPECT_EQ(AddrFromText(text).GetMappedAS(map), 1u) << text;
        // The group is the byte 02, for IPv4 too, then the AS number in four bytes, lowest first;
        // 300, or 0x012c, would end in 2c010000.
        EXPECT_EQ(HexOf(AddrFromText(text).GetGroup(map)), "0201000000") << text;
    }
    // Unroutable, internal and non-IP addresses have no AS.
    EXPECT_EQ(AddrFromText("10.0.0.1").GetMappedAS(map), 0u);
    EXPECT_EQ(AddrFromBIP155(CNetAddr::TORV3, std::vector<uint8_t>(32, 1)).GetMappedAS(map), 0u);
    EXPECT_EQ(AddrFromText("1.2.3.4").GetMappedAS({}), 0u);
}

TEST(asmap_tests, HandAssembledMap)
{
    const Bits map = SampleMap();
    ASSERT_TRUE(CheckAsmapSanity(map, 128));
    const struct {
        const char* text;
        uint32_t asn;
        std::string group;
    } cases[] = {
        {"1.2.3.4", 200, "02c8000000"},
        {"1.2.255.255", 200, "02c8000000"},
        {"2002:102:304::", 200, "02c8000000"},          // 6to4 of 1.2.3.4
        {"2001::fefd:fcfb", 200, "02c8000000"},         // Teredo of 1.2.3.4
        {"1.3.0.1", 100, "0264000000"},
        {"8.8.8.8", 100, "0264000000"},
        {"2a00::1", 0, "022a000000"},                   // fails a MATCH before any DEFAULT
        {"a000::1", 300, "022c010000"},
        {"e000::1", 0x00010203, "0203020100"},
        {"10.0.0.1", 0, "00"},                          // not routable: never looked up
    };
    for (const auto& c : cases) {
        const CNetAddr addr = AddrFromText(c.text);
        EXPECT_EQ(addr.GetMappedAS(map), c.asn) << c.text;
        EXPECT_EQ(HexOf(addr.GetGroup(map)), c.group) << c.text;
    }
}

class asmap_file_tests : public ::testing::Test
{
protected:
    TempDir m_dir;

    fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path path = m_dir.path() / name;
        // The stream closes when the function returns, so callers see the whole content; opening
        // truncates, which lets the loop below reuse bad.map.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
};

TEST_F(asmap_file_tests, LoadAndLogLines)
{
    // The quote and the ampersand test the escaping: the log line puts an ampersand before each.
    const fs::path good = Write("good \"&.map", {0, 0, 0});
    {
        LogCapture log;
        const Bits bits = LoadAsmapFile(good);
        EXPECT_EQ(bits, FromBytes({0, 0, 0}));
        EXPECT_TRUE(log.Contains("Opened asmap file \"" + (m_dir.path() / "good &\"&&.map").string() + "\" (3 bytes) from disk\n"))
            << (log.Lines().empty() ? "" : log.Lines()[0]);
    }

    const fs::path bytes = Write("ip_asn.map", ToBytes(SampleMap()));
    EXPECT_EQ(LoadAsmapFile(bytes), SampleMap());

    // Bits are read from the low end of a byte, so 0x80 in the third byte is the last padding bit,
    // which has to be zero.
    for (const std::vector<uint8_t>& content : {std::vector<uint8_t>{}, {0}, {0, 0}, {0, 0, 0, 0}, {0, 0, 0x80}}) {
        const fs::path bad = Write("bad.map", content);
        LogCapture log;
        EXPECT_TRUE(LoadAsmapFile(bad).empty()) << content.size();
        EXPECT_TRUE(log.Contains("Sanity check of asmap file \"" + bad.string() + "\" failed\n"));
    }

    LogCapture log;
    EXPECT_TRUE(LoadAsmapFile(m_dir.path() / "missing.map").empty());
    EXPECT_TRUE(log.Contains("Failed to open asmap file from disk\n"));
}

TEST(asmap_tests, Checksum)
{
    EXPECT_TRUE(AsmapChecksum({}).IsNull());
    // Double SHA-256 of CompactSize(24) and 24 zero bytes (Python's hashlib).
    EXPECT_EQ(AsmapChecksum(FromBytes({0, 0, 0})).ToText(),
              "5efeebc08d93b1b2b015c9d84bddd34aec1c86ac32d8617b4535678f8742af58");
}

} // namespace
