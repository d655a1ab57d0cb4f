// A blocking HTTP/1.1 client over one keep-alive connection to 127.0.0.1 (or
// ::1, or another IPv4 loopback address), for tests and benchmarks of the HTTP server. Replies are read by their
// Content-Length; a reply without one is read to the end of the connection.
#ifndef VORN_TEST_UTIL_HTTP_CLIENT_H
#define VORN_TEST_UTIL_HTTP_CLIENT_H

#include <util/string.h>
#include <util/strencodings.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

struct HttpResponse {
    int status{0};
    std::string reason;
    //! Header names in lower case; the last of a repeated name wins.
    std::map<std::string, std::string> headers;
    std::string body;

    bool HasHeader(const std::string& name) const { return headers.count(AsciiLowercase(name)) != 0; }
    std::string Header(const std::string& name) const
    {
        const auto it = headers.find(AsciiLowercase(name));
        return it == headers.end() ? std::string{} : it->second;
    }
};

class HttpClient
{
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    explicit HttpClient(uint16_t port, bool ipv6 = false, int timeout_seconds = 30, in_addr_t ipv4 = htonl(INADDR_LOOPBACK))
    {
        m_fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) throw std::runtime_error("socket failed");
        struct timeval tv {timeout_seconds, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        const int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        int rc;
        if (ipv6) {
            struct sockaddr_in6 a {};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(port);
            rc = connect(m_fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a));
        } else {
            struct sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = ipv4;
            a.sin_port = htons(port);
            rc = connect(m_fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a));
        }
        if (rc != 0) {
            close(m_fd);
            throw std::runtime_error("connect failed");
        }
    }
    ~HttpClient()
    {
        if (m_fd >= 0) close(m_fd);
    }
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /** "Basic " and the base64 of user:password. */
    static std::string BasicAuth(const std::string& credentials) { return "Basic " + Base64FromString(credentials); }

    /** The request text with Host, Content-Length and the given headers. */
    static std::string Format(const std::string& method, const std::string& path, const std::string& body,
                              const Headers& headers)
    {
        std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
        if (!body.empty() || method == "POST" || method == "PUT") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return text + "\r\n" + body;
    }

    /** Sends one request and reads its reply; nullopt when the connection ended first. */
    std::optional<HttpResponse> Request(const std::string& method, const std::string& path, const std::string& body = "",
                                        const Headers& headers = {})
    {
        if (!SendRaw(Format(method, path, body, headers))) return std::nullopt;
        return ReadResponse(method == "HEAD");
    }

    /** A JSON-RPC POST to path with the given Authorization value (none when empty). */
    std::optional<HttpResponse> Post(const std::string& path, const std::string& authorization, const std::string& body)
    {
        Headers headers;
        if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
        return Request("POST", path, body, headers);
    }

    bool SendRaw(const std::string& data)
    {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    /** Reads one reply; a HEAD reply has no body whatever its Content-Length says. */
    std::optional<HttpResponse> ReadResponse(bool head = false)
    {
        size_t header_end;
        while ((header_end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) return std::nullopt;
        }
        HttpResponse response;
        std::vector<std::string> lines = SplitAtAny(m_buffer.substr(0, header_end), "\n");
        for (std::string& line : lines) line = TrimText(line, "\r");
        const std::string& status_line = lines.at(0);
        const size_t sp1 = status_line.find(' ');
        const size_t sp2 = status_line.find(' ', sp1 + 1);
        response.status = std::atoi(status_line.substr(sp1 + 1, sp2 - sp1 - 1).c_str());
        if (sp2 != std::string::npos) response.reason = status_line.substr(sp2 + 1);
        for (size_t i = 1; i < lines.size(); ++i) {
            const size_t colon = lines[i].find(':');
            if (colon == std::string::npos) continue;
            response.headers[AsciiLowercase(lines[i].substr(0, colon))] = TrimText(lines[i].substr(colon + 1));
        }
        m_buffer.erase(0, header_end + 4);
        if (head) return response;
        if (response.HasHeader("content-length")) {
            const size_t length = std::strtoull(response.Header("content-length").c_str(), nullptr, 10);
            while (m_buffer.size() < length) {
                if (!Fill()) return std::nullopt;
            }
            response.body = m_buffer.substr(0, length);
            m_buffer.erase(0, length);
        } else {
            while (Fill()) {
            }
            response.body.swap(m_buffer);
        }
        return response;
    }

    /** The socket, for tests that read the raw reply bytes. */
    int Fd() const { return m_fd; }

    /** Whether the server closed the connection (waits up to timeout_ms for the end). */
    bool PeerClosed(int timeout_ms = 5000)
    {
        struct pollfd p {m_fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char c;
        return recv(m_fd, &c, 1, MSG_PEEK) == 0;
    }

    /** Whether the server ended the connection, by a close or a reset (waits up to timeout_ms). */
    bool PeerGone(int timeout_ms = 5000)
    {
        struct pollfd p {m_fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char c;
        const ssize_t n = recv(m_fd, &c, 1, MSG_PEEK);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    bool Fill()
    {
        char chunk[65536];
        const ssize_t n = recv(m_fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return false;
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int m_fd{-1};
    std::string m_buffer;
};

#endif // VORN_TEST_UTIL_HTTP_CLIENT_H
