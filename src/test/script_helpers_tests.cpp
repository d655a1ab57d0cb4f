// Script storage and data pushes, the length-framed values of PSBT records,
// and the stored form of the wallet's MWEB coin with its optional fields.
#include <mw/models/wallet/Coin.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <script/script.h>
#include <streams.h>
#include <util/strencodings.h>
#include <clientversion.h>
#include <version.h>

#include <gtest/gtest.h>

#include <ios>
#include <string>
#include <vector>

namespace {

// The overloads turn vectors, scripts and streams into hex, so a failed comparison prints readable
// bytes.
std::string Hex(const std::vector<unsigned char>& bytes) { return BytesToHex(bytes); }
std::string Hex(const CScript& script) { return Hex(std::vector<unsigned char>(script.begin(), script.end())); }
std::string Hex(const CDataStream& stream) { return BytesToHex(MakeUCharSpan(stream)); }

// Covers both sides of each change of prefix. Up to 75 the length byte is itself the opcode; 4c,
// 4d and 4e are followed by a length of one, two or four little-endian bytes, so 256 gives 4d 00
// 01.
TEST(ScriptHelpers, PushPrefixByLength)
{
    struct Case {
        size_t length;
        std::string prefix;
    };
    const std::vector<Case> cases{
        {0, "00"},           {1, "01"},           {75, "4b"},
        {76, "4c4c"},        {255, "4cff"},       {256, "4d0001"},
        {65535, "4dffff"},   {65536, "4e00000100"},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> data(c.length, 0x51);
        CScript script;
        script.AppendPushData(data);
        // Two hex digits make one byte: 4e00000100 has ten digits, so the data begins at offset 5.
        ASSERT_EQ(script.size(), c.prefix.size() / 2 + c.length) << c.length;
        const std::vector<unsigned char> head(script.begin(), script.begin() + c.prefix.size() / 2);
        EXPECT_EQ(Hex(head), c.prefix) << c.length;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), script.begin() + c.prefix.size() / 2)) << c.length;
    }
    // One byte that looks like a small number is still pushed as data.
    CScript one;
    one.AppendPushData(std::vector<unsigned char>{0x05});
    EXPECT_EQ(Hex(one), "0105");
}

TEST(ScriptHelpers, InlineUpTo28BytesThenHeap)
{
    CScript script;
    for (int i = 0; i < 28; ++i) script.insert(script.end(), static_cast<unsigned char>(i));
    EXPECT_EQ(script.size(), 28u);
    EXPECT_EQ(script.capacity(), 28u);
    // Zero means that all 28 bytes are held inside the object, with no heap block.
    EXPECT_EQ(script.allocated_memory(), 0u);

    script.insert(script.end(), static_cast<unsigned char>(28));
    EXPECT_EQ(script.size(), 29u);
    // Growth by insertion: the needed length plus half of it.
    EXPECT_EQ(script.capacity(), 29u + 14u);
    // 29 / 2 rounds down to 14, so the block holds 29 + 14 = 43 bytes.
    EXPECT_EQ(script.allocated_memory(), 43u);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(script[i], i);

    // Back below the inline size: the bytes return into the object.
    script.resize(10);
    // Lowering the size alone keeps the heap block; this call is what moves the bytes back.
    script.shrink_to_fit();
    EXPECT_EQ(script.capacity(), 28u);
    EXPECT_EQ(script.allocated_memory(), 0u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(script[i], i);
}

TEST(ScriptHelpers, ResizeZeroFillsAndTakesExactCapacity)
{
    CScript script;
    for (int i = 1; i <= 10; ++i) script.insert(script.end(), static_cast<unsigned char>(i));
    script.resize(40);
    ASSERT_EQ(script.size(), 40u);
    // Resizing takes exactly 40, where growth by insertion would have added half again.
    EXPECT_EQ(script.capacity(), 40u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(script[i], i + 1);
    for (int i = 10; i < 40; ++i) EXPECT_EQ(script[i], 0) << i;

    // A shorter length only lowers the size.
    script.resize(12);
    EXPECT_EQ(script.size(), 12u);
    EXPECT_EQ(script.capacity(), 40u);
}

TEST(ScriptHelpers, LengthFramedValues)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256S("aa"), 1));
    // The witness makes the two flag settings produce different bytes; without it both passes of
    // the loop would test the same encoding.
    mtx.vin[0].scriptWitness.stack = {{0x01, 0x02}};
    mtx.vout.emplace_back(1234, CScript() << OP_TRUE);

    // Framed under the stream's flags: without witness the witness is left out of size and value.
    for (const int flags : {0, SERIALIZE_WITHOUT_WITNESS}) {
        CDataStream plain(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | flags);
        plain << mtx;
        CDataStream framed(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | flags);
        SerializeToVector(framed, mtx);
        CDataStream expected(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | flags);
        // The expected frame is built by hand: the compact size of the body, then the body as the
        // same flags serialise it.
        WriteCompactSize(expected, plain.size());
        expected.write(plain.data(), plain.size());
        EXPECT_EQ(Hex(framed), Hex(expected)) << flags;
    }

    // A stack: the frame size counts the element count and each element with its length.
    const std::vector<std::vector<unsigned char>> stack{{}, {0xab}, std::vector<unsigned char>(300, 0xcd)};
    CDataStream framed(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    SerializeToVector(framed, stack);
    const std::string hex = Hex(framed);
    // 1 (count) + 1 (empty) + 2 (one byte) + 3 + 300 (long element) = 307 = 0x0133.
    EXPECT_EQ(hex.substr(0, 6), "fd3301");
    // After the frame size come the count 03, the empty element 00, the one-byte element 01 ab,
    // and fd, which opens the length of the 300-byte element.
    EXPECT_EQ(hex.substr(6, 10), "0300" "01ab" "fd");
    EXPECT_EQ(framed.size(), 3u + 307u);
}

// Joins byte runs in the order given, so that a record can be written field by field.
std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> Fill(size_t n, uint8_t b) { return std::vector<uint8_t>(n, b); }

// Fails the test if bytes are left over after the coin. An exception from the stream passes
// through to the caller, which the version 3 case depends on.
mw::Coin Read(const std::vector<uint8_t>& bytes)
{
    CDataStream s(MakeUCharSpan(bytes), STREAM_TYPE_DISK, CLIENT_VERSION);
    mw::Coin coin;
    s >> coin;
    EXPECT_TRUE(s.empty());
    return coin;
}

std::vector<uint8_t> Write(const mw::Coin& coin)
{
    CDataStream s(STREAM_TYPE_DISK, CLIENT_VERSION);
    s << coin;
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Each VarInt continuation byte adds one to its group: 0x81 0x2c is (1 + 1) * 128 + 44 = 300, and
// 0xa6 0x08 is (38 + 1) * 128 + 8 = 5000.
TEST(ScriptHelpers, CoinRecordVersions)
{
    // Fields 1 to 6: version, address index 300 (VarInt 0x81 0x2c), spend key, no blind,
    // amount 5000 (VarInt 0xa6 0x08), output id.
    const std::vector<uint8_t> head = Bytes({{0x81, 0x2c}, {0x01}, Fill(32, 0x11), {0x00}, {0xa6, 0x08}, Fill(32, 0x33)});
    // A presence byte and the 32-byte sender key, then a presence byte and the two 33-byte keys of
    // the address, A before B.
    const std::vector<uint8_t> v1_tail = Bytes({{0x01}, Fill(32, 0x44), {0x01}, Fill(33, 0x02), Fill(33, 0x03)});
    // A presence byte and the 32-byte shared secret.
    const std::vector<uint8_t> v2_tail = Bytes({{0x01}, Fill(32, 0x55)});

    struct Case {
        uint8_t version;
        std::vector<uint8_t> record;
        bool has_v1_fields;
        bool has_v2_field;
    };
    const std::vector<Case> cases{
        {0, Bytes({{0x00}, head}), false, false},
        {1, Bytes({{0x01}, head, v1_tail}), true, false},
        {2, Bytes({{0x02}, head, v1_tail, v2_tail}), true, true},
    };
    for (const Case& c : cases) {
        const mw::Coin coin = Read(c.record);
        EXPECT_EQ(coin.address_index, 300u) << int(c.version);
        // Asserted, because the next line dereferences the optional.
        ASSERT_TRUE(coin.spend_key) << int(c.version);
        EXPECT_EQ(coin.spend_key->Get().vec(), Fill(32, 0x11));
        EXPECT_FALSE(coin.blind);
        EXPECT_EQ(coin.amount, 5000);
        EXPECT_EQ(coin.output_id.vec(), Fill(32, 0x33));
        EXPECT_EQ(coin.sender_key.has_value(), c.has_v1_fields) << int(c.version);
        EXPECT_EQ(coin.address.has_value(), c.has_v1_fields) << int(c.version);
        EXPECT_EQ(coin.shared_secret.has_value(), c.has_v2_field) << int(c.version);
        if (c.has_v1_fields) {
            EXPECT_EQ(coin.address->A().vec(), Fill(33, 0x02));
            EXPECT_EQ(coin.address->B().vec(), Fill(33, 0x03));
        }

        // Always written back as version 2; absent fields get a presence byte of 0.
        std::vector<uint8_t> expected = Bytes({{0x02}, head});
        // A version 0 record lacks both the sender key and the address, hence two zero bytes; the
        // missing shared secret adds a third below.
        expected = Bytes({expected, c.has_v1_fields ? v1_tail : std::vector<uint8_t>{0x00, 0x00}});
        expected = Bytes({expected, c.has_v2_field ? v2_tail : std::vector<uint8_t>{0x00}});
        EXPECT_EQ(Hex(Write(coin)), Hex(expected)) << int(c.version);
        EXPECT_EQ(Hex(coin.Serialized()), Hex(expected)) << int(c.version);
    }

    std::vector<uint8_t> v3 = cases[2].record;
    // Only the version byte differs from a record that was read successfully above, so the failure
    // can come from nothing else.
    v3[0] = 0x03;
    try {
        Read(v3);
        ADD_FAILURE() << "a version 3 record was read";
    } catch (const std::ios_base::failure& e) {
        // rfind with position 0 tests for a prefix; the standard library may append its own text
        // to the message of an ios_base::failure.
        EXPECT_EQ(std::string(e.what()).rfind("Unsupported Coin version", 0), 0u) << e.what();
    }
}

} // namespace
