// The process-wide request to stop the node. Anything may raise it (signal
// handlers included); long-running work polls it and winds down.
#ifndef VORN_SHUTDOWN_H
#define VORN_SHUTDOWN_H

/** Asks the node to stop. Lock-free; safe in a signal handler. */
void RequestShutdown();
/** Withdraws the request; only start-up uses it, before rebuilding the block database. */
void CancelShutdown();
/** Whether a stop was requested. */
bool IsShutdownRequested();

#endif // VORN_SHUTDOWN_H
