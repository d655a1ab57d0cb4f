// Logger set-up from the logging options.
#ifndef VORN_INIT_LOGGING_H
#define VORN_INIT_LOGGING_H

class ArgsManager;

/**
 * Copies the logging options into the process logger, sends the MWEB
 * library's log lines to it and logs the version line. The log file is opened
 * later in start-up; until then lines are held in memory.
 */
void InitLogging(const ArgsManager& args);

#endif // VORN_INIT_LOGGING_H
