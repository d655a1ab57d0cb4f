// Scoped guards and recorders for tests of the start-up steps: the settings
// the option checks write, the logger's switches that the logging set-up
// writes, and the messages start-up shows through the user-interface signals.
#ifndef VORN_TEST_UTIL_INIT_SETTINGS_H
#define VORN_TEST_UTIL_INIT_SETTINGS_H

#include <init_options.h>
#include <logging.h>
#include <netbase.h>
#include <node/ui_interface.h>
#include <test/util/chain_options.h>
#include <test/util/state_guards.h>
#include <validation.h>

#include <boost/signals2/connection.hpp>

#include <string>
#include <vector>

/**
 * Puts back, at the end of the scope, the process-wide state that
 * ValidateAndApplyArgs and AppInitMain write: the options handed to the
 * chain and block managers, the mock clock and the log categories.
 */
class StartupSettingsGuard
{
public:
    StartupSettingsGuard() = default;
    StartupSettingsGuard(const StartupSettingsGuard&) = delete;
    StartupSettingsGuard& operator=(const StartupSettingsGuard&) = delete;

private:
    ChainOptionsGuard m_chain_options;
    MockTimeGuard m_mock_time{CurrentMockTime()};
    LogCategoriesGuard m_categories{RADuz::NONE};
};

/** Puts back the logger's output switches, its file path and -logips at the end of the scope. */
class LoggerSwitchesGuard
{
public:
    LoggerSwitchesGuard() = default;
    ~LoggerSwitchesGuard()
    {
        RADuz::Logger& logger = GetProcessLogger();
        logger.m_to_console = m_to_console;
        logger.m_to_file = m_to_file;
        logger.m_with_timestamps = m_with_timestamps;
        logger.m_with_micros = m_with_micros;
        logger.m_with_thread_names = m_with_thread_names;
        logger.m_file_path = m_file_path;
        g_log_ips = m_log_ips;
    }
    LoggerSwitchesGuard(const LoggerSwitchesGuard&) = delete;
    LoggerSwitchesGuard& operator=(const LoggerSwitchesGuard&) = delete;

private:
    const bool m_to_console{GetProcessLogger().m_to_console};
    const bool m_to_file{GetProcessLogger().m_to_file};
    const bool m_with_timestamps{GetProcessLogger().m_with_timestamps};
    const bool m_with_micros{GetProcessLogger().m_with_micros};
    const bool m_with_thread_names{GetProcessLogger().m_with_thread_names};
    const fs::path m_file_path{GetProcessLogger().m_file_path};
    const bool m_log_ips{g_log_ips};
};

/** Records the message boxes raised while in scope (start-up errors and warnings among them). */
class MessageBoxRecorder
{
public:
    struct Shown {
        std::string message; //!< the untranslated text
        unsigned int style;
    };

    MessageBoxRecorder()
        : m_connection(g_node_ui.ConnectMessageBox([this](const bilingual_str& message, const std::string&, unsigned int style) {
              m_shown.push_back({message.original, style});
              return false;
          })) {}
    ~MessageBoxRecorder() { m_connection.disconnect(); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    /** The texts shown with the given style, in order. */
    std::vector<std::string> Texts(unsigned int style) const
    {
        std::vector<std::string> texts;
        for (const Shown& s : m_shown) {
            if (s.style == style) texts.push_back(s.message);
        }
        return texts;
    }
    std::vector<std::string> Errors() const { return Texts(CNodeUISignals::MSG_ERROR); }
    std::vector<std::string> Warnings() const { return Texts(CNodeUISignals::MSG_WARNING); }

private:
    std::vector<Shown> m_shown;
    boost::signals2::connection m_connection;
};

#endif // VORN_TEST_UTIL_INIT_SETTINGS_H
