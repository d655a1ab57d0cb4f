// The unspent-output set: single lookups, statistics, the scan and the snapshot.
#include <rpc/blockchain.h>

#include <amount.h>
#include <chain.h>
#include <clientversion.h>
#include <coins.h>
#include <core_io.h>
#include <logging.h>
#include <node/coinstats.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <rpc/context.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <serialize.h>
#include <streams.h>
#include <sync.h>
#include <txdb.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/constants.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ios>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

// --- Unspent outputs ------------------------------------------------------------------

RPCHelpMan gettxout()
{
    using Type = RPCResult::Type;
    // An output that is unknown or already spent is answered with null, not with an error, so
    // callers have to tell a null reply from an object.
    return RPCHelpMan{"gettxout", "\nReturns details about an unspent transaction output.\n",
        {
            {"txid", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The transaction id"},
            {"n", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "vout number"},
            {"include_mempool", RPCArg::Type::BOOLEAN, "true", "Whether to include the mempool. Note that an unspent output that is spent in the mempool won't appear."},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::HEX_TEXT, "bestblock", "The hash of the block at the tip of the chain"},
            {Type::NUMBER, "confirmations", "The number of confirmations"},
            {Type::AMOUNT_NUMBER, "value", "The transaction value in " + CURRENCY_TICKER},
            {Type::OBJ, "scriptPubKey", "", {
                {Type::TEXT, "asm", ""},
                {Type::HEX_TEXT, "hex", ""},
                {Type::NUMBER, "reqSigs", "Number of required signatures"},
                {Type::TEXT, "type", "The type, eg pubkeyhash"},
                {Type::ARR, "addresses", "array of addresses", {{Type::TEXT, "address", "address"}}},
            }},
            {Type::BOOLEAN, "coinbase", "Coinbase or not"},
        }},
        RPCExampleText{"\nGet unspent transactions\n" + CliHelpExample("listunspent", "") + "\nView the details\n" +
                       CliHelpExample("gettxout", "\"txid\" 1") + "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("gettxout", "\"txid\", 1")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = RequireChainman(request.m_context);
            LOCK(g_chain_mutex);
            const uint256 hash = HashFromValue(request.m_params[0], "txid");
            const COutPoint out{hash, uint32_t(request.m_params[1].get_int())};
            const bool include_mempool = BoolArgOr(request.m_params, 2, true);

            Coin coin;
            CCoinsViewCache& coins_view = chainman.ActiveChainstate().CoinsTip();
            if (include_mempool) {
                const CTxMemPool& pool = RequireMempool(request.m_context);
                LOCK(pool.m_pool_mutex);
                CCoinsViewMemPool view(&coins_view, pool);
                // The mempool view adds outputs created by pending transactions on top of the
                // chain's coins, but it does not hide coins that such transactions spend. The
                // separate IsOutputSpent test does that, so a coin counts as gone as soon as a
                // pending transaction spends it.
                if (!view.ReadCoin(out, coin) || pool.IsOutputSpent(OutputIndex{out})) return NullUniValue;
            } else if (!coins_view.ReadCoin(out, coin)) {
                return NullUniValue;
            }

            // Takes the block that the coins view itself stands at, so that bestblock and the
            // confirmations describe the same state the coin was read from.
            const CBlockIndex* pindex = chainman.m_blockman.Lookup(coins_view.GetBestBlock());
            CHECK_NONFATAL(pindex);
            UniValue ret(UniValue::VOBJ);
            ret.pushKV("bestblock", pindex->GetBlockHash().ToHexText());
            // An output still in the mempool carries the marker MEMPOOL_HEIGHT in place of a real
            // height and is reported with 0 confirmations. Otherwise the coin's own block counts
            // as one: a coin from height 100 with the best block at 105 has 105 - 100 + 1 = 6.
            ret.pushKV("confirmations", coin.nHeight == MEMPOOL_HEIGHT ? 0 : int64_t(pindex->nHeight) - coin.nHeight + 1);
            ret.pushKV("value", AmountToUniValue(coin.out.nValue));
            UniValue script(UniValue::VOBJ);
            ScriptPubKeyToJson(coin.out.scriptPubKey, script, true);
            ret.pushKV("scriptPubKey", script);
            ret.pushKV("coinbase", bool(coin.fCoinBase));
            return ret;
        }};
}

namespace {

// A null value, which the caller also passes when the argument is absent, selects the serialized
// hash. The comparison is exact, so a name in other letter case is refused like an unknown one.
CoinStatsHashType CoinStatsHashTypeFromValue(const UniValue& value)
{
    if (value.isNull()) return CoinStatsHashType::HASH_SERIALIZED;
    const std::string& name = value.get_str();
    if (name == "hash_serialized_2") return CoinStatsHashType::HASH_SERIALIZED;
    if (name == "none") return CoinStatsHashType::NONE;
    throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("%s is not a valid hash_type", name));
}

} // namespace

RPCHelpMan gettxoutsetinfo()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"gettxoutsetinfo",
        "\nReturns statistics about the unspent transaction output set.\nNote this call may take some time.\n",
        {{"hash_type", RPCArg::Type::TEXT, "hash_serialized_2", "Which UTXO set hash should be calculated. Options: 'hash_serialized_2' (the legacy algorithm), 'none'."}},
        RPCResult{Type::OBJ, "", "", {
            {Type::NUMBER, "height", "The current block height (index)"},
            {Type::HEX_TEXT, "bestblock", "The hash of the block at the tip of the chain"},
            {Type::NUMBER, "transactions", "The number of transactions with unspent outputs"},
            {Type::NUMBER, "txouts", "The number of unspent transaction outputs"},
            {Type::NUMBER, "bogosize", "A meaningless metric for UTXO set size"},
            {Type::HEX_TEXT, "hash_serialized_2", /*optional=*/true, "The serialized hash (only present if 'hash_serialized_2' hash_type is chosen)"},
            {Type::NUMBER, "disk_size", "The estimated size of the chainstate on disk"},
            {Type::AMOUNT_NUMBER, "total_amount", "The total amount"},
        }},
        RPCExampleText{CliHelpExample("gettxoutsetinfo", "") + JsonRpcHelpExample("gettxoutsetinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            UniValue ret(UniValue::VOBJ);
            CCoinsStats stats;
            NodeContext& node = RequireNodeContext(request.m_context);
            CChainState& active = RequireChainman(node).ActiveChainstate();
            // The statistics are read from the database below the in-memory coin cache. Without
            // this flush, coins that exist or were spent just in the cache would be counted
            // wrongly.
            active.ForceFlushStateToDisk();
            const CoinStatsHashType hash_type = CoinStatsHashTypeFromValue(request.m_params.size() > 0 ? request.m_params[0] : NullUniValue);
            CCoinsView* coins_view;
            {
                // The lock covers fetching the pointer and is released before the count, which
                // walks the whole set and would otherwise keep this handler holding the chain
                // mutex for its full length.
                LOCK(g_chain_mutex);
                coins_view = &active.CoinsDB();
            }
            if (!GetUTXOStats(coins_view, stats, hash_type, node.rpc_interruption_point)) {
                throw RpcErrorObject(RPC_INTERNAL_ERROR, "Unable to read UTXO set");
            }
            // Height and hash are taken from the statistics and not from the chain tip, since the
            // tip may have moved on while the count ran without the lock.
            ret.pushKV("height", int64_t(stats.nHeight));
            ret.pushKV("bestblock", stats.hashBlock.ToHexText());
            ret.pushKV("transactions", int64_t(stats.nTransactions));
            ret.pushKV("txouts", int64_t(stats.nTransactionOutputs));
            ret.pushKV("bogosize", int64_t(stats.nBogoSize));
            if (hash_type == CoinStatsHashType::HASH_SERIALIZED) ret.pushKV("hash_serialized_2", stats.hashSerialized.ToHexText());
            ret.pushKV("disk_size", stats.nDiskSize);
            ret.pushKV("total_amount", AmountToUniValue(stats.nTotalAmount));
            return ret;
        }};
}

// --- Unspent-set scan --------------------------------------------------------------------

namespace {

// True while a UtxoScanReservation holds the single scan slot. It is changed through that class
// alone, so taking and releasing stay paired.
std::atomic<bool> g_utxo_scan_running{false};
// Set by the "abort" action and polled by FindMatchingCoins. It stays set after the scan has
// stopped, until the next "start" clears it.
std::atomic<bool> g_utxo_scan_abort{false};
std::atomic<int> g_utxo_scan_progress{0};

/** Percent of the key space passed: the first two txid bytes in stored order. */
int KeySpaceProgress(const uint256& txid)
{
    // Works as a progress measure because the cursor walks the records in key order and txids
    // spread evenly. Leading bytes 0x80 0x00 give 32768 * 100 / 65536 = 50. Since the value is
    // rounded, 0xff 0xff already gives 100 although records may still follow.
    const unsigned char* b = txid.begin();
    return int((b[0] * 256 + b[1]) * 100.0 / 65536.0 + 0.5);
}

} // namespace

// Frees the slot only if this object took it. Without the test, a "status" call that found a scan
// running would release that scan's slot on its way out.
UtxoScanReservation::~UtxoScanReservation()
{
    if (m_reserved) g_utxo_scan_running = false;
}

// The atomic exchange reads the old value and sets the flag in one step, so of several
// simultaneous callers just one sees false and wins. An object that already holds the slot must
// not ask again; the check throws in that case.
bool UtxoScanReservation::TryReserve()
{
    CHECK_NONFATAL(!m_reserved);
    if (g_utxo_scan_running.exchange(true)) return false;
    m_reserved = true;
    return true;
}

// Tells that the slot is taken, not that coins are being read: it is already true while "start" is
// still expanding its descriptors.
bool UtxoScanRunning()
{
    return g_utxo_scan_running;
}

// Walks the cursor to its end and collects the coins whose script equals one of the needles.
// Success is set after the last record alone, so an unreadable record or an abort returns early
// without it, with the count and matches gathered so far still usable by the caller. An
// interruption leaves through the exception of the callback instead.
CoinScanResult FindMatchingCoins(CCoinsViewCursor& cursor, const std::set<CScript>& needles,
                                 std::map<COutPoint, Coin>& matches, const std::function<void()>& interruption_point)
{
    CoinScanResult result;
    g_utxo_scan_progress = 0;
    while (cursor.IsValid()) {
        COutPoint key;
        Coin coin;
        if (!cursor.ReadKey(key) || !cursor.ReadValue(coin)) return result;
        ++result.count;
        // Interruption and abort are polled every 8192 records, so an abort can take that many
        // records to act. Progress is refreshed every 256; as 8192 is a multiple of 256, this
        // branch has to update it too.
        if (result.count % 8192 == 0) {
            interruption_point();
            if (g_utxo_scan_abort) return result;
            g_utxo_scan_progress = KeySpaceProgress(key.hash);
        } else if (result.count % 256 == 0) {
            g_utxo_scan_progress = KeySpaceProgress(key.hash);
        }
        if (needles.count(coin.out.scriptPubKey)) matches.emplace(key, coin);
        cursor.Advance();
    }
    g_utxo_scan_progress = 100;
    result.success = true;
    return result;
}

// Runs one scan at a time for the whole process. The scan occupies its own request, so "status"
// and "abort" arrive in other requests and reach it through the shared flags above.
RPCHelpMan scantxoutset()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"scantxoutset",
        "\nEXPERIMENTAL warning: this call may be removed or changed in future releases.\n"
        "\nScans the unspent transaction output set for entries that match certain output descriptors.\n"
        "Examples of output descriptors are:\n"
        "    addr(<address>)                      Outputs whose scriptPubKey corresponds to the specified address (does not include P2PK)\n"
        "    raw(<hex script>)                    Outputs whose scriptPubKey equals the specified hex scripts\n"
        "    combo(<pubkey>)                      P2PK, P2PKH, P2WPKH, and P2SH-P2WPKH outputs for the given pubkey\n"
        "    pkh(<pubkey>)                        P2PKH outputs for the given pubkey\n"
        "    sh(multi(<n>,<pubkey>,<pubkey>,...)) P2SH-multisig outputs for the given threshold and pubkeys\n"
        "\nIn the above, <pubkey> either refers to a fixed public key in hexadecimal notation, or to an xpub/xprv optionally followed by one\n"
        "or more path elements separated by \"/\", and optionally ending in \"/*\" (unhardened), or \"/*'\" or \"/*h\" (hardened) to specify all\n"
        "unhardened or hardened child keys.\n"
        "In the latter case, a range needs to be specified by below if different from 1000.\n",
        {
            {"action", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The action to execute\n"
             "                                      \"start\" for starting a scan\n"
             "                                      \"abort\" for aborting the current scan (returns true when abort was successful)\n"
             "                                      \"status\" for progress report (in %) of the current scan"},
            {"scanobjects", RPCArg::Type::ARR, RPCArg::Optional::OPTIONAL_MARKED, "Array of scan objects. Required for \"start\" action\n"
             "                                  Every scan object is either a string descriptor or an object:",
             {
                 {"descriptor", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "An output descriptor"},
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OPTIONAL_MARKED, "An object with output descriptor and metadata",
                  {
                      {"desc", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "An output descriptor"},
                      {"range", RPCArg::Type::INDEX_RANGE, "1000", "The range of HD chain indexes to explore (either end or [begin,end])"},
                  }},
             },
             "[scanobjects,...]"},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::BOOLEAN, "success", "Whether the scan was completed"},
            {Type::NUMBER, "txouts", "The number of unspent transaction outputs scanned"},
            {Type::NUMBER, "height", "The current block height (index)"},
            {Type::HEX_TEXT, "bestblock", "The hash of the block at the tip of the chain"},
            {Type::ARR, "unspents", "", {{Type::OBJ, "", "", {
                {Type::HEX_TEXT, "txid", "The transaction id"},
                {Type::NUMBER, "vout", "The vout value"},
                {Type::HEX_TEXT, "scriptPubKey", "The script key"},
                {Type::TEXT, "desc", "A specialized descriptor for the matched scriptPubKey"},
                {Type::AMOUNT_NUMBER, "amount", "The total amount in " + CURRENCY_TICKER + " of the unspent output"},
                {Type::NUMBER, "height", "Height of the unspent transaction output"},
            }}}},
            {Type::AMOUNT_NUMBER, "total_amount", "The total amount of all found unspent outputs in " + CURRENCY_TICKER},
        }},
        RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VSTR, UniValue::VARR});
            UniValue result(UniValue::VOBJ);
            // Being a local object, the reservation is released on every way out of the handler,
            // including the exceptions for a bad descriptor or a missing argument.
            UtxoScanReservation reserver;
            const std::string& action = request.m_params[0].get_str();
            if (action == "status") {
                // Getting the slot proves that no scan is running, so the answer is null and the
                // destructor gives the slot back. Failing to get it means a scan is under way and
                // its progress is worth reporting.
                if (reserver.TryReserve()) return NullUniValue;
                result.pushKV("progress", g_utxo_scan_progress.load());
                return result;
            }
            if (action == "abort") {
                if (reserver.TryReserve()) return false;
                // Only asks the scan to stop. The reply true means the request was placed; the
                // scan ends at its next poll and then returns its own partial result.
                g_utxo_scan_abort = true;
                return true;
            }
            if (action != "start") throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid command");

            if (!reserver.TryReserve()) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Scan already in progress, use action \"abort\" or \"status\"");
            }
            if (request.m_params.size() < 2) throw RpcErrorObject(RPC_MISC_ERROR, "scanobjects argument is required for the start action");

            std::set<CScript> needles;
            std::map<CScript, std::string> descriptors;
            for (const UniValue& scanobject : request.m_params[1].get_array().getValues()) {
                FlatSigningProvider provider;
                for (const DestinationAddr& dest : ExpandDescriptorSpec(scanobject, provider)) {
                    // A stealth address can never match a transparent coin record.
                    if (dest.IsMWEB()) continue;
                    // One descriptor can expand to many scripts, so each script gets its own
                    // specialised text for the reply. If two scan objects yield the same script,
                    // emplace keeps the text of the first.
                    const std::string text = DeduceDescriptor(dest, provider)->ToDescriptorString();
                    needles.insert(dest.GetScript());
                    descriptors.emplace(dest.GetScript(), text);
                }
            }

            // Clears what an earlier abort left behind; otherwise this scan would stop at its
            // first poll, after 8192 records.
            g_utxo_scan_abort = false;
            g_utxo_scan_progress = 0;
            NodeContext& node = RequireNodeContext(request.m_context);
            ChainstateManager& chainman = RequireChainman(node);
            std::unique_ptr<CCoinsViewCursor> pcursor;
            const CBlockIndex* tip;
            {
                // Flush, cursor and tip are taken under one lock so that the reported block
                // matches the coins the cursor reads. The long scan then runs with the lock
                // released.
                LOCK(g_chain_mutex);
                CChainState& active = chainman.ActiveChainstate();
                active.ForceFlushStateToDisk();
                pcursor = active.CoinsDB().OpenCursor();
                CHECK_NONFATAL(pcursor);
                tip = active.m_chain.Tip();
                CHECK_NONFATAL(tip);
            }
            std::map<COutPoint, Coin> matches;
            const CoinScanResult scan = FindMatchingCoins(*pcursor, needles, matches, node.rpc_interruption_point);

            // An aborted scan also gets here and returns normally, with success false and with
            // unspents and total_amount covering just the part that was read.
            result.pushKV("success", scan.success);
            result.pushKV("txouts", scan.count);
            result.pushKV("height", tip->nHeight);
            result.pushKV("bestblock", tip->GetBlockHash().ToHexText());
            UniValue unspents(UniValue::VARR);
            CAmount total_in = 0;
            for (const auto& [outpoint, coin] : matches) {
                total_in += coin.out.nValue;
                UniValue unspent(UniValue::VOBJ);
                unspent.pushKV("txid", outpoint.hash.ToHexText());
                unspent.pushKV("vout", int32_t(outpoint.n));
                unspent.pushKV("scriptPubKey", BytesToHex(coin.out.scriptPubKey));
                // The entry is present for each match, because needles and descriptors are filled
                // from the same scripts; operator[] would otherwise insert an empty text.
                unspent.pushKV("desc", descriptors[coin.out.scriptPubKey]);
                unspent.pushKV("amount", AmountToUniValue(coin.out.nValue));
                unspent.pushKV("height", int32_t(coin.nHeight));
                unspents.push_back(unspent);
            }
            result.pushKV("unspents", unspents);
            result.pushKV("total_amount", AmountToUniValue(total_in));
            return result;
        }};
}

// --- Unspent-set snapshot ------------------------------------------------------------------

namespace {

/** Buffered writes to a file's content sink, usable as a serialization stream. */
class SnapshotWriter
{
public:
    // Keeps a reference to the sink, which therefore has to outlive the writer. There is no flush
    // on destruction, so the user must call Flush after the last write.
    explicit SnapshotWriter(const FileByteSink& sink) : m_sink(sink) { m_buffer.reserve(BUFFER_SIZE); }

    void write(const char* data, size_t size)
    {
        // Appends first and tests afterwards, so the buffer can pass its 1 MiB limit by the size
        // of one write before it is handed on in a single piece.
        m_buffer.insert(m_buffer.end(), data, data + size);
        if (m_buffer.size() >= BUFFER_SIZE) Flush();
    }
    template <typename T>
    SnapshotWriter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }
    // Serialization code may ask its stream for type and version, so a class used as a stream has
    // to answer both.
    int GetType() const { return STREAM_TYPE_DISK; }
    int GetVersion() const { return CLIENT_VERSION; }

    void Flush()
    {
        // The sink reports failure by returning false, which is turned into an exception here
        // because the serialization operators have no other way to stop the dump.
        if (!m_sink(MakeUCharSpan(m_buffer))) throw std::ios_base::failure("CAutoFile::write: write failed");
        m_buffer.clear();
    }

private:
    static constexpr size_t BUFFER_SIZE = 1 << 20;
    const FileByteSink& m_sink;
    std::vector<char> m_buffer;
};

[[noreturn]] void ThrowTargetExists(const fs::path& target)
{
    throw RpcErrorObject(RPC_INVALID_PARAMETER,
                         fs::PathToString(target) + " already exists. If you are sure this is what you want, move it out of the way first");
}

// Does not follow symbolic links, so a link that points nowhere still counts as existing. A path
// that cannot be examined, for example for lack of permission, gets a type other than not_found
// and counts as existing too, so the doubtful cases are refused.
bool PathExists(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

} // namespace

// Writes a header and then each coin as key and value, and returns the number of coins. The cursor
// must stand at the first record and belong to the state that base describes, since the header is
// written before the coins are counted.
uint64_t WriteUtxoSnapshot(const fs::path& target, const UtxoSnapshotBase& base, CCoinsViewCursor& cursor,
                           const std::function<void()>& interruption_point)
{
    if (PathExists(target)) ThrowTargetExists(target);
    const fs::path temppath = fs::PathFromString(fs::PathToString(target) + ".incomplete");

    uint64_t written = 0;
    const auto produce = [&](const FileByteSink& sink) {
        SnapshotWriter writer(sink);
        // The order of these three fields is part of the file format, and a reader has to take
        // them in the same order.
        writer << base.block_hash << base.coin_count << base.chain_tx_count;
        uint32_t iteration = 0;
        int logged_decile = 0;
        while (cursor.IsValid()) {
            // The test runs before the increment, so an interruption is noticed before the first
            // coin and then after every 5000.
            if (iteration % 5000 == 0) interruption_point();
            ++iteration;
            COutPoint key;
            Coin coin;
            // A record that cannot be read would leave the file short of the count in its header.
            if (!cursor.ReadKey(key) || !cursor.ReadValue(coin)) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Unable to read UTXO set");
            writer << key << coin;
            ++written;
            // Logs when a new tenth is reached, not for each coin: progress 57 gives decile 5 and
            // logs 50%. If the keys jump over a tenth, that one is not logged.
            const int decile = KeySpaceProgress(key.hash) / 10;
            if (decile > logged_decile) {
                logged_decile = decile;
                LogFormatted("Writing unspent-output snapshot: %d%% of the key space done\n", decile * 10);
            }
            cursor.Advance();
        }
        // The count in the header is already written and cannot be corrected, so a different
        // number of records has to fail the dump before the file gets its final name.
        if (written != base.coin_count) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Unable to read UTXO set");
        // Hands on the last, partly filled buffer; without it the file would lose up to 1 MiB at
        // its end while the dump reported success.
        writer.Flush();
        return true;
    };
    // The target is never replaced, and a failed dump leaves its temporary file for inspection.
    AtomicWriteOptions options;
    options.no_replace = true;
    options.keep_temp = true;
    const AtomicWriteResult result = WriteFileAtomically(target, produce, temppath, std::nullopt, options);
    switch (result.failed_step) {
    case AtomicWriteStep::NONE:
        return written;
    case AtomicWriteStep::CREATE:
        throw std::ios_base::failure("CAutoFile::operator<<: file handle is nullptr");
    case AtomicWriteStep::WRITE:
        throw std::ios_base::failure("CAutoFile::write: write failed");
    case AtomicWriteStep::RENAME:
        // The target was absent at the start but can appear during a long dump. With no_replace
        // the rename then fails, and the user gets the same message as from the early check.
        if (result.error_number == EEXIST) ThrowTargetExists(target);
        break;
    case AtomicWriteStep::SYNC:
    case AtomicWriteStep::SYNC_DIRECTORY:
        break;
    }
    // Reached by sync failures and by rename failures other than an existing target. The error
    // number is an errno value, which is what the generic category expects.
    throw fs::filesystem_error(result.error, std::error_code(result.error_number, std::generic_category()));
}

RPCHelpMan dumptxoutset()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"dumptxoutset", "\nWrite the serialized UTXO set to disk.\n",
        {{"path", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "path to the output file. If relative, will be prefixed by datadir."}},
        RPCResult{Type::OBJ, "", "", {
            {Type::NUMBER, "coins_written", "the number of coins written in the snapshot"},
            {Type::HEX_TEXT, "base_hash", "the hash of the base of the snapshot"},
            {Type::NUMBER, "base_height", "the height of the base of the snapshot"},
            {Type::TEXT, "path", "the absolute path that the snapshot was written to"},
        }},
        RPCExampleText{CliHelpExample("dumptxoutset", "utxo.dat")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const fs::path path = fs::absolute(ResolvePathInDataDir(fs::PathFromString(request.m_params[0].get_str())));
            // Refuses an existing target before the costly flush and count. WriteUtxoSnapshot
            // looks again, as much time can pass in between.
            if (PathExists(path)) ThrowTargetExists(path);
            NodeContext& node = RequireNodeContext(request.m_context);
            ChainstateManager& chainman = RequireChainman(node);

            std::unique_ptr<CCoinsViewCursor> pcursor;
            CCoinsStats stats;
            const CBlockIndex* tip;
            {
                // Held across the flush, the count and the opening of the cursor. A block
                // connected between counting and opening would change the set, and the writer's
                // final comparison with coin_count would then reject the dump.
                LOCK(g_chain_mutex);
                CChainState& chainstate = chainman.ActiveChainstate();
                chainstate.ForceFlushStateToDisk();
                if (!GetUTXOStats(&chainstate.CoinsDB(), stats, CoinStatsHashType::NONE, node.rpc_interruption_point)) {
                    throw RpcErrorObject(RPC_INTERNAL_ERROR, "Unable to read UTXO set");
                }
                pcursor = chainstate.CoinsDB().OpenCursor();
                tip = chainman.m_blockman.Lookup(stats.hashBlock);
                CHECK_NONFATAL(tip);
            }
            const UtxoSnapshotBase base{tip->GetBlockHash(), stats.coins_count, uint32_t(tip->nChainTxCount)};
            // Runs without the chain lock, reading through the open cursor. The returned count can
            // be ignored because the function throws unless it equals coin_count, so the figure
            // reported below is also the number written.
            WriteUtxoSnapshot(path, base, *pcursor, node.rpc_interruption_point);

            UniValue result(UniValue::VOBJ);
            result.pushKV("coins_written", stats.coins_count);
            result.pushKV("base_hash", tip->GetBlockHash().ToHexText());
            result.pushKV("base_height", tip->nHeight);
            result.pushKV("path", fs::PathToString(path));
            return result;
        }};
}
