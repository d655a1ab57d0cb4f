// Shared pieces of the wallet storage tests: a fixture with a temporary
// directory on regtest, opening databases of either kind, walking all raw
// records, and running the independent readers (db5.3_* and sqlite3).
#ifndef VORN_WALLET_TEST_WALLET_TEST_UTIL_H
#define VORN_WALLET_TEST_WALLET_TEST_UTIL_H

#include <fs.h>
#include <streams.h>
#include <test/util/chain_guards.h>
#include <test/util/ecc.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/strencodings.h>
#include <wallet/bdb.h>
#include <wallet/db.h>
#include <wallet/dbfactory.h>
#include <wallet/sqlite.h>
#include <wallet/test/wallet_dir_guard.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace wallet_test {

using Records = std::map<std::string, std::string>; //!< raw key bytes -> raw value bytes

inline const char* KindText(wallet::DatabaseKind kind)
{
    return kind == wallet::DatabaseKind::SQLite ? "sqlite" : "bdb";
}

/** Creates a new database of the kind at path (a wallet directory); fails the test when it cannot. */
inline std::unique_ptr<wallet::WalletDatabase> CreateDatabase(wallet::DatabaseKind kind, const fs::path& path)
{
    wallet::DatabaseOpenOptions options;
    options.required_kind = kind;
    wallet::DatabaseOpenStatus status;
    bilingual_str error;
    auto db = wallet::OpenWalletDatabase(path, options, status, error);
    EXPECT_EQ(status, wallet::DatabaseOpenStatus::Success) << error.original;
    if (!db) throw std::runtime_error("cannot create a database: " + error.original);
    return db;
}

/** Opens an existing database (kind detected); none with status and error set. */
inline std::unique_ptr<wallet::WalletDatabase> LoadDatabase(const fs::path& path, wallet::DatabaseOpenStatus& status, bilingual_str& error)
{
    wallet::DatabaseOpenOptions options;
    options.must_exist = true;
    return wallet::OpenWalletDatabase(path, options, status, error);
}

/** Every record of the database, read with one cursor walk. */
inline Records ReadAllRecords(wallet::WalletDatabase& db)
{
    Records out;
    auto batch = db.NewBatch();
    EXPECT_TRUE(batch->StartCursor());
    while (true) {
        CDataStream key(wallet::WALLET_STREAM_TYPE, wallet::WALLET_STREAM_VERSION);
        CDataStream value(wallet::WALLET_STREAM_TYPE, wallet::WALLET_STREAM_VERSION);
        bool complete = false;
        const bool ok = batch->ReadAtCursor(key, value, complete);
        if (complete) break;
        EXPECT_TRUE(ok);
        if (!ok) break;
        out.emplace(key.str(), value.str());
    }
    batch->EndCursor();
    return out;
}

/** The serialized bytes of the given values, as a wallet stream writes them. */
template <typename... Args>
std::string Ser(const Args&... args)
{
    CDataStream s(wallet::WALLET_STREAM_TYPE, wallet::WALLET_STREAM_VERSION);
    (s << ... << args);
    return s.str();
}

inline std::string HexOf(const std::string& bytes)
{
    return BytesToHex(MakeUCharSpan(bytes));
}

inline std::string FromHex(const std::string& hex)
{
    const auto bytes = DecodeHexString(hex);
    return std::string(bytes.begin(), bytes.end());
}

struct CommandResult {
    int exit_code{-1};
    std::string output; //!< standard output and standard error
};

/** Runs a shell command line (arguments already quoted) and collects what it prints. */
inline CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) result.output.append(buf, n);
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string Quote(const fs::path& p)
{
    std::string out{"'"};
    for (char c : fs::PathToString(p)) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

/** The records of a Berkeley DB wallet file as db5.3_dump prints them (database "main"). */
inline Records DumpBerkeleyFile(const fs::path& file)
{
    const CommandResult dump = RunCommand("db5.3_dump -p -s main " + Quote(file));
    EXPECT_EQ(dump.exit_code, 0) << dump.output;
    // After "HEADER=END": one line per key, then one per value, each starting
    // with a space; with -p printable bytes stand for themselves, others are
    // "\xx" and a backslash is "\\".
    auto decode = [](const std::string& line) {
        std::string out;
        for (size_t i = 1; i < line.size(); ++i) {
            if (line[i] != '\\') {
                out += line[i];
            } else if (i + 1 < line.size() && line[i + 1] == '\\') {
                out += '\\';
                ++i;
            } else if (i + 2 < line.size()) {
                out += char(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
        }
        return out;
    };
    Records out;
    bool in_data = false;
    std::vector<std::string> lines;
    size_t start = 0;
    const std::string& text = dump.output;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "HEADER=END") {
            in_data = true;
            continue;
        }
        if (lines[i] == "DATA=END") break;
        if (in_data && i + 1 < lines.size()) {
            out.emplace(decode(lines[i]), decode(lines[i + 1]));
            ++i;
        }
    }
    return out;
}

/** One sqlite3 CLI query on a file; its output without the final line break. */
inline std::string SqliteQuery(const fs::path& file, const std::string& sql)
{
    const CommandResult r = RunCommand("sqlite3 " + Quote(file) + " " + Quote(fs::PathFromString(sql)));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

/** Fixture: a temporary directory, regtest selected, the curve contexts up, the logger capturing. */
class WalletDbFixture : public ::testing::Test
{
protected:
    WalletDbFixture() { EnsureEccStarted(); }

    const fs::path& Dir() const { return m_tmp.path(); }

    TempDir m_tmp;
    ChainParamsGuard m_chain{"regtest"};
    OptionManagerGuard m_options;
    WalletDirGuard m_wallet_dir;
    LogCapture m_log;
};

/** The fixture for tests that run once per database kind. */
class WalletDbKindTest : public WalletDbFixture, public ::testing::WithParamInterface<wallet::DatabaseKind>
{
};

inline std::string KindName(const ::testing::TestParamInfo<wallet::DatabaseKind>& info)
{
    return KindText(info.param);
}

} // namespace wallet_test

#endif // VORN_WALLET_TEST_WALLET_TEST_UTIL_H
