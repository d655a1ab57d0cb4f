// Schedules which peer an announced transaction is requested from, and when.
#ifndef VORN_TXREQUEST_H
#define VORN_TXREQUEST_H

#include <protocol.h>
#include <uint256.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

typedef int64_t NodeId;

/**
 * Tracks which peers announced which transaction hashes (txids or witness
 * ids) and selects, per hash, the one peer to request it from: preferred
 * peers first, then a keyed pseudo-random priority. Requests expire, failed
 * peers are not asked again for the same hash, and a hash is forgotten once
 * every announcement of it has completed. No I/O and no lock of its own:
 * the caller serialises all calls.
 */
class TxRequestTracker
{
    class Impl;
    const std::unique_ptr<Impl> m_impl;

public:
    /** With deterministic set the priority keys are zero, so choices repeat across runs. */
    explicit TxRequestTracker(bool deterministic = false);
    ~TxRequestTracker();

    /** Records that peer announced gtxid; ignored when the peer already has an announcement of the hash. */
    void NoteAnnouncement(NodeId peer, const GenTxid& gtxid, bool preferred, std::chrono::microseconds reqtime);
    /** Forgets every announcement of peer, reselecting among the other peers'. */
    void DropPeer(NodeId peer);
    /** Forgets every announcement of the hash. */
    void DropTxHash(const uint256& txhash);
    /**
     * Advances the time to now and returns the hashes to request from peer, in the order the peer announced
     * them. Requests that expired on the way (for any peer) are appended to *expired when given.
     */
    std::vector<GenTxid> DueRequests(NodeId peer, std::chrono::microseconds now,
                                     std::vector<std::pair<NodeId, GenTxid>>* expired = nullptr);
    /** Marks the hash as requested from peer until expiry; a request outstanding elsewhere is given up. */
    void NoteRequested(NodeId peer, const uint256& txhash, std::chrono::microseconds expiry);
    /** Peer delivered the transaction or said it has not got it. */
    void NoteResponse(NodeId peer, const uint256& txhash);

    size_t RequestedCount(NodeId peer) const;
    size_t CandidateCount(NodeId peer) const;
    size_t Count(NodeId peer) const;
    size_t Size() const;

    /** Aborts the process if an internal invariant is broken. */
    void SanityCheck() const;
    /** Aborts unless, right after DueRequests(now), waiting entries lie after now and selectable ones at or before it. */
    void PostGetRequestableSanityCheck(std::chrono::microseconds now) const;
};

#endif // VORN_TXREQUEST_H
