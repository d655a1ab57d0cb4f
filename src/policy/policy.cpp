#include <policy/policy.h>

#include <coins.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/KernelList.h>
#include <mw/models/tx/TransactionChecks.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/standard.h>
#include <serialize.h>
#include <version.h>

#include <algorithm>
#include <set>
#include <vector>

int64_t TransactionWeight(const CTransaction& tx)
{
    int64_t pegout_weight = 0;
    if (tx.HasMWEBTransaction()) {
        for (const PegOutCoin& pegout : CollectKernelPegOuts(tx.mweb_transaction->GetKernels())) {
            const CTxOut txout(pegout.GetAmount(), pegout.GetScriptPubKey());
            pegout_weight += int64_t(::GetSerializeSize(txout, PROTOCOL_VERSION)) * 4;
        }
        if (tx.IsPureMWEB()) return pegout_weight;
    }

    int64_t pegin_weight = 0;
    if (tx.HasMWEBTransaction()) {
        pegin_weight = int64_t(CollectKernelPegIns(tx.mweb_transaction->GetKernels()).size()) * PEGIN_INPUT_WEIGHT;
    }

    const int64_t stripped = ::GetSerializeSize(tx, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
    const int64_t with_witness = ::GetSerializeSize(tx, PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB);
    return stripped * 3 + with_witness + pegout_weight + pegin_weight;
}

int64_t VirtualSizeFromWeight(int64_t weight, int64_t sigop_cost, unsigned int bytes_per_sigop)
{
    return (std::max(weight, sigop_cost * bytes_per_sigop) + 3) / 4;
}

int64_t VirtualTxSize(const CTransaction& tx, int64_t sigop_cost, unsigned int bytes_per_sigop)
{
    return VirtualSizeFromWeight(TransactionWeight(tx), sigop_cost, bytes_per_sigop);
}

int64_t VirtualInputSize(const CTxIn& txin, int64_t sigop_cost, unsigned int bytes_per_sigop)
{
    const int64_t base = ::GetSerializeSize(txin, PROTOCOL_VERSION);
    const int64_t witness = ::GetSerializeSize(txin.scriptWitness.stack, PROTOCOL_VERSION);
    return VirtualSizeFromWeight(base * 4 + witness, sigop_cost, bytes_per_sigop);
}

CAmount DustLimitOf(const CTxOut& txout, const CFeeRate& dust_relay_fee)
{
    if (txout.scriptPubKey.IsProvablyUnspendable()) return 0;

    int64_t size = ::GetSerializeSize(txout, PROTOCOL_VERSION);
    int witness_version = 0;
    std::vector<unsigned char> witness_program;
    if (txout.scriptPubKey.ParseWitnessProgram(witness_version, witness_program)) {
        size += DUST_SPEND_WITNESS_INPUT_SIZE;
    } else {
        size += DUST_SPEND_INPUT_SIZE;
    }
    return dust_relay_fee.GetFee(size);
}

bool IsBelowDustLimit(const CTxOut& txout, const CFeeRate& dust_relay_fee)
{
    return txout.nValue < DustLimitOf(txout, dust_relay_fee);
}

bool IsStandardOutputScript(const CScript& script, TxoutType& type, const PolicyOptions& policy)
{
    std::vector<std::vector<unsigned char>> solutions;
    type = ClassifyScript(script, solutions);

    switch (type) {
    case TxoutType::NONSTANDARD:
        return false;
    case TxoutType::MULTISIG: {
        const unsigned int m = solutions.front()[0];
        const unsigned int n = solutions.back()[0];
        return n >= 1 && n <= MAX_STANDARD_BARE_MULTISIG_KEYS && m >= 1 && m <= n;
    }
    case TxoutType::NULL_DATA:
        return policy.accept_data_carrier && script.size() <= policy.max_data_carrier_bytes;
    default:
        return true;
    }
}

bool CheckTxStandardness(const CTransaction& tx, const PolicyOptions& policy, std::string& reason)
{
    if (tx.nVersion < 1 || tx.nVersion > 2) {
        reason = "version";
        return false;
    }

    if (TransactionWeight(tx) > MAX_STANDARD_TX_WEIGHT) {
        reason = "tx-size";
        return false;
    }

    for (const CTxIn& txin : tx.vin) {
        if (txin.scriptSig.size() > MAX_STANDARD_SCRIPTSIG_SIZE) {
            reason = "scriptsig-size";
            return false;
        }
        if (!txin.scriptSig.IsOnlyPushes()) {
            reason = "scriptsig-not-pushonly";
            return false;
        }
    }

    // Peg-outs become outputs of the block's HogEx transaction, so they are
    // held to the same rules as the transparent outputs.
    std::vector<CTxOut> outputs(tx.vout.begin(), tx.vout.end());
    if (tx.HasMWEBTransaction()) {
        for (const PegOutCoin& pegout : CollectKernelPegOuts(tx.mweb_transaction->GetKernels())) {
            outputs.emplace_back(pegout.GetAmount(), pegout.GetScriptPubKey());
        }
    }

    unsigned int data_carriers = 0;
    for (const CTxOut& txout : outputs) {
        TxoutType type;
        if (!IsStandardOutputScript(txout.scriptPubKey, type, policy)) {
            reason = "scriptpubkey";
            return false;
        }
        if (type == TxoutType::NULL_DATA) {
            ++data_carriers;
        } else if (type == TxoutType::MULTISIG && !policy.permit_bare_multisig) {
            reason = "bare-multisig";
            return false;
        } else if (IsBelowDustLimit(txout, policy.dust_relay_fee)) {
            reason = "dust";
            return false;
        }
    }

    if (data_carriers > 1) {
        reason = "multi-op-return";
        return false;
    }

    return CheckMWEBStandardness(tx, reason);
}

bool CheckMWEBStandardness(const CTransaction& tx, std::string& reason)
{
    if (!tx.IsPureMWEB()) {
        std::set<mw::Hash> pegin_ids;
        for (const CTxOut& txout : tx.vout) {
            mw::Hash kernel_id;
            if (ScriptIsPegIn(txout.scriptPubKey, &kernel_id)) pegin_ids.insert(kernel_id);
        }

        std::set<mw::Hash> kernel_ids;
        if (tx.HasMWEBTransaction()) {
            for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) {
                kernel_ids.insert(kernel.GetKernelID());
            }
        }

        if (pegin_ids != kernel_ids) {
            reason = "kernel-mismatch";
            return false;
        }
    }

    if (tx.HasMWEBTransaction() && !MwebTxLooksStandard(*tx.mweb_transaction)) {
        reason = "non-standard-mweb-tx";
        return false;
    }

    return true;
}

namespace {

/** Runs a scriptSig on an empty stack without signature checks; false when it fails or leaves nothing. */
bool EvalScriptSigForRedeemScript(const CScript& script_sig, std::vector<std::vector<unsigned char>>& stack)
{
    stack.clear();
    if (!EvalScript(stack, script_sig, SCRIPT_VERIFY_NONE, BaseSignatureChecker(), SigVersion::BASE)) return false;
    return !stack.empty();
}

} // namespace

bool InputsMeetStandardness(const CTransaction& tx, const CCoinsViewCache& view, bool taproot_active)
{
    if (tx.IsCoinBase() || tx.vin.empty()) return true;

    for (const CTxIn& txin : tx.vin) {
        const CTxOut& prev = view.CoinAt(txin.prevout).out;

        std::vector<std::vector<unsigned char>> solutions;
        const TxoutType type = ClassifyScript(prev.scriptPubKey, solutions);

        switch (type) {
        case TxoutType::NONSTANDARD:
        case TxoutType::WITNESS_UNKNOWN:
            return false;
        case TxoutType::SCRIPTHASH: {
            std::vector<std::vector<unsigned char>> stack;
            if (!EvalScriptSigForRedeemScript(txin.scriptSig, stack)) return false;
            const CScript redeem_script(stack.back().begin(), stack.back().end());
            if (redeem_script.CountSigOps(true) > MAX_P2SH_SIGOPS) return false;
            break;
        }
        case TxoutType::WITNESS_V1_TAPROOT:
            if (!taproot_active) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

bool WitnessMeetsStandardness(const CTransaction& tx, const CCoinsViewCache& view)
{
    if (tx.IsCoinBase() || tx.vin.empty()) return true;

    for (const CTxIn& txin : tx.vin) {
        const std::vector<std::vector<unsigned char>>& witness = txin.scriptWitness.stack;
        if (witness.empty()) continue;

        CScript prev_script = view.CoinAt(txin.prevout).out.scriptPubKey;
        bool p2sh_wrapped = false;
        if (prev_script.IsP2SHScript()) {
            std::vector<std::vector<unsigned char>> stack;
            if (!EvalScriptSigForRedeemScript(txin.scriptSig, stack)) return false;
            prev_script = CScript(stack.back().begin(), stack.back().end());
            p2sh_wrapped = true;
        }

        int version = 0;
        std::vector<unsigned char> program;
        if (!prev_script.ParseWitnessProgram(version, program)) return false;

        if (version == 0 && program.size() == 32) {
            if (witness.back().size() > MAX_STANDARD_P2WSH_SCRIPT_SIZE) return false;
            const size_t items = witness.size() - 1;
            if (items > MAX_STANDARD_P2WSH_STACK_ITEMS) return false;
            for (size_t i = 0; i < items; ++i) {
                if (witness[i].size() > MAX_STANDARD_P2WSH_STACK_ITEM_SIZE) return false;
            }
        }

        if (version == 1 && program.size() == 32 && !p2sh_wrapped) {
            if (witness.size() >= 2) {
                const std::vector<unsigned char>& last = witness.back();
                if (last.empty()) return false;
                if (last[0] == TAPROOT_ANNEX_TAG) return false;
                // Script path: the last element is the control block.
                if ((last[0] & TAPROOT_LEAF_VERSION_MASK) == TAPSCRIPT_LEAF_VERSION) {
                    for (size_t i = 0; i + 2 < witness.size(); ++i) {
                        if (witness[i].size() > MAX_STANDARD_TAPSCRIPT_STACK_ITEM_SIZE) return false;
                    }
                }
            }
        }
    }
    return true;
}
