#ifndef VORN_MW_COMMON_LOGGER_H
#define VORN_MW_COMMON_LOGGER_H

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>

// The MWEB library hands each finished log line to one process-wide sink.
// Lines below level 2 are dropped.
using MwebLogCallback = std::function<void(const std::string&)>;

namespace mw::log {
constexpr uint8_t LEVEL_TRACE = 0;
constexpr uint8_t LEVEL_DEBUG = 1;
constexpr uint8_t LEVEL_VERBOSE = 2;
constexpr uint8_t LEVEL_INFO = 3;
constexpr uint8_t LEVEL_WARNING = 4;
constexpr uint8_t LEVEL_ERROR = 5;
} // namespace mw::log

// Installs the sink; an empty callback restores the one that ignores lines.
// Call once, before any thread runs library code.
void MwebLogInit(MwebLogCallback callback);

// Formats "<function>(<line>) - <message>\n" and passes it to the sink.
void MwebLogWrite(uint8_t level, const std::string& function, uint64_t line, const std::string& message) noexcept;

#define MWEB_LOG(level, message) MwebLogWrite(level, __func__, __LINE__, message)
#define MWEB_LOG_F(level, message, ...) MwebLogWrite(level, __func__, __LINE__, fmt::format(message, __VA_ARGS__))

#define LOG_TRACE(message) MWEB_LOG(mw::log::LEVEL_TRACE, message)
#define LOG_DEBUG(message) MWEB_LOG(mw::log::LEVEL_DEBUG, message)
#define LOG_INFO(message) MWEB_LOG(mw::log::LEVEL_INFO, message)
#define LOG_WARNING(message) MWEB_LOG(mw::log::LEVEL_WARNING, message)
#define LOG_ERROR(message) MWEB_LOG(mw::log::LEVEL_ERROR, message)
#define LOG_TRACE_F(message, ...) MWEB_LOG_F(mw::log::LEVEL_TRACE, message, __VA_ARGS__)
#define LOG_DEBUG_F(message, ...) MWEB_LOG_F(mw::log::LEVEL_DEBUG, message, __VA_ARGS__)
#define LOG_INFO_F(message, ...) MWEB_LOG_F(mw::log::LEVEL_INFO, message, __VA_ARGS__)
#define LOG_WARNING_F(message, ...) MWEB_LOG_F(mw::log::LEVEL_WARNING, message, __VA_ARGS__)
#define LOG_ERROR_F(message, ...) MWEB_LOG_F(mw::log::LEVEL_ERROR, message, __VA_ARGS__)

#endif // VORN_MW_COMMON_LOGGER_H
