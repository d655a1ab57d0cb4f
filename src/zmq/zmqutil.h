// Error reporting shared by the ZeroMQ notifiers.
#ifndef VORN_ZMQ_ZMQUTIL_H
#define VORN_ZMQ_ZMQUTIL_H

#include <string>

/** Logs "zmq: Error: <text>, errno=<zmq_strerror(errno)>" while the zmq log category is on. */
void LogZmqError(const char* text);

#endif // VORN_ZMQ_ZMQUTIL_H
