// The walk over a wallet batch's records: what it hands on, the errors it
// reports and that the cursor is closed on every way out.
#include <streams.h>
#include <wallet/db.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

/** A batch whose cursor yields the records given, optionally failing to open or at one read. */
class ScriptedBatch : public DummyBatch
{
public:
    // Keys in the order they are handed out. Each value is derived from the position, so with
    // {"a", "b", "c"} the key "c" carries 2.
    std::vector<std::string> records;
    bool cursor_opens{true};
    // Zero-based index of the read that fails: 2 delivers two records and then fails the third
    // read.
    std::optional<size_t> failing_read;
    int cursors_ended{0};

    bool StartCursor() override
    {
        // Rewinds even when the open is refused, so every walk over the same batch starts at the
        // first record.
        m_next = 0;
        return cursor_opens;
    }
    bool ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete) override
    {
        // Cleared on every call, so a failed read returns false with complete unset and can't be
        // taken for the end.
        complete = false;
        if (failing_read && *failing_read == m_next) return false;
        // The end is a successful read with complete set and both streams left empty. The failure
        // test comes first, so a failing_read equal to the record count would replace the end with
        // an error.
        if (m_next == records.size()) {
            complete = true;
            return true;
        }
        key << records[m_next];
        value << int32_t(m_next);
        ++m_next;
        return true;
    }
    void EndCursor() override { ++cursors_ended; }

private:
    size_t m_next{0};
};

TEST(WalletRecordWalk, VisitsReportsAndClosesTheCursor)
{
    struct Case {
        const char* name;
        bool cursor_opens;
        std::optional<size_t> failing_read;
        // Zero-based visit that throws. The visitor stores the record before throwing, so 1 still
        // leaves {"a", "b"} in visited.
        std::optional<size_t> throwing_visit;
        bool walked;
        std::vector<std::string> visited;
        std::string error;
        // 0 when the open was refused, as there is no cursor to close; otherwise exactly 1, also
        // when the visitor throws.
        int cursors_ended;
    };
    const std::vector<Case> cases{
        {"every record in order", true, std::nullopt, std::nullopt, true, {"a", "b", "c"}, "", 1},
        {"cursor refused", false, std::nullopt, std::nullopt, false, {}, "Error getting wallet database cursor", 0},
        {"read fails midway", true, 2, std::nullopt, false, {"a", "b"}, "Error reading next record from wallet database", 1},
        {"visit throws", true, std::nullopt, 1, false, {"a", "b"}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBatch batch;
        batch.records = {"a", "b", "c"};
        batch.cursor_opens = c.cursor_opens;
        batch.failing_read = c.failing_read;
        std::vector<std::string> visited;
        std::vector<int32_t> values;
        std::vector<std::string> errors;
        bool walked = false;
        bool thrown = false;
        try {
            // If the visitor's exception leaves WalkRecords, the assignment never happens and
            // walked keeps its initial false.
            walked = WalkRecords(
                batch,
                [&](CDataStream& key, CDataStream& value) {
                    std::string name;
                    int32_t index;
                    key >> name;
                    value >> index;
                    visited.push_back(name);
                    values.push_back(index);
                    if (c.throwing_visit && *c.throwing_visit == visited.size() - 1) throw std::runtime_error("bad record");
                },
                [&](const std::string& error) { errors.push_back(error); });
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.throwing_visit.has_value());
        EXPECT_EQ(walked, c.walked);
        EXPECT_EQ(visited, c.visited);
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], int32_t(i));
        // An empty expected text means that no error was reported at all, which also holds for the
        // throwing visitor.
        EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
        EXPECT_EQ(batch.cursors_ended, c.cursors_ended);
    }
}

} // namespace
