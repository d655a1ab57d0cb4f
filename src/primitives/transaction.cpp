/*
 * Computes transaction identifiers, finds and lists inputs and outputs of both kinds, sums
 * transparent values and builds debug text. A CMutableTransaction hashes its current contents on
 * each ComputeTxid call; converting it to a CTransaction takes over the fields and then computes
 * both identifiers once, to stay fixed with the const fields. Both types go through the same
 * templates in the unnamed namespace, so equal contents give equal txids. The accessors of
 * CTxInput and CTxOutput assert the kind, so callers test IsMWEB() first.
 */
#include <primitives/transaction.h>

#include <hash.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <set>
#include <stdexcept>

std::string COutPoint::ToDebugString() const
{
    return strprintf("COutPoint(%s, %u)", hash.ToText().substr(0, 10), n);
}

CTxIn::CTxIn(COutPoint prevoutIn, CScript scriptSigIn, uint32_t nSequenceIn)
    : prevout(std::move(prevoutIn)), scriptSig(std::move(scriptSigIn)), nSequence(nSequenceIn)
{
}

CTxIn::CTxIn(uint256 hashPrevTx, uint32_t nOut, CScript scriptSigIn, uint32_t nSequenceIn)
    : prevout(COutPoint(hashPrevTx, nOut)), scriptSig(std::move(scriptSigIn)), nSequence(nSequenceIn)
{
}

std::string CTxIn::ToDebugString() const
{
    std::string str;
    str += "CTxIn(";
    str += prevout.ToDebugString();
    // A null prevout marks a coinbase, whose script is printed whole; other scripts are cut to 24
    // hex characters, which is 12 bytes.
    if (prevout.IsNull()) {
        str += strprintf(", coinbase %s", BytesToHex(scriptSig));
    } else {
        str += strprintf(", scriptSig=%s", BytesToHex(scriptSig).substr(0, 24));
    }
    if (nSequence != SEQUENCE_FINAL) {
        str += strprintf(", nSequence=%u", nSequence);
    }
    str += ")";
    return str;
}

CTxOut::CTxOut(const CAmount& nValueIn, CScript scriptPubKeyIn) : nValue(nValueIn), scriptPubKey(std::move(scriptPubKeyIn)) {}

std::string CTxOut::ToDebugString() const
{
    return strprintf("CTxOut(nValue=%d.%08d, scriptPubKey=%s)", nValue / COIN, nValue % COIN,
                     BytesToHex(scriptPubKey).substr(0, 30));
}

const CTxIn& CTxInput::GetTxIn() const
{
    Assert(!IsMWEB());
    return std::get<CTxIn>(m_input);
}

const mw::Hash& CTxInput::ToMWEB() const
{
    Assert(IsMWEB());
    return std::get<mw::Hash>(m_input);
}

OutputIndex CTxInput::GetIndex() const
{
    if (IsMWEB()) return std::get<mw::Hash>(m_input);
    return std::get<CTxIn>(m_input).prevout;
}

const CTxOut& CTxOutput::GetTxOut() const
{
    // An output built from an MWEB id alone has no m_txout, so the optional is checked as well
    // before it is dereferenced.
    Assert(!IsMWEB() && !!m_txout);
    return *m_txout;
}

const CScript& CTxOutput::GetScriptPubKey() const
{
    Assert(!IsMWEB());
    Assert(m_txout);
    return m_txout->scriptPubKey;
}

const mw::Hash& CTxOutput::ToMWEB() const
{
    Assert(IsMWEB());
    return std::get<mw::Hash>(m_index);
}

uint256 KernelIdAsTxid(const Kernel& kernel)
{
    const mw::Hash& id = kernel.GetKernelID();
    uint256 txid;
    std::copy(id.begin(), id.end(), txid.begin());
    return txid;
}

namespace {

// txid: the first kernel id of a pure MWEB transaction, otherwise the double
// SHA-256 of the form without witness and MWEB data.
template <typename TxType>
uint256 ComputeTxidOf(const TxType& tx)
{
    // The kernel id is used when there is a kernel and no transparent input or output. A
    // transaction with one vout and an MWEB part goes on to the hash below, which leaves that part
    // out, so changing the MWEB part does not change its txid.
    if (tx.mweb_transaction && tx.vin.empty() && tx.vout.empty() && !tx.mweb_transaction->GetKernels().empty()) {
        return KernelIdAsTxid(tx.mweb_transaction->GetKernels().front());
    }
    // WriteTransactionTo looks for these flags in the stream version. With both set its flags byte
    // stays 0 and no marker is written, so adding witnesses does not change the txid.
    CHashWriter ss(STREAM_TYPE_HASH, SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
    WriteTransactionTo(ss, tx);
    return ss.GetHash();
}

template <typename TxType>
bool AnyWitness(const TxType& tx)
{
    for (const CTxIn& in : tx.vin) {
        if (!in.scriptWitness.IsEmpty()) return true;
    }
    return false;
}

} // namespace

CMutableTransaction::CMutableTransaction()
    : nVersion(CTransaction::CURRENT_VERSION), nLockTime(0), is_hogex(false)
{
}

CMutableTransaction::CMutableTransaction(const CTransaction& tx)
    : vin(tx.vin), vout(tx.vout), nVersion(tx.nVersion), nLockTime(tx.nLockTime),
      mweb_transaction(tx.mweb_transaction), is_hogex(tx.is_hogex)
{
}

uint256 CMutableTransaction::ComputeTxid() const
{
    return ComputeTxidOf(*this);
}

bool CMutableTransaction::HasWitnessData() const
{
    return AnyWitness(*this);
}

uint256 CTransaction::ComputeTxid() const
{
    return ComputeTxidOf(*this);
}

uint256 CTransaction::ComputeWitnessTxid() const
{
    // Without witness data both identifiers are equal, so a pure MWEB transaction keeps its kernel
    // id here too. This reads m_txid, which must therefore stay declared before m_wtxid: members
    // are initialized in declaration order.
    if (!HasWitnessData()) {
        return m_txid;
    }
    // MWEB data is left out here as well. Since operator== compares m_wtxid, two transactions with
    // the same transparent part and witnesses compare equal even if their MWEB parts differ.
    CHashWriter ss(STREAM_TYPE_HASH, SERIALIZE_WITHOUT_MWEB);
    WriteTransactionTo(ss, *this);
    return ss.GetHash();
}

CTransaction::CTransaction()
    : vin(), vout(), nVersion(CURRENT_VERSION), nLockTime(0), mweb_transaction(), is_hogex(false), m_txid(), m_wtxid()
{
}

CTransaction::CTransaction(const CMutableTransaction& tx)
    : vin(tx.vin), vout(tx.vout), nVersion(tx.nVersion), nLockTime(tx.nLockTime),
      mweb_transaction(tx.mweb_transaction), is_hogex(tx.is_hogex),
      m_txid(ComputeTxid()), m_wtxid(ComputeWitnessTxid())
{
}

// The identifiers are computed from the new object's own fields after the moves, which works
// because m_txid and m_wtxid are declared last.
CTransaction::CTransaction(CMutableTransaction&& tx)
    : vin(std::move(tx.vin)), vout(std::move(tx.vout)), nVersion(tx.nVersion), nLockTime(tx.nLockTime),
      mweb_transaction(std::move(tx.mweb_transaction)), is_hogex(tx.is_hogex),
      m_txid(ComputeTxid()), m_wtxid(ComputeWitnessTxid())
{
}

bool CTransaction::HasWitnessData() const
{
    return AnyWitness(*this);
}

CAmount CTransaction::GetValueOut() const
{
    CAmount nValueOut = 0;
    for (const CTxOut& out : vout) {
        // The single value is tested first, so the sum is formed from two amounts already in range
        // and cannot overflow. Without outputs the result is 0.
        if (!MoneyRange(out.nValue) || !MoneyRange(nValueOut + out.nValue)) {
            throw std::runtime_error(std::string(__func__) + ": value out of range");
        }
        nValueOut += out.nValue;
    }
    Assert(MoneyRange(nValueOut));
    return nValueOut;
}

unsigned int CTransaction::SerializedSize() const
{
    return ::GetSerializeSize(*this, 0);
}

CTxOutput CTransaction::GetOutput(size_t index) const
{
    Assert(vout.size() > index);
    return CTxOutput(COutPoint(m_txid, static_cast<uint32_t>(index)), vout[index]);
}

CTxOutput CTransaction::GetOutput(const OutputIndex& index) const
{
    if (std::holds_alternative<COutPoint>(index)) {
        const COutPoint& outpoint = std::get<COutPoint>(index);
        // Only n is checked; the outpoint's hash is kept as passed and not compared with m_txid.
        Assert(vout.size() > outpoint.n);
        return CTxOutput(index, vout[outpoint.n]);
    }
    return CTxOutput(std::get<mw::Hash>(index));
}

std::vector<CTxInput> CTransaction::GetAllInputs() const
{
    std::vector<CTxInput> inputs;
    for (const CTxIn& txin : vin) inputs.emplace_back(txin);
    if (mweb_transaction) {
        // The set drops repeated ids and sorts them, so the result is the transparent inputs in
        // vin order, then the distinct MWEB ids.
        std::set<mw::Hash> spent;
        for (const Input& input : mweb_transaction->GetInputs()) spent.insert(input.GetOutputID());
        for (const mw::Hash& id : spent) inputs.emplace_back(id);
    }
    return inputs;
}

std::vector<CTxOutput> CTransaction::GetAllOutputs() const
{
    std::set<mw::Hash> created;
    if (mweb_transaction) {
        for (const Output& output : mweb_transaction->GetOutputs()) created.insert(output.GetOutputID());
    }
    std::vector<CTxOutput> outputs;
    outputs.reserve(vout.size() + created.size());
    // Transparent outputs come first, so entry i is the output with outpoint index i for i below
    // vout.size().
    for (size_t i = 0; i < vout.size(); ++i) outputs.emplace_back(COutPoint(m_txid, static_cast<uint32_t>(i)), vout[i]);
    for (const mw::Hash& id : created) outputs.emplace_back(id);
    return outputs;
}

std::string CTransaction::ToDebugString() const
{
    std::string str;
    str += strprintf("CTransaction(hash=%s, ver=%d, vin.size=%u, vout.size=%u, nLockTime=%u)\n",
                     GetHash().ToText().substr(0, 10), nVersion, vin.size(), vout.size(), nLockTime);
    for (const auto& tx_in : vin) str += "    " + tx_in.ToDebugString() + "\n";
    for (const auto& tx_in : vin) str += "    " + tx_in.scriptWitness.ToDebugString() + "\n";
    for (const auto& tx_out : vout) str += "    " + tx_out.ToDebugString() + "\n";
    if (mweb_transaction) str += "    " + mweb_transaction->Print() + "\n";
    return str;
}
