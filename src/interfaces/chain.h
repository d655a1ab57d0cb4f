// The node as wallets see it: chain queries, block data, mempool state, fee
// rates, broadcast, start-up messages, chain notifications, RPC registration
// and read-write settings. No pointer into the block index or the mempool is
// handed out; answers are plain values or caller-supplied records.
#ifndef VORN_INTERFACES_CHAIN_H
#define VORN_INTERFACES_CHAIN_H

#include <amount.h>
#include <mempool_removal_reason.h>
#include <primitives/transaction.h>
#include <uint256.h>

#include <univalue.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class CBlock;
class CFeeRate;
class CRPCCommand;
class CScheduler;
class Coin;
struct CBlockLocator;
struct FeeEstimateCalc;

/** Replaceability of a transaction under the opt-in replace-by-fee rule. */
enum class RbfState {
    UNKNOWN = 0,     //!< does not signal and is not in the pool, so its ancestors are unknown
    REPLACEABLE = 1, //!< it or an in-pool ancestor signals
    FINAL = 2,       //!< in the pool, and neither it nor an in-pool ancestor signals
};

struct NodeContext;
struct bilingual_str;

namespace interfaces {

class Handler;

/**
 * Which facts about a block the caller wants: each setter names where one is
 * written. An empty record asks only whether the block was found.
 */
class FoundBlock
{
public:
    FoundBlock& hash(uint256& hash) { m_hash = &hash; return *this; }
    FoundBlock& height(int& height) { m_height = &height; return *this; }
    FoundBlock& time(int64_t& time) { m_time = &time; return *this; }
    FoundBlock& maxTime(int64_t& max_time) { m_max_time = &max_time; return *this; }
    FoundBlock& mtpTime(int64_t& mtp_time) { m_mtp_time = &mtp_time; return *this; }
    FoundBlock& blockData(CBlock& data) { m_data = &data; return *this; }

    uint256* m_hash{nullptr};
    int* m_height{nullptr};
    int64_t* m_time{nullptr};
    int64_t* m_max_time{nullptr};
    int64_t* m_mtp_time{nullptr};
    CBlock* m_data{nullptr};
};

class Chain
{
public:
    virtual ~Chain() {}

    virtual std::optional<int> tipHeight() = 0;
    virtual std::optional<int> heightOfBlock(const uint256& hash) = 0;
    //! The height must lie in the active chain (an internal check fails otherwise).
    virtual uint256 getBlockHash(int height) = 0;
    virtual bool blockDataOnDisk(int height) = 0;
    virtual std::optional<int> firstBlockAtOrAfter(int64_t min_time, int min_height, uint256* hash) = 0;
    virtual CBlockLocator tipLocator() = 0;
    virtual std::optional<int> locatorForkHeight(const CBlockLocator& locator) = 0;
    virtual bool txIsFinal(const CTransaction& tx) = 0;
    virtual bool findBlock(const uint256& hash, const FoundBlock& block) = 0;
    virtual bool lookupFirstBlockAfter(int64_t min_time, int min_height, const FoundBlock& block) = 0;
    virtual bool lookupNextBlock(const uint256& block_hash, int block_height, const FoundBlock& next, bool* reorg) = 0;
    virtual bool findAncestorByHeight(const uint256& block_hash, int ancestor_height, const FoundBlock& ancestor) = 0;
    virtual bool ancestorOfBlock(const uint256& block_hash, const uint256& ancestor_hash, const FoundBlock& ancestor) = 0;
    virtual bool commonAncestor(const uint256& block_hash1, const uint256& block_hash2, const FoundBlock& ancestor,
                                const FoundBlock& block1, const FoundBlock& block2) = 0;
    virtual void fetchCoins(std::map<COutPoint, Coin>& coins) = 0;
    virtual double progressAtBlock(const uint256& block_hash) = 0;
    virtual bool blocksAvailable(const uint256& block_hash, int min_height, std::optional<int> max_height) = 0;
    virtual RbfState replaceabilityOf(const CTransaction& tx) = 0;
    virtual bool txHasMempoolChildren(const uint256& txid) = 0;
    //! Whether the mempool holds a transaction with this txid.
    virtual bool isInMempool(const uint256& txid) = 0;
    virtual bool relayTransaction(const CTransactionRef& tx, const CAmount& max_tx_fee, bool relay, std::string& err_string) = 0;
    virtual void mempoolAncestry(const uint256& txid, size_t& ancestors, size_t& descendants) = 0;
    virtual void packageLimitsFromArgs(unsigned int& limit_ancestor_count, unsigned int& limit_descendant_count) = 0;
    virtual bool fitsChainLimits(const CTransactionRef& tx) = 0;
    virtual CFeeRate feeEstimate(int num_blocks, bool conservative, FeeEstimateCalc* calc) = 0;
    virtual unsigned int feeEstimateMaxTarget() = 0;
    virtual CFeeRate mempoolFloorFee() = 0;
    virtual CFeeRate relayFloorFee() = 0;
    virtual CFeeRate incrementalRelayFee() = 0;
    virtual CFeeRate dustThresholdFee() = 0;
    virtual bool blocksPruned() = 0;
    virtual bool canBroadcast() = 0;
    virtual bool inInitialSync() = 0;
    virtual bool isStopRequested() = 0;
    virtual int64_t networkTime() = 0;
    virtual void postInitMessage(const std::string& message) = 0;
    virtual void postInitWarning(const bilingual_str& warning) = 0;
    virtual void postInitError(const bilingual_str& error) = 0;
    virtual void postProgress(const std::string& title, int progress, bool resume_possible) = 0;
    /** A failure the node cannot go on after: logged, shown to the user, and shutdown requested. */
    virtual void fatalError(const std::string& message) = 0;

    /** Receives the chain and mempool events of a wallet, one at a time, in order. */
    class Notifications
    {
    public:
        virtual ~Notifications() {}
        virtual void mempoolTransactionAccepted(const CTransactionRef& /*tx*/, uint64_t /*mempool_sequence*/) {}
        virtual void mempoolTransactionDropped(const CTransactionRef& /*tx*/, MemPoolRemovalReason /*reason*/, uint64_t /*mempool_sequence*/) {}
        virtual void blockConnected(const CBlock& /*block*/, int /*height*/) {}
        virtual void blockRolledBack(const CBlock& /*block*/, int /*height*/) {}
        virtual void chainTipChanged() {}
        virtual void chainStateSaved(const CBlockLocator& /*locator*/) {}
    };

    virtual std::unique_ptr<Handler> subscribeNotifications(std::shared_ptr<Notifications> notifications) = 0;
    /** Waits for the queued events unless old_tip is the active tip. */
    virtual void awaitNotificationsIfTipMoved(const uint256& old_tip) = 0;
    /** Adds a forwarding copy of the command to the table; the caller keeps the record alive while attached. */
    virtual std::unique_ptr<Handler> registerRpc(const CRPCCommand& command) = 0;
    virtual bool deprecatedRpcAllowed(const std::string& method) = 0;
    virtual void scheduleRpcTimer(const std::string& name, std::function<void()> fn, int64_t seconds) = 0;
    virtual int rpcTxSerializeFlags() = 0;
    virtual UniValue readSetting(const std::string& name) = 0;
    virtual bool writeSetting(const std::string& name, const UniValue& value) = 0;
    /** Every mempool transaction as accepted with sequence 0, on the calling thread. */
    virtual void replayMempoolTxs(Notifications& notifications) = 0;
};

/** A component that start-up and shutdown drive: the wallet client. */
class ChainClient
{
public:
    virtual ~ChainClient() {}
    virtual void registerRpcs() = 0;
    virtual bool verifyWalletFiles() = 0;
    virtual bool loadWalletFiles() = 0;
    virtual void start(CScheduler& scheduler) = 0;
    virtual void flushWallets() = 0;
    virtual void stopWallets() = 0;
    virtual void setMockClock(int64_t time) = 0;
};

std::unique_ptr<Chain> MakeChainInterface(NodeContext& node);

} // namespace interfaces

#endif // VORN_INTERFACES_CHAIN_H
