#include <torcontrol.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <crypto/hmac_sha256.h>
#include <logging.h>
#include <net.h>
#include <netbase.h>
#include <random.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>
#include <util/thread.h>

#include <cstdio>
#include <set>
#include <thread>

#include <sys/stat.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/thread.h>

const std::string TOR_CONTROL_DEFAULT_TARGET = "127.0.0.1:9051";
const std::string TOR_SAFECOOKIE_SERVER_KEY = "Tor safe cookie authentication server-to-controller hash";
const std::string TOR_SAFECOOKIE_CLIENT_KEY = "Tor safe cookie authentication controller-to-server hash";

namespace {
/** Key argument of ADD_ONION asking Tor for a new key. */
const std::string TOR_NEW_KEY_REQUEST = "NEW:ED25519-V3";
/** Tor's SOCKS port, used for the onion network when -onion is not set. */
const std::string TOR_DEFAULT_SOCKS = "127.0.0.1:9050";

/** The text escaped for a quoted string of the control protocol: backslashes and double quotes. */
std::string EscapeQuotedString(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}
} // namespace

// ----- control connection -----

TorControlConnection::TorControlConnection(struct event_base* base) : m_base(base) {}

TorControlConnection::~TorControlConnection()
{
    if (m_bev) bufferevent_free(m_bev);
}

void TorControlConnection::readcb(struct bufferevent* bev, void* ctx)
{
    TorControlConnection* self = static_cast<TorControlConnection*>(ctx);
    struct evbuffer* input = bufferevent_get_input(bev);
    size_t n_read_out = 0;
    char* line;
    while ((line = evbuffer_readln(input, &n_read_out, EVBUFFER_EOL_CRLF)) != nullptr) {
        std::string s(line, n_read_out);
        free(line);
        if (s.size() < 4) continue; // too short to hold a status and a separator
        self->m_message.code = TextToInt(s.substr(0, 3));
        self->m_message.lines.push_back(s.substr(4));
        const char ch = s[3];
        if (ch != ' ') continue; // more lines of the same reply follow
        if (self->m_message.code >= 600) {
            if (self->m_async_handler) self->m_async_handler(*self, self->m_message);
        } else if (!self->m_reply_handlers.empty()) {
            // Taken off the queue first: the handler may send commands or close the connection.
            ReplyHandlerCB handler = std::move(self->m_reply_handlers.front());
            self->m_reply_handlers.pop_front();
            const TorControlReply reply = std::move(self->m_message);
            self->m_message.Clear();
            handler(*self, reply);
            if (self->m_bev != bev) return; // closed or reopened by the handler
            continue;
        } else {
            LogCategoryFormatted(RADuz::TOR, "tor: Received unexpected sync reply %i\n", self->m_message.code);
        }
        self->m_message.Clear();
    }
    if (evbuffer_get_length(input) > TOR_MAX_LINE_LENGTH) {
        LogFormatted("tor: Disconnecting because MAX_LINE_LENGTH exceeded\n");
        self->Close();
        // A dropped connection must be handled like any other loss, or nothing ever reconnects.
        if (self->m_on_disconnected) self->m_on_disconnected(*self);
    }
}

void TorControlConnection::eventcb(struct bufferevent*, short what, void* ctx)
{
    TorControlConnection* self = static_cast<TorControlConnection*>(ctx);
    if (what & BEV_EVENT_CONNECTED) {
        LogCategoryFormatted(RADuz::TOR, "tor: Successfully connected!\n");
        if (self->m_on_connected) self->m_on_connected(*self);
    } else if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
        if (what & BEV_EVENT_ERROR) {
            LogCategoryFormatted(RADuz::TOR, "tor: Error connecting to Tor control socket\n");
        } else {
            LogCategoryFormatted(RADuz::TOR, "tor: End of stream\n");
        }
        self->Close();
        if (self->m_on_disconnected) self->m_on_disconnected(*self);
    }
}

bool TorControlConnection::Open(const std::string& target, const ConnectionCB& connected, const ConnectionCB& disconnected)
{
    if (m_bev) Close();
    struct sockaddr_storage connect_to_addr;
    int connect_to_addrlen = sizeof(connect_to_addr);
    if (evutil_parse_sockaddr_port(target.c_str(), reinterpret_cast<struct sockaddr*>(&connect_to_addr),
                                   &connect_to_addrlen) < 0) {
        LogFormatted("tor: Error parsing socket address %s\n", target);
        return false;
    }
    m_bev = bufferevent_socket_new(m_base, -1, BEV_OPT_CLOSE_ON_FREE);
    if (!m_bev) return false;
    bufferevent_setcb(m_bev, TorControlConnection::readcb, nullptr, TorControlConnection::eventcb, this);
    bufferevent_enable(m_bev, EV_READ | EV_WRITE);
    m_on_connected = connected;
    m_on_disconnected = disconnected;
    if (bufferevent_socket_connect(m_bev, reinterpret_cast<struct sockaddr*>(&connect_to_addr), connect_to_addrlen) < 0) {
        LogFormatted("tor: Error connecting to address %s\n", target);
        return false;
    }
    return true;
}

void TorControlConnection::Close()
{
    if (m_bev) {
        bufferevent_free(m_bev);
        m_bev = nullptr;
    }
    // Handlers of commands sent on this connection must not receive the next connection's replies.
    m_reply_handlers.clear();
    m_message.Clear();
}

bool TorControlConnection::SendCommand(const std::string& cmd, const ReplyHandlerCB& reply_handler)
{
    if (!m_bev) return false;
    struct evbuffer* buf = bufferevent_get_output(m_bev);
    if (!buf) return false;
    evbuffer_add(buf, cmd.data(), cmd.size());
    evbuffer_add(buf, "\r\n", 2);
    m_reply_handlers.push_back(reply_handler);
    return true;
}

// ----- reply parsing -----

std::pair<std::string, std::string> SplitReplyLine(const std::string& s)
{
    size_t ptr = 0;
    std::string type;
    while (ptr < s.size() && s[ptr] != ' ') type.push_back(s[ptr++]);
    if (ptr < s.size()) ++ptr; // skip the space
    return {type, s.substr(ptr)};
}

std::map<std::string, std::string> ParseReplyMapping(const std::string& s)
{
    std::map<std::string, std::string> mapping;
    size_t ptr = 0;
    while (ptr < s.size()) {
        std::string key, value;
        while (ptr < s.size() && s[ptr] != '=' && s[ptr] != ' ') key.push_back(s[ptr++]);
        if (ptr == s.size()) return {}; // the text ended inside a key
        if (s[ptr] == ' ') break;        // free-form arguments follow
        ++ptr;                           // the '='
        if (ptr < s.size() && s[ptr] == '"') {
            ++ptr;
            bool escape_next = false;
            while (ptr < s.size() && (escape_next || s[ptr] != '"')) {
                escape_next = (s[ptr] == '\\' && !escape_next);
                value.push_back(s[ptr++]);
            }
            if (ptr == s.size()) return {}; // no closing quote
            ++ptr;
            std::string unescaped;
            for (size_t i = 0; i < value.size();) {
                if (value[i] != '\\' || i + 1 == value.size()) {
                    unescaped.push_back(value[i++]);
                    continue;
                }
                const char c = value[i + 1];
                if (c == 'n') {
                    unescaped.push_back('\n');
                    i += 2;
                } else if (c == 't') {
                    unescaped.push_back('\t');
                    i += 2;
                } else if (c == 'r') {
                    unescaped.push_back('\r');
                    i += 2;
                } else if ('0' <= c && c <= '7') {
                    // One to three octal digits; three only when the first is 0-3, so the byte fits.
                    const size_t max_digits = c <= '3' ? 3 : 2;
                    size_t j = i + 1;
                    int byte = 0;
                    while (j < value.size() && j < i + 1 + max_digits && '0' <= value[j] && value[j] <= '7') {
                        byte = byte * 8 + (value[j] - '0');
                        ++j;
                    }
                    unescaped.push_back(static_cast<char>(byte));
                    i = j;
                } else {
                    unescaped.push_back(c);
                    i += 2;
                }
            }
            value = std::move(unescaped);
        } else {
            while (ptr < s.size() && s[ptr] != ' ') value.push_back(s[ptr++]);
        }
        if (ptr < s.size() && s[ptr] == ' ') ++ptr;
        mapping[key] = std::move(value);
    }
    return mapping;
}

std::pair<bool, std::string> ReadWholeFile(const fs::path& path, size_t max_size)
{
    std::FILE* f = fsbridge::OpenPathFile(path, "rb");
    if (!f) return {false, ""};
    std::string retval;
    char buffer[128];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        if (std::ferror(f)) {
            std::fclose(f);
            return {false, ""};
        }
        retval.append(buffer, buffer + n);
        if (retval.size() > max_size) break;
    }
    const bool error = std::ferror(f);
    std::fclose(f);
    if (error) return {false, ""};
    return {true, retval};
}

std::vector<uint8_t> SafeCookieHmac(const std::string& key, const std::vector<uint8_t>& cookie,
                                    const std::vector<uint8_t>& client_nonce, const std::vector<uint8_t>& server_nonce)
{
    CMacSHA256 hasher(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    std::vector<uint8_t> out(CMacSHA256::OUTPUT_SIZE);
    hasher.Write(cookie.data(), cookie.size());
    hasher.Write(client_nonce.data(), client_nonce.size());
    hasher.Write(server_nonce.data(), server_nonce.size());
    hasher.Finish(out.data());
    return out;
}

// ----- onion-service controller -----

TorController::TorController(struct event_base* base, const TorControlOptions& options, const CService& target)
    : m_base(base), m_tor_control_target(options.control_target), m_tor_password(options.password),
      m_onion_proxy_given(options.onion_proxy_given), m_conn(base), m_target(target)
{
    m_reconnect_ev = event_new(m_base, -1, 0, reconnect_cb, this);
    if (!m_reconnect_ev) LogFormatted("tor: Failed to create event for reconnection: out of memory?\n");
    if (!m_conn.Open(m_tor_control_target, [this](TorControlConnection& c) { OnConnected(c); },
                     [this](TorControlConnection& c) { OnDisconnected(c); })) {
        LogFormatted("tor: Initiating connection to Tor control port %s failed\n", m_tor_control_target);
    }
    const auto [ok, key] = ReadWholeFile(GetPrivateKeyFile());
    if (ok) {
        LogCategoryFormatted(RADuz::TOR, "tor: Reading cached private key from %s\n", fs::PathToString(GetPrivateKeyFile()));
        m_private_key = key;
    }
}

TorController::~TorController()
{
    if (m_reconnect_ev) {
        event_free(m_reconnect_ev);
        m_reconnect_ev = nullptr;
    }
    if (m_service.IsWellFormed()) RemoveLocal(m_service);
}

fs::path TorController::GetPrivateKeyFile()
{
    return GetDataDirectory(true) / TOR_ONION_KEY_FILE;
}

void TorController::OnAddOnion(TorControlConnection&, const TorControlReply& reply)
{
    if (reply.code == 510) {
        LogFormatted("tor: Add onion failed with unrecognized command (You probably need to upgrade Tor)\n");
        return;
    }
    if (reply.code != 250) {
        LogFormatted("tor: Add onion failed; error code %d\n", reply.code);
        return;
    }
    LogCategoryFormatted(RADuz::TOR, "tor: ADD_ONION successful\n");
    for (const std::string& s : reply.lines) {
        std::map<std::string, std::string> m = ParseReplyMapping(s);
        auto i = m.find("ServiceID");
        if (i != m.end()) m_service_id = i->second;
        i = m.find("PrivateKey");
        if (i != m.end()) m_private_key = i->second;
    }
    if (m_service_id.empty()) {
        LogFormatted("tor: Error parsing ADD_ONION parameters:\n");
        for (const std::string& s : reply.lines) LogFormatted("    %s\n", FilterSafeChars(s));
        return;
    }
    m_service = ParseNumericService(m_service_id + ".onion", Params().GetDefaultPort());
    LogFormatted("tor: Got service ID %s, advertising service %s\n", m_service_id, m_service.AsString());
    // Replace the key file in one step, readable by the owner only: a crash or a failed write keeps the old key.
    const fs::path key_file = GetPrivateKeyFile();
    const AtomicWriteResult written = WriteFileAtomically(
        key_file, Span<const unsigned char>(reinterpret_cast<const unsigned char*>(m_private_key.data()), m_private_key.size()),
        fs::path{}, mode_t{S_IRUSR | S_IWUSR});
    if (written) {
        LogCategoryFormatted(RADuz::TOR, "tor: Cached service private key to %s\n", fs::PathToString(key_file));
    } else {
        LogFormatted("tor: Error writing service private key to %s\n", fs::PathToString(key_file));
    }
    AddLocal(m_service, LocalScore::Manual);
}

void TorController::OnAuthenticated(TorControlConnection& conn, const TorControlReply& reply)
{
    if (reply.code != 250) {
        LogFormatted("tor: Authentication failed\n");
        return;
    }
    LogCategoryFormatted(RADuz::TOR, "tor: Authentication successful\n");
    // Route onion connections through Tor unless -onion (or -noonion) decides otherwise.
    if (!m_onion_proxy_given) {
        const CService resolved = ParseNumericService(TOR_DEFAULT_SOCKS, 9050);
        const proxyType addr_onion(resolved, true);
        SetProxy(NET_ONION, addr_onion);
        SetNetworkReachable(NET_ONION, true);
    }
    if (m_private_key.empty()) m_private_key = TOR_NEW_KEY_REQUEST;
    conn.SendCommand(strprintf("ADD_ONION %s Port=%i,%s", m_private_key, Params().GetDefaultPort(), m_target.AddrPortText()),
                     [this](TorControlConnection& c, const TorControlReply& r) { OnAddOnion(c, r); });
}

void TorController::OnAuthChallenge(TorControlConnection& conn, const TorControlReply& reply)
{
    if (reply.code != 250) {
        LogFormatted("tor: SAFECOOKIE authentication challenge failed\n");
        return;
    }
    LogCategoryFormatted(RADuz::TOR, "tor: SAFECOOKIE authentication challenge successful\n");
    const std::pair<std::string, std::string> l = SplitReplyLine(reply.lines.empty() ? std::string{} : reply.lines[0]);
    if (l.first != "AUTHCHALLENGE") {
        LogFormatted("tor: Invalid reply to AUTHCHALLENGE\n");
        return;
    }
    std::map<std::string, std::string> m = ParseReplyMapping(l.second);
    if (m.empty()) {
        LogFormatted("tor: Error parsing AUTHCHALLENGE parameters: %s\n", FilterSafeChars(l.second));
        return;
    }
    const std::vector<uint8_t> server_hash = DecodeHexString(m["SERVERHASH"]);
    const std::vector<uint8_t> server_nonce = DecodeHexString(m["SERVERNONCE"]);
    LogCategoryFormatted(RADuz::TOR, "tor: AUTHCHALLENGE ServerHash %s ServerNonce %s\n", BytesToHex(server_hash),
                         BytesToHex(server_nonce));
    if (server_nonce.size() != TOR_NONCE_BYTES) {
        LogFormatted("tor: ServerNonce is not 32 bytes, as required by spec\n");
        return;
    }
    const std::vector<uint8_t> expected = SafeCookieHmac(TOR_SAFECOOKIE_SERVER_KEY, m_cookie, m_client_nonce, server_nonce);
    if (expected != server_hash) {
        LogFormatted("tor: ServerHash %s does not match expected ServerHash %s\n", BytesToHex(server_hash), BytesToHex(expected));
        return;
    }
    const std::vector<uint8_t> client_hash = SafeCookieHmac(TOR_SAFECOOKIE_CLIENT_KEY, m_cookie, m_client_nonce, server_nonce);
    conn.SendCommand("AUTHENTICATE " + BytesToHex(client_hash),
                     [this](TorControlConnection& c, const TorControlReply& r) { OnAuthenticated(c, r); });
}

void TorController::OnProtocolInfo(TorControlConnection& conn, const TorControlReply& reply)
{
    if (reply.code != 250) {
        LogFormatted("tor: Requesting protocol info failed\n");
        return;
    }
    std::set<std::string> methods;
    std::string cookiefile;
    for (const std::string& s : reply.lines) {
        const std::pair<std::string, std::string> l = SplitReplyLine(s);
        if (l.first == "AUTH") {
            std::map<std::string, std::string> m = ParseReplyMapping(l.second);
            auto i = m.find("METHODS");
            if (i != m.end()) {
                std::vector<std::string> parts = SplitAtAny(i->second, ",");
                methods = std::set<std::string>(parts.begin(), parts.end());
            }
            i = m.find("COOKIEFILE");
            if (i != m.end()) cookiefile = i->second;
        } else if (l.first == "VERSION") {
            std::map<std::string, std::string> m = ParseReplyMapping(l.second);
            auto i = m.find("Tor");
            if (i != m.end()) LogCategoryFormatted(RADuz::TOR, "tor: Connected to Tor version %s\n", i->second);
        }
    }
    for (const std::string& s : methods) LogCategoryFormatted(RADuz::TOR, "tor: Supported authentication method: %s\n", s);

    const auto on_authenticated = [this](TorControlConnection& c, const TorControlReply& r) { OnAuthenticated(c, r); };
    if (!m_tor_password.empty()) {
        if (methods.count("HASHEDPASSWORD")) {
            LogCategoryFormatted(RADuz::TOR, "tor: Using HASHEDPASSWORD authentication\n");
            // Backslashes first, so that the ones added before quotes stay escapes.
            conn.SendCommand("AUTHENTICATE \"" + EscapeQuotedString(m_tor_password) + "\"", on_authenticated);
        } else {
            LogFormatted("tor: Password provided with -torpassword, but HASHEDPASSWORD authentication is not available\n");
        }
    } else if (methods.count("NULL")) {
        LogCategoryFormatted(RADuz::TOR, "tor: Using NULL authentication\n");
        conn.SendCommand("AUTHENTICATE", on_authenticated);
    } else if (methods.count("SAFECOOKIE")) {
        LogCategoryFormatted(RADuz::TOR, "tor: Using SAFECOOKIE authentication, reading cookie authentication from %s\n", cookiefile);
        const std::pair<bool, std::string> status_cookie = ReadWholeFile(fs::PathFromString(cookiefile), TOR_COOKIE_BYTES);
        if (status_cookie.first && status_cookie.second.size() == TOR_COOKIE_BYTES) {
            m_cookie = std::vector<uint8_t>(status_cookie.second.begin(), status_cookie.second.end());
            m_client_nonce = std::vector<uint8_t>(TOR_NONCE_BYTES, 0);
            FillRandomBytes(m_client_nonce.data(), TOR_NONCE_BYTES);
            conn.SendCommand("AUTHCHALLENGE SAFECOOKIE " + BytesToHex(m_client_nonce),
                             [this](TorControlConnection& c, const TorControlReply& r) { OnAuthChallenge(c, r); });
        } else if (status_cookie.first) {
            LogFormatted("tor: Authentication cookie %s is not exactly %i bytes, as is required by the spec\n", cookiefile, TOR_COOKIE_BYTES);
        } else {
            LogFormatted("tor: Authentication cookie %s could not be opened (check permissions)\n", cookiefile);
        }
    } else if (methods.count("HASHEDPASSWORD")) {
        LogFormatted("tor: The only supported authentication mechanism left is password, but no password provided with -torpassword\n");
    } else {
        LogFormatted("tor: No supported authentication method\n");
    }
}

void TorController::OnConnected(TorControlConnection& conn)
{
    m_reconnect_delay = TOR_RECONNECT_DELAY_START;
    if (!conn.SendCommand("PROTOCOLINFO 1", [this](TorControlConnection& c, const TorControlReply& r) { OnProtocolInfo(c, r); })) {
        LogFormatted("tor: Error sending initial protocolinfo command\n");
    }
}

void TorController::OnDisconnected(TorControlConnection&)
{
    if (m_service.IsWellFormed()) RemoveLocal(m_service);
    m_service = CService();
    LogCategoryFormatted(RADuz::TOR, "tor: Not connected to Tor control port %s, trying to reconnect\n", m_tor_control_target);
    if (m_reconnect_ev) {
        struct timeval time = MillisToTimeval(int64_t(m_reconnect_delay * 1000.0));
        event_add(m_reconnect_ev, &time);
    }
    m_reconnect_delay = std::min(m_reconnect_delay * TOR_RECONNECT_DELAY_FACTOR, TOR_RECONNECT_DELAY_MAX);
}

void TorController::Reconnect()
{
    if (!m_conn.Open(m_tor_control_target, [this](TorControlConnection& c) { OnConnected(c); },
                     [this](TorControlConnection& c) { OnDisconnected(c); })) {
        LogFormatted("tor: Re-initiating connection to Tor control port %s failed\n", m_tor_control_target);
    }
}

void TorController::reconnect_cb(evutil_socket_t, short, void* arg)
{
    static_cast<TorController*>(arg)->Reconnect();
}

// ----- the "torcontrol" thread -----

namespace {
struct event_base* gBase{nullptr};
std::thread g_tor_control_worker;

void TorControlThread(CService onion_service_target, const TorControlOptions& options)
{
    TorController ctrl(gBase, options, onion_service_target);
    event_base_dispatch(gBase);
}
} // namespace

void StartTorControl(CService onion_service_target, TorControlOptions options)
{
    Assert(!gBase);
    evthread_use_pthreads();
    gBase = event_base_new();
    if (!gBase) {
        LogFormatted("tor: Unable to create event_base\n");
        return;
    }
    g_tor_control_worker = std::thread([onion_service_target, options = std::move(options)] {
        RunNamedThread("torcontrol", [&] { TorControlThread(onion_service_target, options); });
    });
}

void InterruptTorController()
{
    if (gBase) {
        LogFormatted("tor: Thread interrupt\n");
        event_base_once(gBase, -1, EV_TIMEOUT, [](evutil_socket_t, short, void*) { event_base_loopbreak(gBase); }, nullptr, nullptr);
    }
}

void StopTorController()
{
    if (gBase) {
        if (g_tor_control_worker.joinable()) g_tor_control_worker.join();
        event_base_free(gBase);
        gBase = nullptr;
    }
}

CService DefaultOnionTarget()
{
    struct in_addr onion_service_target;
    onion_service_target.s_addr = htonl(INADDR_LOOPBACK);
    return {onion_service_target, BaseParams().OnionServicePort()};
}
