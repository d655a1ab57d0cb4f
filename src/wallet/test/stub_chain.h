// A chain interface without a node: fee rates, mempool ancestry and package
// limits as the test sets them; every other query answers "nothing".
#ifndef VORN_WALLET_TEST_STUB_CHAIN_H
#define VORN_WALLET_TEST_STUB_CHAIN_H

#include <chain.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <policy/feerate.h>
#include <util/fees.h>
#include <uint256.h>
#include <util/translation.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace wallet_test {

// Answers the wallet's chain queries from plain public fields, so a test can set fee and mempool
// conditions with no node running. The fields are read at the time of each call, and a change in
// the middle of a test applies from the next query on. Smart estimates are looked up by the exact
// pair asked for and each request is logged, which lets a test check both the answer and the
// question. The remaining overrides return fixed values and touch neither the fields nor their
// output arguments.
class StubChain : public interfaces::Chain
{
public:
    //! Smart estimate per (target, conservative); absent pairs estimate 0.
    std::map<std::pair<int, bool>, CFeeRate> estimates;
    //! Reason written into the record of a successful estimate.
    FeeReason estimate_reason{FeeReason::CONSERVATIVE};
    // Grows by one entry per feeEstimate call, in call order, with repeats and with requests that
    // found no estimate. Nothing here clears it, so a test that checks several steps must do that
    // itself.
    std::vector<std::pair<int, bool>> estimate_calls;
    unsigned int max_target{1008};
    CFeeRate mempool_floor;
    CFeeRate relay_floor{1000};
    CFeeRate dust_rate{3000};
    unsigned int ancestor_limit{25};
    unsigned int descendant_limit{25};
    //! Ancestor and descendant counts per txid; absent ids are not in the mempool.
    std::map<uint256, std::pair<size_t, size_t>> ancestry;

    // There is no fallback to a nearby target or to the other mode. With only (6, true) set,
    // asking for (6, false) returns a zero rate with reason NONE, and the request is still logged.
    // The calc argument may be null. When given, both targets are set to the one asked for, and
    // its other fields are left as they were.
    CFeeRate feeEstimate(int num_blocks, bool conservative, FeeEstimateCalc* calc) override
    {
        estimate_calls.emplace_back(num_blocks, conservative);
        const auto it = estimates.find({num_blocks, conservative});
        if (calc) {
            calc->desiredTarget = num_blocks;
            calc->returnedTarget = num_blocks;
            calc->reason = it == estimates.end() ? FeeReason::NONE : estimate_reason;
        }
        return it == estimates.end() ? CFeeRate(0) : it->second;
    }
    unsigned int feeEstimateMaxTarget() override { return max_target; }
    CFeeRate mempoolFloorFee() override { return mempool_floor; }
    CFeeRate relayFloorFee() override { return relay_floor; }
    // Fixed, unlike the floors and the dust rate around it, so tests cannot vary it through a
    // field.
    CFeeRate incrementalRelayFee() override { return CFeeRate(1000); }
    CFeeRate dustThresholdFee() override { return dust_rate; }
    // Both outputs are written on every call. An unknown txid gives 0 and 0, so values the caller
    // left in them do not survive.
    void mempoolAncestry(const uint256& txid, size_t& ancestors, size_t& descendants) override
    {
        const auto it = ancestry.find(txid);
        ancestors = it == ancestry.end() ? 0 : it->second.first;
        descendants = it == ancestry.end() ? 0 : it->second.second;
    }
    void packageLimitsFromArgs(unsigned int& limit_ancestor_count, unsigned int& limit_descendant_count) override
    {
        limit_ancestor_count = ancestor_limit;
        limit_descendant_count = descendant_limit;
    }

    std::optional<int> tipHeight() override { return std::nullopt; }
    std::optional<int> heightOfBlock(const uint256&) override { return std::nullopt; }
    uint256 getBlockHash(int) override { return uint256(); }
    bool blockDataOnDisk(int) override { return false; }
    // The hash pointer is not written, so a caller has to go by the empty result.
    std::optional<int> firstBlockAtOrAfter(int64_t, int, uint256*) override { return std::nullopt; }
    CBlockLocator tipLocator() override { return {}; }
    std::optional<int> locatorForkHeight(const CBlockLocator&) override { return std::nullopt; }
    // Finality and chain limits are the two checks here that answer yes. Answering no would make
    // transactions look unusable to the wallet.
    bool txIsFinal(const CTransaction&) override { return true; }
    // Returns false without filling the FoundBlock, as do the other block lookups below. Fields a
    // caller asked for keep their earlier values.
    bool findBlock(const uint256&, const interfaces::FoundBlock&) override { return false; }
    bool lookupFirstBlockAfter(int64_t, int, const interfaces::FoundBlock&) override { return false; }
    bool lookupNextBlock(const uint256&, int, const interfaces::FoundBlock&, bool*) override { return false; }
    bool findAncestorByHeight(const uint256&, int, const interfaces::FoundBlock&) override { return false; }
    bool ancestorOfBlock(const uint256&, const uint256&, const interfaces::FoundBlock&) override { return false; }
    bool commonAncestor(const uint256&, const uint256&, const interfaces::FoundBlock&, const interfaces::FoundBlock&,
                        const interfaces::FoundBlock&) override
    {
        return false;
    }
    // Leaves the map as it came in: the coins keep whatever the caller put there.
    void fetchCoins(std::map<COutPoint, Coin>&) override {}
    double progressAtBlock(const uint256&) override { return 0; }
    bool blocksAvailable(const uint256&, int, std::optional<int>) override { return false; }
    RbfState replaceabilityOf(const CTransaction&) override { return static_cast<RbfState>(0); }
    bool txHasMempoolChildren(const uint256&) override { return false; }
    bool isInMempool(const uint256&) override { return false; }
    bool relayTransaction(const CTransactionRef&, const CAmount&, bool, std::string&) override { return false; }
    // Does not look at ancestry or at the two limits above. Those reach the wallet only through
    // mempoolAncestry and packageLimitsFromArgs.
    bool fitsChainLimits(const CTransactionRef&) override { return true; }
    bool blocksPruned() override { return false; }
    bool canBroadcast() override { return false; }
    bool inInitialSync() override { return false; }
    bool isStopRequested() override { return false; }
    int64_t networkTime() override { return 0; }
    void postInitMessage(const std::string&) override {}
    void postInitWarning(const bilingual_str&) override {}
    void postInitError(const bilingual_str&) override {}
    void postProgress(const std::string&, int, bool) override {}
    void fatalError(const std::string&) override {}
    // No subscription is made and the handler is null, so no notification ever comes from this
    // chain.
    std::unique_ptr<interfaces::Handler> subscribeNotifications(std::shared_ptr<Notifications>) override { return nullptr; }
    void awaitNotificationsIfTipMoved(const uint256&) override {}
    std::unique_ptr<interfaces::Handler> registerRpc(const CRPCCommand&) override { return nullptr; }
    bool deprecatedRpcAllowed(const std::string&) override { return false; }
    void scheduleRpcTimer(const std::string&, std::function<void()>, int64_t) override {}
    int rpcTxSerializeFlags() override { return 0; }
    UniValue readSetting(const std::string&) override { return UniValue(); }
    bool writeSetting(const std::string&, const UniValue&) override { return false; }
    void replayMempoolTxs(Notifications&) override {}
};

} // namespace wallet_test

#endif // VORN_WALLET_TEST_STUB_CHAIN_H
