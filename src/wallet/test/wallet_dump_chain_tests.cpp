// Dump files in-process over a regtest chain: every failing step of writing a
// dump (creating, writing, syncing, closing the temporary file, syncing the
// directory) answers -8 and leaves no file behind; a target that appears while
// the dump is written is kept as it is; a key the wallet fails to store is
// reported after the rest was imported, and the log names addresses only.
#include <fs.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <test/util/chain_events.h>
#include <test/util/fault_fileops.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/wallet_db.h>
#include <test/util/wallet_open.h>
#include <util/fileops.h>
#include <util/ref.h>
#include <util/system.h>
#include <validation.h>
#include <wallet/context.h>
#include <wallet/dbfactory.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_dump.h>
#include <wallet/test/wallet_dir_guard.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <univalue.h>

using namespace wallet;

namespace {

// Fixture for the tests that run dumpwallet and importwallet against a real wallet on a regtest
// chain. OpenWallet creates the wallet, Call runs a command's handler directly, and OutFiles and
// ReadFile look at what it left on disk. Each test gets a new fixture, and so a new temporary
// directory and an empty output folder.
class WalletDumpChain : public ::testing::Test
{
protected:
    // The members are already built when this body runs, so m_wallet_dir has saved the installed
    // directory before Use replaces it.
    WalletDumpChain()
    {
        m_node.chainman = &h.Chainman();
        m_chain = interfaces::MakeChainInterface(m_node);
        h.MineTo(10);
        g_option_manager.OverrideOption("-keypool", "1");
        WalletDirGuard::Use(m_dir.path());
        m_context.chain = m_chain.get();
        fs::create_directories(m_out);
    }
    // This body runs before any member is destroyed, so the wallets are unlisted and closed while
    // the chain interface and the context they work with still exist.
    ~WalletDumpChain() override
    {
        for (std::shared_ptr<CWallet>& wallet : ListLoadedWallets()) RemoveWallet(wallet, std::nullopt);
        wallet_test::CloseOpenedWallet(m_wallet);
    }

    /** A new legacy wallet; with failing set, its database is the failing double. */
    void OpenWallet(FailingWalletDatabase** failing = nullptr)
    {
        DatabaseOpenOptions options;
        options.must_be_new = true;
        options.required_kind = DatabaseKind::SQLite;
        DatabaseOpenStatus status;
        bilingual_str error;
        std::unique_ptr<WalletDatabase> database = OpenWalletDatabase(m_dir.path() / "d", options, status, error);
        ASSERT_TRUE(database) << error.original;
        if (failing) {
            // The double owns the real database and is itself handed to the wallet, so the pointer
            // given back owns nothing and must not be used once the wallet lets go of its
            // database. It is taken before the move because wrapped is empty afterwards.
            auto wrapped = std::make_unique<FailingWalletDatabase>(std::move(database));
            *failing = wrapped.get();
            database = std::move(wrapped);
        }
        std::vector<bilingual_str> warnings;
        m_wallet = CWallet::OpenFromDatabase(*m_chain, g_option_manager, "d", std::move(database), 0, error, warnings);
        ASSERT_TRUE(m_wallet) << error.original;
        ASSERT_TRUE(AddWallet(m_wallet));
    }

    /** Runs the command; the reply, or the error object it threw (failed tells which). */
    UniValue Call(const std::string& method, const std::string& arg, bool& failed)
    {
        // Picks the row by name from the dump command table and runs its handler in this thread,
        // without any server in between.
        for (const CRPCCommand& row : DumpRPCCommands()) {
            if (row.name != method) continue;
            const util::Ref context{m_context};
            JSONRPCRequest request(context);
            request.m_method = method;
            request.m_params = UniValue(UniValue::VARR);
            request.m_params.push_back(arg);
            // The last part of the URI is the name under which OpenWallet opened the wallet, so
            // the two must change together.
            request.m_uri = "/wallet/d";
            UniValue result;
            // Only a thrown UniValue counts as the command's answer; an exception of another type
            // passes through and fails the test.
            try {
                EXPECT_TRUE(row.executor(request, result, true));
                failed = false;
                return result;
            } catch (const UniValue& error) {
                failed = true;
                return error;
            }
        }
        ADD_FAILURE() << "no command " << method;
        failed = true;
        return NullUniValue;
    }

    // Lists whatever lies in the output folder, so a temporary file left under another name shows
    // up too. The iterator promises no order, which is harmless while the tests expect at most one
    // name.
    std::vector<std::string> OutFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_out)) names.push_back(fs::PathToString(entry.path().filename()));
        return names;
    }

    // A file that cannot be opened reads as an empty string, so a comparison with expected text
    // fails as well.
    static std::string ReadFile(const fs::path& path)
    {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    // Order matters here: members are built from top to bottom and destroyed from bottom to top.
    // m_out is computed from m_dir, and m_chain, to which m_context holds a plain pointer, is
    // declared before m_wallet and so outlives it.
    TempDir m_dir;
    const fs::path m_out{m_dir.path() / "out"};
    OptionManagerGuard m_options;
    WalletDirGuard m_wallet_dir;
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
    WalletContext m_context;
    std::shared_ptr<CWallet> m_wallet;
};

TEST_F(WalletDumpChain, EachFailingWriteStepLeavesNoFile)
{
    OpenWallet();
    using Op = FaultInjectingFileOps::Op;
    struct Case {
        const char* what;
        Op op;
        // Which call of op fails, counted from 1: {WRITE, 8} lets seven writes through, so the
        // error comes when part of the dump is already written.
        int n;
        int err;
        const char* message;
    };
    const Case cases[] = {
        {"create", Op::OPEN, 1, EACCES, "Cannot open wallet dump file"},
        {"first write", Op::WRITE, 1, ENOSPC, "Cannot write wallet dump file"},
        {"a key line", Op::WRITE, 8, ENOSPC, "Cannot write wallet dump file"},
        {"sync", Op::SYNC, 1, EIO, "Cannot write wallet dump file"},
        {"close", Op::CLOSE, 1, EIO, "Cannot write wallet dump file"},
        {"directory sync", Op::SYNC_DIRECTORY, 1, EIO, "Cannot write wallet dump file"},
    };
    const fs::path target = m_out / "dump.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new double for each case starts its call counts afresh. It is declared before the
        // scoped override, so the override ends first and never refers to a destroyed object.
        FaultInjectingFileOps ops;
        util::ScopedFileOps scoped(ops);
        ops.FailCall(c.op, c.n, c.err);
        bool failed = false;
        const UniValue error = Call("dumpwallet", fs::PathToString(target), failed);
        ASSERT_TRUE(failed);
        EXPECT_EQ(error["code"].get_int(), -8);
        EXPECT_EQ(error["message"].get_str(), c.message);
        // An empty folder is also what the next case needs, since a target that already exists
        // would be refused for that reason instead.
        EXPECT_EQ(OutFiles(), std::vector<std::string>{});
    }

    // Nothing failing: the whole file, readable by its owner only.
    bool failed = false;
    // The doubles ended with the loop, so this runs on the ordinary file operations, with the same
    // target the failed attempts used.
    const UniValue reply = Call("dumpwallet", fs::PathToString(target), failed);
    ASSERT_FALSE(failed) << reply.write();
    EXPECT_EQ(reply["filename"].get_str(), fs::PathToString(target));
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"dump.txt"});
    struct stat st;
    ASSERT_EQ(::stat(fs::PathToString(target).c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's mode 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = ReadFile(target);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(text.rfind("# Wallet dump created by Vorn ", 0), 0u);
    EXPECT_NE(text.find("\n\n# End of dump\n"), std::string::npos);
}

TEST_F(WalletDumpChain, TargetAppearingWhileWritingIsKept)
{
    OpenWallet();
    const fs::path target = m_out / "dump.txt";
    FaultInjectingFileOps ops;
    util::ScopedFileOps scoped(ops);
    // The target does not exist when the command starts, so the refusal must come from a check
    // made after this hook. The temporary stream closes at the end of the statement, so the text
    // is in the file before the sync goes on.
    ops.BeforeCall(FaultInjectingFileOps::Op::SYNC, 1, [&] { std::ofstream(target) << "theirs"; });
    bool failed = false;
    const UniValue error = Call("dumpwallet", fs::PathToString(target), failed);
    ASSERT_TRUE(failed);
    EXPECT_EQ(error["code"].get_int(), -8);
    EXPECT_EQ(error["message"].get_str(),
              fs::PathToString(target) + " already exists. If you are sure this is what you want, move it out of the way first");
    EXPECT_EQ(ReadFile(target), "theirs");
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"dump.txt"});
}

// The first key's write fails: that latches the wallet's write failure, so the
// second key is refused as well; both are reported, neither is labelled.
TEST_F(WalletDumpChain, KeyThatFailsToStoreIsReportedAndTheRestRefused)
{
    FailingWalletDatabase* db = nullptr;
    OpenWallet(&db);
    ASSERT_NE(db, nullptr);
    CKey lost, kept;
    lost.GenerateFresh(true);
    kept.GenerateFresh(true);
    const std::string lost_address = DestinationToString(PKHash(lost.GetPubKey()));
    const std::string kept_address = DestinationToString(PKHash(kept.GetPubKey()));
    const fs::path file = m_out / "in.txt";
    // The key meant to be lost stands first because the first database write is the one that
    // fails. The stream is closed at the end of the statement, so the import sees both lines.
    std::ofstream(file) << EncodeSecret(lost) << " 2020-01-01T00:00:00Z label=a\n"
                        << EncodeSecret(kept) << " 2020-01-01T00:00:00Z label=b\n";

    LogCapture log;
    // Set only after the wallet is open, so the failing write belongs to the import and not to the
    // wallet's creation.
    db->FailCall(FailingWalletDatabase::Op::WRITE, 1);
    bool failed = false;
    const UniValue error = Call("importwallet", fs::PathToString(file), failed);
    ASSERT_TRUE(failed);
    EXPECT_EQ(error["code"].get_int(), -4);
    EXPECT_EQ(error["message"].get_str(), "Error adding some keys/scripts to wallet");

    EXPECT_TRUE(m_wallet->WalletDatabaseRef().WriteFailed());
    // The pointer is only compared with null, never followed, so it may leave the lock.
    EXPECT_EQ(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->LookupAddressBook(PKHash(kept.GetPubKey()))), nullptr);
    EXPECT_EQ(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->LookupAddressBook(PKHash(lost.GetPubKey()))), nullptr);

    // A set, so neither the order of the log lines nor a repeated message matters.
    std::set<std::string> reported;
    for (const std::string& line : log.Lines()) {
        for (const std::string& address : {lost_address, kept_address}) {
            if (line.find("Error importing key for " + address) != std::string::npos) reported.insert(address);
        }
        // Searching for the first 40 characters also catches a key that was logged cut short.
        EXPECT_EQ(line.find(EncodeSecret(lost).substr(0, 40)), std::string::npos) << line;
        EXPECT_EQ(line.find(EncodeSecret(kept).substr(0, 40)), std::string::npos) << line;
    }
    EXPECT_EQ(reported, (std::set<std::string>{lost_address, kept_address}));
}

// The labels of a dump file become JSON text: one that is not UTF-8 refuses
// the whole file before anything is imported; a UTF-8 one is imported as it is.
TEST_F(WalletDumpChain, LabelThatIsNotUtf8RefusesTheFile)
{
    OpenWallet();
    struct Case {
        const char* escaped;
        bool taken;
    };
    // Worked through: c3 a9 carries the bits 00011 and 101001, which make E9. Both c0 af and e0 80
    // af would give 2F, which fits in one byte; ed a0 80 would give D800, and f4 90 80 80 would
    // give 110000, one past the last code point.
    const Case cases[] = {
        {"caf%c3%a9", true},          // U+00E9
        {"%f0%9f%98%80", true},       // U+1F600
        {"%ef%bf%bf", true},          // U+FFFF
        {"a%ffb", false},             // no such byte in UTF-8
        {"%80", false},               // continuation without a lead
        {"%c3", false},               // cut short
        {"%c0%af", false},            // overlong
        {"%e0%80%af", false},         // overlong
        {"%ed%a0%80", false},         // surrogate
        {"%f4%90%80%80", false},      // above U+10FFFF
    };
    int line = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        // The wallet is shared by all cases, so each needs new keys. The first key has a plain
        // label and precedes the tested line; its absence later proves that the labels were
        // checked before any import.
        CKey first, labelled;
        first.GenerateFresh(true);
        labelled.GenerateFresh(true);
        const fs::path file = m_out / ("labels" + std::to_string(line++) + ".txt");
        std::ofstream(file) << EncodeSecret(first) << " 2020-01-01T00:00:00Z label=plain\n"
                            << EncodeSecret(labelled) << " 2020-01-01T00:00:00Z label=" << c.escaped << "\n";
        bool failed = false;
        const UniValue answer = Call("importwallet", fs::PathToString(file), failed);
        EXPECT_EQ(failed, !c.taken);
        // Copies the label while the lock is held, since the entry belongs to the wallet. No entry
        // gives nullopt, which differs from an entry with an empty label.
        const auto entry = [&](const CKey& key) {
            LOCK(m_wallet->m_wallet_mutex);
            const AddressBookEntry* found = m_wallet->LookupAddressBook(PKHash(key.GetPubKey()));
            return found ? std::optional<std::string>(found->label) : std::nullopt;
        };
        if (c.taken) {
            EXPECT_EQ(entry(labelled), UnescapeDumpLabel(c.escaped));
        } else {
            EXPECT_EQ(answer["code"].get_int(), RPC_INVALID_PARAMETER);
            EXPECT_EQ(answer["message"].get_str(), "The label on line 2 of the wallet dump file is not UTF-8 text; nothing was imported");
            EXPECT_EQ(entry(first), std::nullopt);
            EXPECT_EQ(entry(labelled), std::nullopt);
            // The address book alone would not show a key stored without its label, so the key
            // store is asked too.
            EXPECT_FALSE(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->FindLegacyScriptPubKeyMan()->HasKey(first.GetPubKey().GetID())));
        }
    }
}

} // namespace

namespace {

TEST(WalletDumpLabels, EscapingIsBlankFreeAndUndone)
{
    std::string every_byte;
    // The counter is an int because an 8-bit one could never reach 256. Appending byte by byte
    // keeps the leading zero byte in the string.
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    const std::string escaped = EscapeDumpLabel(every_byte);
    EXPECT_EQ(escaped.find(' '), std::string::npos);
    EXPECT_EQ(escaped.substr(0, 9), "%00%01%02");
    EXPECT_EQ(UnescapeDumpLabel(escaped), every_byte);

    struct Case {
        const char* text;
        const char* label;
    };
    // Texts no dump writer produces: short tails and a "%" without two hex digits stay as they are.
    const Case cases[] = {
        {"50%", "50%"},
        {"%4", "%4"},
        {"a%2", "a%2"},
        {"%", "%"},
        {"%41%42", "AB"},
        {"%7e%7E", "~~"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"%\x80\x80", "%\x80\x80"},
        {"%\xff\xfe%41", "%\xff\xfe" "A"},
        {"%4g%g4", "%4g%g4"},
        {"%:0%@1%`1", "%:0%@1%`1"},
        {"x%20y%", "x y%"},
    };
    // In "%%41" the first percent sign is followed by "%4", not two hex digits, so it stays, and
    // "%41" then gives "A". The characters ":", "@" and "`" lie directly beside the ranges 0-9,
    // A-F and a-f, so a range check off by one would fail here. Bytes from 80 up are negative
    // where char is signed and must not pass as digits either.
    for (const Case& c : cases) {
        EXPECT_EQ(UnescapeDumpLabel(c.text), c.label) << c.text;
    }
}

} // namespace
