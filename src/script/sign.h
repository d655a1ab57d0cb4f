#ifndef VORN_SCRIPT_SIGN_H
#define VORN_SCRIPT_SIGN_H

#include <amount.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <uint256.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class CKey;
class CTransaction;
class Coin;
struct CMutableTransaction;

/** Makes signatures. */
class BaseSignatureCreator
{
public:
    virtual ~BaseSignatureCreator() = default;
    /** The checker that verifies what this creator makes. */
    virtual const BaseSignatureChecker& GetChecker() const = 0;

    /** Creates a signature (with its hash-type byte) for the key id over scriptCode. */
    virtual bool MakeSignature(const SigningProvider& provider, std::vector<unsigned char>& vchSig, const CKeyID& keyid,
                               const CScript& scriptCode, SigVersion sigversion) const = 0;
};

/** Signs one input of a mutable transaction with keys from the provider. */
class MutableTransactionSignatureCreator : public BaseSignatureCreator
{
    const CMutableTransaction* txTo;
    unsigned int nIn;
    int nHashType;
    CAmount amount;
    const MutableTransactionSignatureChecker checker;

public:
    MutableTransactionSignatureCreator(const CMutableTransaction* txToIn, unsigned int nInIn, const CAmount& amountIn,
                                       int nHashTypeIn = SIGHASH_ALL);
    const BaseSignatureChecker& GetChecker() const override { return checker; }
    bool MakeSignature(const SigningProvider& provider, std::vector<unsigned char>& vchSig, const CKeyID& keyid,
                       const CScript& scriptCode, SigVersion sigversion) const override;
};

/** Accepts every ECDSA signature; every other check keeps the base answer. */
class DummySignatureChecker final : public BaseSignatureChecker
{
public:
    DummySignatureChecker() = default;
    [[nodiscard]] bool CheckECDSASig(const std::vector<unsigned char>& scriptSig, const std::vector<unsigned char>& vchPubKey,
                       const CScript& scriptCode, SigVersion sigversion) const override;
};

/** Writes well-formed placeholder signatures of r + s + 7 bytes for size estimates. */
class DummySignatureCreator final : public BaseSignatureCreator
{
private:
    unsigned char m_r_len;
    unsigned char m_s_len;

public:
    DummySignatureCreator(unsigned char r_len, unsigned char s_len) : m_r_len(r_len), m_s_len(s_len) {}
    const BaseSignatureChecker& GetChecker() const override;
    bool MakeSignature(const SigningProvider& provider, std::vector<unsigned char>& vchSig, const CKeyID& keyid,
                       const CScript& scriptCode, SigVersion sigversion) const override;
};

/** Accepts every ECDSA signature. */
extern const DummySignatureChecker g_dummy_checker;
/** 71-byte placeholder signatures (32-byte R and S). */
extern const DummySignatureCreator g_dummy_signature_creator;
/** 72-byte placeholder signatures (33-byte R, 32-byte S): the largest possible size. */
extern const DummySignatureCreator g_max_dummy_signature_creator;

/** Forwards every check to another checker. */
class DeferringSignatureChecker : public BaseSignatureChecker
{
protected:
    const BaseSignatureChecker& m_checker;

public:
    explicit DeferringSignatureChecker(const BaseSignatureChecker& checker) : m_checker(checker) {}

    [[nodiscard]] bool CheckECDSASig(const std::vector<unsigned char>& scriptSig, const std::vector<unsigned char>& vchPubKey,
                       const CScript& scriptCode, SigVersion sigversion) const override
    {
        return m_checker.CheckECDSASig(scriptSig, vchPubKey, scriptCode, sigversion);
    }
    [[nodiscard]] bool CheckSchnorrSignature(const std::vector<unsigned char>& sig, const std::vector<unsigned char>& pubkey,
                               SigVersion sigversion, ScriptExecutionData& execdata, ScriptError* serror = nullptr) const override
    {
        return m_checker.CheckSchnorrSignature(sig, pubkey, sigversion, execdata, serror);
    }
    [[nodiscard]] bool CheckAbsoluteLockTime(const CScriptNum& nLockTime) const override
    {
        return m_checker.CheckAbsoluteLockTime(nLockTime);
    }
    [[nodiscard]] bool CheckRelativeLockTime(const CScriptNum& nSequence) const override
    {
        return m_checker.CheckRelativeLockTime(nSequence);
    }
};

/** The signing state of one input. */
struct SignatureData {
    bool complete = false;     //!< script_sig and script_witness are final and verify
    bool uses_witness = false; //!< The input is spent through a witness program
    CScript script_sig;        //!< Complete, or partial with empty placeholders
    CScript redeem_script;     //!< Redeem script of a script-hash output, once known
    CScript witness_script;    //!< Witness script of a witness script-hash output, once known
    CScriptWitness script_witness;
    /** Signatures made or found, by signing key; the bytes end with the hash-type byte. */
    std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>> signatures;
    /** Public keys met while signing whose origin the provider knew. */
    std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>> known_pubkeys;
    std::vector<CKeyID> missing_pubkeys;    //!< Key hashes whose public key was not found
    std::vector<CKeyID> missing_signatures; //!< Keys for which no signature could be made
    uint160 missing_redeem_script;          //!< Script id of a redeem script that was not found
    uint256 missing_witness_script;         //!< SHA-256 of a witness script that was not found

    SignatureData() = default;
    explicit SignatureData(const CScript& script) : script_sig(script) {}

    /** Joins the state of another pass over the same input. */
    void MergeFrom(SignatureData sigdata);
};

/** One signature for one public key: reused from sigdata, or asked of the creator. */
bool CreateSig(const BaseSignatureCreator& creator, SignatureData& sigdata, const SigningProvider& provider,
               std::vector<unsigned char>& sig_out, const CPubKey& pubkey, const CScript& scriptcode, SigVersion sigversion);

/** Solves one script level; true when solved. */
bool SolveAndSignStep(const SigningProvider& provider, const BaseSignatureCreator& creator, const CScript& scriptPubKey,
                      std::vector<std::vector<unsigned char>>& ret, TxoutType& whichTypeRet, SigVersion sigversion,
                      SignatureData& sigdata);

/** Builds the scriptSig and witness of an output script; returns sigdata.complete. */
bool ProduceScriptSignature(const SigningProvider& provider, const BaseSignatureCreator& creator,
                            const CScript& scriptPubKey, SignatureData& sigdata);

/** What a (possibly partly) signed input already holds. nIn must be a valid input index. */
// REQUIRES: nIn < tx.vin.size().
SignatureData DataFromTransaction(const CMutableTransaction& tx, unsigned int nIn, const CTxOut& txout);

/** Copies the produced scriptSig and witness into the input. */
void ApplySignatureToInput(CTxIn& input, const SignatureData& data);

/** Signs one input against an output script and amount. */
// REQUIRES: nIn < txTo.vin.size().
bool SignSignature(const SigningProvider& provider, const CScript& fromPubKey, CMutableTransaction& txTo,
                   unsigned int nIn, const CAmount& amount, int nHashType);
/** Signs one input against the output of txFrom that its prevout selects. */
// REQUIRES: nIn < txTo.vin.size() and the input spends an output of txFrom that exists.
bool SignSignature(const SigningProvider& provider, const CTransaction& txFrom, CMutableTransaction& txTo,
                   unsigned int nIn, int nHashType);

/** Signs every transparent input; per-input failures go to input_errors. True when every input verifies. */
bool SignAllInputs(CMutableTransaction& mtx, const SigningProvider* provider, const std::map<COutPoint, Coin>& coins,
                   int sighash, std::map<int, std::string>& input_errors);

/** Whether the provider knows every key and script a solution needs. */
bool IsSolvable(const SigningProvider& provider, const DestinationAddr& script);

/** Whether a script is spent through a witness version 0 or unknown witness program. */
bool IsSegwitSpendable(const SigningProvider& provider, const CScript& script);

#endif // VORN_SCRIPT_SIGN_H
