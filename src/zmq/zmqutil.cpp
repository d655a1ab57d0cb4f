/*
 * Reports a ZeroMQ failure from errno, so call it before anything else changes errno.
 */
#include <zmq/zmqutil.h>

#include <logging.h>

#include <cerrno>

#include <zmq.h>

void LogZmqError(const char* text)
{
    LogCategoryFormatted(RADuz::ZMQ, "zmq: Error: %s, errno=%s\n", text, zmq_strerror(errno));
}
