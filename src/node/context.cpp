#include <node/context.h>

#include <scheduler.h>

NodeContext::NodeContext() = default;

// Members go in reverse declaration order: the interruption point, then the scheduler.
NodeContext::~NodeContext() = default;
