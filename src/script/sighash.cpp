// Signature hashes: the legacy digest, the BIP143 witness v0 digest, the
// BIP341 taproot digest, and the per-transaction data they share.
#include <script/interpreter.h>

#include <crypto/sha256.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <uint256.h>
#include <util/check.h>

#include <algorithm>
#include <mutex>
#include <utility>

const CHashWriter TAGGED_WRITER_SIGHASH = MakeTaggedHashWriter("TapSighash");

namespace {

/** Writes the scriptCode of the legacy digest with its OP_CODESEPARATORs removed. */
template <typename S>
void SerializeScriptCode(S& s, const CScript& scriptCode)
{
    CScript::const_iterator it = scriptCode.begin();
    CScript::const_iterator itBegin = it;
    opcodetype opcode;
    unsigned int nCodeSeparators = 0;
    while (scriptCode.GetOp(it, opcode)) {
        if (opcode == OP_CODESEPARATOR) nCodeSeparators++;
    }
    PutCompactSize(s, scriptCode.size() - nCodeSeparators);
    it = itBegin;
    while (scriptCode.GetOp(it, opcode)) {
        if (opcode == OP_CODESEPARATOR) {
            s.write(reinterpret_cast<const char*>(&itBegin[0]), it - itBegin - 1);
            itBegin = it;
        }
    }
    if (itBegin != scriptCode.end()) {
        s.write(reinterpret_cast<const char*>(&itBegin[0]), it - itBegin);
    }
}

template <typename S>
void SerializeOutPoint(S& s, const COutPoint& prevout)
{
    s.write(reinterpret_cast<const char*>(prevout.hash.begin()), 32);
    ser_writedata32(s, prevout.n);
}

template <typename S>
void SerializeTxOut(S& s, const CTxOut& txout)
{
    ser_writedata64(s, static_cast<uint64_t>(txout.nValue));
    txout.scriptPubKey.Serialize(s);
}

/** The legacy digest's serialization of a transaction for one input. */
template <class T>
uint256 LegacySignatureHash(const CScript& scriptCode, const T& txTo, unsigned int nIn, int32_t nHashType)
{
    const bool fAnyoneCanPay = !!(nHashType & SIGHASH_ANYONECANPAY);
    const bool fHashSingle = (nHashType & 0x1f) == SIGHASH_SINGLE;
    const bool fHashNone = (nHashType & 0x1f) == SIGHASH_NONE;

    CHashWriter ss(STREAM_TYPE_HASH, 0);
    ser_writedata32(ss, static_cast<uint32_t>(txTo.nVersion));

    // Inputs
    const unsigned int nInputs = fAnyoneCanPay ? 1 : txTo.vin.size();
    PutCompactSize(ss, nInputs);
    for (unsigned int nInput = 0; nInput < nInputs; nInput++) {
        // With ANYONECANPAY only the signed input is written.
        const unsigned int idx = fAnyoneCanPay ? nIn : nInput;
        SerializeOutPoint(ss, txTo.vin[idx].prevout);
        if (idx != nIn) {
            // Blank out other inputs' signatures
            PutCompactSize(ss, 0);
        } else {
            SerializeScriptCode(ss, scriptCode);
        }
        if (idx != nIn && (fHashSingle || fHashNone)) {
            // let the others update at will
            ser_writedata32(ss, 0);
        } else {
            ser_writedata32(ss, txTo.vin[idx].nSequence);
        }
    }

    // Outputs
    const unsigned int nOutputs = fHashNone ? 0 : (fHashSingle ? nIn + 1 : txTo.vout.size());
    PutCompactSize(ss, nOutputs);
    for (unsigned int nOutput = 0; nOutput < nOutputs; nOutput++) {
        if (fHashSingle && nOutput != nIn) {
            // Do not lock-in the txout payee at other indices as txin
            ser_writedata64(ss, static_cast<uint64_t>(int64_t{-1}));
            PutCompactSize(ss, 0);
        } else {
            SerializeTxOut(ss, txTo.vout[nOutput]);
        }
    }

    ser_writedata32(ss, txTo.nLockTime);
    ser_writedata32(ss, static_cast<uint32_t>(nHashType));
    return ss.GetHash();
}

} // namespace

/** Compute the (single) SHA256 of the concatenation of all prevouts of a tx. */
template <class T>
uint256 HashPrevouts(const T& txTo)
{
    CHashWriter ss(STREAM_TYPE_HASH, 0);
    for (const auto& txin : txTo.vin) {
        SerializeOutPoint(ss, txin.prevout);
    }
    return ss.GetSingleHash();
}

/** Compute the (single) SHA256 of the concatenation of all nSequences of a tx. */
template <class T>
uint256 HashInputSequences(const T& txTo)
{
    CHashWriter ss(STREAM_TYPE_HASH, 0);
    for (const auto& txin : txTo.vin) {
        ser_writedata32(ss, txin.nSequence);
    }
    return ss.GetSingleHash();
}

/** Compute the (single) SHA256 of the concatenation of all txouts of a tx. */
template <class T>
uint256 HashOutputs(const T& txTo)
{
    CHashWriter ss(STREAM_TYPE_HASH, 0);
    for (const auto& txout : txTo.vout) {
        SerializeTxOut(ss, txout);
    }
    return ss.GetSingleHash();
}

uint256 HashSpentAmounts(const std::vector<CTxOut>& outputs_spent)
{
    CHashWriter ss(STREAM_TYPE_HASH, 0);
    for (const auto& txout : outputs_spent) {
        ser_writedata64(ss, static_cast<uint64_t>(txout.nValue));
    }
    return ss.GetSingleHash();
}

uint256 HashSpentScripts(const std::vector<CTxOut>& outputs_spent)
{
    CHashWriter ss(STREAM_TYPE_HASH, 0);
    for (const auto& txout : outputs_spent) {
        txout.scriptPubKey.Serialize(ss);
    }
    return ss.GetSingleHash();
}

template <class T>
void PrecomputedTransactionData::StoreSpentOutputs(const T& txTo, std::vector<CTxOut>&& spent_outputs)
{
    Assert(!m_spent_outputs_ready);

    m_spent_outputs = std::move(spent_outputs);
    if (!m_spent_outputs.empty()) {
        Assert(m_spent_outputs.size() == txTo.vin.size());
        m_spent_outputs_ready = true;
    }
}

template <class T>
void PrecomputedTransactionData::ComputeDigests(const T& txTo)
{
    // Determine which precomputation-impacting features this transaction uses.
    bool uses_bip143_segwit = false;
    bool uses_bip341_taproot = false;
    for (size_t inpos = 0; inpos < txTo.vin.size() && !(uses_bip143_segwit && uses_bip341_taproot); ++inpos) {
        if (!txTo.vin[inpos].scriptWitness.IsEmpty()) {
            const CScript& spk = m_spent_outputs_ready ? m_spent_outputs[inpos].scriptPubKey : CScript();
            if (m_spent_outputs_ready && spk.size() == 34 && spk[0] == OP_1) {
                // Treat every witness-bearing input spending a 34-byte OP_1 script as a taproot spend.
                uses_bip341_taproot = true;
            } else {
                // Treat every spend that's not known to be native witness v1 as a v0 spend.
                uses_bip143_segwit = true;
            }
        }
    }

    if (uses_bip143_segwit || uses_bip341_taproot) {
        // Computations shared between both sighash schemes.
        m_prevouts_digest = HashPrevouts(txTo);
        m_sequences_digest = HashInputSequences(txTo);
        m_outputs_digest = HashOutputs(txTo);
    }

    if (uses_bip143_segwit) {
        m_bip143_prevouts = Sha256OfHash(m_prevouts_digest);
        m_bip143_sequences = Sha256OfHash(m_sequences_digest);
        m_bip143_outputs = Sha256OfHash(m_outputs_digest);
        m_bip143_ready = true;
    }

    if (uses_bip341_taproot) {
        m_spent_amounts_digest = HashSpentAmounts(m_spent_outputs);
        m_spent_scripts_digest = HashSpentScripts(m_spent_outputs);
        m_bip341_taproot_ready = true;
    }
}

template <class T>
void PrecomputedTransactionData::Init(const T& txTo, std::vector<CTxOut>&& spent_outputs)
{
    StoreSpentOutputs(txTo, std::move(spent_outputs));
    ComputeDigests(txTo);
}

template <class T>
void PrecomputedTransactionData::InitDeferred(const T& txTo, std::vector<CTxOut>&& spent_outputs)
{
    StoreSpentOutputs(txTo, std::move(spent_outputs));
    // Without witness data there is nothing to compute, and nothing to wait for.
    const bool any_witness = std::any_of(txTo.vin.begin(), txTo.vin.end(), [](const CTxIn& txin) { return !txin.scriptWitness.IsEmpty(); });
    // Seen by other threads through whatever hands the object over to them.
    m_deferral.pending.store(any_witness, std::memory_order_relaxed);
}

template <class T>
bool PrecomputedTransactionData::FinishInit(const T& txTo)
{
    // Once false, the digests written before are visible (release below).
    if (!m_deferral.pending.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(m_deferral.mutex);
    if (!m_deferral.pending.load(std::memory_order_relaxed)) return false;
    ComputeDigests(txTo);
    m_deferral.pending.store(false, std::memory_order_release);
    return true;
}

template <class T>
PrecomputedTransactionData::PrecomputedTransactionData(const T& txTo)
{
    Init(txTo, {});
}

// explicit instantiation
template void PrecomputedTransactionData::Init(const CTransaction& txTo, std::vector<CTxOut>&& spent_outputs);
template void PrecomputedTransactionData::Init(const CMutableTransaction& txTo, std::vector<CTxOut>&& spent_outputs);
template void PrecomputedTransactionData::InitDeferred(const CTransaction& txTo, std::vector<CTxOut>&& spent_outputs);
template bool PrecomputedTransactionData::FinishInit(const CTransaction& txTo);
template PrecomputedTransactionData::PrecomputedTransactionData(const CTransaction& txTo);
template PrecomputedTransactionData::PrecomputedTransactionData(const CMutableTransaction& txTo);
template uint256 HashPrevouts(const CTransaction&);
template uint256 HashPrevouts(const CMutableTransaction&);
template uint256 HashInputSequences(const CTransaction&);
template uint256 HashInputSequences(const CMutableTransaction&);
template uint256 HashOutputs(const CTransaction&);
template uint256 HashOutputs(const CMutableTransaction&);

template <class T>
bool SignatureHashSchnorr(uint256& hash_out, const ScriptExecutionData& execdata, const T& tx_to, uint32_t in_pos, uint8_t hash_type, SigVersion sigversion, const PrecomputedTransactionData& cache)
{
    uint8_t ext_flag, key_version;
    switch (sigversion) {
    case SigVersion::TAPROOT:
        ext_flag = 0;
        // key_version is not used and left uninitialized.
        key_version = 0;
        break;
    case SigVersion::TAPSCRIPT:
        ext_flag = 1;
        // key_version must be 0 for now, representing the current version of
        // 32-byte public keys in the tapscript signature opcode execution.
        key_version = 0;
        break;
    default:
        Assert(false);
    }
    Assert(in_pos < tx_to.vin.size());
    Assert(cache.m_bip341_taproot_ready && cache.m_spent_outputs_ready);
    Assert(execdata.m_annex_init);

    CHashWriter ss = TAGGED_WRITER_SIGHASH;

    // Epoch
    static constexpr uint8_t EPOCH = 0;
    ser_writedata8(ss, EPOCH);

    // Hash type
    const uint8_t output_type = (hash_type == SIGHASH_DEFAULT) ? SIGHASH_ALL : (hash_type & SIGHASH_OUTPUT_MASK); // Default (no sighash byte) is equivalent to SIGHASH_ALL
    const uint8_t input_type = hash_type & SIGHASH_INPUT_MASK;
    if (!(hash_type <= 0x03 || (hash_type >= 0x81 && hash_type <= 0x83))) return false;
    ser_writedata8(ss, hash_type);

    // Transaction level data
    ser_writedata32(ss, static_cast<uint32_t>(tx_to.nVersion));
    ser_writedata32(ss, tx_to.nLockTime);
    if (input_type != SIGHASH_ANYONECANPAY) {
        ss.write(reinterpret_cast<const char*>(cache.m_prevouts_digest.begin()), 32);
        ss.write(reinterpret_cast<const char*>(cache.m_spent_amounts_digest.begin()), 32);
        ss.write(reinterpret_cast<const char*>(cache.m_spent_scripts_digest.begin()), 32);
        ss.write(reinterpret_cast<const char*>(cache.m_sequences_digest.begin()), 32);
    }
    if (output_type == SIGHASH_ALL) {
        ss.write(reinterpret_cast<const char*>(cache.m_outputs_digest.begin()), 32);
    }

    // Data about the input/prevout being spent
    Assert(execdata.m_annex_init);
    const bool have_annex = execdata.m_annex_present;
    const uint8_t spend_type = (ext_flag << 1) + (have_annex ? 1 : 0); // The low bit indicates whether an annex is present.
    ser_writedata8(ss, spend_type);
    if (input_type == SIGHASH_ANYONECANPAY) {
        SerializeOutPoint(ss, tx_to.vin[in_pos].prevout);
        SerializeTxOut(ss, cache.m_spent_outputs[in_pos]);
        ser_writedata32(ss, tx_to.vin[in_pos].nSequence);
    } else {
        ser_writedata32(ss, in_pos);
    }
    if (have_annex) {
        ss.write(reinterpret_cast<const char*>(execdata.m_annex_hash.begin()), 32);
    }

    // Data about the output (if only one).
    if (output_type == SIGHASH_SINGLE) {
        if (in_pos >= tx_to.vout.size()) return false;
        CHashWriter sha_single_output(STREAM_TYPE_HASH, 0);
        SerializeTxOut(sha_single_output, tx_to.vout[in_pos]);
        const uint256 single = sha_single_output.GetSingleHash();
        ss.write(reinterpret_cast<const char*>(single.begin()), 32);
    }

    // Additional data for BIP 342 signatures
    if (sigversion == SigVersion::TAPSCRIPT) {
        Assert(execdata.m_tapleaf_hash_init);
        ss.write(reinterpret_cast<const char*>(execdata.m_tapleaf_hash.begin()), 32);
        ser_writedata8(ss, key_version);
        Assert(execdata.m_codeseparator_pos_init);
        ser_writedata32(ss, execdata.m_codeseparator_pos);
    }

    hash_out = ss.GetSingleHash();
    return true;
}

template <class T>
uint256 SignatureHash(const CScript& scriptCode, const T& txTo, unsigned int nIn, int32_t nHashType, const CAmount& amount, SigVersion sigversion, const PrecomputedTransactionData* cache)
{
    Assert(nIn < txTo.vin.size());

    if (sigversion == SigVersion::WITNESS_V0) {
        uint256 hashPrevouts;
        uint256 hashSequence;
        uint256 hashOutputs;
        const bool cacheready = cache && cache->m_bip143_ready;

        if (!(nHashType & SIGHASH_ANYONECANPAY)) {
            hashPrevouts = cacheready ? cache->m_bip143_prevouts : Sha256OfHash(HashPrevouts(txTo));
        }

        if (!(nHashType & SIGHASH_ANYONECANPAY) && (nHashType & 0x1f) != SIGHASH_SINGLE && (nHashType & 0x1f) != SIGHASH_NONE) {
            hashSequence = cacheready ? cache->m_bip143_sequences : Sha256OfHash(HashInputSequences(txTo));
        }

        if ((nHashType & 0x1f) != SIGHASH_SINGLE && (nHashType & 0x1f) != SIGHASH_NONE) {
            hashOutputs = cacheready ? cache->m_bip143_outputs : Sha256OfHash(HashOutputs(txTo));
        } else if ((nHashType & 0x1f) == SIGHASH_SINGLE && nIn < txTo.vout.size()) {
            CHashWriter ss(STREAM_TYPE_HASH, 0);
            SerializeTxOut(ss, txTo.vout[nIn]);
            hashOutputs = ss.GetHash();
        }

        CHashWriter ss(STREAM_TYPE_HASH, 0);
        // Version
        ser_writedata32(ss, static_cast<uint32_t>(txTo.nVersion));
        // Input prevouts/nSequence (none/all, depending on flags)
        ss.write(reinterpret_cast<const char*>(hashPrevouts.begin()), 32);
        ss.write(reinterpret_cast<const char*>(hashSequence.begin()), 32);
        // The input being signed (replacing the scriptSig with scriptCode + amount)
        // The prevout may already be contained in hashPrevout, and the nSequence
        // may already be contain in hashSequence.
        SerializeOutPoint(ss, txTo.vin[nIn].prevout);
        scriptCode.Serialize(ss);
        ser_writedata64(ss, static_cast<uint64_t>(amount));
        ser_writedata32(ss, txTo.vin[nIn].nSequence);
        // Outputs (none/one/all, depending on flags)
        ss.write(reinterpret_cast<const char*>(hashOutputs.begin()), 32);
        // Locktime
        ser_writedata32(ss, txTo.nLockTime);
        // Sighash type
        ser_writedata32(ss, static_cast<uint32_t>(nHashType));

        return ss.GetHash();
    }

    // Check for invalid use of SIGHASH_SINGLE
    if ((nHashType & 0x1f) == SIGHASH_SINGLE) {
        if (nIn >= txTo.vout.size()) {
            //  nOut out of range: the digest is the value one
            uint256 one;
            *one.begin() = 1;
            return one;
        }
    }

    return LegacySignatureHash(scriptCode, txTo, nIn, nHashType);
}

template uint256 SignatureHash(const CScript&, const CTransaction&, unsigned int, int32_t, const CAmount&, SigVersion, const PrecomputedTransactionData*);
template uint256 SignatureHash(const CScript&, const CMutableTransaction&, unsigned int, int32_t, const CAmount&, SigVersion, const PrecomputedTransactionData*);
template bool SignatureHashSchnorr(uint256&, const ScriptExecutionData&, const CTransaction&, uint32_t, uint8_t, SigVersion, const PrecomputedTransactionData&);
template bool SignatureHashSchnorr(uint256&, const ScriptExecutionData&, const CMutableTransaction&, uint32_t, uint8_t, SigVersion, const PrecomputedTransactionData&);
