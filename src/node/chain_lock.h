// The main chain lock, declared apart so that the consensus rules and the
// storage layer can name it without the chainstate.
#ifndef VORN_NODE_CHAIN_LOCK_H
#define VORN_NODE_CHAIN_LOCK_H

#include <sync.h>

/** The main chain lock: the block index, the chainstates and their views. */
extern RecursiveMutex g_chain_mutex;

#endif // VORN_NODE_CHAIN_LOCK_H
