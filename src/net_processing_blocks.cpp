// Block download and header synchronisation: what each peer is known to
// have, the blocks in flight, the choice of blocks to request, block
// announcements by "inv", "getblocks"/"getheaders" answers and the handling
// of received "headers" and "block" messages.
#include <net_processing.h>
#include <net_processing_state.h>

using namespace peerlogic;

namespace peerlogic {

// Keeps two records for each peer, the best block it is known to have and the blocks requested
// from it, and uses them to decide what to ask of whom. Announcements in "inv" and "headers" feed
// the first through UpdateBlockAvailability; FindNextBlocksToDownload and MaybeDirectFetch choose
// blocks from it. MarkBlockAsInFlight enters a request and MarkBlockAsReceived removes it, and
// both must keep the peer's list, its counters and m_in_flight_by_hash in step. A received block
// has its sender noted in m_block_source before it goes to the chainstate manager. The tables are
// used under g_chain_mutex.
void PeerTables::ProcessBlockAvailability(ChainstateManager& chainman, NodeId id)
{
    NodeState* state = GetNodeState(id);
    Assert(state != nullptr);
    if (!state->m_last_unknown_block.IsNull()) {
        const CBlockIndex* pindex = chainman.m_blockman.Lookup(state->m_last_unknown_block);
        if (pindex && pindex->nChainWork > 0) {
            if (!state->m_best_known_block || pindex->nChainWork >= state->m_best_known_block->nChainWork) {
                state->m_best_known_block = pindex;
            }
            state->m_last_unknown_block.SetNull();
        }
    }
}

// Only one unknown hash is remembered per peer, so the older one is resolved first, before it can
// be overwritten. If a peer announces unknown A and then unknown B, A is forgotten unless its
// header arrived in between.
void PeerTables::UpdateBlockAvailability(ChainstateManager& chainman, NodeId id, const uint256& hash)
{
    NodeState* state = GetNodeState(id);
    Assert(state != nullptr);
    ProcessBlockAvailability(chainman, id);
    const CBlockIndex* pindex = chainman.m_blockman.Lookup(hash);
    if (pindex && pindex->nChainWork > 0) {
        // On equal work the later announcement wins.
        if (!state->m_best_known_block || pindex->nChainWork >= state->m_best_known_block->nChainWork) {
            state->m_best_known_block = pindex;
        }
    } else {
        state->m_last_unknown_block = hash;
    }
}

// Returns whether the block was requested from any peer, which HandleBlock passes on as force.
// When from names a peer other than the one asked, the result is still true but the request stays
// in place, as the asked peer has not delivered.
bool PeerTables::MarkBlockAsReceived(const uint256& hash, std::optional<NodeId> from) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    auto it = m_in_flight_by_hash.find(hash);
    if (it == m_in_flight_by_hash.end()) return false;
    if (from && it->second.first != *from) return true;
    NodeState* state = GetNodeState(it->second.first);
    Assert(state != nullptr);
    auto list_it = it->second.second;
    state->m_in_flight_validated -= list_it->validated_headers ? 1 : 0;
    // The global count falls only when the peer's last validated request goes. Removing an
    // unvalidated entry while the peer's count is already 0 must not lower it again, hence the
    // second test.
    if (state->m_in_flight_validated == 0 && list_it->validated_headers) m_peers_with_validated_downloads--;
    // The oldest request is leaving, so the clock for the next one starts now; the max keeps it
    // from moving backwards.
    if (state->m_blocks_in_flight.begin() == list_it) {
        state->m_downloading_since = std::max(state->m_downloading_since, GetMockableMicros());
    }
    // This invalidates list_it, so everything read through it has to come before.
    state->m_blocks_in_flight.erase(list_it);
    state->m_in_flight_count--;
    state->m_stalling_since = 0;
    m_in_flight_by_hash.erase(it);
    return true;
}

// Returns false when this peer already has the block in flight. A non-null slot asks for a
// PartiallyDownloadedBlock to be attached to a new entry and receives the place of the list
// iterator. A null pindex makes the request count as not validated.
bool PeerTables::MarkBlockAsInFlight(CTxMemPool& pool, NodeId id, const uint256& hash, const CBlockIndex* pindex,
                         std::list<QueuedBlock>::iterator** slot) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    NodeState* state = GetNodeState(id);
    Assert(state != nullptr);
    auto it = m_in_flight_by_hash.find(hash);
    if (it != m_in_flight_by_hash.end() && it->second.first == id) {
        if (slot) *slot = &it->second.second;
        return false;
    }
    // Called without a peer, this drops the request whoever holds it: a block has one downloader
    // at a time, and the new peer takes over.
    MarkBlockAsReceived(hash);
    auto list_it = state->m_blocks_in_flight.insert(
        state->m_blocks_in_flight.end(),
        QueuedBlock{hash, pindex, pindex != nullptr,
                    slot ? std::make_unique<PartiallyDownloadedBlock>(&pool) : nullptr});
    state->m_in_flight_count++;
    state->m_in_flight_validated += list_it->validated_headers ? 1 : 0;
    if (state->m_in_flight_count == 1) state->m_downloading_since = GetMockableMicros();
    if (state->m_in_flight_validated == 1 && list_it->validated_headers) m_peers_with_validated_downloads++;
    auto inserted = m_in_flight_by_hash.emplace(hash, std::make_pair(id, list_it)).first;
    // The pointer leads into the map entry, so it is dead once MarkBlockAsReceived erases that
    // entry.
    if (slot) *slot = &inserted->second.second;
    return true;
}

// Walks from the last block shared with the peer towards its best block and collects those neither
// stored nor in flight, lowest first, until blocks holds count entries. It only chooses; entering
// the requests is left to the caller. staller is written only when another peer's pending block
// holds up the window.
void PeerTables::FindNextBlocksToDownload(ChainstateManager& chainman, NodeId id, unsigned int count, std::vector<const CBlockIndex*>& blocks,
                              NodeId& staller, const Consensus::Params& consensus)
{
    if (count == 0) return;
    blocks.reserve(blocks.size() + count);
    NodeState* state = GetNodeState(id);
    Assert(state != nullptr);
    ProcessBlockAvailability(chainman, id);

    const CIndexChain& active = chainman.ActiveChainstate().m_chain;
    // A peer whose best chain has less work than our tip, or less than the configured minimum, has
    // no blocks worth fetching.
    if (!state->m_best_known_block || state->m_best_known_block->nChainWork < active.Tip()->nChainWork ||
        state->m_best_known_block->nChainWork < chainman.GetOptions().minimum_chain_work) {
        return;
    }
    // A first guess by height alone. The peer may be on another branch, so the ancestor search
    // below moves it back to a block that both chains contain.
    if (!state->m_last_common_block) {
        state->m_last_common_block = active[std::min(state->m_best_known_block->nHeight, active.Height())];
    }
    state->m_last_common_block = LastCommonAncestor(state->m_last_common_block, state->m_best_known_block);
    if (state->m_last_common_block == state->m_best_known_block) return;

    std::vector<const CBlockIndex*> to_fetch;
    const CBlockIndex* pindex_walk = state->m_last_common_block;
    // With the last common block at 500 and a window of, say, 100, window_end is 600 and
    // max_height at most 601. Block 601 is looked at only to learn that the window, and not a lack
    // of blocks, stops the download.
    const int window_end = state->m_last_common_block->nHeight + BLOCK_DOWNLOAD_WINDOW;
    const int max_height = std::min<int>(state->m_best_known_block->nHeight, window_end + 1);
    NodeId waiting_for = -1;
    while (pindex_walk->nHeight < max_height) {
        // Takes at least 128 entries at a time unless fewer remain. With count 16 and blocks
        // empty, 300 remaining heights give a batch of 128, and 40 remaining give 40.
        const int to_take = std::min<int>(max_height - pindex_walk->nHeight,
                                          std::max<int>(int(count) - int(blocks.size()), 128));
        to_fetch.resize(to_take);
        // One ancestor lookup finds the top of the batch; the rest is filled downwards through
        // pprev, so to_fetch ends up in ascending height.
        pindex_walk = state->m_best_known_block->GetAncestor(pindex_walk->nHeight + to_take);
        to_fetch[to_take - 1] = pindex_walk;
        for (int i = to_take - 1; i > 0; i--) to_fetch[i - 1] = to_fetch[i]->pprev;

        for (const CBlockIndex* pindex : to_fetch) {
            // Later blocks in the walk descend from this one, so the search ends here instead of
            // skipping it. The same holds for the witness and MWEB tests below.
            if (!pindex->IsValid(BLOCK_VALID_LINKED)) return;
            if (!state->m_has_witness && IsWitnessActiveAfter(pindex->pprev, consensus)) return;
            if (!state->m_has_mweb && IsMwebActiveAfter(pindex->pprev, consensus)) return;
            if ((pindex->nStatus & BLOCK_HAVE_DATA) || active.Contains(pindex)) {
                // Moves the starting point for the next call. The window of this call stays as
                // computed above.
                if (pindex->HaveTxsDownloaded()) state->m_last_common_block = pindex;
            } else if (m_in_flight_by_hash.count(pindex->GetBlockHash()) == 0) {
                if (pindex->nHeight > window_end) {
                    // The peer is left idle only because the window is full. The peer blamed is
                    // the one holding the lowest block in flight, unless that is this peer itself.
                    if (blocks.empty() && waiting_for != id) staller = waiting_for;
                    return;
                }
                blocks.push_back(pindex);
                if (blocks.size() == count) return;
            } else if (waiting_for == -1) {
                // Set once, by the first block found in flight, which is the lowest because the
                // walk ascends.
                waiting_for = m_in_flight_by_hash[pindex->GetBlockHash()].first;
            }
        }
    }
}

} // namespace peerlogic

namespace {

/** Reads the locator and stop hash of "getblocks"/"getheaders"; false (peer marked) when the locator is too long. */
bool ReadLocatorRequest(CNode& pfrom, CDataStream& vRecv, const char* type, CBlockLocator& locator, uint256& stop)
{
    vRecv >> locator >> stop;
    if (locator.vHave.size() <= MAX_LOCATOR_SZ) return true;
    LogCategoryFormatted(RADuz::NET, "%s locator size %lld > %d, disconnect peer=%d\n", type, locator.vHave.size(),
                         MAX_LOCATOR_SZ, pfrom.nNodeId);
    pfrom.fMarkedForDisconnect = true;
    return false;
}

} // namespace

// Asks for headers after the fork with the locator built from pindex. A null stop sets no end, so
// the peer sends as many as fit in one message.
void PeerManager::SendGetHeaders(CNode& pfrom, const CBlockIndex* pindex, const uint256& stop)
{
    AssertLockHeld(g_chain_mutex);
    Push(pfrom, 0, NetMsgType::GETHEADERS, ActiveChain().BuildLocator(pindex), stop);
}

void PeerManager::HandleInv(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext& ctx)
{
    std::vector<CInv> inv;
    vRecv >> inv;
    if (inv.size() > MAX_INV_SZ) {
        Misbehaving(pfrom.nNodeId, 20, strprintf("inv message size = %u", inv.size()));
        return;
    }
    // Transactions are unwelcome when we do not relay them or the connection has no relay state,
    // unless the peer has the Relay permission.
    const bool reject_tx = (!m_options.relay_transactions || !pfrom.m_txrelay) &&
                           !NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Relay);
    LOCK(g_chain_mutex);
    const bool relays_wtxid = m_state->GetNodeState(pfrom.nNodeId)->m_relays_wtxid;
    const int64_t now = GetMockableMicros();
    const uint256* best_block = nullptr;
    for (const CInv& entry : inv) {
        if (ctx.interrupt) return;
        // A peer announces transactions by one kind of hash, as negotiated; entries of the other
        // kind are skipped.
        if (relays_wtxid ? entry.type == MSG_TX : entry.type == MSG_WTX) continue;
        if (entry.type == MSG_BLOCK) {
            const bool have = LookupBlockIndex(entry.hash) != nullptr;
            LogCategoryFormatted(RADuz::NET, "got inv: %s  %s peer=%d\n", entry.AsString(), have ? "have" : "new",
                                 pfrom.nNodeId);
            m_state->UpdateBlockAvailability(m_chainman, pfrom.nNodeId, entry.hash);
            // Each further unknown block replaces the one before. Unknown A, B and C lead to one
            // "getheaders" with C as its stop hash.
            if (!have && !IsImporting() && !m_state->m_in_flight_by_hash.count(entry.hash)) best_block = &entry.hash;
        } else if (entry.IsGenTxMsg()) {
            const GenTxid gtxid = ToGenTxid(entry);
            const bool have = m_state->AlreadyHaveTx(m_chainman, gtxid, m_mempool);
            LogCategoryFormatted(RADuz::NET, "got inv: %s  %s peer=%d\n", entry.AsString(), have ? "have" : "new",
                                 pfrom.nNodeId);
            pfrom.MarkInventoryKnown(entry.hash);
            // A peer that announces one of our own holds it: its initial broadcast is done.
            if (have) {
                if (const CTransactionRef tx = m_mempool.EntryInfo(gtxid).tx) m_mempool.DropUnbroadcastTx(tx->GetHash());
            }
            if (reject_tx) {
                LogCategoryFormatted(RADuz::NET, "transaction (%s) inv sent in violation of protocol, disconnecting peer=%d\n",
                                     entry.hash.ToText(), pfrom.nNodeId);
                // Returning here also skips the "getheaders" for a block listed earlier in the
                // same message.
                pfrom.fMarkedForDisconnect = true;
                return;
            }
            if (!have && !InIbd()) TrackTxAnnouncement(pfrom, gtxid, now);
        } else {
            LogCategoryFormatted(RADuz::NET, "Unknown inv type \"%s\" received from peer=%d\n", entry.AsString(),
                                 pfrom.nNodeId);
        }
    }
    if (best_block) {
        // Headers are asked for, not the block itself; once they arrive, ProcessHeadersMessage
        // decides whether to fetch it directly.
        SendGetHeaders(pfrom, m_chainman.BestHeader(), *best_block);
        LogCategoryFormatted(RADuz::NET, "getheaders (%d) %s to peer=%d\n", m_chainman.BestHeader()->nHeight, best_block->ToText(),
                             pfrom.nNodeId);
    }
}

void PeerManager::HandleGetBlocks(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    CBlockLocator locator;
    uint256 stop;
    if (!ReadLocatorRequest(pfrom, vRecv, "getblocks", locator, stop)) return;
    m_state->ActivateWithRecentBlock(m_chainman, m_chainparams);
    LOCK(g_chain_mutex);
    const CIndexChain& active = ActiveChain();
    const CBlockIndex* pindex = FindForkByLocator(active, locator);
    // The fork block is already known to the peer, so the answer starts one above it. If the fork
    // is our tip, pindex becomes null and no hash is queued.
    if (pindex) pindex = active.Next(pindex);
    int limit = MAX_GETBLOCKS_RESULTS;
    LogCategoryFormatted(RADuz::NET, "getblocks %d to %s limit %d from peer=%d\n", pindex ? pindex->nHeight : -1,
                         stop.IsNull() ? "end" : stop.ToText(), limit, pfrom.nNodeId);
    // The margin is narrowed by the number of blocks expected within RELAY_WINDOW. With, say, 288
    // blocks kept, a window of 3600 s and a spacing of 150 s, the depth is 288 - 24 = 264; at tip
    // 1000 the walk stops at any height up to 736.
    const int prune_depth = int(MIN_BLOCKS_TO_KEEP) - int(RELAY_WINDOW / consensus.nTargetSpacing);
    for (; pindex; pindex = active.Next(pindex)) {
        // The stop block itself is not announced, unlike in HandleGetHeaders, which includes it.
        if (pindex->GetBlockHash() == stop) {
            LogCategoryFormatted(RADuz::NET, "  getblocks stopping at %d %s\n", pindex->nHeight, pindex->GetBlockHash().ToText());
            break;
        }
        if (m_chainman.m_blockman.IsPruneMode() && (!(pindex->nStatus & BLOCK_HAVE_DATA) || pindex->nHeight <= active.Tip()->nHeight - prune_depth)) {
            LogCategoryFormatted(RADuz::NET, " getblocks stopping, pruned or too old block at %d %s\n", pindex->nHeight,
                                 pindex->GetBlockHash().ToText());
            break;
        }
        WITH_LOCK(pfrom.cs_announce, pfrom.vBlockInvQueue.push_back(pindex->GetBlockHash()));
        if (--limit <= 0) {
            LogCategoryFormatted(RADuz::NET, "  getblocks stopping at limit %d %s\n", pindex->nHeight,
                                 pindex->GetBlockHash().ToText());
            // Recorded only when the limit ends the run, not when the stop hash or pruning does.
            pfrom.hashGetBlocksContinue = pindex->GetBlockHash();
            break;
        }
    }
}

void PeerManager::HandleGetHeaders(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    CBlockLocator locator;
    uint256 stop;
    if (!ReadLocatorRequest(pfrom, vRecv, "getheaders", locator, stop)) return;
    LOCK(g_chain_mutex);
    if (InIbd() && !NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Download)) {
        LogCategoryFormatted(RADuz::NET, "Ignoring getheaders from peer=%d because node is in initial block download\n",
                             pfrom.nNodeId);
        return;
    }
    const CIndexChain& active = ActiveChain();
    const CBlockIndex* pindex = nullptr;
    // With an empty locator the stop hash names the one header wanted. The loop below then ends
    // after its first pass, so a block off the active chain can be answered too.
    if (locator.IsNull()) {
        pindex = LookupBlockIndex(stop);
        if (!pindex) return;
        if (!MayServeBlock(m_chainman, pindex, consensus)) {
            LogCategoryFormatted(RADuz::NET,
                                 "%s: ignoring request from peer=%i for old block header that isn't in the main chain\n",
                                 "ProcessMessage", pfrom.nNodeId);
            return;
        }
    } else {
        pindex = FindForkByLocator(active, locator);
        if (pindex) pindex = active.Next(pindex);
    }
    LogCategoryFormatted(RADuz::NET, "getheaders %d to %s from peer=%d\n", pindex ? pindex->nHeight : -1,
                         stop.IsNull() ? "end" : stop.ToText(), pfrom.nNodeId);
    // Full CBlock objects are used because each header on the wire is followed by a transaction
    // count, here zero; HandleHeaders reads that count and discards it.
    std::vector<CBlock> headers;
    const CBlockIndex* last = nullptr;
    for (; pindex; pindex = active.Next(pindex)) {
        headers.push_back(pindex->GetBlockHeader());
        last = pindex;
        if (headers.size() >= MAX_HEADERS_RESULTS || pindex->GetBlockHash() == stop) break;
    }
    NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
    // pindex is still set only if the loop was broken off, and then last is the best header sent.
    // If the chain ran out, or there was no header to send, the peer is taken to be level with our
    // tip.
    state->m_best_header_sent = (last && pindex) ? last : active.Tip();
    Push(pfrom, 0, NetMsgType::HEADERS, headers);
}

void PeerManager::HandleHeaders(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    if (IsImporting()) {
        LogCategoryFormatted(RADuz::NET, "Unexpected headers message received from peer %d\n", pfrom.nNodeId);
        // It may answer the getheaders sent before the import began: the sync with the peer starts again after it.
        LOCK(g_chain_mutex);
        NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
        // The flag guards the counter: a peer is subtracted from m_header_sync_peers only if it
        // was counted.
        if (state && state->m_sync_started) {
            state->m_sync_started = false;
            state->m_headers_sync_timeout = 0;
            m_state->m_header_sync_peers--;
        }
        return;
    }
    const uint64_t count = ReadCompactSize(vRecv);
    // Checked before the vector is sized, so that the peer's number does not decide how much
    // memory is allocated.
    if (count > MAX_HEADERS_RESULTS) {
        Misbehaving(pfrom.nNodeId, 20, strprintf("headers message size = %u", count));
        return;
    }
    std::vector<CBlockHeader> headers(count);
    for (CBlockHeader& header : headers) {
        vRecv >> header;
        // Skips the transaction count that follows each header.
        ReadCompactSize(vRecv);
    }
    ProcessHeadersMessage(pfrom, headers, false);
}

void PeerManager::HandleBlock(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    if (IsImporting()) {
        LogCategoryFormatted(RADuz::NET, "Unexpected block message received from peer %d\n", pfrom.nNodeId);
        return;
    }
    std::shared_ptr<CBlock> block;
    // Moving empties the member, so the job cannot be taken for a later message.
    if (const std::shared_ptr<BlockPrep> prep = std::move(m_taken_block_prep)) {
        // Read ahead with the version this message is read with, or its bytes are back in vRecv.
        const int version = vRecv.GetVersion();
        // May wait for a worker, or prepare the block on this thread if the job is still queued.
        // It gives null when the bytes did not read as a block or the version differs, and the
        // payload is then back in vRecv.
        block = m_block_prep->Take(*prep, version, vRecv);
        if (block) {
            ++m_prepared_blocks_used;
        } else {
            // Take replaced the whole stream, version included, so the version of this message is
            // set again before reading.
            vRecv.SetVersion(version);
        }
    }
    if (!block) {
        block = std::make_shared<CBlock>();
        vRecv >> *block;
    }
    const uint256 hash = block->GetHash();
    LogCategoryFormatted(RADuz::NET, "received block %s peer=%d\n", hash.ToText(), pfrom.nNodeId);
    bool force = false;
    {
        LOCK(g_chain_mutex);
        force = m_state->MarkBlockAsReceived(hash, pfrom.nNodeId);
        // Noted before processing, so that the sender is on record when the block is judged.
        // emplace keeps an existing entry: the first sender recorded for a hash stays.
        m_state->m_block_source.emplace(hash, std::make_pair(pfrom.nNodeId, true));
    }
    ProcessBlockFromPeer(pfrom, block, force);
}

void PeerManager::ProcessBlockFromPeer(CNode& pfrom, const std::shared_ptr<const CBlock>& block, bool force)
{
    bool new_block = false;
    if (m_block_group.open) {
        // Stored only: the message loop activates the chain after the group.
        m_block_group.handled++;
        const bool accepted = m_chainman.AcceptNewBlock(m_chainparams, block, force, &new_block);
        // A null hash marks that the latest block of the group was not accepted, while activate
        // stays set if any earlier one was.
        m_block_group.last = accepted ? block->GetHash() : uint256();
        m_block_group.activate |= accepted;
        if (new_block) m_block_group.stored.push_back(block);
    } else {
        m_chainman.ProcessNewBlock(m_chainparams, block, force, &new_block);
    }
    if (new_block) {
        pfrom.nLastNewBlockTime = GetTime();
    } else {
        // No new block was stored, so the sender noted for this hash is dropped again.
        LOCK(g_chain_mutex);
        m_state->m_block_source.erase(block->GetHash());
    }
}

// ----- header synchronisation -----

bool PeerManager::MaybeDirectFetch(CNode& pfrom, const CBlockIndex* pindexLast)
{
    // Requests the blocks leading to pindexLast at once, without waiting for the regular download
    // choice. Returns true only if a "getdata" was sent.
    AssertLockHeld(g_chain_mutex);
    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    const CIndexChain& active = ActiveChain();
    NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
    if (!TipAllowsDirectFetch(m_chainman, consensus) || !pindexLast->IsValid(BLOCK_VALID_LINKED) ||
        active.Tip()->nChainWork > pindexLast->nChainWork) {
        return false;
    }
    std::vector<const CBlockIndex*> to_fetch;
    const CBlockIndex* walk = pindexLast;
    // Walks back to the active chain. The <= lets one block more than the limit be collected, so
    // with a limit of 16 the walk gives up after 17. Blocks stored or in flight are passed over
    // without counting.
    while (walk && !active.Contains(walk) && to_fetch.size() <= size_t(MAX_BLOCKS_IN_TRANSIT_PER_PEER)) {
        if (!(walk->nStatus & BLOCK_HAVE_DATA) && !m_state->m_in_flight_by_hash.count(walk->GetBlockHash()) &&
            (!IsWitnessActiveAfter(walk->pprev, consensus) || state->m_has_witness) &&
            (!IsMwebActiveAfter(walk->pprev, consensus) || state->m_has_mweb)) {
            to_fetch.push_back(walk);
        }
        walk = walk->pprev;
    }
    // The active chain was not reached within the limit, so the branch is too long for this
    // shortcut and no request is made.
    if (walk && !active.Contains(walk)) {
        LogCategoryFormatted(RADuz::NET, "Large reorg, won't direct fetch to %s (%d)\n", pindexLast->GetBlockHash().ToText(),
                             pindexLast->nHeight);
        return false;
    }
    std::vector<CInv> get_data;
    // The list was built from the tip down; going through it in reverse requests parents first.
    // With 14 of 16 slots in use, the two lowest blocks are requested.
    for (auto it = to_fetch.rbegin(); it != to_fetch.rend(); ++it) {
        if (state->m_in_flight_count >= MAX_BLOCKS_IN_TRANSIT_PER_PEER) break;
        const CBlockIndex* pindex = *it;
        get_data.emplace_back(MSG_BLOCK | m_state->InvFlagsForPeer(pfrom.nNodeId, pfrom.nServicesOffered), pindex->GetBlockHash());
        m_state->MarkBlockAsInFlight(m_mempool, pfrom.nNodeId, pindex->GetBlockHash(), pindex);
        LogCategoryFormatted(RADuz::NET, "Requesting block %s from  peer=%d\n", pindex->GetBlockHash().ToText(),
                             pfrom.nNodeId);
    }
    if (get_data.size() > 1) {
        LogCategoryFormatted(RADuz::NET, "Downloading blocks toward %s (%d) via headers direct fetch\n",
                             pindexLast->GetBlockHash().ToText(), pindexLast->nHeight);
    }
    // A compact block is asked for only when this is the sole block in flight from any peer,
    // counting the one just marked, and its parent has already passed the chain rules.
    if (get_data.size() == 1 && state->m_cmpct_version_ok && m_state->m_in_flight_by_hash.size() == 1 &&
        pindexLast->pprev->IsValid(BLOCK_VALID_CHAIN_RULES)) {
        get_data[0] = CInv(MSG_CMPCT_BLOCK, get_data[0].hash);
    }
    if (!get_data.empty()) Push(pfrom, 0, NetMsgType::GETDATA, get_data);
    return !get_data.empty();
}

// Checks that the headers form one sequence, has them accepted without holding the lock taken for
// that check, then updates what the peer is known to have and asks for more headers or blocks.
void PeerManager::ProcessHeadersMessage(CNode& pfrom, const std::vector<CBlockHeader>& headers, bool from_compact_block)
{
    if (headers.empty()) return;
    bool received_new_header = false;
    {
        LOCK(g_chain_mutex);
        NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
        if (!state) return;
        // A short list that does not connect is treated as an announcement whose parents we lack:
        // the gap is requested and the headers are dropped. A longer one goes on to AcceptHeaders.
        if (!LookupBlockIndex(headers[0].hashPrevBlock) && headers.size() < MAX_BLOCKS_TO_ANNOUNCE) {
            state->nUnconnectingHeaders++;
            SendGetHeaders(pfrom, m_chainman.BestHeader(), uint256());
            LogCategoryFormatted(RADuz::NET,
                                 "received header %s: missing prev block %s, sending getheaders (%d) to end (peer=%d, "
                                 "nUnconnectingHeaders=%d)\n",
                                 headers[0].GetHash().ToText(), headers[0].hashPrevBlock.ToText(),
                                 m_chainman.BestHeader() ? m_chainman.BestHeader()->nHeight : -1, pfrom.nNodeId, state->nUnconnectingHeaders);
            m_state->UpdateBlockAvailability(m_chainman, pfrom.nNodeId, headers.back().GetHash());
            // Punished at each multiple of the limit: if it were 10, at the 10th, 20th and 30th
            // such message. A message that connects resets the count.
            if (state->nUnconnectingHeaders % MAX_UNCONNECTING_HEADERS == 0) {
                Misbehaving(pfrom.nNodeId, 20, strprintf("%d non-connecting headers", state->nUnconnectingHeaders));
            }
            return;
        }
        uint256 prev_hash;
        for (const CBlockHeader& header : headers) {
            // prev_hash is null only for the first header, which has no predecessor in this
            // message to compare with.
            if (!prev_hash.IsNull() && header.hashPrevBlock != prev_hash) {
                Misbehaving(pfrom.nNodeId, 20, "non-continuous headers sequence");
                return;
            }
            prev_hash = header.GetHash();
        }
        // prev_hash now holds the hash of the last header. This has to be asked before
        // AcceptHeaders, which may add it to the index.
        received_new_header = LookupBlockIndex(prev_hash) == nullptr;
    }

    BlockValidationState state;
    const CBlockIndex* pindexLast = nullptr;
    if (!m_chainman.AcceptHeaders(headers, state, m_chainparams, &pindexLast)) {
        if (state.IsInvalid()) {
            PunishForInvalidBlock(pfrom.nNodeId, state, from_compact_block, "invalid header received");
            return;
        }
    }
    if (!pindexLast) return;

    LOCK(g_chain_mutex);
    // Looked up again, as the lock was released in between and the earlier pointer may no longer
    // be valid.
    NodeState* node_state = m_state->GetNodeState(pfrom.nNodeId);
    if (!node_state) return;
    if (node_state->nUnconnectingHeaders > 0) {
        LogCategoryFormatted(RADuz::NET, "peer=%d: resetting nUnconnectingHeaders (%d -> 0)\n", pfrom.nNodeId,
                             node_state->nUnconnectingHeaders);
    }
    node_state->nUnconnectingHeaders = 0;
    m_state->UpdateBlockAvailability(m_chainman, pfrom.nNodeId, pindexLast->GetBlockHash());
    const CIndexChain& active = ActiveChain();
    if (received_new_header && pindexLast->nChainWork > active.Tip()->nChainWork) node_state->m_last_block_time = GetTime();

    // A full message suggests that the peer has more. If it held exactly the last ones, the next
    // answer is empty and returns at the top.
    if (headers.size() == MAX_HEADERS_RESULTS) {
        LogCategoryFormatted(RADuz::NET, "more getheaders (%d) to end to peer=%d (startheight:%d)\n", pindexLast->nHeight,
                             pfrom.nNodeId, pfrom.nPeerStartHeight.load());
        SendGetHeaders(pfrom, pindexLast, uint256());
    }

    MaybeDirectFetch(pfrom, pindexLast);

    // A message that is not full means the peer's chain ends here. If that chain still lacks the
    // minimum work during initial download, the outbound slot is freed for another peer.
    if (InIbd() && headers.size() != MAX_HEADERS_RESULTS && node_state->m_best_known_block &&
        node_state->m_best_known_block->nChainWork < m_chainman.GetOptions().minimum_chain_work &&
        (pfrom.IsFullRelayOutbound() || pfrom.IsBlockRelayOnly())) {
        LogFormatted("Disconnecting outbound peer %d -- headers chain has insufficient work\n", pfrom.nNodeId);
        pfrom.fMarkedForDisconnect = true;
    }
    // The flag and the counter change together, so a peer uses up one protected place at most,
    // however many headers it sends.
    if (!pfrom.fMarkedForDisconnect && pfrom.IsFullRelayOutbound() && node_state->m_best_known_block &&
        m_state->m_outbound_peers_with_protect_from_disconnect < MAX_OUTBOUND_PEERS_TO_PROTECT_FROM_DISCONNECT &&
        node_state->m_best_known_block->nChainWork >= active.Tip()->nChainWork && !node_state->m_chain_sync.m_protected) {
        LogCategoryFormatted(RADuz::NET, "Protecting outbound peer=%d from eviction\n", pfrom.nNodeId);
        m_state->m_outbound_peers_with_protect_from_disconnect++;
        node_state->m_chain_sync.m_protected = true;
    }
}
