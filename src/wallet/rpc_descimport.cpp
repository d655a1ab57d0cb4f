/*
 * Puts descriptors and single proven transactions into a wallet, takes transactions out again and
 * stops a running rescan, each as a JSON-RPC command. A descriptor import holds the rescan
 * reservation for the whole call, adds entries one by one under the wallet mutex, then releases
 * the mutex and scans the chain from the earliest timestamp. Failures inside one entry become part
 * of that entry's result, while failures of the call itself are thrown. The pruned-funds path
 * avoids scanning: a merkle proof ties the transaction to a block in the wallet's chain, and it is
 * stored as confirmed there. The abort command talks to a running scan only through flags on the
 * wallet.
 */
#include <wallet/rpc_descimport.h>

#include <core_io.h>
#include <interfaces/chain.h>
#include <key.h>
#include <merkleblock.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <streams.h>
#include <sync.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/check.h>
#include <util/system.h>
#include <version.h>
#include <wallet/descriptorscriptpubkeyman.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/records.h>
#include <wallet/rpc_util.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <univalue.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wallet {

// Resolves an entry's timestamp to seconds: a number is returned unchanged, and the string "now"
// becomes the caller's `now`. Anything else throws. importdescriptors calls this outside
// ImportOneDescriptor's try block, so a bad timestamp ends the whole call instead of marking one
// entry as failed.
int64_t ImportTimestampFromRequest(const UniValue& request, int64_t now)
{
    if (!request.exists("timestamp")) {
        throw RpcErrorObject(RPC_TYPE_ERROR, "Missing required timestamp field for key");
    }
    const UniValue& timestamp = find_value(request, "timestamp");
    if (timestamp.isNum()) return timestamp.get_int64();
    if (timestamp.isStr() && timestamp.get_str() == "now") return now;
    throw RpcErrorObject(RPC_TYPE_ERROR,
                         strprintf("Expected number or \"now\" timestamp value for key. got type %s", uvTypeName(timestamp.type())));
}

// Produces a half-open window [range_start, range_end) for a ranged descriptor. A request range of
// [0,100] gives 0 and 101, covering 101 indexes; with no range, a keypool size of 1000 gives 0 and
// 1000, covering indexes 0 to 999.
DescriptorImportRange RangeOfRangedImport(const UniValue& request, int64_t keypool_size)
{
    DescriptorImportRange range;
    if (request.exists("range")) {
        const auto [begin, end] = DescriptorRangeFromValue(find_value(request, "range"));
        range.range_start = begin;
        // The given end is inclusive.
        range.range_end = end + 1;
    } else {
        // Lets the caller tell a defaulted window from a requested one, so that it can warn the
        // user.
        range.from_keypool = true;
        range.range_start = 0;
        range.range_end = keypool_size;
    }
    // A descriptor's window is held in 32 bits.
    if (range.range_end > std::numeric_limits<int32_t>::max()) {
        // The test runs after the end was made exclusive. A requested end of 2147483647 becomes
        // 2147483648 and is refused, which lets the caller narrow the end to int32_t later.
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "End of range is too high");
    }
    return range;
}

namespace {

const std::string RESCAN_SLOT_TAKEN = "Wallet is currently rescanning. Abort existing rescan or wait.";

/** Adds one descriptor request to the wallet; the request's result object. */
UniValue ImportOneDescriptor(CWallet& wallet, const UniValue& request, int64_t timestamp)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // Declared outside the try block so that warnings gathered before a failure are still returned
    // next to the error.
    UniValue warnings(UniValue::VARR);
    UniValue result(UniValue::VOBJ);
    try {
        if (!request.exists("desc")) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Descriptor not found.");
        const std::string& descriptor = find_value(request, "desc").get_str();
        const bool active = request.exists("active") ? find_value(request, "active").get_bool() : false;
        const bool internal = request.exists("internal") ? find_value(request, "internal").get_bool() : false;
        const std::string label = request.exists("label") ? find_value(request, "label").get_str() : "";

        // Receives the private keys written in the descriptor text itself. The key policy checks
        // below look at this provider, and the descriptor's manager is installed with it.
        FlatSigningProvider text_keys;
        std::string error;
        std::shared_ptr<Descriptor> parsed = ParseDescriptorString(descriptor, text_keys, error, /*require_checksum=*/true);
        if (!parsed) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, error);

        // An un-ranged descriptor keeps these values: a window of the single index 0, written as
        // [0, 1).
        int64_t range_start = 0;
        int64_t range_end = 1;
        int64_t next_index = 0;
        if (!parsed->IsRanged() && request.exists("range")) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Range should not be specified for an un-ranged descriptor");
        } else if (parsed->IsRanged()) {
            const DescriptorImportRange range = RangeOfRangedImport(request, wallet.Options().keypool_size);
            if (range.from_keypool) warnings.push_back("Range not given, using default keypool range");
            range_start = range.range_start;
            range_end = range.range_end;
            // Address generation starts at the window's first index unless the request names
            // another one inside the window. For a window of [0, 101), a next_index of 100 is
            // accepted and 101 is refused.
            next_index = range_start;
            if (request.exists("next_index")) {
                next_index = find_value(request, "next_index").get_int64();
                if (next_index < range_start || next_index >= range_end) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "next_index is out of range");
                }
            }
        }

        // An active descriptor supplies new addresses, which needs an index that can advance.
        if (active && !parsed->IsRanged()) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Active descriptors must be ranged");
        // A range on an un-ranged descriptor was already refused above, so one that is present
        // here belongs to a ranged descriptor, whose many addresses could not share one label
        // sensibly.
        if (request.exists("range") && request.exists("label")) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Ranged descriptors should not have a label");
        }
        if (internal && request.exists("label")) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Internal addresses should not have a label");
        }
        // A combo descriptor yields several script types at once, so it cannot be filed as the
        // active one for a single output type.
        if (active && !parsed->IsSingleType()) throw RpcErrorObject(RPC_WALLET_ERROR, "Combo descriptors cannot be set to active");

        // The two kinds of wallet follow opposite rules. With private keys disabled, a descriptor
        // text holding any private key is refused; otherwise the text must hold at least one,
        // which is checked further down once the expansion has shown whether the set is complete.
        const bool keys_disabled = wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
        if (keys_disabled && !text_keys.keys.empty()) {
            throw RpcErrorObject(RPC_WALLET_ERROR, "Cannot import private keys to a wallet with private keys disabled");
        }

        // Trial expansion at index 0, done before the wallet is changed. The resulting scripts are
        // not used again; the call proves that derivation works and fills `expanded` with the keys
        // and origins tested next. A hardened step below a public-only key makes it fail.
        FlatSigningProvider expanded;
        std::vector<DestinationAddr> scripts;
        if (!parsed->ExpandOutputs(0, text_keys, scripts, expanded)) {
            throw RpcErrorObject(RPC_WALLET_ERROR,
                                 "Cannot expand descriptor. Probably because of hardened derivations without private keys provided");
        }
        // Adds the private keys derived for index 0 to `expanded`. Without this step the lookups
        // below would miss keys that the text supplies only through a parent key.
        parsed->ExpandPrivateKeys(0, text_keys, expanded);

        // Starts as false when no private key came out, so an empty list of origins cannot pass as
        // a complete set. After that, one origin without its private key is enough to clear it.
        bool have_all_privkeys = !expanded.keys.empty();
        for (const auto& [key_id, origin] : expanded.origins) {
            CKey key;
            if (!expanded.LookupKey(key_id, key)) {
                have_all_privkeys = false;
                break;
            }
        }
        // Having some private keys but not the full set is allowed with a warning. A multisig of
        // three keys with one given as private has three origins, two lookups would fail, and the
        // import goes on.
        if (!keys_disabled) {
            if (text_keys.keys.empty()) {
                throw RpcErrorObject(RPC_WALLET_ERROR,
                                     "Cannot import descriptor without private keys to a wallet with private keys enabled");
            } else if (!have_all_privkeys) {
                warnings.push_back("Not all private keys provided. Some wallet functionality may return unexpected errors");
            }
        }

        // Narrowing does not cut off the upper end: RangeOfRangedImport refused ends above the
        // 32-bit maximum, and next_index lies below the end.
        const WalletDescriptor wallet_descriptor(parsed, timestamp, int32_t(range_start), int32_t(range_end), int32_t(next_index));

        // Importing a descriptor the wallet already has may extend its window downwards but not
        // drop indexes from its start. With a current start of 10, a new start of 5 passes and 20
        // is refused. The manager's own mutex guards the stored descriptor while it is read, and
        // is released before the install below.
        if (DescriptorScriptPubKeyMan* existing = wallet.FindDescriptorScriptPubKeyMan(wallet_descriptor)) {
            LOCK(existing->m_desc_mutex);
            const WalletDescriptor& current = existing->GetWalletDescriptor();
            if (range_start > current.range_begin) {
                throw RpcErrorObject(RPC_INVALID_PARAMS, strprintf("range_start can only decrease; current range = [%d,%d]",
                                                                   current.range_begin, current.range_end));
            }
        }

        DescriptorScriptPubKeyMan* manager = wallet.InstallDescriptorManager(wallet_descriptor, text_keys, label, internal);
        if (!manager) throw RpcErrorObject(RPC_WALLET_ERROR, strprintf("Could not add descriptor '%s'", descriptor));

        if (active) {
            // A missing output type does not undo the import: the descriptor stays installed but
            // inactive, and the entry reports success with a warning.
            const std::optional<OutputType> type = parsed->GetOutputType();
            if (!type) {
                warnings.push_back("Unknown output type, cannot set descriptor to active.");
            } else {
                wallet.AddActiveScriptPubKeyMan(manager->ManagerId(), *type, internal);
            }
        }
        result.pushKV("success", true);
    } catch (const UniValue& error) {
        // RPC errors are thrown as UniValue objects, so the checks above land here with their code
        // and message intact, and importdescriptors can go on to the next entry.
        result.pushKV("success", false);
        result.pushKV("error", error);
    } catch (...) {
        // Other exceptions end up here under one general message. A field of the wrong JSON type
        // does this too, for example "active" given as a string, because get_bool throws a
        // standard exception.
        result.pushKV("success", false);
        result.pushKV("error", RpcErrorObject(RPC_MISC_ERROR, "Missing required fields"));
    }
    if (!warnings.empty()) result.pushKV("warnings", warnings);
    return result;
}

// Runs in three phases: import the entries under the wallet mutex, rescan without it, then rewrite
// the results of entries whose history the scan did not reach. Results stay in request order
// throughout.
RPCHelpMan importdescriptors()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"importdescriptors",
        "\nImport descriptors. This will trigger a rescan of the blockchain based on the earliest timestamp of all descriptors being imported. Requires a new wallet backup.\n"
        "\nNote: This call can take over an hour to complete if using an early timestamp; during that time, other rpc calls\n"
        "may report that the imported keys, addresses or scripts exist but related transactions are still missing.\n",
        {
            {"requests", RPCArg::Type::ARR, RPCArg::Optional::REQUIRED, "Data to be imported",
                {
                    {"", RPCArg::Type::OBJ, RPCArg::Optional::OPTIONAL_UNMARKED, "",
                        {
                            {"desc", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "Descriptor to import."},
                            {"active", RPCArg::Type::BOOLEAN, "false", "Set this descriptor to be the active descriptor for the corresponding output type/externality"},
                            {"range", RPCArg::Type::INDEX_RANGE, RPCArg::Optional::OPTIONAL_UNMARKED, "If a ranged descriptor is used, this specifies the end or the range (in the form [begin,end]) to import"},
                            {"next_index", RPCArg::Type::NUMBER, RPCArg::Optional::OPTIONAL_UNMARKED, "If a ranged descriptor is set to active, this specifies the next index to generate addresses from"},
                            {"timestamp", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED,
                             "Time from which to start rescanning the blockchain for this descriptor, in " + EPOCH_TIME_TEXT +
                                 "\n                                                              Use the string \"now\" to substitute the current synced blockchain time."
                                 "\n                                                              \"now\" can be specified to bypass scanning, for outputs which are known to never have been used, and"
                                 "\n                                                              0 can be specified to scan the entire blockchain. Blocks up to 2 hours before the earliest timestamp"
                                 "\n                                                              of all descriptors being imported will be scanned.",
                             /*oneline_description=*/"", {"timestamp | \"now\"", "integer / string"}},
                            {"internal", RPCArg::Type::BOOLEAN, "false", "Whether matching outputs should be treated as not incoming payments (e.g. change)"},
                            {"label", RPCArg::Type::TEXT, "''", "Label to assign to the address, only allowed with internal=false"},
                        },
                    },
                },
                "\"requests\""},
        },
        RPCResult{Type::ARR, "", "Response is an array with the same size as the input that has the execution result",
            {
                {Type::OBJ, "", "",
                    {
                        {Type::BOOLEAN, "success", ""},
                        {Type::ARR, "warnings", /*optional=*/true, "", {{Type::TEXT, "", ""}}},
                        {Type::OBJ, "error", /*optional=*/true, "", {{Type::ELIDED, "", "JSONRPC error"}}},
                    }},
            }},
        RPCExampleText{
            CliHelpExample("importdescriptors", "'[{ \"desc\": \"<my descriptor>\", \"timestamp\":1455191478, \"internal\": true }, "
                                                "{ \"desc\": \"<my descriptor 2>\", \"label\": \"example 2\", \"timestamp\": 1455191480 }]'") +
            CliHelpExample("importdescriptors", "'[{ \"desc\": \"<my descriptor>\", \"timestamp\":1455191478, \"active\": true, \"range\": [0,100], \"label\": \"<my bech32 wallet>\" }]'")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            if (!wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "importdescriptors is not available for non-descriptor wallets");
            }
            CheckParamTypes(request.m_params, {UniValue::VARR, UniValue::VOBJ});

            WalletRescanReserver reserver(*wallet);
            // Reserved before anything is imported, so a call that could not rescan fails with the
            // wallet unchanged. The reservation lasts until the handler returns.
            if (!reserver.reserve()) throw RpcErrorObject(RPC_WALLET_ERROR, RESCAN_SLOT_TAKEN);

            const UniValue& requests = request.m_params[0];
            UniValue response(UniValue::VARR);
            int64_t now = 0;
            int64_t lowest_timestamp = 0;
            bool rescan = false;
            {
                LOCK(wallet->m_wallet_mutex);
                RequireUnlockedWallet(*wallet);

                // Reads two times from the wallet's last processed block. Its own time is the
                // starting value that entries can only lower, and its median time past is what
                // "now" resolves to.
                CHECK_NONFATAL(wallet->chain().findBlock(wallet->GetLastBlockHash(),
                                                         interfaces::FoundBlock().time(lowest_timestamp).mtpTime(now)));

                for (const UniValue& entry : requests.getValues()) {
                    // Zero and negative timestamps are raised to 1, so a request for 0 scans from
                    // time 1.
                    const int64_t timestamp = std::max<int64_t>(ImportTimestampFromRequest(entry, now), 1);
                    const UniValue result = ImportOneDescriptor(*wallet, entry, timestamp);
                    response.push_back(result);
                    // A failed entry lowers the start time as well, but the scan runs only if at
                    // least one entry succeeded. Timestamps 1455191480 and 1455191478 give a start
                    // of 1455191478.
                    if (timestamp < lowest_timestamp) lowest_timestamp = timestamp;
                    if (!rescan) rescan = find_value(result, "success").get_bool();
                }
                wallet->WireKeyManagerSignals();
            }

            if (rescan) {
                // The mutex was released at the end of the block above, so other wallet calls can
                // proceed during a long scan; the reservation keeps a second rescan out.
                const int64_t scanned_time = wallet->RescanFromTime(lowest_timestamp, reserver, /*update=*/true);
                {
                    LOCK(wallet->m_wallet_mutex);
                    wallet->ReacceptWalletTransactions();
                }
                // An abort reports an error for the whole call, yet the descriptors added above
                // stay in the wallet, as nothing here removes them.
                if (wallet->m_abort_rescan) throw RpcErrorObject(RPC_MISC_ERROR, "Rescan aborted by user.");

                // A returned time later than the requested start means the scan did not cover the
                // earliest part, so some entries may lack transactions.
                if (scanned_time > lowest_timestamp) {
                    const std::vector<UniValue>& entries = requests.getValues();
                    UniValue rebuilt(UniValue::VARR);
                    for (size_t i = 0; i < entries.size(); ++i) {
                        // The loop above pushed exactly one result per request, so index i names
                        // the same entry in both arrays.
                        const UniValue& result = response[i];
                        const int64_t timestamp = ImportTimestampFromRequest(entries[i], now);
                        // With a scanned time of 1500000000, an entry stamped 1455191478 turns
                        // into a failure and one stamped 1600000000 keeps its result. An entry
                        // that already failed keeps its original error.
                        if (timestamp < scanned_time && !result.exists("error")) {
                            UniValue failed(UniValue::VOBJ);
                            failed.pushKV("success", false);
                            failed.pushKV("error", RpcErrorObject(RPC_MISC_ERROR,
                                strprintf("Rescan failed for descriptor with timestamp %d. There was an error reading a "
                                          "block from time %d, which is after or within %d seconds of key creation, and "
                                          "could contain transactions pertaining to the desc. As a result, transactions "
                                          "and coins using this desc may not appear in the wallet. This error could be "
                                          "caused by pruning or data corruption (see vornd log for details) and could "
                                          "be dealt with by downloading and rescanning the relevant blocks (see -reindex "
                                          "and -rescan options).",
                                          timestamp, scanned_time - 7201, 7200)));
                            rebuilt.push_back(failed);
                        } else {
                            rebuilt.push_back(result);
                        }
                    }
                    response = rebuilt;
                }
            }
            return response;
        }};
}

// Accepts a transaction only if the proof is consistent, its block is in the wallet's chain, the
// proof names this transaction and the wallet finds it relevant. The checks run in that order, and
// nothing is stored until they have passed.
RPCHelpMan importprunedfunds()
{
    return RPCHelpMan{"importprunedfunds",
        "\nImports funds without rescan. Corresponding address or script must previously be included in wallet. Aimed "
        "towards pruned wallets. The end-user is responsible to import additional transactions that subsequently spend "
        "the imported outputs or rescan after the point in the blockchain the transaction is included.\n",
        {
            {"rawtransaction", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "A raw transaction in hex funding an already-existing address in wallet"},
            {"txoutproof", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The hex output from gettxoutproof that contains the transaction"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);

            CMutableTransaction mtx;
            // Only the witness-aware reading is tried. In that format a zero input count is taken
            // for the witness marker, hence the hint about inputs in the error.
            if (!ParseHexTransaction(mtx, request.m_params[0].get_str(), /*try_no_witness=*/false, /*try_witness=*/true)) {
                throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "TX decode failed. Make sure the tx has at least one input.");
            }
            // Computed before `mtx` is moved into the shared transaction further down.
            const uint256 txid = mtx.ComputeTxid();

            const std::vector<unsigned char> proof_bytes = HexBytesFromValue(request.m_params[1], "proof");
            CDataStream proof_stream(proof_bytes, STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
            CMerkleProofBlock proof;
            proof_stream >> proof;

            std::vector<uint256> matched;
            std::vector<unsigned int> positions;
            // Rebuilds the merkle root from the partial tree, filling the matched ids and their
            // positions in the block. Agreement with the header shows only that the proof is
            // consistent in itself; the chain lookup below shows that the block counts.
            if (proof.partialTree.ExtractMatchedTxids(matched, positions) != proof.blockHeader.hashMerkleRoot) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Something wrong with merkleblock");
            }

            LOCK(wallet->m_wallet_mutex);
            const uint256 block_hash = proof.blockHeader.GetHash();
            int height = 0;
            // Requires the proof's block to be an ancestor of the wallet's last processed block,
            // which rules out blocks on other branches, and fetches the height needed for the
            // confirmation record.
            if (!wallet->chain().ancestorOfBlock(wallet->GetLastBlockHash(), block_hash, interfaces::FoundBlock().height(height))) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found in chain");
            }

            const auto match = std::find(matched.begin(), matched.end(), txid);
            if (match == matched.end()) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Transaction given doesn't exist in proof");
            }
            CWalletTx::ConfirmState confirm;
            confirm.status = CWalletTx::TxStatus::Confirmed;
            confirm.block_height = height;
            confirm.hashBlock = block_hash;
            // `matched` and `positions` run in parallel: if the txid is matched[2], its place in
            // the block is positions[2].
            confirm.block_index = int32_t(positions[match - matched.begin()]);

            const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
            if (wallet->IsRelevantTransaction(*tx, std::nullopt)) {
                wallet->AddToWallet(tx, std::nullopt, confirm, nullptr, /*flush_on_close=*/true);
                return NullUniValue;
            }
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "No addresses in wallet correspond to included transaction");
        }};
}

// Separates a failed deletion from an unknown txid: the first shows in the returned database
// status, the second in an empty `removed` list after a successful call.
RPCHelpMan removeprunedfunds()
{
    return RPCHelpMan{"removeprunedfunds",
        "\nDeletes the specified transaction from the wallet. Meant for use with pruned wallets and as a companion to "
        "importprunedfunds. This will affect wallet balances.\n",
        {
            {"txid", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The hex-encoded id of the transaction you are deleting"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("removeprunedfunds", "\"a8d0c0184dde994a09ec054286f1ce581bebf46446a512166eae7628734ea0a5\"") +
                       "\nAs a JSON-RPC call\n" +
                       JsonRpcHelpExample("removeprunedfunds", "\"a8d0c0184dde994a09ec054286f1ce581bebf46446a512166eae7628734ea0a5\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            LOCK(wallet->m_wallet_mutex);

            std::vector<uint256> to_remove{HashFromValue(request.m_params[0], "txid")};
            std::vector<uint256> removed;
            if (wallet->RemoveSelectedTxs(to_remove, removed) != DBErrors::Loaded) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "Could not properly delete the transaction.");
            }
            if (removed.empty()) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Transaction does not exist in wallet.");
            return NullUniValue;
        }};
}

// Only raises a flag and does not wait for the scan to stop. It takes no wallet mutex, so it need
// not queue behind calls that hold it.
RPCHelpMan abortrescan()
{
    return RPCHelpMan{"abortrescan",
        "\nStops current wallet rescan triggered by an RPC call, e.g. by an importprivkey call.\n"
        "Note: Use \"getwalletinfo\" to query the scanning progress.\n",
        {},
        RPCResult{RPCResult::Type::BOOLEAN, "", "Whether the abort was successful"},
        RPCExampleText{"\nImport a private key\n" + CliHelpExample("importprivkey", "\"mykey\"") +
                       "\nAbort the running wallet rescan\n" + CliHelpExample("abortrescan", "") +
                       "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("abortrescan", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            // False means there was nothing to do: no scan is running, or an abort was already
            // requested. A second call during the same scan therefore returns false.
            if (!wallet->m_scanning || wallet->m_abort_rescan) return false;
            wallet->m_abort_rescan = true;
            return true;
        }};
}

} // namespace

Span<const CRPCCommand> DescriptorImportRPCCommands()
{
    // Static because the returned span only points at these elements, so they must outlive the
    // call. The names in each row map named arguments to positions and must keep the order in
    // which the handler reads its parameters.
    static const std::vector<CRPCCommand> commands{
        {"wallet", "abortrescan", &abortrescan, {}},
        {"wallet", "importdescriptors", &importdescriptors, {"requests"}},
        {"wallet", "importprunedfunds", &importprunedfunds, {"rawtransaction", "txoutproof"}},
        {"wallet", "removeprunedfunds", &removeprunedfunds, {"txid"}},
    };
    return commands;
}

} // namespace wallet
