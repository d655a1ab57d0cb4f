#include <rpc/protocol.h>

#include <test/util/json.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <sys/stat.h>

namespace {

struct ParseCase {
    const char* request;
    const char* error; // empty: accepted
    const char* id;    // the id after parsing, as JSON
    const char* method;
    const char* params;
};

TEST(RpcProtocol, ParseRequestTable)
{
    const ParseCase cases[] = {
        {R"({"method":"getblockcount"})", "", "null", "getblockcount", "[]"},
        {R"({"method":"m","params":null,"id":"x"})", "", R"("x")", "m", "[]"},
        {R"({"method":"m","params":{"a":1},"id":3,"jsonrpc":"2.0"})", "", "3", "m", R"({"a":1})"},
        {R"({"method":"m","params":[1,"b"],"jsonrpc":5})", "", "null", "m", R"([1,"b"])"},
        {R"({"id":7,"method":5})", "Method must be a string", "7", "", ""},
        {R"({"id":7})", "Missing method", "7", "", ""},
        {R"({"id":7,"method":null})", "Missing method", "7", "", ""},
        {R"([{"method":"m"}])", "Invalid Request object", "null", "", ""},
        {R"({"id":1,"method":"m","params":"x"})", "Params must be an array or object", "1", "", ""},
        {R"({"id":1,"method":"m","params":5})", "Params must be an array or object", "1", "", ""},
        {R"({"id":1,"method":"m","params":true})", "Params must be an array or object", "1", "", ""},
    };
    util::Ref context;
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.request);
        JSONRPCRequest request(context);
        if (std::string(c.error).empty()) {
            request.ParseRequest(JsonValue(c.request));
            EXPECT_EQ(request.m_method, c.method);
            EXPECT_EQ(request.m_params.write(), c.params);
        } else {
            try {
                request.ParseRequest(JsonValue(c.request));
                ADD_FAILURE() << "accepted";
            } catch (const UniValue& error) {
                EXPECT_EQ(find_value(error, "code").get_int(), RPC_INVALID_REQUEST);
                EXPECT_EQ(find_value(error, "message").get_str(), c.error);
            }
        }
        EXPECT_EQ(request.m_id.write(), c.id);
    }
}

TEST(RpcProtocol, ReplyObjectsAndText)
{
    // An error wins over a result; the text is compact with exactly one final line end.
    EXPECT_EQ(JsonRpcReplyText(UniValue(5), RpcErrorObject(-1, "x\ny"), UniValue(7)),
              "{\"result\":null,\"error\":{\"code\":-1,\"message\":\"x\\ny\"},\"id\":7}\n");
    EXPECT_EQ(JsonRpcReplyText(NullUniValue, NullUniValue, NullUniValue), "{\"result\":null,\"error\":null,\"id\":null}\n");
    EXPECT_EQ(JsonRpcRequestObject("m", JsonValue("[1]"), UniValue("i")).write(), R"({"method":"m","params":[1],"id":"i"})");
}

TEST(RpcProtocol, RequestCopyKeepsFieldsAndTakesNewContext)
{
    int first = 1;
    double second = 2.0;
    util::Ref first_ref(first), second_ref(second);
    JSONRPCRequest a(first_ref);
    a.m_id = UniValue(9);
    a.m_method = "m";
    a.m_params = JsonValue("[1]");
    a.m_help = true;
    a.m_uri = "/wallet/w";
    a.m_auth_user = "u";
    a.m_peer_addr = "127.0.0.1:1";
    const JSONRPCRequest b(a, second_ref);
    EXPECT_EQ(b.m_id.write(), "9");
    EXPECT_EQ(b.m_method, "m");
    EXPECT_EQ(b.m_params.write(), "[1]");
    EXPECT_TRUE(b.m_help);
    EXPECT_EQ(b.m_uri, "/wallet/w");
    EXPECT_EQ(b.m_auth_user, "u");
    EXPECT_EQ(b.m_peer_addr, "127.0.0.1:1");
    EXPECT_TRUE(b.m_context.Has<double>());
    EXPECT_FALSE(b.m_context.Has<int>());
    EXPECT_EQ(&JSONRPCRequest(a).m_context, &first_ref);
}

TEST(RpcProtocol, RefChecksItsType)
{
    int value = 3;
    util::Ref ref(value);
    EXPECT_TRUE(ref.Has<int>());
    EXPECT_EQ(&ref.Get<int>(), &value);
    try {
        ref.Get<long>();
        ADD_FAILURE() << "no throw";
    } catch (const NonFatalCheckError& e) {
        EXPECT_NE(std::string(e.what()).find("Has<T>()"), std::string::npos);
    }
    const util::Ref copy = ref; // a copy refers to the same object, not to the Ref
    EXPECT_EQ(&copy.Get<int>(), &value);
    ref.Clear();
    EXPECT_FALSE(ref.Has<int>());
    EXPECT_THROW(util::Ref().Get<int>(), NonFatalCheckError);
}

TEST(RpcProtocol, SortBatchRepliesById)
{
    const std::vector<UniValue> sorted = SortBatchRepliesById(JsonValue(R"([{"id":1,"r":"b"},{"id":0,"r":"a"}])"));
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(find_value(sorted[0], "r").get_str(), "a");
    EXPECT_EQ(find_value(sorted[1], "r").get_str(), "b");

    const std::vector<UniValue> holes = SortBatchRepliesById(JsonValue(R"([{"id":0},{"id":2},{"id":2,"x":1}])"));
    EXPECT_TRUE(holes[1].isNull());
    EXPECT_EQ(holes[2].write(), R"({"id":2,"x":1})"); // the later element wins

    const std::pair<const char*, const char*> failures[] = {
        {R"({"id":0})", "Batch must be an array"},
        {R"([1])", "Batch member must be an object"},
        {R"([{"id":2},{"id":0}])", "Batch member id is larger than batch size"},
        {R"([{"id":-1}])", "Batch member id is larger than batch size"},
        {R"([{"id":"0"}])", "JSON value is not an integer as expected"},
        {R"([{"x":0}])", "JSON value is not an integer as expected"},
        {R"([{"id":4294967296}])", "JSON integer out of range"},
    };
    for (const auto& [answer, message] : failures) {
        SCOPED_TRACE(answer);
        try {
            SortBatchRepliesById(JsonValue(answer));
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

class RpcCookie : public ::testing::Test
{
protected:
    RpcCookie() { g_option_manager.OverrideOption("-datadir", fs::PathToString(m_dir.path())); }
    ~RpcCookie() override { DeleteAuthCookie(); }

    //! The cookie file the options name, and its ".tmp" twin.
    static fs::path Path() { return AuthCookieFilePath(g_option_manager); }
    static fs::path TempPath() { return fs::PathFromString(fs::PathToString(Path()) + ".tmp"); }

    OptionManagerGuard m_options;
    BaseChainParamsGuard m_chain{"regtest"};
    TempDir m_dir;
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(RpcCookie, FileIs75BytesOwnerOnlyAndNewEachTime)
{
    const mode_t saved_umask = umask(022);
    std::string first;
    ASSERT_TRUE(CreateAuthCookie(Path(), &first));
    umask(saved_umask);

    const fs::path path = m_dir.path() / "regtest" / ".cookie";
    EXPECT_EQ(Path(), path);
    const std::string content = ReadFile(path);
    EXPECT_EQ(content, first);
    ASSERT_EQ(content.size(), 75u);
    EXPECT_EQ(content.substr(0, 11), "__cookie__:");
    EXPECT_TRUE(IsHexString(content.substr(11)));
    EXPECT_EQ(content.substr(11), AsciiLowercase(content.substr(11)));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(TempPath()));

    // Even a umask that would take the owner's bits away leaves 0600.
    const mode_t strict = umask(0277);
    std::string second;
    ASSERT_TRUE(CreateAuthCookie(Path(), &second));
    umask(strict);
    EXPECT_NE(second, first);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::string read;
    ASSERT_TRUE(ReadAuthCookie(path, &read));
    EXPECT_EQ(read, second);
}

TEST_F(RpcCookie, PermsNameGivesTheModeWhateverTheUmask)
{
    const struct {
        const char* name;
        std::optional<mode_t> mode;
    } cases[] = {
        {"owner", 0600}, {"group", 0640}, {"all", 0644},
        {"", std::nullopt}, {"Owner", std::nullopt}, {"0640", std::nullopt}, {"world", std::nullopt}, {"group ", std::nullopt},
    };
    const fs::path path = Path();
    ASSERT_EQ(path, m_dir.path() / "regtest" / ".cookie");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<mode_t> mode = CookiePermsFromName(c.name);
        EXPECT_EQ(mode, c.mode);
        if (!mode) continue;
        // The umask of a service (0077) would otherwise take the group's and others' bits away.
        const mode_t saved_umask = umask(0077);
        const bool written = CreateAuthCookie(path, nullptr, *mode);
        umask(saved_umask);
        ASSERT_TRUE(written);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, *mode);
    }
}

TEST_F(RpcCookie, PathOptionAndReading)
{
    TempDir other;
    g_option_manager.OverrideOption("-rpccookiefile", fs::PathToString(other.path() / "abs.cookie"));
    EXPECT_EQ(Path(), other.path() / "abs.cookie");
    ASSERT_TRUE(CreateAuthCookie(Path()));
    EXPECT_TRUE(fs::exists(other.path() / "abs.cookie"));
    EXPECT_FALSE(fs::exists(other.path() / "abs.cookie.tmp"));
    g_option_manager.OverrideOption("-rpccookiefile", "sub.cookie");
    const fs::path path = m_dir.path() / "regtest" / "sub.cookie";
    EXPECT_EQ(Path(), path);

    std::string out = "untouched";
    EXPECT_FALSE(ReadAuthCookie(path, &out));
    EXPECT_EQ(out, "untouched");
    std::ofstream(path) << "user:pass\nsecond line";
    ASSERT_TRUE(ReadAuthCookie(path, &out));
    EXPECT_EQ(out, "user:pass");
    std::ofstream(path, std::ios::trunc).flush();
    ASSERT_TRUE(ReadAuthCookie(path, &out));
    EXPECT_EQ(out, "");
}

TEST_F(RpcCookie, DeleteRemovesOnlyTheFileThisProcessWrote)
{
    const fs::path path = Path();
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "__cookie__:another process";
    DeleteAuthCookie();
    EXPECT_TRUE(fs::exists(path));

    ASSERT_TRUE(CreateAuthCookie(path));
    DeleteAuthCookie();
    EXPECT_FALSE(fs::exists(path));
    DeleteAuthCookie(); // nothing left to do; does not throw

    // The file written is the one removed, even once the option names another.
    ASSERT_TRUE(CreateAuthCookie(path));
    g_option_manager.OverrideOption("-rpccookiefile", "moved.cookie");
    const fs::path moved = Path();
    ASSERT_NE(moved, path);
    std::ofstream(moved) << "__cookie__:another process";
    DeleteAuthCookie();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(moved));
}

TEST_F(RpcCookie, UnwritableDirectoryFailsWithoutLeavingFiles)
{
    g_option_manager.OverrideOption("-rpccookiefile", fs::PathToString(m_dir.path() / "missing" / ".cookie"));
    LogCapture log;
    EXPECT_FALSE(CreateAuthCookie(Path()));
    EXPECT_TRUE(log.Contains("Unable to open cookie authentication file " +
                             fs::PathToString(m_dir.path() / "missing" / ".cookie.tmp") + " for writing\n"));
}

} // namespace
