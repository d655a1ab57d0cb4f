// A wallet transaction record: its key, its stored fields and the codec of
// its "tx" record value, and the amount caches kept beside it.
#ifndef VORN_WALLET_TRANSACTION_H
#define VORN_WALLET_TRANSACTION_H

#include <amount.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/wallet/Coin.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <serialize.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <ios>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace MWEB {

/** The MWEB part of a wallet transaction: a received coin, or the id of an own coin seen spent. */
struct WalletTxInfo {
    std::optional<mw::Coin> coin;
    std::optional<mw::Hash> spent_id;
    /**
     * The record's key for an empty transaction: the coin's output id, or for a spend a hash of
     * spent_id, so that the record of a coin and the record of its spend never share a key.
     */
    uint256 record_hash;

    WalletTxInfo() = default;
    explicit WalletTxInfo(mw::Coin received);
    explicit WalletTxInfo(const mw::Hash& spent);

    /** True when the info carries a coin or a spent output id: only then can it be stored. */
    bool is_initialized() const { return coin || spent_id; }

    /** Lower-case hex of the stored blob: 1 and the coin, or 0 and spent_id. REQUIRES: is_initialized(). */
    std::string ToHex() const;
    /** Reads the blob from hex text; throws std::ios_base::failure when it does not parse. */
    static WalletTxInfo FromHex(const std::string& hex);
};

} // namespace MWEB

namespace wallet {

class CWallet;
class CWalletTx;

//! Ownership bit set of an output (declared with the key managers).
enum isminetype : unsigned int;

//! The wallet's records by order position; a record keeps the handle of its own entry.
using TxItems = std::multimap<int64_t, CWalletTx*>;

/** One amount cache slot: a value per ownership filter (0 to 7) and which filters hold one. */
struct CachedAmount {
    std::bitset<8> m_filled;
    std::array<CAmount, 8> m_value{};

    bool IsFilled(isminetype filter) const;
    //! REQUIRES: IsFilled(filter).
    CAmount Get(isminetype filter) const;
    void Set(isminetype filter, CAmount value);
    //! Forgets every filled filter; the values stay but are never read unfilled.
    void Reset() { m_filled.reset(); }
};

/** Where a peg-out of a HogEx output sits: the kernel and the peg-out's position in it. */
struct PegoutIndex {
    mw::Hash kernel_id;
    uint64_t pegout_index{0};

    friend bool operator==(const PegoutIndex& a, const PegoutIndex& b)
    {
        return a.kernel_id == b.kernel_id && a.pegout_index == b.pegout_index;
    }
};

/** One sent or received output of a transaction listing: where it pays, how much, which output. */
struct ListedOutput {
    CTxDestination destination; //!< CNoDestination when none was found
    CAmount amount{0};
    OutputIndex index; //!< a peg-out's index is the all-zero MWEB output id
};

typedef std::map<std::string, std::string> mapValue_t;

/** The stored block hash of an abandoned transaction: byte 0x01 then 31 zero bytes. */
extern const uint256 ABANDONED_MARK;

/** Exactly one transparent input whose previous output has a zero hash and index 0xFFFFFFFF. */
bool IsCoinbaseTx(const CTransaction& tx);

/** A transaction of interest to the wallet, with what the wallet keeps about it. */
class CWalletTx
{
public:
    enum class TxStatus : int32_t { Unconfirmed = 0, Confirmed = 1, Conflicted = 2, Abandoned = 3 };

    struct ConfirmState {
        TxStatus status{TxStatus::Unconfirmed};
        int32_t block_height{0};
        uint256 hashBlock;
        int32_t block_index{0};

        //! Equal only when all four fields are.
        friend bool operator==(const ConfirmState& a, const ConfirmState& b)
        {
            return a.status == b.status && a.block_height == b.block_height && a.hashBlock == b.hashBlock &&
                   a.block_index == b.block_index;
        }
        friend bool operator!=(const ConfirmState& a, const ConfirmState& b) { return !(a == b); }
    };

    /** The amount cache slots. */
    enum class AmountKind : int { Debit = 0, Credit = 1, ImmatureCredit = 2, AvailableCredit = 3 };
    static constexpr size_t AMOUNT_KINDS = 4;

    const CWallet* pwallet{nullptr};
    mapValue_t mapValue;
    std::vector<std::pair<std::string, std::string>> vOrderForm;
    uint32_t m_time_received_is_tx_time{0};
    uint32_t m_time_received{0};
    uint32_t m_time_smart{0};
    bool m_from_me{false};
    int64_t m_order_pos{-1};
    //! The record's entry in the wallet's order index; none until the wallet files it.
    std::optional<TxItems::iterator> m_ordered_entry;
    std::optional<MWEB::WalletTxInfo> m_mweb_info;
    std::vector<PegoutIndex> pegout_indices;
    //! Debit, credit, immature credit and available credit, each per ownership filter. Not stored.
    mutable std::array<CachedAmount, AMOUNT_KINDS> m_amount_cache;
    //! True while nothing was cached since construction or the last MarkDirty().
    mutable bool m_cache_empty{true};
    mutable bool m_change_cached{false};
    bool m_in_mempool{false};
    //! The pool let it go for good (expired, evicted, replaced) and no block holds it: not offered to the node
    //! again. Stored, so that a reload offers what the loaded wallet would.
    bool m_pool_let_go{false};
    mutable CAmount m_change_amount{0};
    CTransactionRef tx;
    ConfirmState m_confirm;
    //! When the value read came from a very old writer: its field-8 number (31404..31703); else 0. Not stored.
    int32_t m_legacy_version{0};

    explicit CWalletTx(const CWallet* wallet = nullptr, CTransactionRef arg = nullptr, std::optional<MWEB::WalletTxInfo> info = std::nullopt);

    /** Resets the stored fields and flags to their initial state. */
    void Init();

    /** The record key: the MWEB record hash for an empty transaction with MWEB information, else the txid. */
    uint256 GetHash() const;

    /** The transaction's inputs (transparent, then MWEB), then the MWEB information's spent output id. */
    std::vector<CTxInput> AllInputs() const;
    /** Whether AllInputs() would list any input, without building the list. */
    bool HasInputs() const;
    /** The transaction's outputs (transparent, then MWEB), then the output id of the received MWEB coin. */
    std::vector<CTxOutput> AllOutputs() const;

    bool InMempool() const { return m_in_mempool; }
    /**
     * Whether the wallet leaves it out of every resubmission (at load, after tip changes, periodically): the
     * pool let it go for good, or a bump replaced it. Only a block or the pool taking it back revives it.
     */
    bool LetGo() const;
    /** Records whether the node's mempool holds the transaction; a change makes the wallet's balances stale. */
    void SetInMempool(bool in_mempool);
    /**
     * Hands the transaction to the node (relayed when relay is set) unless
     * broadcasting is off or it is abandoned, a coinbase, confirmed or
     * conflicted; success sets in_mempool. The caller holds the wallet lock.
     */
    bool SubmitToMempoolAndRelay(std::string& err_string, bool relay);

    /**
     * The amount of the kind for the filter: the cached value unless recalculate
     * is set or the filter is not filled; otherwise compute(filter), which is
     * then cached under the filter.
     */
    CAmount GetCachedAmount(AmountKind kind, isminetype filter, bool recalculate,
                            const std::function<CAmount(isminetype)>& compute) const;
    /** The debit (kind Debit) or credit (any other kind) of the transaction for the filter, cached under it. */
    CAmount GetCachedAmount(AmountKind kind, isminetype filter, bool recalculate) const;
    /** Debit for the filter, split into its spendable and watch-only halves; 0 without inputs. */
    CAmount CachedDebit(isminetype filter) const;
    /** Credit for the filter, split like CachedDebit; 0 while immature. */
    CAmount CreditAmount(isminetype filter) const;
    /** Credit of an immature transaction with a confirmation; else 0. */
    CAmount ImmatureCredit(bool use_cache) const;
    CAmount ImmatureWatchOnlyCredit(bool use_cache) const;
    /** Credit of the outputs no wallet transaction spends; cached only for filters with one ownership bit. */
    CAmount GetAvailableCredit(bool use_cache, isminetype filter) const;
    /** The transaction's change, cached until MarkDirty(). */
    CAmount ChangeAmount() const;
    /** Debit minus everything paid out (peg-in outputs excepted); 0 when the wallet funded nothing. */
    CAmount FeePaid(isminetype filter) const;
    /**
     * The outputs sent (when the wallet funded the transaction) and received for the filter, and the fee; the
     * outputs are those of WalletTxEntries, the received MWEB coin of the record included.
     */
    void GetAmounts(std::vector<ListedOutput>& received, std::vector<ListedOutput>& sent, CAmount& fee,
                    isminetype filter) const;
    /** CWallet::IsTrustedTx with a fresh set of trusted parents; takes the wallet lock. */
    bool IsTrustedTx() const;

    /** Forgets every cached amount and the cached change. */
    void MarkDirty();
    /** MarkDirty() for a change of whether its output spent is spent: the record's state is otherwise the same. */
    void MarkSpendDirty(const OutputIndex& spent);

    /** Depth against the wallet's last processed block: negative when conflicted, 0 when unconfirmed or abandoned. REQUIRES: pwallet. */
    int GetDepthInMainChain() const;
    /** Blocks a coinbase (101) or HogEx (6) transaction still needs before its outputs mature; 0 for others. */
    int BlocksToMaturity() const;
    bool IsImmature() const { return BlocksToMaturity() > 0; }
    /** Whether the node holds the transaction final. REQUIRES: pwallet with a chain. */
    bool IsFinal() const;
    /** The smart time, else the received time. */
    uint32_t DisplayTime() const { return m_time_smart ? m_time_smart : m_time_received; }
    /** Other wallet transactions spending an input of this one; empty without a wallet. Caller holds the wallet lock. */
    std::set<uint256> FindConflicts() const;
    /** True when the two transactions have one txid once every transparent input script is emptied. */
    static bool SameExceptSignatures(const CWalletTx& a, const CWalletTx& b);

    bool isAbandoned() const { return m_confirm.status == TxStatus::Abandoned; }
    bool isConflicted() const { return m_confirm.status == TxStatus::Conflicted; }
    bool isUnconfirmed() const { return m_confirm.status == TxStatus::Unconfirmed; }
    bool isConfirmed() const { return m_confirm.status == TxStatus::Confirmed; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        mapValue_t mapValueCopy = mapValue;
        FillStoredKeys(mapValueCopy);

        uint256 hash_block = m_confirm.hashBlock;
        int32_t block_index = m_confirm.block_index;
        if (isAbandoned()) {
            hash_block = ABANDONED_MARK;
            block_index = -1;
        } else if (isConflicted()) {
            block_index = -1;
        }
        const std::vector<uint256> dummy_branch;
        const uint8_t from_me = m_from_me ? 1 : 0;
        const uint8_t dummy_spent = 0;
        ::Serialize(s, tx);
        ::Serialize(s, hash_block);
        ::Serialize(s, dummy_branch);
        ::Serialize(s, block_index);
        WriteCompactSize(s, 0); // former previous-transaction list
        ::Serialize(s, mapValueCopy);
        ::Serialize(s, vOrderForm);
        ::Serialize(s, m_time_received_is_tx_time);
        ::Serialize(s, m_time_received);
        ::Serialize(s, from_me);
        ::Serialize(s, dummy_spent);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        Init();
        uint256 hash_block;
        int32_t block_index;
        std::vector<uint256> dummy_branch;
        ::Unserialize(s, tx);
        ::Unserialize(s, hash_block);
        ::Unserialize(s, dummy_branch);
        ::Unserialize(s, block_index);
        SkipFormerPrevTxList(s);
        ReadTextMap(s, mapValue);
        ::Unserialize(s, vOrderForm);
        ::Unserialize(s, m_time_received_is_tx_time);
        ::Unserialize(s, m_time_received);
        uint8_t from_me, dummy_spent;
        ::Unserialize(s, from_me);
        ::Unserialize(s, dummy_spent);
        m_from_me = from_me != 0;

        if (m_time_received_is_tx_time >= 31404 && m_time_received_is_tx_time <= 31703) {
            // A very old writer: the real flag follows, then a byte and a text nobody reads.
            m_legacy_version = int32_t(m_time_received_is_tx_time);
            if (s.size() > 0) {
                uint8_t real_flag, unused;
                std::string unused_text;
                ::Unserialize(s, real_flag);
                ::Unserialize(s, unused);
                ::Unserialize(s, unused_text);
                m_time_received_is_tx_time = real_flag;
            } else {
                m_time_received_is_tx_time = 0;
            }
        }

        SetConfirmFromStored(hash_block, block_index);
        ReadStoredKeys();
    }

private:
    /** Adds the keys that carry the fields kept in the text map. */
    void FillStoredKeys(mapValue_t& map) const;
    /** Takes the fields out of the text map read and removes their keys. */
    void ReadStoredKeys();
    void SetConfirmFromStored(const uint256& hash_block, int32_t block_index);

    template <typename Stream>
    static void SkipFormerPrevTxList(Stream& s)
    {
        uint64_t n = ReadCompactSize(s);
        while (n--) {
            CTransactionRef prev;
            uint256 hash;
            std::vector<uint256> branch;
            int32_t index;
            ::Unserialize(s, prev);
            ::Unserialize(s, hash);
            ::Unserialize(s, branch);
            ::Unserialize(s, index);
        }
    }

    /** A text map; when a key occurs twice the first value wins. */
    template <typename Stream>
    static void ReadTextMap(Stream& s, mapValue_t& map)
    {
        map.clear();
        uint64_t n = ReadCompactSize(s);
        while (n--) {
            std::string key, value;
            ::Unserialize(s, key);
            ::Unserialize(s, value);
            map.emplace(std::move(key), std::move(value));
        }
    }
};

/** Lower-case hex of the peg-out index list: VarInt count, then (32-byte kernel id, VarInt position). */
std::string PegoutIndicesToHex(const std::vector<PegoutIndex>& indices);
/** Reads the list from hex text; throws std::ios_base::failure when it does not parse. */
std::vector<PegoutIndex> PegoutIndicesFromHex(const std::string& hex);

} // namespace wallet

#endif // VORN_WALLET_TRANSACTION_H
