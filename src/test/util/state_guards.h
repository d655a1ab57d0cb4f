// Scoped guards for process-wide state, so that a test cannot leak a mock
// clock, a chain selection, option values, a log sink or captured log output,
// or a translation hook into the next test. Declare the guard (in the test or
// as a fixture member) before changing the state; its destructor restores it.
// Guards for state above vorn_util: sha256_guard.h (vorn_crypto),
// mw_log_guard.h (vorn_mw), chain_guards.h (vorn_common).
#ifndef VORN_TEST_UTIL_STATE_GUARDS_H
#define VORN_TEST_UTIL_STATE_GUARDS_H

#include <chainparamsbase.h>
#include <logging.h>
#include <sync.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

/**
 * Collects the process logger's lines while in scope (without timestamps;
 * lines held from before are dropped, not captured). On exit the logger
 * buffers again, with the timestamp, thread-name and category switches it
 * had before. Lines logged by other threads arrive while the test reads:
 * Lines() hands out a copy.
 */
class LogCapture
{
public:
    LogCapture()
    {
        RADuz::Logger& logger = GetProcessLogger();
        logger.m_with_timestamps = false;
        (void)logger.StartLogging(); // no file: only the callback below
        logger.PushBackCallback([this](const std::string& line) {
            LOCK(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~LogCapture()
    {
        RADuz::Logger& logger = GetProcessLogger();
        logger.DetachOutputs();
        logger.m_with_timestamps = m_saved_timestamps;
        logger.m_with_thread_names = m_saved_thread_names;
        logger.ClearCategoryBits(RADuz::ALL);
        logger.SetCategoryBits(m_saved_categories);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const
    {
        LOCK(m_mutex);
        return m_lines;
    }
    bool Contains(const std::string& line) const
    {
        LOCK(m_mutex);
        for (const std::string& l : m_lines) {
            if (l == line) return true;
        }
        return false;
    }

private:
    //! Taken inside the logger's lock (by the callback) and alone (by the readers).
    mutable Mutex m_mutex;
    std::vector<std::string> m_lines GUARDED_BY(m_mutex);
    const bool m_saved_timestamps{GetProcessLogger().m_with_timestamps};
    const bool m_saved_thread_names{GetProcessLogger().m_with_thread_names};
    const RADuz::CategoryBits m_saved_categories{GetProcessLogger().GetCategoryMask()};
};

/** Turns the given log categories on for the scope and puts the previous set back. */
class LogCategoriesGuard
{
public:
    explicit LogCategoriesGuard(RADuz::CategoryBits enable) { GetProcessLogger().SetCategoryBits(enable); }
    ~LogCategoriesGuard()
    {
        RADuz::Logger& logger = GetProcessLogger();
        logger.ClearCategoryBits(RADuz::ALL);
        logger.SetCategoryBits(m_saved);
    }
    LogCategoriesGuard(const LogCategoriesGuard&) = delete;
    LogCategoriesGuard& operator=(const LogCategoriesGuard&) = delete;

private:
    const RADuz::CategoryBits m_saved{GetProcessLogger().GetCategoryMask()};
};

/** Sets the mock time for the scope and puts the previous value back. */
class MockTimeGuard
{
public:
    explicit MockTimeGuard(int64_t mock_time_seconds = 0) : m_saved(CurrentMockTime()) { SetMockTime(mock_time_seconds); }
    ~MockTimeGuard() { SetMockTime(m_saved); }
    MockTimeGuard(const MockTimeGuard&) = delete;
    MockTimeGuard& operator=(const MockTimeGuard&) = delete;

private:
    const int64_t m_saved;
};

/**
 * Gives the scope an empty process option manager and empties it again on
 * exit, with the data-directory paths cached from its values. The manager
 * cannot be copied, so the state between tests is the empty manager.
 */
class OptionManagerGuard
{
public:
    OptionManagerGuard() { Reset(); }
    ~OptionManagerGuard() { Reset(); }
    OptionManagerGuard(const OptionManagerGuard&) = delete;
    OptionManagerGuard& operator=(const OptionManagerGuard&) = delete;

private:
    static void Reset()
    {
        g_option_manager.ClearArgs();
        ClearDataDirectoryCache();
    }
};

/** Installs a translation hook (none when empty) and puts the previous one back. */
class TranslationGuard
{
public:
    explicit TranslationGuard(std::function<std::string(const char*)> hook)
        : m_saved(std::exchange(G_TRANSLATION_FUN, std::move(hook))) {}
    ~TranslationGuard() { G_TRANSLATION_FUN = std::move(m_saved); }
    TranslationGuard(const TranslationGuard&) = delete;
    TranslationGuard& operator=(const TranslationGuard&) = delete;

private:
    std::function<std::string(const char*)> m_saved;
};

/**
 * Selects a chain for the scope through the given function. On exit the
 * enclosing guard's choice is made again, or "main" outside every guard: a
 * selection cannot be read back before one exists, so "main" is the state
 * between tests.
 */
class ChainSelectionGuard
{
public:
    using SelectFn = void (*)(const std::string&);

    ChainSelectionGuard(SelectFn select, const std::string& chain) : m_select(select)
    {
        select(chain);
        Stack().emplace_back(select, chain);
    }
    ~ChainSelectionGuard()
    {
        Stack().pop_back();
        if (Stack().empty()) {
            m_select("main");
        } else {
            Stack().back().first(Stack().back().second);
        }
    }
    ChainSelectionGuard(const ChainSelectionGuard&) = delete;
    ChainSelectionGuard& operator=(const ChainSelectionGuard&) = delete;

private:
    static std::vector<std::pair<SelectFn, std::string>>& Stack()
    {
        static std::vector<std::pair<SelectFn, std::string>> stack;
        return stack;
    }
    const SelectFn m_select;
};

/** Chooses the base parameters and the option manager's network for the scope. */
class BaseChainParamsGuard : public ChainSelectionGuard
{
public:
    explicit BaseChainParamsGuard(const std::string& chain) : ChainSelectionGuard(ChooseBaseChainParams, chain) {}
};

#endif // VORN_TEST_UTIL_STATE_GUARDS_H
