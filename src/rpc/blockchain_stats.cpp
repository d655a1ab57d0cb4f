// Per-block statistics (getblockstats) and their helpers.
#include <rpc/blockchain.h>

#include <amount.h>
#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/context.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <serialize.h>
#include <sync.h>
#include <tinyformat.h>
#include <undo.h>
#include <util/check.h>
#include <validation.h>
#include <version.h>

#include <mw/models/block/Block.h>
#include <mw/models/tx/KernelList.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Needs g_chain_mutex held. A pruned block gets its own message, recognised by three facts
// together: pruning has taken place, the index entry lacks BLOCK_HAVE_DATA, and an nTx above zero
// shows that the block's transactions were once known. Other read failures end in the general disk
// error.
BlockUndoData ReadUndoForRpc(const BlockManager& blockman, const CBlockIndex* blockindex)
{
    AssertLockHeld(g_chain_mutex);
    if (blockman.HavePruned() && !(blockindex->nStatus & BLOCK_HAVE_DATA) && blockindex->nTx > 0) {
        throw RpcErrorObject(RPC_MISC_ERROR, "Undo data not available (pruned data)");
    }
    BlockUndoData undo;
    if (!UndoReadFromDisk(undo, blockindex)) throw RpcErrorObject(RPC_MISC_ERROR, "Can't read undo data from disk");
    return undo;
}

constexpr int NUM_GETBLOCKSTATS_PERCENTILES = 5;
//! Outpoint, height and coinbase flag of an unspent-set record beyond its output.
constexpr int64_t PER_UTXO_OVERHEAD = 41;
//! The largest serialized block; the start of the smallest transaction size.
constexpr int64_t MAX_BLOCK_SERIALIZED_SIZE = 4000000;

bool HasWitnessStack(const CTransaction& tx)
{
    for (const CTxIn& in : tx.vin) {
        if (!in.scriptWitness.IsEmpty()) return true;
    }
    return false;
}

bool SelectionHasAny(const std::set<std::string>& selected, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (selected.count(name)) return true;
    }
    return false;
}

/** The block of the "hash_or_height" argument on the active chain. */
const CBlockIndex* BlockStatsTarget(ChainstateManager& chainman, const UniValue& hash_or_height) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    const CIndexChain& active = chainman.ActiveChainstate().m_chain;
    const CBlockIndex* pindex = nullptr;
    // A JSON number is taken as a height and everything else as a hash, so a height sent as the
    // string "1000" goes to the hash parser and is not looked up as a height.
    if (hash_or_height.isNum()) {
        const int height = hash_or_height.get_int();
        const int current_tip = active.Height();
        if (height < 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Target block height %d is negative", height));
        if (height > current_tip) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Target block height %d after current tip %d", height, current_tip));
        }
        pindex = active[height];
    } else {
        const uint256 hash = HashFromValue(hash_or_height, "hash_or_height");
        pindex = chainman.m_blockman.Lookup(hash);
        if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
        // The block index also holds blocks off the active chain, such as those a reorganisation
        // left behind. The lookup above finds them, so this second test is what turns them down,
        // with another error code than an unknown hash gets.
        if (!active.Contains(pindex)) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Block is not in chain %s", Params().NetworkIDString()));
        }
    }
    CHECK_NONFATAL(pindex != nullptr);
    return pindex;
}

/** Every statistic of the block; the selection (empty: all) decides which loops run. */
UniValue BlockStatsJson(const CBlock& block, const BlockUndoData& undo, const CBlockIndex* pindex, const std::set<std::string>& selected)
{
    // The flags follow the dependencies between statistics: a name switches on each loop or
    // calculation its value is built from. For instance, avgfeerate needs loop_inputs for the fees
    // and do_calculate_weight for the divisor. Values whose work was skipped still appear in the
    // returned object, as zero or a partial sum, so the caller must pass on just the names it
    // selected.
    const bool all = selected.empty();
    const bool do_median_size = all || selected.count("mediantxsize");
    const bool do_median_fee = all || selected.count("medianfee");
    const bool do_percentiles = all || selected.count("feerate_percentiles");
    const bool loop_inputs = all || do_median_fee || do_percentiles || selected.count("utxo_size_inc") ||
                             SelectionHasAny(selected, {"totalfee", "avgfee", "avgfeerate", "minfee", "maxfee", "minfeerate", "maxfeerate"});
    // A fee is inputs minus outputs, so the input loop depends on the output sums. Selecting
    // total_out alone runs the output loop without the input loop; utxo_size_inc then holds
    // additions with no subtractions, and getblockstats leaves it out of the reply.
    const bool loop_outputs = all || loop_inputs || selected.count("total_out");
    const bool do_calculate_size = all || do_median_size ||
                                   SelectionHasAny(selected, {"total_size", "avgtxsize", "mintxsize", "maxtxsize", "swtotal_size"});
    const bool do_calculate_weight = all ||
        SelectionHasAny(selected, {"total_weight", "avgfeerate", "swtotal_weight", "feerate_percentiles", "minfeerate", "maxfeerate"});
    const bool do_calculate_sw = all || SelectionHasAny(selected, {"swtxs", "swtotal_size", "swtotal_weight"});

    // The minimums start at the top of their range so that the first measured transaction replaces
    // them. One that still has its start value at the end means nothing was measured, and it is
    // reported as 0.
    CAmount maxfee = 0, maxfeerate = 0, minfee = MAX_MONEY, minfeerate = MAX_MONEY, total_out = 0, totalfee = 0;
    int64_t inputs = 0, maxtxsize = 0, mintxsize = MAX_BLOCK_SERIALIZED_SIZE, outputs = 0, swtotal_size = 0;
    int64_t swtotal_weight = 0, swtxs = 0, total_size = 0, total_weight = 0, utxo_size_inc = 0;
    std::vector<CAmount> fee_array;
    std::vector<std::pair<CAmount, int64_t>> feerate_array;
    std::vector<int64_t> txsize_array;

    for (size_t i = 0; i < block.vtx.size(); ++i) {
        const CTransaction& tx = *block.vtx[i];
        outputs += tx.vout.size();
        CAmount tx_total_out = 0;
        if (loop_outputs) {
            for (const CTxOut& out : tx.vout) {
                tx_total_out += out.nValue;
                // Counts the record an output adds to the unspent set. A pay-to-pubkey-hash output
                // takes 8 bytes for the value, 1 for the script length and 25 for the script, so
                // it adds 34 + 41 = 75; spending it takes the same 75 away in the input loop.
                utxo_size_inc += GetSerializeSize(out, PROTOCOL_VERSION) + PER_UTXO_OVERHEAD;
            }
        }
        // Work above this line includes the coinbase, work below does not. Its outputs are new
        // records and so count toward outs and utxo_size_inc, but it spends no earlier coin, so it
        // has no fee and no undo entry and stays out of the fee, size and weight figures.
        if (tx.IsCoinBase()) continue;

        inputs += tx.vin.size();
        total_out += tx_total_out;

        int64_t tx_size = 0;
        if (do_calculate_size) {
            tx_size = tx.SerializedSize();
            if (do_median_size) txsize_array.push_back(tx_size);
            maxtxsize = std::max(maxtxsize, tx_size);
            mintxsize = std::min(mintxsize, tx_size);
            total_size += tx_size;
        }

        int64_t weight = 0;
        if (do_calculate_weight) {
            weight = TransactionWeight(tx);
            total_weight += weight;
        }

        if (do_calculate_sw && HasWitnessStack(tx)) {
            ++swtxs;
            swtotal_size += tx_size;
            swtotal_weight += weight;
        }

        if (loop_inputs) {
            // Undo data has no entry for the coinbase, so transaction 1 pairs with entry 0. The
            // bounds-checked at() throws if the undo record is shorter than the block, where plain
            // indexing would read past its end.
            const CTxUndo& txundo = undo.tx_undos.at(i - 1);
            CAmount tx_total_in = 0;
            for (const Coin& coin : txundo.vprevout) {
                tx_total_in += coin.out.nValue;
                utxo_size_inc -= GetSerializeSize(coin.out, PROTOCOL_VERSION) + PER_UTXO_OVERHEAD;
            }
            const CAmount txfee = tx_total_in - tx_total_out;
            CHECK_NONFATAL(MoneyRange(txfee));
            if (do_median_fee) fee_array.push_back(txfee);
            maxfee = std::max(maxfee, txfee);
            minfee = std::min(minfee, txfee);
            totalfee += txfee;

            // Weight stays zero when no selected statistic needs it, as with minfee alone, hence
            // the guard against dividing by zero. Multiplying first keeps precision: with a scale
            // factor of 4, a fee of 1001 at weight 800 gives 4004 / 800 = 5, while dividing first
            // would give 4.
            const CAmount feerate = weight ? (txfee * WITNESS_SCALE_FACTOR) / weight : 0;
            if (do_percentiles) feerate_array.emplace_back(feerate, weight);
            maxfeerate = std::max(maxfeerate, feerate);
            minfeerate = std::min(minfeerate, feerate);
        }
    }

    // The zeros are needed: when percentiles were not selected, or the block has just a coinbase,
    // feerate_array is empty and the function below returns without writing to the array.
    int64_t feerate_percentiles[NUM_GETBLOCKSTATS_PERCENTILES] = {0};
    FeeRatePercentilesByWeight(feerate_percentiles, feerate_array, total_weight);
    UniValue feerates_res(UniValue::VARR);
    for (int64_t rate : feerate_percentiles) feerates_res.push_back(rate);

    const int64_t txs = int64_t(block.vtx.size());
    UniValue ret_all(UniValue::VOBJ);
    // The divisor leaves out the coinbase, and the test covers a block that holds nothing else,
    // where it would be zero. The division truncates: fees of 10 and 15 average to 12.
    ret_all.pushKV("avgfee", txs > 1 ? totalfee / (txs - 1) : 0);
    ret_all.pushKV("avgfeerate", total_weight ? (totalfee * WITNESS_SCALE_FACTOR) / total_weight : 0);
    ret_all.pushKV("avgtxsize", txs > 1 ? total_size / (txs - 1) : 0);
    ret_all.pushKV("blockhash", pindex->GetBlockHash().ToHexText());
    ret_all.pushKV("feerate_percentiles", feerates_res);
    ret_all.pushKV("height", int64_t(pindex->nHeight));
    ret_all.pushKV("ins", inputs);
    ret_all.pushKV("maxfee", maxfee);
    ret_all.pushKV("maxfeerate", maxfeerate);
    ret_all.pushKV("maxtxsize", maxtxsize);
    ret_all.pushKV("medianfee", TruncatedMedian(fee_array));
    ret_all.pushKV("mediantime", pindex->GetMedianTimePast());
    ret_all.pushKV("mediantxsize", TruncatedMedian(txsize_array));
    ret_all.pushKV("minfee", minfee == MAX_MONEY ? 0 : minfee);
    ret_all.pushKV("minfeerate", minfeerate == MAX_MONEY ? 0 : minfeerate);
    ret_all.pushKV("mintxsize", mintxsize == MAX_BLOCK_SERIALIZED_SIZE ? 0 : mintxsize);
    ret_all.pushKV("outs", outputs);
    ret_all.pushKV("subsidy", BlockSubsidyAt(pindex->nHeight, Params().GetConsensus()));
    ret_all.pushKV("swtotal_size", swtotal_size);
    ret_all.pushKV("swtotal_weight", swtotal_weight);
    ret_all.pushKV("swtxs", swtxs);
    ret_all.pushKV("time", pindex->GetBlockTime());
    ret_all.pushKV("total_out", total_out);
    ret_all.pushKV("total_size", total_size);
    ret_all.pushKV("total_weight", total_weight);
    ret_all.pushKV("totalfee", totalfee);
    ret_all.pushKV("txs", txs);
    ret_all.pushKV("utxo_increase", outputs - inputs);
    ret_all.pushKV("utxo_size_inc", utxo_size_inc);
    return ret_all;
}

} // namespace

// Sorts the caller's vector in place, so its original order is lost. With an even count the two
// middle values are averaged and the fraction dropped: 1, 2, 5, 9 gives (2 + 5) / 2 = 3. An empty
// vector gives 0, which BlockStatsJson relies on for medians that were not selected.
int64_t TruncatedMedian(std::vector<int64_t>& values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t size = values.size();
    if (size % 2 == 0) return (values[size / 2 - 1] + values[size / 2]) / 2;
    return values[size / 2];
}

// Each percentile is the rate at which the running weight, counted from the lowest rate up, first
// reaches that share of total_weight. For the pairs (1, 40), (5, 40), (9, 20) and a total of 100,
// the thresholds are 10, 25, 50, 75 and 90 and the result is 1, 1, 5, 5, 9. The rate must be the
// first member of the pair, as the sort goes by it, and total_weight must be the sum of the
// weights.
void FeeRatePercentilesByWeight(int64_t result[5], std::vector<std::pair<int64_t, int64_t>>& scores, int64_t total_weight)
{
    if (scores.empty()) return;
    std::sort(scores.begin(), scores.end());
    // The thresholds are floating point because a total need not divide evenly: a total of 10 puts
    // the second one at 2.5, where integer division would give 2 and let a weight of 2 reach it
    // too early.
    const double weights[NUM_GETBLOCKSTATS_PERCENTILES] = {
        total_weight / 10.0, total_weight / 4.0, total_weight / 2.0, (total_weight * 3.0) / 4.0, (total_weight * 9.0) / 10.0,
    };
    int64_t next_percentile_index = 0;
    int64_t cumulative_weight = 0;
    for (const auto& [rate, weight] : scores) {
        cumulative_weight += weight;
        // This is a loop because one heavy transaction can cross several thresholds; a block's
        // sole paying transaction fills all five with its rate.
        while (next_percentile_index < NUM_GETBLOCKSTATS_PERCENTILES && double(cumulative_weight) >= weights[next_percentile_index]) {
            result[next_percentile_index] = rate;
            ++next_percentile_index;
        }
    }
    for (int64_t i = next_percentile_index; i < NUM_GETBLOCKSTATS_PERCENTILES; i++) result[i] = scores.back().first;
}

// A new statistic needs an entry in the result table here, a pushKV in BlockStatsJson and its name
// in the flags of the loops it depends on. Without the last, selecting it alone would report a
// value that was not computed.
RPCHelpMan getblockstats()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"getblockstats",
        "\nCompute per block statistics for a given window. All amounts are in tovranis.\n"
        "It won't work for some heights with pruning.\n",
        {
            {"hash_or_height", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "The block hash or height of the target block", "",
             {"", "string or numeric"}},
            {"stats", RPCArg::Type::ARR, "all values", "Values to plot (see result below)",
             {
                 {"height", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "Selected statistic"},
                 {"time", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "Selected statistic"},
             },
             "stats"},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::NUMBER, "avgfee", "Average fee in the block"},
            {Type::NUMBER, "avgfeerate", "Average feerate (in tovranis per virtual byte)"},
            {Type::NUMBER, "avgtxsize", "Average transaction size"},
            {Type::HEX_TEXT, "blockhash", "The block hash (to check for potential reorgs)"},
            {Type::ARR_FIXED_LENGTH, "feerate_percentiles", "Feerates at the 10th, 25th, 50th, 75th, and 90th percentile weight unit (in tovranis per virtual byte)", {
                {Type::NUMBER, "10th_percentile_feerate", "The 10th percentile feerate"},
                {Type::NUMBER, "25th_percentile_feerate", "The 25th percentile feerate"},
                {Type::NUMBER, "50th_percentile_feerate", "The 50th percentile feerate"},
                {Type::NUMBER, "75th_percentile_feerate", "The 75th percentile feerate"},
                {Type::NUMBER, "90th_percentile_feerate", "The 90th percentile feerate"},
            }},
            {Type::NUMBER, "height", "The height of the block"},
            {Type::NUMBER, "ins", "The number of inputs (excluding coinbase)"},
            {Type::NUMBER, "maxfee", "Maximum fee in the block"},
            {Type::NUMBER, "maxfeerate", "Maximum feerate (in tovranis per virtual byte)"},
            {Type::NUMBER, "maxtxsize", "Maximum transaction size"},
            {Type::NUMBER, "medianfee", "Truncated median fee in the block"},
            {Type::NUMBER, "mediantime", "The block median time past"},
            {Type::NUMBER, "mediantxsize", "Truncated median transaction size"},
            {Type::NUMBER, "minfee", "Minimum fee in the block"},
            {Type::NUMBER, "minfeerate", "Minimum feerate (in tovranis per virtual byte)"},
            {Type::NUMBER, "mintxsize", "Minimum transaction size"},
            {Type::NUMBER, "outs", "The number of outputs"},
            {Type::NUMBER, "subsidy", "The block subsidy"},
            {Type::NUMBER, "swtotal_size", "Total size of all segwit transactions"},
            {Type::NUMBER, "swtotal_weight", "Total weight of all segwit transactions"},
            {Type::NUMBER, "swtxs", "The number of segwit transactions"},
            {Type::NUMBER, "time", "The block time"},
            {Type::NUMBER, "total_out", "Total amount in all outputs (excluding coinbase and thus reward [ie subsidy + totalfee])"},
            {Type::NUMBER, "total_size", "Total size of all non-coinbase transactions"},
            {Type::NUMBER, "total_weight", "Total weight of all non-coinbase transactions"},
            {Type::NUMBER, "totalfee", "The fee total"},
            {Type::NUMBER, "txs", "The number of transactions (including coinbase)"},
            {Type::NUMBER, "utxo_increase", "The increase/decrease in the number of unspent outputs"},
            {Type::NUMBER, "utxo_size_inc", "The increase/decrease in size for the utxo index (not discounting op_return and similar)"},
        }},
        RPCExampleText{CliHelpExample("getblockstats", R"('"00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09"' '["minfeerate","avgfeerate"]')") +
                       CliHelpExample("getblockstats", R"(1000 '["minfeerate","avgfeerate"]')") +
                       JsonRpcHelpExample("getblockstats", R"("00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09", ["minfeerate","avgfeerate"])") +
                       JsonRpcHelpExample("getblockstats", R"(1000, ["minfeerate","avgfeerate"])")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = RequireChainman(request.m_context);
            // Held from the lookup through both disk reads, as the helpers require. Releasing it
            // in between would let the chain move, or the block's data be pruned, after the target
            // was chosen.
            LOCK(g_chain_mutex);
            const UniValue& params = request.m_params;
            const CBlockIndex* pindex = BlockStatsTarget(chainman, params[0]);

            // The set drops repeated names and puts the reply in alphabetical order, whatever
            // order was asked for. A missing, null or empty list gives the full result.
            std::set<std::string> selected;
            if (params.size() > 1 && !params[1].isNull()) {
                const UniValue& stats = params[1].get_array();
                for (size_t i = 0; i < stats.size(); i++) selected.insert(stats[i].get_str());
            }

            const CBlock block = ReadBlockForRpc(chainman.m_blockman, pindex);
            const BlockUndoData undo = ReadUndoForRpc(chainman.m_blockman, pindex);
            const UniValue ret_all = BlockStatsJson(block, undo, pindex, selected);
            if (selected.empty()) return ret_all;
            UniValue ret(UniValue::VOBJ);
            for (const std::string& stat : selected) {
                const UniValue& value = ret_all[stat];
                // The result object doubles as the list of valid names. A known statistic has a
                // non-null value even if its loop was skipped, so null here means that the name
                // does not exist.
                if (value.isNull()) throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Invalid selected statistic %s", stat));
                ret.pushKV(stat, value);
            }
            return ret;
        }};
}
