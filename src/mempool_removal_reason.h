// Why a transaction left the mempool; passed to every removal and carried by
// the TransactionRemovedFromMempool validation event.
#ifndef VORN_MEMPOOL_REMOVAL_REASON_H
#define VORN_MEMPOOL_REMOVAL_REASON_H

enum class MemPoolRemovalReason {
    Expiry = 0,    //!< older than the expiry age
    SizeLimit = 1, //!< evicted to respect the size limit
    Reorg = 2,     //!< no longer valid after a reorganisation
    Block = 3,     //!< included in a connected block
    Conflict = 4,  //!< spends an output that a confirmed transaction spends
    Replaced = 5,  //!< replaced by a new transaction during acceptance
};

#endif // VORN_MEMPOOL_REMOVAL_REASON_H
