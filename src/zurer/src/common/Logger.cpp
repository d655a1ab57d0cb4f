/*
 * Sends MWEB log lines of verbose level and above to one replaceable callback, each ending in a
 * newline.
 */
#include <mw/common/Logger.h>

namespace {
MwebLogCallback& Sink()
{
    static MwebLogCallback sink = [](const std::string&) {};
    return sink;
}
} // namespace

void MwebLogInit(MwebLogCallback callback)
{
    // An empty callback becomes a no-op, so MwebLogWrite, which is noexcept, can call the sink
    // unchecked.
    if (callback) {
        Sink() = std::move(callback);
    } else {
        Sink() = [](const std::string&) {};
    }
}

void MwebLogWrite(uint8_t level, const std::string& function, uint64_t line, const std::string& message) noexcept
{
    if (level < mw::log::LEVEL_VERBOSE) return;
    std::string text = fmt::format("{}({}) - {}", function, line, message);
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    Sink()(text);
}
