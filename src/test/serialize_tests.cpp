/*
 * Pins down the byte format of the serialization code and how it refuses bad input. Most tests
 * write values into a CDataStream, compare its bytes as hex, read them back and check the result;
 * the refusal tests start from handwritten bytes instead and expect a particular ios failure
 * message. Reading consumes the stream, so its hex and size are checked before the read, and an
 * empty stream afterwards shows that no byte was left over. Inner and Outer exist to exercise the
 * class macros and the field formatters.
 */
#include <prevector.h>
#include <serialize.h>
#include <streams.h>
#include <test/util/iofailure.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(const std::string& hex) { return DecodeHexString(hex); }

// Shows the bytes not yet read, so it has to be called before values are taken out.
std::string HexOf(const CDataStream& ss) { return BytesToHex(MakeUCharSpan(ss)); }

TEST(Serialize, IntegersAreLittleEndian)
{
    CDataStream ss(STREAM_TYPE_DISK, 0);
    // In the expected hex, -2 is feff (0xfffe with the low byte first), 0x01020304 is 04030201,
    // and each bool takes one byte.
    ss << uint8_t{0x01} << int16_t{-2} << uint32_t{0x01020304} << int64_t{-1} << true << false;
    EXPECT_EQ(HexOf(ss), "01feff04030201ffffffffffffffff0100");
    uint8_t a;
    int16_t b;
    uint32_t c;
    int64_t d;
    bool e, f;
    // The stream stores no types, so the reads must repeat the order and widths of the writes.
    ss >> a >> b >> c >> d >> e >> f;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, -2);
    EXPECT_EQ(c, 0x01020304u);
    EXPECT_EQ(d, -1);
    EXPECT_TRUE(e);
    EXPECT_FALSE(f);
    EXPECT_TRUE(ss.empty());

    // Any non-zero byte reads as true.
    CDataStream sb(Bytes("07"), STREAM_TYPE_DISK, 0);
    bool g = false;
    sb >> g;
    EXPECT_TRUE(g);
}

TEST(Serialize, CompactSizeEncodings)
{
    // The rows lie on both sides of each change of form. 253 is the first value needing three
    // bytes, since fd, fe and ff as first bytes announce a longer number.
    const struct {
        uint64_t value;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {252, "fc"},
        {253, "fdfd00"},
        {0xFFFF, "fdffff"},
        {0x10000, "fe00000100"},
        {0xFFFFFFFFULL, "feffffffff"},
        {0x100000000ULL, "ff0000000001000000"},
        {0xFFFFFFFFFFFFFFFFULL, "ffffffffffffffffff"},
    };
    for (const auto& c : cases) {
        CDataStream ss(STREAM_TYPE_NETWORK, 0);
        PutCompactSize(ss, c.value);
        EXPECT_EQ(HexOf(ss), c.hex) << c.value;
        EXPECT_EQ(GetSizeOfCompactSize(c.value), ss.size());
        // The range check is off because the table goes far beyond the largest size it allows.
        EXPECT_EQ(ReadCompactSize(ss, false), c.value);
        EXPECT_TRUE(ss.empty());
    }
}

// A value must use its shortest form: fdfc00 is 252, which fits in one byte, and is refused with
// or without the range check. That check adds an upper limit of 0x02000000, which is itself
// accepted.
TEST(Serialize, CompactSizeRefusals)
{
    const struct {
        const char* hex;
        bool range_check;
        const char* error; // nullptr: accepted
    } cases[] = {
        {"fdfc00", true, "non-canonical ReadCompactSize()"},
        {"fdfc00", false, "non-canonical ReadCompactSize()"},
        {"feffff0000", true, "non-canonical ReadCompactSize()"},
        {"ffffffffff00000000", false, "non-canonical ReadCompactSize()"},
        {"fe00000002", true, nullptr},
        {"fe01000002", true, "ReadCompactSize(): size too large"},
        {"fe01000002", false, nullptr},
        {"ff0000000001000000", true, "ReadCompactSize(): size too large"},
        {"fd00", true, "CDataStream::read(): end of data"},
        {"", true, "CDataStream::read(): end of data"},
    };
    for (const auto& c : cases) {
        CDataStream ss(Bytes(c.hex), STREAM_TYPE_NETWORK, 0);
        if (c.error) {
            ExpectIosFailure([&] { ReadCompactSize(ss, c.range_check); }, c.error);
        } else {
            EXPECT_NO_THROW(ReadCompactSize(ss, c.range_check)) << c.hex;
        }
    }
}

TEST(Serialize, VarIntEncodings)
{
    // Seven bits per byte, highest group first, with the top bit set on all but the last byte.
    // Each continued group is stored less one, so no value has two encodings. Reading 807f gives
    // (0 + 1) * 128 + 127 = 255, and 8000 gives 128, the first value after 7f.
    const struct {
        uint64_t value;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7f"},
        {128, "8000"},
        {255, "807f"},
        {256, "8100"},
        {16383, "fe7f"},
        {16384, "ff00"},
        {16511, "ff7f"},
        {65535, "82fe7f"},
        {0x100000000ULL, "8efefeff00"},
        {0xFFFFFFFFFFFFFFFFULL, "80fefefefefefefefe7f"},
    };
    for (const auto& c : cases) {
        CDataStream ss(STREAM_TYPE_DISK, 0);
        ss << VARINT(c.value);
        EXPECT_EQ(HexOf(ss), c.hex) << c.value;
        EXPECT_EQ(GetSerializeSize(VARINT(c.value)), ss.size());
        uint64_t back = 0;
        ss >> VARINT(back);
        EXPECT_EQ(back, c.value);
        EXPECT_TRUE(ss.empty());
    }
    // Signed values of 0 and more give the bytes of the unsigned value.
    CDataStream ss(STREAM_TYPE_DISK, 0);
    int64_t neg_free = 65535;
    ss << VARINT_MODE(neg_free, VarIntMode::NONNEGATIVE_SIGNED);
    EXPECT_EQ(HexOf(ss), "82fe7f");
    // Starts at a wrong value, so a read that stores nothing would be noticed.
    int64_t back = -1;
    ss >> VARINT_MODE(back, VarIntMode::NONNEGATIVE_SIGNED);
    EXPECT_EQ(back, 65535);
}

TEST(Serialize, VarIntRefusals)
{
    // The first row is the largest 32-bit value. The second is one more: its first four bytes give
    // 33554432 after the last increment, and times 128 that is 2^32, which no longer fits.
    const struct {
        const char* hex;
        bool ok;
        uint32_t value;
    } cases32[] = {
        {"8efefefe7f", true, 0xFFFFFFFFu},
        {"8efefeff00", false, 0},
        {"ffffffff7f", false, 0},
        {"8f80808000", false, 0},
    };
    for (const auto& c : cases32) {
        CDataStream ss(Bytes(c.hex), STREAM_TYPE_DISK, 0);
        uint32_t v = 0;
        if (c.ok) {
            ss >> VARINT(v);
            EXPECT_EQ(v, c.value);
        } else {
            ExpectIosFailure([&] { ss >> VARINT(v); }, "ReadVarInt(): size too large");
        }
    }
    // 64-bit: the largest value reads back, one more overflows.
    {
        CDataStream ss(Bytes("80fefefefefefefefe7f"), STREAM_TYPE_DISK, 0);
        uint64_t v = 0;
        ss >> VARINT(v);
        EXPECT_EQ(v, std::numeric_limits<uint64_t>::max());
        CDataStream over(Bytes("80fefefefefefefeff00"), STREAM_TYPE_DISK, 0);
        ExpectIosFailure([&] { over >> VARINT(v); }, "ReadVarInt(): size too large");
    }
    // A truncated VarInt is an end-of-data failure.
    CDataStream trunc(Bytes("80"), STREAM_TYPE_DISK, 0);
    uint32_t v = 0;
    // 80 has its continuation bit set, so a second byte is demanded and none is there.
    ExpectIosFailure([&] { trunc >> VARINT(v); }, "CDataStream::read(): end of data");
}

// A length read from a stream is only a claim. Memory must grow in chunks as data arrives, so ten
// real bytes cannot cause an allocation of 32 MiB.
TEST(Serialize, ForgedLengthAllocatesOneChunk)
{
    // Byte vector / string: a length of 0x02000000 backed by only 10 bytes.
    std::vector<unsigned char> forged = Bytes("fe00000002");
    forged.resize(forged.size() + 10, 0xAB);
    {
        CDataStream ss(forged, STREAM_TYPE_NETWORK, 0);
        std::vector<unsigned char> v;
        ExpectIosFailure([&] { ss >> v; }, "CDataStream::read(): end of data");
        EXPECT_LE(v.capacity(), size_t{MAX_VECTOR_CHUNK});
    }
    {
        CDataStream ss(forged, STREAM_TYPE_NETWORK, 0);
        std::string s;
        ExpectIosFailure([&] { ss >> s; }, "CDataStream::read(): end of data");
        EXPECT_LE(s.capacity(), size_t{MAX_VECTOR_CHUNK});
    }
    // Vector of 8-byte elements: batches of 625,000 elements.
    {
        CDataStream ss(forged, STREAM_TYPE_NETWORK, 0);
        std::vector<uint64_t> v;
        ExpectIosFailure([&] { ss >> v; }, "CDataStream::read(): end of data");
        // 625,000 elements of 8 bytes make one chunk of 5,000,000 bytes. The count is exact
        // because the vector starts empty and the first batch already fails.
        EXPECT_EQ(v.capacity(), size_t{625000});
    }
    // A count above the bound is refused before anything is allocated.
    {
        CDataStream ss(Bytes("fe01000002"), STREAM_TYPE_NETWORK, 0);
        std::vector<unsigned char> v;
        ExpectIosFailure([&] { ss >> v; }, "ReadCompactSize(): size too large");
        EXPECT_EQ(v.capacity(), 0u);
    }
    // Elements cut off by the end of the data are not kept: three announced,
    // one and a half present.
    {
        CDataStream ss(Bytes("03" "1111111111111111" "2222"), STREAM_TYPE_NETWORK, 0);
        // The old elements must go as well: after the failure, only the one complete element from
        // the stream remains.
        std::vector<uint64_t> v{7, 8, 9, 10};
        ExpectIosFailure([&] { ss >> v; }, "CDataStream::read(): end of data");
        EXPECT_EQ(v, std::vector<uint64_t>{0x1111111111111111});
    }
}

TEST(Serialize, PrevectorBytes)
{
    prevector<28, unsigned char> p;
    // 30 is above the 28 bytes held inline, so the data moves to the heap. Serialized, it takes
    // one length byte more, 31.
    p.resize(30);
    p[29] = 5;
    CDataStream ss(STREAM_TYPE_DISK, 0);
    ss << p;
    EXPECT_EQ(ss.size(), 31u);
    prevector<28, unsigned char> q;
    ss >> q;
    EXPECT_TRUE(q == p);

    std::vector<unsigned char> forged = Bytes("fe00000002");
    forged.resize(forged.size() + 10);
    CDataStream bad(forged, STREAM_TYPE_NETWORK, 0);
    // q still holds the 30 bytes of the earlier read, so the limit is checked on a container that
    // has been used before.
    ExpectIosFailure([&] { bad >> q; }, "CDataStream::read(): end of data");
    EXPECT_LE(q.capacity(), size_t{MAX_VECTOR_CHUNK});
}

TEST(Serialize, LargeVectorsRoundTripAcrossChunks)
{
    // Both vectors are a little longer than one chunk, so each needs a second, partial batch.
    // Values follow the index, so a batch stored at the wrong place would show.
    std::vector<unsigned char> big(MAX_VECTOR_CHUNK + 1234);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    std::vector<uint32_t> words(MAX_VECTOR_CHUNK / 4 + 5);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint32_t(i);
    CDataStream ss(STREAM_TYPE_DISK, 0);
    ss << big << words;
    EXPECT_EQ(ss.size(), GetSerializeSize(big) + GetSerializeSize(words));
    std::vector<unsigned char> big2;
    std::vector<uint32_t> words2;
    ss >> big2 >> words2;
    EXPECT_EQ(big, big2);
    EXPECT_EQ(words, words2);
}

TEST(Serialize, Containers)
{
    CDataStream ss(STREAM_TYPE_DISK, 0);
    const std::string str = "abc";
    const std::pair<uint8_t, uint16_t> pr{1, 0x0302};
    const std::map<std::string, std::string> m{{"b", "2"}, {"a", "1"}};
    const std::vector<std::vector<unsigned char>> nested{{1}, {}, {2, 3}};
    ss << str << pr << m << nested;
    // A pair has no count, only its two members. The map comes out sorted by key, a before b,
    // although it was filled the other way round. The empty inner vector is a single 00.
    EXPECT_EQ(HexOf(ss), "03616263"
                         "010203"
                         "02" "0161" "0131" "0162" "0132"
                         "03" "0101" "00" "020203");
    std::string str2;
    std::pair<uint8_t, uint16_t> pr2;
    // The stale entry must be gone after the read; otherwise m2 would not equal m.
    std::map<std::string, std::string> m2{{"stale", "x"}};
    std::vector<std::vector<unsigned char>> nested2;
    ss >> str2 >> pr2 >> m2 >> nested2;
    EXPECT_EQ(str2, str);
    EXPECT_EQ(pr2, pr);
    EXPECT_EQ(m2, m);
    EXPECT_EQ(nested2, nested);

    // A key that appears twice keeps its first value.
    CDataStream dup(Bytes("02" "016b" "0131" "016b" "0132"), STREAM_TYPE_DISK, 0);
    std::map<std::string, std::string> m3;
    dup >> m3;
    ASSERT_EQ(m3.size(), 1u);
    EXPECT_EQ(m3["k"], "1");
}

struct Inner {
    uint16_t a{0};
    std::string s;
    explicit Inner() = default;
    Inner(uint16_t a_, std::string s_) : a(a_), s(std::move(s_)) {}
    // Builds the object straight from a stream. This suits Outer's pointers to const Inner, whose
    // target cannot be filled in after construction. The parameter s hides the member s here.
    template <typename Stream>
    Inner(deserialize_type, Stream& s) { Unserialize(s); }
    SERIALIZE_METHODS(Inner, obj) { READWRITE(obj.a, obj.s); }
};

// Each field goes through a different formatter, so one object covers them all. The order of the
// READWRITE calls is the order of the bytes.
struct Outer {
    uint32_t compact{0};
    uint32_t var{0};
    std::string limited;
    uint64_t six{0};
    uint16_t port{0};
    std::shared_ptr<const Inner> shared;
    std::shared_ptr<const Inner> optional;
    int read_hook{0};

    SERIALIZE_METHODS(Outer, obj)
    {
        READWRITE(COMPACTSIZE(obj.compact), VARINT(obj.var), LIMITED_STRING(obj.limited, 4));
        READWRITE(Using<CustomUintFormatter<6>>(obj.six), Using<BigEndianFormatter<2>>(obj.port));
        READWRITE(obj.shared, OPTIONAL_PTR(obj.optional));
        // Runs only while reading, so read_hook adds no bytes to the output and shows which
        // direction was taken.
        SER_READ(obj, obj.read_hook = 1);
    }
};

TEST(Serialize, ClassesAndFormatters)
{
    Outer o;
    o.compact = 300;
    o.var = 128;
    o.limited = "abcd";
    o.six = 0x0000060504030201ULL;
    o.port = 8333;
    o.shared = std::make_shared<const Inner>(7, "x");
    CDataStream ss(STREAM_TYPE_NETWORK, 0);
    ss << o;
    // In order: 300 as fd 2c01, 128 as a VarInt, the string after its length, six little-endian
    // bytes, and the port 0x208d with the high byte first. The shared Inner follows with no
    // presence marker, and the closing 00 says the optional one is absent.
    EXPECT_EQ(HexOf(ss), "fd2c01" "8000" "0461626364" "010203040506" "208d" "07000178" "00");
    EXPECT_EQ(GetSerializeSize(o), ss.size());
    Outer r;
    ss >> r;
    EXPECT_EQ(r.compact, 300u);
    EXPECT_EQ(r.var, 128u);
    EXPECT_EQ(r.limited, "abcd");
    EXPECT_EQ(r.six, o.six);
    EXPECT_EQ(r.port, 8333);
    // An assertion and not an expectation, because the next line dereferences the pointer.
    ASSERT_TRUE(r.shared);
    EXPECT_EQ(r.shared->s, "x");
    EXPECT_FALSE(r.optional);
    EXPECT_EQ(r.read_hook, 1);

    // An optional pointer that is present.
    o.optional = std::make_shared<const Inner>(1, "");
    CDataStream ss2(STREAM_TYPE_NETWORK, 0);
    ss2 << o;
    // The last eight hex digits are four bytes: marker 01, a as 0100, and 00 for the empty string.
    EXPECT_EQ(HexOf(ss2).substr(HexOf(ss2).size() - 8), "01010000");
    ss2 >> r;
    ASSERT_TRUE(r.optional);
    EXPECT_EQ(r.optional->a, 1);
}

TEST(Serialize, FormatterRefusals)
{
    {
        CDataStream ss(Bytes("0561626364"), STREAM_TYPE_NETWORK, 0);
        std::string s;
        // The length 5 is above the limit of 4, so the string is refused even though all its bytes
        // are present.
        ExpectIosFailure([&] { ss >> LIMITED_STRING(s, 4); }, "String length limit exceeded");
    }
    {
        // fd0001 is 256, a well-formed size that is one too large for uint8_t.
        CDataStream ss(Bytes("fd0001"), STREAM_TYPE_NETWORK, 0);
        uint8_t small = 0;
        ExpectIosFailure([&] { ss >> COMPACTSIZE(small); }, "CompactSize exceeds limit of type");
    }
    {
        CDataStream ss(STREAM_TYPE_NETWORK, 0);
        // 2^48 is the first value that does not fit in six bytes. Like the -1 below, it must be
        // refused on writing and not cut down to its low bytes.
        uint64_t big = 0x1000000000000ULL;
        ExpectIosFailure([&] { ss << Using<CustomUintFormatter<6>>(big); }, "CustomUintFormatter value out of range");
        int32_t negative = -1;
        ExpectIosFailure([&] { ss << Using<CustomUintFormatter<4>>(negative); }, "CustomUintFormatter value out of range");
    }
}

// Sizes can be computed without writing anything. These checks tie the computed size to the length
// of the real output.
TEST(Serialize, SizeCounterMatchesBytes)
{
    {
        CDataStream a(STREAM_TYPE_DISK, 0), b(STREAM_TYPE_DISK, 0);
        const std::string text(300, 'z');
        PutSizedString(a, text);
        b << text;
        EXPECT_EQ(a.str(), b.str());
        // 300 is above 252, so its length takes three bytes: 3 + 300 = 303.
        EXPECT_EQ(a.size(), 303u);
    }
    const std::vector<std::string> v{std::string(300, 'a'), "", "b"};
    CDataStream ss(STREAM_TYPE_DISK, 0);
    ss << v;
    EXPECT_EQ(GetSerializeSize(v), ss.size());
    // Adds 4 bytes for the uint32_t and 6 for the VarInt: 2^40 needs 41 bits, and five groups of
    // seven hold only 35.
    EXPECT_EQ(GetSerializeSizeMany(0, v, uint32_t{1}, VARINT(uint64_t{1} << 40)), ss.size() + 4 + 6);
}

} // namespace
