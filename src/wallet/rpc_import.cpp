/*
 * Implements the wallet commands that import keys, scripts, addresses and descriptors, and hands
 * out their command table. The batch command turns each entry into solving data, keys and output
 * scripts, imports them under the wallet lock, and then runs one rescan for the whole call. The
 * single-item commands skip the solving step: they import under the lock with a fixed timestamp
 * and rescan from time 0. In every handler the rescan slot is reserved before anything is
 * imported, held by an object that outlives the locked block, and the scan starts after that block
 * has ended. Errors are thrown as RPC error objects; inside a batch entry they are caught and
 * become that entry's result.
 */
#include <wallet/rpc_import.h>

#include <crypto/ripemd160.h>
#include <hash.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/rpc_descimport.h>
#include <wallet/rpc_util.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace wallet {
namespace {
//! Block times may run this far ahead of the blocks that follow them.
constexpr int64_t TIMESTAMP_WINDOW = 2 * 60 * 60;
} // namespace


// Claims the rescan slot for a single-item import, or throws. The reserver belongs to the caller,
// so the claim lasts beyond this call and covers both the import and the later RunImportRescan.
// Calling it before the import means a refusal leaves the wallet's keys and scripts untouched.
void ReserveImportRescan(CWallet& wallet, WalletRescanReserver& reserver)
{
    // The single-item imports scan from time 0, which needs the old blocks, so a pruned node is
    // turned down before the slot is taken.
    if (wallet.chain().blocksPruned()) {
        throw RpcErrorObject(RPC_WALLET_ERROR, "Rescan is disabled when blocks are pruned");
    }
    if (!reserver.reserve()) {
        throw RpcErrorObject(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
    }
}

// Runs the scan and turns its outcome into an exception or a plain return. The reserver must
// already hold the slot, which ReserveImportRescan sees to. By the time this throws, the import
// itself has been done, so an error here speaks of missing transactions and not of a missing key
// or script.
void RunImportRescan(CWallet& wallet, const WalletRescanReserver& reserver, int64_t start_time, bool update)
{
    const int64_t scanned_time = wallet.RescanFromTime(start_time, reserver, update);
    // The abort is tested first, so that a scan cut short by the user is reported as such and not
    // as one that could not read its blocks.
    if (wallet.m_abort_rescan) {
        throw RpcErrorObject(RPC_MISC_ERROR, "Rescan aborted by user.");
    }
    // A result later than the requested start means the earlier part was not fully covered. With
    // start_time 0, as the callers here pass, a result of 0 is a full scan and anything above it
    // is reported as incomplete.
    if (scanned_time > start_time) {
        throw RpcErrorObject(RPC_WALLET_ERROR,
                             "Rescan was unable to fully rescan the blockchain. Some transactions may be missing.");
    }
}

namespace {

//! Where a script sits when it is matched against the solving data of a request.
enum class ScriptNesting { TOP, P2SH, P2WSH };

// What is known about solving the outputs of one request. ProcessScriptRequest fills it through
// MatchScriptWithSolvingData, ProcessDescriptorRequest from the expanded descriptor, and
// ImportOneRequest passes the scripts and origins on to the wallet. A fresh object is needed for
// each request, because matching consumes the provided scripts and adds to the sets.
struct ImportSolvingData {
    //! Taken out by the script that uses it; present after matching only if nothing did.
    std::optional<CScript> provided_redeem_script;
    // Follows the same take-out rule as the redeem script; a value left after a successful match
    // produces the "Ignoring witnessscript" warning.
    std::optional<CScript> provided_witness_script;
    // Scripts to hand to ImportRedeemScripts. For a script request these are the matched redeem
    // and witness scripts, plus a witness program that stands at the top level; for a descriptor
    // they are the scripts its expansion yields.
    std::set<CScript> solving_scripts;
    //! true: the script holds the key's hash, so the key is needed to solve it.
    std::map<CKeyID, bool> key_use;
    // Filled by descriptor requests alone. Its key ids also count towards whether all private keys
    // were provided.
    std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>> origin_map;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A single RIPEMD160 pass with no SHA256 before it, unlike Hash160. It lets a 32-byte witness
// script hash, which is already a SHA256, be compared with the Hash160 of a script.
uint160 Ripemd160(Span<const unsigned char> data)
{
    uint160 out;
    CDigestRIPEMD160().Write(data.data(), data.size()).Finish(out.begin());
    return out;
}

/** Records which keys and scripts the script uses; an error text when it cannot be solved, empty otherwise. */
std::string MatchScriptWithSolvingData(const CScript& script, ImportSolvingData& data, ScriptNesting nesting)
{
    // The data pushes ClassifyScript pulls out of the script; what each element means depends on
    // the type returned, so the cases below read them differently.
    std::vector<std::vector<unsigned char>> solutions;
    switch (ClassifyScript(script, solutions)) {
    case TxoutType::PUBKEY:
        // The script contains the whole public key, so the key is noted as used but not as
        // required from the request. An entry already present is left as it is by emplace.
        data.key_use.emplace(CPubKey(solutions[0]).GetID(), false);
        return "";
    case TxoutType::PUBKEYHASH:
        // Only the hash is in the script, so the public key has to come from the request, either
        // directly or derived from a private key. The assignment also raises an existing false to
        // true.
        data.key_use[CKeyID(uint160(solutions[0]))] = true;
        return "";
    case TxoutType::SCRIPTHASH: {
        // Nesting that can never be valid throws, which fails the whole entry. The texts returned
        // elsewhere in this function are milder: the caller then imports the output as
        // non-solvable and adds a warning.
        if (nesting == ScriptNesting::P2SH) {
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2SH inside another P2SH");
        }
        if (nesting == ScriptNesting::P2WSH) {
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2SH inside a P2WSH");
        }
        std::optional<CScript> redeem;
        // Swapping with an empty optional takes the script out of the request data. That is how
        // the caller later tells a script that was used from one that nothing asked for.
        redeem.swap(data.provided_redeem_script);
        if (!redeem) return "missing redeemscript";
        if (!(ScriptHashOf(*redeem) == ScriptHash(uint160(solutions[0])))) {
            return "redeemScript does not match the scriptPubKey";
        }
        data.solving_scripts.insert(*redeem);
        // The redeem script is now matched in its own right, so its keys land in the same key_use
        // map. Since P2SH is refused inside P2SH or P2WSH, and P2WSH inside P2WSH, the deepest
        // chain is P2SH, then P2WSH, then a plain script, and the recursion ends.
        return MatchScriptWithSolvingData(*redeem, data, ScriptNesting::P2SH);
    }
    case TxoutType::MULTISIG:
        // The first and last elements are the two counts of the multisig and the keys lie between
        // them. A 2-of-3 gives five elements, {2, key, key, key, 3}, so i runs over 1, 2 and 3.
        for (size_t i = 1; i + 1 < solutions.size(); ++i) {
            data.key_use.emplace(CPubKey(solutions[i]).GetID(), false);
        }
        return "";
    case TxoutType::NULL_DATA:
        return "unspendable script";
    case TxoutType::WITNESS_V0_SCRIPTHASH: {
        if (nesting == ScriptNesting::P2WSH) {
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2WSH inside another P2WSH");
        }
        // The program in the script is SHA256 of the witness script. Applying RIPEMD160 to it
        // gives the same value as Hash160 of the right witness script, so the test below is an
        // equality of 20-byte hashes.
        const uint160 expected = Ripemd160(solutions[0]);
        std::optional<CScript> witness;
        witness.swap(data.provided_witness_script);
        if (!witness) return "missing witnessscript";
        if (Hash160(*witness) != expected) return "witnessScript does not match the scriptPubKey or redeemScript";
        // At the top level nothing else has recorded the witness program itself. Under P2SH the
        // program is the redeem script, which the SCRIPTHASH case has already inserted before
        // recursing.
        if (nesting == ScriptNesting::TOP) data.solving_scripts.insert(script);
        data.solving_scripts.insert(*witness);
        return MatchScriptWithSolvingData(*witness, data, ScriptNesting::P2WSH);
    }
    case TxoutType::WITNESS_V0_KEYHASH:
        if (nesting == ScriptNesting::P2WSH) {
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2WPKH inside P2WSH");
        }
        // A P2WPKH program is the hash of a key, so as with P2PKH the full public key must be
        // supplied from outside the script.
        data.key_use[CKeyID(uint160(solutions[0]))] = true;
        if (nesting == ScriptNesting::TOP) data.solving_scripts.insert(script);
        return "";
    // These types fall through to the generic text below. The request does not fail for it: the
    // output can still be watched, just without solving data.
    case TxoutType::NONSTANDARD:
    case TxoutType::WITNESS_V1_TAPROOT:
    case TxoutType::WITNESS_MWEB_PEGIN:
    case TxoutType::WITNESS_MWEB_HOGADDR:
    case TxoutType::WITNESS_UNKNOWN:
        break;
    }
    return "unrecognized script";
}

const char* const WARN_MISSING_KEYS =
    "Some private keys are missing, outputs will be considered watchonly. If this is intentional, specify the watchonly flag.";
const char* const WARN_ALL_KEYS =
    "All private keys are provided, outputs will be considered spendable. If this is intentional, do not specify the watchonly flag.";

// An absent key reads as false. A key that is present must hold a real boolean: a null, a number
// or a string makes get_bool throw, which fails the entry.
bool BoolKey(const UniValue& request, const std::string& key)
{
    return request.exists(key) ? request[key].get_bool() : false;
}

/** A public key from hex text: the first byte fixes the length; invalid otherwise. */
CPubKey PubKeyFromHexText(const std::string& text)
{
    const std::vector<unsigned char> bytes = DecodeHexString(text);
    return CPubKey(Span<const unsigned char>(bytes));
}

// Reads an entry that names its output by script or address. It collects everything the entry
// supplies, matches the script against it, and then drops whatever the script did not use, with a
// warning for each item. Malformed input throws; data that cannot solve the script does not, but
// clears the collected keys and scripts so that the output is imported as watched only. The
// reference parameters must be empty on entry, and the warnings are the return value.
UniValue ProcessScriptRequest(ImportSolvingData& data, std::map<CKeyID, CPubKey>& public_keys,
                              std::map<CKeyID, CKey>& private_keys, std::set<DestinationAddr>& output_addresses,
                              bool& solving_data_given, const UniValue& request, std::vector<CKeyID>& public_key_order)
{
    UniValue warnings(UniValue::VARR);

    const UniValue& spk = request["scriptPubKey"];
    // A string is taken as a hex script and an object as {"address": ...}; no other form is
    // accepted.
    const bool is_script = spk.isStr();
    if (!is_script && !(spk.isObject() && spk.exists("address"))) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "scriptPubKey must be string with script or JSON with address string");
    }
    const std::string output = is_script ? spk.get_str() : spk["address"].get_str();

    const std::string redeem_text = request.exists("redeemscript") ? request["redeemscript"].get_str() : "";
    const std::string witness_text = request.exists("witnessscript") ? request["witnessscript"].get_str() : "";
    const UniValue pubkeys = request.exists("pubkeys") ? request["pubkeys"].get_array() : UniValue(UniValue::VARR);
    const UniValue keys = request.exists("keys") ? request["keys"].get_array() : UniValue(UniValue::VARR);
    const bool internal = BoolKey(request, "internal");
    const bool watchonly = BoolKey(request, "watchonly");

    // A script or address stands for exactly one output, so there is nothing for a range to run
    // over.
    if (request.exists("range")) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Range should not be specified for a non-descriptor import");
    }

    CScript script;
    if (!is_script) {
        const CTxDestination dest = StringToDestination(output);
        // A stealth address has no output script to watch.
        if (!IsValidDestination(dest) || std::holds_alternative<StealthAddress>(dest)) {
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address " + Quoted(output));
        }
        script = ScriptForDestination(dest);
    } else {
        if (!IsHexString(output)) {
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid scriptPubKey " + Quoted(output));
        }
        const std::vector<unsigned char> bytes = DecodeHexString(output);
        script = CScript(bytes.begin(), bytes.end());
        CTxDestination dest;
        // A script without an address form is accepted only when the caller marks it internal.
        // Since ImportOneRequest refuses a label on internal entries, such a script can never
        // carry one.
        if (!DestinationFromScript(script, dest) && !internal) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Internal must be set to true for nonstandard scriptPubKey imports.");
        }
    }
    output_addresses.insert(DestinationAddr(script));

    if (!redeem_text.empty()) {
        if (!IsHexString(redeem_text)) {
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid redeem script " + Quoted(redeem_text) + ": must be hex string");
        }
        const std::vector<unsigned char> bytes = DecodeHexString(redeem_text);
        data.provided_redeem_script = CScript(bytes.begin(), bytes.end());
    }
    if (!witness_text.empty()) {
        if (!IsHexString(witness_text)) {
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid witness script " + Quoted(witness_text) + ": must be hex string");
        }
        const std::vector<unsigned char> bytes = DecodeHexString(witness_text);
        data.provided_witness_script = CScript(bytes.begin(), bytes.end());
    }
    for (size_t i = 0; i < pubkeys.size(); ++i) {
        const std::string& text = pubkeys[i].get_str();
        if (!IsHexString(text)) {
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey " + Quoted(text) + " must be a hex string");
        }
        const CPubKey pubkey = PubKeyFromHexText(text);
        // The length and first byte alone do not make a usable key, so the full check on the curve
        // point is made before the key is stored.
        if (!pubkey.IsFullyValid()) {
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey " + Quoted(text) + " is not a valid public key");
        }
        // A pubkey listed twice is kept once in the map but its id is appended to the order twice.
        // The order list is also not trimmed when keys are dropped from the map further down, so
        // it may name ids that public_keys no longer holds.
        public_keys.emplace(pubkey.GetID(), pubkey);
        public_key_order.push_back(pubkey.GetID());
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        const CKey key = ParseSecretString(keys[i].get_str());
        if (!key.IsValid()) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key encoding");
        const CKeyID id = key.GetPubKey().GetID();
        // A key given in both lists is kept as a private key alone, since the public key follows
        // from it. This depends on the pubkeys loop having run first; the other way round the
        // public copy would stay.
        public_keys.erase(id);
        private_keys.emplace(id, key);
    }

    // This must be worked out before matching, because MatchScriptWithSolvingData takes the
    // provided scripts out of data and a used script would then look as if it had never been
    // given.
    solving_data_given = data.provided_redeem_script || data.provided_witness_script || !public_keys.empty() ||
                         !private_keys.empty();
    // With nothing but an output given, the caller plainly wants to watch it, so it returns
    // without matching and without any warning.
    if (!solving_data_given) return warnings;

    // The error is held back for now, so that the warnings about private keys come before the one
    // about solvability.
    std::string error = MatchScriptWithSolvingData(script, data, ScriptNesting::TOP);

    bool spendable = true;
    // Every key the script uses has to be there, not just enough of them to sign. A 2-of-3
    // multisig with two private keys puts three ids in key_use, finds one missing, and counts as
    // not spendable.
    for (const auto& [id, needed] : data.key_use) {
        if (!private_keys.count(id)) {
            spendable = false;
            break;
        }
    }
    if (!watchonly && !spendable) warnings.push_back(WARN_MISSING_KEYS);
    if (watchonly && spendable) warnings.push_back(WARN_ALL_KEYS);

    if (error.empty()) {
        for (const auto& [id, needed] : data.key_use) {
            // Only keys known by hash can be lacking here. For P2PKH the script holds 20 bytes, so
            // without the public or private key it cannot be solved; for a bare public key or a
            // multisig the key is in the script and nothing more is required.
            if (needed && !public_keys.count(id) && !private_keys.count(id)) {
                error = "some required keys are missing";
                break;
            }
        }
    }

    if (!error.empty()) {
        warnings.push_back("Importing as non-solvable: " + error +
                           ". If this is intentional, don't provide any keys, pubkeys, witnessscript, or redeemscript.");
        // Everything supplied is discarded together, so the output goes in as a plain watched
        // script and no key or script that failed to match reaches the wallet. The cleared flag is
        // what ImportOutputScripts later receives as have_solving_data.
        data = ImportSolvingData();
        public_keys.clear();
        private_keys.clear();
        solving_data_given = false;
        return warnings;
    }

    // Matching empties each slot it uses, so a script still present was never called for. With a
    // P2PKH output, for example, a supplied redeemscript remains here and is reported.
    if (data.provided_redeem_script) warnings.push_back("Ignoring redeemscript as this is not a P2SH script.");
    if (data.provided_witness_script) warnings.push_back("Ignoring witnessscript as this is not a (P2SH-)P2WSH script.");
    // The iterator advances either by ++ or through the return value of erase, because erasing
    // invalidates the element it pointed to.
    for (auto it = private_keys.begin(); it != private_keys.end();) {
        if (data.key_use.count(it->first)) {
            ++it;
            continue;
        }
        warnings.push_back("Ignoring irrelevant private key.");
        it = private_keys.erase(it);
    }
    for (auto it = public_keys.begin(); it != public_keys.end();) {
        const auto use = data.key_use.find(it->first);
        // Public keys are kept only where the script holds a hash. One that the script already
        // spells out, as in a multisig, adds nothing and is dropped just like an unrelated one.
        if (use != data.key_use.end() && use->second) {
            ++it;
            continue;
        }
        // The text quoted is the hex of the key id, the map's key, and not the pubkey string the
        // request contained.
        warnings.push_back("Ignoring public key " + Quoted(BytesToHex(Span<const unsigned char>(it->first.begin(), it->first.size()))) +
                           " as it doesn't appear inside P2PKH or P2WPKH.");
        it = public_keys.erase(it);
    }
    return warnings;
}

// Reads an entry given as a descriptor. The descriptor is expanded at each position of its range,
// and the outputs, keys, scripts and origins of all positions are merged into the reference
// parameters. Unlike a script request, public keys stay in public_keys even when their private key
// is known, because that map is what the extra "keys" are checked against.
UniValue ProcessDescriptorRequest(ImportSolvingData& data, std::map<CKeyID, CPubKey>& public_keys,
                                  std::map<CKeyID, CKey>& private_keys, std::set<DestinationAddr>& output_addresses,
                                  bool& solving_data_given, const UniValue& request, std::vector<CKeyID>& public_key_order)
{
    UniValue warnings(UniValue::VARR);

    // Receives the private keys written inside the descriptor text; both expansion calls below
    // draw on it.
    FlatSigningProvider written_keys;
    std::string error;
    const std::unique_ptr<Descriptor> desc =
        ParseDescriptorString(request["desc"].get_str(), written_keys, error, /*require_checksum=*/true);
    if (!desc) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, error);

    solving_data_given = desc->CanSolve();
    const bool watchonly = BoolKey(request, "watchonly");

    // A descriptor without a range keeps begin and end at 0, so the loop below runs exactly once,
    // at position 0.
    int64_t begin{0};
    int64_t end{0};
    if (!desc->IsRanged() && request.exists("range")) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Range should not be specified for an un-ranged descriptor");
    }
    if (desc->IsRanged()) {
        if (!request.exists("range")) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Descriptor is ranged, please specify the range");
        }
        // Both ends are included: a range of [5,7] expands positions 5, 6 and 7.
        std::tie(begin, end) = DescriptorRangeFromValue(request["range"]);
    }

    const UniValue keys = request.exists("keys") ? request["keys"].get_array() : UniValue(UniValue::VARR);

    // The counter is 64 bits wide, so the inclusive test still ends when end is the largest value
    // an int can hold.
    for (int64_t i = begin; i <= end; ++i) {
        FlatSigningProvider out;
        std::vector<DestinationAddr> outputs;
        desc->ExpandOutputs(static_cast<int>(i), written_keys, outputs, out);
        output_addresses.insert(outputs.begin(), outputs.end());
        // Keeps the keys in order of position. The public_keys map sorts by key id and would lose
        // that order, which matters when the keys go to the keypool.
        for (const auto& [id, pubkey] : out.pubkeys) public_key_order.push_back(id);
        for (const auto& [id, script] : out.scripts) data.solving_scripts.insert(script);
        desc->ExpandPrivateKeys(static_cast<int>(i), written_keys, out);
        // Inserting leaves entries already present unchanged, so a key that appears at several
        // positions is held once in the map, although its id is repeated in the order list.
        public_keys.insert(out.pubkeys.begin(), out.pubkeys.end());
        private_keys.insert(out.keys.begin(), out.keys.end());
        data.origin_map.insert(out.origins.begin(), out.origins.end());
    }

    for (size_t i = 0; i < keys.size(); ++i) {
        const CKey key = ParseSecretString(keys[i].get_str());
        if (!key.IsValid()) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key encoding");
        const CKeyID id = key.GetPubKey().GetID();
        // A private key is accepted only if its public key came out of the expansion, so this loop
        // has to follow the one above. Others are skipped with a warning rather than failing the
        // entry.
        if (!public_keys.count(id)) {
            warnings.push_back("Ignoring irrelevant private key.");
        } else {
            private_keys.emplace(id, key);
        }
    }

    bool spendable = true;
    for (const auto& [id, pubkey] : public_keys) spendable = spendable && private_keys.count(id) > 0;
    // Key ids known from origin data need a private key as well; one missing id in either map is
    // enough to make the import watch-only.
    for (const auto& [id, origin] : data.origin_map) spendable = spendable && private_keys.count(id) > 0;
    if (!watchonly && !spendable) warnings.push_back(WARN_MISSING_KEYS);
    if (watchonly && spendable) warnings.push_back(WARN_ALL_KEYS);
    return warnings;
}

// Gives the text that identifies an output in an error message. An MWEB address has no script to
// print, so it is shown in its address form, and any other output as the hex of its script.
std::string OutputText(const DestinationAddr& address)
{
    if (address.IsMWEB()) return DestinationAddrToString(address);
    const CScript& script = address.GetScript();
    return BytesToHex(Span<const unsigned char>(script.data(), script.size()));
}

// Imports a single batch entry and reports the outcome as an object instead of letting an
// exception out, so that one bad entry does not stop the others. The input is parsed into local
// containers first, the refusals follow, and the wallet is changed last. The caller holds the
// wallet lock throughout and has already raised the timestamp to at least 1.
UniValue ImportOneRequest(CWallet& wallet, const UniValue& request, int64_t timestamp)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // Declared outside the try block so that warnings from the parsing step are still reported
    // when a later step throws. If the parsing itself throws, the assignment never happens and its
    // warnings are lost.
    UniValue warnings(UniValue::VARR);
    UniValue result(UniValue::VOBJ);
    try {
        const bool internal = BoolKey(request, "internal");
        if (internal && request.exists("label")) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Internal addresses should not have a label");
        }
        const std::string label = request.exists("label") ? request["label"].get_str() : "";
        const bool keypool = BoolKey(request, "keypool");
        const bool private_keys_disabled = wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
        // Keypool keys are given out as new receiving addresses. With private keys enabled that
        // could hand out an address the wallet is unable to spend from, so it is limited to
        // wallets that hold none.
        if (keypool && !private_keys_disabled) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Keys can only be imported to the keypool when private keys are disabled");
        }

        ImportSolvingData data;
        std::map<CKeyID, CPubKey> public_keys;
        std::map<CKeyID, CKey> private_keys;
        std::set<DestinationAddr> output_addresses;
        std::vector<CKeyID> public_key_order;
        bool solving_data_given{false};

        const bool has_script = request.exists("scriptPubKey");
        const bool has_desc = request.exists("desc");
        if (has_script && has_desc) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Both a descriptor and a scriptPubKey should not be provided.");
        }
        if (has_script) {
            warnings = ProcessScriptRequest(data, public_keys, private_keys, output_addresses, solving_data_given, request,
                                            public_key_order);
        } else if (has_desc) {
            warnings = ProcessDescriptorRequest(data, public_keys, private_keys, output_addresses, solving_data_given,
                                                request, public_key_order);
        } else {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Either a descriptor or scriptPubKey must be provided.");
        }

        // This is tested after parsing, so it also covers private keys written inside a
        // descriptor. Keys that were dropped as irrelevant do not count, because they are no
        // longer in the map.
        if (private_keys_disabled && !private_keys.empty()) {
            throw RpcErrorObject(RPC_WALLET_ERROR, "Cannot import private keys to a wallet with private keys disabled");
        }
        for (const DestinationAddr& address : output_addresses) {
            // Ownership is a set of flags and only the spendable one refuses the entry. An output
            // the wallet merely watches passes, which allows its private key to be added later.
            // The whole set is checked before the first import below, so a conflict on the last
            // address leaves the earlier ones unimported too.
            if (wallet.OwnershipOfAddress(address) & OWN_SPENDABLE) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "The wallet already contains the private key for this address or script (" +
                                                           Quoted(OutputText(address)) + ")");
            }
        }

        // Amounts cached earlier were computed before these outputs counted as the wallet's, so
        // they have to be worked out again after the import.
        wallet.ClearTxAmountCaches();
        // Scripts and keys go in ahead of the output scripts, so the solving data is already in
        // place when ImportOutputScripts is told whether there is any.
        if (!wallet.ImportRedeemScripts(data.solving_scripts, timestamp)) {
            throw RpcErrorObject(RPC_WALLET_ERROR, "Error adding script to wallet");
        }
        if (!wallet.ImportPrivateKeys(private_keys, timestamp)) {
            throw RpcErrorObject(RPC_WALLET_ERROR, "Error adding key to wallet");
        }
        if (!wallet.ImportPublicKeys(public_key_order, public_keys, data.origin_map, keypool, internal, timestamp)) {
            throw RpcErrorObject(RPC_WALLET_ERROR, "Error adding address to wallet");
        }
        // The label is withheld for internal entries, which are treated as change and not as
        // receiving addresses.
        if (!wallet.ImportOutputScripts(label, output_addresses, solving_data_given, /*apply_label=*/!internal, timestamp)) {
            throw RpcErrorObject(RPC_WALLET_ERROR, "Error adding address to wallet");
        }
        result.pushKV("success", UniValue(true));
    } catch (const UniValue& e) {
        // RPC error objects are themselves UniValue, so the throws above arrive here and are
        // passed to the caller unaltered.
        result.pushKV("success", UniValue(false));
        result.pushKV("error", e);
    } catch (...) {
        // Anything else ends here, such as the exception UniValue raises when get_str or get_bool
        // meets a value of another type. The text is therefore generic, even when the field was
        // present but of the wrong type.
        result.pushKV("success", UniValue(false));
        result.pushKV("error", RpcErrorObject(RPC_MISC_ERROR, "Missing required fields"));
    }
    if (!warnings.empty()) result.pushKV("warnings", warnings);
    return result;
}

// Must keep exactly one %s, which LongRescanNote fills with the kind of item. Being a run-time
// string, a mismatch would show up only when the help text is built.
const std::string RESCAN_NOTE_TAIL =
    "may report the imported %s exists but related transactions are still missing, leading to temporarily incorrect/bogus "
    "balances and unspent outputs until rescan completes.\n";

std::string LongRescanNote(const std::string& what)
{
    return "\nNote: This call can take over an hour to complete if rescan is true, during that time, other rpc calls\n" +
           strprintf(RESCAN_NOTE_TAIL, what);
}

const std::string PROGRESS_NOTE = "Note: Use \"getwalletinfo\" to query the scanning progress.\n";

/** The "rescan" choice of an importmulti call: its options' "rescan", true when absent. */
bool ImportMultiRescanChoice(const JSONRPCRequest& main_request)
{
    if (main_request.m_params.size() > 1 && main_request.m_params[1].exists("rescan")) {
        return main_request.m_params[1]["rescan"].get_bool();
    }
    return true;
}

/** What the imports of one importmulti call leave for its rescan: a result per entry and where the scan starts. */
struct ImportMultiPass {
    // Holds one result per request, in the same order; ImportMultiRescan pairs the two lists by
    // index.
    UniValue response{UniValue::VARR};
    int64_t lowest{0}; //!< the earliest timestamp to rescan from
    int64_t now{0};    //!< the tip's median time past, which "now" stands for
    // Set only when a rescan was asked for and at least one entry succeeded; otherwise there is
    // nothing new to look for.
    bool run_scan{false};
};

/**
 * Imports every entry under the wallet lock, its records made durable
 * together. A bad timestamp anywhere refuses the whole call before anything
 * is imported; a failed entry is reported in its result and the others go on.
 */
ImportMultiPass ImportMultiEntries(CWallet& wallet, const UniValue& requests, bool rescan)
{
    ImportMultiPass pass;
    // Held until this function returns, so the caller starts the rescan without it.
    LOCK(wallet.m_wallet_mutex);
    RequireUnlockedWallet(wallet);
    // Seeds the scan start with the block time of the wallet's last block, so that entries can
    // only move it earlier. With a tip time of 2000 and entries at 1500 and 1800, the scan starts
    // from 1500.
    CHECK_NONFATAL(wallet.chain().findBlock(wallet.GetLastBlockHash(), interfaces::FoundBlock().time(pass.lowest).mtpTime(pass.now)));
    // The values are thrown away: this pass exists to let a bad timestamp throw while nothing has
    // been imported yet. The second pass uses the same pass.now and so reads the same times.
    for (const UniValue& request : requests.getValues()) ImportTimestampFromRequest(request, pass.now);
    // Every entry's records become durable together, with one sync for the call.
    DurableRun run(wallet.WalletDatabaseRef());
    for (const UniValue& request : requests.getValues()) {
        // A timestamp of 0, which asks for the whole chain, is stored as 1, the same value the
        // single-item commands use for a key of unknown age.
        const int64_t timestamp = std::max<int64_t>(ImportTimestampFromRequest(request, pass.now), 1);
        const UniValue result = ImportOneRequest(wallet, request, timestamp);
        pass.response.push_back(result);
        if (rescan) {
            if (result["success"].get_bool()) pass.run_scan = true;
            // An entry that failed still moves the start back, but cannot cause a rescan by
            // itself, since run_scan needs a success.
            if (timestamp < pass.lowest) pass.lowest = timestamp;
        }
    }
    // The results are handed back only once the writes are known to be durable. If that fails the
    // whole call throws, so no entry is reported as a success.
    if (!run.End()) throw RpcErrorObject(RPC_WALLET_ERROR, "Error writing the imports to the wallet file");
    return pass;
}

/** The result that replaces a successful entry whose keys are older than the blocks the rescan could read. */
UniValue RescanFailedForKey(int64_t timestamp, int64_t scanned)
{
    // Built from scratch, so the entry it replaces loses its warnings as well as its success. The
    // block time in the message is scanned less the window and one second: a scanned value of
    // 1600007201 is reported as time 1600000000, within 7200 seconds of key creation.
    UniValue failed(UniValue::VOBJ);
    failed.pushKV("success", UniValue(false));
    failed.pushKV("error",
                  RpcErrorObject(RPC_MISC_ERROR,
                                 strprintf("Rescan failed for key with creation timestamp %d. There was an error reading a "
                                           "block from time %d, which is after or within %d seconds of key creation, and "
                                           "could contain transactions pertaining to the key. As a result, transactions "
                                           "and coins using this key may not appear in the wallet. This error could be "
                                           "caused by pruning or data corruption (see vornd log for details) and could "
                                           "be dealt with by downloading and rescanning the relevant blocks (see -reindex "
                                           "and -rescan options).",
                                           timestamp, scanned - TIMESTAMP_WINDOW - 1, TIMESTAMP_WINDOW)));
    return failed;
}

/**
 * Rescans from the pass's earliest timestamp and returns the reply: the
 * pass's results, with each successful entry older than where the scan
 * stopped reading turned into a rescan failure. Throws when the rescan was aborted.
 */
UniValue ImportMultiRescan(CWallet& wallet, const UniValue& requests, const ImportMultiPass& pass, WalletRescanReserver& reserver)
{
    // Runs without the wallet lock, which is taken again only for the short step that follows. The
    // reserver, claimed before the import, keeps a second rescan out in the meantime.
    const int64_t scanned = wallet.RescanFromTime(pass.lowest, reserver, /*update=*/true);
    {
        LOCK(wallet.m_wallet_mutex);
        wallet.ReacceptWalletTransactions();
    }
    // Tested after the wallet's transactions have been resubmitted, so that step also takes place
    // when the scan was aborted.
    if (wallet.m_abort_rescan) throw RpcErrorObject(RPC_MISC_ERROR, "Rescan aborted by user.");
    // The scan reached back to the requested start, so the results stand as they are.
    if (scanned <= pass.lowest) return pass.response;
    const std::vector<UniValue>& results = pass.response.getValues();
    UniValue rewritten(UniValue::VARR);
    for (size_t i = 0; i < requests.size(); ++i) {
        // Read again with the same "now" that the import used; a fresh value could differ and
        // compare wrongly with where the scan stopped.
        const int64_t timestamp = ImportTimestampFromRequest(requests[i], pass.now);
        // With scanned at 1000 and entries at 500, 1000 and 1500, only the first becomes a rescan
        // failure. An entry that already carries an error keeps it, because its own cause says
        // more.
        if (timestamp < scanned && !results.at(i).exists("error")) {
            rewritten.push_back(RescanFailedForKey(timestamp, scanned));
        } else {
            rewritten.push_back(results.at(i));
        }
    }
    return rewritten;
}

// The batch import. Entries are imported together under one lock, then a single rescan from the
// earliest timestamp serves them all, which is why the help of the single-item commands points
// here for more than one item.
RPCHelpMan importmulti()
{
    return RPCHelpMan{
        "importmulti",
        "\nImport addresses/scripts (with private or public keys, redeem script (P2SH)), optionally rescanning the "
        "blockchain from the earliest creation time of the imported scripts. Requires a new wallet backup.\n"
        "If an address/script is imported without all of the private keys required to spend from that address, it "
        "will be watchonly. The 'watchonly' option must be set to true in this case or a warning will be returned.\n"
        "Conversely, if all the private keys are provided and the address/script is spendable, the watchonly option "
        "must be set to false, or a warning will be returned.\n"
        "\nNote: This call can take over an hour to complete if rescan is true, during that time, other rpc calls\n"
        "may report that the imported keys, addresses or scripts exist but related transactions are still missing.\n" +
            PROGRESS_NOTE,
        {
            {"requests", RPCArg::Type::ARR, RPCArg::Optional::REQUIRED, "Data to be imported",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OPTIONAL_UNMARKED, "",
                  {
                      {"desc", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_UNMARKED,
                       "Descriptor to import. If using descriptor, do not also provide address/scriptPubKey, scripts, or pubkeys"},
                      {"scriptPubKey", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED,
                       "Type of scriptPubKey (string for script, json for address). Should not be provided if using a descriptor",
                       "", {"\"<script>\" | { \"address\":\"<address>\" }", "string / json"}},
                      {"timestamp", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED,
                       "Creation time of the key expressed in " + EPOCH_TIME_TEXT + ",\n"
                       "                                                              or the string \"now\" to substitute the current synced blockchain time. The timestamp of the oldest\n"
                       "                                                              key will determine how far back blockchain rescans need to begin for missing wallet transactions.\n"
                       "                                                              \"now\" can be specified to bypass scanning, for keys which are known to never have been used, and\n"
                       "                                                              0 can be specified to scan the entire blockchain. Blocks up to 2 hours before the earliest key\n"
                       "                                                              creation time of all keys being imported by the importmulti call will be scanned.",
                       "", {"timestamp | \"now\"", "integer / string"}},
                      {"redeemscript", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_UNMARKED,
                       "Allowed only if the scriptPubKey is a P2SH or P2SH-P2WSH address/scriptPubKey"},
                      {"witnessscript", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_UNMARKED,
                       "Allowed only if the scriptPubKey is a P2SH-P2WSH or P2WSH address/scriptPubKey"},
                      {"pubkeys", RPCArg::Type::ARR, std::string("empty array"),
                       "Array of strings giving pubkeys to import. They must occur in P2PKH or P2WPKH scripts. They are not "
                       "required when the private key is also provided (see the \"keys\" argument).",
                       {
                           {"pubKey", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_UNMARKED, ""},
                       }},
                      {"keys", RPCArg::Type::ARR, std::string("empty array"),
                       "Array of strings giving private keys to import. The corresponding public keys must occur in the "
                       "output or redeemscript.",
                       {
                           {"key", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_UNMARKED, ""},
                       }},
                      {"range", RPCArg::Type::INDEX_RANGE, RPCArg::Optional::OPTIONAL_UNMARKED,
                       "If a ranged descriptor is used, this specifies the end or the range (in the form [begin,end]) to import"},
                      {"internal", RPCArg::Type::BOOLEAN, std::string("false"),
                       "Stating whether matching outputs should be treated as not incoming payments (also known as change)"},
                      {"watchonly", RPCArg::Type::BOOLEAN, std::string("false"),
                       "Stating whether matching outputs should be considered watchonly."},
                      {"label", RPCArg::Type::TEXT, std::string("''"),
                       "Label to assign to the address, only allowed with internal=false"},
                      {"keypool", RPCArg::Type::BOOLEAN, std::string("false"),
                       "Stating whether imported public keys should be added to the keypool for when users request new "
                       "addresses. Only allowed when wallet private keys are disabled"},
                  }},
             },
             "\"requests\""},
            {"options", RPCArg::Type::OBJ, RPCArg::Optional::OPTIONAL_MARKED, "",
             {
                 {"rescan", RPCArg::Type::BOOLEAN, std::string("true"), "Stating if should rescan the blockchain after all imports"},
             },
             "\"options\""},
        },
        RPCResult{RPCResult::Type::ARR, "", "Response is an array with the same size as the input that has the execution result",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::BOOLEAN, "success", ""},
                           {RPCResult::Type::ARR, "warnings", /*optional=*/true, "",
                            {
                                {RPCResult::Type::TEXT, "", ""},
                            }},
                           {RPCResult::Type::OBJ, "error", /*optional=*/true, "",
                            {
                                {RPCResult::Type::ELIDED, "", "JSONRPC error"},
                            }},
                       }},
                  }},
        RPCExampleText{
            CliHelpExample("importmulti", "'[{ \"scriptPubKey\": { \"address\": \"<my address>\" }, \"timestamp\":1455191478 }, "
                                          "{ \"scriptPubKey\": { \"address\": \"<my 2nd address>\" }, \"label\": \"example 2\", \"timestamp\": 1455191480 }]'") +
            CliHelpExample("importmulti", "'[{ \"scriptPubKey\": { \"address\": \"<my address>\" }, \"timestamp\":1455191478 }]' '{ \"rescan\": false}'")},
        [](const RPCHelpMan&, const JSONRPCRequest& main_request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(main_request);
            CWallet& wallet = *pwallet;
            CheckParamTypes(main_request.m_params, {UniValue::VARR, UniValue::VOBJ});
            RequireLegacyScriptPubKeyMan(wallet, /*also_create=*/true);

            const UniValue& requests = main_request.m_params[0];
            const bool rescan = ImportMultiRescanChoice(main_request);

            // Lives in the handler's scope so that the slot is held from before the import until
            // the rescan has finished.
            WalletRescanReserver reserver(wallet);
            // Pruned nodes are not refused here, unlike in ReserveImportRescan: a batch may need
            // only recent blocks, and an entry too old for the blocks at hand is reported in its
            // own result.
            if (rescan && !reserver.reserve()) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
            }

            const ImportMultiPass pass = ImportMultiEntries(wallet, requests, rescan);
            if (rescan && pass.run_scan && !requests.empty()) return ImportMultiRescan(wallet, requests, pass, reserver);
            return pass.response;
        },
    };
}

/** Label, rescan and the rescan slot of a single import; the slot is taken only when rescanning. */
struct SingleImportArgs {
    std::string label;
    // Separates an explicit label, even an empty one, from none at all. importprivkey relies on it
    // to leave existing labels alone when the caller gave none.
    bool label_given{false};
    bool rescan{true};
};

// Reads the second and third parameters shared by the single-item commands, treating null the same
// as absent. It also claims the rescan slot as a side effect, so it must be called before the
// wallet is changed: it throws on a pruned node or while another rescan is running. With rescan
// set to false neither check applies.
SingleImportArgs ReadSingleImportArgs(CWallet& wallet, const JSONRPCRequest& request, WalletRescanReserver& reserver)
{
    SingleImportArgs args;
    if (request.m_params.size() > 1 && !request.m_params[1].isNull()) {
        args.label = request.m_params[1].get_str();
        args.label_given = true;
    }
    if (request.m_params.size() > 2 && !request.m_params[2].isNull()) args.rescan = request.m_params[2].get_bool();
    if (args.rescan) ReserveImportRescan(wallet, reserver);
    return args;
}

// Imports one private key and labels every address form of it. The age of the key is unknown, so a
// requested rescan covers the whole chain.
RPCHelpMan importprivkey()
{
    return RPCHelpMan{
        "importprivkey",
        "\nAdds a private key (as returned by dumpprivkey) to your wallet. Requires a new wallet backup.\n"
        "Hint: use importmulti to import more than one private key.\n" +
            LongRescanNote("key") + PROGRESS_NOTE,
        {
            {"privkey", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The private key (see dumpprivkey)"},
            {"label", RPCArg::Type::TEXT, std::string("current label if address exists, otherwise \"\""), "An optional label"},
            {"rescan", RPCArg::Type::BOOLEAN, std::string("true"), "Rescan the wallet for transactions"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{"\nDump a private key\n" + CliHelpExample("dumpprivkey", "\"myaddress\"") +
                       "\nImport the private key with rescan\n" + CliHelpExample("importprivkey", "\"mykey\"") +
                       "\nImport using a label and without rescan\n" + CliHelpExample("importprivkey", "\"mykey\" \"testing\" false") +
                       "\nImport using default blank label and without rescan\n" + CliHelpExample("importprivkey", "\"mykey\" \"\" false") +
                       "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("importprivkey", "\"mykey\", \"testing\", false")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "Cannot import private keys to a wallet with private keys disabled");
            }
            LegacyScriptPubKeyMan& spk_man = RequireLegacyScriptPubKeyMan(wallet, /*also_create=*/true);

            // Declared outside the locked block because the slot must still be held when the
            // rescan runs after it.
            WalletRescanReserver reserver(wallet);
            SingleImportArgs args;
            {
                LOCK(wallet.m_wallet_mutex);
                RequireUnlockedWallet(wallet);
                const std::string& key_text = request.m_params[0].get_str();
                args = ReadSingleImportArgs(wallet, request, reserver);

                const CKey key = ParseSecretString(key_text);
                if (!key.IsValid()) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key encoding");
                const CPubKey pubkey = key.GetPubKey();
                // Confirms that the derived public key really matches the private key before
                // either is used for addresses; a mismatch would be an internal error and not bad
                // input.
                CHECK_NONFATAL(key.VerifyPubKey(pubkey));
                const CKeyID id = pubkey.GetID();

                wallet.ClearTxAmountCaches();
                // One key can be paid through several address types, and the sender's choice is
                // unknown, so each form gets an address book entry.
                for (const CTxDestination& dest : DestinationsForKeyAllTypes(pubkey, spk_man.CurrentScanSecret())) {
                    // An explicit label overwrites whatever is there. Without one, known addresses
                    // keep their label and only new ones are added, with the default label.
                    if (args.label_given || !wallet.LookupAddressBook(dest, /*allow_change=*/false)) {
                        // A failed write fails the run of the call, answered at its end.
                        util::IgnoreResult(wallet.SetAddressBookEntry(dest, args.label, "receive"));
                    }
                }
                if (!wallet.ImportPrivateKeys({{id, key}}, 1)) {
                    throw RpcErrorObject(RPC_WALLET_ERROR, "Error adding key to wallet");
                }
                // Witness outputs require compressed keys, so the P2WPKH script is added for those
                // alone. Knowing that script is what allows a P2SH output wrapping it to be
                // recognised.
                if (pubkey.IsCompressed()) {
                    wallet.ImportRedeemScripts({ScriptForDestination(WitnessV0KeyHash(id))}, 0);
                }
            }
            // Outside the locked block, so other calls can use the wallet during a scan that may
            // take very long.
            if (args.rescan) RunImportRescan(wallet, reserver, 0, /*update=*/true);
            return NullUniValue;
        },
    };
}

// Watches one output, given as an address or a hex script, without any key. No solving data is
// claimed for it, so the wallet can see payments to it but not how to spend them.
RPCHelpMan importaddress()
{
    return RPCHelpMan{
        "importaddress",
        "\nAdds an address or script (in hex) that can be watched as if it were in your wallet but cannot be used to "
        "spend. Requires a new wallet backup.\n" +
            LongRescanNote("address") +
            "If you have the full public key, you should call importpubkey instead of this.\n"
            "Hint: use importmulti to import more than one address.\n"
            "\nNote: If you import a non-standard raw script in hex form, outputs sending to it will be treated\n"
            "as change, and not show up in many RPCs.\n" +
            PROGRESS_NOTE,
        {
            {"address", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The Vorn address (or hex-encoded script)"},
            {"label", RPCArg::Type::TEXT, std::string("\"\""), "An optional label"},
            {"rescan", RPCArg::Type::BOOLEAN, std::string("true"), "Rescan the wallet for transactions"},
            {"p2sh", RPCArg::Type::BOOLEAN, std::string("false"), "Add the P2SH version of the script as well"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{"\nImport an address with rescan\n" + CliHelpExample("importaddress", "\"myaddress\"") +
                       "\nImport using a label without rescan\n" + CliHelpExample("importaddress", "\"myaddress\" \"testing\" false") +
                       "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("importaddress", "\"myaddress\", \"testing\", false")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            RequireLegacyScriptPubKeyMan(wallet, /*also_create=*/true);

            WalletRescanReserver reserver(wallet);
            const SingleImportArgs args = ReadSingleImportArgs(wallet, request, reserver);
            const bool p2sh = request.m_params.size() > 3 && !request.m_params[3].isNull() ? request.m_params[3].get_bool() : false;
            const std::string& text = request.m_params[0].get_str();
            {
                LOCK(wallet.m_wallet_mutex);
                const CTxDestination dest = StringToDestination(text);
                std::set<DestinationAddr> outputs;
                // The address reading is tried first, and hex is considered only for text that is
                // not a valid address.
                if (IsValidDestination(dest)) {
                    if (p2sh) {
                        // The P2SH form is built by hashing a script, and an address does not
                        // offer one for that purpose.
                        throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Cannot use the p2sh flag with an address - use a script instead");
                    }
                    wallet.ClearTxAmountCaches();
                    outputs.insert(DestinationAddr(dest));
                } else if (IsHexString(text)) {
                    const std::vector<unsigned char> bytes = DecodeHexString(text);
                    const CScript script(bytes.begin(), bytes.end());
                    // The script itself is stored in addition to the output, so that the P2SH
                    // version added below can be traced back to it.
                    if (!wallet.ImportRedeemScripts({script}, 0)) {
                        throw RpcErrorObject(RPC_WALLET_ERROR, "Error adding script to wallet");
                    }
                    outputs.insert(DestinationAddr(script));
                    // Both forms are then watched: payments straight to the script and payments to
                    // the hash of it.
                    if (p2sh) outputs.insert(DestinationAddr(ScriptForDestination(ScriptHashOf(script))));
                } else {
                    throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Vorn address or script");
                }
                if (!wallet.ImportOutputScripts(args.label, outputs, /*have_solving_data=*/false, /*apply_label=*/true, 1)) {
                    throw RpcErrorObject(RPC_WALLET_ERROR, "Error adding address to wallet");
                }
            }
            if (args.rescan) {
                RunImportRescan(wallet, reserver, 0, /*update=*/true);
                // The lock is taken only after the scan. RunImportRescan throws on an aborted or
                // incomplete scan, and this step is then skipped, whereas importmulti performs it
                // either way.
                LOCK(wallet.m_wallet_mutex);
                wallet.ReacceptWalletTransactions();
            }
            return NullUniValue;
        },
    };
}

// Watches every address form of one public key. It differs from importaddress in that the key is
// stored too, so its outputs count as solvable although they cannot be signed for.
RPCHelpMan importpubkey()
{
    return RPCHelpMan{
        "importpubkey",
        "\nAdds a public key (in hex) that can be watched as if it were in your wallet but cannot be used to spend. "
        "Requires a new wallet backup.\n"
        "Hint: use importmulti to import more than one public key.\n" +
            LongRescanNote("pubkey") + PROGRESS_NOTE,
        {
            {"pubkey", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The hex-encoded public key"},
            {"label", RPCArg::Type::TEXT, std::string("\"\""), "An optional label"},
            {"rescan", RPCArg::Type::BOOLEAN, std::string("true"), "Rescan the wallet for transactions"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{"\nImport a public key with rescan\n" + CliHelpExample("importpubkey", "\"mypubkey\"") +
                       "\nImport using a label without rescan\n" + CliHelpExample("importpubkey", "\"mypubkey\" \"testing\" false") +
                       "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("importpubkey", "\"mypubkey\", \"testing\", false")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            LegacyScriptPubKeyMan& spk_man = RequireLegacyScriptPubKeyMan(wallet, /*also_create=*/true);

            WalletRescanReserver reserver(wallet);
            // The slot is claimed before the key text is checked; both happen ahead of the first
            // change to the wallet.
            const SingleImportArgs args = ReadSingleImportArgs(wallet, request, reserver);
            const std::string& text = request.m_params[0].get_str();
            if (!IsHexString(text)) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey must be a hex string");
            const CPubKey pubkey = PubKeyFromHexText(text);
            if (!pubkey.IsFullyValid()) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey is not a valid public key");
            {
                LOCK(wallet.m_wallet_mutex);
                std::set<DestinationAddr> outputs;
                for (const CTxDestination& dest : DestinationsForKeyAllTypes(pubkey, spk_man.CurrentScanSecret())) {
                    outputs.insert(DestinationAddr(dest));
                }
                wallet.ClearTxAmountCaches();
                // Solving data is declared here because the public key itself follows in the next
                // import, within the same locked block, so no other holder of the lock sees the
                // outputs without the key.
                if (!wallet.ImportOutputScripts(args.label, outputs, /*have_solving_data=*/true, /*apply_label=*/true, 1)) {
                    throw RpcErrorObject(RPC_WALLET_ERROR, "Error adding address to wallet");
                }
                const CKeyID id = pubkey.GetID();
                // The key is kept out of the keypool, so the wallet will not give it out as a new
                // address of its own.
                if (!wallet.ImportPublicKeys({id}, {{id, pubkey}}, {}, /*add_keypool=*/false, /*internal=*/false, 1)) {
                    throw RpcErrorObject(RPC_WALLET_ERROR, "Error adding address to wallet");
                }
            }
            if (args.rescan) {
                RunImportRescan(wallet, reserver, 0, /*update=*/true);
                LOCK(wallet.m_wallet_mutex);
                wallet.ReacceptWalletTransactions();
            }
            return NullUniValue;
        },
    };
}

} // namespace

// Returns a view of a table that is built on the first call and lives until the program ends, so
// the span stays valid. A plain local vector would leave it dangling.
Span<const CRPCCommand> ImportRPCCommands()
{
    // The argument names stand in the order in which the handlers index m_params, for example
    // "p2sh" at index 3 of importaddress. Named arguments are placed by this order, so a change to
    // a handler's parameters has to be made here as well.
    static const std::vector<CRPCCommand> commands{
        {"wallet", "importaddress", &importaddress, {"address", "label", "rescan", "p2sh"}},
        {"wallet", "importmulti", &importmulti, {"requests", "options"}},
        {"wallet", "importprivkey", &importprivkey, {"privkey", "label", "rescan"}},
        {"wallet", "importpubkey", &importpubkey, {"pubkey", "label", "rescan"}},
    };
    return commands;
}

} // namespace wallet
