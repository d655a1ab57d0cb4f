// What a Tor control port answers: the reply line splitter and the reply
// mapping parser on every line, then the controller itself against a
// scripted control port that answers the n-th command with the n-th
// NUL-separated chunk of the input and closes after the last. "@COOKIE@" in a
// chunk stands for the path of a 32-byte cookie file of the target's own.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <chainparams.h>
#include <fs.h>
#include <netbase.h>
#include <test/util/tempdir.h>
#include <test/util/tor_control_server.h>
#include <torcontrol.h>
#include <util/system.h>

#include <event2/event.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Cuts the input at NUL bytes into chunks and uses them twice: first the line parsers see each
// chunk directly, then a fake control port hands the chunks one by one to a real TorController.
// Controller and server share one event base, which the target drives by hand in non-blocking
// passes, so a run ends after a bounded number of passes. The data directory and cookie file last
// for the whole process, while the server, controller and event base are made anew for each run.
FuzzSeeds MakeSeeds()
{
    const std::string protocolinfo_null = "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=NULL\r\n250-VERSION Tor=\"0.4.7.13\"\r\n250 OK\r\n";
    const std::string protocolinfo_cookie =
        "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE=\"@COOKIE@\"\r\n250-VERSION Tor=\"0.4.7.13\"\r\n250 OK\r\n";
    const std::string protocolinfo_hashed = "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=HASHEDPASSWORD\r\n250 OK\r\n";
    const std::string ok = "250 OK\r\n";
    const std::string add_onion = "250-ServiceID=aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead\r\n"
                                  "250-PrivateKey=ED25519-V3:c2VjcmV0a2V5\r\n250 OK\r\n";
    const std::string challenge = "250 AUTHCHALLENGE SERVERHASH=" + std::string(64, '0') + " SERVERNONCE=" + std::string(64, '1') + "\r\n";
    // The compiler removes one layer of backslashes, so the reply itself still holds quoted-string
    // escapes: a backslash, a quote, \n, \t and the octal \101.
    const std::string escaped = "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=COOKIE COOKIEFILE=\"/no\\\\such\\\"file\\n\\t\\101\"\r\n250 OK\r\n";
    // The inverse of the split in Chunks: a NUL goes between chunks but not after the last, since
    // a trailing one would add an empty chunk.
    auto join = [](const std::vector<std::string>& chunks) {
        std::string all;
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (i) all.push_back('\0');
            all += chunks[i];
        }
        return SeedBytes(all);
    };
    return {
        {"null_auth_publish", join({protocolinfo_null, ok, add_onion})},
        {"safecookie", join({protocolinfo_cookie, challenge, ok, add_onion})},
        {"hashed_password", join({protocolinfo_hashed, "515 Authentication failed\r\n"})},
        {"escaped_cookie_path", join({escaped})},
        {"async_and_multiline", join({"650 STATUS_CLIENT NOTICE CIRCUIT_ESTABLISHED\r\n" + protocolinfo_null, ok,
                                      "250+data\r\nline one\r\n.\r\n" + add_onion})},
        {"add_onion_refused", join({protocolinfo_null, ok, "512 Bad arguments to ADD_ONION\r\n"})},
    };
}

struct Setup {
    TempDir dir;
    std::string cookie_path;
    Setup()
    {
        // Set before GetDataDirectory is called, so that the path created next lies in the
        // temporary directory.
        g_option_manager.OverrideOption("-datadir", fs::PathToString(dir.path()));
        fs::create_directories(GetDataDirectory(true));
        cookie_path = fs::PathToString(dir.path() / "control_auth_cookie");
        std::ofstream(cookie_path, std::ios::binary) << std::string(TOR_COOKIE_BYTES, '\x42');
    }
};

// A text with n NULs gives n + 1 chunks, empty ones included: "a", NUL, NUL, "b" gives "a", "" and
// "b". Empty input gives one empty chunk, so the result is never empty.
std::vector<std::string> Chunks(const std::string& input, const std::string& cookie_path)
{
    std::vector<std::string> chunks;
    size_t start = 0;
    while (true) {
        const size_t end = input.find('\0', start);
        std::string chunk = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The search restarts from the front after each replacement, so it ends only because the
        // cookie path does not contain the marker.
        for (size_t at; (at = chunk.find("@COOKIE@")) != std::string::npos;) chunk.replace(at, 8, cookie_path);
        chunks.push_back(std::move(chunk));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return chunks;
}

void CheckLineParsers(const std::string& chunk)
{
    size_t start = 0;
    while (start < chunk.size()) {
        size_t end = chunk.find("\r\n", start);
        // A last line without CRLF runs to the end of the chunk; start then lands 2 past the end,
        // which stops the loop.
        if (end == std::string::npos) end = chunk.size();
        const std::string line = chunk.substr(start, end - start);
        start = end + 2;
        // The first four characters are the status code and its separator: "250-AUTH METHODS=NULL"
        // is parsed from "AUTH" on. A shorter line would make substr(4) throw.
        if (line.size() < 4) continue;
        const auto [word, rest] = SplitReplyLine(line.substr(4));
        FUZZ_ASSERT(word.find(' ') == std::string::npos);
        (void)ParseReplyMapping(rest);
        (void)ParseReplyMapping(line.substr(4));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    // Built after the seed check, so a run that only writes seeds makes no directory.
    static Setup setup_object;
    Setup* const setup = &setup_object;
    const std::vector<std::string> chunks = Chunks(FuzzText(data, size), setup->cookie_path);
    for (const std::string& chunk : chunks) CheckLineParsers(chunk);

    // Every run starts without a cached key.
    fs::remove(TorController::GetPrivateKeyFile());

    struct event_base* base = event_base_new();
    FUZZ_ASSERT(base);
    {
        // The script lambda holds this by reference, so it is declared before the server and
        // outlives it.
        size_t answered = 0;
        auto server = std::make_unique<FakeTorControlServer>(base, nullptr);
        server->SetScript([&](const std::string&) { return answered < chunks.size() ? chunks[answered++] : std::string{}; });
        const CService target = ParseNumericService("127.0.0.1:19335", 0);
        TorControlOptions options;
        options.control_target = server->Target();
        auto controller = std::make_unique<TorController>(base, options, target);
        // Run until every chunk went out and the controller fell quiet (or a bound of loop passes).
        size_t seen = size_t(-1);
        int quiet = 0;
        // A pass is quiet when the command count has not moved. With every chunk sent, 20 quiet
        // passes in a row are enough; if the controller stops asking while chunks remain, it takes
        // 200, and 4000 passes end the loop in any case.
        for (int pass = 0; pass < 4000 && quiet < 200; ++pass) {
            event_base_loop(base, EVLOOP_NONBLOCK);
            const size_t now = server->Commands().size();
            quiet = (now == seen) ? quiet + 1 : 0;
            seen = now;
            if (answered == chunks.size() && quiet >= 20) break;
        }
        // The port goes away: the controller must take the loss.
        server->DropClient();
        for (int pass = 0; pass < 20; ++pass) event_base_loop(base, EVLOOP_NONBLOCK);
        // Both objects were built on the event base, so they go before it is freed.
        controller.reset();
        server.reset();
    }
    event_base_free(base);
    return 0;
}
