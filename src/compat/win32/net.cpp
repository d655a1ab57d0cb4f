#include <compat/win32/net.h>

#include <compat/win32/text.h>
#include <tinyformat.h>

#include <algorithm>

bool StartNetworkStack()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    if (data.wVersion != MAKEWORD(2, 2)) {
        WSACleanup();
        return false;
    }
    return true;
}

WinsockCleanupGuard::~WinsockCleanupGuard() { WSACleanup(); }

static WinsockCleanupGuard g_winsock_cleanup_guard;

std::string SocketErrorText(int err)
{
    wchar_t buf[256];
    buf[0] = 0;
    const DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                     nullptr, static_cast<DWORD>(err), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf,
                                     sizeof(buf) / sizeof(buf[0]), nullptr);
    if (len > 0) return tfm::format("%s (%d)", WideToUtf8(std::wstring(buf, len)), err);
    return tfm::format("Unknown error (%d)", err);
}

bool CloseSocket(SOCKET& sock)
{
    if (sock == INVALID_SOCKET) return false;
    const int ret = closesocket(sock);
    if (ret == SOCKET_ERROR) {
        LogFormatted("Socket close failed: %d. Error: %s\n", sock, SocketErrorText(WSAGetLastError()));
    }
    sock = INVALID_SOCKET;
    return ret != SOCKET_ERROR;
}

bool SetNonBlocking(const SOCKET& sock, bool on)
{
    u_long mode = on ? 1 : 0;
    return ioctlsocket(sock, FIONBIO, &mode) != SOCKET_ERROR;
}

namespace {

/** Adds the sockets in order until the set is full; a socket already there is not added twice. */
void FillSelectSet(const std::set<SOCKET>& sockets, fd_set& set, SOCKET& max_socket)
{
    for (const SOCKET sock : sockets) {
        if (set.fd_count >= MAX_SELECT_SOCKETS) break;
        FD_SET(sock, &set);
        max_socket = std::max(max_socket, sock);
    }
}

void CollectReady(const std::set<SOCKET>& sockets, fd_set& set, std::set<SOCKET>& out)
{
    for (const SOCKET sock : sockets) {
        if (FD_ISSET(sock, &set)) out.insert(sock);
    }
}

} // namespace

void WaitSocketsSelect(const std::set<SOCKET>& recv, const std::set<SOCKET>& send, const std::set<SOCKET>& error,
                       CSleepInterrupter& interrupt, std::set<SOCKET>& recv_out, std::set<SOCKET>& send_out,
                       std::set<SOCKET>& error_out)
{
    if (recv.empty() && send.empty() && error.empty()) {
        interrupt.SleepForMillis(SOCKET_WAIT_MS);
        return;
    }

    fd_set recv_set, send_set, error_set;
    FD_ZERO(&recv_set);
    FD_ZERO(&send_set);
    FD_ZERO(&error_set);
    SOCKET max_socket = 0;
    FillSelectSet(recv, recv_set, max_socket);
    FillSelectSet(send, send_set, max_socket);
    FillSelectSet(error, error_set, max_socket);

    struct timeval timeout;
    timeout.tv_sec = 0;
    timeout.tv_usec = SOCKET_WAIT_MS * 1000;
    // The first argument is ignored by Winsock.
    const int ret = select(static_cast<int>(max_socket + 1), &recv_set, &send_set, &error_set, &timeout);
    if (interrupt.IsInterrupted()) return;

    if (ret == SOCKET_ERROR) {
        LogFormatted("socket select error %s\n", SocketErrorText(WSAGetLastError()));
        // Whatever select() left in the sets: the receive set holds the
        // waited sockets again, then every value up to the largest.
        FD_ZERO(&recv_set);
        FillSelectSet(recv, recv_set, max_socket);
        for (SOCKET sock = 0; sock <= max_socket && recv_set.fd_count < MAX_SELECT_SOCKETS; ++sock) {
            FD_SET(sock, &recv_set);
        }
        FD_ZERO(&send_set);
        FD_ZERO(&error_set);
        if (!interrupt.SleepForMillis(SOCKET_WAIT_MS)) return;
    }

    CollectReady(recv, recv_set, recv_out);
    CollectReady(send, send_set, send_out);
    CollectReady(error, error_set, error_out);
}
