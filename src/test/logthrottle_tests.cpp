#include <util/logthrottle.h>

#include <test/util/state_guards.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Step {
    int at_seconds;
    const char* key;
    const char* written; // "" when held back
};

TEST(LogThrottle, FirstLineThenCountPerKeyAndInterval)
{
    LogCapture log;
    LogThrottle throttle(60s, /*max_keys=*/2);
    const LogThrottle::Clock::time_point start{};
    const Step steps[] = {
        {0, "a", "line a\n"},
        {1, "a", ""},
        {59, "a", ""},
        {2, "b", "line b\n"}, // its own key: not held back by a
        {60, "a", "line a (2 similar lines held back in the last 60 s)\n"},
        {61, "a", ""},
        {200, "a", "line a (1 similar lines held back in the last 140 s)\n"},
        {260, "a", "line a\n"}, // nothing held back in between: no count
        // Two keys tracked (a, b); b's interval ended clean, so c takes its place.
        {261, "c", "line c\n"},
        // a and c are both in their interval: d goes to the shared extra key, and so does e.
        {262, "d", "line d\n"},
        {263, "e", ""},
        {330, "e", "line e (1 similar lines held back in the last 68 s)\n"},
    };
    std::vector<std::string> expected;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.key) + " at " + std::to_string(step.at_seconds));
        const std::string line = std::string("line ") + step.key + "\n";
        EXPECT_EQ(throttle.Log(step.key, line, start + std::chrono::seconds{step.at_seconds}), step.written);
        if (*step.written) expected.emplace_back(step.written);
    }
    EXPECT_EQ(log.Lines(), expected);
}

TEST(LogThrottle, FloodFromManyKeysStaysWithinTheKeyBound)
{
    LogCapture log;
    LogThrottle throttle(60s, /*max_keys=*/8);
    const LogThrottle::Clock::time_point start{};
    // 10,000 lines from 1,000 keys within one interval: 8 tracked keys and the shared one write.
    for (int i = 0; i < 10000; ++i) {
        throttle.Log("k" + std::to_string(i % 1000), "x\n", start + std::chrono::milliseconds{i});
    }
    EXPECT_EQ(log.Lines().size(), 9u);
}

} // namespace
