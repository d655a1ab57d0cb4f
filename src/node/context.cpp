#include <node/context.h>

#include <banman.h>
#include <net.h>
#include <scheduler.h>
#include <txmempool.h>

NodeContext::NodeContext() = default;

// Members go in reverse declaration order: the interruption point, the connection manager, the ban
// manager, the scheduler, then the mempool.
NodeContext::~NodeContext() = default;
