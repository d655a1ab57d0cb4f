#ifndef VORN_PRIMITIVES_TRANSACTION_H
#define VORN_PRIMITIVES_TRANSACTION_H

#include <amount.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/Transaction.h>
#include <script/script.h>
#include <serialize.h>
#include <uint256.h>

#include <cstdint>
#include <ios>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

/** Stream version flag: transactions are written and read without witness data. */
static constexpr int SERIALIZE_WITHOUT_WITNESS = STREAM_FLAG_NO_WITNESS; // 0x40000000
/** Stream version flag: transactions without their MWEB part and HogEx marker, blocks without their extension block. */
static constexpr int SERIALIZE_WITHOUT_MWEB = STREAM_FLAG_NO_MWEB; // 0x20000000

/** A reference to a transaction output: txid and position. */
class COutPoint
{
public:
    uint256 hash;
    uint32_t n;

    static constexpr uint32_t NULL_INDEX = std::numeric_limits<uint32_t>::max();

    COutPoint() : n(NULL_INDEX) {}
    COutPoint(const uint256& hashIn, uint32_t nIn) : hash(hashIn), n(nIn) {}

    SERIALIZE_METHODS(COutPoint, obj) { READWRITE(obj.hash, obj.n); }

    void SetNull()
    {
        hash.SetNull();
        n = NULL_INDEX;
    }
    bool IsNull() const { return hash.IsNull() && n == NULL_INDEX; }

    friend bool operator<(const COutPoint& a, const COutPoint& b)
    {
        const int cmp = a.hash.Compare(b.hash);
        return cmp < 0 || (cmp == 0 && a.n < b.n);
    }
    friend bool operator==(const COutPoint& a, const COutPoint& b) { return a.hash == b.hash && a.n == b.n; }
    friend bool operator!=(const COutPoint& a, const COutPoint& b) { return !(a == b); }

    std::string ToDebugString() const;
};

/** A transparent input: the output it spends, its script, sequence and witness. */
class CTxIn
{
public:
    COutPoint prevout;
    CScript scriptSig;
    uint32_t nSequence;
    CScriptWitness scriptWitness; //!< Serialized as part of the transaction, not the input.

    static const uint32_t SEQUENCE_FINAL = 0xffffffff;
    static const uint32_t SEQUENCE_LOCKTIME_DISABLE_FLAG = (1U << 31);
    static const uint32_t SEQUENCE_LOCKTIME_TYPE_FLAG = (1 << 22);
    static const uint32_t SEQUENCE_LOCKTIME_MASK = 0x0000ffff;
    static const int SEQUENCE_LOCKTIME_GRANULARITY = 9;

    CTxIn() : nSequence(SEQUENCE_FINAL) {}
    explicit CTxIn(COutPoint prevoutIn, CScript scriptSigIn = CScript(), uint32_t nSequenceIn = SEQUENCE_FINAL);
    CTxIn(uint256 hashPrevTx, uint32_t nOut, CScript scriptSigIn = CScript(), uint32_t nSequenceIn = SEQUENCE_FINAL);

    SERIALIZE_METHODS(CTxIn, obj) { READWRITE(obj.prevout, obj.scriptSig, obj.nSequence); }

    friend bool operator==(const CTxIn& a, const CTxIn& b)
    {
        return a.prevout == b.prevout && a.scriptSig == b.scriptSig && a.nSequence == b.nSequence;
    }
    friend bool operator!=(const CTxIn& a, const CTxIn& b) { return !(a == b); }

    std::string ToDebugString() const;
};

/** A transparent output. An output with nValue -1 is the null output. */
class CTxOut
{
public:
    CAmount nValue;
    CScript scriptPubKey;

    CTxOut() { SetNull(); }
    CTxOut(const CAmount& nValueIn, CScript scriptPubKeyIn);

    SERIALIZE_METHODS(CTxOut, obj) { READWRITE(obj.nValue, obj.scriptPubKey); }

    void SetNull()
    {
        nValue = -1;
        scriptPubKey.clear();
    }
    bool IsNull() const { return nValue == -1; }

    friend bool operator==(const CTxOut& a, const CTxOut& b)
    {
        return a.nValue == b.nValue && a.scriptPubKey == b.scriptPubKey;
    }
    friend bool operator!=(const CTxOut& a, const CTxOut& b) { return !(a == b); }

    std::string ToDebugString() const;
};

/** Key of an output of either kind: an outpoint or an MWEB output id. */
using OutputIndex = std::variant<COutPoint, mw::Hash>;

/** An input of either kind: a transparent input or the id of the MWEB output it spends. */
class CTxInput
{
public:
    CTxInput(CTxIn txin) : m_input(std::move(txin)) {}
    CTxInput(mw::Hash output_id) : m_input(std::move(output_id)) {}

    bool IsMWEB() const noexcept { return std::holds_alternative<mw::Hash>(m_input); }
    // REQUIRES: !IsMWEB().
    const CTxIn& GetTxIn() const;
    // REQUIRES: IsMWEB().
    const mw::Hash& ToMWEB() const;
    /** The key of the output this input spends. */
    OutputIndex GetIndex() const;

private:
    std::variant<CTxIn, mw::Hash> m_input;
};

/** An output of either kind. MWEB outputs carry only their id. */
class CTxOutput
{
public:
    CTxOutput(OutputIndex index, CTxOut txout) : m_index(std::move(index)), m_txout(std::move(txout)) {}
    explicit CTxOutput(mw::Hash output_id) : m_index(std::move(output_id)) {}

    bool IsMWEB() const noexcept { return std::holds_alternative<mw::Hash>(m_index); }
    const OutputIndex& GetIndex() const noexcept { return m_index; }
    // REQUIRES: !IsMWEB().
    const CTxOut& GetTxOut() const;
    // REQUIRES: !IsMWEB().
    const CScript& GetScriptPubKey() const;
    // REQUIRES: IsMWEB().
    const mw::Hash& ToMWEB() const;

private:
    OutputIndex m_index;
    std::optional<CTxOut> m_txout;
};

struct CMutableTransaction;

/**
 * Transaction layout:
 * - int32_t nVersion
 * - if the flags byte is non-zero: a 0x00 marker and the flags byte
 *   (0x01 witness stacks follow the outputs, 0x08 an MWEB trailer follows)
 * - std::vector<CTxIn> vin
 * - std::vector<CTxOut> vout
 * - if (flags & 0x01): one witness stack per input
 * - if (flags & 0x08): presence byte, then the MWEB transaction when it is 1
 * - uint32_t nLockTime
 */
template <typename Stream, typename TxType>
void ReadTransactionInto(Stream& s, TxType& tx)
{
    const bool allow_witness = !(s.GetVersion() & SERIALIZE_WITHOUT_WITNESS);
    const bool allow_mweb = !(s.GetVersion() & SERIALIZE_WITHOUT_MWEB);

    s >> tx.nVersion;
    unsigned char flags = 0;
    tx.vin.clear();
    tx.vout.clear();
    tx.mweb_transaction.reset();
    tx.is_hogex = false;

    s >> tx.vin;
    if (tx.vin.size() == 0 && allow_witness) {
        // A zero input count is the marker of the extended form.
        s >> flags;
        if (flags != 0) {
            s >> tx.vin;
            s >> tx.vout;
        }
    } else {
        s >> tx.vout;
    }
    if ((flags & 1) && allow_witness) {
        flags ^= 1;
        for (size_t i = 0; i < tx.vin.size(); i++) {
            s >> tx.vin[i].scriptWitness.stack;
        }
        if (!tx.HasWitnessData()) {
            throw std::ios_base::failure("Superfluous witness record");
        }
    }
    if ((flags & 8) && allow_mweb) {
        flags ^= 8;
        unsigned char present = 0;
        s >> present;
        if (present == 1) {
            tx.mweb_transaction = mw::ReadMwebTransaction(s);
        }
        if (!tx.mweb_transaction) {
            if (tx.vout.empty()) {
                throw std::ios_base::failure("Missing HogEx output");
            }
            tx.is_hogex = true;
        }
    }
    if (flags) {
        throw std::ios_base::failure("Unknown transaction optional data");
    }
    s >> tx.nLockTime;
}

template <typename Stream, typename TxType>
void WriteTransactionTo(Stream& s, const TxType& tx)
{
    const bool allow_witness = !(s.GetVersion() & SERIALIZE_WITHOUT_WITNESS);
    const bool allow_mweb = !(s.GetVersion() & SERIALIZE_WITHOUT_MWEB);

    s << tx.nVersion;
    unsigned char flags = 0;
    if (allow_witness && tx.HasWitnessData()) flags |= 1;
    if (allow_mweb && (tx.is_hogex || tx.mweb_transaction)) flags |= 8;
    if (flags) {
        std::vector<CTxIn> marker;
        s << marker;
        s << flags;
    }
    s << tx.vin;
    s << tx.vout;
    if (flags & 1) {
        for (size_t i = 0; i < tx.vin.size(); i++) {
            s << tx.vin[i].scriptWitness.stack;
        }
    }
    if (flags & 8) {
        if (tx.mweb_transaction) {
            s << static_cast<unsigned char>(1);
            tx.mweb_transaction->Serialize(s);
        } else {
            s << static_cast<unsigned char>(0);
        }
    }
    s << tx.nLockTime;
}

/** The txid of an MWEB-only transaction whose first kernel is this one. */
uint256 KernelIdAsTxid(const Kernel& kernel);

/** The immutable transaction, shared between threads as CTransactionRef. */
class CTransaction
{
public:
    static const int32_t CURRENT_VERSION = 2;

    const std::vector<CTxIn> vin;
    const std::vector<CTxOut> vout;
    const int32_t nVersion;
    const uint32_t nLockTime;
    const mw::Transaction::CPtr mweb_transaction;
    const bool is_hogex;

private:
    const uint256 m_txid;
    const uint256 m_wtxid;

    uint256 ComputeTxid() const;
    uint256 ComputeWitnessTxid() const;

public:
    /** Empty transaction with all-zero identifiers (they are not computed here). */
    CTransaction();
    explicit CTransaction(const CMutableTransaction& tx);
    explicit CTransaction(CMutableTransaction&& tx);

    template <typename Stream>
    inline void Serialize(Stream& s) const
    {
        WriteTransactionTo(s, *this);
    }

    /** Transactions are read through CMutableTransaction. */
    template <typename Stream>
    CTransaction(deserialize_type, Stream& s) : CTransaction(CMutableTransaction(deserialize, s)) {}

    bool IsNull() const { return vin.empty() && vout.empty() && !mweb_transaction; }

    const uint256& GetHash() const { return m_txid; }
    const uint256& GetWitnessTxid() const { return m_wtxid; }

    /** Checked sum of the transparent output values; throws std::runtime_error when out of range. */
    CAmount GetValueOut() const;

    /** Size of the form written with no flags (witness and MWEB data included). */
    unsigned int SerializedSize() const;

    bool IsCoinBase() const { return vin.size() == 1 && vin[0].prevout.IsNull(); }
    bool HasWitnessData() const;
    bool HasMWEBTransaction() const noexcept { return mweb_transaction != nullptr; }
    bool IsHogExTransaction() const noexcept { return is_hogex; }
    bool IsPureMWEB() const noexcept { return HasMWEBTransaction() && vin.empty() && vout.empty(); }

    // REQUIRES: index < vout.size().
    CTxOutput GetOutput(size_t index) const;
    // REQUIRES: an outpoint index names an output of this transaction (n < vout.size()).
    CTxOutput GetOutput(const OutputIndex& index) const;
    std::vector<CTxInput> GetAllInputs() const;
    std::vector<CTxOutput> GetAllOutputs() const;

    friend bool operator==(const CTransaction& a, const CTransaction& b) { return a.m_wtxid == b.m_wtxid; }
    friend bool operator!=(const CTransaction& a, const CTransaction& b) { return !(a == b); }

    std::string ToDebugString() const;
};

/** The editable transaction. */
struct CMutableTransaction {
    std::vector<CTxIn> vin;
    std::vector<CTxOut> vout;
    int32_t nVersion;
    uint32_t nLockTime;
    mw::Transaction::CPtr mweb_transaction;
    bool is_hogex;

    CMutableTransaction();
    explicit CMutableTransaction(const CTransaction& tx);

    template <typename Stream>
    inline void Serialize(Stream& s) const
    {
        WriteTransactionTo(s, *this);
    }

    template <typename Stream>
    inline void Unserialize(Stream& s)
    {
        ReadTransactionInto(s, *this);
    }

    template <typename Stream>
    CMutableTransaction(deserialize_type, Stream& s)
    {
        Unserialize(s);
    }

    /** The txid of the current contents (not cached). */
    uint256 ComputeTxid() const;

    bool HasWitnessData() const;
    bool IsPureMWEB() const noexcept { return mweb_transaction && vin.empty() && vout.empty(); }
};

typedef std::shared_ptr<const CTransaction> CTransactionRef;

template <typename Tx>
static inline CTransactionRef MakeTransactionRef(Tx&& txIn)
{
    return std::make_shared<const CTransaction>(std::forward<Tx>(txIn));
}

/** Reads a transaction and wraps it, with its identifiers computed, in a new shared CTransaction. */
template <typename Stream>
CTransactionRef MakeTransactionFromStream(Stream& s)
{
    CMutableTransaction mtx;
    ReadTransactionInto(s, mtx);
    return std::make_shared<const CTransaction>(std::move(mtx));
}

#endif // VORN_PRIMITIVES_TRANSACTION_H
