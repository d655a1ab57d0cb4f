#ifndef VORN_SCRIPT_INTERPRETER_H
#define VORN_SCRIPT_INTERPRETER_H

#include <amount.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <script/script_error.h>
#include <uint256.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class CPubKey;
class XOnlyPubKey;

/** Signature hash types/flags */
enum {
    SIGHASH_ALL = 1,
    SIGHASH_NONE = 2,
    SIGHASH_SINGLE = 3,
    SIGHASH_ANYONECANPAY = 0x80,

    SIGHASH_DEFAULT = 0,       //!< Taproot only; implied when sighash byte is missing, and equivalent to SIGHASH_ALL
    SIGHASH_OUTPUT_MASK = 3,
    SIGHASH_INPUT_MASK = 0x80,
};

/** Script verification flags. A clear bit leaves the older, looser rule in force. */
enum : uint32_t {
    SCRIPT_VERIFY_NONE = 0,
    SCRIPT_VERIFY_P2SH = (1U << 0),
    SCRIPT_VERIFY_STRICT_ENCODING = (1U << 1),
    SCRIPT_VERIFY_DER_SIGNATURES = (1U << 2),
    SCRIPT_VERIFY_LOW_S_SIGNATURES = (1U << 3),
    SCRIPT_VERIFY_EMPTY_DUMMY = (1U << 4),
    SCRIPT_VERIFY_PUSH_ONLY_SCRIPTSIG = (1U << 5),
    SCRIPT_VERIFY_MINIMAL_PUSHES = (1U << 6),
    SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS = (1U << 7),
    SCRIPT_VERIFY_CLEAN_STACK = (1U << 8),
    SCRIPT_VERIFY_ABSOLUTE_LOCKTIME = (1U << 9),
    SCRIPT_VERIFY_RELATIVE_LOCKTIME = (1U << 10),
    SCRIPT_VERIFY_WITNESS = (1U << 11),
    SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS = (1U << 12),
    SCRIPT_VERIFY_MINIMAL_IF = (1U << 13),
    SCRIPT_VERIFY_EMPTY_FAILED_SIGS = (1U << 14),
    SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS = (1U << 15),
    SCRIPT_VERIFY_CONSTANT_SCRIPTCODE = (1U << 16),
    SCRIPT_VERIFY_TAPROOT = (1U << 17),
    SCRIPT_VERIFY_REJECT_UPGRADABLE_TAPROOT_VERSION = (1U << 18),
    SCRIPT_VERIFY_REJECT_OP_SUCCESS = (1U << 19),
    SCRIPT_VERIFY_REJECT_UPGRADABLE_PUBKEY_VERSION = (1U << 20),
};

/** Flags of mempool acceptance, partially signed transaction analysis and
 * signing: bits 0 to 20 except the push-only scriptSig rule. */
static constexpr uint32_t STANDARD_VERIFY_FLAG_SET = 0x001FFFDF;

[[nodiscard]] bool CheckSigEncoding(const std::vector<unsigned char>& vchSig, unsigned int flags, ScriptError* serror);
bool IsStrictDerSignature(const std::vector<unsigned char>& sig);

enum class SigVersion {
    BASE = 0,       //!< Bare scripts and P2SH redeem scripts
    WITNESS_V0 = 1, //!< Witness v0 (P2WPKH and P2WSH)
    TAPROOT = 2,    //!< Witness v1 with 32-byte program, key path spending; never passed to EvalScript
    TAPSCRIPT = 3,  //!< Witness v1 with 32-byte program, script path spending, leaf version 0xc0
};

[[nodiscard]] bool CheckKeyEncoding(const std::vector<unsigned char>& vchPubKey, unsigned int flags, SigVersion sigversion, ScriptError* serror);

struct ScriptExecutionData {
    //! Whether m_tapleaf_hash is initialized.
    bool m_tapleaf_hash_init = false;
    //! The tapleaf hash.
    uint256 m_tapleaf_hash;

    //! Whether m_codeseparator_pos is initialized.
    bool m_codeseparator_pos_init = false;
    //! Opcode position of the last executed OP_CODESEPARATOR (or 0xFFFFFFFF if none executed).
    uint32_t m_codeseparator_pos = 0;

    //! Whether m_annex_present and (when needed) m_annex_hash are initialized.
    bool m_annex_init = false;
    //! Whether an annex is present.
    bool m_annex_present = false;
    //! Hash of the annex data.
    uint256 m_annex_hash;

    //! Whether m_validation_weight_left is initialized.
    bool m_validation_weight_left_init = false;
    //! How much validation weight is left (decremented for every successful non-empty signature check).
    int64_t m_validation_weight_left = 0;
};

/** Signature hash sizes */
static constexpr size_t WITNESS_V0_SCRIPTHASH_SIZE = 32;
static constexpr size_t WITNESS_V0_KEYHASH_SIZE = 20;
static constexpr size_t WITNESS_V1_TAPROOT_SIZE = 32;

static constexpr uint8_t TAPROOT_LEAF_VERSION_MASK = 0xfe;
static constexpr uint8_t TAPSCRIPT_LEAF_VERSION = 0xc0;
static constexpr uint8_t TAPROOT_ANNEX_TAG = 0x50;
static constexpr size_t CONTROL_BLOCK_BASE_SIZE = 33;
static constexpr size_t CONTROL_BLOCK_NODE_SIZE = 32;
static constexpr size_t CONTROL_BLOCK_MAX_NODES = 128;
static constexpr size_t CONTROL_BLOCK_MAX_SIZE = CONTROL_BLOCK_BASE_SIZE + CONTROL_BLOCK_NODE_SIZE * CONTROL_BLOCK_MAX_NODES;

/** Validation weight per passing signature (tapscript only). */
static constexpr int64_t TAPSCRIPT_SIGOP_WEIGHT = 50;
/** How much weight budget is added to the witness size (tapscript only). */
static constexpr int64_t TAPSCRIPT_WEIGHT_OFFSET = 50;

/** Tagged hash writers for the BIP341 tags, primed once at load time. */
extern const CHashWriter TAGGED_WRITER_SIGHASH; //!< "TapSighash"
extern const CHashWriter TAGGED_WRITER_LEAF;    //!< "TapLeaf"
extern const CHashWriter TAGGED_WRITER_BRANCH;  //!< "TapBranch"
extern const CHashWriter TAGGED_WRITER_TWEAK;   //!< "TapTweak"

/** Per-transaction pieces shared by the signature hashes of all its inputs. */
struct PrecomputedTransactionData {
    // BIP341 precomputed data (single SHA256).
    uint256 m_prevouts_digest, m_sequences_digest, m_outputs_digest, m_spent_amounts_digest, m_spent_scripts_digest;
    //! Whether the 5 fields above are initialized.
    bool m_bip341_taproot_ready = false;

    // BIP143 precomputed data (double SHA256).
    uint256 m_bip143_prevouts, m_bip143_sequences, m_bip143_outputs;
    //! Whether the 3 fields above are initialized.
    bool m_bip143_ready = false;

    std::vector<CTxOut> m_spent_outputs;
    //! Whether m_spent_outputs is initialized.
    bool m_spent_outputs_ready = false;

    PrecomputedTransactionData() = default;

    /** Fill the shared pieces; spent_outputs is empty when unknown, else one
     * per input. May be given spent outputs only once. */
    // REQUIRES: no spent outputs given before; spent_outputs is empty or has one entry per input.
    template <class T>
    void Init(const T& tx, std::vector<CTxOut>&& spent_outputs);

    /** As Init, but only the spent outputs are stored now: the digests are
     * left to the first FinishInit, so that the threads checking the inputs
     * compute them instead of the one collecting the spent outputs. */
    // REQUIRES: as Init.
    template <class T>
    void InitDeferred(const T& tx, std::vector<CTxOut>&& spent_outputs);

    /** Computes the digests an InitDeferred left, once, from any number of
     * threads at a time: the others wait for the one computing them. Returns
     * whether this call computed them. */
    // REQUIRES: tx is the transaction given to InitDeferred.
    template <class T>
    bool FinishInit(const T& tx);

    template <class T>
    explicit PrecomputedTransactionData(const T& tx);

private:
    template <class T>
    void StoreSpentOutputs(const T& tx, std::vector<CTxOut>&& spent_outputs);
    template <class T>
    void ComputeDigests(const T& tx);

    /** Whether the digests are still to be computed, and the lock of that one
     * computation. A copy takes the state and has its own lock. */
    struct Deferral {
        std::atomic<bool> pending{false};
        std::mutex mutex;

        Deferral() = default;
        Deferral(const Deferral& other) : pending(other.pending.load(std::memory_order_acquire)) {}
        Deferral& operator=(const Deferral& other)
        {
            pending.store(other.pending.load(std::memory_order_acquire), std::memory_order_release);
            return *this;
        }
    };
    Deferral m_deferral;
};

template <class T>
uint256 HashPrevouts(const T& txTo);
template <class T>
uint256 HashInputSequences(const T& txTo);
template <class T>
uint256 HashOutputs(const T& txTo);
uint256 HashSpentAmounts(const std::vector<CTxOut>& outputs_spent);
uint256 HashSpentScripts(const std::vector<CTxOut>& outputs_spent);

/** Add the serialized size of a witness stack to a running count. */
void WitnessStackSerializedSize(size_t& size, const std::vector<std::vector<unsigned char>>& stack);

// REQUIRES: nIn < txTo.vin.size().
template <class T>
uint256 SignatureHash(const CScript& scriptCode, const T& txTo, unsigned int nIn, int32_t nHashType, const CAmount& amount, SigVersion sigversion, const PrecomputedTransactionData* cache = nullptr);

// REQUIRES: in_pos < tx_to.vin.size(); cache holds the spent outputs; execdata has its annex set, and for tapscript its leaf hash and code-separator position.
template <class T>
bool SignatureHashSchnorr(uint256& hash_out, const ScriptExecutionData& execdata, const T& tx_to, uint32_t in_pos, uint8_t hash_type, SigVersion sigversion, const PrecomputedTransactionData& cache);

/** The interface through which the interpreter asks about signatures and lock
 * times. Every default refuses. */
class BaseSignatureChecker
{
public:
    [[nodiscard]] virtual bool CheckECDSASig(const std::vector<unsigned char>& /*scriptSig*/, const std::vector<unsigned char>& /*vchPubKey*/, const CScript& /*scriptCode*/, SigVersion /*sigversion*/) const
    {
        return false;
    }

    [[nodiscard]] virtual bool CheckSchnorrSignature(const std::vector<unsigned char>& /*sig*/, const std::vector<unsigned char>& /*pubkey*/, SigVersion /*sigversion*/, ScriptExecutionData& /*execdata*/, ScriptError* /*serror*/ = nullptr) const
    {
        return false;
    }

    [[nodiscard]] virtual bool CheckAbsoluteLockTime(const CScriptNum& /*nLockTime*/) const
    {
        return false;
    }

    [[nodiscard]] virtual bool CheckRelativeLockTime(const CScriptNum& /*nSequence*/) const
    {
        return false;
    }

    virtual ~BaseSignatureChecker() = default;
};

/** Checker bound to one input of a transaction (CTransaction or CMutableTransaction). */
template <class T>
class GenericTransactionSignatureChecker : public BaseSignatureChecker
{
private:
    const T* txTo;
    unsigned int nIn;
    const CAmount amount;
    const PrecomputedTransactionData* txdata;

protected:
    [[nodiscard]] virtual bool VerifyECDSASig(const std::vector<unsigned char>& vchSig, const CPubKey& vchPubKey, const uint256& sighash) const;
    [[nodiscard]] virtual bool VerifySchnorrSig(const std::vector<unsigned char>& sig, const XOnlyPubKey& pubkey, const uint256& sighash) const;

public:
    GenericTransactionSignatureChecker(const T* txToIn, unsigned int nInIn, const CAmount& amountIn) : txTo(txToIn), nIn(nInIn), amount(amountIn), txdata(nullptr) {}
    GenericTransactionSignatureChecker(const T* txToIn, unsigned int nInIn, const CAmount& amountIn, const PrecomputedTransactionData& txdataIn) : txTo(txToIn), nIn(nInIn), amount(amountIn), txdata(&txdataIn) {}
    [[nodiscard]] bool CheckECDSASig(const std::vector<unsigned char>& scriptSig, const std::vector<unsigned char>& vchPubKey, const CScript& scriptCode, SigVersion sigversion) const override;
    // REQUIRES: sigversion is TAPROOT or TAPSCRIPT; pubkey has 32 bytes.
    [[nodiscard]] bool CheckSchnorrSignature(const std::vector<unsigned char>& sig, const std::vector<unsigned char>& pubkey, SigVersion sigversion, ScriptExecutionData& execdata, ScriptError* serror = nullptr) const override;
    [[nodiscard]] bool CheckAbsoluteLockTime(const CScriptNum& nLockTime) const override;
    [[nodiscard]] bool CheckRelativeLockTime(const CScriptNum& nSequence) const override;
};

using TransactionSignatureChecker = GenericTransactionSignatureChecker<CTransaction>;
using MutableTransactionSignatureChecker = GenericTransactionSignatureChecker<CMutableTransaction>;

typedef std::vector<unsigned char> valtype;

/** Truth of a stack element: false when all bytes are zero, or all but a
 * final 0x80 (negative zero). */
bool IsTrueValue(const valtype& vch);

/** Remove the top element; throws on an empty stack. */
void popstack(std::vector<valtype>& stack);

/** Remove every occurrence of pattern that starts at an operation boundary. */
int RemoveScriptPattern(CScript& script, const CScript& pattern);

// REQUIRES: sigversion is BASE or WITNESS_V0.
bool EvalChecksigPreTapscript(const valtype& vchSig, const valtype& vchPubKey, CScript::const_iterator pbegincodehash, CScript::const_iterator pend, unsigned int flags, const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* serror, bool& fSuccess);
// REQUIRES: sigversion is TAPSCRIPT and execdata has its validation weight set.
bool EvalChecksigTapscript(const valtype& sig, const valtype& pubkey, ScriptExecutionData& execdata, unsigned int flags, const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* serror, bool& success);

// REQUIRES: sigversion is BASE, WITNESS_V0 or TAPSCRIPT (both forms).
bool EvalScript(std::vector<std::vector<unsigned char>>& stack, const CScript& script, unsigned int flags, const BaseSignatureChecker& checker, SigVersion sigversion, ScriptExecutionData& execdata, ScriptError* error = nullptr);
bool EvalScript(std::vector<std::vector<unsigned char>>& stack, const CScript& script, unsigned int flags, const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* error = nullptr);

/** "TapLeaf" tagged hash of a leaf version and script. */
uint256 TapLeafHashOf(uint8_t leaf_version, const CScript& script);

/** Check the control block commits the program to the given leaf hash. */
// REQUIRES: control.size() >= CONTROL_BLOCK_BASE_SIZE and program.size() >= 32.
[[nodiscard]] bool CheckTaprootCommitment(const std::vector<unsigned char>& control, const std::vector<unsigned char>& program, const uint256& tapleaf_hash);

bool RunWitnessScript(const std::vector<valtype>& elements, const CScript& script, unsigned int flags, SigVersion sigversion, const BaseSignatureChecker& checker, ScriptExecutionData& execdata, ScriptError* serror);
[[nodiscard]] bool CheckWitnessProgram(const CScriptWitness& witness, int witversion, const std::vector<unsigned char>& program, unsigned int flags, const BaseSignatureChecker& checker, ScriptError* serror, bool is_p2sh);
// REQUIRES: flags with CLEANSTACK also hold P2SH and WITNESS; flags with WITNESS also hold P2SH.
[[nodiscard]] bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CScriptWitness* witness, unsigned int flags, const BaseSignatureChecker& checker, ScriptError* serror = nullptr);

size_t WitnessProgramSigOps(int witversion, const std::vector<unsigned char>& witprogram, const CScriptWitness& witness);
// REQUIRES: flags with WITNESS also hold P2SH.
size_t CountWitnessSigOps(const CScript& scriptSig, const CScript& scriptPubKey, const CScriptWitness* witness, unsigned int flags);

#endif // VORN_SCRIPT_INTERPRETER_H
