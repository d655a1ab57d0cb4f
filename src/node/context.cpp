#include <node/context.h>

#include <scheduler.h>
#include <txmempool.h>

NodeContext::NodeContext() = default;

// Members go in reverse declaration order: the interruption point, the scheduler, then the mempool.
NodeContext::~NodeContext() = default;
