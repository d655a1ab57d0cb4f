// The mempool JSON and the mempool commands.
#include <rpc/blockchain.h>

#include <amount.h>
#include <core_io.h>
#include <node/context.h>
#include <node/mempool_persist.h>
#include <policy/policy.h>
#include <policy/rbf.h>
#include <primitives/transaction.h>
#include <rpc/context.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <sync.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/constants.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>

#include <mw/models/tx/KernelList.h>

#include <string>
#include <vector>

// --- Mempool ------------------------------------------------------------------

void MempoolEntryJson(const CTxMemPool& pool, UniValue& info, const CTxMemPoolEntry& e)
{
    // The run-time partner of the lock annotation in the header. The entry's cached totals, the
    // pool lookups and the child links below all have to come from one state of the pool.
    AssertLockHeld(pool.m_pool_mutex);
    const CTransaction& tx = e.GetTx();

    // Amounts in this object go through AmountToUniValue and appear in coins. The base fee leaves
    // out any priority delta, while the other three use modified fees.
    UniValue fees(UniValue::VOBJ);
    fees.pushKV("base", AmountToUniValue(e.GetFee()));
    fees.pushKV("modified", AmountToUniValue(e.GetModifiedFee()));
    fees.pushKV("ancestor", AmountToUniValue(e.GetModFeesWithAncestors()));
    fees.pushKV("descendant", AmountToUniValue(e.GetModFeesWithDescendants()));
    info.pushKV("fees", fees);

    // The explicit casts here and below select the 64-bit UniValue overload, whatever integer type
    // the getter returns.
    info.pushKV("vsize", uint64_t(e.GetTxSize()));
    info.pushKV("weight", e.GetTxWeight());
    info.pushKV("mwebweight", e.GetMWEBWeight());
    info.pushKV("fee", AmountToUniValue(e.GetFee()));
    info.pushKV("modifiedfee", AmountToUniValue(e.GetModifiedFee()));
    info.pushKV("time", e.GetTime());
    info.pushKV("height", uint64_t(e.GetHeight()));
    info.pushKV("descendantcount", e.GetCountWithDescendants());
    info.pushKV("descendantsize", e.GetSizeWithDescendants());
    info.pushKV("descendantmwebweight", e.GetMWEBWeightWithDescendants());
    // Pushed as the raw integer, as is ancestorfees, unlike the same totals in the fees object. A
    // total of 1000 base units reads 1000 here and 0.00001000 there, so clients must not treat the
    // two as the same unit.
    info.pushKV("descendantfees", e.GetModFeesWithDescendants());
    info.pushKV("ancestorcount", e.GetCountWithAncestors());
    info.pushKV("ancestorsize", e.GetSizeWithAncestors());
    info.pushKV("ancestormwebweight", e.GetMWEBWeightWithAncestors());
    info.pushKV("ancestorfees", e.GetModFeesWithAncestors());
    info.pushKV("wtxid", tx.GetWitnessTxid().ToHexText());

    // A set, so a parent that is spent through several inputs is listed once. It is filled from
    // two sources, the ordinary inputs and the MWEB inputs, and written out after both.
    std::set<std::string> depends;
    for (const CTxIn& txin : tx.vin) {
        // Confirmed parents are not in the pool and are left out; the list names only unconfirmed
        // ones.
        if (pool.ContainsTx(txin.prevout.hash)) depends.insert(txin.prevout.hash.ToHexText());
    }
    // The whole block, including the "mweb" key, is skipped for a transaction without an MWEB
    // part, so clients have to treat that key as optional.
    if (tx.mweb_transaction) {
        const mw::Transaction& mweb = *tx.mweb_transaction;
        // Used twice: to find parents in the pool and, further down, for the "inputs" list. The
        // set gives that list a sorted order without duplicates, not the order in the transaction.
        std::set<mw::Hash> spent_ids;
        for (const Input& input : mweb.GetInputs()) spent_ids.insert(input.GetOutputID());
        for (const mw::Hash& output_id : spent_ids) {
            // MWEB inputs name an output ID and not a txid, so the parent is found through the
            // pool's map from output ID to the transaction holding it. An ID that is not in the
            // map adds no dependency.
            const auto it = pool.mapMWEBOutputs.find(output_id);
            if (it != pool.mapMWEBOutputs.end()) depends.insert(it->second->GetHash().ToHexText());
        }

        const std::vector<Kernel>& kernels = mweb.GetKernels();
        UniValue weight(UniValue::VOBJ);
        weight.pushKV("base", e.GetMWEBWeight());
        weight.pushKV("ancestor", e.GetMWEBWeightWithAncestors());
        weight.pushKV("descendant", e.GetMWEBWeightWithDescendants());
        UniValue pegins(UniValue::VARR);
        // Peg-ins and peg-outs are gathered from the kernels and keep the order the collecting
        // functions return. Their amounts are pushed as raw integers, while the MWEB fee below is
        // converted to coins.
        for (const PegInCoin& pegin : CollectKernelPegIns(kernels)) {
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("amount", pegin.GetAmount());
            obj.pushKV("kernel_id", pegin.GetKernelID().ToHex());
            pegins.push_back(obj);
        }
        UniValue pegouts(UniValue::VARR);
        for (const PegOutCoin& pegout : CollectKernelPegOuts(kernels)) {
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("amount", pegout.GetAmount());
            obj.pushKV("scriptpubkey", BytesToHex(pegout.GetScriptPubKey()));
            pegouts.push_back(obj);
        }
        UniValue inputs(UniValue::VARR);
        for (const mw::Hash& id : spent_ids) inputs.push_back(id.ToHex());
        // Sorted and free of duplicates, like the spent IDs above.
        std::set<mw::Hash> output_ids;
        for (const Output& output : mweb.GetOutputs()) output_ids.insert(output.GetOutputID());
        UniValue outputs(UniValue::VARR);
        for (const mw::Hash& id : output_ids) outputs.push_back(id.ToHex());

        UniValue mweb_obj(UniValue::VOBJ);
        mweb_obj.pushKV("weight", weight);
        mweb_obj.pushKV("fee", AmountToUniValue(SumKernelFees(kernels)));
        mweb_obj.pushKV("lock_height", MaxKernelLockHeight(kernels));
        mweb_obj.pushKV("pegins", pegins);
        mweb_obj.pushKV("pegouts", pegouts);
        mweb_obj.pushKV("inputs", inputs);
        mweb_obj.pushKV("outputs", outputs);
        info.pushKV("mweb", mweb_obj);
    }

    // Built only now because the MWEB inputs may have added parents that the ordinary inputs do
    // not show.
    UniValue depends_arr(UniValue::VARR);
    for (const std::string& dep : depends) depends_arr.push_back(dep);
    info.pushKV("depends", depends_arr);

    UniValue spent(UniValue::VARR);
    // The child links hang on the pool's own entry, so it is looked up by txid. If it is not
    // found, the list stays empty.
    if (const auto it = pool.FindIter(tx.GetHash())) {
        // Direct children only: if B spends A and C spends B, the entry of A lists B but not C.
        // The descendant totals above do count C.
        for (const CTxMemPoolEntry& child : (*it)->GetMemPoolChildrenConst()) spent.push_back(child.GetTx().GetHash().ToHexText());
    }
    info.pushKV("spentby", spent);

    // The answer depends on the pool as well as on the transaction, since under BIP 125 a
    // transaction can inherit replaceability from an unconfirmed ancestor.
    const RbfState rbf = GetRbfState(tx, pool);
    // By this point info is already largely filled, so a caller that catches the error should
    // discard the object.
    if (rbf == RbfState::UNKNOWN) throw RpcErrorObject(RPC_MISC_ERROR, "Transaction is not in mempool");
    info.pushKV("bip125-replaceable", rbf == RbfState::REPLACEABLE);
    info.pushKV("unbroadcast", pool.IsUnbroadcastTx(tx.GetHash()));
}

UniValue MempoolContentsJson(const CTxMemPool& pool, bool verbose, bool include_mempool_sequence)
{
    // Checked before the pool is locked. The verbose object is keyed by txid and has no place for
    // a sequence number.
    if (verbose && include_mempool_sequence) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Verbose results cannot contain mempool sequence values.");
    }
    if (verbose) {
        // Held for the whole loop: MempoolEntryJson requires it, and the entries refer to one
        // another through depends and spentby, so they must describe the same moment. On a large
        // pool this keeps other users of the lock waiting.
        LOCK(pool.m_pool_mutex);
        UniValue o(UniValue::VOBJ);
        for (const CTxMemPoolEntry& e : pool.mapTx) {
            UniValue info(UniValue::VOBJ);
            MempoolEntryJson(pool, info, e);
            // Txids are unique: no search for an existing key.
            o.__pushKV(e.GetTx().GetHash().ToHexText(), info);
        }
        return o;
    }

    // The plain list needs the lock just long enough to copy the txids; the slower conversion to
    // hex text happens after it is released.
    std::vector<uint256> txids;
    uint64_t sequence;
    {
        LOCK(pool.m_pool_mutex);
        pool.ListTxids(txids);
        // Read under the same lock as the list, so the number belongs to exactly these txids. Read
        // later, it could already count a change that the list does not show.
        sequence = pool.GetSequence();
    }
    UniValue a(UniValue::VARR);
    for (const uint256& txid : txids) a.push_back(txid.ToHexText());
    // Without the flag the result is a bare array; with it, the same array is wrapped in an
    // object. The two shapes match the separate results in the help of getrawmempool.
    if (!include_mempool_sequence) return a;
    UniValue o(UniValue::VOBJ);
    o.pushKV("txids", a);
    o.pushKV("mempool_sequence", sequence);
    return o;
}

UniValue MempoolSummaryJson(const CTxMemPool& pool)
{
    // One lock for all the figures, so size, bytes and usage describe the same pool.
    LOCK(pool.m_pool_mutex);
    UniValue ret(UniValue::VOBJ);
    ret.pushKV("loaded", pool.IsLoadedFromDisk());
    ret.pushKV("size", int64_t(pool.mapTx.size()));
    ret.pushKV("bytes", int64_t(pool.GetTotalTxSize()));
    ret.pushKV("usage", int64_t(pool.MemoryUsage()));
    const int64_t maxmempool = static_cast<int64_t>(pool.Policy().max_pool_bytes);
    ret.pushKV("maxmempool", maxmempool);
    // The rolling floor depends on the size limit, so the limit reported above is also the one
    // passed in here.
    const CFeeRate rolling = pool.RollingMinFee(maxmempool);
    const CFeeRate min_relay_fee = pool.Policy().min_relay_fee;
    // The effective floor is the higher of the two rates. With a relay minimum of 1000 per kB, a
    // rolling rate of 0 gives 1000 and a rolling rate of 5000 gives 5000.
    const CFeeRate floor = rolling.GetFeePerK() < min_relay_fee.GetFeePerK() ? min_relay_fee : rolling;
    // The fee for 1000 bytes is the rate per kB, which turns the rate into an amount that can be
    // printed.
    ret.pushKV("mempoolminfee", AmountToUniValue(floor.GetFee(1000)));
    ret.pushKV("minrelaytxfee", AmountToUniValue(min_relay_fee.GetFee(1000)));
    ret.pushKV("unbroadcastcount", uint64_t(pool.GetUnbroadcastTxids().size()));
    return ret;
}

// --- Mempool commands ---------------------------------------------------------------

namespace {

// The help description of an entry, shared by getrawmempool, getmempoolentry and the two relatives
// commands. It is kept apart from MempoolEntryJson, so a change to a key there has to be repeated
// here by hand.
std::vector<RPCResult> MempoolEntryResultFields()
{
    using Type = RPCResult::Type;
    return {
        {Type::NUMBER, "vsize", "virtual transaction size as defined in BIP 141. This is different from actual serialized size for witness transactions as witness data is discounted."},
        {Type::NUMBER, "weight", "transaction weight as defined in BIP 141."},
        {Type::NUMBER, "mwebweight", "weight of the MWEB part of the transaction"},
        {Type::AMOUNT_NUMBER, "fee", "transaction fee in " + CURRENCY_TICKER + " (DEPRECATED)"},
        {Type::AMOUNT_NUMBER, "modifiedfee", "transaction fee with fee deltas used for mining priority (DEPRECATED)"},
        {Type::EPOCH_TIME, "time", "local time transaction entered pool in seconds since 1 Jan 1970 GMT"},
        {Type::NUMBER, "height", "block height when transaction entered pool"},
        {Type::NUMBER, "descendantcount", "number of in-mempool descendant transactions (including this one)"},
        {Type::NUMBER, "descendantsize", "virtual transaction size of in-mempool descendants (including this one)"},
        {Type::NUMBER, "descendantmwebweight", "MWEB weight of in-mempool descendants (including this one)"},
        {Type::AMOUNT_NUMBER, "descendantfees", "modified fees (see above) of in-mempool descendants (including this one) (DEPRECATED)"},
        {Type::NUMBER, "ancestorcount", "number of in-mempool ancestor transactions (including this one)"},
        {Type::NUMBER, "ancestorsize", "virtual transaction size of in-mempool ancestors (including this one)"},
        {Type::NUMBER, "ancestormwebweight", "MWEB weight of in-mempool ancestors (including this one)"},
        {Type::AMOUNT_NUMBER, "ancestorfees", "modified fees (see above) of in-mempool ancestors (including this one) (DEPRECATED)"},
        {Type::HEX_TEXT, "wtxid", "hash of serialized transaction, including witness data"},
        {Type::OBJ, "fees", "", {
            {Type::AMOUNT_NUMBER, "base", "transaction fee in " + CURRENCY_TICKER},
            {Type::AMOUNT_NUMBER, "modified", "transaction fee with fee deltas used for mining priority in " + CURRENCY_TICKER},
            {Type::AMOUNT_NUMBER, "ancestor", "modified fees (see above) of in-mempool ancestors (including this one) in " + CURRENCY_TICKER},
            {Type::AMOUNT_NUMBER, "descendant", "modified fees (see above) of in-mempool descendants (including this one) in " + CURRENCY_TICKER},
        }},
        {Type::ARR, "depends", "unconfirmed transactions used as inputs for this transaction", {{Type::HEX_TEXT, "transactionid", "parent transaction id"}}},
        {Type::ARR, "spentby", "unconfirmed transactions spending outputs from this transaction", {{Type::HEX_TEXT, "transactionid", "child transaction id"}}},
        {Type::BOOLEAN, "bip125-replaceable", "Whether this transaction could be replaced due to BIP125 (replace-by-fee)"},
        {Type::BOOLEAN, "unbroadcast", "Whether this transaction is currently unbroadcast (initial broadcast not yet acknowledged by any peers)"},
    };
}

/** The txids of the set, or each entry by txid when verbose. The caller holds the pool lock. */
UniValue EntrySetJson(const CTxMemPool& pool, const CTxMemPool::setEntries& entries, bool verbose)
    EXCLUSIVE_LOCKS_REQUIRED(pool.m_pool_mutex)
{
    // Both shapes follow the order of the set. The txid form reads only the hash and avoids the
    // much larger cost of describing each entry.
    if (!verbose) {
        UniValue o(UniValue::VARR);
        for (CTxMemPool::txiter it : entries) o.push_back(it->GetTx().GetHash().ToHexText());
        return o;
    }
    UniValue o(UniValue::VOBJ);
    for (CTxMemPool::txiter it : entries) {
        UniValue info(UniValue::VOBJ);
        MempoolEntryJson(pool, info, *it);
        o.pushKV(it->GetTx().GetHash().ToHexText(), info);
    }
    return o;
}

// Builds both getmempoolancestors and getmempooldescendants, which differ in name, help wording
// and the direction of the walk.
RPCHelpMan MempoolRelativesCommand(const std::string& name, bool ancestors)
{
    using Type = RPCResult::Type;
    const std::string which = ancestors ? "ancestor" : "descendant";
    return RPCHelpMan{name,
        "\nIf txid is in the mempool, returns all in-mempool " + which + "s.\n",
        {
            {"txid", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The transaction id (must be in mempool)"},
            {"verbose", RPCArg::Type::BOOLEAN, "false", "True for a json object, false for array of transaction ids"},
        },
        RPCResultList{std::vector<RPCResult>{
            RPCResult{"for verbose = false", Type::ARR, "", "", {{Type::HEX_TEXT, "", "The transaction id of an in-mempool " + which + " transaction"}}},
            RPCResult{"for verbose = true", Type::OBJ_DYNAMIC_KEYS, "", "", {{Type::OBJ, "transactionid", "", MempoolEntryResultFields()}}},
        }},
        RPCExampleText{CliHelpExample(name, "\"mytxid\"") + JsonRpcHelpExample(name, "\"mytxid\"")},
        [ancestors](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const bool verbose = BoolArgOr(request.m_params, 1, false);
            // Parsed before the pool is locked, so a malformed txid is rejected without touching
            // the pool.
            const uint256 hash = HashFromValue(request.m_params[0], "parameter 1");
            const CTxMemPool& pool = RequireMempool(request.m_context);
            // Held until the JSON is built: the iterators in the set could dangle if an entry were
            // removed in between.
            LOCK(pool.m_pool_mutex);
            const std::optional<CTxMemPool::txiter> it = pool.FindIter(hash);
            if (!it) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not in mempool");
            CTxMemPool::setEntries relatives;
            if (ancestors) {
                // With the four limits at the maximum value the walk cannot stop on a limit, so
                // neither its return value nor the error text is looked at.
                const uint64_t no_limit = std::numeric_limits<uint64_t>::max();
                std::string dummy;
                // The final false makes the walk start from the parent links already recorded for
                // this entry instead of searching for parents through its inputs. That works
                // because the entry came from the pool.
                pool.CollectAncestors(**it, relatives, no_limit, no_limit, no_limit, no_limit, dummy, false);
            } else {
                pool.CollectDescendants(*it, relatives);
                // The descendant walk includes the transaction it starts from, while the ancestor
                // walk does not. For a chain A, B, C, starting at A collects all three, and this
                // leaves B and C.
                relatives.erase(*it);
            }
            return EntrySetJson(pool, relatives, verbose);
        }};
}

} // namespace

RPCHelpMan getrawmempool()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"getrawmempool",
        "\nReturns all transaction ids in memory pool as a json array of string transaction ids.\n"
        "\nHint: use getmempoolentry to fetch a specific transaction from the mempool.\n",
        {
            {"verbose", RPCArg::Type::BOOLEAN, "false", "True for a json object, false for array of transaction ids"},
            {"mempool_sequence", RPCArg::Type::BOOLEAN, "false", "If verbose=false, returns a json object with transaction list and mempool sequence number attached."},
        },
        RPCResultList{std::vector<RPCResult>{
            RPCResult{"for verbose = false", Type::ARR, "", "", {{Type::HEX_TEXT, "", "The transaction id"}}},
            RPCResult{"for verbose = true", Type::OBJ_DYNAMIC_KEYS, "", "", {{Type::OBJ, "transactionid", "", MempoolEntryResultFields()}}},
            RPCResult{"for verbose = false and mempool_sequence = true", Type::OBJ, "", "", {
                {Type::ARR, "txids", "", {{Type::HEX_TEXT, "", "The transaction id"}}},
                {Type::NUMBER, "mempool_sequence", "The mempool sequence value."},
            }},
        }},
        RPCExampleText{CliHelpExample("getrawmempool", "true") + JsonRpcHelpExample("getrawmempool", "true")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const bool verbose = BoolArgOr(request.m_params, 0, false);
            const bool include_sequence = BoolArgOr(request.m_params, 1, false);
            // The combination of both flags is refused inside MempoolContentsJson, which also
            // takes the pool lock, so none is taken here.
            return MempoolContentsJson(RequireMempool(request.m_context), verbose, include_sequence);
        }};
}

RPCHelpMan getmempoolancestors()
{
    return MempoolRelativesCommand("getmempoolancestors", true);
}

RPCHelpMan getmempooldescendants()
{
    return MempoolRelativesCommand("getmempooldescendants", false);
}

RPCHelpMan getmempoolentry()
{
    return RPCHelpMan{"getmempoolentry", "\nReturns mempool data for given transaction\n",
        {{"txid", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The transaction id (must be in mempool)"}},
        RPCResult{RPCResult::Type::OBJ, "", "", MempoolEntryResultFields()},
        RPCExampleText{CliHelpExample("getmempoolentry", "\"mytxid\"") + JsonRpcHelpExample("getmempoolentry", "\"mytxid\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash = HashFromValue(request.m_params[0], "parameter 1");
            const CTxMemPool& pool = RequireMempool(request.m_context);
            // MempoolEntryJson expects the caller to hold this. Taking it before the lookup also
            // keeps the found entry in the pool until it has been described.
            LOCK(pool.m_pool_mutex);
            const std::optional<CTxMemPool::txiter> it = pool.FindIter(hash);
            if (!it) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not in mempool");
            UniValue info(UniValue::VOBJ);
            // Two dereferences: the first opens the optional, the second follows the iterator to
            // the entry.
            MempoolEntryJson(pool, info, **it);
            return info;
        }};
}

RPCHelpMan getmempoolinfo()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"getmempoolinfo", "\nReturns details on the active state of the TX memory pool.\n",
        {},
        RPCResult{Type::OBJ, "", "", {
            {Type::BOOLEAN, "loaded", "True if the mempool is fully loaded"},
            {Type::NUMBER, "size", "Current tx count"},
            {Type::NUMBER, "bytes", "Sum of all virtual transaction sizes as defined in BIP 141. Differs from actual serialized size because witness data is discounted"},
            {Type::NUMBER, "usage", "Total memory usage for the mempool"},
            {Type::NUMBER, "maxmempool", "Maximum memory usage for the mempool"},
            {Type::AMOUNT_NUMBER, "mempoolminfee", "Minimum fee rate in " + CURRENCY_TICKER + "/kB for tx to be accepted. Is the maximum of minrelaytxfee and minimum mempool fee"},
            {Type::AMOUNT_NUMBER, "minrelaytxfee", "Current minimum relay fee for transactions"},
            {Type::NUMBER, "unbroadcastcount", "Current number of transactions that haven't passed initial broadcast yet"},
        }},
        RPCExampleText{CliHelpExample("getmempoolinfo", "") + JsonRpcHelpExample("getmempoolinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // MempoolSummaryJson locks the pool itself.
            return MempoolSummaryJson(RequireMempool(request.m_context));
        }};
}

RPCHelpMan savemempool()
{
    return RPCHelpMan{"savemempool",
        "\nDumps the mempool to disk. It will fail until the previous dump is fully loaded.\n",
        {},
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("savemempool", "") + JsonRpcHelpExample("savemempool", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const CTxMemPool& pool = RequireMempool(request.m_context);
            // Before loading has finished, the pool may hold only part of the saved transactions,
            // and a dump would replace the fuller file with that part.
            if (!pool.IsLoadedFromDisk()) throw RpcErrorObject(RPC_MISC_ERROR, "The mempool was not loaded yet");
            // Called without the pool lock. A failed write reaches the client as an error, so a
            // null result means the dump succeeded.
            if (!SaveMempoolToDisk(pool)) throw RpcErrorObject(RPC_MISC_ERROR, "Unable to dump mempool to disk");
            return NullUniValue;
        }};
}
