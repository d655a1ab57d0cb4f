// The console's command line over the in-process regtest node (a recording
// node checks which calls ran, in which order), the worker thread's replies,
// and RPC timers on Qt's event loop.
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <logging.h>
#include <node/chain_lock.h>
#include <qt/qtrpctimer.h>
#include <qt/rpcconsole_line.h>
#include <qt/rpcexecutor.h>
#include <qt/test/util.h>
#include <rpc/server.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <test/util/forwarding_node.h>
#include <util/threadnames.h>

#include <univalue.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

/** Passes RPC calls on to the real node and records each as "method [params]"; a few methods throw made-up errors. */
class RecordingNode : public ForwardingNode
{
public:
    using ForwardingNode::ForwardingNode;

    // Records the call first and only then throws or forwards, so a command that fails is listed
    // too. For nested commands the order of the lists is the order of execution.
    UniValue runRpc(const std::string& command, const UniValue& params, const std::string& uri) override
    {
        {
            // The lock covers the recording alone. Held over the forwarded call, it would block
            // the GUI thread in calls() or threads() for as long as a command waits.
            std::lock_guard<std::mutex> lock(m_mutex);
            // write() without arguments gives compact JSON, so getblockhash with the number 0 is
            // kept as "getblockhash [0]". The expected calls in the tables are spelled in this
            // form.
            m_calls.push_back(command + " " + params.write());
            m_uris.push_back(uri);
            m_threads.push_back(GetThreadLogName());
        }
        // Set after the recording, so a thread that sees it true also finds the call listed, and
        // before the forwarding, so it turns true even when the command then blocks on a lock.
        started = true;
        // RPC errors are thrown as UniValue objects, not as std::exception. These three lack a
        // usable number or message, and the executor is expected to print such an object as raw
        // JSON.
        if (command == "throw-message-only") {
            UniValue error(UniValue::VOBJ);
            error.pushKV("message", "no code here");
            throw error;
        }
        if (command == "throw-code-only") {
            UniValue error(UniValue::VOBJ);
            error.pushKV("code", -5);
            throw error;
        }
        // Both members are present, but the code is a string instead of a number.
        if (command == "throw-code-as-text") {
            UniValue error(UniValue::VOBJ);
            error.pushKV("code", "-5");
            error.pushKV("message", "odd");
            throw error;
        }
        // std::logic_error does not derive from std::runtime_error, so only a handler for
        // std::exception, or a wider one, turns this into a reply.
        if (command == "throw-std") throw std::logic_error("plain failure");
        // The base class is named explicitly; a plain runRpc() would call this override again. An
        // error thrown by the real node leaves here directly, and after_call is then skipped.
        UniValue result = ForwardingNode::runRpc(command, params, uri);
        if (after_call) after_call();
        return result;
    }

    //! Runs on the calling thread after each forwarded call.
    std::function<void()> after_call;

    // Returns a copy made under the lock, so the caller can walk it while the executor's thread
    // goes on recording.
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> uris()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uris;
    }
    std::vector<std::string> threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    // Clears the three lists together because entry i of each describes the same call. The started
    // flag is left as it is.
    void forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
        m_uris.clear();
        m_threads.clear();
    }

    // Atomic because the executor's thread sets it while the GUI thread polls it without taking
    // m_mutex.
    std::atomic<bool> started{false};

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_uris;
    std::vector<std::string> m_threads;
};

/** Replaces every "$NAME" of text by its value from the node. */
std::string Expand(std::string text, const std::map<std::string, std::string>& values)
{
    // The keys include the dollar sign. The search goes on behind the inserted value, so a value
    // that contained its own name could not loop for ever. No key may be the start of another, or
    // the shorter one would be replaced inside the longer one.
    for (const auto& [name, value] : values) {
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

// Takes the values from the node at the time of the call. $HEIGHT is a snapshot, so a test must
// not mine between this call and the comparison.
std::map<std::string, std::string> NodeValues(qt_test::RegtestNode& regtest)
{
    UniValue zero(UniValue::VARR);
    zero.push_back(0);
    const std::string genesis = regtest.Rpc("getblockhash", zero).get_str();
    UniValue block_params(UniValue::VARR);
    block_params.push_back(genesis);
    // Verbosity 1 returns the block as an object whose "tx" member is a list of transaction ids,
    // so element 0 below is the id itself.
    block_params.push_back(1);
    const UniValue block = regtest.Rpc("getblock", block_params);
    UniValue help_params(UniValue::VARR);
    help_params.push_back("getblock");
    return {
        {"$GENESIS", genesis},
        {"$TX0", find_value(block, "tx")[0].get_str()},
        {"$HEIGHT", std::to_string(regtest.Height())},
        {"$HELP_GETBLOCK", regtest.Rpc("help", help_params).get_str()},
    };
}

// One row of the table: a line, whether to run it, and what must come out. The text must be set
// for Complete and Throws, where it is read as a C string; Incomplete rows leave it null because
// nothing reads it. A null filtered means the echoed line is not compared.
struct ParseCase {
    const char* line;
    bool execute;
    enum Outcome { Complete, Incomplete, Throws } outcome;
    //! The result text when complete; the error text when it throws.
    const char* text;
    //! The line as echoed and kept in the history.
    const char* filtered;
    // The node calls expected, in order, with the $ names still to be expanded. An empty list
    // demands that the line reaches the node with no call at all.
    std::vector<const char*> calls;
};

// Rows that throw still list the calls made before the error: "getblockhash(0)[0]" runs
// getblockhash and fails only when the query meets a string. The index pair 2147483647 and
// 2147483648 marks the limit of a 32-bit int: the first is a valid index with nothing behind it
// and gives null, the second is refused. Rows that are only checked give "null" as their result
// and list no calls.
const std::vector<ParseCase> PARSE_CASES{
    // plain, parenthesised and comma forms
    {"getblockhash 0", true, ParseCase::Complete, "$GENESIS", "getblockhash 0", {"getblockhash [0]"}},
    {"getblockhash(0)", true, ParseCase::Complete, "$GENESIS", "getblockhash(0)", {"getblockhash [0]"}},
    {"getblockhash,0", true, ParseCase::Complete, "$GENESIS", "getblockhash,0", {"getblockhash [0]"}},
    // nesting runs the inner call first and hands its result on
    {"getblock(getblockhash(0) 1)[hash]", true, ParseCase::Complete, "$GENESIS", "getblock(getblockhash(0) 1)[hash]",
     {"getblockhash [0]", "getblock [\"$GENESIS\",1]"}},
    {"getblock(getblockhash(0),1)[tx][0]", true, ParseCase::Complete, "$TX0", "getblock(getblockhash(0),1)[tx][0]",
     {"getblockhash [0]", "getblock [\"$GENESIS\",1]"}},
    {"getblockchaininfo()[blocks]", true, ParseCase::Complete, "$HEIGHT", "getblockchaininfo()[blocks]", {"getblockchaininfo []"}},
    {"getblockhash(0)[]", true, ParseCase::Complete, "$GENESIS", "getblockhash(0)[]", {"getblockhash [0]"}},
    // result queries
    {"getblock(getblockhash(0),1)[tx][x]", true, ParseCase::Throws, "Invalid result query", nullptr,
     {"getblockhash [0]", "getblock [\"$GENESIS\",1]"}},
    {"getblock(getblockhash(0),1)[tx][5]", true, ParseCase::Complete, "null", nullptr,
     {"getblockhash [0]", "getblock [\"$GENESIS\",1]"}},
    {"getblockhash(0)[0]", true, ParseCase::Throws, "Invalid result query", nullptr, {"getblockhash [0]"}},
    {"echo(a)[2147483647]", true, ParseCase::Complete, "null", nullptr, {"echo [\"a\"]"}},
    {"echo(a)[2147483648]", true, ParseCase::Throws, "Invalid result query", nullptr, {"echo [\"a\"]"}},
    {"getblock(x)[tx", false, ParseCase::Incomplete, nullptr, "getblock(x)[tx", {}},
    // quotes and backslashes
    {"echo 'a b' \"c,(d)\"", true, ParseCase::Complete, "[\n  \"a b\",\n  \"c,(d)\"\n]", nullptr,
     {"echo [\"a b\",\"c,(d)\"]"}},
    {"echo x'y z'\"w\"", true, ParseCase::Complete, "[\n  \"xy zw\"\n]", nullptr, {"echo [\"xy zw\"]"}},
    {"echo \"a\\nb\" \"c\\\"d\" \"e\\\\f\" 'g\\h'", true, ParseCase::Complete,
     "[\n  \"a\\\\nb\",\n  \"c\\\"d\",\n  \"e\\\\f\",\n  \"g\\\\h\"\n]", nullptr,
     {"echo [\"a\\\\nb\",\"c\\\"d\",\"e\\\\f\",\"g\\\\h\"]"}},
    {"echo a\\ b\\,c", true, ParseCase::Complete, "[\n  \"a b,c\"\n]", nullptr, {"echo [\"a b,c\"]"}},
    {"getblockcount\\", true, ParseCase::Complete, "", nullptr, {}},
    {"echo 'abc", true, ParseCase::Incomplete, nullptr, "echo 'abc", {}},
    {"echo \"abc", true, ParseCase::Incomplete, nullptr, nullptr, {}},
    // commas
    {"echo a,,b", true, ParseCase::Throws, "Invalid Syntax", nullptr, {}},
    {"echo a, ,b", true, ParseCase::Complete, "[\n  \"a\",\n  \"b\"\n]", nullptr, {"echo [\"a\",\"b\"]"}},
    {"getblockhash 0,", true, ParseCase::Throws, "Invalid Syntax", nullptr, {}},
    {"getblockhash(0,)", true, ParseCase::Throws, "Invalid Syntax", nullptr, {}},
    // several commands on one line
    {"getblockcount() help getblock", true, ParseCase::Complete, "$HELP_GETBLOCK", nullptr,
     {"getblockcount []", "help [\"getblock\"]"}},
    {"getblockcount() getbestblockhash", true, ParseCase::Throws, "Invalid Syntax", nullptr, {"getblockcount []"}},
    // an empty nested result adds no argument
    {"echo(echo('')[0] x)", true, ParseCase::Complete, "[\n  \"x\"\n]", nullptr, {"echo [\"\"]", "echo [\"x\"]"}},
    // masking, whether or not the line runs
    {"walletpassphrase secret 10", false, ParseCase::Complete, "null", "walletpassphrase(…)", {}},
    {"walletpassphrase(secret,10)", false, ParseCase::Complete, "null", "walletpassphrase(…)", {}},
    {"WalletPassPhrase secret 10", false, ParseCase::Complete, "null", "WalletPassPhrase(…)", {}},
    {"help walletpassphrase", false, ParseCase::Complete, "null", "help walletpassphrase", {}},
    {"echo(encryptwallet(pw)[x]) help x", false, ParseCase::Complete, "null", "echo(encryptwallet(…)) help x", {}},
    {"signmessagewithprivkey(sethdseed(true k) m) echo x", false, ParseCase::Complete, "null",
     "signmessagewithprivkey(…) echo x", {}},
    {"createwallet w false false secret", false, ParseCase::Complete, "null", "createwallet(…)", {}},
    {"importdescriptors '[{\"desc\":\"wpkh(cPrivate)\",\"timestamp\":0}]'", false, ParseCase::Complete, "null",
     "importdescriptors(…)", {}},
    // no method word: accepted when only checked, an error when run
    {"()", false, ParseCase::Complete, "null", "()", {}},
    {" , ", true, ParseCase::Throws, "No command name given", nullptr, {}},
    {"()", true, ParseCase::Throws, "No command name given", nullptr, {}},
};

} // namespace

// Runs each row through the parser with one shared recording node and compares result, error,
// echoed line and calls.
TEST(QtConsole, CommandLineTable)
{
    qt_test::RegtestNode& regtest = qt_test::RegtestNode::Get();
    const std::map<std::string, std::string> values = NodeValues(regtest);
    RecordingNode node(regtest.node());
    for (const ParseCase& row : PARSE_CASES) {
        SCOPED_TRACE(row.line);
        // Without this, the calls of the earlier rows would still be in the list compared at the
        // end of the loop.
        node.forget();
        std::string result;
        std::string filtered;
        bool complete = false;
        std::string error;
        // Only std::runtime_error is caught, which covers the parser's own errors. An RPC error is
        // a UniValue and would escape and end the test, so rows that run must use commands the
        // node accepts.
        try {
            complete = RPCConsoleLine::RPCParseCommandLine(&node, result, row.line, row.execute, &filtered);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        // The error text is compared in each case. An unexpected exception therefore shows its
        // message in the failure, not just a false complete flag.
        switch (row.outcome) {
        case ParseCase::Complete:
            EXPECT_EQ(error, "");
            EXPECT_TRUE(complete);
            EXPECT_EQ(result, Expand(row.text, values));
            break;
        case ParseCase::Incomplete:
            EXPECT_EQ(error, "");
            EXPECT_FALSE(complete);
            break;
        case ParseCase::Throws:
            EXPECT_EQ(error, row.text);
            break;
        }
        if (row.filtered && row.outcome != ParseCase::Throws) {
            EXPECT_EQ(filtered, row.filtered);
        }
        // Compared for each outcome, so a line that should be incomplete or only checked is also
        // shown to have run nothing.
        std::vector<std::string> expected_calls;
        for (const char* call : row.calls) expected_calls.push_back(Expand(call, values));
        EXPECT_EQ(node.calls(), expected_calls);
    }
}

// Wallet names become one path segment. Letters, digits and the characters - _ . ~ stay; other
// bytes are percent-encoded one by one, so the two UTF-8 bytes of \xC3\xA4 become %C3%A4 and a
// slash becomes %2F instead of splitting the path.
TEST(QtConsole, CommandLineRunsAgainstTheWalletUri)
{
    struct {
        std::string name;
        std::string uri;
    } const cases[]{
        {"", "/wallet/"},
        {"plain-Name_1.~", "/wallet/plain-Name_1.~"},
        {"my wallet/\xC3\xA4%", "/wallet/my%20wallet%2F%C3%A4%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(RPCConsoleLine::walletUri(c.name), c.uri) << c.name;

    RecordingNode node(qt_test::RegtestNode::Get().node());
    std::string result;
    // The nested echo makes two node calls, and both must carry the URI, not just the outer one.
    ASSERT_TRUE(RPCConsoleLine::RPCParseCommandLine(&node, result, "echo(echo(1)[0])", true, nullptr, "/wallet/w%201"));
    EXPECT_EQ(node.uris(), (std::vector<std::string>{"/wallet/w%201", "/wallet/w%201"}));
}

namespace {

/** An executor on its own thread, as the debug window runs it, with the replies collected on the GUI thread. */
struct ExecutorFixture {
    // The thread member is declared before the executor, so it is already built when
    // LaunchRPCExecutor receives it. The receiver lives on the constructing thread while replies
    // are emitted on the other one, so Qt queues them: they arrive only while this thread runs its
    // event loop, and the list needs no lock.
    explicit ExecutorFixture(interfaces::Node& node) : executor(LaunchRPCExecutor(node, thread))
    {
        QObject::connect(executor, &RPCExecutor::reply, &receiver,
                         [this](int category, const QString& text) { replies.emplace_back(category, text); });
    }
    // Runs before the members are destroyed, since destroying a QThread that is still running
    // aborts the program. The node must outlive the fixture, so the tests declare it first.
    ~ExecutorFixture() { StopRPCExecutor(thread); }

    // Posts the request to the executor's thread and returns at once. The lambda holds copies of
    // the strings and of the pointer because it runs later, on that thread.
    void send(const QString& command, const QString& uri = {})
    {
        RPCExecutor* target = executor;
        QMetaObject::invokeMethod(target, [target, command, uri] { target->request(command, uri); }, Qt::QueuedConnection);
    }

    QThread thread;
    QObject receiver;
    RPCExecutor* executor;
    std::vector<std::pair<int, QString>> replies;
};

} // namespace

// In the table, category 3 goes with results and 4 with errors. "help-console" is answered by the
// executor only on an exact match; with a trailing space it is treated as an RPC method and is not
// found.
TEST(QtConsole, ExecutorReplies)
{
    qt_test::RegtestNode& regtest = qt_test::RegtestNode::Get();
    const std::map<std::string, std::string> values = NodeValues(regtest);
    RecordingNode node(regtest.node());
    ExecutorFixture fixture(node);

    struct {
        const char* command;
        int category;
        std::string reply;
    } const cases[]{
        {"help-console", 3, RPCExecutor::consoleHelpText()},
        {"help-console ", 4, "Method not found (code -32601)"},
        {"getblockhash 0", 3, "$GENESIS"},
        {"getblockhash(0)[]", 3, "$GENESIS"},
        {"getblock(getblockhash(0),1)[tx][5]", 3, "null"},
        {"nosuchmethod 1", 4, "Method not found (code -32601)"},
        {"throw-message-only", 4, "{\"message\":\"no code here\"}"},
        {"throw-code-only", 4, "{\"code\":-5}"},
        {"throw-code-as-text", 4, "{\"code\":\"-5\",\"message\":\"odd\"}"},
        {"throw-std", 4, "Error: plain failure"},
        {"getblockhash(x)", 4, "Error: Error parsing JSON: x"},
        {"getblockhash 0,", 4, "Error: Invalid Syntax"},
        {"getblockhash(0)[x]", 4, "Error: Invalid result query"},
        {"echo 'unbalanced", 4, "Parse error: unbalanced ' or \""},
        {"getblock(getblockhash(0))[tx", 4, "Parse error: unbalanced ' or \""},
        {"()", 4, "Error: No command name given"},
        {"echo 'a\xC3\xA4'", 3, "[\n  \"a\xC3\xA4\"\n]"},
    };
    // All queued at once: the replies come back one each, in the order sent.
    for (const auto& c : cases) fixture.send(QString::fromUtf8(c.command));
    // Runs the event loop until the replies are in. The size is asserted next, so that the loop
    // below cannot index past the end.
    ASSERT_TRUE(qt_test::WaitFor([&] { return fixture.replies.size() >= std::size(cases); }));
    ASSERT_EQ(fixture.replies.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].command);
        EXPECT_EQ(fixture.replies[i].first, cases[i].category);
        EXPECT_EQ(fixture.replies[i].second, QString::fromStdString(Expand(cases[i].reply, values)));
    }
    // Pins the length of the help text in bytes, so an edit to that text has to change this number
    // as well.
    EXPECT_EQ(std::string(RPCExecutor::consoleHelpText()).size(), 741u);

    // Every call ran on the console's own thread.
    ASSERT_FALSE(node.threads().empty());
    // NodeValues asked the real node directly, so its calls from the GUI thread are not in this
    // list.
    for (const std::string& name : node.threads()) EXPECT_EQ(name, "qt-rpcconsole");
}

// Another thread holds the chain lock while a command that needs it is sent. The GUI's timer must
// keep ticking and no reply may come until the lock is free. Between the start of the holder and
// its join the checks are EXPECT, not ASSERT: an early return would destroy a joinable std::thread
// and end the program.
TEST(QtConsole, GuiKeepsRunningWhileACommandWaitsForTheChainLock)
{
    qt_test::RegtestNode& regtest = qt_test::RegtestNode::Get();
    const int height = regtest.Height();
    RecordingNode node(regtest.node());
    ExecutorFixture fixture(node);

    std::mutex mutex;
    std::condition_variable cv;
    bool locked = false;
    bool release = false;
    std::thread holder([&] {
        // Stays held during the wait below, which gives up only the small mutex.
        LOCK(g_chain_mutex);
        std::unique_lock<std::mutex> lock(mutex);
        locked = true;
        cv.notify_all();
        // A GUI that waits for the lock fails the checks below instead of hanging.
        cv.wait_for(lock, std::chrono::seconds{30}, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The command is sent only after the holder has the chain lock; otherwise it could finish
        // early and prove nothing.
        cv.wait(lock, [&] { return locked; });
    }

    fixture.send("getblockcount");
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    // Needs both signs: the command has entered the node, and the event loop has run the ticker
    // five times. The 10 seconds are shorter than the holder's 30, so the lock is still held when
    // this gives up.
    EXPECT_TRUE(qt_test::WaitFor([&] { return node.started.load() && ticks >= 5; }, std::chrono::seconds{10}));
    EXPECT_TRUE(fixture.replies.empty());

    {
        // Changed under the mutex, so the holder cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
    holder.join();
    ASSERT_TRUE(qt_test::WaitFor([&] { return !fixture.replies.empty(); }));
    EXPECT_EQ(fixture.replies.front(), std::make_pair(3, QString::number(height)));
}

namespace {

/** Collects the warnings Qt prints, such as those of a timer stopped by the wrong thread. */
struct QtWarnings {
    // The handler is process-wide and a plain function pointer, hence the static members. Only one
    // instance may live at a time: a second would save Handle itself as the previous handler and
    // lose the real one.
    QtWarnings() { s_previous = qInstallMessageHandler(&QtWarnings::Handle); }
    ~QtWarnings() { qInstallMessageHandler(s_previous); }
    // Moves the list out and leaves it empty, so a second call returns only what came in between.
    static std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return std::move(s_messages);
    }

private:
    // Can be called from whichever thread prints, so it locks. Messages of each type are kept, not
    // only warnings, and are not passed on to the previous handler.
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_messages.push_back(message.toStdString());
    }
    static inline QtMessageHandler s_previous{nullptr};
    static inline std::mutex s_mutex;
    static inline std::vector<std::string> s_messages;
};

} // namespace

TEST(QtConsole, QtTimersRunOnceAndCancel)
{
    QtRPCTimerInterface factory;
    EXPECT_STREQ(factory.ImplementationName(), "Qt");

    // A zero delay runs at the next pass of the event loop, not inside the call.
    int runs = 0;
    // The returned pointer must be kept, since destroying it cancels the timer.
    std::unique_ptr<RPCTimerBase> soon = factory.CreateTimer([&] { ++runs; }, 0);
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(qt_test::WaitFor([&] { return runs == 1; }));
    ASSERT_NE(dynamic_cast<QObject*>(soon.get()), nullptr);
    EXPECT_NE(dynamic_cast<QObject*>(soon.get())->qt_metacast("RPCTimerBase"), nullptr);

    // Destroyed before it fires: it never runs.
    bool cancelled_ran = false;
    bool control_ran = false;
    std::unique_ptr<RPCTimerBase> cancelled = factory.CreateTimer([&] { cancelled_ran = true; }, 0);
    // Created after the cancelled timer with the same delay. Once it has run, the other would have
    // had its turn too, so the check does not rest on a fixed wait.
    std::unique_ptr<RPCTimerBase> control = factory.CreateTimer([&] { control_ran = true; }, 0);
    cancelled.reset();
    ASSERT_TRUE(qt_test::WaitFor([&] { return control_ran; }));
    EXPECT_FALSE(cancelled_ran);

    // A delay beyond one Qt timer run is not cut short (2^32 + 1 ms would wrap to 1 ms).
    bool long_ran = false;
    bool short_ran = false;
    // The cast comes before the shift because 1 << 32 does not fit an int. Cut to 32 bits the
    // delay would be 1 ms, well before the 30 ms timer that ends the wait, so a wrapped delay
    // would show up as long_ran.
    std::unique_ptr<RPCTimerBase> long_timer = factory.CreateTimer([&] { long_ran = true; }, (int64_t{1} << 32) + 1);
    std::unique_ptr<RPCTimerBase> short_timer = factory.CreateTimer([&] { short_ran = true; }, 30);
    ASSERT_TRUE(qt_test::WaitFor([&] { return short_ran; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(long_ran);
}

// Qt timers may be stopped only by the thread they belong to, and Qt prints a warning otherwise.
// The test creates one on a worker, destroys its handle here and expects no message.
TEST(QtConsole, QtTimerDestroyedOnAnotherThreadStopsOnItsOwn)
{
    QtRPCTimerInterface factory;
    QThread worker;
    worker.start();
    QObject on_worker;
    on_worker.moveToThread(&worker);
    std::atomic<bool> ran{false};
    std::unique_ptr<RPCTimerBase> timer;
    // The blocking call returns after the lambda has run, so the pointer is set when this thread
    // reads it. The delay of a minute keeps the timer from firing during the test.
    QMetaObject::invokeMethod(&on_worker, [&] { timer = factory.CreateTimer([&] { ran = true; }, 60'000); },
                              Qt::BlockingQueuedConnection);
    ASSERT_TRUE(timer);

    // Installed before the reset, so that a warning printed during the destruction is caught.
    QtWarnings warnings;
    timer.reset(); // on the GUI thread
    // The worker's loop stops and deletes the Qt timer before this call runs there.
    QMetaObject::invokeMethod(&on_worker, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    worker.quit();
    // The thread has to end before on_worker and worker are destroyed, and before the messages are
    // taken, so that those from its shutdown count too.
    worker.wait();
    EXPECT_EQ(QtWarnings::Take(), std::vector<std::string>{});
    EXPECT_FALSE(ran);
}

// Scheduling a second timer under the same name must replace the first one, even when both are due
// at once.
TEST(QtConsole, RescheduledNameRunsOnlyTheNewTimer)
{
    interfaces::Node& node = qt_test::RegtestNode::Get().node();
    QtRPCTimerInterface factory;
    node.rpcTimerFactoryIfNone(&factory);

    std::vector<std::string> lines;
    std::mutex lines_mutex;
    RADuz::Logger& logger = GetProcessLogger();
    // The logger is shared by the whole process, so the category's state is remembered and put
    // back afterwards.
    const bool rpc_was_on = logger.IsCategoryEnabled(RADuz::RPC);
    logger.SetCategoryBits(RADuz::RPC);
    const auto callback = logger.PushBackCallback([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(lines_mutex);
        lines.push_back(line);
    });

    std::vector<std::string> ran;
    ScheduleRpcTimer("qt-console-test", [&] { ran.push_back("old"); }, 0);
    // No event loop runs between the two calls, so the first timer is still pending when the
    // second replaces it.
    ScheduleRpcTimer("qt-console-test", [&] { ran.push_back("new"); }, 0);
    ASSERT_TRUE(qt_test::WaitFor([&] { return !ran.empty(); }));
    // One more pass gives the old timer a chance to run late and be noticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, std::vector<std::string>{"new"});

    // The callback refers to the local list and its mutex, so it is removed before they go out of
    // scope. The factory is taken from the node for the same reason.
    logger.DeleteCallback(callback);
    if (!rpc_was_on) logger.ClearCategoryBits(RADuz::RPC);
    node.rpcTimerFactoryRemove(&factory);
    {
        std::lock_guard<std::mutex> lock(lines_mutex);
        int named = 0;
        for (const std::string& line : lines) {
            if (line.find("queue run of timer qt-console-test in 0 seconds (using Qt)") != std::string::npos) ++named;
        }
        // Both schedulings are logged, although only the second timer runs.
        EXPECT_EQ(named, 2);
    }
}

// Follows an unlock with a one-second timeout from the console line to the relock, and checks in
// the log that the Qt factory made the timer.
TEST(QtConsole, WalletPassphraseRelocksThroughQtTimers)
{
    // The harness's node runs without the HTTP server: only the GUI's factory can run the relock.
    qt_test::RegtestNode& regtest = qt_test::RegtestNode::Get();
    const std::string name = "console wallet";
    std::unique_ptr<interfaces::Wallet> wallet = regtest.CreateWallet(name, SecureString{"console secret"});
    ASSERT_TRUE(wallet->isCurrentlyLocked());

    QtRPCTimerInterface factory;
    regtest.node().rpcTimerFactoryIfNone(&factory);
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    RADuz::Logger& logger = GetProcessLogger();
    const bool rpc_was_on = logger.IsCategoryEnabled(RADuz::RPC);
    logger.SetCategoryBits(RADuz::RPC);
    const auto callback = logger.PushBackCallback([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(lines_mutex);
        lines.push_back(line);
    });

    {
        // The inner scope ends the executor's thread before the factory is removed. The node is
        // declared before the fixture and is therefore destroyed after it.
        RecordingNode node(regtest.node());
        // Seen on the executor's thread before its event loop can run the relock.
        std::atomic<bool> unlocked_after_call{false};
        // Set before the fixture starts the thread that will call it. It samples the state when
        // the RPC returns; looking only after the reply arrives could be too late, as the relock
        // may already have run.
        node.after_call = [&] { unlocked_after_call = !wallet->isCurrentlyLocked(); };
        ExecutorFixture fixture(node);
        fixture.send("walletpassphrase \"console secret\" 1", QString::fromStdString(RPCConsoleLine::walletUri(name)));
        ASSERT_TRUE(qt_test::WaitFor([&] { return !fixture.replies.empty(); }));
        EXPECT_EQ(fixture.replies.front(), std::make_pair(3, QString("null")));
        EXPECT_EQ(node.uris(), std::vector<std::string>{"/wallet/console%20wallet"});
        EXPECT_TRUE(unlocked_after_call);
        // The relock fires on the executor's thread, whose event loop runs while this one waits.
        EXPECT_TRUE(qt_test::WaitFor([&] { return wallet->isCurrentlyLocked(); }));
    }

    logger.DeleteCallback(callback);
    if (!rpc_was_on) logger.ClearCategoryBits(RADuz::RPC);
    regtest.node().rpcTimerFactoryRemove(&factory);
    std::lock_guard<std::mutex> lock(lines_mutex);
    bool queued_on_qt = false;
    for (const std::string& line : lines) {
        // Two searches because the timer's name stands between these parts and is not fixed by
        // this test.
        if (line.find("queue run of timer") != std::string::npos && line.find("in 1 seconds (using Qt)") != std::string::npos) {
            queued_on_qt = true;
        }
    }
    EXPECT_TRUE(queued_on_qt);
}
