/*
 * Measures how much the environment hashers feed into a SHA-512 state, mostly by its byte count,
 * since the data itself differs between machines. File and path hashers go through one counting
 * helper, with temporary files of known size as input; socket addresses and CPUID records are
 * hashed directly. Only the dynamic data is also compared by digest, between two gatherings.
 */
#include <crypto/sha512.h>
#include <randomenv.h>
#include <randomenv_hash.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The hasher starts empty, so its final size is exactly what f added for this path.
uint64_t BytesAdded(void (*f)(CSHA512&, const char*), const char* path)
{
    CSHA512 h;
    f(h, path);
    return h.Size();
}

std::string TempFile(size_t size)
{
    char name[] = "/tmp/vorn_randomenv_XXXXXX";
    int fd = mkstemp(name);
    std::vector<char> block(4096, 'x');
    size_t left = size;
    while (left > 0) {
        size_t n = std::min(left, block.size());
        if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
        left -= n;
    }
    close(fd);
    return name;
}

TEST(RandomEnvTest, FileContentsAreBounded)
{
    // Even an empty file adds an int and a stat record. Contents count up to 1048576 bytes, so the
    // 1056768-byte file adds no more than header + 1048576.
    const uint64_t header = sizeof(int) + sizeof(struct stat);
    EXPECT_EQ(BytesAdded(HashFileContents, "/nonexistent/vorn/file"), 0U);

    for (size_t size : {size_t{0}, size_t{5000}, size_t{1048576 + 8192}}) {
        const std::string path = TempFile(size);
        EXPECT_EQ(BytesAdded(HashFileContents, path.c_str()), header + std::min<size_t>(size, 1048576)) << size;
        std::remove(path.c_str());
    }
    EXPECT_EQ(BytesAdded(HashPathStat, "/nonexistent/vorn/file"), 0U);
    EXPECT_EQ(BytesAdded(HashPathStat, "/"), 2 + sizeof(struct stat));
}

TEST(RandomEnvTest, SocketAddressesByFamily)
{
    struct sockaddr_in in4 = {};
    in4.sin_family = AF_INET;
    struct sockaddr_in6 in6 = {};
    in6.sin6_family = AF_INET6;
    struct sockaddr_un un = {};
    un.sun_family = AF_UNIX;
    // Internet addresses count with their whole structure; a Unix address adds just its two family
    // bytes, and null adds nothing.
    const struct {
        const struct sockaddr* addr;
        uint64_t bytes;
    } cases[] = {
        {nullptr, 0},
        {reinterpret_cast<const sockaddr*>(&in4), 16},
        {reinterpret_cast<const sockaddr*>(&in6), 28},
        {reinterpret_cast<const sockaddr*>(&un), 2},
    };
    for (const auto& c : cases) {
        CSHA512 h;
        HashSocketAddress(h, c.addr);
        EXPECT_EQ(h.Size(), c.bytes);
    }
}

TEST(RandomEnvTest, EnvironmentDataIsGathered)
{
    CSHA512 dyn1, dyn2, stat;
    AddDynamicEnvironmentData(dyn1);
    AddDynamicEnvironmentData(dyn2);
    AddStaticEnvironmentData(stat);
    EXPECT_GT(dyn1.Size(), 1000U);
    EXPECT_GT(stat.Size(), 1000U);
    unsigned char a[64], b[64];
    dyn1.Finish(a);
    dyn2.Finish(b);
    EXPECT_NE(std::string(a, a + 64), std::string(b, b + 64));
}

TEST(RandomEnvTest, CpuidLeavesAsSixWordRecords)
{
    CSHA512 h;
    randomenv::AddAllCPUID(h);
#if defined(__x86_64__) || defined(__i386__)
    // Leaf, sub-leaf and four result words per record; leaves 0 and 0x80000000 at least.
    EXPECT_EQ(h.Size() % 24, 0U);
    EXPECT_GE(h.Size(), 2 * 24U);
#else
    EXPECT_EQ(h.Size(), 0U);
#endif
}

} // namespace
