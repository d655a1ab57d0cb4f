// The periodic send pass of each peer (pings, addresses, header sync start,
// block announcements, inventory, timeouts, block and transaction requests,
// fee filter) and the outbound eviction and stale-tip checks.
#include <net_processing.h>
#include <net_processing_state.h>

using namespace peerlogic;

// Runs one send pass for a peer: ping first, then, under g_chain_mutex, addresses, header sync,
// announcements, eviction, timeouts and finally requests. The helpers work on the same NodeState,
// so g_chain_mutex stays held from the lookup to the end. Each early exit returns true, and the
// requests are reached only when the timeout check has not just marked the peer for disconnection.
// Most steps take microseconds from GetMockableMicros, while ConsiderEviction takes seconds from
// GetTime; mixing the two would break its deadlines.
bool PeerManager::SendMessages(CNode* pto)
{
    if (ApplyPendingDiscouragement(*pto)) return true;
    if (!pto->fHandshakeDone || pto->fMarkedForDisconnect) return true;

    MaybeSendPing(*pto);

    LOCK(g_chain_mutex);
    NodeState* state = m_state->GetNodeState(pto->nNodeId);
    // The per-peer state may be gone although the CNode still exists; the steps below take it by
    // reference, so the pass ends here.
    if (!state) return true;
    const int64_t now = GetMockableMicros();
    if (!pto->IsBlockRelayOnly()) SendAddresses(*pto, now);
    MaybeStartHeadersSync(*pto, *state, now);
    {
        // The pool's lock before the announcement lock: block connection holds
        // the pool's lock while it reaches the peers, and the tip notice holds
        // the peers' lock while it takes a peer's announcement lock.
        LOCK2(m_mempool.m_pool_mutex, pto->cs_announce);
        // Runs before SendInventory because it may fall back to putting a hash on vBlockInvQueue,
        // which is then in place for the inventory step of the same pass.
        AnnounceBlocks(*pto, *state);
        SendInventory(*pto, now);
    }
    ConsiderEviction(*pto, GetTime());
    // The clock is read again because the steps above may have taken noticeable time, and the
    // stall and download limits are compared in microseconds.
    const int64_t now2 = GetMockableMicros();
    if (CheckDownloadTimeouts(*pto, *state, now2)) return true;

    // Block requests; transaction requests join the same "getdata".
    std::vector<CInv> get_data;
    AddBlockRequests(*pto, *state, now2, get_data);
    AddTxRequests(*pto, GetMockableMicros(), get_data);
    // Splits the requests so that no "getdata" holds more than MAX_GETDATA_BATCH entries: 2500
    // entries go out as 1000, 1000 and 500. An empty list sends nothing.
    for (size_t i = 0; i < get_data.size(); i += MAX_GETDATA_BATCH) {
        std::vector<CInv> batch(get_data.begin() + i, get_data.begin() + std::min(get_data.size(), i + MAX_GETDATA_BATCH));
        Push(*pto, 0, NetMsgType::GETDATA, batch);
    }
    MaybeSendFeefilter(*pto, GetMockableMicros());
    return true;
}

// A nonzero nPingNonce means that a ping is outstanding and holds back the periodic one. A
// requested ping goes out regardless and replaces the stored nonce.
void PeerManager::MaybeSendPing(CNode& pto)
{
    const int64_t now_ping = GetMockableMicros();
    if (pto.fPingRequested || (pto.nPingNonce == 0 && pto.m_ping_sent_at + PING_INTERVAL < now_ping)) {
        FastRandomContext rng;
        // Zero is the mark for "no ping outstanding", so a drawn zero is thrown away and another
        // number drawn.
        uint64_t nonce = 0;
        while (nonce == 0) nonce = rng.Draw64();
        pto.fPingRequested = false;
        pto.m_ping_sent_at = now_ping;
        if (pto.nCommonVersion > BIP0031_VERSION) {
            pto.nPingNonce = nonce;
            Push(pto, 0, NetMsgType::PING, nonce);
        } else {
            // A ping without a nonce cannot be matched to an answer. Leaving zero here keeps the
            // periodic test open, so the next ping follows once PING_INTERVAL has passed.
            pto.nPingNonce = 0;
            Push(pto, 0, NetMsgType::PING);
        }
    }
}

// Two independent random schedules: one for our own address, held back during initial block
// download, and one that flushes the addresses queued for this peer. The next time is drawn even
// when a flush finds nothing to send.
void PeerManager::SendAddresses(CNode& pto, int64_t now)
{
    if (!InIbd() && pto.m_next_self_advert < now) {
        AdvertiseLocal(&pto);
        pto.m_next_self_advert = PoissonSendTime(now, AVG_LOCAL_ADDRESS_BROADCAST_INTERVAL);
    }
    if (pto.m_next_addr_flush < now) {
        pto.m_next_addr_flush = PoissonSendTime(now, AVG_ADDRESS_BROADCAST_INTERVAL);
        Assert(pto.m_addr_known != nullptr);
        // Message type and stream flag are chosen together, since the serialization has to match
        // the format that the message name announces.
        const bool v2 = pto.fWantsAddrV2;
        const char* type = v2 ? NetMsgType::ADDRV2 : NetMsgType::ADDR;
        const int flags = v2 ? ADDR_V2_STREAM_FLAG : 0;
        std::vector<CAddress> out;
        out.reserve(std::min(pto.vAddrQueue.size(), MAX_PCT_ADDR_TO_SEND));
        for (const CAddress& addr : pto.vAddrQueue) {
            const std::vector<unsigned char> key = addr.ServiceKey();
            // The key is inserted as soon as it passes, so an address queued twice is sent once.
            // The filter is probabilistic: a false positive silently drops an address for this
            // peer.
            if (pto.m_addr_known->ContainsBytes(key)) continue;
            pto.m_addr_known->InsertBytes(key);
            out.push_back(addr);
            // Sends a full batch inside the loop, so a long queue becomes several messages; the
            // remainder goes out after the loop.
            if (out.size() >= MAX_ADDR_TO_SEND) {
                Push(pto, flags, type, out);
                out.clear();
            }
        }
        pto.vAddrQueue.clear();
        if (!out.empty()) Push(pto, flags, type, out);
        // clear() keeps the allocation, so a queue that once grew large would hold its memory for
        // the life of the connection.
        if (pto.vAddrQueue.capacity() > 40) pto.vAddrQueue.shrink_to_fit();
    }
}

// Starts header sync with this peer at most once while m_sync_started stays set.
// CheckDownloadTimeouts can clear the flag and lower the shared count again, which lets another
// peer take over.
void PeerManager::MaybeStartHeadersSync(CNode& pto, NodeState& state, int64_t now)
{
    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    CBlockIndex*& best_header = m_chainman.BestHeader();
    if (!best_header) best_header = ActiveChain().Tip();
    const bool fetch = m_state->IsFetchCandidate(pto, state);
    // While our best header is more than a day old, one fetch candidate at a time is asked, to
    // avoid downloading the same long header chain from several peers. Once it is within a day of
    // network time, any full peer may be asked.
    if (!state.m_sync_started && !pto.fLightClient && !IsImporting() &&
        ((m_state->m_header_sync_peers == 0 && fetch) || best_header->GetBlockTime() > NetworkAdjustedTime() - 24 * 60 * 60)) {
        state.m_sync_started = true;
        m_state->m_header_sync_peers++;
        // The allowance grows with the expected number of missing headers. If the target spacing
        // were 150 seconds and the best header 3,000,000 seconds old, 20,000 headers would be
        // expected, adding 20 seconds to the base of 15 minutes.
        state.m_headers_sync_timeout = now + HEADERS_DOWNLOAD_TIMEOUT_BASE +
                                       HEADERS_DOWNLOAD_TIMEOUT_PER_HEADER *
                                           (NetworkAdjustedTime() - best_header->GetBlockTime()) / consensus.nTargetSpacing;
        // Starting one block back lets a peer with the same best header answer with that header
        // rather than with an empty list, which shows what it has. The genesis block has no
        // predecessor and is used itself.
        const CBlockIndex* start = best_header->pprev ? best_header->pprev : best_header;
        LogCategoryFormatted(RADuz::NET, "initial getheaders (%d) to peer=%d (startheight:%d)\n", start->nHeight, pto.nNodeId,
                             pto.nPeerStartHeight.load());
        SendGetHeaders(pto, start, uint256());
    }
}

// Turns the queued block hashes into one compact block, a "headers" message or, as the fallback,
// an inventory entry for the last hash. The caller holds the peer's announcement lock, as the
// queue is read and cleared here. Setting revert at any point selects the fallback.
void PeerManager::AnnounceBlocks(CNode& pto, NodeState& state)
{
    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    const CIndexChain& active = ActiveChain();
    std::vector<CBlock> headers;
    // A peer that only prefers compact blocks gets the direct form for a single block; with two
    // queued it falls back to inventory. A peer that prefers headers can take up to 8 at once.
    bool revert = (!state.m_prefers_headers &&
                   (!state.m_prefers_header_and_ids || pto.vBlockHeaderAnnounce.size() > 1)) ||
                  pto.vBlockHeaderAnnounce.size() > size_t(MAX_BLOCKS_TO_ANNOUNCE_BY_HEADERS);
    const CBlockIndex* best_index = nullptr;
    // Brings the peer's best known block up to date first, since PeerKnowsHeader below relies on
    // it.
    m_state->ProcessBlockAvailability(m_chainman, pto.nNodeId);
    if (!revert) {
        bool found_start = false;
        for (const uint256& hash : pto.vBlockHeaderAnnounce) {
            const CBlockIndex* pindex = LookupBlockIndex(hash);
            Assert(pindex != nullptr);
            // A reorganization may have removed the block since it was queued; headers off the
            // active chain are not announced this way.
            if (!active.Contains(pindex)) {
                revert = true;
                break;
            }
            // The hashes must form one parent-to-child run, because the receiver has to connect
            // each header to the one before it.
            if (best_index && pindex->pprev != best_index) {
                revert = true;
                break;
            }
            best_index = pindex;
            // Finds the first header that the peer lacks but can connect. For queued blocks A, B,
            // C and a peer that knows A, A is skipped, B starts the list because its parent is
            // known, and C follows without another test. If the peer knew neither A nor its
            // parent, the list could not connect and inventory is used.
            if (found_start) {
                headers.push_back(pindex->GetBlockHeader());
            } else if (PeerKnowsHeader(state, pindex)) {
                continue;
            } else if (!pindex->pprev || PeerKnowsHeader(state, pindex->pprev)) {
                found_start = true;
                headers.push_back(pindex->GetBlockHeader());
            } else {
                revert = true;
                break;
            }
        }
    }
    if (!revert && !headers.empty()) {
        if (headers.size() == 1 && state.m_prefers_header_and_ids) {
            LogCategoryFormatted(RADuz::NET, "%s sending header-and-ids %s to peer=%d\n", "SendMessages",
                                 best_index->GetBlockHash().ToText(), pto.nNodeId);
            const int flags = CmpctFlags(state);
            bool sent = false;
            {
                LOCK(m_state->m_recent_block_mutex);
                // The cached block serves only when it is the very block being announced;
                // otherwise the block is read from disk.
                if (m_state->m_recent_block_hash == best_index->GetBlockHash()) {
                    // The cached compact block can be shared unless it was built with witness data
                    // and this peer did not ask for that. Its short ids would then be wrong for
                    // the peer, so it is built anew from the full block.
                    if (state.m_cmpct_witness || !m_state->m_recent_block_witness) {
                        Push(pto, flags, NetMsgType::CMPCTBLOCK, *m_state->m_recent_cmpct_block);
                    } else {
                        Push(pto, flags, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs(*m_state->m_recent_block, false));
                    }
                    sent = true;
                }
            }
            if (!sent) {
                CBlock block;
                if (ReadBlockFromDisk(block, best_index, consensus)) {
                    Push(pto, flags, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs(block, state.m_cmpct_witness));
                    sent = true;
                } else {
                    // A damaged block file: announce the block by inventory instead.
                    LogFormatted("ERROR: %s: cannot read block %s from disk for peer=%d\n", "SendMessages",
                                 best_index->GetBlockHash().ToText(), pto.nNodeId);
                    revert = true;
                }
            }
            // Recorded only after a send, so later passes treat this block and its ancestors as
            // known to the peer. After a failed read it stays as it was, and the inventory
            // fallback below still finds the block unknown.
            if (sent) state.m_best_header_sent = best_index;
        } else if (state.m_prefers_headers) {
            if (headers.size() > 1) {
                LogCategoryFormatted(RADuz::NET, "%s: %u headers, range (%s, %s), to peer=%d\n", "SendMessages",
                                     headers.size(), headers.front().GetHash().ToText(),
                                     headers.back().GetHash().ToText(), pto.nNodeId);
            } else {
                LogCategoryFormatted(RADuz::NET, "%s: sending header %s to peer=%d\n", "SendMessages",
                                     headers.front().GetHash().ToText(), pto.nNodeId);
            }
            Push(pto, 0, NetMsgType::HEADERS, headers);
            state.m_best_header_sent = best_index;
        } else {
            revert = true;
        }
    }
    if (revert && !pto.vBlockHeaderAnnounce.empty()) {
        // Only the newest hash is used; the peer can ask for the missing blocks in between after
        // learning of it.
        const uint256& hash = pto.vBlockHeaderAnnounce.back();
        const CBlockIndex* pindex = LookupBlockIndex(hash);
        Assert(pindex != nullptr);
        if (!active.Contains(pindex)) {
            LogCategoryFormatted(RADuz::NET, "Announcing block %s not on main chain (tip=%s)\n", hash.ToText(),
                                 active.Tip()->GetBlockHash().ToText());
        }
        // Avoids announcing a block back to a peer that already has it, such as the one that sent
        // it.
        if (!PeerKnowsHeader(state, pindex)) {
            pto.vBlockInvQueue.push_back(hash);
            LogCategoryFormatted(RADuz::NET, "%s: sending inv peer=%d hash=%s\n", "SendMessages", pto.nNodeId,
                                 hash.ToText());
        }
    }
    // Emptied whatever the outcome, so a hash is considered in one pass only and is not announced
    // again in the next.
    pto.vBlockHeaderAnnounce.clear();
}

// Returns true when it has marked the peer for disconnection, which tells SendMessages to make no
// further requests. The tests run in order: stalled block window, slow block download, slow header
// sync.
bool PeerManager::CheckDownloadTimeouts(CNode& pto, NodeState& state, int64_t now)
{
    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    if (state.m_stalling_since && state.m_stalling_since < now - BLOCK_STALLING_TIMEOUT) {
        LogFormatted("Peer=%d is stalling block download, disconnecting\n", pto.nNodeId);
        pto.fMarkedForDisconnect = true;
        return true;
    }
    if (state.m_in_flight_count > 0) {
        // Counts the other peers with validated downloads by taking this one out if it is among
        // them, because they compete for our bandwidth.
        const int others = m_state->m_peers_with_validated_downloads - (state.m_in_flight_validated > 0);
        // The spacing in seconds scales microsecond constants. With a spacing of 150 and two other
        // peers, the limit is 150 * (1,000,000 + 2 * 500,000) microseconds, or 300 seconds since
        // m_downloading_since.
        if (now > state.m_downloading_since + consensus.nTargetSpacing *
                                                    (BLOCK_DOWNLOAD_TIMEOUT_BASE + BLOCK_DOWNLOAD_TIMEOUT_PER_PEER * others)) {
            LogFormatted("Timeout downloading block %s from peer=%d, disconnecting\n",
                         state.m_blocks_in_flight.front().hash.ToText(), pto.nNodeId);
            pto.fMarkedForDisconnect = true;
            return true;
        }
    }
    if (state.m_sync_started && state.m_headers_sync_timeout != std::numeric_limits<int64_t>::max()) {
        if (m_chainman.BestHeader()->GetBlockTime() > NetworkAdjustedTime() - 24 * 60 * 60) {
            // The maximum value means that the timeout is switched off: headers are within a day
            // of network time, so this sync no longer needs watching.
            state.m_headers_sync_timeout = std::numeric_limits<int64_t>::max();
        } else if (now > state.m_headers_sync_timeout && m_state->m_header_sync_peers == 1 &&
                   m_state->m_preferred_download_peers - state.m_preferred_download >= 1) {
            if (!NetPermissionSet::HasFlag(pto.m_permissions, NetPermissionFlag::NoBan)) {
                LogFormatted("Timeout downloading headers from peer=%d, disconnecting\n", pto.nNodeId);
                pto.fMarkedForDisconnect = true;
                return true;
            }
            LogFormatted("Timeout downloading headers from noban peer=%d, not disconnecting\n", pto.nNodeId);
            // The protected connection stays, but its sync slot is released. The count and the
            // flag must change together, or MaybeStartHeadersSync would still see a sync running
            // and not choose another peer.
            m_state->m_header_sync_peers--;
            state.m_sync_started = false;
            state.m_headers_sync_timeout = 0;
        }
    }
    return false;
}

// Appends block requests for the free download slots of this peer and marks each block in flight,
// so the caller must send what get_data receives. During initial download only fetch candidates
// that do not serve a limited range are asked; afterwards any full peer may be.
void PeerManager::AddBlockRequests(CNode& pto, NodeState& state, int64_t now, std::vector<CInv>& get_data)
{
    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    if (!pto.fLightClient && !(InIbd() && (!m_state->IsFetchCandidate(pto, state) || pto.fLimitedServing)) &&
        state.m_in_flight_count < MAX_BLOCKS_IN_TRANSIT_PER_PEER) {
        std::vector<const CBlockIndex*> to_download;
        NodeId staller = -1;
        m_state->FindNextBlocksToDownload(m_chainman, pto.nNodeId, MAX_BLOCKS_IN_TRANSIT_PER_PEER - state.m_in_flight_count, to_download,
                                 staller, consensus);
        for (const CBlockIndex* pindex : to_download) {
            get_data.emplace_back(MSG_BLOCK | m_state->InvFlagsForPeer(pto.nNodeId, pto.nServicesOffered), pindex->GetBlockHash());
            m_state->MarkBlockAsInFlight(m_mempool, pto.nNodeId, pindex->GetBlockHash(), pindex);
            LogCategoryFormatted(RADuz::NET, "Requesting block %s (%d) peer=%d\n", pindex->GetBlockHash().ToText(),
                                 pindex->nHeight, pto.nNodeId);
        }
        // Nothing is in flight from this peer even after the loop, and another peer was named as
        // holding things up. Its clock starts only if it is not running, since restarting it on
        // each pass would keep the timeout in CheckDownloadTimeouts from ever being reached.
        if (state.m_in_flight_count == 0 && staller != -1) {
            NodeState* staller_state = m_state->GetNodeState(staller);
            if (staller_state && staller_state->m_stalling_since == 0) {
                staller_state->m_stalling_since = now;
                LogCategoryFormatted(RADuz::NET, "Stall started peer=%d\n", staller);
            }
        }
    }
}


// ----- outbound eviction and stale tip -----

void PeerManager::ConsiderEviction(CNode& pto, int64_t now)
{
    AssertLockHeld(g_chain_mutex);
    NodeState* state = m_state->GetNodeState(pto.nNodeId);
    if (!state) return;
    ChainSyncTimeoutState& sync = state->m_chain_sync;
    if (sync.m_protected) return;
    if (pto.m_connection_type != ConnectionType::OUTBOUND_FULL_RELAY && pto.m_connection_type != ConnectionType::BLOCK_RELAY) {
        return;
    }
    if (!state->m_sync_started) return;
    const CBlockIndex* tip = ActiveChain().Tip();
    const CBlockIndex* best = state->m_best_known_block;
    // The peer has caught up with our current tip, so a running deadline is cancelled together
    // with its benchmark.
    if (best && best->nChainWork >= tip->nChainWork) {
        if (sync.m_deadline != 0) {
            sync.m_deadline = 0;
            sync.m_work_header = nullptr;
            sync.m_getheaders_sent = false;
        }
        return;
    }
    // Starts the deadline, or renews it when the peer has reached the earlier benchmark while our
    // tip moved on. With a benchmark of work 100 and a tip now at 110, a peer at 105 gets a new
    // deadline against 110, so one that keeps progressing is not dropped.
    if (sync.m_deadline == 0 || (sync.m_work_header && best && best->nChainWork >= sync.m_work_header->nChainWork)) {
        sync.m_deadline = now + CHAIN_SYNC_TIMEOUT;
        sync.m_work_header = tip;
        sync.m_getheaders_sent = false;
        return;
    }
    if (sync.m_deadline > 0 && now > sync.m_deadline) {
        const std::string best_text = best ? best->GetBlockHash().ToText() : "<none>";
        if (sync.m_getheaders_sent) {
            LogFormatted("Disconnecting outbound peer %d for old chain, best known block = %s\n", pto.nNodeId, best_text);
            pto.fMarkedForDisconnect = true;
        } else {
            Assert(sync.m_work_header != nullptr);
            LogCategoryFormatted(RADuz::NET,
                                 "sending getheaders to outbound peer=%d to verify chain work (current best known block:%s, "
                                 "benchmark blockhash: %s)\n",
                                 pto.nNodeId, best_text, sync.m_work_header->GetBlockHash().ToText());
            // Asking from the parent of the benchmark lets a peer on our chain answer with the
            // benchmark header itself, which proves its work.
            SendGetHeaders(pto, sync.m_work_header->pprev, uint256());
            sync.m_getheaders_sent = true;
            sync.m_deadline = now + HEADERS_RESPONSE_TIME;
        }
    }
}

// Picks at most one peer per call: the one whose last block announcement is oldest. The choice and
// the final test are separate steps, so if the chosen peer fails the test, no other is tried until
// the next call.
void PeerManager::EvictExtraOutboundPeers(int64_t now)
{
    AssertLockHeld(g_chain_mutex);
    if (m_connman.CountSurplusOutbound() <= 0) return;
    NodeId worst = -1;
    int64_t oldest = std::numeric_limits<int64_t>::max();
    m_connman.ForEachPeer([&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
        if (pnode->m_connection_type != ConnectionType::OUTBOUND_FULL_RELAY &&
            pnode->m_connection_type != ConnectionType::BLOCK_RELAY) {
            return;
        }
        if (pnode->fMarkedForDisconnect || !pnode->m_txrelay) return;
        const NodeState* state = m_state->GetNodeState(pnode->nNodeId);
        if (!state || state->m_chain_sync.m_protected) return;
        // On equal times the higher id, the newer connection, loses. Peers 4 and 9 that have both
        // never announced a block stand at 0, and 9 is chosen.
        if (state->m_last_block_time < oldest || (state->m_last_block_time == oldest && pnode->nNodeId > worst)) {
            worst = pnode->nNodeId;
            oldest = state->m_last_block_time;
        }
    });
    if (worst == -1) return;
    const bool evicted = m_connman.ForPeer(worst, [&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
        const NodeState* state = m_state->GetNodeState(pnode->nNodeId);
        const int in_flight = state ? state->m_in_flight_count : 0;
        // A new connection has had little time to announce anything, and a peer with blocks in
        // flight is still of use, so both are spared for now.
        if (now - pnode->nConnectedAt > MINIMUM_CONNECT_TIME && in_flight == 0) {
            LogCategoryFormatted(RADuz::NET, "disconnecting extra outbound peer=%d (last block announcement received at time %d)\n",
                                 pnode->nNodeId, oldest);
            pnode->fMarkedForDisconnect = true;
            return true;
        }
        LogCategoryFormatted(RADuz::NET, "keeping outbound peer=%d chosen for eviction (connect time: %d, blocks_in_flight: %d)\n",
                             pnode->nNodeId, pnode->nConnectedAt, in_flight);
        return false;
    });
    // The extra peer has done its work, so no further one is sought until the stale-tip check asks
    // again.
    if (evicted) m_connman.SetTryAnotherOutboundPeer(false);
}

// Eviction is tried on every call, while the stale-tip test runs only once its interval of 150
// seconds has passed.
void PeerManager::StaleTipAndEvictionCheck()
{
    LOCK(g_chain_mutex);
    const int64_t now = GetTime();
    EvictExtraOutboundPeers(now);
    if (now > m_next_stale_check) {
        int64_t last = m_state->m_last_tip_update_time;
        // Zero means that no tip update has been recorded yet. Counting from now avoids reporting
        // a stale tip right after start.
        if (last == 0) {
            last = now;
            m_state->m_last_tip_update_time = now;
        }
        // Stale means no new tip for more than three block spacings and no block on its way from
        // any peer; with a spacing of 150 seconds that is over 450 seconds.
        const bool maybe_stale =
            last < now - 3 * m_chainparams.GetConsensus().nTargetSpacing && m_state->m_in_flight_by_hash.empty();
        if (!IsImporting() && m_connman.IsNetworkActive() && m_connman.AutoOutbound() && maybe_stale) {
            LogFormatted("Potential stale tip detected, will try using extra outbound peer (last tip update: %d seconds ago)\n",
                         now - last);
            m_connman.SetTryAnotherOutboundPeer(true);
        } else if (m_connman.WantsExtraOutboundPeer()) {
            m_connman.SetTryAnotherOutboundPeer(false);
        }
        m_next_stale_check = now + STALE_CHECK_INTERVAL;
    }
}
