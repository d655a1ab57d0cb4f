/*
 * Answers HTTP GET-style queries about the chain, the mempool and unspent outputs. StartREST binds
 * a table of path prefixes to handlers, and the server passes each handler the text after its
 * prefix. A handler first checks warm-up, then splits off the format suffix, parses its parameter,
 * copies what it needs under g_chain_mutex and sends one reply. Helpers that return false or null
 * have already sent the error reply, so their callers must return at once without writing anything
 * more.
 */
#include <rest.h>

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <core_io.h>
#include <httpserver.h>
#include <index/txindex.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <serialize.h>
#include <streams.h>
#include <sync.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <validation.h>
#include <version.h>

#include <univalue.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace {

// Pairs a format with its suffix text, written without the dot.
struct FormatName {
    RestFormat format;
    const char* name;
};

// SplitFormatSuffix and ListRestFormats both read this table, so a new format needs just one row
// here plus a case in the handlers' switches. The empty name catches a path that ends in a bare
// dot.
const FormatName FORMAT_NAMES[] = {
    {RestFormat::Undefined, ""},
    {RestFormat::Binary, "bin"},
    {RestFormat::Hex, "hex"},
    {RestFormat::Json, "json"},
};

/** One found output of an unspent-output query. */
struct RestUtxo {
    uint32_t height{0};
    CTxOut out;

    // The field order is the reply format of binary and hex queries: four zero bytes, four bytes
    // of height, then the output. Changing it breaks clients that decode the bytes.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // The leading word is a transaction version that is always 0.
        s << uint32_t{0} << height << out;
    }
};

// The result is always false, so a handler can send the error and leave in one statement. The
// header has to be set before WriteReply, which sends the response.
bool RestError(HTTPRequest* req, int status, const std::string& message)
{
    req->WriteHeader("Content-Type", "text/plain");
    req->WriteReply(status, message + "\r\n");
    return false;
}

bool RestFormatError(HTTPRequest* req)
{
    return RestError(req, 404, "output format not found (available: " + ListRestFormats() + ")");
}

bool RestJsonOnlyFormatError(HTTPRequest* req)
{
    return RestError(req, 404, "output format not found (available: json)");
}

// Runs before a handler touches chain state, since the node may still be loading it. While warm-up
// lasts, the client gets a 503 with the current status text.
bool RestCheckWarmup(HTTPRequest* req)
{
    std::string status;
    if (RpcWarmupStatus(&status)) return RestError(req, 503, "Service temporarily unavailable: " + status);
    return true;
}

// On a null result the 500 reply is already out, and the caller may only return.
NodeContext* GetNodeContext(const util::Ref& context, HTTPRequest* req)
{
    if (context.Has<NodeContext>()) return &context.Get<NodeContext>();
    RestError(req, 500,
              strprintf("%s:%d (%s)\nInternal bug detected: Node context not found!\nYou may report this issue here: %s\n",
                        __FILE__, __LINE__, __func__, PACKAGE_BUGREPORT));
    return nullptr;
}

ChainstateManager* GetRestChainman(const util::Ref& context, HTTPRequest* req)
{
    NodeContext* node = GetNodeContext(context, req);
    // GetNodeContext has replied in this case, so a second error must not be written here.
    if (!node) return nullptr;
    if (node->chainman) return node->chainman;
    RestError(req, 500,
              strprintf("%s:%d (%s)\nInternal bug detected: Node chainman not found!\nYou may report this issue here: %s\n",
                        __FILE__, __LINE__, __func__, PACKAGE_BUGREPORT));
    return nullptr;
}

// A missing context and a context without a mempool end in the same 404, because a node can run
// without a mempool. This differs from the 500 that GetNodeContext sends.
CTxMemPool* GetRestMempool(const util::Ref& context, HTTPRequest* req)
{
    if (context.Has<NodeContext>()) {
        if (CTxMemPool* mempool = context.Get<NodeContext>().mempool.get()) return mempool;
    }
    RestError(req, 404, "Mempool disabled or instance not found");
    return nullptr;
}

/** Replies 200 with the serialized bytes, raw (Binary) or as hex text (Hex). */
bool RestReplyBytes(HTTPRequest* req, RestFormat format, const CDataStream& ss)
{
    const std::string bytes = ss.str();
    // Raw bytes go out with nothing appended, so the body length equals the serialized length. The
    // hex form gets a closing newline.
    if (format == RestFormat::Binary) {
        req->WriteHeader("Content-Type", "application/octet-stream");
        req->WriteReply(200, bytes);
    } else {
        req->WriteHeader("Content-Type", "text/plain");
        req->WriteReply(200, BytesToHex(MakeUCharSpan(bytes)) + "\n");
    }
    return true;
}

bool RestReplyJson(HTTPRequest* req, const UniValue& value)
{
    req->WriteHeader("Content-Type", "application/json");
    req->WriteReply(200, value.write() + "\n");
    return true;
}

/** A transaction from the mempool, else from the transaction index, which also names its block. */
CTransactionRef FindTransaction(const CTxMemPool* mempool, const TxIndex* txindex, const uint256& txid, uint256& block_hash)
{
    // Held over both lookups. A mempool hit returns early and leaves block_hash as the caller set
    // it, which is how the caller can tell that no block was named.
    LOCK(g_chain_mutex);
    if (mempool) {
        if (CTransactionRef tx = mempool->FindTx(txid)) return tx;
    }
    if (txindex) {
        CTransactionRef tx;
        // A separate variable, so that block_hash changes only when the index has found the
        // transaction.
        uint256 found_in;
        if (txindex->FindTx(txid, found_in, tx)) {
            block_hash = found_in;
            return tx;
        }
    }
    return nullptr;
}

bool RestTx(const util::Ref& context, HTTPRequest* req, const std::string& path)
{
    if (!RestCheckWarmup(req)) return false;
    const auto [param, format] = SplitFormatSuffix(path);
    uint256 txid;
    if (!ParseHashHex(param, txid)) return RestError(req, 400, "Invalid hash: " + param);

    const NodeContext* node = GetNodeContext(context, req);
    if (!node) return false;
    // Lets the index catch up with the chain first, so that a transaction whose block has just
    // been connected, and which has therefore left the mempool, is still found. The wait comes
    // before FindTransaction takes the chain lock.
    if (node->txindex) node->txindex->BlockUntilSyncedToCurrentChain();
    uint256 block_hash;
    const CTransactionRef tx = FindTransaction(node->mempool.get(), node->txindex, txid, block_hash);
    if (!tx) return RestError(req, 404, param + " not found");

    switch (format) {
    case RestFormat::Binary:
    case RestFormat::Hex: {
        CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | RpcTxSerializeFlags());
        ss << *tx;
        return RestReplyBytes(req, format, ss);
    }
    case RestFormat::Json: {
        UniValue obj(UniValue::VOBJ);
        TransactionToJson(*tx, block_hash, obj, true, 0);
        return RestReplyJson(req, obj);
    }
    case RestFormat::Undefined: break;
    }
    // Reached by a bare hash or one followed by a lone dot. With an unknown suffix such as ".xml",
    // the suffix stays in param, so the hash check above has already answered 400.
    return RestFormatError(req);
}

// Serves both block endpoints; tx_details matters for JSON only, where it chooses between full
// transactions and bare ids.
bool RestBlock(const util::Ref& context, HTTPRequest* req, const std::string& path, bool tx_details)
{
    if (!RestCheckWarmup(req)) return false;
    const auto [param, format] = SplitFormatSuffix(path);
    uint256 hash;
    if (!ParseHashHex(param, hash)) return RestError(req, 400, "Invalid hash: " + param);

    ChainstateManager* chainman = GetRestChainman(context, req);
    if (!chainman) return false;
    CBlock block;
    // Both pointers are used after the lock is released, so this code relies on index entries
    // staying in place while the node runs. Taking them under one lock makes the confirmation
    // count fit the block.
    const CBlockIndex* tip;
    const CBlockIndex* pindex;
    {
        LOCK(g_chain_mutex);
        tip = chainman->ActiveChainstate().m_chain.Tip();
        pindex = chainman->m_blockman.Lookup(hash);
        if (!pindex) return RestError(req, 404, param + " not found");
        // Tells a block whose data were deleted from one that was never received: an entry known
        // by its header alone has nTx 0, passes this test and ends as "not found" at the read
        // below.
        if (chainman->m_blockman.HavePruned() && !(pindex->nStatus & BLOCK_HAVE_DATA) && pindex->nTx > 0) {
            return RestError(req, 404, param + " not available (pruned data)");
        }
        // Reading inside the lock keeps the status tested above valid until the block is loaded.
        if (!ReadBlockFromDisk(block, pindex, Params().GetConsensus())) return RestError(req, 404, param + " not found");
    }

    switch (format) {
    case RestFormat::Binary:
    case RestFormat::Hex: {
        CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | RpcTxSerializeFlags());
        ss << block;
        return RestReplyBytes(req, format, ss);
    }
    case RestFormat::Json: {
        req->WriteHeader("Content-Type", "application/json");
        // The text is produced directly from the block without a UniValue tree, so RestReplyJson
        // cannot be used; the content type and closing newline match it.
        req->WriteReply(200, BlockJsonText(block, tip, pindex, tx_details) + "\n");
        return true;
    }
    case RestFormat::Undefined: break;
    }
    return RestFormatError(req);
}

// Fixes the tx_details argument so that the function fits RestHandlerFn, as does
// RestBlockNoTxDetails.
bool RestBlockExtended(const util::Ref& context, HTTPRequest* req, const std::string& path)
{
    return RestBlock(context, req, path, true);
}

bool RestBlockNoTxDetails(const util::Ref& context, HTTPRequest* req, const std::string& path)
{
    return RestBlock(context, req, path, false);
}

bool RestChainInfo(const util::Ref& context, HTTPRequest* req, const std::string& path)
{
    if (!RestCheckWarmup(req)) return false;
    // The prefix has no trailing slash, so for "/rest/chaininfo.json" the path is ".json", which
    // splits into an empty parameter and Json.
    if (SplitFormatSuffix(path).second != RestFormat::Json) return RestJsonOnlyFormatError(req);
    // Builds by hand the request an RPC client would send, with no parameters, so that the reply
    // has the same fields as the getblockchaininfo RPC.
    JSONRPCRequest request(context);
    request.m_params = UniValue(UniValue::VARR);
    request.m_help = false;
    return RestReplyJson(req, getblockchaininfo().Invoke(request));
}

bool RestMempoolInfo(const util::Ref& context, HTTPRequest* req, const std::string& path)
{
    if (!RestCheckWarmup(req)) return false;
    const CTxMemPool* mempool = GetRestMempool(context, req);
    // Tested before the format, so without a mempool the client gets the mempool error even when
    // the suffix is wrong too.
    if (!mempool) return false;
    if (SplitFormatSuffix(path).second != RestFormat::Json) return RestJsonOnlyFormatError(req);
    return RestReplyJson(req, MempoolSummaryJson(*mempool));
}

bool RestMempoolContents(const util::Ref& context, HTTPRequest* req, const std::string& path)
{
    if (!RestCheckWarmup(req)) return false;
    const CTxMemPool* mempool = GetRestMempool(context, req);
    if (!mempool) return false;
    if (SplitFormatSuffix(path).second != RestFormat::Json) return RestJsonOnlyFormatError(req);
    return RestReplyJson(req, MempoolContentsJson(*mempool, /*verbose=*/true, /*include_mempool_sequence=*/false));
}

bool RestHeaders(const util::Ref& context, HTTPRequest* req, const std::string& path)
{
    if (!RestCheckWarmup(req)) return false;
    const auto [param, format] = SplitFormatSuffix(path);
    // The parameter "5/<hash>" gives two pieces, the count and the first block's hash.
    const std::vector<std::string> pieces = SplitAtAny(param, "/");
    if (pieces.size() != 2) return RestError(req, 400, "No header count specified. Use /rest/headers/<count>/<hash>.<ext>.");

    // strtoll rather than a narrowing conversion: a count beyond the int range must not wrap into range.
    const int64_t count = TextToInt64(pieces[0]);
    // Text without digits converts to 0 and is refused here as well. The upper limit also bounds
    // the reserve below.
    if (count < 1 || count > MAX_REST_HEADER_COUNT) return RestError(req, 400, "Header count out of range: " + pieces[0]);
    uint256 hash;
    if (!ParseHashHex(pieces[1], hash)) return RestError(req, 400, "Invalid hash: " + pieces[1]);

    ChainstateManager* chainman = GetRestChainman(context, req);
    if (!chainman) return false;
    std::vector<const CBlockIndex*> headers;
    headers.reserve(size_t(count));
    const CBlockIndex* tip;
    {
        LOCK(g_chain_mutex);
        const CIndexChain& active = chainman->ActiveChainstate().m_chain;
        tip = active.Tip();
        const CBlockIndex* pindex = chainman->m_blockman.Lookup(hash);
        // Walks upwards from the requested block until count entries are collected or Next gives
        // null past the tip. An unknown hash, or a block off the active chain, ends the loop at
        // once, and the reply is then a 200 with an empty list.
        while (pindex && active.Contains(pindex)) {
            headers.push_back(pindex);
            if (int64_t(headers.size()) == count) break;
            pindex = active.Next(pindex);
        }
    }

    switch (format) {
    case RestFormat::Binary:
    case RestFormat::Hex: {
        // Headers follow one another with no count in front, so an empty run is an empty body. No
        // transaction flags are needed, because headers hold no transactions.
        CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        for (const CBlockIndex* pindex : headers) ss << pindex->GetBlockHeader();
        return RestReplyBytes(req, format, ss);
    }
    case RestFormat::Json: {
        UniValue arr(UniValue::VARR);
        for (const CBlockIndex* pindex : headers) arr.push_back(BuildHeaderJson(tip, pindex));
        return RestReplyJson(req, arr);
    }
    case RestFormat::Undefined: break;
    }
    return RestError(req, 404, "output format not found (available: .bin, .hex, .json)");
}

/** The outpoint of one URI element "<txid>-<index>": exactly 64 hex digits and an index in 0..2^31-1. */
bool ParseUriOutpoint(const std::string& part, COutPoint& out)
{
    const size_t dash = part.find('-');
    const std::string txid_text = part.substr(0, dash);
    // Without a dash, both texts are the whole element. It is then always refused, because 64
    // digits cannot fit an int32 index and anything shorter is no hash.
    const std::string index_text = dash == std::string::npos ? part : part.substr(dash + 1);
    int32_t index;
    uint256 txid;
    // For "<txid>--1" the index text is "-1", which parses as a number and is stopped by the sign
    // test. The output is written only after all checks pass.
    if (!ReadDecimalInt32(index_text, &index) || index < 0 || !ParseHashHex(txid_text, txid)) return false;
    out = COutPoint(txid, uint32_t(index));
    return true;
}

bool RestGetUtxos(const util::Ref& context, HTTPRequest* req, const std::string& path)
{
    if (!RestCheckWarmup(req)) return false;
    const auto [param, format] = SplitFormatSuffix(path);

    std::vector<std::string> uri_parts;
    // The prefix "/rest/getutxos" has no closing slash, so the parameter starts with one:
    // "/checkmempool/<txid>-0" becomes "checkmempool" and "<txid>-0". The size test skips an empty
    // parameter and a lone slash.
    if (param.size() > 1) uri_parts = SplitAtAny(param.substr(1), "/");

    std::string body = req->TakeBody();
    if (body.empty() && uri_parts.empty()) return RestError(req, 400, "Error: empty request");

    bool check_mempool = false;
    std::vector<COutPoint> outpoints;
    if (!uri_parts.empty()) {
        size_t first = 0;
        // The word counts only as the first element; later on it would be parsed as an outpoint
        // and fail.
        if (uri_parts[0] == "checkmempool") {
            check_mempool = true;
            first = 1;
        }
        for (size_t i = first; i < uri_parts.size(); ++i) {
            COutPoint outpoint;
            if (!ParseUriOutpoint(uri_parts[i], outpoint)) return RestError(req, 400, "Parse error");
            outpoints.push_back(outpoint);
        }
        // A path with "checkmempool" alone ends here, before the body is looked at.
        if (outpoints.empty()) return RestError(req, 400, "Error: empty request");
    }

    switch (format) {
    case RestFormat::Hex:
    case RestFormat::Binary: {
        std::vector<unsigned char> raw;
        if (format == RestFormat::Hex) {
            raw = DecodeHexString(body);
        } else {
            raw.assign(body.begin(), body.end());
        }
        if (!raw.empty()) {
            // Outpoints may come from the path or from the body, not both, since reading the body
            // would replace those from the path.
            if (!outpoints.empty()) return RestError(req, 400, "Combination of URI scheme inputs and raw post data is not allowed");
            try {
                CDataStream ss(raw, STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
                uint8_t flag;
                // The body is one flag byte followed by a length-prefixed list of outpoints. Bytes
                // 01 01 and then 36 bytes of outpoint ask for one output with the mempool
                // considered. A body that is too short throws and becomes a 400.
                ss >> flag >> outpoints;
                check_mempool = flag != 0;
            } catch (const std::exception&) {
                return RestError(req, 400, "Parse error");
            }
        }
        break;
    }
    case RestFormat::Json:
        // JSON queries do not read the body, so the path must supply the outpoints.
        if (outpoints.empty()) return RestError(req, 400, "Error: empty request");
        break;
    case RestFormat::Undefined:
        return RestFormatError(req);
    }

    // Checked here, after the switch, so that one test covers outpoints from either source.
    if (outpoints.size() > MAX_REST_UTXO_OUTPOINTS) {
        return RestError(req, 400, strprintf("Error: max outpoints exceeded (max: %d, tried: %d)", MAX_REST_UTXO_OUTPOINTS, outpoints.size()));
    }

    // One bit per outpoint, rounded up to whole bytes: 8 outpoints take 1 byte, 9 take 2.
    std::vector<unsigned char> bitmap((outpoints.size() + 7) / 8);
    std::string bitmap_text;
    std::vector<RestUtxo> found;
    int32_t chain_height;
    uint256 tip_hash;
    {
        // Must be called with the locks taken below. An output is a hit when the view has its coin
        // and, if a mempool is given, no mempool transaction spends it.
        const auto lookup = [&](const CCoinsView& view, const CTxMemPool* mempool) {
            for (size_t i = 0; i < outpoints.size(); ++i) {
                Coin coin;
                const bool hit = (!mempool || !mempool->IsOutputSpent(OutputIndex(outpoints[i]))) &&
                                 view.ReadCoin(outpoints[i], coin);
                bitmap_text.push_back(hit ? '1' : '0');
                if (!hit) continue;
                // The lowest bit comes first: hits at 0 and 2 out of three give the byte 0x05 and
                // the text "101". Outpoint 9 sets bit 1 of byte 1.
                bitmap[i / 8] |= uint8_t(1 << (i % 8));
                // Misses leave no entry, so clients need the bitmap to match the outputs, which
                // keep request order, to their outpoints.
                found.push_back(RestUtxo{uint32_t(coin.nHeight), coin.out});
            }
        };
        const CTxMemPool* mempool = nullptr;
        if (check_mempool) {
            mempool = GetRestMempool(context, req);
            if (!mempool) return false;
        }
        ChainstateManager* chainman = GetRestChainman(context, req);
        if (!chainman) return false;
        if (mempool) {
            // Both locks cover the lookups and the tip, so the hits, the height and the hash
            // describe the same moment.
            LOCK2(g_chain_mutex, mempool->m_pool_mutex);
            CChainState& active = chainman->ActiveChainstate();
            CCoinsViewMemPool view(&active.CoinsTip(), *mempool);
            lookup(view, mempool);
            chain_height = active.m_chain.Height();
            tip_hash = active.m_chain.Tip()->GetBlockHash();
        } else {
            LOCK(g_chain_mutex);
            CChainState& active = chainman->ActiveChainstate();
            lookup(active.CoinsTip(), nullptr);
            chain_height = active.m_chain.Height();
            tip_hash = active.m_chain.Tip()->GetBlockHash();
        }
    }

    if (format == RestFormat::Json) {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("chainHeight", chain_height);
        obj.pushKV("chaintipHash", tip_hash.ToHexText());
        obj.pushKV("bitmap", bitmap_text);
        UniValue utxos(UniValue::VARR);
        for (const RestUtxo& utxo : found) {
            UniValue entry(UniValue::VOBJ);
            entry.pushKV("height", uint64_t(utxo.height));
            entry.pushKV("value", AmountToUniValue(utxo.out.nValue));
            UniValue script(UniValue::VOBJ);
            ScriptPubKeyToJson(utxo.out.scriptPubKey, script, true);
            entry.pushKV("scriptPubKey", script);
            utxos.push_back(entry);
        }
        obj.pushKV("utxos", utxos);
        return RestReplyJson(req, obj);
    }
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    // This order is the reply format for clients; the bitmap and the outputs each carry a length
    // prefix.
    ss << chain_height << tip_hash << bitmap << found;
    return RestReplyBytes(req, format, ss);
}

bool RestBlockHashByHeight(const util::Ref& context, HTTPRequest* req, const std::string& path)
{
    if (!RestCheckWarmup(req)) return false;
    const auto [param, format] = SplitFormatSuffix(path);
    int32_t height;
    // A suffix that is not known stays in param, so "100.xml" fails here as an invalid height.
    if (!ReadDecimalInt32(param, &height) || height < 0) {
        return RestError(req, 400, "Invalid height: " + FilterSafeChars(param));
    }
    ChainstateManager* chainman = GetRestChainman(context, req);
    if (!chainman) return false;
    uint256 hash;
    {
        LOCK(g_chain_mutex);
        const CIndexChain& active = chainman->ActiveChainstate().m_chain;
        // Tested under the same lock as the access below, so the chain cannot shrink in between
        // and the entry exists.
        if (height > active.Height()) return RestError(req, 404, "Block height out of range");
        hash = active[height]->GetBlockHash();
    }
    switch (format) {
    case RestFormat::Binary: {
        CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        ss << hash;
        return RestReplyBytes(req, format, ss);
    }
    // Does not go through RestReplyBytes, because the text form of a hash shows its bytes in
    // reverse order compared with the serialized form.
    case RestFormat::Hex:
        req->WriteHeader("Content-Type", "text/plain");
        req->WriteReply(200, hash.ToHexText() + "\n");
        return true;
    case RestFormat::Json: {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("blockhash", hash.ToHexText());
        return RestReplyJson(req, obj);
    }
    case RestFormat::Undefined: break;
    }
    return RestFormatError(req);
}

using RestHandlerFn = bool (*)(const util::Ref& context, HTTPRequest* req, const std::string& path);

// Ties a path prefix to its handler; StartREST and UnregisterRestHandlers both walk the same
// table, so what is added is also removed.
struct RestEndpoint {
    const char* prefix;
    RestHandlerFn handler;
};

// Registration order matters: the server takes the first matching prefix, and
// "/rest/block/" is a prefix of "/rest/block/notxdetails/".
const RestEndpoint REST_ENDPOINTS[] = {
    {"/rest/tx/", RestTx},
    {"/rest/block/notxdetails/", RestBlockNoTxDetails},
    {"/rest/block/", RestBlockExtended},
    {"/rest/chaininfo", RestChainInfo},
    {"/rest/mempool/info", RestMempoolInfo},
    {"/rest/mempool/contents", RestMempoolContents},
    {"/rest/headers/", RestHeaders},
    {"/rest/getutxos", RestGetUtxos},
    {"/rest/blockhashbyheight/", RestBlockHashByHeight},
};

} // namespace

// Splits at the last dot: "ab.json" gives "ab" and Json, "ab.xml" stays whole with Undefined, and
// "ab." matches the empty name and gives "ab" with Undefined.
std::pair<std::string, RestFormat> SplitFormatSuffix(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {path, RestFormat::Undefined};
    const std::string suffix = path.substr(dot + 1);
    for (const FormatName& row : FORMAT_NAMES) {
        if (suffix == row.name) return {path.substr(0, dot), row.format};
    }
    return {path, RestFormat::Undefined};
}

std::string ListRestFormats()
{
    std::string formats;
    for (const FormatName& row : FORMAT_NAMES) {
        if (row.name[0] == '\0') continue;
        if (!formats.empty()) formats += ", ";
        formats += std::string(".") + row.name;
    }
    return formats;
}

void StartREST(const util::Ref& context)
{
    for (const RestEndpoint& endpoint : REST_ENDPOINTS) {
        const RestHandlerFn handler = endpoint.handler;
        // The context is captured by reference and the handler by value, so the callback does not
        // depend on the loop variable.
        AddHttpHandler(endpoint.prefix, false, [&context, handler](HTTPRequest* req, const std::string& path) {
            return handler(context, req, path);
        });
    }
}

void InterruptRestHandlers() {}

void UnregisterRestHandlers()
{
    for (const RestEndpoint& endpoint : REST_ENDPOINTS) RemoveHttpHandler(endpoint.prefix, false);
}
