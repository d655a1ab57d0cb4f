// A process killed anywhere in a flush must leave files and database that
// reopen as the state before the flush or the state after it, never a mix.

#include <mw/crypto/Hasher.h>
#include <mw/db/MmrInfoTable.h>
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/PMMR.h>
#include <mw/mmr/PruneList.h>

#include <test/util/fault_fileops.h>
#include <test/util/mw_memdb.h>
#include <test/util/tempdir.h>
#include <util/fileops.h>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <random>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint64_t LEAVES_PER_STATE = 5;
constexpr uint32_t NUM_STATES = 12;

std::vector<uint8_t> LeafData(uint64_t i) { return std::vector<uint8_t>(32, static_cast<uint8_t>(i * 7 + 1)); }

// State s: leaves 0 .. 5s-1 added, and leaf 2t spent by state t for t = 1..s.
bool Unspent(uint64_t leaf, uint32_t s)
{
    return !(leaf % 2 == 0 && leaf / 2 >= 1 && leaf / 2 <= s);
}

mw::Hash ExpectedLeafRoot(uint32_t s)
{
    const uint64_t n = s * LEAVES_PER_STATE;
    std::vector<uint8_t> bitmap((n + 7) / 8, 0);
    for (uint64_t i = 0; i < n; ++i) {
        if (Unspent(i, s)) bitmap[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return Blake3Hash32(bitmap);
}

mw::Hash ExpectedMmrRoot(uint32_t s)
{
    mmr::MemMMR mmr;
    for (uint64_t i = 0; i < s * LEAVES_PER_STATE; ++i) mmr.Add(LeafData(i));
    return mmr::MmrRoot(mmr);
}

struct State {
    std::shared_ptr<MemDBWrapper> db;
    uint32_t state{0};
    uint32_t file_index{0};
    LeafSet::Ptr leafset;
    mmr::PMMR::Ptr pmmr;
};

State Load(const FilePath& dir)
{
    State st;
    // The records live in a directory of their own, as the node's chainstate
    // database does, so that its directory sync does not cover the files.
    st.db = std::make_shared<MemDBWrapper>(dir.GetChild("chainstate").CreateDir().GetChild("db.bin").Format());
    std::vector<uint8_t> value;
    if (st.db->Read("S", value)) st.state = value.at(0);
    auto info = OpenMmrInfoTable(st.db.get())->LatestMmrInfo();
    st.file_index = info ? info->file_index : 0;
    st.leafset = LeafSet::Open(dir, st.file_index);
    st.pmmr = mmr::PMMR::Open('O', dir, st.file_index, st.db, PruneList::Open(dir, 0));
    return st;
}

enum class Point { LEAF_FILE_WRITTEN, HASH_FILE_WRITTEN, BATCH_COMMITTED, OLD_FILES_REMOVED };

// Moves the state forward one flush at a time up to last_state. At the given
// point of the given state it reports to the parent and waits to be killed.
void Advance(const FilePath& dir, uint32_t stop_state, Point stop_point, int report_fd, uint32_t last_state = NUM_STATES)
{
    State st = Load(dir);
    const auto reached = [&](uint32_t s, Point p) {
        if (s == stop_state && p == stop_point && report_fd >= 0) {
            const char c = 1;
            if (::write(report_fd, &c, 1) != 1) _exit(3);
            while (true) ::pause();
        }
    };

    for (uint32_t s = st.state + 1; s <= last_state; ++s) {
        auto leaf_cache = std::make_shared<LeafSetCache>(st.leafset);
        auto mmr_cache = std::make_shared<mmr::PMMRCache>(st.pmmr);
        for (uint64_t i = (s - 1) * LEAVES_PER_STATE; i < s * LEAVES_PER_STATE; ++i) {
            const mmr::LeafIndex idx = mmr_cache->Add(LeafData(i));
            leaf_cache->Add(idx);
        }
        leaf_cache->Remove(mmr::LeafIndex::At(2 * s));

        const uint32_t new_index = st.file_index + 1;
        auto batch = st.db->CreateBatch();
        leaf_cache->FlushToBase(new_index);
        reached(s, Point::LEAF_FILE_WRITTEN);
        mmr_cache->Flush(new_index, batch.get());
        reached(s, Point::HASH_FILE_WRITTEN);
        auto table = OpenMmrInfoTable(st.db.get(), batch.get());
        auto info = table->LatestMmrInfo();
        MMRInfo next = info ? *info : MMRInfo{};
        next.file_index = new_index;
        table->SaveMmrInfo(next);
        batch->Write("S", {static_cast<uint8_t>(s)});
        batch->Commit();
        reached(s, Point::BATCH_COMMITTED);
        st.leafset->RemoveOldFiles(new_index);
        st.pmmr->RemoveOldFiles(new_index);
        reached(s, Point::OLD_FILES_REMOVED);
        st.file_index = new_index;
        st.state = s;
    }
}

// Reopens and checks that files and records describe exactly the recorded state.
uint32_t CheckConsistent(const FilePath& dir)
{
    State st = Load(dir);
    const uint64_t n = st.state * LEAVES_PER_STATE;
    st.leafset->Verify(n, ExpectedLeafRoot(st.state));
    st.pmmr->Verify(n, ExpectedMmrRoot(st.state));
    for (uint64_t i = 0; i < n; ++i) {
        EXPECT_EQ(st.pmmr->GetLeaf(mmr::LeafIndex::At(i)).vec(), LeafData(i));
    }
    return st.state;
}

} // namespace

TEST(CrashTest, KilledAtEachStepOfAFlush)
{
    const std::vector<Point> points{Point::LEAF_FILE_WRITTEN, Point::HASH_FILE_WRITTEN, Point::BATCH_COMMITTED, Point::OLD_FILES_REMOVED};
    for (uint32_t stop_state : {1u, 2u, 5u}) {
        for (Point point : points) {
            TempDir tmp;
            const FilePath dir(tmp.path().string());
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(fds[0]);
                try {
                    Advance(dir, stop_state, point, fds[1]);
                } catch (...) {
                    _exit(2);
                }
                _exit(0);
            }
            ::close(fds[1]);
            char c = 0;
            ASSERT_EQ(::read(fds[0], &c, 1), 1);
            ::close(fds[0]);
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status));

            const uint32_t state = CheckConsistent(dir);
            const bool committed = point == Point::BATCH_COMMITTED || point == Point::OLD_FILES_REMOVED;
            EXPECT_EQ(state, committed ? stop_state : stop_state - 1);

            // The next run picks up from there and reaches the last state.
            Advance(dir, 0, point, -1);
            EXPECT_EQ(CheckConsistent(dir), NUM_STATES);
        }
    }
}

TEST(CrashTest, KilledAtRandomTimes)
{
    TempDir tmp;
    const FilePath dir(tmp.path().string());
    std::mt19937 rng(12345);
    uint32_t state = 0;
    for (int round = 0; round < 200 && state < NUM_STATES; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            try {
                Advance(dir, 0, Point::LEAF_FILE_WRITTEN, -1);
            } catch (...) {
                _exit(2);
            }
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0);

        const uint32_t now = CheckConsistent(dir);
        EXPECT_GE(now, state);
        state = now;
    }
    Advance(dir, 0, Point::LEAF_FILE_WRITTEN, -1);
    EXPECT_EQ(CheckConsistent(dir), NUM_STATES);
}

// A power cut at any step of a flush (leaf file, hash file, the database
// record naming them, removal of the old files) reopens as the state before
// the flush or the state after it, with everything that was not synced lost.
TEST(CrashTest, PowerCutAtEachStepOfAFlush)
{
    for (uint32_t flushed_state : {1u, 3u}) {
        bool reached_new = false;
        for (int step = 1;; ++step) {
            SCOPED_TRACE("state " + std::to_string(flushed_state) + ", step " + std::to_string(step));
            TempDir tmp;
            const FilePath dir(tmp.path().string());
            Advance(dir, 0, Point::LEAF_FILE_WRITTEN, -1, flushed_state - 1);

            FaultInjectingFileOps ops;
            bool crashed;
            {
                util::ScopedFileOps use(ops);
                ops.CrashAtCall(step);
                try {
                    Advance(dir, 0, Point::LEAF_FILE_WRITTEN, -1, flushed_state);
                } catch (const std::exception&) {
                }
                crashed = ops.Crashed();
                ops.PowerCut();
            }

            const uint32_t state = CheckConsistent(dir);
            EXPECT_TRUE(state == flushed_state - 1 || state == flushed_state) << state;
            EXPECT_FALSE(reached_new && state != flushed_state) << "a later crash lost a committed flush";
            reached_new = reached_new || state == flushed_state;

            Advance(dir, 0, Point::LEAF_FILE_WRITTEN, -1);
            EXPECT_EQ(CheckConsistent(dir), NUM_STATES);
            if (!crashed) {
                EXPECT_EQ(state, flushed_state) << "a completed flush must survive a power cut";
                break;
            }
        }
        EXPECT_TRUE(reached_new);
    }
}
