// Raw-transaction commands and transaction inclusion proofs.
#include <rpc/rawtransaction.h>

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <crypto/common.h>
#include <hash.h>
#include <index/txindex.h>
#include <key.h>
#include <key_io.h>
#include <merkleblock.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/coin.h>
#include <node/context.h>
#include <node/psbt.h>
#include <node/transaction.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <random.h>
#include <rpc/blockchain.h>
#include <rpc/context.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <streams.h>
#include <sync.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/bip32.h>
#include <util/moneystr.h>
#include <util/strencodings.h>
#include <validation.h>
#include <validation_mempool.h>
#include <version.h>

#include <univalue.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using ArgType = RPCArg::Type;
using ArgOpt = RPCArg::Optional;
using ResType = RPCResult::Type;

// Stands in a CheckParamTypes list for a parameter with more than one permitted JSON type, such as
// "outputs" (array or object) or "maxfeerate" (number or string). The type is then left to the
// code that reads the value.
const ExpectedJsonType ANY_TYPE{};

//! Flags of the legacy decoding form and of PSBT-internal transactions.
constexpr int NO_WITNESS_NO_MWEB = SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB;

/** The ceiling of "maxfeerate": the default when absent or null, else the given amount per kvB. */
CFeeRate FeeRateCeiling(const UniValue& value)
{
    // An explicit 0 differs from an absent value: it gives a zero rate instead of the default.
    // testmempoolaccept skips its fee check when the limit worked out from the rate is zero.
    return value.isNull() ? DEFAULT_RAW_FEE_RATE_LIMIT : CFeeRate(ParseAmountValue(value));
}

// Decodes hex in the extended form alone, for commands that need a transaction with inputs. In
// that form a zero input count reads as the marker byte of a witness transaction, which is why the
// message speaks of at least one input. decoderawtransaction goes through DecodeInAllowedForms
// instead, which can also try the legacy form.
CMutableTransaction DecodeExtendedOrThrow(const std::string& hex)
{
    CMutableTransaction mtx;
    if (!ParseHexTransaction(mtx, hex, /*try_no_witness=*/false, /*try_witness=*/true)) {
        throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "TX decode failed. Make sure the tx has at least one input.");
    }
    return mtx;
}

// The help rows of a decoded transaction. decoderawtransaction uses them whole, and
// getrawtransaction refers to them for "vin" and "vout", so a change to the JSON of a transaction
// has to be carried over here. The weight row means that vsize is a quarter of the weight rounded
// up: weights 561 to 564 all give 141.
const std::vector<RPCResult> TX_DECODED_RESULTS{
    {ResType::TEXT, "txid", "The transaction id"},
    {ResType::TEXT, "hash", "The transaction hash (differs from txid for witness transactions)"},
    {ResType::NUMBER, "size", "The serialized transaction size"},
    {ResType::NUMBER, "vsize", "The virtual transaction size (differs from size for witness transactions)"},
    {ResType::NUMBER, "weight", "The transaction's weight (between vsize*4-3 and vsize*4)"},
    {ResType::NUMBER, "version", "The version"},
    {ResType::EPOCH_TIME, "locktime", "The lock time"},
    {ResType::ARR, "vin", "", {
        {ResType::OBJ, "", "", {
            {ResType::TEXT, "txid", "The transaction id"},
            {ResType::NUMBER, "vout", "The output number"},
            {ResType::OBJ, "scriptSig", "The script", {
                {ResType::TEXT, "asm", "asm"},
                {ResType::HEX_TEXT, "hex", "hex"},
            }},
            {ResType::ARR, "txinwitness", true, "", {
                {ResType::HEX_TEXT, "hex", "hex-encoded witness data (if any)"},
            }},
            {ResType::NUMBER, "sequence", "The script sequence number"},
        }},
    }},
    {ResType::ARR, "vout", "", {
        {ResType::OBJ, "", "", {
            {ResType::AMOUNT_NUMBER, "value", "The value in VN"},
            {ResType::NUMBER, "n", "index"},
            {ResType::OBJ, "scriptPubKey", "", {
                {ResType::TEXT, "asm", "the asm"},
                {ResType::HEX_TEXT, "hex", "the hex"},
                {ResType::NUMBER, "reqSigs", "The required sigs"},
                {ResType::TEXT, "type", "The type, eg 'pubkeyhash'"},
                {ResType::ARR, "addresses", "", {
                    {ResType::TEXT, "address", "address"},
                }},
            }},
        }},
    }},
};

//! The twelve script type names, joined for help texts.
std::string ScriptTypeNames()
{
    std::string out;
    // Walks the enum by number from 0 through WITNESS_UNKNOWN, so it relies on the values having
    // no gaps, and a type numbered after WITNESS_UNKNOWN would not show up in the help text.
    for (int t = 0; t <= static_cast<int>(TxoutType::WITNESS_UNKNOWN); ++t) {
        if (!out.empty()) out += ", ";
        out += GetTxnOutputType(static_cast<TxoutType>(t));
    }
    return out;
}

} // namespace

// Copies the coins that the inputs spend into cache, looking through the mempool onto the active
// chain's coins, and then cuts the cache off from both. The caller can afterwards read the coins
// without holding a lock. The cache keeps a pointer to empty, so empty has to live as long as the
// cache is used.
void LoadSpentCoins(CCoinsViewCache& cache, CCoinsView& empty, ChainstateManager& chainman, const CTxMemPool& pool,
                    const std::vector<CTxIn>& inputs)
{
    // Both locks are held for the whole lookup, because viewpool reads the chain's coins and the
    // pool together; the inputs are thus resolved against one state of the two.
    LOCK2(g_chain_mutex, pool.m_pool_mutex);
    CCoinsViewMemPool viewpool(&chainman.ActiveChainstate().CoinsTip(), pool);
    cache.SetBase(&viewpool);
    // The returned coin is ignored on purpose: the call is made for its side effect of pulling the
    // coin into the cache. An outpoint that is not found simply stays absent, and a later CoinAt
    // on the detached cache yields a spent coin for it.
    for (const CTxIn& txin : inputs) cache.CoinAt(txin.prevout);
    // viewpool is a local and dies on return, so the cache must be pointed elsewhere first;
    // otherwise its next miss would read through a dangling pointer. The base is switched while
    // the locks are still held.
    cache.SetBase(&empty);
}

// The order of the rows is the positional order that TransactionFromCreateArgs reads as params[0]
// to params[3], and it matches the argument names in the command rows at the end. Moving a row
// means changing those places as well.
const std::vector<RPCArg> CREATE_TX_ARGS{
    {"inputs", ArgType::ARR, ArgOpt::REQUIRED, "The inputs", {
        {"", ArgType::OBJ, ArgOpt::OPTIONAL_MARKED, "", {
            {"txid", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "The transaction id"},
            {"vout", ArgType::NUMBER, ArgOpt::REQUIRED, "The output number"},
            {"sequence", ArgType::NUMBER, "depends on the value of the 'replaceable' and 'locktime' arguments", "The sequence number"},
        }},
    }},
    {"outputs", ArgType::ARR, ArgOpt::REQUIRED,
     "The outputs (key-value pairs), where none of the keys are duplicated.\n"
     "That is, each address can only appear once and there can only be one 'data' object.\n"
     "For compatibility reasons, a dictionary, which holds the key-value pairs directly, is also\n"
     "                             accepted as second parameter.", {
        {"", ArgType::OBJ, ArgOpt::OPTIONAL_MARKED, "", {
            {"address", ArgType::AMOUNT_VALUE, ArgOpt::REQUIRED, "A key-value pair. The key (string) is the Vorn address, the value (float or string) is the amount in VN"},
        }},
        {"", ArgType::OBJ, ArgOpt::OPTIONAL_MARKED, "", {
            {"data", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "A key-value pair. The key must be \"data\", the value is hex-encoded data"},
        }},
    }},
    {"locktime", ArgType::NUMBER, "0", "Raw locktime. Non-0 value also locktime-activates inputs"},
    {"replaceable", ArgType::BOOLEAN, "false", "Marks this transaction as BIP125-replaceable.\n"
     "                             Allows this transaction to be replaced by a transaction with higher fees. If provided, it is an error if explicit sequence numbers are incompatible."},
};

CMutableTransaction TransactionFromCreateArgs(const UniValue& params)
{
    // "outputs" is left open because it may be an array of pairs or, for old callers, one object
    // holding the pairs directly.
    CheckParamTypes(params, {UniValue::VARR, ANY_TYPE, UniValue::VNUM, UniValue::VBOOL}, true);
    // isTrue is false for null, so leaving out "replaceable" means the same as passing false. The
    // locktime is handed on as it came, null included.
    return BuildRawTransaction(params[0], params[1], params[2], params[3].isTrue());
}

// Turns the optional iswitness argument into the two decoding attempts: null allows both forms,
// true the witness form alone and false the legacy form alone. At least one form is therefore
// tried in each case. Returns false when no permitted form decodes, leaving the choice of the
// error to the caller.
bool DecodeInAllowedForms(CMutableTransaction& mtx, const std::string& hex, const UniValue& iswitness)
{
    const bool try_witness = iswitness.isNull() || iswitness.get_bool();
    const bool try_no_witness = iswitness.isNull() || !iswitness.get_bool();
    return ParseHexTransaction(mtx, hex, try_no_witness, try_witness);
}

// Turns the ceiling, a rate, into an absolute amount for this one transaction. The MWEB weight is
// passed beside the virtual size, so both parts of the transaction count towards the limit.
CAmount MaxRawTxFee(const CTransaction& tx, const CFeeRate& ceiling, int64_t vsize)
{
    return ceiling.GetCombinedFee(vsize, TxMWEBWeight(tx));
}

// For callers that need the limit alone. testmempoolaccept works out the virtual size itself and
// uses the other overload, because it reports the size as well.
CAmount MaxRawTxFee(const CTransaction& tx, const CFeeRate& ceiling)
{
    return MaxRawTxFee(tx, ceiling, VirtualTxSize(tx, 0, 0));
}

// Fetches a transaction by id and returns it as hex or as an object. With a block hash the search
// is tied to that block; without one it covers the mempool and, if the node keeps one, the
// transaction index. The locks are taken in short separate scopes, so the chain may move between
// the lookup and the count of confirmations; the count reflects the chain at the time the reply is
// built.
RPCHelpMan getrawtransaction()
{
    return RPCHelpMan{
        "getrawtransaction",
        "\nReturn the raw transaction data.\n"
        "\nBy default this function only works for mempool transactions. When called with a blockhash\n"
        "argument, getrawtransaction will return the transaction if the specified block is available and\n"
        "the transaction is found in that block. When called without a blockhash argument, getrawtransaction\n"
        "will return the transaction if it is in the mempool, or if -txindex is enabled and the transaction\n"
        "is in a block in the blockchain.\n"
        "\nHint: Use gettransaction for wallet transactions.\n"
        "\nIf verbose is 'true', returns an Object with information about 'txid'.\n"
        "If verbose is 'false' or omitted, returns a string that is serialized, hex-encoded data for 'txid'.\n",
        {
            {"txid", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "The transaction id"},
            {"verbose", ArgType::BOOLEAN, "false", "If false, return a string, otherwise return a json object"},
            {"blockhash", ArgType::HEX_TEXT, ArgOpt::OPTIONAL_UNMARKED, "The block in which to look for the transaction"},
        },
        std::vector<RPCResult>{
            RPCResult{"if verbose is not set or set to false", ResType::TEXT, "data", "The serialized, hex-encoded data for 'txid'"},
            RPCResult{"if verbose is set to true", ResType::OBJ, "", "", {
                {ResType::BOOLEAN, "in_active_chain", true, "Whether specified block is in the active chain or not (only present with explicit \"blockhash\" argument)"},
                {ResType::HEX_TEXT, "hex", "The serialized, hex-encoded data for 'txid'"},
                {ResType::TEXT, "txid", "The transaction id (same as provided)"},
                {ResType::TEXT, "hash", "The transaction hash (differs from txid for witness transactions)"},
                {ResType::NUMBER, "size", "The serialized transaction size"},
                {ResType::NUMBER, "vsize", "The virtual transaction size (differs from size for witness transactions)"},
                {ResType::NUMBER, "weight", "The transaction's weight (between vsize*4-3 and vsize*4)"},
                {ResType::NUMBER, "version", "The version"},
                {ResType::EPOCH_TIME, "locktime", "The lock time"},
                {ResType::ARR, "vin", "", {{ResType::ELIDED, "", "as in decoderawtransaction"}}},
                {ResType::ARR, "vout", "", {{ResType::ELIDED, "", "as in decoderawtransaction"}}},
                {ResType::HEX_TEXT, "blockhash", "the block hash"},
                {ResType::NUMBER, "confirmations", "The confirmations"},
                {ResType::EPOCH_TIME, "blocktime", "The block time expressed in " + EPOCH_TIME_TEXT},
                {ResType::NUMBER, "time", "Same as \"blocktime\""},
            }},
        },
        RPCExampleText{
            CliHelpExample("getrawtransaction", "\"mytxid\"") +
            CliHelpExample("getrawtransaction", "\"mytxid\" true") +
            JsonRpcHelpExample("getrawtransaction", "\"mytxid\", true") +
            CliHelpExample("getrawtransaction", "\"mytxid\" false \"myblockhash\"") +
            CliHelpExample("getrawtransaction", "\"mytxid\" true \"myblockhash\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            NodeContext& node = RequireNodeContext(request.m_context);
            const CChainParams& params = Params();

            const uint256 hash = HashFromValue(request.m_params[0], "parameter 1");
            // The merkle root of a block with a single transaction is that transaction's id, so
            // comparing the hash with the genesis root recognises its coinbase.
            if (hash == params.GenesisBlock().hashMerkleRoot) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY,
                                     "The genesis block coinbase is not considered an ordinary transaction and cannot be retrieved");
            }

            bool verbose = false;
            const UniValue& verbose_arg = request.m_params[1];
            if (!verbose_arg.isNull()) {
                // Numbers are accepted beside booleans: 0 means false and another integer true.
                // For other types get_bool throws.
                verbose = verbose_arg.isNum() ? (verbose_arg.get_int() != 0) : verbose_arg.get_bool();
            }

            const CBlockIndex* blockindex = nullptr;
            // Has a meaning only when a block was named; the reply includes it in that case alone,
            // so the initial value is never reported.
            bool in_active_chain = true;
            if (!request.m_params[2].isNull()) {
                ChainstateManager& chainman = RequireChainman(node);
                // The block lookup and the test against the active chain share one lock, so both
                // answers belong to the same chain state.
                LOCK(g_chain_mutex);
                const uint256 blockhash = HashFromValue(request.m_params[2], "parameter 3");
                blockindex = chainman.m_blockman.Lookup(blockhash);
                if (!blockindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block hash not found");
                // A known block off the active chain is not refused: the search goes on in it, and
                // the verbose reply tells the caller with in_active_chain false.
                in_active_chain = chainman.ActiveChainstate().m_chain.Contains(blockindex);
            }

            bool index_ready = false;
            // Waiting for the index is needed only when no block was named. It comes after the
            // scope above has released the chain lock, so the wait does not hold up block
            // processing. The outcome does not steer the lookup; it only picks the error message
            // further down.
            if (!blockindex && node.txindex) index_ready = node.txindex->BlockUntilSyncedToCurrentChain();

            uint256 hash_block;
            // Besides the transaction this fills hash_block, the block it was found in. The
            // verbose part below relies on that rather than on blockindex, which is null when the
            // transaction came from the index.
            const CTransactionRef tx = LookupTransaction(blockindex, node.mempool.get(), node.txindex, hash, params.GetConsensus(), hash_block);
            if (!tx) {
                // The failure is explained by the source that was searched: a named block, a
                // mempool without an index behind it, an index still catching up, or both mempool
                // and index. The hint about wallet transactions is appended to each of these
                // messages.
                std::string message;
                if (blockindex) {
                    uint32_t status;
                    {
                        LOCK(g_chain_mutex);
                        // The status can change while blocks are stored or removed, so it is
                        // copied under the lock and then tested on the copy.
                        status = blockindex->nStatus;
                    }
                    // Without the block's data the search could not be made at all. The caller
                    // gets a separate error here, as "No such transaction found" would claim
                    // something that was not checked.
                    if (!(status & BLOCK_HAVE_DATA)) throw RpcErrorObject(RPC_MISC_ERROR, "Block not available");
                    message = "No such transaction found in the provided block";
                } else if (!node.txindex) {
                    message = "No such mempool transaction. Use -txindex or provide a block hash to enable blockchain transaction queries";
                } else if (!index_ready) {
                    message = "No such mempool transaction. Blockchain transactions are still in the process of being indexed";
                } else {
                    message = "No such mempool or blockchain transaction";
                }
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, message + ". Use gettransaction for wallet transactions.");
            }

            // The short form ends here, so a caller asking for hex is not told whether the named
            // block is in the active chain.
            if (!verbose) return TransactionToHex(*tx, RpcTxSerializeFlags());

            UniValue result(UniValue::VOBJ);
            if (blockindex) result.pushKV("in_active_chain", in_active_chain);
            // The block hash is passed as null because the keys about the block are added below,
            // where the chain lock is held. The true asks for the "hex" key, which
            // decoderawtransaction leaves out.
            TransactionToJson(*tx, uint256(), result, true, RpcTxSerializeFlags());
            // A transaction still in the mempool has no block hash, so its reply carries no
            // "blockhash", "confirmations" or time keys.
            if (!hash_block.IsNull()) {
                ChainstateManager& chainman = RequireChainman(node);
                LOCK(g_chain_mutex);
                const CIndexChain& active = chainman.ActiveChainstate().m_chain;
                result.pushKV("blockhash", hash_block.ToHexText());
                const CBlockIndex* pindex = chainman.m_blockman.Lookup(hash_block);
                if (pindex) {
                    if (active.Contains(pindex)) {
                        // The block itself counts as one confirmation: with the tip at height 100,
                        // a transaction in block 98 has 1 + 100 - 98 = 3, and one in the tip has
                        // 1.
                        result.pushKV("confirmations", 1 + active.Height() - pindex->nHeight);
                        result.pushKV("time", pindex->GetBlockTime());
                        result.pushKV("blocktime", pindex->GetBlockTime());
                    } else {
                        // A block off the active chain confirms nothing, whatever its height. The
                        // time keys are left out here, so callers must not expect them beside
                        // "blockhash".
                        result.pushKV("confirmations", 0);
                    }
                }
            }
            return result;
        },
    };
}

// Builds an unsigned transaction from the arguments alone: the handler does not touch the node
// context, so it works without a chainstate or mempool and does not look up the coins being spent.
RPCHelpMan createrawtransaction()
{
    return RPCHelpMan{
        "createrawtransaction",
        "\nCreate a transaction spending the given inputs and creating new outputs.\n"
        "Outputs can be addresses or data.\n"
        "Returns hex-encoded raw transaction.\n"
        "Note that the transaction's inputs are not signed, and\n"
        "it is not stored in the wallet or transmitted to the network.\n",
        CREATE_TX_ARGS,
        RPCResult{ResType::HEX_TEXT, "transaction", "hex string of the transaction"},
        RPCExampleText{
            CliHelpExample("createrawtransaction", "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\" \"[{\\\"address\\\":0.01}]\"") +
            CliHelpExample("createrawtransaction", "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\" \"[{\\\"data\\\":\\\"00010203\\\"}]\"") +
            JsonRpcHelpExample("createrawtransaction", "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\", \"[{\\\"address\\\":0.01}]\"") +
            JsonRpcHelpExample("createrawtransaction", "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\", \"[{\\\"data\\\":\\\"00010203\\\"}]\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            return TransactionToHex(CTransaction(TransactionFromCreateArgs(request.m_params)));
        },
    };
}

RPCHelpMan decoderawtransaction()
{
    return RPCHelpMan{
        "decoderawtransaction",
        "\nReturn a JSON object representing the serialized, hex-encoded transaction.\n",
        {
            {"hexstring", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "The transaction hex string"},
            {"iswitness", ArgType::BOOLEAN, "depends on heuristic tests", "Whether the transaction hex is a serialized witness transaction.\n"
             "If iswitness is not present, heuristic tests will be used in decoding.\n"
             "If true, only witness deserialization will be tried.\n"
             "If false, only non-witness deserialization will be tried.\n"
             "This boolean should reflect whether the transaction has inputs\n"
             "(e.g. fully valid, or on-chain transactions), if known by the caller."},
        },
        RPCResult{ResType::OBJ, "", "", TX_DECODED_RESULTS},
        RPCExampleText{CliHelpExample("decoderawtransaction", "\"hexstring\"") + JsonRpcHelpExample("decoderawtransaction", "\"hexstring\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // The second entry may be left out: DecodeInAllowedForms then sees null and tries both
            // forms.
            CheckParamTypes(request.m_params, {UniValue::VSTR, UniValue::VBOOL});
            CMutableTransaction mtx;
            if (!DecodeInAllowedForms(mtx, request.m_params[0].get_str(), request.m_params[1])) {
                throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "TX decode failed");
            }
            UniValue result(UniValue::VOBJ);
            // No block hash is known for a transaction given as text. The false leaves out the
            // "hex" key, since the caller already holds that text, in line with
            // TX_DECODED_RESULTS, which has no such row.
            TransactionToJson(CTransaction(std::move(mtx)), uint256(), result, false);
            return result;
        },
    };
}

// Describes a script and, where it makes sense, the addresses that wrap it. The reply grows in
// stages: the description first, then "p2sh", then "segwit", and the handler returns as soon as a
// stage does not apply. The absence of a key therefore tells the caller that this wrapping is not
// offered for the script.
RPCHelpMan decodescript()
{
    return RPCHelpMan{
        "decodescript",
        "\nDecode a hex-encoded script.\n",
        {
            {"hexstring", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "the hex-encoded script"},
        },
        RPCResult{ResType::OBJ, "", "", {
            {ResType::TEXT, "asm", "Script public key"},
            {ResType::TEXT, "type", "The output type (e.g. " + ScriptTypeNames() + ")"},
            {ResType::NUMBER, "reqSigs", "The required signatures"},
            {ResType::ARR, "addresses", "", {{ResType::TEXT, "address", "vorn address"}}},
            {ResType::TEXT, "p2sh", "address of P2SH script wrapping this redeem script (not returned if the script is already a P2SH)"},
            {ResType::OBJ, "segwit", "Result of a witness script public key wrapping this redeem script (not returned if the script is a P2SH or witness)", {
                {ResType::TEXT, "asm", "String representation of the script public key"},
                {ResType::HEX_TEXT, "hex", "Hex string of the script public key"},
                {ResType::TEXT, "type", "The type of the script public key (e.g. witness_v0_keyhash or witness_v0_scripthash)"},
                {ResType::NUMBER, "reqSigs", "The required signatures (always 1)"},
                {ResType::ARR, "addresses", "(always length 1)", {{ResType::TEXT, "address", "segwit address"}}},
                {ResType::TEXT, "p2sh-segwit", "address of the P2SH script wrapping this witness redeem script"},
            }},
        }},
        RPCExampleText{CliHelpExample("decodescript", "\"hexstring\"") + JsonRpcHelpExample("decodescript", "\"hexstring\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VSTR});
            UniValue r(UniValue::VOBJ);
            CScript script;
            // An empty string skips the hex parser and leaves the script empty, which is then
            // described like other scripts instead of being refused.
            if (request.m_params[0].get_str().size() > 0) {
                const std::vector<unsigned char> bytes = HexBytesFromValue(request.m_params[0], "argument");
                script = CScript(bytes.begin(), bytes.end());
            }
            ScriptPubKeyToJson(script, r, /*fIncludeHex=*/false);

            // A copy: adding to r below may move its values.
            const UniValue type = find_value(r, "type");
            if (!type.isStr() || type.get_str() == "scripthash") return r;
            // A P2SH of a P2SH is not standard, so no "p2sh" for scripthash outputs.
            r.pushKV("p2sh", DestinationToString(ScriptHashOf(script)));
            const std::string& type_name = type.get_str();
            // Only these four types go on to a witness form. A script that is already a witness
            // program, or one that just carries data, is answered with what has been collected so
            // far.
            if (type_name != "pubkey" && type_name != "pubkeyhash" && type_name != "multisig" && type_name != "nonstandard") return r;

            std::vector<std::vector<unsigned char>> solutions;
            // The type is worked out again from the script because the pushed data is needed too:
            // for a public key output the key, for a key hash output the hash, and for multisig
            // the keys between the two counts.
            const TxoutType which = ClassifyScript(script, solutions);
            if (which == TxoutType::PUBKEY || which == TxoutType::MULTISIG) {
                for (const auto& push : solutions) {
                    // Pushes of one byte are the required and total counts of a multisig, not
                    // keys. The others must be 33 bytes long and begin with 02 or 03: in a 2-of-3
                    // with one 65-byte key, that key ends the command here and "segwit" is left
                    // out for the whole script.
                    if (push.size() != 1 && !(push.size() == CPubKey::COMPRESSED_SIZE && (push[0] == 0x02 || push[0] == 0x03))) {
                        return r; // uncompressed keys cannot be spent by a witness program
                    }
                }
            }
            CScript segwit_script;
            if (which == TxoutType::PUBKEY) {
                // A bare public key has to be hashed first, as a version 0 key hash program
                // commits to the key's Hash160.
                segwit_script = ScriptForDestination(WitnessV0KeyHash(Hash160(solutions[0])));
            } else if (which == TxoutType::PUBKEYHASH) {
                // The output already holds the key's Hash160, so it goes into the witness program
                // unchanged. The key itself is not visible here, so the check for compressed keys
                // above cannot be made for this type.
                segwit_script = ScriptForDestination(WitnessV0KeyHash(uint160{solutions[0]}));
            } else {
                // Multisig and nonstandard scripts end up here: the whole script becomes the
                // witness script, and the output commits to its hash.
                segwit_script = ScriptForDestination(WitnessScriptHashOf(script));
            }
            UniValue sr(UniValue::VOBJ);
            ScriptPubKeyToJson(segwit_script, sr, /*fIncludeHex=*/true);
            // This wraps the witness output, not the original script, so it differs from the
            // "p2sh" address above; spending from it reveals the witness program as the redeem
            // script.
            sr.pushKV("p2sh-segwit", DestinationToString(ScriptHashOf(segwit_script)));
            r.pushKV("segwit", sr);
            return r;
        },
    };
}

// Submits a transaction to this node's mempool and passes it on to peers. Decoding and the fee
// limit come first, so malformed input is refused before the node is touched, and the id is
// returned only after the submission has succeeded.
RPCHelpMan sendrawtransaction()
{
    return RPCHelpMan{
        "sendrawtransaction",
        "\nSubmit a raw transaction (serialized, hex-encoded) to local node and network.\n"
        "\nThe transaction will be sent unconditionally to all peers, so using this\n"
        "for manual rebroadcast may degrade privacy by leaking the transaction's origin, as\n"
        "nodes will normally not rebroadcast non-wallet transactions already in their mempool.\n"
        "\nRelated RPCs: createrawtransaction, signrawtransactionwithkey\n",
        {
            {"hexstring", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "The hex string of the raw transaction"},
            {"maxfeerate", ArgType::AMOUNT_VALUE, FormatCoinAmount(DEFAULT_RAW_FEE_RATE_LIMIT.GetFee(1000)),
             "Reject transactions whose fee rate is higher than the specified value, expressed in VN/kB.\n"
             "Set to 0 to accept any fee rate.\n"},
        },
        RPCResult{ResType::HEX_TEXT, "", "The transaction hash in hex"},
        RPCExampleText{
            "\nCreate a transaction\n" +
            CliHelpExample("createrawtransaction", "\"[{\\\"txid\\\" : \\\"mytxid\\\",\\\"vout\\\":0}]\" \"{\\\"myaddress\\\":0.01}\"") +
            "Sign the transaction, and get back the hex\n" +
            CliHelpExample("signrawtransactionwithwallet", "\"myhex\"") +
            "\nSend the transaction (signed hex)\n" +
            CliHelpExample("sendrawtransaction", "\"signedhex\"") +
            "\nAs a JSON-RPC call\n" +
            JsonRpcHelpExample("sendrawtransaction", "\"signedhex\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VSTR, ANY_TYPE});
            const CTransactionRef tx = MakeTransactionRef(DecodeExtendedOrThrow(request.m_params[0].get_str()));
            // The limit is an absolute amount for this transaction, worked out here because
            // BroadcastTransaction is given an amount and not a rate.
            const CAmount max_fee = MaxRawTxFee(*tx, FeeRateCeiling(request.m_params[1]));

            NodeContext& node = RequireNodeContext(request.m_context);
            std::string err_string;
            // Waits, with no lock held, until the validation events of the submission were delivered.
            const TransactionError err = BroadcastTransaction(node, tx, err_string, max_fee, /*relay=*/true, /*wait_callback=*/true);
            if (err != TransactionError::OK) throw RpcErrorFromTxError(err, err_string);
            return tx->GetHash().ToHexText();
        },
    };
}

// Merges the signatures of several copies of one transaction. The spent coins are loaded once, and
// then each input is rebuilt from what the copies hold for it. No private key is involved, so the
// result can hold no more than the copies bring together, and it may still be incomplete.
RPCHelpMan combinerawtransaction()
{
    return RPCHelpMan{
        "combinerawtransaction",
        "\nCombine multiple partially signed transactions into one transaction.\n"
        "The combined transaction may be another partially signed transaction or a \n"
        "fully signed transaction.",
        {
            {"txs", ArgType::ARR, ArgOpt::REQUIRED, "The hex strings of partially signed transactions", {
                {"hexstring", ArgType::HEX_TEXT, ArgOpt::OPTIONAL_MARKED, "A hex-encoded raw transaction"},
            }},
        },
        RPCResult{ResType::TEXT, "", "The hex-encoded raw transaction with signature(s)"},
        RPCExampleText{CliHelpExample("combinerawtransaction", R"('["myhex1", "myhex2", "myhex3"]')")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const UniValue& txs = request.m_params[0].get_array();
            std::vector<CMutableTransaction> tx_variants(txs.size());
            for (unsigned int idx = 0; idx < txs.size(); idx++) {
                // Only the extended form is tried, so a copy without inputs is refused. The index
                // in the message counts from 0, as positions in the given array do.
                if (!ParseHexTransaction(tx_variants[idx], txs[idx].get_str(), false, true)) {
                    throw RpcErrorObject(RPC_DESERIALIZATION_ERROR,
                                         strprintf("TX decode failed for tx %d. Make sure the tx has at least one input.", idx));
                }
            }
            // Has to come before the first element is used as the skeleton below; an empty array
            // passes through the loop without an error.
            if (tx_variants.empty()) throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "Missing transactions");

            // The first transaction is the skeleton the signatures go into.
            CMutableTransaction merged(tx_variants[0]);

            // The cache refers to empty, so empty is declared first and outlives it. After
            // LoadSpentCoins the cache again rests on this empty view.
            CCoinsView empty;
            CCoinsViewCache view(&empty);
            const CTxMemPool& pool = RequireMempool(request.m_context);
            // Only the outpoints of the first transaction are loaded, because it is that
            // transaction's inputs that are signed and returned.
            LoadSpentCoins(view, empty, RequireChainman(request.m_context), pool, merged.vin);

            for (unsigned int i = 0; i < merged.vin.size(); i++) {
                CTxIn& txin = merged.vin[i];
                const Coin& coin = view.CoinAt(txin.prevout);
                // A coin that was not found looks the same as a spent one, hence the wording of
                // the message. Without the coin neither the script to satisfy nor the amount is
                // known, so the whole command fails instead of leaving this input out.
                if (coin.IsSpent()) throw RpcErrorObject(RPC_VERIFY_ERROR, "Input not found or already spent");
                SignatureData sigdata;
                for (const CMutableTransaction& txv : tx_variants) {
                    // Takes over what this copy holds for input i, judged against the script being
                    // spent. A copy with fewer inputs is passed over for the positions it lacks,
                    // which also keeps the index within its vin.
                    if (txv.vin.size() > i) sigdata.MergeFrom(DataFromTransaction(txv, i, coin.out));
                }
                // The provider holds no keys, so no new signature is made; the call arranges the
                // merged ones in the order the script demands. Its result is ignored because an
                // input that still lacks signatures is a valid outcome here.
                ProduceScriptSignature(g_empty_signing_provider, MutableTransactionSignatureCreator(&merged, i, coin.out.nValue, SIGHASH_ALL),
                                       coin.out.scriptPubKey, sigdata);
                // Written back at once, while later inputs are still to be done. That does not
                // upset their signatures, because a signature hash does not cover the signature
                // scripts or witnesses of other inputs.
                ApplySignatureToInput(txin, sigdata);
            }
            return TransactionToHex(CTransaction(merged));
        },
    };
}

// Signs with the keys given in the call and no others; the wallet is not consulted. The steps
// build on each other: decode the transaction, load the keys, look up the spent coins, add the
// outputs the caller describes, then sign and report.
RPCHelpMan signrawtransactionwithkey()
{
    return RPCHelpMan{
        "signrawtransactionwithkey",
        "\nSign inputs for raw transaction (serialized, hex-encoded).\n"
        "The second argument is an array of base58-encoded private\n"
        "keys that will be the only keys used to sign the transaction.\n"
        "The third optional argument (may be null) is an array of previous transaction outputs that\n"
        "this transaction depends on but may not yet be in the block chain.\n",
        {
            {"hexstring", ArgType::TEXT, ArgOpt::REQUIRED, "The transaction hex string"},
            {"privkeys", ArgType::ARR, ArgOpt::REQUIRED, "The base58-encoded private keys for signing", {
                {"privatekey", ArgType::HEX_TEXT, ArgOpt::OPTIONAL_MARKED, "private key in base58-encoding"},
            }},
            {"prevtxs", ArgType::ARR, ArgOpt::OPTIONAL_MARKED, "The previous dependent transaction outputs", {
                {"", ArgType::OBJ, ArgOpt::OPTIONAL_MARKED, "", {
                    {"txid", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "The transaction id"},
                    {"vout", ArgType::NUMBER, ArgOpt::REQUIRED, "The output number"},
                    {"scriptPubKey", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "script key"},
                    {"redeemScript", ArgType::HEX_TEXT, ArgOpt::OPTIONAL_MARKED, "(required for P2SH) redeem script"},
                    {"witnessScript", ArgType::HEX_TEXT, ArgOpt::OPTIONAL_MARKED, "(required for P2WSH or P2SH-P2WSH) witness script"},
                    {"amount", ArgType::AMOUNT_VALUE, ArgOpt::OPTIONAL_MARKED, "(required for Segwit inputs) the amount spent"},
                }},
            }},
            {"sighashtype", ArgType::TEXT, "ALL", "The signature hash type. Must be one of:\n"
             "       \"ALL\"\n"
             "       \"NONE\"\n"
             "       \"SINGLE\"\n"
             "       \"ALL|ANYONECANPAY\"\n"
             "       \"NONE|ANYONECANPAY\"\n"
             "       \"SINGLE|ANYONECANPAY\"\n"},
        },
        SigningResultDescription(),
        RPCExampleText{
            CliHelpExample("signrawtransactionwithkey", "\"myhex\" \"[\\\"key1\\\",\\\"key2\\\"]\"") +
            JsonRpcHelpExample("signrawtransactionwithkey", "\"myhex\", \"[\\\"key1\\\",\\\"key2\\\"]\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VSTR, UniValue::VARR, UniValue::VARR, UniValue::VSTR}, true);
            CMutableTransaction mtx = DecodeExtendedOrThrow(request.m_params[0].get_str());

            // Lives for this one call, so the keys are not added to a wallet or another lasting
            // store.
            FillableSigningProvider keystore;
            const UniValue& keys = request.m_params[1].get_array();
            for (unsigned int idx = 0; idx < keys.size(); ++idx) {
                const CKey key = ParseSecretString(keys[idx].get_str());
                // One bad key fails the whole call before anything is signed; the others are not
                // tried without it.
                if (!key.IsValid()) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");
                keystore.AddKeyPubKey(key, key.GetPubKey());
            }

            std::map<COutPoint, Coin> coins;
            // Indexing the map is enough to create an empty coin for each outpoint. The keys tell
            // FindCoins what to look for, and an entry it cannot fill stays in the map as an empty
            // coin.
            for (const CTxIn& txin : mtx.vin) coins[txin.prevout];
            const NodeContext& node = RequireNodeContext(request.m_context);
            // The coin lookup reads through the pool: a node without one answers -33.
            RequireMempool(request.m_context);
            FindCoins(node, coins);

            // Comes after the lookup, since it works on the same map and adds outputs that neither
            // chain nor mempool may know yet. The keystore is passed along for the redeem and
            // witness scripts that an entry can carry, which signing needs as well as the keys.
            LoadPrevoutsIntoCoins(request.m_params[2], &keystore, coins);

            UniValue result(UniValue::VOBJ);
            // The hash type is handed over as given, null when left out. The outcome goes into
            // result, which is returned as it is, so partial signing is reported there rather than
            // by this handler.
            SignRawTxAndReport(mtx, &keystore, coins, request.m_params[3], result);
            return result;
        },
    };
}

// Runs the mempool's acceptance checks on a transaction without adding it. The fee ceiling is
// applied on top of the mempool's own verdict, so the reply can say "allowed": false for a
// transaction the pool itself would take. A refusal is a normal reply; errors are thrown for
// malformed input and a node that lacks what the test needs.
RPCHelpMan testmempoolaccept()
{
    return RPCHelpMan{
        "testmempoolaccept",
        "\nReturns result of mempool acceptance tests indicating if raw transaction (serialized, hex-encoded) would be accepted by mempool.\n"
        "\nThis checks if the transaction violates the consensus or policy rules.\n"
        "\nSee sendrawtransaction call.\n",
        {
            {"rawtxs", ArgType::ARR, ArgOpt::REQUIRED, "An array of hex strings of raw transactions.\n"
             "                             Length must be one for now.", {
                {"rawtx", ArgType::HEX_TEXT, ArgOpt::OPTIONAL_MARKED, ""},
            }},
            {"maxfeerate", ArgType::AMOUNT_VALUE, FormatCoinAmount(DEFAULT_RAW_FEE_RATE_LIMIT.GetFee(1000)),
             "Reject transactions whose fee rate is higher than the specified value, expressed in VN/kB\n"},
        },
        RPCResult{ResType::ARR, "", "The result of the mempool acceptance test for each raw transaction in the input array.\n"
                                    "Length is exactly one for now.", {
            {ResType::OBJ, "", "", {
                {ResType::HEX_TEXT, "txid", "The transaction hash in hex"},
                {ResType::BOOLEAN, "allowed", "If the mempool allows this tx to be inserted"},
                {ResType::NUMBER, "vsize", "Virtual transaction size as defined in BIP 141. This is different from actual serialized size for witness transactions as witness data is discounted (only present when 'allowed' is true)"},
                {ResType::OBJ, "fees", "Transaction fees (only present if 'allowed' is true)", {
                    {ResType::AMOUNT_NUMBER, "base", "transaction fee in VN"},
                }},
                {ResType::TEXT, "reject-reason", "Rejection string (only present when 'allowed' is false)"},
            }},
        }},
        RPCExampleText{
            "\nCreate a transaction\n" +
            CliHelpExample("createrawtransaction", "\"[{\\\"txid\\\" : \\\"mytxid\\\",\\\"vout\\\":0}]\" \"{\\\"myaddress\\\":0.01}\"") +
            "Sign the transaction, and get back the hex\n" +
            CliHelpExample("signrawtransactionwithwallet", "\"myhex\"") +
            "\nTest acceptance of the transaction (signed hex)\n" +
            CliHelpExample("testmempoolaccept", R"('["signedhex"]')") +
            "\nAs a JSON-RPC call\n" +
            JsonRpcHelpExample("testmempoolaccept", "[\"signedhex\"]")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VARR, ANY_TYPE});
            // An empty array is refused as well, so reading element 0 below is in range.
            if (request.m_params[0].get_array().size() != 1) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Array must contain exactly one raw transaction for now");
            }
            const CMutableTransaction mtx = DecodeExtendedOrThrow(request.m_params[0].get_array()[0].get_str());
            const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
            const CFeeRate ceiling = FeeRateCeiling(request.m_params[1]);

            CTxMemPool& pool = RequireMempool(request.m_context);
            ChainstateManager& chainman = RequireChainman(request.m_context);
            // Worked out once and used twice, for the fee limit and for the "vsize" key, so the
            // two cannot disagree.
            const int64_t vsize = VirtualTxSize(*tx, 0, 0);
            const CAmount max_fee = MaxRawTxFee(*tx, ceiling, vsize);

            UniValue result(UniValue::VARR);
            UniValue entry(UniValue::VOBJ);
            entry.pushKV("txid", tx->GetHash().ToHexText());

            TxValidationState state;
            CAmount fee = 0;
            bool accepted;
            {
                LOCK(g_chain_mutex);
                // With test_only set the pool is left as it was. The call also fills state with
                // the reason for a refusal and fee with the amount paid, and both are read below
                // after the lock is gone.
                accepted = AcceptToMemoryPool(chainman.ActiveChainstate(), pool, state, tx, nullptr, /*bypass_limits=*/false, /*test_only=*/true, &fee);
            }

            // Checked after acceptance because the fee is known only once the inputs were found. A
            // limit of 0 switches the check off, and a fee equal to the limit passes: with a limit
            // of 10000, a fee of 10000 is allowed and 10001 is answered with "max-fee-exceeded".
            if (max_fee && accepted && fee > max_fee) {
                entry.pushKV("allowed", false);
                entry.pushKV("reject-reason", "max-fee-exceeded");
            } else {
                entry.pushKV("allowed", accepted);
                if (accepted) {
                    entry.pushKV("vsize", vsize);
                    UniValue fees(UniValue::VOBJ);
                    fees.pushKV("base", AmountToUniValue(fee));
                    entry.pushKV("fees", fees);
                } else if (state.IsInvalid() && state.GetResult() == TxValidationResult::TX_INPUTS_MISSING) {
                    // Missing inputs get a fixed text in place of the state's own reason, so
                    // callers can tell an unknown or spent input from a broken rule.
                    entry.pushKV("reject-reason", "missing-inputs");
                } else {
                    entry.pushKV("reject-reason", state.GetRejectReason());
                }
            }
            result.push_back(entry);
            return result;
        },
    };
}

// Proves that transactions are in one block. The block is found in up to three ways, in this
// order: the hash given by the caller, an unspent output of a listed transaction, the transaction
// index. The block is then read from disk and must contain all the listed ids, so a wrong guess at
// the block ends in an error and not in a partial proof.
RPCHelpMan gettxoutproof()
{
    return RPCHelpMan{
        "gettxoutproof",
        "\nReturns a hex-encoded proof that \"txid\" was included in a block.\n"
        "\nNOTE: By default this function only works sometimes. This is when there is an\n"
        "unspent output in the utxo for this transaction. To make it always work,\n"
        "you need to maintain a transaction index, using the -txindex command line option or\n"
        "specify the block in which the transaction is included manually (by blockhash).\n",
        {
            {"txids", ArgType::ARR, ArgOpt::REQUIRED, "The txids to filter", {
                {"txid", ArgType::HEX_TEXT, ArgOpt::OPTIONAL_MARKED, "A transaction hash"},
            }},
            {"blockhash", ArgType::HEX_TEXT, ArgOpt::OPTIONAL_UNMARKED, "If specified, looks for txid in the block with this hash"},
        },
        RPCResult{ResType::TEXT, "data", "A string that is a serialized, hex-encoded data for the proof."},
        RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::set<uint256> setTxids;
            uint256 oneTxid;
            const UniValue& txids = request.m_params[0].get_array();
            for (unsigned int idx = 0; idx < txids.size(); idx++) {
                const UniValue& txid = txids[idx];
                const uint256 hash = HashFromValue(txid, "txid");
                // Duplicates are refused, so the size of the set equals the number of ids asked
                // for; the count of matches below is compared with that size.
                if (!setTxids.insert(hash).second) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, std::string("Invalid parameter, duplicated txid: ") + txid.get_str());
                }
                // Keeps the last id of the list, which is enough for the index lookup below: the
                // proof covers a single block, so one transaction names it for all.
                oneTxid = hash;
            }

            NodeContext& node = RequireNodeContext(request.m_context);
            ChainstateManager& chainman = RequireChainman(node);
            const CBlockIndex* pblockindex = nullptr;
            if (!request.m_params[1].isNull()) {
                LOCK(g_chain_mutex);
                const uint256 hashBlock = HashFromValue(request.m_params[1], "blockhash");
                // A block found by its hash is used even if it is not in the active chain;
                // verifytxoutproof would then refuse the proof.
                pblockindex = chainman.m_blockman.Lookup(hashBlock);
                if (!pblockindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
            } else {
                LOCK(g_chain_mutex);
                CChainState& active = chainman.ActiveChainstate();
                // Any unspent output of a listed transaction names its block.
                CCoinsViewCache& coins = active.CoinsTip();
                for (const uint256& tx : setTxids) {
                    const Coin& coin = FindAnyCoinOfTx(coins, tx);
                    if (!coin.IsSpent()) {
                        // The coin stores the height of its block, and the active chain turns it
                        // into the block. The comparison keeps the index within the chain: with
                        // the tip at 100, heights up to 100 are accepted. If it fails, pblockindex
                        // stays null and the index is asked.
                        if (coin.nHeight < static_cast<uint32_t>(active.m_chain.Height() + 1)) pblockindex = active.m_chain[coin.nHeight];
                        // The first unspent coin settles the search. Should another listed
                        // transaction be in a different block, the count below notices it.
                        break;
                    }
                }
            }

            // Reached when no hash was given and no listed transaction has an unspent output left,
            // for example because all its outputs were spent.
            if (!pblockindex) {
                // The wait comes before the chain lock is taken, as the index may need time to
                // catch up with the tip and should not do so with the lock held.
                if (node.txindex) node.txindex->BlockUntilSyncedToCurrentChain();
                LOCK(g_chain_mutex);
                uint256 hashBlock;
                // Neither a block nor a mempool is passed, so the answer has to come from the
                // index. A mempool transaction would be of no use here, as it has no block to
                // prove.
                const CTransactionRef tx = LookupTransaction(nullptr, nullptr, node.txindex, oneTxid, Params().GetConsensus(), hashBlock);
                if (!tx || hashBlock.IsNull()) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not yet in block");
                pblockindex = chainman.m_blockman.Lookup(hashBlock);
                // The index named a block that the block manager does not know. The two stores
                // contradict each other, which is the node's problem and not the caller's, hence
                // the internal error.
                if (!pblockindex) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Transaction index corrupt");
            }

            CBlock block;
            {
                LOCK(g_chain_mutex);
                if (!ReadBlockFromDisk(block, pblockindex, Params().GetConsensus())) {
                    throw RpcErrorObject(RPC_INTERNAL_ERROR, "Can't read block from disk");
                }
            }

            unsigned int ntxFound = 0;
            for (const auto& tx : block.vtx) {
                if (setTxids.count(tx->GetHash())) ntxFound++;
            }
            // An id occurs once in the block and once in the set, so equal numbers mean that each
            // listed id was found. With three ids asked for and two in the block, 2 != 3 ends the
            // command here.
            if (ntxFound != setTxids.size()) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Not all transactions found in specified or retrieved block");
            }

            // The flags leave out witness and MWEB data. verifytxoutproof reads with the same
            // stream type and flags, so the two places must change together or proofs would no
            // longer parse.
            CDataStream ssMB(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | NO_WITNESS_NO_MWEB);
            const CMerkleProofBlock mb(block, setTxids);
            ssMB << mb;
            return BytesToHex(MakeUCharSpan(ssMB));
        },
    };
}

// Checks a proof in two steps: the partial tree must lead to the merkle root in the proof's own
// header, and that header must belong to a block of the active chain. The first step alone shows
// only that the proof agrees with itself; the second ties it to the chain this node follows.
RPCHelpMan verifytxoutproof()
{
    return RPCHelpMan{
        "verifytxoutproof",
        "\nVerifies that a proof points to a transaction in a block, returning the transaction it commits to\n"
        "and throwing an RPC error if the block is not in our best chain\n",
        {
            {"proof", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "The hex-encoded proof generated by gettxoutproof"},
        },
        RPCResult{ResType::ARR, "", "", {
            {ResType::HEX_TEXT, "txid", "The txid(s) which the proof commits to, or empty array if the proof can not be validated."},
        }},
        RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CDataStream ssMB(HexBytesFromValue(request.m_params[0], "proof"), STREAM_TYPE_NETWORK, PROTOCOL_VERSION | NO_WITNESS_NO_MWEB);
            CMerkleProofBlock merkleBlock;
            // Truncated or malformed bytes make the stream throw, so the checks below work on a
            // proof that was read completely.
            ssMB >> merkleBlock;

            UniValue res(UniValue::VARR);
            std::vector<uint256> vMatch;
            std::vector<unsigned int> vIndex;
            // Computes the root from the tree and collects the matched ids on the way. If the root
            // differs from the header's, the answer is an empty array and not an error. The
            // positions in vIndex are required by the call but not used here.
            if (merkleBlock.partialTree.ExtractMatchedTxids(vMatch, vIndex) != merkleBlock.blockHeader.hashMerkleRoot) return res;

            ChainstateManager& chainman = RequireChainman(request.m_context);
            LOCK(g_chain_mutex);
            const CBlockIndex* pindex = chainman.m_blockman.Lookup(merkleBlock.blockHeader.GetHash());
            // The null test must stay first, as the other conditions use pindex. An nTx of 0 means
            // that the block's transactions have not been received yet, so there is no count to
            // hold the proof against.
            if (!pindex || !chainman.ActiveChainstate().m_chain.Contains(pindex) || pindex->nTx == 0) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found in chain");
            }
            // The proof's count must be the block's: a shorter tree could pass off an inner node as a txid.
            if (pindex->nTx == merkleBlock.partialTree.GetTransactionCount()) {
                for (const uint256& hash : vMatch) res.push_back(hash.ToHexText());
            }
            // When the counts differ the array is still empty, which the caller sees in the same
            // way as a tree that does not lead to the header's root.
            return res;
        },
    };
}

namespace {

//! The command rows, built once.
const std::vector<CRPCCommand>& RawTransactionCommandRows()
{
    // Registration hands out pointers to these rows, so the vector must neither move nor go away
    // while the command table is in use; being static and const ensures that. The names after each
    // function are its parameters in positional order and have to match the order in the command's
    // help. The two proof commands are listed under "blockchain", the others under
    // "rawtransactions".
    static const std::vector<CRPCCommand> rows{
        {"rawtransactions", "getrawtransaction", &getrawtransaction, {"txid", "verbose", "blockhash"}},
        {"rawtransactions", "createrawtransaction", &createrawtransaction, {"inputs", "outputs", "locktime", "replaceable"}},
        {"rawtransactions", "decoderawtransaction", &decoderawtransaction, {"hexstring", "iswitness"}},
        {"rawtransactions", "decodescript", &decodescript, {"hexstring"}},
        {"rawtransactions", "sendrawtransaction", &sendrawtransaction, {"hexstring", "maxfeerate"}},
        {"rawtransactions", "combinerawtransaction", &combinerawtransaction, {"txs"}},
        {"rawtransactions", "signrawtransactionwithkey", &signrawtransactionwithkey, {"hexstring", "privkeys", "prevtxs", "sighashtype"}},
        {"rawtransactions", "testmempoolaccept", &testmempoolaccept, {"rawtxs", "maxfeerate"}},
        {"rawtransactions", "decodepsbt", &decodepsbt, {"psbt"}},
        {"rawtransactions", "combinepsbt", &combinepsbt, {"txs"}},
        {"rawtransactions", "finalizepsbt", &finalizepsbt, {"psbt", "extract"}},
        {"rawtransactions", "createpsbt", &createpsbt, {"inputs", "outputs", "locktime", "replaceable"}},
        {"rawtransactions", "converttopsbt", &converttopsbt, {"hexstring", "permitsigdata", "iswitness"}},
        {"rawtransactions", "utxoupdatepsbt", &utxoupdatepsbt, {"psbt", "descriptors"}},
        {"rawtransactions", "joinpsbts", &joinpsbts, {"txs"}},
        {"rawtransactions", "analyzepsbt", &analyzepsbt, {"psbt"}},
        {"blockchain", "gettxoutproof", &gettxoutproof, {"txids", "blockhash"}},
        {"blockchain", "verifytxoutproof", &verifytxoutproof, {"proof"}},
    };
    return rows;
}

} // namespace

void RegisterRawTransactionRpcCommands(CRPCCommandTable& t)
{
    // The loop variable has to be a reference: the table is given its address, and the address of
    // a copy would dangle after each round.
    for (const CRPCCommand& row : RawTransactionCommandRows()) t.appendCommand(row.name, &row);
}
