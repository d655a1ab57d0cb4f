#include <streams.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(const std::string& hex) { return DecodeHexString(hex); }

template <typename Fn>
void ExpectIosFailure(Fn&& fn, const std::string& msg)
{
    try {
        fn();
        ADD_FAILURE() << "no exception, expected: " << msg;
    } catch (const std::ios_base::failure& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, msg.size()), msg) << e.what();
    }
}

TEST(DataStream, ReadConsumesAndClears)
{
    CDataStream ss(Bytes("0a0b0c"), SER_NETWORK, 70000);
    EXPECT_EQ(ss.GetType(), SER_NETWORK);
    EXPECT_EQ(ss.GetVersion(), 70000);
    ss.SetVersion(70001);
    EXPECT_EQ(ss.GetVersion(), 70001);

    char buf[4];
    // A failed read changes nothing.
    ExpectIosFailure([&] { ss.read(buf, 4); }, "CDataStream::read(): end of data");
    EXPECT_EQ(ss.size(), 3u);
    ss.read(buf, 2);
    EXPECT_EQ(ss.size(), 1u);
    EXPECT_EQ(ss[0], 0x0c);
    ss.read(buf, 1);
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(ss.size(), 0u);
    ss.read(buf, 0); // nothing happens

    // After draining, new writes start at the front again.
    ss << uint8_t{0x42};
    EXPECT_EQ(ss.str(), "\x42");
}

TEST(DataStream, Ignore)
{
    CDataStream ss(Bytes("010203"), SER_DISK, 0);
    ExpectIosFailure([&] { ss.ignore(-1); }, "CDataStream::ignore(): nSize negative");
    ExpectIosFailure([&] { ss.ignore(4); }, "CDataStream::ignore(): end of data");
    ss.ignore(1);
    EXPECT_EQ(ss.size(), 2u);
    ss.ignore(2);
    EXPECT_TRUE(ss.empty());
}

TEST(DataStream, XorWithKey)
{
    CDataStream ss(Bytes("102030"), SER_DISK, 0);
    ss.XorWithKey({});
    EXPECT_EQ(BytesToHex(MakeUCharSpan(ss)), "102030");
    ss.XorWithKey({0x01, 0x02});
    EXPECT_EQ(BytesToHex(MakeUCharSpan(ss)), "112231");
    ss.XorWithKey({0x01, 0x02});
    EXPECT_EQ(BytesToHex(MakeUCharSpan(ss)), "102030");
}

TEST(VectorWriter, OverwritesThenAppends)
{
    std::vector<unsigned char> v = Bytes("00112233");
    CVectorWriter w(SER_NETWORK, 0, v, 2);
    const unsigned char five[] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
    w.write(reinterpret_cast<const char*>(five), 5);
    EXPECT_EQ(BytesToHex(v), "0011a1a2a3a4a5");
    EXPECT_EQ(w.GetPosition(), 7u);

    // Values given to the constructor are written at the position.
    std::vector<unsigned char> out;
    CVectorWriter(SER_NETWORK, 0, out, 0, uint16_t{0x0201}, std::string("x"));
    EXPECT_EQ(BytesToHex(out), "01020178");
}

TEST(VectorReader, ReadsAndRefuses)
{
    const std::vector<unsigned char> v = Bytes("0102030405");
    VectorReader r(SER_NETWORK, 7, v, 1);
    EXPECT_EQ(r.GetVersion(), 7);
    uint16_t a = 0;
    r >> a;
    EXPECT_EQ(a, 0x0302);
    EXPECT_EQ(r.size(), 2u);
    char buf[3];
    ExpectIosFailure([&] { r.read(buf, 3); }, "VectorReader::read(): end of data");
    EXPECT_EQ(r.size(), 2u); // position unchanged
    r.read(buf, 2);
    EXPECT_TRUE(r.empty());
}

TEST(VersionOverrideStream, ForwardsWithOwnVersion)
{
    CDataStream ss(SER_NETWORK, 1);
    VersionOverrideStream<CDataStream> os(&ss, SER_DISK, 5 | STREAM_FLAG_NO_WITNESS);
    EXPECT_EQ(os.GetType(), SER_DISK);
    EXPECT_EQ(os.GetVersion(), 5 | STREAM_FLAG_NO_WITNESS);
    os << uint32_t{1};
    EXPECT_EQ(ss.size(), 4u);
    uint32_t back = 0;
    os >> back;
    EXPECT_EQ(back, 1u);
}

} // namespace
