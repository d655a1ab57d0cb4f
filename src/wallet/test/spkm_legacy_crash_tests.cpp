// A helper process hands out keys and refills the key pools of a legacy
// wallet, and is killed with SIGKILL at a random moment of a 3 x 1000 key
// top-up. After each kill the wallet must load, every pool key must come
// with its private key, and no key handed out before the kill may be handed
// out again.
#include <wallet/test/spkm_legacy_test.h>

#include <random.h>
#include <test/util/child_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace {

struct HelperRun {
    std::set<std::string> handed_out; //!< public keys (hex) the helper kept before the kill
    int rounds_done{-1};
    bool ended_by_itself{false};
};

/** Runs the helper until it starts top-up number `round`, then kills it after `delay_us`. */
HelperRun RunAndKill(DatabaseKind kind, const fs::path& wallet, int round, int delay_us)
{
    ChildProcess child = StartChildProcess({VORN_SPKM_LEGACY_CRASH_HELPER, KindText(kind), fs::PathToString(wallet)});
    HelperRun run;
    char buf[256];
    const std::string start = "start " + std::to_string(round) + "\n";
    bool started = false;
    while (std::fgets(buf, sizeof(buf), child.out)) {
        const std::string line(buf);
        int n;
        if (line.rfind("out ", 0) == 0) run.handed_out.insert(line.substr(4, line.size() - 5));
        if (std::sscanf(buf, "done %d", &n) == 1) run.rounds_done = n;
        if (line == start) {
            started = true;
            break;
        }
    }
    run.ended_by_itself = !started;
    // A random point inside the top-up (which takes far longer than the largest delay).
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(child.pid, SIGKILL);
    // What the helper said before it died is still in the pipe.
    while (std::fgets(buf, sizeof(buf), child.out)) {
        const std::string line(buf);
        if (line.rfind("out ", 0) == 0 && line.back() == '\n') run.handed_out.insert(line.substr(4, line.size() - 5));
    }
    WaitChildProcess(child);
    return run;
}

class SpkmLegacyCrash : public SpkmLegacyKindFixture
{
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Kinds, SpkmLegacyCrash, ::testing::Values(DatabaseKind::SQLite, DatabaseKind::BerkeleyDB), KindName);

TEST_P(SpkmLegacyCrash, KilledTopUpNeverHandsOutAKeyTwice)
{
    FastRandomContext rng;
    for (int point = 0; point < 4; ++point) {
        m_path = Dir() / ("killed" + std::to_string(point));
        const int round = int(rng.randrange(2));
        const int delay_us = int(rng.randrange(400000));
        SCOPED_TRACE("point " + std::to_string(point) + ": round " + std::to_string(round) + ", " + std::to_string(delay_us) + " us");

        std::set<std::string> handed_out;
        // Run twice, so that the second run starts from a killed file.
        for (int run = 0; run < 2; ++run) {
            const HelperRun result = RunAndKill(GetParam(), m_path, run == 0 ? round : 0, delay_us);
            ASSERT_FALSE(result.ended_by_itself);
            for (const std::string& key : result.handed_out) EXPECT_TRUE(handed_out.insert(key).second) << "handed out twice: " << key;
        }

        LegacyWallet& w = Reopen();
        // Every pool key has its private key and appears once; none was handed out before.
        std::set<std::string> pooled;
        auto batch = w.storage->WalletDatabaseRef().NewBatch();
        for (const auto& pool : w.spkm->PoolSets()) {
            for (const int64_t index : pool) {
                CKeyPool entry;
                ASSERT_TRUE(batch->ReadRecord(std::make_pair(DBKeys::POOL, index), entry)) << index;
                CKey key;
                ASSERT_TRUE(w.spkm->LookupKey(entry.vchPubKey.GetID(), key)) << index;
                EXPECT_EQ(key.GetPubKey(), entry.vchPubKey);
                const std::string hex = PubHex(entry.vchPubKey);
                EXPECT_TRUE(pooled.insert(hex).second) << "pooled twice: " << hex;
                EXPECT_EQ(handed_out.count(hex), 0u) << "handed out and still pooled: " << hex;
            }
        }
        batch.reset();

        // New keys, from the pools and beyond them, are new.
        ASSERT_TRUE(w.spkm->TopUp(1000));
        for (int i = 0; i < 30; ++i) {
            CPubKey key;
            ASSERT_TRUE(w.spkm->TakePoolKey(key, OutputType::LEGACY, i % 2 == 0));
            EXPECT_EQ(handed_out.count(PubHex(key)), 0u) << PubHex(key);
            CTxDestination dest;
            std::string error;
            ASSERT_TRUE(w.spkm->GetNewDestination(OutputType::MWEB, dest, error)) << error;
            const PublicKey& spend = std::get<StealthAddress>(dest).B();
            EXPECT_EQ(handed_out.count(BytesToHex(Span<const unsigned char>(spend.data(), spend.size()))), 0u);
        }
        Close();
    }
}
