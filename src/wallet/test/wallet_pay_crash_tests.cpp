// A helper process pays a wallet one transaction per block and is killed with
// SIGKILL at 20 points, each run going on from the file the last kill left.
// After every kill the wallet must load with every transaction the helper
// reported as committed, each paying an address the wallet still owns.
#include <wallet/test/wallet_test_util.h>

#include <key_io.h>
#include <random.h>
#include <test/util/child_process.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace {

//! txid hex -> output script hex, as the helper reported them.
using Paid = std::map<std::string, std::string>;

/**
 * Runs the helper with `args` until `take` accepted `lines` of its reports,
 * kills it after `delay_us` more, and hands `take` every report said before
 * the kill. False when the helper stopped before that many.
 */
bool RunHelperAndKill(std::vector<std::string> args, int lines, int delay_us, const std::function<bool(const std::string&)>& take)
{
    args.insert(args.begin(), VORN_WALLET_PAY_CRASH_HELPER);
    ChildProcess child = StartChildProcess(args);
    char buf[256];
    int seen = 0;
    // Only whole lines count: the kill may cut the last one.
    const auto whole = [&](const std::string& line) { return !line.empty() && line.back() == '\n' && take(line.substr(0, line.size() - 1)); };
    while (seen < lines && std::fgets(buf, sizeof(buf), child.out)) seen += whole(buf);
    const bool killed_running = seen == lines;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(child.pid, SIGKILL);
    // What the helper said before it died is still in the pipe.
    while (std::fgets(buf, sizeof(buf), child.out)) whole(buf);
    WaitChildProcess(child);
    return killed_running;
}

/** Runs the paying helper until it reported `lines` payments, kills it after `delay_us` more, and collects every report. */
bool RunAndKill(DatabaseKind kind, const fs::path& wallet, int lines, int delay_us, Paid& paid)
{
    return RunHelperAndKill({KindText(kind), fs::PathToString(wallet)}, lines, delay_us, [&](const std::string& line) {
        char txid[65], script[129];
        int round;
        if (std::sscanf(line.c_str(), "paid %d %64s %128s", &round, txid, script) != 3) return false;
        paid[txid] = script;
        return true;
    });
}

/** Runs the helper handing out addresses until it reported `lines`, kills it after `delay_us` more, and collects every report. */
bool RunAndKillAddresses(DatabaseKind kind, const fs::path& wallet, bool descriptors, int lines, int delay_us, std::set<std::string>& given)
{
    std::vector<std::string> args{KindText(kind), fs::PathToString(wallet), "addresses"};
    if (descriptors) args.push_back("descriptors");
    return RunHelperAndKill(args, lines, delay_us, [&](const std::string& line) {
        if (line.rfind("address ", 0) != 0) return false;
        given.insert(line.substr(8));
        return true;
    });
}

/** The wallet of the file a killed helper left, loaded as an existing one; null, failing the test, when it does not load. */
std::unique_ptr<CWallet> LoadLeftWallet(const fs::path& path)
{
    DatabaseOpenStatus status;
    bilingual_str error;
    auto db = LoadDatabase(path, status, error);
    if (!db) {
        ADD_FAILURE() << error.original;
        return nullptr;
    }
    auto w = std::make_unique<CWallet>(nullptr, "w", std::move(db));
    bool first_run = true;
    const DBErrors loaded = w->LoadWallet(first_run);
    EXPECT_EQ(loaded, DBErrors::Loaded);
    EXPECT_FALSE(first_run);
    if (loaded != DBErrors::Loaded) return nullptr;
    return w;
}

class WalletPayCrash : public WalletDbKindTest
{
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Kinds, WalletPayCrash, ::testing::Values(DatabaseKind::SQLite, DatabaseKind::BerkeleyDB), KindName);

TEST_P(WalletPayCrash, KilledPayerKeepsEveryCommittedRecord)
{
    FastRandomContext rng;
    const fs::path path = Dir() / "paid";
    Paid paid;
    for (int point = 0; point < 20; ++point) {
        const int lines = 1 + int(rng.randrange(8));
        const int delay_us = int(rng.randrange(20000));
        SCOPED_TRACE("point " + std::to_string(point) + ": " + std::to_string(lines) + " payments, " + std::to_string(delay_us) + " us");
        ASSERT_TRUE(RunAndKill(GetParam(), path, lines, delay_us, paid)) << "the helper stopped early";

        const std::unique_ptr<CWallet> w = LoadLeftWallet(path);
        ASSERT_TRUE(w);
        {
            LOCK(w->m_wallet_mutex);
            EXPECT_GE(w->mapWallet.size(), paid.size());
            for (const auto& [txid, script_hex] : paid) {
                uint256 id;
                id.FromHexText(txid);
                const auto it = w->mapWallet.find(id);
                ASSERT_NE(it, w->mapWallet.end()) << "committed payment lost: " << txid;
                const std::string script = FromHex(script_hex);
                ASSERT_EQ(it->second.tx->vout.size(), 1u);
                EXPECT_EQ(BytesToHex(MakeUCharSpan(it->second.tx->vout[0].scriptPubKey)), script_hex);
                EXPECT_EQ(w->OwnershipOfAddress(DestinationAddr(CScript(MakeUCharSpan(script).begin(), MakeUCharSpan(script).end()))), OWN_SPENDABLE)
                    << "the paid key is gone: " << txid;
            }
            // Order positions stay distinct across the kills.
            std::set<int64_t> positions;
            for (const auto& [id, wtx] : w->mapWallet) EXPECT_TRUE(positions.insert(wtx.m_order_pos).second) << id.ToHexText();
        }
        w->WalletDatabaseRef().CloseStore();
    }
    EXPECT_GE(paid.size(), 20u);
}

// An address is handed out only once it is in the file: every one the helper
// reported before the kill is in the address book of the reloaded wallet,
// labelled and owned, and none is handed out again.
// The helper's pools are small, so the refills after its calls are what a kill
// cuts as often as the calls: every address it gave is the wallet's, labelled,
// after the kill, and none is handed out again, for legacy HD keys and
// descriptors alike.
TEST_P(WalletPayCrash, KilledAddressGiverKeepsEveryAddressItGave)
{
    FastRandomContext rng;
    for (const bool descriptors : {false, true}) {
        SCOPED_TRACE(descriptors ? "descriptors" : "legacy HD");
        const fs::path path = Dir() / (descriptors ? "descriptor addresses" : "addresses");
        std::set<std::string> given;
        for (int point = 0; point < 12; ++point) {
            const int lines = 1 + int(rng.randrange(30));
            const int delay_us = int(rng.randrange(5000));
            SCOPED_TRACE("point " + std::to_string(point) + ": " + std::to_string(lines) + " addresses, " + std::to_string(delay_us) + " us");
            const size_t before = given.size();
            ASSERT_TRUE(RunAndKillAddresses(GetParam(), path, descriptors, lines, delay_us, given)) << "the helper stopped early";
            ASSERT_GE(given.size(), before + lines) << "an address was handed out twice";

            const std::unique_ptr<CWallet> w = LoadLeftWallet(path);
            ASSERT_TRUE(w);
            {
                LOCK(w->m_wallet_mutex);
                for (const std::string& address : given) {
                    const CTxDestination dest = StringToDestination(address);
                    ASSERT_TRUE(IsValidDestination(dest)) << address;
                    const auto it = w->m_address_book.find(dest);
                    ASSERT_NE(it, w->m_address_book.end()) << "a given address is lost: " << address;
                    EXPECT_EQ(it->second.label, "given");
                    EXPECT_EQ(it->second.purpose, "receive");
                    EXPECT_EQ(w->OwnershipOfAddress(DestinationAddr(ScriptForDestination(dest))), OWN_SPENDABLE) << address;
                }
            }
            const auto next = w->NewReceiveDestination(OutputType::BECH32, "given");
            ASSERT_TRUE(next);
            EXPECT_EQ(given.count(DestinationToString(*next)), 0u) << "handed out again after the kill";
            given.insert(DestinationToString(*next));
            w->WalletDatabaseRef().CloseStore();
        }
    }
}
