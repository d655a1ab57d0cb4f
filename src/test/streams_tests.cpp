#include <streams.h>
#include <test/util/iofailure.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(const std::string& hex) { return DecodeHexString(hex); }

TEST(DataStream, ReadConsumesAndClears)
{
    CDataStream ss(Bytes("0a0b0c"), STREAM_TYPE_NETWORK, 70000);
    EXPECT_EQ(ss.GetType(), STREAM_TYPE_NETWORK);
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
    CDataStream ss(Bytes("010203"), STREAM_TYPE_DISK, 0);
    ExpectIosFailure([&] { ss.ignore(-1); }, "CDataStream::ignore(): nSize negative");
    ExpectIosFailure([&] { ss.ignore(4); }, "CDataStream::ignore(): end of data");
    ss.ignore(1);
    EXPECT_EQ(ss.size(), 2u);
    ss.ignore(2);
    EXPECT_TRUE(ss.empty());
}

TEST(DataStream, XorWithKey)
{
    CDataStream ss(Bytes("102030"), STREAM_TYPE_DISK, 0);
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
    CVectorWriter w(STREAM_TYPE_NETWORK, 0, v, 2);
    const unsigned char five[] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
    w.write(reinterpret_cast<const char*>(five), 5);
    EXPECT_EQ(BytesToHex(v), "0011a1a2a3a4a5");
    EXPECT_EQ(w.GetPosition(), 7u);

    // Values given to the constructor are written at the position.
    std::vector<unsigned char> out;
    CVectorWriter(STREAM_TYPE_NETWORK, 0, out, 0, uint16_t{0x0201}, std::string("x"));
    EXPECT_EQ(BytesToHex(out), "01020178");
}

TEST(VectorReader, ReadsAndRefuses)
{
    const std::vector<unsigned char> v = Bytes("0102030405");
    VectorReader r(STREAM_TYPE_NETWORK, 7, v, 1);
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
    CDataStream ss(STREAM_TYPE_NETWORK, 1);
    VersionOverrideStream<CDataStream> os(&ss, STREAM_TYPE_DISK, 5 | STREAM_FLAG_NO_WITNESS);
    EXPECT_EQ(os.GetType(), STREAM_TYPE_DISK);
    EXPECT_EQ(os.GetVersion(), 5 | STREAM_FLAG_NO_WITNESS);
    os << uint32_t{1};
    EXPECT_EQ(ss.size(), 4u);
    uint32_t back = 0;
    os >> back;
    EXPECT_EQ(back, 1u);
}

} // namespace

namespace {

/** A temporary file holding the given bytes, opened for reading. */
FILE* TempFileWith(const std::vector<unsigned char>& bytes)
{
    FILE* f = std::tmpfile();
    if (!f) return nullptr;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    return f;
}

TEST(AutoFile, NullHandleTexts)
{
    CAutoFile file(nullptr, STREAM_TYPE_DISK, 0);
    EXPECT_TRUE(file.IsNull());
    char buf[1];
    ExpectIosFailure([&] { file.read(buf, 1); }, "CAutoFile::read: file handle is nullptr");
    ExpectIosFailure([&] { file.write(buf, 1); }, "CAutoFile::write: file handle is nullptr");
    ExpectIosFailure([&] { file << uint8_t{1}; }, "CAutoFile::operator<<: file handle is nullptr");
    uint8_t v;
    ExpectIosFailure([&] { file >> v; }, "CAutoFile::operator>>: file handle is nullptr");
}

TEST(AutoFile, WriteReadAndEndOfFile)
{
    CAutoFile file(std::tmpfile(), STREAM_TYPE_DISK, 1234);
    ASSERT_FALSE(file.IsNull());
    EXPECT_EQ(file.GetVersion(), 1234);
    file << uint32_t{0x01020304} << std::string("ab") << 1.5;
    rewind(file.Get());
    uint32_t a;
    std::string s;
    double d;
    file >> a >> s >> d;
    EXPECT_EQ(a, 0x01020304u);
    EXPECT_EQ(s, "ab");
    EXPECT_EQ(d, 1.5);

    // Eleven bytes read, then ten asked with four left.
    rewind(file.Get());
    char buf[11];
    file.read(buf, 11);
    ExpectIosFailure([&] { file.read(buf, 10); }, "CAutoFile::read: end of file");

    FILE* raw = file.release();
    EXPECT_TRUE(file.IsNull());
    ASSERT_NE(raw, nullptr);
    fclose(raw);
}

std::vector<unsigned char> Counting(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i);
    return v;
}

TEST(BufferedFile, SeekWithinRewindMargin)
{
    FILE* f = TempFileWith(Counting(40));
    ASSERT_NE(f, nullptr);
    {
        CBufferedFile bf(f, 16, 4, STREAM_TYPE_DISK, 0);
        unsigned char buf[30];
        bf.read(reinterpret_cast<char*>(buf), 10);
        EXPECT_EQ(buf[9], 9);
        EXPECT_EQ(bf.Position(), 10u);
        EXPECT_TRUE(bf.Seek(0));
        uint8_t b = 0xff;
        bf >> b;
        EXPECT_EQ(b, 0);

        // After 30 bytes, position 0 is more than a buffer behind.
        EXPECT_TRUE(bf.Seek(0));
        bf.read(reinterpret_cast<char*>(buf), 30);
        EXPECT_EQ(buf[29], 29);
        EXPECT_FALSE(bf.Seek(0));
        const uint64_t clamped = bf.Position();
        EXPECT_GE(clamped, 30u - 16u);
        // The clamped position is still readable and holds the right bytes.
        bf >> b;
        EXPECT_EQ(b, clamped);
        // A position beyond what was taken from the file is clamped too.
        EXPECT_FALSE(bf.Seek(1000));
        EXPECT_LE(bf.Position(), 40u);
    }
    fclose(f);
}

TEST(BufferedFile, LimitSkipAndEnd)
{
    std::vector<unsigned char> data = Counting(40);
    data[25] = 0xF9;
    FILE* f = TempFileWith(data);
    ASSERT_NE(f, nullptr);
    {
        CBufferedFile bf(f, 16, 4, STREAM_TYPE_DISK, 0);
        char buf[40];
        bf.read(buf, 5);
        EXPECT_FALSE(bf.LimitTo(4));
        EXPECT_TRUE(bf.LimitTo(8));
        ExpectIosFailure([&] { bf.read(buf, 4); }, "Read attempted past buffer limit");
        EXPECT_EQ(bf.Position(), 5u); // a refused read changes nothing
        bf.read(buf, 3);
        EXPECT_TRUE(bf.LimitTo());

        bf.SkipTo(0xF9);
        EXPECT_EQ(bf.Position(), 25u);
        uint8_t b = 0;
        bf >> b;
        EXPECT_EQ(b, 0xF9);

        bf.read(buf, 14); // up to the end of the file
        EXPECT_TRUE(bf.eof());
        ExpectIosFailure([&] { bf.read(buf, 1); }, "CBufferedFile::Fill: end of file");
    }
    fclose(f);
}

// SkipTo over runs without the byte, across the ring's end and refills, and
// at the end of the file.
TEST(BufferedFile, SkipToFindsTheFirstMatchAcrossRefills)
{
    struct Case {
        size_t size;
        std::vector<size_t> marks; // positions holding the byte
        size_t start;
    };
    const std::vector<Case> cases{
        {100, {0}, 0},          // at the read position
        {100, {15, 16}, 3},     // the last byte of the ring's storage, then the first
        {100, {16}, 3},         // the first byte after a wrap
        {100, {47, 60}, 20},    // several refills away
        {100, {99}, 0},         // the file's last byte
        {100, {5, 70}, 6},      // a match behind the read position is not seen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " from " << c.start);
        std::vector<unsigned char> data(c.size, 0);
        for (size_t m : c.marks) data[m] = 0xF9;
        FILE* f = TempFileWith(data);
        ASSERT_NE(f, nullptr);
        {
            CBufferedFile bf(f, 16, 4, STREAM_TYPE_DISK, 0);
            std::vector<char> buf(c.start + 1);
            bf.read(buf.data(), c.start);
            bf.SkipTo(0xF9);
            size_t expected = c.size;
            for (size_t m : c.marks) {
                if (m >= c.start) {
                    expected = m;
                    break;
                }
            }
            EXPECT_EQ(bf.Position(), expected);
            uint8_t b = 0;
            bf >> b;
            EXPECT_EQ(b, 0xF9);
            // The bytes before the match are still there to go back to.
            if (expected > 0) {
                EXPECT_TRUE(bf.Seek(expected - 1));
                bf >> b;
                EXPECT_EQ(b, data[expected - 1]);
            }
        }
        fclose(f);
    }
    // No match up to the end: the end of the file is reported, past every byte.
    FILE* f = TempFileWith(std::vector<unsigned char>(50, 0));
    ASSERT_NE(f, nullptr);
    {
        CBufferedFile bf(f, 16, 4, STREAM_TYPE_DISK, 0);
        ExpectIosFailure([&] { bf.SkipTo(0xF9); }, "CBufferedFile::Fill: end of file");
        EXPECT_EQ(bf.Position(), 50u);
        EXPECT_TRUE(bf.eof());
    }
    fclose(f);
}

TEST(BufferedFile, RandomReadsMatchFile)
{
    // Reads of varying sizes with rewinds inside the margin always give the file's bytes: a small ring
    // refilled often, and a ring larger than a file of several fills, rewound across the fills' edges.
    struct Case {
        size_t file_size;
        uint64_t buf_size;
        uint64_t rewind;
        size_t max_read;
    };
    // Every third read goes back by the rewind margin (more than a fill, in the large case).
    for (const Case& c : {Case{5000, 64, 20, 40}, Case{(12u << 20) + 13, 8u << 20, 3u << 19, 1u << 21}}) {
        SCOPED_TRACE(c.file_size);
        std::vector<unsigned char> data(c.file_size);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ (i >> 8) ^ (i >> 16));
        FILE* f = TempFileWith(data);
        ASSERT_NE(f, nullptr);
        {
            CBufferedFile bf(f, c.buf_size, c.rewind, STREAM_TYPE_DISK, 0);
            uint64_t pos = 0;
            unsigned step = 1;
            while (pos + c.max_read < data.size()) {
                const size_t n = (step * 7919) % c.max_read;
                std::vector<char> buf(n);
                bf.read(buf.data(), n);
                ASSERT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + pos, [](char a, unsigned char b) { return uint8_t(a) == b; }))
                    << "at " << pos;
                pos += n;
                if (step % 3 == 0 && pos >= c.rewind) {
                    ASSERT_TRUE(bf.Seek(pos - c.rewind));
                    pos -= c.rewind;
                }
                ++step;
            }
            std::vector<char> rest(data.size() - pos);
            bf.read(rest.data(), rest.size());
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + pos, [](char a, unsigned char b) { return uint8_t(a) == b; }));
            uint8_t beyond = 0;
            EXPECT_THROW(bf >> beyond, std::ios_base::failure);
            EXPECT_TRUE(bf.eof());
        }
        fclose(f);
    }
}

} // namespace
