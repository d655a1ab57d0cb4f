#include <node/context.h>

#include <banman.h>
#include <interfaces/chain.h>
#include <net.h>
#include <scheduler.h>
#include <txmempool.h>

NodeContext::NodeContext() = default;

// Members go in reverse declaration order.
NodeContext::~NodeContext() = default;
