/*
 * Implements the wallet's address commands: handing out addresses, labelling and grouping them,
 * adding multisig ones, and describing a given address in detail. AddressRPCCommands exposes the
 * command table; its entries point to functions that build a help object whose last argument is
 * the handler run for a call. A handler finds the wallet for the request, takes its mutex and
 * holds it while it builds the reply, so the address book and keys it reads belong to one state.
 * Failures leave as thrown RPC error objects. Address description is mutually recursive:
 * WalletAddressDetails looks up the script behind a hash and passes it to DescribeSubScript, which
 * calls back for an address embedded in that script.
 */
#include <wallet/rpc_addresses.h>

#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <univalue.h>
#include <util/bip32.h>
#include <util/check.h>
#include <util/constants.h>
#include <util/strencodings.h>
#include <util/translation.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/records.h>
#include <wallet/rpc_util.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <crypto/ripemd160.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace wallet {
namespace {

/** The output type named by a parameter; -5 for a name that is not one. */
OutputType OutputTypeFromParam(const UniValue& value)
{
    // Left uninitialised on purpose-free grounds: it is read only after OutputTypeFromName has
    // reported success, since the other path throws.
    OutputType type;
    if (!OutputTypeFromName(value.get_str(), type)) {
        throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Unknown address type '%s'", value.get_str()));
    }
    return type;
}

// Describes into obj the script behind a P2SH or P2WSH hash. If the script itself pays to an
// address, that address is nested under "embedded" with its own details; a bare multisig lists its
// keys instead; other scripts get only type and hex. Example: for P2SH around P2WSH around a
// 2-of-3 multisig, the first call sees the witness program and embeds its address, whose details
// call back here with the multisig script and add sigsrequired 2 and three pubkeys.
void DescribeSubScript(const CScript& script, const SigningProvider* provider, UniValue& obj)
{
    std::vector<std::vector<unsigned char>> solutions;
    const TxoutType type = ClassifyScript(script, solutions);
    obj.pushKV("script", GetTxnOutputType(type));
    obj.pushKV("hex", BytesToHex(script));

    // Filled only when the script has an address form, so it is used inside this branch alone.
    CTxDestination embedded;
    if (DestinationFromScript(script, embedded)) {
        UniValue sub = AddressDetailsJson(embedded);
        // Same provider as the outer level: the inner script or key is looked up where the outer
        // one was found. A null provider just yields fewer fields.
        sub.pushKVs(WalletAddressDetails(embedded, provider));
        sub.pushKV("address", DestinationToString(embedded));
        sub.pushKV("scriptPubKey", BytesToHex(script));
        // pubkey refers into sub, so it has to be used before sub is moved into obj below.
        // Repeating it one level up lets a caller read the key of a wrapped single-key address
        // without descending into "embedded".
        const UniValue& pubkey = find_value(sub, "pubkey");
        if (!pubkey.isNull()) obj.pushKV("pubkey", pubkey);
        obj.pushKV("embedded", std::move(sub));
    } else if (type == TxoutType::MULTISIG) {
        // For a multisig the first solution holds the required signature count, the last the key
        // count, and those between are the keys. An empty first element reads as 0 instead of
        // being indexed.
        obj.pushKV("sigsrequired", solutions.front().empty() ? 0 : solutions.front()[0]);
        UniValue pubkeys(UniValue::VARR);
        // Skips both counts. A 2-of-3 script gives five solutions, so i runs from 1 to 3 and picks
        // exactly the three keys.
        for (size_t i = 1; i + 1 < solutions.size(); ++i) {
            const CPubKey key(solutions[i]);
            pubkeys.push_back(BytesToHex(Span<const uint8_t>(key.data(), key.size())));
        }
        obj.pushKV("pubkeys", std::move(pubkeys));
    }
}

/** Sets a label; the purpose follows whether the wallet owns the destination. */
void LabelDestination(CWallet& wallet, const CTxDestination& dest, const std::string& label)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // Watch-only ownership counts as "receive" too, because only OWN_NONE leads to "send". The
    // purpose is worked out anew on each call, so relabelling an address the wallet has since come
    // to own changes it from "send" to "receive".
    const char* purpose = wallet.OwnershipOfDestination(dest) != OWN_NONE ? "receive" : "send";
    if (!wallet.SetAddressBookEntry(dest, label, purpose)) throw RpcErrorObject(RPC_WALLET_ERROR, WALLET_WRITE_FAILED);
}

// Hands out an address from the receiving side. The label goes to NewReceiveDestination together
// with the type, so this handler makes no address book call of its own.
RPCHelpMan getnewaddress()
{
    return RPCHelpMan{
        "getnewaddress",
        "\nReturns a new Vorn address for receiving payments.\n"
        "If 'label' is specified, it is added to the address book \n"
        "so payments received with the address will be associated with 'label'.\n",
        {
            {"label", RPCArg::Type::TEXT, "\"\"",
             "The label name for the address to be linked to. It can also be set to the empty string \"\" to represent "
             "the default label. The label does not need to exist, it will be created if there is no label by the given name."},
            {"address_type", RPCArg::Type::TEXT, "set by -addresstype",
             "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\", and \"mweb\"."},
        },
        RPCResult{RPCResult::Type::TEXT, "address", "The new vorn address"},
        RPCExampleText{CliHelpExample("getnewaddress", "") + JsonRpcHelpExample("getnewaddress", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::shared_ptr<CWallet> const wallet = GetWalletForJSONRPCRequest(request);
            LOCK(wallet->m_wallet_mutex);
            // Tested before the parameters are read: a wallet that cannot provide addresses
            // reports this error even if the label or type is bad as well.
            if (!wallet->CanProvideAddresses(/*internal=*/false)) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "Error: This wallet has no available keys");
            }
            const std::string label = HasParam(request.m_params, 0) ? LabelFromParam(request.m_params[0]) : std::string{};
            // An explicit type wins over the wallet's configured one. The MWEB test below looks at
            // the merged value, so it also applies when MWEB comes from the configuration.
            const OutputType type = HasParam(request.m_params, 1) ? OutputTypeFromParam(request.m_params[1]) : wallet->m_address_type;
            // Only MWEB demands an unlocked wallet up front; the other types are attempted on a
            // locked wallet too, and fail below if no address can be had.
            if (type == OutputType::MWEB) RequireUnlockedWallet(*wallet);
            const auto dest = wallet->NewReceiveDestination(type, label);
            if (!dest) {
                const bilingual_str error = util::ErrorString(dest);
                // A failed database write is kept apart from an exhausted key pool, because a
                // caller can cure the latter by refilling while the former concerns the wallet's
                // storage. The untranslated text is sent, so replies do not vary with the user's
                // language.
                throw RpcErrorObject(IsWalletWriteFailure(error) ? RPC_WALLET_ERROR : RPC_WALLET_KEYPOOL_RAN_OUT, error.original);
            }
            return DestinationToString(*dest);
        },
    };
}

// Hands out an address from the change side. Unlike getnewaddress it takes no label, and it
// refuses MWEB.
RPCHelpMan getrawchangeaddress()
{
    return RPCHelpMan{
        "getrawchangeaddress",
        "\nReturns a new Vorn address, for receiving change.\n"
        "This is for use with raw transactions, NOT normal use.\n",
        {
            {"address_type", RPCArg::Type::TEXT, "set by -changetype",
             "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\"."},
        },
        RPCResult{RPCResult::Type::TEXT, "address", "The address"},
        RPCExampleText{CliHelpExample("getrawchangeaddress", "") + JsonRpcHelpExample("getrawchangeaddress", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::shared_ptr<CWallet> const wallet = GetWalletForJSONRPCRequest(request);
            LOCK(wallet->m_wallet_mutex);
            if (!wallet->CanProvideAddresses(/*internal=*/true)) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "Error: This wallet has no available keys");
            }
            // Precedence is parameter, then the configured change type, then the general address
            // type. The MWEB refusal has to follow this merge: with no parameter, no change type
            // set and an address type of MWEB, type ends up as MWEB and the call is refused
            // although the caller named no type.
            OutputType type = wallet->m_change_type.value_or(wallet->m_address_type);
            if (HasParam(request.m_params, 0)) type = OutputTypeFromParam(request.m_params[0]);
            if (type == OutputType::MWEB) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "MWEB address type not yet supported for raw transactions");
            }
            CTxDestination dest;
            bilingual_str error;
            // dest and error are both output arguments: dest is meaningful only on true, error
            // only on false. As in getnewaddress, the error decides between a write failure and an
            // empty pool.
            if (!wallet->NewChangeDestination(type, dest, error)) {
                throw RpcErrorObject(IsWalletWriteFailure(error) ? RPC_WALLET_ERROR : RPC_WALLET_KEYPOOL_RAN_OUT, error.original);
            }
            return DestinationToString(dest);
        },
    };
}

// Sets or replaces a label. The address need not belong to the wallet: a foreign one is entered
// with purpose "send", as chosen by LabelDestination. Address and label are both checked before
// anything is written, so a rejected call leaves the address book as it was.
RPCHelpMan setlabel()
{
    return RPCHelpMan{
        "setlabel",
        "\nSets the label associated with the given address.\n",
        {
            {"address", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The vorn address to be associated with a label."},
            {"label", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The label to assign to the address."},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("setlabel", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\" \"tabby\"") +
                       JsonRpcHelpExample("setlabel", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\", \"tabby\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::shared_ptr<CWallet> const wallet = GetWalletForJSONRPCRequest(request);
            LOCK(wallet->m_wallet_mutex);
            const CTxDestination dest = StringToDestination(request.m_params[0].get_str());
            // Text that is not an address comes back from StringToDestination as an invalid
            // destination, so this test is what turns bad input into an RPC error.
            if (!IsValidDestination(dest)) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Vorn address");
            const std::string label = LabelFromParam(request.m_params[1]);
            LabelDestination(*wallet, dest, label);
            return NullUniValue;
        },
    };
}

// Collects distinct labels from the address book. A purpose that matches no entry, a misspelt one
// included, gives an empty array and not an error.
RPCHelpMan listlabels()
{
    return RPCHelpMan{
        "listlabels",
        "\nReturns the list of all labels, or labels that are assigned to addresses with a specific purpose.\n",
        {
            {"purpose", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED,
             "Address purpose to list labels for ('send','receive'). An empty string is the same as not providing this argument."},
        },
        RPCResult{RPCResult::Type::ARR, "", "", {{RPCResult::Type::TEXT, "label", "Label name"}}},
        RPCExampleText{CliHelpExample("listlabels", "") + CliHelpExample("listlabels", "receive") +
                       JsonRpcHelpExample("listlabels", "receive")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::shared_ptr<CWallet> const wallet = GetWalletForJSONRPCRequest(request);
            LOCK(wallet->m_wallet_mutex);
            const std::string purpose = HasParam(request.m_params, 0) ? request.m_params[0].get_str() : std::string{};
            // The set removes repeats and fixes the order: entries labelled "tabby", "alice" and
            // "tabby" are returned as "alice", "tabby".
            std::set<std::string> labels;
            for (const auto& [dest, entry] : wallet->m_address_book) {
                // Change entries are left out whatever purpose was asked for, so addresses the
                // wallet made for its own change do not add labels here.
                if (entry.is_change) continue;
                if (purpose.empty() || entry.purpose == purpose) labels.insert(entry.label);
            }
            UniValue result(UniValue::VARR);
            for (const std::string& label : labels) result.push_back(label);
            return result;
        },
    };
}

// Returns the addresses with exactly this label as keys of one object. The whole address book is
// scanned, so the cost grows with the book and not with the number of matches.
RPCHelpMan getaddressesbylabel()
{
    return RPCHelpMan{
        "getaddressesbylabel",
        "\nReturns the list of addresses assigned the specified label.\n",
        {
            {"label", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The label."},
        },
        RPCResult{RPCResult::Type::OBJ_DYNAMIC_KEYS, "", "json object with addresses as keys",
                  {{RPCResult::Type::OBJ, "address", "json object with information about address",
                    {{RPCResult::Type::TEXT, "purpose", "Purpose of address (\"send\" for sending address, \"receive\" for receiving address)"}}}}},
        RPCExampleText{CliHelpExample("getaddressesbylabel", "\"tabby\"") + JsonRpcHelpExample("getaddressesbylabel", "\"tabby\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::shared_ptr<CWallet> const wallet = GetWalletForJSONRPCRequest(request);
            LOCK(wallet->m_wallet_mutex);
            const std::string label = LabelFromParam(request.m_params[0]);
            UniValue result(UniValue::VOBJ);
            // Holds the encoded addresses already put in the result, so that a repeat is noticed
            // without searching the JSON object.
            std::set<std::string> seen;
            for (const auto& [dest, entry] : wallet->m_address_book) {
                if (entry.is_change || entry.label != label) continue;
                const std::string text = DestinationToString(dest);
                const bool unique = seen.insert(text).second;
                // Destinations are unique keys in the address book, and their text forms are
                // expected to be unique as well. If two encoded alike, the reply would have a
                // repeated key, so the command fails with an internal error while the process
                // carries on.
                CHECK_NONFATAL(unique);
                UniValue value(UniValue::VOBJ);
                value.pushKV("purpose", entry.purpose);
                result.pushKV(text, std::move(value));
            }
            // An empty object is not returned: a label that does not exist and one carried only by
            // change entries both end in this error.
            if (result.empty()) throw RpcErrorObject(RPC_WALLET_INVALID_LABEL_NAME, "No addresses with label " + label);
            return result;
        },
    };
}

// Returns the address groups as nested arrays: the outer array holds groups, a group holds
// addresses, and an address is itself a short positional array.
RPCHelpMan listaddressgroupings()
{
    return RPCHelpMan{
        "listaddressgroupings",
        "\nLists groups of addresses which have had their common ownership\n"
        "made public by common use as inputs or as the resulting change\n"
        "in past transactions\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "",
                  {{RPCResult::Type::ARR, "", "",
                    {{RPCResult::Type::ARR_FIXED_LENGTH, "", "",
                      {
                          {RPCResult::Type::TEXT, "address", "The vorn address"},
                          {RPCResult::Type::AMOUNT_NUMBER, "amount", "The amount in " + CURRENCY_TICKER},
                          {RPCResult::Type::TEXT, "label", /*optional=*/true, "The label"},
                      }}}}}},
        RPCExampleText{CliHelpExample("listaddressgroupings", "") + JsonRpcHelpExample("listaddressgroupings", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::shared_ptr<CWallet> const wallet = GetWalletForJSONRPCRequest(request);
            // Comes before the lock, so other users of the wallet are not shut out for the length
            // of the wait. The balances read afterwards then reflect the chain as far as the
            // wallet has caught up.
            wallet->WaitForChainSync();
            LOCK(wallet->m_wallet_mutex);
            // Fetched once and searched per address, which avoids recomputing balances inside the
            // loops. It shares one lock with the grouping call, so both describe the same set of
            // transactions.
            const std::map<CTxDestination, CAmount> balances = wallet->AddressBalances();
            UniValue result(UniValue::VARR);
            for (const std::set<CTxDestination>& grouping : wallet->AddressGroupings()) {
                UniValue group(UniValue::VARR);
                for (const CTxDestination& dest : grouping) {
                    // Position gives the meaning: address, amount, then label. The label is
                    // appended only for an address in the address book, so the array has two or
                    // three elements and a reader must check its length.
                    UniValue entry(UniValue::VARR);
                    entry.push_back(DestinationToString(dest));
                    const auto balance = balances.find(dest);
                    // A group can contain an address with no entry in the balance map, for example
                    // one whose coins have been spent; it is shown with amount 0 and not dropped.
                    entry.push_back(AmountToUniValue(balance == balances.end() ? 0 : balance->second));
                    if (const AddressBookEntry* book = wallet->LookupAddressBook(dest)) entry.push_back(book->label);
                    group.push_back(std::move(entry));
                }
                result.push_back(std::move(group));
            }
            return result;
        },
    };
}

// Builds a multisig address from a mix of public keys and addresses, enters it in the address book
// and returns it with its script and descriptor. It works on the legacy key manager, which
// resolves addresses to keys and is passed on when the destination is built.
RPCHelpMan addmultisigaddress()
{
    return RPCHelpMan{
        "addmultisigaddress",
        "\nAdd an nrequired-to-sign multisignature address to the wallet. Requires a new wallet backup.\n"
        "Each key is a Vorn address or hex-encoded public key.\n"
        "This functionality is only intended for use with non-watchonly addresses.\n"
        "See `importaddress` for watchonly p2sh address support.\n"
        "If 'label' is specified, assign address to that label.\n",
        {
            {"nrequired", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "The number of required signatures out of the n keys or addresses."},
            {"keys", RPCArg::Type::ARR, RPCArg::Optional::REQUIRED, "The vorn addresses or hex-encoded public keys",
             {{"key", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_UNMARKED, "vorn address or hex-encoded public key"}}},
            {"label", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "A label to assign the addresses to."},
            {"address_type", RPCArg::Type::TEXT, "set by -addresstype",
             "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\"."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::TEXT, "address", "The value of the new multisig address"},
                      {RPCResult::Type::HEX_TEXT, "redeemScript", "The string value of the hex-encoded redemption script"},
                      {RPCResult::Type::TEXT, "descriptor", "The descriptor for this multisig"},
                  }},
        RPCExampleText{"\nAdd a multisig address from 2 addresses\n" +
                       CliHelpExample("addmultisigaddress", "2 \"[\\\"" + HELP_EXAMPLE_ADDRESSES[0] + "\\\",\\\"" + HELP_EXAMPLE_ADDRESSES[1] + "\\\"]\"") +
                       "\nAs a JSON-RPC call\n" +
                       JsonRpcHelpExample("addmultisigaddress", "2, \"[\\\"" + HELP_EXAMPLE_ADDRESSES[0] + "\\\",\\\"" + HELP_EXAMPLE_ADDRESSES[1] + "\\\"]\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::shared_ptr<CWallet> const wallet = GetWalletForJSONRPCRequest(request);
            LegacyScriptPubKeyMan& manager = RequireLegacyScriptPubKeyMan(*wallet);
            // Both locks are held until the reply is complete, as the manager is consulted for the
            // keys, the destination and the descriptor. The wallet mutex comes first; code taking
            // these two in the opposite order could deadlock with this handler.
            LOCK2(wallet->m_wallet_mutex, manager.m_key_store_mutex);
            const std::string label = HasParam(request.m_params, 2) ? LabelFromParam(request.m_params[2]) : std::string{};
            const int required = request.m_params[0].get_int();
            const UniValue& keys = request.m_params[1].get_array();
            // Keeps the caller's order. Order matters in a multisig script: the same keys listed
            // differently give a different script and so a different address.
            std::vector<CPubKey> pubkeys;
            for (size_t i = 0; i < keys.size(); ++i) {
                const std::string& text = keys[i].get_str();
                // The lengths are those of serialized public keys in hex: 33 bytes compressed make
                // 66 digits, 65 bytes uncompressed make 130. Other text, including hex of another
                // length, is treated as an address whose public key the manager must supply.
                if (IsHexString(text) && (text.size() == 66 || text.size() == 130)) {
                    pubkeys.push_back(PubKeyFromHex(text));
                } else {
                    pubkeys.push_back(PubKeyForAddress(manager, text));
                }
            }
            const OutputType type = HasParam(request.m_params, 3) ? OutputTypeFromParam(request.m_params[3]) : wallet->m_address_type;
            CScript redeem_script;
            const CTxDestination dest = BuildMultisigDestination(required, pubkeys, type, manager, redeem_script);
            // The purpose is stored as "send" without asking about ownership, unlike in
            // LabelDestination. A later setlabel on this address works the purpose out again and
            // may turn it into "receive".
            if (!wallet->SetAddressBookEntry(dest, label, "send")) throw RpcErrorObject(RPC_WALLET_ERROR, WALLET_WRITE_FAILED);
            UniValue result(UniValue::VOBJ);
            result.pushKV("address", DestinationToString(dest));
            result.pushKV("redeemScript", BytesToHex(redeem_script));
            // The address carries only a hash, so the keys for the descriptor come from looking
            // the script up through manager. That is why this step follows
            // BuildMultisigDestination.
            const std::unique_ptr<Descriptor> descriptor = DeduceDescriptor(DestinationAddr(dest), manager);
            result.pushKV("descriptor", descriptor->ToDescriptorString());
            return result;
        },
    };
}

// Tops up the key pools and then judges the outcome by the resulting size, not just by what the
// refill reported. On success it returns null.
RPCHelpMan keypoolrefill()
{
    return RPCHelpMan{
        "keypoolrefill",
        "\nFills the keypool." + HELP_REQUIRING_PASSPHRASE,
        {
            {"newsize", RPCArg::Type::NUMBER, "100", "The new keypool size"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("keypoolrefill", "") + JsonRpcHelpExample("keypoolrefill", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::shared_ptr<CWallet> const wallet = GetWalletForJSONRPCRequest(request);
            // Applies only to wallets with a legacy key manager. A descriptor wallet without
            // private keys may continue, since descriptors can derive further addresses from
            // public keys.
            if (wallet->HasLegacyKeyManager() && wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "Error: Private keys are disabled for this wallet");
            }
            LOCK(wallet->m_wallet_mutex);
            // Stays 0 when no size is given. The final size test cannot fail then, because no pool
            // is smaller than 0.
            unsigned int size = 0;
            if (HasParam(request.m_params, 0)) {
                const int requested = request.m_params[0].get_int();
                // Has to precede the cast: converted to unsigned, -1 would become 4294967295 and
                // be taken as a huge pool size.
                if (requested < 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, expected valid size.");
                size = static_cast<unsigned int>(requested);
            }
            RequireUnlockedWallet(*wallet);
            // Only a write failure ends the command here. Another refill error falls through to
            // the size test, so a request for 100 still succeeds if the pools already hold 100
            // keys.
            if (const auto refilled = wallet->RefillKeyPools(size); !refilled && IsWalletWriteFailure(util::ErrorString(refilled))) {
                throw RpcErrorObject(RPC_WALLET_ERROR, WALLET_WRITE_FAILED);
            }
            // Compares the total over the pools with the request: asking for 100 and ending with
            // 60 is an error, while ending with more than 100 is fine.
            if (wallet->KeyPoolSizeTotal() < size) throw RpcErrorObject(RPC_WALLET_ERROR, "Error refreshing keypool.");
            return NullUniValue;
        },
    };
}

// Gathers what the address text, the wallet's keys and scripts, and the address book say about one
// address. It works for addresses foreign to the wallet as well; fields that depend on wallet data
// are then false, empty or absent.
RPCHelpMan getaddressinfo()
{
    return RPCHelpMan{
        "getaddressinfo",
        "\nReturn information about the given vorn address.\n"
        "Some of the information will only be present if the address is in the active wallet.\n",
        {
            {"address", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The vorn address for which to get information."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::TEXT, "address", "The vorn address validated."},
                      {RPCResult::Type::HEX_TEXT, "scriptPubKey", /*optional=*/true, "The hex-encoded scriptPubKey generated by the address."},
                      {RPCResult::Type::BOOLEAN, "ismine", "If the address is yours."},
                      {RPCResult::Type::BOOLEAN, "solvable", "If we know how to spend coins sent to this address, ignoring the possible lack of private keys."},
                      {RPCResult::Type::TEXT, "desc", /*optional=*/true, "A descriptor for spending coins sent to this address (only when solvable)."},
                      {RPCResult::Type::BOOLEAN, "iswatchonly", "If the address is watchonly."},
                      {RPCResult::Type::BOOLEAN, "isscript", "If the key is a script."},
                      {RPCResult::Type::BOOLEAN, "iswitness", "If the address is a witness address."},
                      {RPCResult::Type::NUMBER, "witness_version", /*optional=*/true, "The version number of the witness program."},
                      {RPCResult::Type::HEX_TEXT, "witness_program", /*optional=*/true, "The hex value of the witness program."},
                      {RPCResult::Type::TEXT, "script", /*optional=*/true,
                       "The output script type. Only if isscript is true and the redeemscript is known. Possible\n"
                       "types: nonstandard, pubkey, pubkeyhash, scripthash, multisig, nulldata, witness_v0_keyhash,\n"
                       "witness_v0_scripthash, witness_unknown."},
                      {RPCResult::Type::HEX_TEXT, "hex", /*optional=*/true, "The redeemscript for the p2sh address."},
                      {RPCResult::Type::ARR, "pubkeys", /*optional=*/true,
                       "Array of pubkeys associated with the known redeemscript (only if script is multisig).",
                       {{RPCResult::Type::TEXT, "pubkey", ""}}},
                      {RPCResult::Type::NUMBER, "sigsrequired", /*optional=*/true,
                       "The number of signatures required to spend multisig output (only if script is multisig)."},
                      {RPCResult::Type::HEX_TEXT, "pubkey", /*optional=*/true,
                       "The hex value of the raw public key for single-key addresses (possibly embedded in P2SH or P2WSH)."},
                      {RPCResult::Type::OBJ, "embedded", /*optional=*/true,
                       "Information about the address embedded in P2SH or P2WSH, if relevant and known.",
                       {{RPCResult::Type::ELIDED, "", "Includes all getaddressinfo output fields for the embedded address, "
                                                      "excluding metadata (timestamp, hdkeypath, hdseedid)\n"
                                                      "and relation to the wallet (ismine, iswatchonly)."}}},
                      {RPCResult::Type::BOOLEAN, "iscompressed", /*optional=*/true, "If the pubkey is compressed."},
                      {RPCResult::Type::BOOLEAN, "ischange", "If the address was used for change output."},
                      {RPCResult::Type::EPOCH_TIME, "timestamp", /*optional=*/true,
                       "The creation time of the key, if available, expressed in UNIX epoch time."},
                      {RPCResult::Type::TEXT, "hdkeypath", /*optional=*/true, "The HD keypath, if the key is HD and available."},
                      {RPCResult::Type::HEX_TEXT, "hdseedid", /*optional=*/true, "The Hash160 of the HD seed."},
                      {RPCResult::Type::HEX_TEXT, "hdmasterfingerprint", /*optional=*/true, "The fingerprint of the master key."},
                      {RPCResult::Type::ARR, "labels",
                       "Array of labels associated with the address. Currently limited to one label but returned\n"
                       "as an array to keep the API stable if multiple labels are enabled in the future.",
                       {{RPCResult::Type::TEXT, "label name", "Label name (defaults to \"\")."}}},
                  }},
        RPCExampleText{CliHelpExample("getaddressinfo", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\"") +
                       JsonRpcHelpExample("getaddressinfo", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::shared_ptr<CWallet> const wallet = GetWalletForJSONRPCRequest(request);
            LOCK(wallet->m_wallet_mutex);
            const CTxDestination dest = StringToDestination(request.m_params[0].get_str());
            if (!IsValidDestination(dest)) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address");

            UniValue ret(UniValue::VOBJ);
            ret.pushKV("address", DestinationToString(dest));
            const DestinationAddr addr(dest);
            // An MWEB address is not paid through an output script, so GetScript is called only
            // for the other kinds and the field is missing for MWEB.
            if (!addr.IsMWEB()) ret.pushKV("scriptPubKey", BytesToHex(addr.GetScript()));

            // May be null when nothing in the wallet can solve the address, hence the pointer test
            // before it is dereferenced.
            const std::unique_ptr<SigningProvider> provider = wallet->SolvingProviderFor(addr);
            const isminetype mine = wallet->OwnershipOfDestination(dest);
            // mine is a set of bits. A watch-only address has ismine false and iswatchonly true,
            // so ismine alone does not tell whether the wallet tracks it.
            ret.pushKV("ismine", (mine & OWN_SPENDABLE) != 0);
            const bool solvable = provider && IsSolvable(*provider, addr);
            ret.pushKV("solvable", solvable);
            // The dereference relies on solvable, which is true only with a non-null provider.
            if (solvable) ret.pushKV("desc", DeduceDescriptor(addr, *provider)->ToDescriptorString());
            ret.pushKV("iswatchonly", (mine & OWN_WATCH_ONLY) != 0);

            ret.pushKVs(AddressDetailsJson(dest));
            // Found through the destination's output script, separately from the provider above.
            // It may be null; WalletAddressDetails then leaves out the fields that need a key or
            // script lookup.
            const std::unique_ptr<SigningProvider> details_provider = wallet->SolvingProviderFor(DestinationAddr(ScriptForDestination(dest)));
            ret.pushKVs(WalletAddressDetails(dest, details_provider.get()));

            ret.pushKV("ischange", wallet->IsOwnChangeAddress(addr));

            // Two lookups can come back empty: no manager for the address, or a manager without
            // metadata for it. In either case timestamp and the hd fields are simply missing.
            if (ScriptPubKeyMan* manager = wallet->ScriptPubKeyManForAddress(addr)) {
                if (const std::unique_ptr<CKeyMetadata> meta = manager->FindKeyMetadata(dest)) {
                    ret.pushKV("timestamp", meta->nCreated);
                    // Without a recorded origin the path, seed id and fingerprint would be default
                    // values, so only the creation time is reported.
                    if (meta->fHasOrigin) {
                        // A key with an MWEB index reports the path text stored in its metadata;
                        // for other keys the text is formatted from the numeric origin path.
                        ret.pushKV("hdkeypath", meta->mweb_index ? meta->hdKeypath : FormatKeyPath(meta->origin.path));
                        ret.pushKV("hdseedid", meta->seed_id.ToHexText());
                        ret.pushKV("hdmasterfingerprint", BytesToHex(Span<const uint8_t>(meta->origin.fingerprint, 4)));
                    }
                }
            }

            // The array is present in the reply either way. An address missing from the book gives
            // an empty array, while an entry with the default label gives an array with one empty
            // string.
            UniValue labels(UniValue::VARR);
            if (const AddressBookEntry* entry = wallet->LookupAddressBook(dest)) labels.push_back(entry->label);
            ret.pushKV("labels", std::move(labels));
            return ret;
        },
    };
}

} // namespace

// Returns the fields about dest that take a key or script lookup, or the parts of a stealth
// address. The branches follow the kind of destination; one without a branch gives an empty
// object. provider may be null, and a failed lookup is no error: the fields are left out.
// getaddressinfo calls this for the address itself and DescribeSubScript for an address nested in
// a script.
UniValue WalletAddressDetails(const CTxDestination& dest, const SigningProvider* provider)
{
    UniValue obj(UniValue::VOBJ);
    if (const auto* pkhash = std::get_if<PKHash>(&dest)) {
        CPubKey pubkey;
        // The address holds only the key's hash, so the key itself can be shown only if the
        // provider knows it.
        if (provider && provider->LookupPubKey(CKeyID(pkhash->GetHash()), pubkey)) {
            obj.pushKV("pubkey", BytesToHex(Span<const uint8_t>(pubkey.data(), pubkey.size())));
            obj.pushKV("iscompressed", pubkey.IsCompressed());
        }
    } else if (const auto* sh = std::get_if<ScriptHash>(&dest)) {
        CScript subscript;
        // A P2SH hash is already the id under which scripts are looked up, so it needs no
        // conversion.
        if (provider && provider->LookupScript(ScriptId(sh->GetHash()), subscript)) {
            DescribeSubScript(subscript, provider, obj);
        }
    } else if (const auto* wsh = std::get_if<WitnessV0ScriptHash>(&dest)) {
        uint160 id;
        // P2WSH commits to the 32-byte SHA256 of the script, whereas a script id is RIPEMD160 over
        // that SHA256. Hashing the 32 bytes once more gives the 20-byte id, so the script can be
        // found without knowing it beforehand.
        CDigestRIPEMD160().Write(wsh->begin(), 32).Finish(id.begin());
        CScript subscript;
        if (provider && provider->LookupScript(ScriptId(id), subscript)) DescribeSubScript(subscript, provider, obj);
    } else if (const auto* wpkh = std::get_if<WitnessV0KeyHash>(&dest)) {
        CPubKey pubkey;
        if (provider && provider->LookupPubKey(CKeyID(wpkh->GetHash()), pubkey)) {
            // No iscompressed here, unlike the PKHash branch: version 0 witness keys are expected
            // to be compressed, so the field would tell nothing.
            obj.pushKV("pubkey", BytesToHex(Span<const uint8_t>(pubkey.data(), pubkey.size())));
        }
    } else if (const auto* stealth = std::get_if<StealthAddress>(&dest)) {
        // Needs no provider, since the address itself carries the data shown.
        obj.pushKVs(StealthAddressToJSON(*stealth));
    }
    return obj;
}

// Tells whether provider has the secret of key in either public form. One secret has a compressed
// and an uncompressed public key, which hash to different ids, so testing only the given form
// would miss a key stored under the other. key must be valid, as public keys are derived from it.
bool HaveKey(const SigningProvider& provider, const CKey& key)
{
    CKey other;
    // Same secret bytes with the compression flag reversed: for a compressed key, other yields the
    // 65-byte public key, and for an uncompressed one the 33-byte key.
    other.Set(key.begin(), key.end(), !key.IsCompressed());
    return provider.HasKey(key.GetPubKey().GetID()) || provider.HasKey(other.GetPubKey().GetID());
}

// Gives the server the only way in to the handlers, which are local to this unit. The argument
// names in a row must keep the order in which the handler indexes its parameters: for
// getnewaddress, "label" is 0 and "address_type" is 1. Swapping names would send named arguments
// to the wrong position.
Span<const CRPCCommand> AddressRPCCommands()
{
    // Static because the returned span only points at the elements: a local vector would be gone
    // once the function returned. It is built on the first call and reused afterwards.
    static const std::vector<CRPCCommand> commands{
        {"wallet", "addmultisigaddress", &addmultisigaddress, {"nrequired", "keys", "label", "address_type"}},
        {"wallet", "getaddressesbylabel", &getaddressesbylabel, {"label"}},
        {"wallet", "getaddressinfo", &getaddressinfo, {"address"}},
        {"wallet", "getnewaddress", &getnewaddress, {"label", "address_type"}},
        {"wallet", "getrawchangeaddress", &getrawchangeaddress, {"address_type"}},
        {"wallet", "keypoolrefill", &keypoolrefill, {"newsize"}},
        {"wallet", "listaddressgroupings", &listaddressgroupings, {}},
        {"wallet", "listlabels", &listlabels, {"purpose"}},
        {"wallet", "setlabel", &setlabel, {"address", "label"}},
    };
    return commands;
}

} // namespace wallet
