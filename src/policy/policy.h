#ifndef VORN_POLICY_POLICY_H
#define VORN_POLICY_POLICY_H

// Relay and mining policy for unconfirmed transactions, and the weight and
// virtual-size measures that fee rates and block assembly use.

#include <amount.h>
#include <policy/feerate.h>
#include <script/standard.h>

#include <cstdint>
#include <string>

class CCoinsViewCache;
class CScript;
class CTransaction;
class CTxIn;
class CTxOut;

/** Largest weight of a transaction this node relays or mines. */
static constexpr int64_t MAX_STANDARD_TX_WEIGHT = 400000;
/** Largest scriptSig of a standard input (fits a 15-of-15 P2SH multisig spend). */
static constexpr unsigned int MAX_STANDARD_SCRIPTSIG_SIZE = 1650;
/** Largest accurate signature-operation count of a standard P2SH redeem script. */
static constexpr unsigned int MAX_P2SH_SIGOPS = 15;
/** Largest witness script of a standard P2WSH spend. */
static constexpr unsigned int MAX_STANDARD_P2WSH_SCRIPT_SIZE = 3600;
/** Most witness elements of a standard P2WSH spend, the witness script excluded. */
static constexpr unsigned int MAX_STANDARD_P2WSH_STACK_ITEMS = 100;
/** Largest witness element of a standard P2WSH spend, the witness script excluded. */
static constexpr unsigned int MAX_STANDARD_P2WSH_STACK_ITEM_SIZE = 80;
/** Largest tapscript witness element, script and control block excluded. */
static constexpr unsigned int MAX_STANDARD_TAPSCRIPT_STACK_ITEM_SIZE = 80;
/** Most keys of a standard bare multisig output. */
static constexpr unsigned int MAX_STANDARD_BARE_MULTISIG_KEYS = 3;

/** Default for "-bytespersigop": virtual bytes charged per signature operation. */
static constexpr unsigned int DEFAULT_BYTES_PER_SIGOP = 20;
/** Default for "-permitbaremultisig". */
static constexpr bool DEFAULT_PERMIT_BAREMULTISIG = true;
/** Default for "-datacarrier". */
static constexpr bool DEFAULT_ACCEPT_DATACARRIER = true;
/** Default for "-datacarriersize": largest data-carrier output script in bytes. */
static constexpr unsigned int MAX_OP_RETURN_RELAY = 83;
/** Default for "-dustrelayfee", in tovranis per 1000 virtual bytes. */
static constexpr CAmount DUST_RELAY_TX_FEE = 30000;

/** Assumed size of the input that later spends an output, for the dust limit. */
static constexpr int64_t DUST_SPEND_INPUT_SIZE = 148;
/** The same for a witness program: outpoint 32 + 4, empty scriptSig 1, witness 107 / 4, sequence 4. */
static constexpr int64_t DUST_SPEND_WITNESS_INPUT_SIZE = 32 + 4 + 1 + 26 + 4;

/** Weight of one MWEB peg-in: 4 x the size of an input with an empty scriptSig. */
static constexpr int64_t PEGIN_INPUT_WEIGHT = 164;

/** Default for "-incrementalrelayfee", in tovranis per 1000 virtual bytes. */
static constexpr CAmount DEFAULT_INCREMENTAL_RELAY_FEE = 1000;
/** Default for "-minrelaytxfee", in tovranis per 1000 virtual bytes. */
static constexpr CAmount DEFAULT_MIN_RELAY_TX_FEE = 1000;

//! -maxmempool default, MB.
static constexpr int64_t DEFAULT_MAX_MEMPOOL_SIZE = 300;
//! -limitancestorcount default: in-pool ancestors of an entry, itself included.
static constexpr int64_t DEFAULT_ANCESTOR_LIMIT = 25;
//! -limitancestorsize default, in thousands of virtual bytes.
static constexpr int64_t DEFAULT_ANCESTOR_SIZE_LIMIT = 101;
//! -limitdescendantcount default.
static constexpr int64_t DEFAULT_DESCENDANT_LIMIT = 25;
//! -limitdescendantsize default, in thousands of virtual bytes.
static constexpr int64_t DEFAULT_DESCENDANT_SIZE_LIMIT = 101;
//! -mempoolexpiry default, hours.
static constexpr int64_t DEFAULT_MEMPOOL_EXPIRY = 336;
//! -mempoolreplacement default: replacement is off.
static constexpr int64_t DEFAULT_MEMPOOL_REPLACEMENT = 0;

/** The relay policy the mempool applies, read from the options once at start-up. */
struct PolicyOptions {
    //! "-bytespersigop": virtual bytes charged per signature operation.
    unsigned int bytes_per_sigop{DEFAULT_BYTES_PER_SIGOP};
    //! "-datacarrier": data-carrier (nulldata) outputs are standard.
    bool accept_data_carrier{DEFAULT_ACCEPT_DATACARRIER};
    //! "-datacarriersize": largest standard data-carrier output script.
    unsigned int max_data_carrier_bytes{MAX_OP_RETURN_RELAY};
    //! Acceptance applies the standardness rules (negated "-acceptnonstdtxn"; the network's value by default).
    bool require_standard{true};
    //! "-permitbaremultisig": bare multisig outputs are standard.
    bool permit_bare_multisig{DEFAULT_PERMIT_BAREMULTISIG};
    //! "-dustrelayfee": the rate that defines dust outputs.
    CFeeRate dust_relay_fee{DUST_RELAY_TX_FEE};
    //! "-minrelaytxfee": the lowest fee rate the mempool accepts.
    CFeeRate min_relay_fee{DEFAULT_MIN_RELAY_TX_FEE};
    //! "-incrementalrelayfee": the rate by which evictions raise the minimum fee and a replacement must outbid.
    CFeeRate incremental_relay_fee{DEFAULT_INCREMENTAL_RELAY_FEE};
    //! "-maxmempool": bytes of memory the pool keeps before it evicts by fee rate.
    uint64_t max_pool_bytes{uint64_t(DEFAULT_MAX_MEMPOOL_SIZE) * 1000000};
    //! "-mempoolexpiry": seconds an entry stays in the pool.
    int64_t expiry_seconds{DEFAULT_MEMPOOL_EXPIRY * 3600};
    //! "-limitancestorcount" and "-limitancestorsize" (bytes): an entry's in-pool ancestry, itself included.
    uint64_t ancestor_count{uint64_t(DEFAULT_ANCESTOR_LIMIT)};
    uint64_t ancestor_size{uint64_t(DEFAULT_ANCESTOR_SIZE_LIMIT) * 1000};
    //! "-limitdescendantcount" and "-limitdescendantsize" (bytes): the in-pool descendants of any ancestor.
    uint64_t descendant_count{uint64_t(DEFAULT_DESCENDANT_LIMIT)};
    uint64_t descendant_size{uint64_t(DEFAULT_DESCENDANT_SIZE_LIMIT) * 1000};
    //! Nonzero "-mempoolreplacement": a transaction signalling replaceability may be replaced.
    bool allow_replacement{DEFAULT_MEMPOOL_REPLACEMENT != 0};
};

/**
 * Witness weight of the transparent part, plus 4 x the serialized output of
 * every MWEB peg-out and PEGIN_INPUT_WEIGHT per peg-in kernel. A transaction
 * with only an MWEB part weighs its peg-outs alone.
 */
int64_t TransactionWeight(const CTransaction& tx);

/** (max(weight, sigop_cost x bytes_per_sigop) + 3) / 4. */
int64_t VirtualSizeFromWeight(int64_t weight, int64_t sigop_cost, unsigned int bytes_per_sigop);

/** Virtual size of TransactionWeight. */
int64_t VirtualTxSize(const CTransaction& tx, int64_t sigop_cost = 0, unsigned int bytes_per_sigop = 0);

/** Virtual size of one input: 4 x (outpoint, scriptSig, sequence) + its witness stack. */
int64_t VirtualInputSize(const CTxIn& txin, int64_t sigop_cost = 0, unsigned int bytes_per_sigop = 0);

/** The smallest value an output may carry at the dust rate; 0 for unspendable scripts. */
CAmount DustLimitOf(const CTxOut& txout, const CFeeRate& dust_relay_fee);

/** The output's value is below DustLimitOf. */
bool IsBelowDustLimit(const CTxOut& txout, const CFeeRate& dust_relay_fee);

/** Classifies the script into type and tells whether that form is relayed under policy. */
bool IsStandardOutputScript(const CScript& script, TxoutType& type, const PolicyOptions& policy);

/**
 * Context-free standardness: version, weight, scriptSigs, output scripts
 * (peg-outs included), dust and data carriers, then CheckMWEBStandardness.
 * On false, reason names the first rule broken.
 */
[[nodiscard]] bool CheckTxStandardness(const CTransaction& tx, const PolicyOptions& policy, std::string& reason);

/**
 * The peg-in outputs name exactly the transaction's kernels ("kernel-mismatch",
 * not checked for a transaction with only an MWEB part), and the MWEB part
 * looks standard ("non-standard-mweb-tx").
 */
[[nodiscard]] bool CheckMWEBStandardness(const CTransaction& tx, std::string& reason);

/** Every spent output has a standard form the spend may use. Inputs must be available in view. */
bool InputsMeetStandardness(const CTransaction& tx, const CCoinsViewCache& view, bool taproot_active);

/** The witness stacks respect the P2WSH and tapscript limits and carry no annex. */
bool WitnessMeetsStandardness(const CTransaction& tx, const CCoinsViewCache& view);

#endif // VORN_POLICY_POLICY_H
