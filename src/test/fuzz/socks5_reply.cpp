// What a SOCKS5 proxy sends back to the client in netbase: the method choice,
// the authentication answer and the connect reply with its bound address,
// played from the other end of a socket pair that is then closed.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <netbase.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

/** Seeds: a flag byte (with credentials when odd), then the proxy's bytes; the port is taken from the end. */
FuzzSeeds MakeSeeds()
{
    const std::vector<uint8_t> ipv4_ok{0x05, 0x00, 0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x20, 0x8d};
    const std::vector<uint8_t> ipv6_ok = [] {
        std::vector<uint8_t> v{0x05, 0x00, 0x05, 0x00, 0x00, 0x04};
        v.resize(v.size() + 16, 0x20);
        v.insert(v.end(), {0x00, 0x50});
        return v;
    }();
    const std::vector<uint8_t> name_ok{0x05, 0x00, 0x05, 0x00, 0x00, 0x03, 0x07, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0x01, 0xbb};
    const std::vector<uint8_t> auth_ok{0x05, 0x02, 0x01, 0x00, 0x05, 0x00, 0x00, 0x01, 10, 0, 0, 1, 0x24, 0x75};
    const std::vector<uint8_t> refused{0x05, 0x00, 0x05, 0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> short_name{0x05, 0x00, 0x05, 0x00, 0x00, 0x03, 0xff, 'a'};
    auto with = [](uint8_t flag, std::vector<uint8_t> body) {
        body.insert(body.begin(), flag);
        body.insert(body.begin() + 1, {'d', 'e', 's', 't', '.', 'o', 'n', 'i', 'o', 'n', 0x00});
        return body;
    };
    return {
        {"ipv4_ok", with(0, ipv4_ok)},     {"ipv6_ok", with(0, ipv6_ok)}, {"name_ok", with(0, name_ok)},
        {"auth_ok", with(1, auth_ok)},     {"refused", with(0, refused)}, {"short_name", with(0, short_name)},
        {"wrong_method", with(0, {0x05, 0x02})},
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    FuzzedDataProvider provider(data, size);
    const bool with_auth = provider.ConsumeIntegral<uint8_t>() & 1;
    // The destination ends at the first zero byte.
    std::string dest;
    while (provider.remaining_bytes() > 0) {
        const char c = provider.ConsumeIntegral<char>();
        if (c == '\0') break;
        dest.push_back(c);
    }
    const uint16_t port = provider.ConsumeIntegral<uint16_t>();
    const std::vector<uint8_t> reply = provider.ConsumeRemainingBytes<uint8_t>();

    int fds[2];
    FUZZ_ASSERT(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    // The client's requests (at most a few hundred bytes) fit in the pair's buffer, so nothing blocks.
    size_t sent = 0;
    while (sent < reply.size()) {
        const ssize_t n = send(fds[1], reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        FUZZ_ASSERT(n > 0);
        sent += size_t(n);
    }
    shutdown(fds[1], SHUT_WR);

    Socks5Credentials credentials;
    credentials.username = "user";
    credentials.password = std::string(dest.size() % 300, 'p');
    SOCKET sock = fds[0];
    const bool connected = Socks5(dest, port, with_auth ? &credentials : nullptr, sock, /*recv_timeout_ms=*/1000);
    if (connected) {
        // Success needs a well-formed answer: version 5 first, and a zero status.
        FUZZ_ASSERT(reply.size() >= 2 && reply[0] == 0x05);
    }
    CloseSocket(sock);
    close(fds[1]);
    return 0;
}
