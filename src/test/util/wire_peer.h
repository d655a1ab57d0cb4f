// A test-only peer that speaks the version-1 wire format by hand over a real
// 127.0.0.1 socket: it frames messages itself (message start, 12-byte type,
// little-endian length, double SHA-256 checksum) and reads framed replies.
#ifndef VORN_TEST_UTIL_WIRE_PEER_H
#define VORN_TEST_UTIL_WIRE_PEER_H

#include <chainparams.h>
#include <hash.h>
#include <netaddress.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// One received message. ReadMessage cuts type at the first NUL of its 12-byte field and leaves the
// 24-byte header out of payload.
struct WireMessage {
    std::string type;
    std::vector<unsigned char> payload;
};

// Owns one socket descriptor and closes it on destruction. Bytes that arrive beyond the message
// asked for stay in m_buffer, so ReadMessage and ReadBytes consume one stream in order and can be
// mixed.
class WirePeer
{
public:
    /** Connects to a listening service (blocking). */
    static WirePeer ConnectTo(const CService& service)
    {
        struct sockaddr_storage ss {};
        socklen_t len = sizeof(ss);
        if (!service.FillSockAddr(reinterpret_cast<struct sockaddr*>(&ss), &len)) throw std::runtime_error("bad service");
        const int fd = socket(ss.ss_family, SOCK_STREAM, 0);
        if (fd < 0) throw std::runtime_error("socket failed");
        if (connect(fd, reinterpret_cast<struct sockaddr*>(&ss), len) != 0) {
            // No WirePeer owns the descriptor yet, so it is closed by hand before the throw.
            close(fd);
            throw std::runtime_error("connect failed");
        }
        return WirePeer(fd);
    }

    /** Takes over an accepted or connected descriptor. */
    explicit WirePeer(int fd) : m_fd(fd)
    {
        const int on = 1;
        // Small frames go out at once instead of waiting for earlier data to be acknowledged. The
        // result is ignored, so a descriptor without this option is still accepted.
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    // The source gives up the descriptor; otherwise both destructors would close the same number.
    WirePeer(WirePeer&& other) noexcept : m_fd(other.m_fd), m_buffer(std::move(other.m_buffer)) { other.m_fd = -1; }
    WirePeer& operator=(WirePeer&&) = delete;
    WirePeer(const WirePeer&) = delete;
    ~WirePeer() { Close(); }

    // May be called repeatedly: the descriptor becomes -1, after which a second close does nothing
    // and ReadSome returns false.
    void Close()
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    int Fd() const { return m_fd; }

    /** The bytes of one message framed with the given message start. */
    static std::vector<unsigned char> Frame(const std::array<uint8_t, 4>& magic, const std::string& type,
                                            const std::vector<unsigned char>& payload)
    {
        // Twelve characters fill the field without a terminator; a thirteenth would run into the
        // length at offset 16.
        if (type.size() > 12) throw std::invalid_argument("type too long");
        // The header is 4 + 12 + 4 + 4 = 24 bytes. It starts zeroed, which pads a short type with
        // NULs.
        std::vector<unsigned char> out(24);
        std::memcpy(out.data(), magic.data(), 4);
        std::memcpy(out.data() + 4, type.data(), type.size());
        const uint32_t len = static_cast<uint32_t>(payload.size());
        // Lowest byte first: a payload of 300 bytes (0x012c) gives 2c 01 00 00.
        for (int i = 0; i < 4; i++) out[16 + i] = static_cast<unsigned char>(len >> (8 * i));
        unsigned char hash[32];
        CHash256().Write(Span<const unsigned char>(payload.data(), payload.size())).Finalize(hash);
        // Only the first 4 of the 32 hash bytes are sent. An empty payload is hashed as well.
        std::memcpy(out.data() + 20, hash, 4);
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
    /** Framed with the selected chain's message start. */
    static std::vector<unsigned char> Frame(const std::string& type, const std::vector<unsigned char>& payload)
    {
        return Frame(Params().MessageStart(), type, payload);
    }

    void SendRaw(const std::vector<unsigned char>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
            // a closed connection into an error instead of a SIGPIPE that would end the test
            // binary.
            const ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            done += static_cast<size_t>(n);
        }
    }
    void SendMessage(const std::string& type, const std::vector<unsigned char>& payload = {})
    {
        SendRaw(Frame(type, payload));
    }

    /** Reads until a whole message arrived; nothing on timeout or close. */
    std::optional<WireMessage> ReadMessage(std::chrono::milliseconds timeout = std::chrono::seconds{10})
    {
        // One deadline covers all the reads, so bytes that trickle in do not extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (m_buffer.size() >= 24) {
                uint32_t len = 0;
                // Widened before the shift, since a byte of 0x80 or more shifted by 24 would not
                // fit in an int.
                for (int i = 0; i < 4; i++) len |= uint32_t{m_buffer[16 + i]} << (8 * i);
                // Added as size_t, so that a length near the 32-bit limit cannot wrap round to a
                // small sum.
                if (m_buffer.size() >= 24 + size_t{len}) {
                    WireMessage msg;
                    msg.type.assign(reinterpret_cast<const char*>(m_buffer.data() + 4),
                                    strnlen(reinterpret_cast<const char*>(m_buffer.data() + 4), 12));
                    msg.payload.assign(m_buffer.begin() + 24, m_buffer.begin() + 24 + len);
                    // What remains is the beginning of the next frame.
                    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 24 + len);
                    return msg;
                }
            }
            if (!ReadSome(deadline)) return std::nullopt;
        }
    }

    /** Reads and counts bytes until the given number arrived; the number read. */
    size_t ReadBytes(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds{10})
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_buffer.size() < count) {
            if (!ReadSome(deadline)) break;
        }
        // On timeout or close this is less than count: with 10 of 16 bytes buffered, 10 are taken
        // and returned.
        const size_t got = std::min(count, m_buffer.size());
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + got);
        return got;
    }

    /** Whether the other side closed the connection within the timeout. */
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds{10})
    {
        // Data that still arrives is thrown away, so call this only when no further reply is
        // wanted.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ReadSome(deadline)) m_buffer.clear();
        return m_closed;
    }

private:
    /** One read; false on timeout or close. */
    bool ReadSome(std::chrono::steady_clock::time_point deadline)
    {
        if (m_fd < 0 || m_closed) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative time-out would make poll wait without limit.
        if (left.count() <= 0) return false;
        struct pollfd pfd {};
        pfd.fd = m_fd;
        pfd.events = POLLIN;
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        unsigned char buf[65536];
        const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
        // Zero is an orderly end and a negative value an error such as a reset; both count as
        // closed, while a timeout leaves m_closed false.
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.insert(m_buffer.end(), buf, buf + n);
        return true;
    }

    int m_fd{-1};
    // Received bytes not yet consumed. ReadMessage takes the first one as the start of a frame, so
    // a ReadBytes that ends inside a frame shifts what it parses.
    std::vector<unsigned char> m_buffer;
    bool m_closed{false};
};

#endif // VORN_TEST_UTIL_WIRE_PEER_H
