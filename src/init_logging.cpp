/*
 * Redirects the library's output first, then fills in the logger from the options, so the closing
 * version line is logged with the chosen settings in place.
 */
#include <init_logging.h>

#include <clientversion.h>
#include <logging.h>
#include <mw/common/Logger.h>
#include <util/system.h>

void InitLogging(const ArgsManager& args)
{
    // The library's lines are finished text: logged as an argument, never as a format.
    MwebLogInit([](const std::string& line) { LogFormatted("%s", line); });

    RADuz::Logger& logger = GetProcessLogger();
    // With -nodebuglogfile this is false, although the path below is still resolved and stored.
    logger.m_to_file = !args.IsOptionNegated("-debuglogfile");
    logger.m_file_path = ResolvePathInDataDir(fs::PathFromString(args.ReadStringOption("-debuglogfile", DEFAULT_DEBUGLOGFILE)), /*net_specific=*/true);
    // The default is the opposite of -daemon; an explicit -printtoconsole overrides it either way.
    logger.m_to_console = args.ReadBoolOption("-printtoconsole", !args.ReadBoolOption("-daemon", false));
    logger.m_with_timestamps = args.ReadBoolOption("-logtimestamps", DEFAULT_LOGTIMESTAMPS);
    logger.m_with_micros = args.ReadBoolOption("-logtimemicros", DEFAULT_LOGTIMEMICROS);
    logger.m_with_thread_names = args.ReadBoolOption("-logthreadnames", DEFAULT_LOGTHREADNAMES);
    g_log_ips = args.ReadBoolOption("-logips", DEFAULT_LOGIPS);

    LogFormatted("Vorn Core version %s\n", FullVersionText() + " (release build)");
}
