/*
 * Serves the wallet commands that list unspent coins, lock and unlock them, and abandon a
 * transaction. Listing collects the coins under the wallet lock and turns them into JSON one by
 * one, while a map local to the call keeps what coins on the same script have in common, so
 * addresses, labels, scripts and descriptors are worked out once per script. Locking checks the
 * whole request first and applies it in a second pass. Commands that depend on the chain state
 * wait for the wallet to catch up before they take its mutex, and hold that mutex until they
 * return.
 */
#include <wallet/rpc_coins.h>

#include <amount.h>
#include <core_io.h>
#include <crypto/ripemd160.h>
#include <key_io.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <sync.h>
#include <util/constants.h>
#include <util/json_move.h>
#include <util/strencodings.h>
#include <wallet/coincontrol.h>
#include <wallet/outputcoin.h>
#include <wallet/rpc_util.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <univalue.h>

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

using Type = RPCResult::Type;

// Used only in the help examples of the commands below.
const std::string EXAMPLE_TXID{"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0"};

//! The script a provider holds for a 32-byte witness program.
bool LookupWitnessScript(const SigningProvider& provider, const WitnessV0ScriptHash& program, CScript& script)
{
    // A witness program is the SHA256 of its script, while a script id is the RIPEMD160 of that
    // SHA256. Hashing the 32 program bytes once more therefore gives the 20-byte id under which
    // the provider files the script, without having the script itself.
    uint160 id;
    CDigestRIPEMD160().Write(program.begin(), 32).Finish(id.begin());
    return provider.LookupScript(ScriptId(id), script);
}

UniValue JsonText(const std::string& text) { return UniValue(UniValue::VSTR, text); }

/**
 * What the entries of the coins on one output script share, derived once per
 * listunspent call: the wallet lock is held throughout, so the keys, scripts
 * and address book it reads from stay as they are until the reply is built.
 * The parts that need the signing provider are derived the first time a coin
 * asks for them, so a call does the same lookups the per-coin form would.
 */
class ScriptFacts
{
public:
    // Derives what nearly every listed coin needs: the address, the label and the script as hex.
    // Work that involves the signing provider is left to the methods below.
    ScriptFacts(const CWallet& wallet, const CScript& script) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
        : m_addr{script}, is_p2sh{script.IsP2SHScript()}, is_p2wsh{script.IsP2WSHScript()}
    {
        AssertLockHeld(wallet.m_wallet_mutex);
        dest_valid = DestinationFromScript(script, dest);
        // A script without an address form leaves the address empty and the label unset.
        // UnspentEntry then omits both keys.
        if (dest_valid) {
            address = DestinationToString(dest);
            // With allow_change false, an address known to the wallet merely as change counts as
            // having no entry, so it gets no label.
            if (const AddressBookEntry* book = wallet.LookupAddressBook(dest, /*allow_change=*/false)) label = book->label;
        }
        script_hex = BytesToHex(script);
    }

    //! The provider of the script's solving data (null when the wallet has none).
    const SigningProvider* Provider(const CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
    {
        AssertLockHeld(wallet.m_wallet_mutex);
        // A separate flag records that the lookup took place, because a null provider is a valid
        // answer. Testing the pointer instead would repeat a fruitless lookup for every coin on
        // the script.
        if (!m_provider_looked_up) {
            m_provider = wallet.SolvingProviderForCoin(m_addr);
            m_provider_looked_up = true;
        }
        // Ownership stays with this object, so the pointer is good for as long as the map of the
        // call exists.
        return m_provider.get();
    }

    //! The descriptor text of the script, from a provider Provider() returned.
    const std::string& Descriptor(const SigningProvider& provider)
    {
        // The text is deduced from the provider of the first call and reused after that. This
        // holds because callers pass the one provider that this object keeps. The reference stays
        // valid since m_desc is not assigned again.
        if (!m_desc) m_desc = DeduceDescriptor(m_addr, provider)->ToDescriptorString();
        return *m_desc;
    }

    //! The redeem and witness scripts (hex, null where the provider has none) of a P2SH or P2WSH script, from a provider Provider() returned.
    void InnerScripts(const SigningProvider& provider, const std::string*& redeem_hex, const std::string*& witness_hex)
    {
        // Both results may be empty after a complete search, so this too needs a flag of its own
        // to tell "not searched" from "not found".
        if (!m_inner_looked_up) {
            LookUpInnerScripts(provider);
            m_inner_looked_up = true;
        }
        // The pointers lead into strings held by this object and are not copies. They survive
        // later insertions into the facts map, because std::map does not move its elements.
        redeem_hex = m_redeem_hex ? &*m_redeem_hex : nullptr;
        witness_hex = m_witness_hex ? &*m_witness_hex : nullptr;
    }

    // To be relied on only when dest_valid is true, which UnspentEntry tests before it compares it
    // with the address filter.
    CTxDestination dest;
    bool dest_valid;
    std::string address;
    // Unset means no address book entry, which differs from an entry whose label is the empty
    // string: the first leaves the key out of the reply, the second writes "".
    std::optional<std::string> label;
    std::string script_hex;

private:
    void LookUpInnerScripts(const SigningProvider& provider)
    {
        if (is_p2sh) {
            CScript redeem;
            // The destination of a P2SH script carries the hash of the redeem script, which is
            // also the id the provider looks it up by. If the provider lacks it, both results stay
            // empty, as the inner script cannot be known either.
            if (const auto* sh = std::get_if<ScriptHash>(&dest); sh && provider.LookupScript(ScriptId(sh->GetHash()), redeem)) {
                m_redeem_hex = BytesToHex(redeem);
                // Covers a witness script nested in P2SH. The redeem script is then itself a
                // 34-byte witness program: a version byte, a length byte and the 32-byte hash,
                // shown as 68 hex digits. The script that hash commits to needs a second lookup.
                if (redeem.IsP2WSHScript()) {
                    CTxDestination inner;
                    // A script that passed the P2WSH test has to give a witness script hash as its
                    // destination. A mismatch is an internal error that fails the request but
                    // leaves the node running.
                    CHECK_NONFATAL(DestinationFromScript(redeem, inner));
                    const auto* wsh = std::get_if<WitnessV0ScriptHash>(&inner);
                    CHECK_NONFATAL(wsh != nullptr);
                    CScript witness;
                    // Not finding the witness script is no error; the entry then shows the redeem
                    // script alone.
                    if (LookupWitnessScript(provider, *wsh, witness)) m_witness_hex = BytesToHex(witness);
                }
            }
        } else if (is_p2wsh) {
            // Native P2WSH has no redeem script, so m_redeem_hex stays unset and a single lookup
            // is enough.
            if (const auto* wsh = std::get_if<WitnessV0ScriptHash>(&dest)) {
                CScript witness;
                if (LookupWitnessScript(provider, *wsh, witness)) m_witness_hex = BytesToHex(witness);
            }
        }
    }

    // The script in the form that both the provider lookup and the descriptor deduction take.
    const DestinationAddr m_addr;
    bool m_provider_looked_up{false};
    // Null either before the lookup or when the wallet has no solving data; m_provider_looked_up
    // tells the two apart.
    std::unique_ptr<SigningProvider> m_provider;
    std::optional<std::string> m_desc;
    bool m_inner_looked_up{false};
    std::optional<std::string> m_redeem_hex;
    std::optional<std::string> m_witness_hex;

public:
    // Taken from the script and not from dest, so they hold even if no destination could be
    // derived. UnspentEntry reads them to decide whether inner scripts are worth looking for.
    const bool is_p2sh;
    const bool is_p2wsh;
};

//! The facts of each output script met in one listunspent call.
using ScriptFactsMap = std::map<CScript, ScriptFacts>;

/** The entry of one collected coin, or a null value when the address filter leaves it out. */
UniValue UnspentEntry(const CWallet& wallet, const COutputCoin& coin, const std::set<CTxDestination>& filter,
                      bool avoid_reuse, ScriptFactsMap& facts_by_script) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    // An MWEB coin has no output script, so it bypasses the facts map and is matched by its own
    // address. Its entry carries no vout, script or descriptor keys.
    if (coin.IsMWEB()) {
        const CTxDestination dest = coin.GetMWEBOutput().address;
        // An empty filter lets every coin through. The null value tells the caller to drop this
        // coin, and cannot be mistaken for an entry, which is an object.
        if (!filter.empty() && filter.count(dest) == 0) return UniValue{};
        UniValue entry(UniValue::VOBJ);
        // Six is the most this branch writes: txid, amount, confirmations, spendable, address and,
        // where there is one, the label.
        entry.reserve(6);
        AppendKVMoved(entry, "txid", JsonText(coin.GetWalletTx()->GetHash().ToHexText()));
        AppendKVMoved(entry, "amount", AmountToUniValue(coin.GetAmount()));
        AppendKVMoved(entry, "confirmations", JsonInt(coin.GetDepth()));
        AppendKVMoved(entry, "spendable", UniValue(true));
        AppendKVMoved(entry, "address", JsonText(DestinationToString(dest)));
        if (const AddressBookEntry* book = wallet.LookupAddressBook(dest, /*allow_change=*/false)) {
            AppendKVMoved(entry, "label", JsonText(book->label));
        }
        return entry;
    }

    const COutput& out = coin.GetOutput();
    // A reference into the wallet's own transaction, valid because the caller holds the wallet
    // lock while the entry is built.
    const CScript& script = out.wallet_tx->tx->vout[out.i].scriptPubKey;
    // Searching first avoids deriving the facts again for a known script. With 500 coins on one
    // script, the constructor runs once and the other 499 coins find its result.
    auto it = facts_by_script.find(script);
    if (it == facts_by_script.end()) {
        // Piecewise construction builds the facts directly inside the map node. ScriptFacts owns
        // its provider through a unique_ptr, so it cannot be copied in.
        it = facts_by_script.emplace(std::piecewise_construct, std::forward_as_tuple(script),
                                     std::forward_as_tuple(wallet, script)).first;
    }
    ScriptFacts& facts = it->second;
    // A coin without a valid destination cannot match an address filter, so it is left out
    // whenever one is given. Testing this before the provider is fetched spares that lookup for
    // coins that are dropped.
    if (!filter.empty() && (!facts.dest_valid || filter.count(facts.dest) == 0)) return UniValue{};

    // The provider serves the descriptor of a solvable coin and the scripts behind a script hash.
    const SigningProvider* provider{nullptr};
    // For a coin that is neither solvable nor on a script hash, the provider has nothing to add
    // and is not looked up. A null pointer below therefore means either "not needed" or "none
    // found", and both are handled by omitting the keys.
    if (out.solvable || facts.is_p2sh || facts.is_p2wsh) provider = facts.Provider(wallet);
    const std::string* redeem_hex{nullptr};
    const std::string* witness_hex{nullptr};
    // Finding the scripts does not require the coin to be solvable: a wallet may know the redeem
    // script and still be unable to spend.
    if (facts.dest_valid && provider && (facts.is_p2sh || facts.is_p2wsh)) facts.InnerScripts(*provider, redeem_hex, witness_hex);

    // Each key is written once: no search for an earlier one.
    UniValue entry(UniValue::VOBJ);
    // Eight keys are written for every coin here: txid, amount, confirmations, spendable, vout,
    // scriptPubKey, solvable and safe. A labelled, solvable P2SH-P2WSH coin with both scripts
    // known and avoid_reuse off comes to 8 + 1 + 1 + 1 + 0 + 1 + 1 = 13. Adjust the sum when a key
    // is added or removed.
    entry.reserve(8 + (facts.dest_valid ? 1 : 0) + (facts.label ? 1 : 0) + (out.solvable && provider ? 1 : 0) +
                  (avoid_reuse ? 1 : 0) + (redeem_hex ? 1 : 0) + (witness_hex ? 1 : 0));
    AppendKVMoved(entry, "txid", JsonText(out.wallet_tx->GetHash().ToHexText()));
    AppendKVMoved(entry, "amount", AmountToUniValue(coin.GetAmount()));
    AppendKVMoved(entry, "confirmations", JsonInt(coin.GetDepth()));
    AppendKVMoved(entry, "spendable", UniValue(out.spendable));
    if (facts.dest_valid) {
        // JsonText copies the string, as it must: later coins on the same script read the same
        // facts.
        AppendKVMoved(entry, "address", JsonText(facts.address));
        if (facts.label) AppendKVMoved(entry, "label", JsonText(*facts.label));
    }
    AppendKVMoved(entry, "vout", JsonInt(out.i));
    AppendKVMoved(entry, "scriptPubKey", JsonText(facts.script_hex));
    AppendKVMoved(entry, "solvable", UniValue(out.solvable));
    // Being solvable does not prove that a provider was found, so the pointer is tested before it
    // is dereferenced. The condition matches the one in the reserve above.
    if (out.solvable && provider) {
        AppendKVMoved(entry, "desc", JsonText(facts.Descriptor(*provider)));
    }
    if (avoid_reuse) {
        // Asked anew for each coin, unlike the facts shared by script. The key appears only in
        // wallets with the avoid-reuse flag, so its absence does not mean that the address is
        // unused.
        AppendKVMoved(entry, "reused", UniValue(wallet.IsSpentKey(out.wallet_tx->tx->GetOutput(static_cast<size_t>(out.i)))));
    }
    AppendKVMoved(entry, "safe", UniValue(out.safe));

    if (redeem_hex) AppendKVMoved(entry, "redeemScript", JsonText(*redeem_hex));
    if (witness_hex) AppendKVMoved(entry, "witnessScript", JsonText(*witness_hex));
    return entry;
}

// Reads and checks all parameters before it touches the wallet, then collects, then builds the
// entries. The address filter acts after collection, while the amount and count limits act during
// it. With maximumCount 10 and an address that owns 2 of the 10 collected coins, the reply has 2
// entries even if that address has further coins.
RPCHelpMan listunspent()
{
    return RPCHelpMan{"listunspent",
        "\nReturns array of unspent transaction outputs\n"
        "with between minconf and maxconf (inclusive) confirmations.\n"
        "Optionally filter to only include txouts paid to specified addresses.\n",
        {
            {"minconf", RPCArg::Type::NUMBER, std::string{"1"}, "The minimum confirmations to filter"},
            {"maxconf", RPCArg::Type::NUMBER, std::string{"9999999"}, "The maximum confirmations to filter"},
            {"addresses", RPCArg::Type::ARR, std::string{"empty array"}, "The vorn addresses to filter",
                {
                    {"address", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_UNMARKED, "vorn address"},
                },
            },
            {"include_unsafe", RPCArg::Type::BOOLEAN, std::string{"true"}, "Include outputs that are not safe to spend\n"
                "See description of \"safe\" attribute below."},
            {"query_options", RPCArg::Type::OBJ, RPCArg::Optional::OPTIONAL_MARKED, "JSON with query options",
                {
                    {"minimumAmount", RPCArg::Type::AMOUNT_VALUE, std::string{"0"}, "Minimum value of each UTXO in " + CURRENCY_TICKER},
                    {"maximumAmount", RPCArg::Type::AMOUNT_VALUE, std::string{"unlimited"}, "Maximum value of each UTXO in " + CURRENCY_TICKER},
                    {"maximumCount", RPCArg::Type::NUMBER, std::string{"unlimited"}, "Maximum number of UTXOs"},
                    {"minimumSumAmount", RPCArg::Type::AMOUNT_VALUE, std::string{"unlimited"}, "Minimum sum value of all UTXOs in " + CURRENCY_TICKER},
                },
                "query_options"},
        },
        RPCResult{Type::ARR, "", "", {
            {Type::OBJ, "", "", {
                {Type::HEX_TEXT, "txid", "the transaction id"},
                {Type::NUMBER, "vout", "the vout value"},
                {Type::TEXT, "address", "the vorn address"},
                {Type::TEXT, "label", "The associated label, or \"\" for the default label"},
                {Type::TEXT, "scriptPubKey", "the script key"},
                {Type::AMOUNT_NUMBER, "amount", "the transaction output amount in " + CURRENCY_TICKER},
                {Type::NUMBER, "confirmations", "The number of confirmations"},
                {Type::HEX_TEXT, "redeemScript", "The redeemScript if scriptPubKey is P2SH"},
                {Type::TEXT, "witnessScript", "witnessScript if the scriptPubKey is P2WSH or P2SH-P2WSH"},
                {Type::BOOLEAN, "spendable", "Whether we have the private keys to spend this output"},
                {Type::BOOLEAN, "solvable", "Whether we know how to spend this output, ignoring the lack of keys"},
                {Type::BOOLEAN, "reused", "(only present if avoid_reuse is set) Whether this output is reused/dirty (sent to an address that was previously spent from)"},
                {Type::TEXT, "desc", "(only when solvable) A descriptor for spending this output"},
                {Type::BOOLEAN, "safe", "Whether this output is considered safe to spend. Unconfirmed transactions\n"
                    "from outside keys and unconfirmed replacement transactions are considered unsafe\n"
                    "and are not eligible for spending by fundrawtransaction and sendtoaddress."},
            }},
        }},
        RPCExampleText{CliHelpExample("listunspent", "") +
                       CliHelpExample("listunspent", "6 9999999 \"[\\\"" + HELP_EXAMPLE_ADDRESSES[0] + "\\\",\\\"" + HELP_EXAMPLE_ADDRESSES[1] + "\\\"]\"") +
                       JsonRpcHelpExample("listunspent", "6, 9999999, [\"" + HELP_EXAMPLE_ADDRESSES[0] + "\",\"" + HELP_EXAMPLE_ADDRESSES[1] + "\"]") +
                       CliHelpExample("listunspent", "6 9999999 '[]' true '{ \"minimumAmount\": 0.005 }'") +
                       JsonRpcHelpExample("listunspent", "6, 9999999, [] , true, { \"minimumAmount\": 0.005 } ")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            const UniValue& params = request.m_params;

            // Each parameter follows this pattern: a default that an omitted or null argument
            // leaves in place, and a type check before the value is read. Callers can thus pass
            // null to skip a position.
            int min_depth = 1;
            if (!params[0].isNull()) {
                CheckArgType(params[0], UniValue::VNUM);
                min_depth = params[0].get_int();
            }
            int max_depth = DEFAULT_MAX_DEPTH;
            if (!params[1].isNull()) {
                CheckArgType(params[1], UniValue::VNUM);
                max_depth = params[1].get_int();
            }

            std::set<CTxDestination> destinations;
            if (!params[2].isNull()) {
                CheckArgType(params[2], UniValue::VARR);
                const UniValue& addresses = params[2].get_array();
                for (size_t i = 0; i < addresses.size(); ++i) {
                    const std::string& text = addresses[i].get_str();
                    const CTxDestination dest = StringToDestination(text);
                    if (!IsValidDestination(dest)) {
                        throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Vorn address: " + text);
                    }
                    // The set compares decoded destinations and not the texts, so two spellings of
                    // one address count as a duplicate too.
                    if (!destinations.insert(dest).second) {
                        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, duplicated address: " + text);
                    }
                }
            }

            bool include_unsafe = true;
            if (!params[3].isNull()) {
                CheckArgType(params[3], UniValue::VBOOL);
                include_unsafe = params[3].get_bool();
            }

            // Without query options these defaults restrict nothing in practice: no amount exceeds
            // MAX_MONEY, and a count of 0 stands for no limit, which is also what an explicit
            // maximumCount of 0 gives.
            CAmount min_amount{0};
            CAmount max_amount{MAX_MONEY};
            CAmount min_sum{MAX_MONEY};
            uint64_t max_count{0};
            if (!params[4].isNull()) {
                const UniValue& options = params[4].get_obj();
                // The amounts have no fixed JSON type because ParseAmountValue does its own
                // checking. Unknown keys are rejected, so a misspelt limit cannot silently widen
                // the list.
                CheckObjectKeyTypes(options,
                                    {
                                        {"minimumAmount", ExpectedJsonType{}},
                                        {"maximumAmount", ExpectedJsonType{}},
                                        {"minimumSumAmount", ExpectedJsonType{}},
                                        {"maximumCount", UniValue::VNUM},
                                    },
                                    /*allow_null=*/true, /*strict=*/true);
                if (options.exists("minimumAmount")) min_amount = ParseAmountValue(options["minimumAmount"]);
                if (options.exists("maximumAmount")) max_amount = ParseAmountValue(options["maximumAmount"]);
                if (options.exists("minimumSumAmount")) min_sum = ParseAmountValue(options["minimumSumAmount"]);
                if (options.exists("maximumCount")) max_count = static_cast<uint64_t>(options["maximumCount"].get_int64());
            }

            // Lets the wallet process the blocks and transactions already known, so that depths
            // and spent states are current. It has to come before the lock, which that processing
            // needs.
            wallet->WaitForChainSync();

            CoinSelectionControl cc;
            // Keeps coins on reused addresses in the list, where they are marked by the "reused"
            // key instead of being left out.
            cc.avoid_reuse = false;
            cc.min_depth = min_depth;
            cc.max_depth = max_depth;

            // The collected coins point into the wallet's records: one lock keeps them there until listed.
            LOCK(wallet->m_wallet_mutex);
            std::vector<COutputCoin> coins;
            // Room for a coin per record: far smaller than the records, and no regrowth in the usual wallet.
            coins.reserve(wallet->mapWallet.size());
            // The parameter says what to include and the argument what to restrict to, hence the
            // negation: the default of true asks for unsafe coins as well.
            wallet->CollectSpendableCoins(coins, /*only_safe=*/!include_unsafe, &cc, min_amount, max_amount, min_sum, max_count);
            // The wallet's own setting, not the coin control field cleared above. It is read once,
            // so all entries agree on whether they have the "reused" key.
            const bool avoid_reuse = wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE);
            UniValue results(UniValue::VARR);
            results.reserve(coins.size());
            ScriptFactsMap facts_by_script;
            for (const COutputCoin& coin : coins) {
                UniValue entry = UnspentEntry(*wallet, coin, destinations, avoid_reuse, facts_by_script);
                // Coins rejected by the address filter come back as null and are skipped, so the
                // reply can be shorter than the space reserved for it.
                if (!entry.isNull()) PushBackMoved(results, std::move(entry));
            }
            return results;
        }};
}

// Locks or unlocks a list of outputs as a unit: the first loop checks and collects, the second one
// applies. An error thrown by the first loop leaves the locks untouched.
RPCHelpMan lockunspent()
{
    return RPCHelpMan{"lockunspent",
        "\nUpdates list of temporarily unspendable outputs.\n"
        "Temporarily lock (unlock=false) or unlock (unlock=true) specified transaction outputs.\n"
        "If no transaction outputs are specified when unlocking then all current locked transaction outputs are unlocked.\n"
        "A locked transaction output will not be chosen by automatic coin selection, when spending vorns.\n"
        "Manually selected coins are automatically unlocked.\n"
        "Locks are stored in memory only. Nodes start with zero locked outputs, and the locked output list\n"
        "is always cleared (by virtue of process exit) when a node stops or fails.\n"
        "Also see the listunspent call\n",
        {
            {"unlock", RPCArg::Type::BOOLEAN, RPCArg::Optional::REQUIRED, "Whether to unlock (true) or lock (false) the specified transactions"},
            {"transactions", RPCArg::Type::ARR, std::string{"empty array"}, "The transaction outputs and within each, the txid (string) vout (numeric).",
                {
                    {"", RPCArg::Type::OBJ, RPCArg::Optional::OPTIONAL_UNMARKED, "",
                        {
                            {"txid", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The transaction id"},
                            {"vout", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "The output number"},
                        },
                    },
                },
            },
        },
        RPCResult{Type::BOOLEAN, "", "Whether the command was successful or not"},
        RPCExampleText{
            "\nList the unspent transactions\n" + CliHelpExample("listunspent", "") +
            "\nLock an unspent transaction\n" + CliHelpExample("lockunspent", "false \"[{\\\"txid\\\":\\\"" + EXAMPLE_TXID + "\\\",\\\"vout\\\":1}]\"") +
            "\nList the locked transactions\n" + CliHelpExample("listlockunspent", "") +
            "\nUnlock the transaction again\n" + CliHelpExample("lockunspent", "true \"[{\\\"txid\\\":\\\"" + EXAMPLE_TXID + "\\\",\\\"vout\\\":1}]\"") +
            "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("lockunspent", "false, [{\"txid\":\"" + EXAMPLE_TXID + "\",\"vout\":1}]")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            wallet->WaitForChainSync();
            // One lock spans both loops, so what the first has checked, such as an output being
            // unspent, still holds when the second acts on it.
            LOCK(wallet->m_wallet_mutex);
            const UniValue& params = request.m_params;

            CheckArgType(params[0], UniValue::VBOOL);
            const bool unlock = params[0].get_bool();

            // Taken when the list is omitted or null. Unlocking then releases every lock, while
            // locking has nothing to do and still succeeds. An empty array does not come this way;
            // it runs through both loops without effect.
            if (params[1].isNull()) {
                if (unlock) wallet->ReleaseAllCoinLocks();
                return true;
            }

            CheckArgType(params[1], UniValue::VARR);
            const UniValue& outputs = params[1].get_array();

            // Check every element before the first change, so a bad one leaves the set as it was.
            std::vector<COutPoint> to_apply;
            to_apply.reserve(outputs.size());
            for (size_t i = 0; i < outputs.size(); ++i) {
                const UniValue& o = outputs[i].get_obj();
                CheckObjectKeyTypes(o, {{"txid", UniValue::VSTR}, {"vout", UniValue::VNUM}});
                const uint256 txid = HashFromObjectKey(o, "txid");
                const int vout = find_value(o, "vout").get_int();
                // Tested before the casts below, since a negative int turns into a huge unsigned
                // value. For -1 the caller thus gets this message and not the one about bounds.
                if (vout < 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, vout cannot be negative");

                // Outputs can be locked only if the wallet holds their transaction, which is also
                // needed for the bounds check that follows.
                const auto it = wallet->mapWallet.find(txid);
                if (it == wallet->mapWallet.end()) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, unknown transaction");
                }
                // Indexes start at 0: for a transaction with two outputs, 0 and 1 pass and 2 is
                // refused.
                if (static_cast<size_t>(vout) >= it->second.tx->vout.size()) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, vout index out of bounds");
                }
                const COutPoint outpoint{txid, static_cast<uint32_t>(vout)};
                // Applies to unlocking as well, so a spent output is refused in both directions.
                if (wallet->IsOutputSpent(outpoint)) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, expected unspent output");
                }
                // Compares with the locks as they were before this request, because nothing is
                // applied until the loop is done. An output named twice therefore passes both
                // times.
                const bool locked = wallet->IsCoinLocked(outpoint);
                if (unlock && !locked) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, expected locked output");
                if (!unlock && locked) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, output already locked");
                to_apply.push_back(outpoint);
            }

            for (const COutPoint& outpoint : to_apply) {
                if (unlock) {
                    wallet->ReleaseCoinLock(outpoint);
                } else {
                    wallet->AddCoinLock(outpoint);
                }
            }
            return true;
        }};
}

// Lists the current locks, both those on ordinary outputs and those on MWEB outputs. It does not
// wait for the chain, unlike the other commands here.
RPCHelpMan listlockunspent()
{
    return RPCHelpMan{"listlockunspent",
        "\nReturns list of temporarily unspendable outputs.\n"
        "See the lockunspent call to lock and unlock transactions for spending.\n",
        {},
        RPCResult{Type::ARR, "", "", {
            {Type::OBJ, "", "", {
                {Type::HEX_TEXT, "txid", "The transaction id locked"},
                {Type::NUMBER, "vout", "The vout value"},
            }},
        }},
        RPCExampleText{
            "\nList the unspent transactions\n" + CliHelpExample("listunspent", "") +
            "\nLock an unspent transaction\n" + CliHelpExample("lockunspent", "false \"[{\\\"txid\\\":\\\"" + EXAMPLE_TXID + "\\\",\\\"vout\\\":1}]\"") +
            "\nList the locked transactions\n" + CliHelpExample("listlockunspent", "") +
            "\nUnlock the transaction again\n" + CliHelpExample("lockunspent", "true \"[{\\\"txid\\\":\\\"" + EXAMPLE_TXID + "\\\",\\\"vout\\\":1}]\"") +
            "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("listlockunspent", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            LOCK(wallet->m_wallet_mutex);

            std::vector<OutputIndex> locked;
            wallet->LockedCoinList(locked);
            UniValue result(UniValue::VARR);
            for (const OutputIndex& index : locked) {
                UniValue o(UniValue::VOBJ);
                // An index holds either an outpoint or an MWEB output hash. The second kind has no
                // transaction id and position, so its entry has the single key mweb_out in place
                // of txid and vout.
                if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) {
                    o.pushKV("txid", outpoint->hash.ToHexText());
                    // The index is an unsigned 32-bit number. Widening it to 64 bits keeps values
                    // above 2147483647 from turning negative in the JSON.
                    o.pushKV("vout", static_cast<int64_t>(outpoint->n));
                } else {
                    o.pushKV("mweb_out", std::get<mw::Hash>(index).ToHex());
                }
                result.push_back(std::move(o));
            }
            return result;
        }};
}

// Checks that the wallet knows the transaction and leaves the remaining conditions to the wallet's
// AbandonTransaction, whose refusal it turns into an RPC error.
RPCHelpMan abandontransaction()
{
    return RPCHelpMan{"abandontransaction",
        "\nMark in-wallet transaction <txid> as abandoned\n"
        "This will mark this transaction and all its in-wallet descendants as abandoned which will allow\n"
        "for their inputs to be respent.  It can be used to replace \"stuck\" or evicted transactions.\n"
        "It only works on transactions which are not included in a block and are not currently in the mempool.\n"
        "It has no effect on transactions which are already abandoned.\n",
        {
            {"txid", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The transaction id"},
        },
        RPCResult{Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("abandontransaction", "\"" + EXAMPLE_TXID + "\"") +
                       JsonRpcHelpExample("abandontransaction", "\"" + EXAMPLE_TXID + "\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            // Without this wait, a transaction that a recent block has confirmed could still look
            // unconfirmed to the wallet and be abandoned by mistake.
            wallet->WaitForChainSync();
            LOCK(wallet->m_wallet_mutex);

            const uint256 txid = HashFromValue(request.m_params[0], "txid");
            // Gives an unknown id its own message, before the wallet is asked to change anything.
            if (wallet->mapWallet.count(txid) == 0) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
            }
            // The result tests false on failure and then carries the reason. A failed write to the
            // wallet's storage is a fault of the wallet and is reported as such; other reasons
            // mean that this transaction cannot be abandoned, so the error points at the id the
            // caller passed.
            if (const auto abandoned = wallet->AbandonTransaction(txid); !abandoned) {
                const bilingual_str error = util::ErrorString(abandoned);
                throw RpcErrorObject(IsWalletWriteFailure(error) ? RPC_WALLET_ERROR : RPC_INVALID_ADDRESS_OR_KEY, error.original);
            }
            return NullUniValue;
        }};
}

} // namespace

// The span refers to the static vector, which is built on the first call and lives until the
// program ends. The names in each row give the positions of named arguments, so their order has to
// match the indexes the handlers read: for listunspent, minconf is 0 and query_options is 4.
Span<const CRPCCommand> CoinsRPCCommands()
{
    static const std::vector<CRPCCommand> commands{
        {"wallet", "abandontransaction", &abandontransaction, {"txid"}},
        {"wallet", "listlockunspent", &listlockunspent, {}},
        {"wallet", "listunspent", &listunspent, {"minconf", "maxconf", "addresses", "include_unsafe", "query_options"}},
        {"wallet", "lockunspent", &lockunspent, {"unlock", "transactions"}},
    };
    return commands;
}

} // namespace wallet
