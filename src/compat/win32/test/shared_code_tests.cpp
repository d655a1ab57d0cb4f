// The Windows forms of the shared code's platform operations: the socket
// errors and the failed waits (the waits themselves are tested through
// netbase.cpp), the file streams in the ways the shared code opens files, and
// the UTC calendar time.
#include <compat/sockets.h>
#include <compat/time.h>
#include <compat/win32/net.h>
#include <compat/win32/test/win_test_util.h>
#include <fs.h>
#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

namespace {

const std::string NON_ASCII_UTF8 = "\xce\xa9mega \xe2\x82\xac \xf0\x9d\x84\x9e";

class SocketErrorTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(StartNetworkStack()); }
    void TearDown() override
    {
        for (SOCKET s : m_sockets) closesocket(s);
        WSACleanup();
    }

    SOCKET Track(SOCKET s)
    {
        if (s != INVALID_SOCKET) m_sockets.push_back(s);
        return s;
    }

    /** A listener on 127.0.0.1 at a port of the system's choice; its address in addr. */
    SOCKET Listen(sockaddr_in& addr)
    {
        const SOCKET listener = Track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof(addr);
        if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "listener: " << SocketErrorText(WSAGetLastError());
        }
        return listener;
    }

    /** A non-blocking socket whose connect to addr has started, as ConnectDirect starts it. */
    SOCKET StartConnect(const sockaddr_in& addr, int& connect_err)
    {
        const SOCKET sock = Track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        EXPECT_TRUE(SetNonBlocking(sock, true));
        connect_err = connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 ? 0 : LastSocketError();
        return sock;
    }

    std::vector<SOCKET> m_sockets;
};

TEST_F(SocketErrorTest, ErrorPaths)
{
    // A receive on a socket that is not connected is no transient error; its text names the code.
    sockaddr_in addr;
    Listen(addr);
    const SOCKET unconnected = Track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    char buf[4];
    EXPECT_EQ(recv(unconnected, buf, sizeof(buf), MSG_DONTWAIT), SOCKET_ERROR);
    int err = LastSocketError();
    EXPECT_EQ(err, WSAENOTCONN);
    EXPECT_FALSE(IsTransientSocketError(err));
    EXPECT_FALSE(IsSocketWaitError(err));
    EXPECT_NE(SocketErrorText(err).find("(10057)"), std::string::npos) << SocketErrorText(err);

    // Sending after the own side shut down.
    const SOCKET other = StartConnect(addr, err);
    ASSERT_EQ(WaitSocket(other, SOCKET_WAIT_SEND, 10000), 1);
    shutdown(other, SD_SEND);
    EXPECT_EQ(send(other, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT), SOCKET_ERROR);
    EXPECT_EQ(LastSocketError(), WSAESHUTDOWN);

    // A second bind to the listener's address.
    const SOCKET second = Track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    EXPECT_NE(bind(second, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(LastSocketError(), SOCKET_ERROR_ADDRESS_IN_USE);

    // The wait itself fails on a handle that is no socket.
    EXPECT_EQ(WaitSocket(INVALID_SOCKET, SOCKET_WAIT_RECV, 0), -1);
    EXPECT_EQ(LastSocketError(), WSAENOTSOCK);
    int pending;
    EXPECT_FALSE(ReadPendingSocketError(INVALID_SOCKET, pending));

    struct Case {
        int err;
        bool transient;
        bool wait;
    };
    const Case cases[] = {
        {WSAEWOULDBLOCK, true, true}, {WSAEINPROGRESS, true, true}, {WSAEINVAL, false, true},
        {WSAEMSGSIZE, true, false},   {WSAEINTR, true, false},      {WSAECONNABORTED, false, false},
        {WSAENOTCONN, false, false},  {EAGAIN, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTransientSocketError(c.err), c.transient) << c.err;
        EXPECT_EQ(IsSocketWaitError(c.err), c.wait) << c.err;
    }
}

// The file streams, opened and read the way each opening place of the shared
// code does, on files under a folder with a non-ASCII name.
class SharedFileStreamTest : public ::testing::Test
{
protected:
    TempDir m_tmp;
    fs::path m_dir{m_tmp.path() / fs::PathFromString(NON_ASCII_UTF8)};
    void SetUp() override { fs::create_directories(m_dir); }
};

TEST_F(SharedFileStreamTest, CookieConfSettingsDumpAndDatabaseHeader)
{
    // The RPC cookie: one line.
    WriteFile(m_dir / ".cookie", "__cookie__:0123abcd");
    {
        fsbridge::ifstream file(m_dir / ".cookie");
        ASSERT_TRUE(file.is_open());
        std::string cookie;
        std::getline(file, cookie);
        EXPECT_EQ(cookie, "__cookie__:0123abcd");
    }

    // The configuration file: good() and line by line through std::istream.
    WriteFile(m_dir / "vorn.conf", "regtest=1\n[regtest]\nrpcport=18443\n");
    {
        fsbridge::ifstream stream(m_dir / "vorn.conf");
        ASSERT_TRUE(stream.good());
        std::istream& in = stream;
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_EQ(lines, (std::vector<std::string>{"regtest=1", "[regtest]", "rpcport=18443"}));
        fsbridge::ifstream absent(m_dir / "other.conf");
        EXPECT_FALSE(absent.good());
    }

    // The settings file: the whole text.
    const std::string settings = "{\n    \"wallet\": [\"" + NON_ASCII_UTF8 + "\"]\n}\n";
    WriteFile(m_dir / "settings.json", settings);
    {
        fsbridge::ifstream file(m_dir / "settings.json");
        ASSERT_TRUE(file.is_open());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), settings);
    }

    // A wallet dump: opened at its end for the size, then read from the start.
    const std::string dump = "# Wallet dump\ncV1... 2026-01-01T00:00:00Z label=\n";
    WriteFile(m_dir / "dump.txt", dump);
    {
        fsbridge::ifstream file(fs::PathFromString(fs::PathToString(m_dir / "dump.txt")), std::ios::in | std::ios::ate);
        ASSERT_TRUE(file.is_open());
        EXPECT_EQ(static_cast<int64_t>(file.tellg()), static_cast<int64_t>(dump.size()));
        file.seekg(0, std::ios::beg);
        std::string line;
        std::getline(file, line);
        EXPECT_EQ(line, "# Wallet dump");
    }

    // A database file's header: the magic at 0, the application id at 68, in binary.
    std::string header(512, '\0');
    std::memcpy(header.data(), "SQLite format 3\0", 16);
    std::memcpy(header.data() + 68, "\x0a\x0d\x1a\x00", 4);
    WriteFile(m_dir / "wallet.dat", header);
    {
        fsbridge::ifstream file(m_dir / "wallet.dat", std::ios::binary);
        ASSERT_TRUE(file.is_open());
        char magic[16];
        file.read(magic, 16);
        file.seekg(68, std::ios::beg);
        char app_id[4];
        file.read(app_id, 4);
        ASSERT_TRUE(file.good());
        EXPECT_EQ(std::string(magic, 16), std::string("SQLite format 3\0", 16));
        EXPECT_EQ(std::string(app_id, 4), std::string("\x0a\x0d\x1a\x00", 4));
    }
}

TEST(UtcCalendarTimeTest, ConvertsWithinTheRunTimesRange)
{
    struct Case {
        int64_t seconds;
        bool ok;
        int year, month, day, hour, minute, second, weekday;
    };
    const Case cases[] = {
        {0, true, 1970, 1, 1, 0, 0, 0, 4},
        {951782400, true, 2000, 2, 29, 0, 0, 0, 2},
        {2147483648, true, 2038, 1, 19, 3, 14, 8, 2}, // past 32 bits
        {4102444799, true, 2099, 12, 31, 23, 59, 59, 4},
        {32535215999, true, 3000, 12, 31, 23, 59, 59, 3}, // the run time's last second
        {-1, false, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::tm tm{};
        ASSERT_EQ(UtcCalendarTime(static_cast<std::time_t>(c.seconds), tm), c.ok) << c.seconds;
        if (!c.ok) continue;
        EXPECT_EQ(tm.tm_year + 1900, c.year) << c.seconds;
        EXPECT_EQ(tm.tm_mon + 1, c.month) << c.seconds;
        EXPECT_EQ(tm.tm_mday, c.day) << c.seconds;
        EXPECT_EQ(tm.tm_hour, c.hour) << c.seconds;
        EXPECT_EQ(tm.tm_min, c.minute) << c.seconds;
        EXPECT_EQ(tm.tm_sec, c.second) << c.seconds;
        EXPECT_EQ(tm.tm_wday, c.weekday) << c.seconds;
    }
}

} // namespace
