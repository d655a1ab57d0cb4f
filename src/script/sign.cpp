/*
 * Builds and checks the data that unlocks transaction inputs. ProduceScriptSignature drives the
 * work: SolveAndSignStep solves one script layer at a time, calling CreateSig for signatures, and
 * the joined result is run through VerifyScript with the creator's own checker. SignatureData
 * carries scripts, signatures and missing items between steps and passes, so an input can be
 * signed by several providers in turn. DataFromTransaction refills it from a partly signed input
 * and ApplySignatureToInput writes it back; SignAllInputs repeats that cycle for a whole
 * transaction. The dummy creator and checker run the same path without keys, which is how
 * IsSolvable gets its answer.
 */
#include <script/sign.h>

#include <coins.h>
#include <crypto/ripemd160.h>
#include <hash.h>
#include <key.h>
#include <primitives/transaction.h>
#include <script/script_error.h>
#include <util/check.h>

typedef std::vector<unsigned char> valtype;

/** The value that callers put in place of an amount they do not know. */
static constexpr CAmount UNKNOWN_AMOUNT = 12000000000000000;

// The transaction is held by pointer and read again at signing time, so it must be non-null and
// outlive the creator. The checker is built from the members txTo and nIn, which therefore have to
// be declared before it in the class.
MutableTransactionSignatureCreator::MutableTransactionSignatureCreator(const CMutableTransaction* txToIn, unsigned int nInIn,
                                                                       const CAmount& amountIn, int nHashTypeIn)
    : txTo(txToIn), nIn(nInIn), nHashType(nHashTypeIn), amount(amountIn), checker(txTo, nIn, amountIn) {}

// Fails when the provider has no private key for the address or when signing itself fails. On
// success vchSig holds the signature followed by one hash type byte.
bool MutableTransactionSignatureCreator::MakeSignature(const SigningProvider& provider, std::vector<unsigned char>& vchSig,
                                                       const CKeyID& address, const CScript& scriptCode, SigVersion sigversion) const
{
    CKey key;
    if (!provider.LookupKey(address, key)) return false;

    // Witness version 0 scripts accept compressed keys only.
    if (sigversion == SigVersion::WITNESS_V0 && !key.IsCompressed()) return false;

    // The hash type, amount and script version all feed the hash, so a verifier must be given the
    // same values or the signature will not match.
    const uint256 hash = SignatureHash(scriptCode, *txTo, nIn, nHashType, amount, sigversion);
    if (!key.Sign(hash, vchSig)) return false;
    // Script signature checks read the hash type from the last byte, so it has to come after the
    // signature proper.
    vchSig.push_back(static_cast<unsigned char>(nHashType));
    return true;
}

// Accepts whatever it is given, so a verification that uses this checker tests the structure of
// the scripts and not the signatures.
bool DummySignatureChecker::CheckECDSASig(const std::vector<unsigned char>& /*scriptSig*/, const std::vector<unsigned char>& /*vchPubKey*/,
                                          const CScript& /*scriptCode*/, SigVersion /*sigversion*/) const
{
    return true;
}

const BaseSignatureChecker& DummySignatureCreator::GetChecker() const
{
    return g_dummy_checker;
}

// Needs no key and ignores the provider, so it succeeds for keys the wallet cannot sign with. With
// lengths 32 and 32 the result is 71 bytes: 6 bytes of DER framing, 64 of numbers and 1 hash type
// byte.
bool DummySignatureCreator::MakeSignature(const SigningProvider& /*provider*/, std::vector<unsigned char>& vchSig, const CKeyID& /*keyid*/,
                                          const CScript& /*scriptCode*/, SigVersion /*sigversion*/) const
{
    // A DER-shaped signature with zero-filled R and S and the ALL hash type.
    vchSig.assign(m_r_len + m_s_len + 7, 0x00);
    vchSig[0] = 0x30;
    // Counts what follows this byte except the hash type: two tags, two lengths, R and S. For 32
    // and 32 that is 68.
    vchSig[1] = m_r_len + m_s_len + 4;
    vchSig[2] = 0x02;
    vchSig[3] = m_r_len;
    // The first byte of R, and likewise of S below, is made nonzero because strict DER refuses a
    // needless leading zero byte. With a 32-byte R, R fills bytes 4 to 35 and the tag of S lands
    // at 36.
    vchSig[4] = 0x01;
    vchSig[4 + m_r_len] = 0x02;
    vchSig[5 + m_r_len] = m_s_len;
    vchSig[6 + m_r_len] = 0x01;
    vchSig[6 + m_r_len + m_s_len] = SIGHASH_ALL;
    return true;
}

const DummySignatureChecker g_dummy_checker;
const DummySignatureCreator g_dummy_signature_creator(32, 32);
// One byte more in R gives 72 bytes in place of 71, for callers that need the larger size.
const DummySignatureCreator g_max_dummy_signature_creator(33, 32);

namespace {
/** Records every ECDSA signature the wrapped checker accepts. */
class SignatureExtractorChecker final : public DeferringSignatureChecker
{
private:
    // Refers to the caller's object, which must outlive the checker and gains entries while a
    // script is being verified.
    SignatureData& sigdata;

public:
    SignatureExtractorChecker(SignatureData& sigdata_in, const BaseSignatureChecker& checker)
        : DeferringSignatureChecker(checker), sigdata(sigdata_in) {}

    // Leaves the verdict to the wrapped checker and adds a record as a side effect of success. It
    // runs both inside VerifyScript and directly from the multisig matching in
    // DataFromTransaction.
    [[nodiscard]] bool CheckECDSASig(const std::vector<unsigned char>& scriptSig, const std::vector<unsigned char>& vchPubKey,
                       const CScript& scriptCode, SigVersion sigversion) const override
    {
        if (m_checker.CheckECDSASig(scriptSig, vchPubKey, scriptCode, sigversion)) {
            CPubKey pubkey(vchPubKey);
            // The map is keyed by key ID and emplace does not overwrite, so the first accepted
            // signature for a key is kept.
            sigdata.signatures.emplace(pubkey.GetID(), std::make_pair(pubkey, scriptSig));
            return true;
        }
        return false;
    }
};
} // namespace

// Asks the provider first, then falls back on the scripts in sigdata. The fallback compares
// hashes, so a stored script is used just when it is the one asked for.
static bool GetCScript(const SigningProvider& provider, const SignatureData& sigdata, const ScriptId& scriptid, CScript& script)
{
    if (provider.LookupScript(scriptid, script)) return true;
    // Scripts learned in an earlier pass.
    if (ScriptId(sigdata.redeem_script) == scriptid) {
        script = sigdata.redeem_script;
        return true;
    }
    if (ScriptId(sigdata.witness_script) == scriptid) {
        script = sigdata.witness_script;
        return true;
    }
    return false;
}

// Looks in sigdata before the provider, so a key hash can be resolved from a signature made by
// someone else even if this provider does not know the key.
static bool GetPubKey(const SigningProvider& provider, const SignatureData& sigdata, const CKeyID& address, CPubKey& pubkey)
{
    // The key stored with a signature.
    const auto it = sigdata.signatures.find(address);
    if (it != sigdata.signatures.end()) {
        pubkey = it->second.first;
        return true;
    }
    // A key whose origin was recorded.
    const auto it2 = sigdata.known_pubkeys.find(address);
    if (it2 != sigdata.known_pubkeys.end()) {
        pubkey = it2->second.first;
        return true;
    }
    return provider.LookupPubKey(address, pubkey);
}

// Reuses a signature already held for the key, otherwise makes one and stores it. A failure is
// noted in missing_signatures so the caller can tell which keys are still needed.
bool CreateSig(const BaseSignatureCreator& creator, SignatureData& sigdata, const SigningProvider& provider,
               std::vector<unsigned char>& sig_out, const CPubKey& pubkey, const CScript& scriptcode, SigVersion sigversion)
{
    const CKeyID keyid = pubkey.GetID();
    const auto it = sigdata.signatures.find(keyid);
    if (it != sigdata.signatures.end()) {
        sig_out = it->second.second;
        return true;
    }
    KeyOriginInfo info;
    // The key origin is recorded before signing is tried, so it is kept even when no private key
    // is available.
    if (provider.LookupKeyOrigin(keyid, info)) {
        sigdata.known_pubkeys.emplace(keyid, std::make_pair(pubkey, std::move(info)));
    }
    if (creator.MakeSignature(provider, sig_out, keyid, scriptcode, sigversion)) {
        sigdata.signatures.emplace(keyid, std::make_pair(pubkey, sig_out));
        return true;
    }
    sigdata.missing_signatures.push_back(keyid);
    return false;
}

// Solves a single layer and puts the stack elements for it in ret, which is cleared first. For
// script hash types ret receives the inner script and for a witness key hash the hash itself; true
// then means that the caller has another layer to solve, not that the input is signed.
bool SolveAndSignStep(const SigningProvider& provider, const BaseSignatureCreator& creator, const CScript& scriptPubKey,
                      std::vector<valtype>& ret, TxoutType& whichTypeRet, SigVersion sigversion, SignatureData& sigdata)
{
    CScript scriptRet;
    ret.clear();
    std::vector<unsigned char> sig;

    std::vector<valtype> vSolutions;
    whichTypeRet = ClassifyScript(scriptPubKey, vSolutions);

    switch (whichTypeRet) {
    case TxoutType::NONSTANDARD:
    case TxoutType::NULL_DATA:
    case TxoutType::WITNESS_UNKNOWN:
    case TxoutType::WITNESS_V1_TAPROOT:
    case TxoutType::WITNESS_MWEB_PEGIN:
    case TxoutType::WITNESS_MWEB_HOGADDR:
        return false;
    case TxoutType::PUBKEY:
        if (!CreateSig(creator, sigdata, provider, sig, CPubKey(vSolutions[0]), scriptPubKey, sigversion)) return false;
        ret.push_back(std::move(sig));
        return true;
    case TxoutType::PUBKEYHASH: {
        const CKeyID keyID{uint160(vSolutions[0])};
        CPubKey pubkey;
        if (!GetPubKey(provider, sigdata, keyID, pubkey)) {
            sigdata.missing_pubkeys.push_back(keyID);
            return false;
        }
        if (!CreateSig(creator, sigdata, provider, sig, pubkey, scriptPubKey, sigversion)) return false;
        ret.push_back(std::move(sig));
        // The script hashes the top stack element and compares it with the key hash, so the public
        // key must come after the signature.
        ret.emplace_back(pubkey.begin(), pubkey.end());
        return true;
    }
    case TxoutType::SCRIPTHASH: {
        const uint160 h160{vSolutions[0]};
        if (GetCScript(provider, sigdata, ScriptId(h160), scriptRet)) {
            ret.emplace_back(scriptRet.begin(), scriptRet.end());
            return true;
        }
        sigdata.missing_redeem_script = h160;
        return false;
    }
    case TxoutType::MULTISIG: {
        // The solutions are the required count, the keys, then the total. A 2-of-3 script gives
        // five entries, with the keys at 1 to 3.
        const size_t required = vSolutions.front()[0];
        ret.emplace_back(); // the extra element OP_CHECKMULTISIG consumes
        for (size_t i = 1; i < vSolutions.size() - 1; ++i) {
            const CPubKey pubkey(vSolutions[i]);
            // Ask for every key so the signatures and the missing list cover them all.
            if (CreateSig(creator, sigdata, provider, sig, pubkey, scriptPubKey, sigversion) && ret.size() < required + 1) {
                ret.push_back(std::move(sig));
            }
        }
        // Decided before the empty elements are appended below, as those count towards ret.size()
        // too. With one signature for 2-of-3 the size is 2, not 3, so the step reports failure but
        // keeps the partial stack.
        const bool ok = ret.size() == required + 1;
        for (size_t i = 0; i + ret.size() < required + 1; ++i) {
            ret.emplace_back();
        }
        return ok;
    }
    case TxoutType::WITNESS_V0_KEYHASH:
        // No script has to be looked up here; ProduceScriptSignature builds the matching key hash
        // script from these bytes.
        ret.push_back(vSolutions[0]);
        return true;
    case TxoutType::WITNESS_V0_SCRIPTHASH: {
        uint160 h160;
        // The program is the SHA256 of the witness script, while scripts are looked up by
        // RIPEMD160 of SHA256. One more RIPEMD160 turns the first into the second.
        CDigestRIPEMD160().Write(vSolutions[0].data(), vSolutions[0].size()).Finish(h160.begin());
        if (GetCScript(provider, sigdata, ScriptId(h160), scriptRet)) {
            ret.emplace_back(scriptRet.begin(), scriptRet.end());
            return true;
        }
        // Reports the full 32-byte program, not the shortened lookup hash.
        sigdata.missing_witness_script = uint256(vSolutions[0]);
        return false;
    }
    }
    return false;
}

/** The stack as a push-only script, each element in its shortest form. */
static CScript PushAll(const std::vector<valtype>& values)
{
    CScript result;
    for (const valtype& v : values) {
        if (v.size() == 0) {
            result << OP_0;
        } else if (v.size() == 1 && v[0] >= 1 && v[0] <= 16) {
            result << CScript::EncodeOP_N(v[0]);
        } else if (v.size() == 1 && v[0] == 0x81) {
            result << OP_1NEGATE;
        } else {
            result << v;
        }
    }
    return result;
}

// Peels off at most a P2SH layer and then a witness layer, and rebuilds script_sig and
// script_witness from the result. When it returns false, sigdata still holds the partial scripts,
// signatures and missing items for a later pass.
bool ProduceScriptSignature(const SigningProvider& provider, const BaseSignatureCreator& creator,
                            const CScript& fromPubKey, SignatureData& sigdata)
{
    if (sigdata.complete) return true;

    std::vector<valtype> result;
    TxoutType whichType;
    bool solved = SolveAndSignStep(provider, creator, fromPubKey, result, whichType, SigVersion::BASE, sigdata);
    bool P2SH = false;
    CScript subscript;
    // Stale witness data from an earlier pass must not remain, as the branches below fill the
    // stack just for witness types.
    sigdata.script_witness.stack.clear();

    if (solved && whichType == TxoutType::SCRIPTHASH) {
        // The redeem script stands where the output script stood; one level only.
        subscript = CScript(result[0].begin(), result[0].end());
        sigdata.redeem_script = subscript;
        solved = solved && SolveAndSignStep(provider, creator, subscript, result, whichType, SigVersion::BASE, sigdata) &&
                 whichType != TxoutType::SCRIPTHASH;
        P2SH = true;
    }

    if (solved && whichType == TxoutType::WITNESS_V0_KEYHASH) {
        CScript witnessscript;
        // A witness key hash is signed as if it were this pay-to-key-hash script, so the solution
        // is the signature followed by the public key.
        witnessscript << OP_DUP << OP_HASH160 << result[0] << OP_EQUALVERIFY << OP_CHECKSIG;
        TxoutType subType;
        solved = solved && SolveAndSignStep(provider, creator, witnessscript, result, subType, SigVersion::WITNESS_V0, sigdata);
        sigdata.script_witness.stack = result;
        sigdata.uses_witness = true;
        // The solution now lives in the witness, and a witness output needs an empty scriptSig. In
        // the nested case the redeem script pushed further down is its sole content.
        result.clear();
    } else if (solved && whichType == TxoutType::WITNESS_V0_SCRIPTHASH) {
        CScript witnessscript(result[0].begin(), result[0].end());
        sigdata.witness_script = witnessscript;
        TxoutType subType;
        // A witness script may not itself be a script hash or a witness program, so those types
        // fail even though their step returned true.
        solved = solved && SolveAndSignStep(provider, creator, witnessscript, result, subType, SigVersion::WITNESS_V0, sigdata) &&
                 subType != TxoutType::SCRIPTHASH && subType != TxoutType::WITNESS_V0_SCRIPTHASH &&
                 subType != TxoutType::WITNESS_V0_KEYHASH;
        // The witness script must be the last stack element. It is added even if solving failed,
        // so that DataFromTransaction can find it there later.
        result.emplace_back(witnessscript.begin(), witnessscript.end());
        sigdata.script_witness.stack = result;
        sigdata.uses_witness = true;
        result.clear();
    }

    if (P2SH) {
        result.emplace_back(subscript.begin(), subscript.end());
    }
    sigdata.script_sig = PushAll(result);

    // A solved script is not taken as complete until it verifies with the creator's checker, which
    // for the dummy creator accepts every signature.
    sigdata.complete = solved && VerifyScript(sigdata.script_sig, fromPubKey, &sigdata.script_witness,
                                              STANDARD_VERIFY_FLAG_SET, creator.GetChecker());
    return sigdata.complete;
}

// Recovers from an input what ProduceScriptSignature needs to continue. If the input already
// verifies, the result is marked complete and later signing leaves it as it is.
SignatureData DataFromTransaction(const CMutableTransaction& tx, unsigned int nIn, const CTxOut& txout)
{
    SignatureData data;
    if (nIn >= tx.vin.size()) AssertionFail(__FILE__, __LINE__, __func__, "nIn < tx.vin.size()");
    const CTxIn& txin = tx.vin[nIn];
    data.script_sig = txin.scriptSig;
    data.script_witness = txin.scriptWitness;

    // What the scriptSig leaves on the stack, and the witness stack.
    std::vector<valtype> script_stack;
    // The return value is not used; the code below works with whatever elements are on the stack.
    EvalScript(script_stack, data.script_sig, SCRIPT_VERIFY_STRICT_ENCODING, BaseSignatureChecker(), SigVersion::BASE);
    // A copy, because elements are popped from it below while data.script_witness must keep the
    // full stack.
    std::vector<valtype> witness_stack = data.script_witness.stack;

    const MutableTransactionSignatureChecker tx_checker(&tx, nIn, txout.nValue);
    const SignatureExtractorChecker extractor_checker(data, tx_checker);
    // Even when this fails, the extractor has stored in data each signature that was accepted on
    // the way.
    if (VerifyScript(data.script_sig, txout.scriptPubKey, &data.script_witness, STANDARD_VERIFY_FLAG_SET, extractor_checker)) {
        data.complete = true;
        return data;
    }

    // Incomplete: find the scripts and the signatures present so far.
    std::vector<valtype> solutions;
    TxoutType script_type = ClassifyScript(txout.scriptPubKey, solutions);
    SigVersion sigversion = SigVersion::BASE;
    CScript next_script = txout.scriptPubKey;

    if (script_type == TxoutType::SCRIPTHASH && !script_stack.empty() && !script_stack.back().empty()) {
        CScript redeem_script(script_stack.back().begin(), script_stack.back().end());
        data.redeem_script = redeem_script;
        next_script = std::move(redeem_script);
        script_type = ClassifyScript(next_script, solutions);
        // With the redeem script removed, what remains for a non-witness script is the solution
        // alone, ready for the matching below.
        script_stack.pop_back();
    }
    // script_type may have been replaced by the redeem script's type above, so this also covers a
    // witness script hash nested in P2SH.
    if (script_type == TxoutType::WITNESS_V0_SCRIPTHASH && !witness_stack.empty() && !witness_stack.back().empty()) {
        CScript witness_script(witness_stack.back().begin(), witness_stack.back().end());
        data.witness_script = witness_script;
        next_script = std::move(witness_script);
        script_type = ClassifyScript(next_script, solutions);
        witness_stack.pop_back();
        script_stack = std::move(witness_stack);
        witness_stack.clear();
        sigversion = SigVersion::WITNESS_V0;
    }
    if (script_type == TxoutType::MULTISIG && !script_stack.empty()) {
        // Match the signatures to the keys in order.
        Assert(solutions.size() > 1);
        const size_t num_pubkeys = solutions.size() - 2;
        size_t last_success_key = 0;
        // Signatures must follow the order of the keys, so the search resumes after the last
        // match. With keys A, B, C and signatures by A and C, the first matches at 0 and the
        // second tries B, then C. An element that matches no key leaves the position unchanged.
        for (const valtype& sig : script_stack) {
            for (size_t i = last_success_key; i < num_pubkeys; ++i) {
                const valtype& pubkey = solutions[i + 1];
                // A key that already has a recorded signature counts as matched without another
                // check; otherwise a successful check stores the signature through the extractor.
                if (data.signatures.count(CPubKey(pubkey).GetID()) ||
                    extractor_checker.CheckECDSASig(sig, pubkey, next_script, sigversion)) {
                    last_success_key = i + 1;
                    break;
                }
            }
        }
    }

    return data;
}

// Overwrites both fields whether or not data is complete, which is how partial signatures reach
// the next signer.
void ApplySignatureToInput(CTxIn& input, const SignatureData& data)
{
    input.scriptSig = data.script_sig;
    input.scriptWitness = data.script_witness;
}

// Complete data wins outright: if this object is complete nothing changes, and if the other is, it
// replaces this one. Otherwise gaps are filled and nothing already held is overwritten.
void SignatureData::MergeFrom(SignatureData sigdata)
{
    if (complete) return;
    if (sigdata.complete) {
        *this = std::move(sigdata);
        return;
    }
    if (redeem_script.empty() && !sigdata.redeem_script.empty()) {
        redeem_script = sigdata.redeem_script;
    }
    if (witness_script.empty() && !sigdata.witness_script.empty()) {
        witness_script = sigdata.witness_script;
    }
    // insert skips keys already present, so this object's own signature is kept for a key that
    // both sides have.
    signatures.insert(std::make_move_iterator(sigdata.signatures.begin()), std::make_move_iterator(sigdata.signatures.end()));
}

// Starts from empty SignatureData, so signatures already in the input are not carried over. The
// input is rewritten even when false is returned.
bool SignSignature(const SigningProvider& provider, const CScript& fromPubKey, CMutableTransaction& txTo,
                   unsigned int nIn, const CAmount& amount, int nHashType)
{
    if (nIn >= txTo.vin.size()) AssertionFail(__FILE__, __LINE__, __func__, "nIn < txTo.vin.size()");

    MutableTransactionSignatureCreator creator(&txTo, nIn, amount, nHashType);

    SignatureData sigdata;
    const bool ret = ProduceScriptSignature(provider, creator, fromPubKey, sigdata);
    ApplySignatureToInput(txTo.vin.at(nIn), sigdata);
    return ret;
}

// Takes the script and amount from the output being spent. txFrom must be the transaction that the
// input's prevout names; here just the index is compared with its outputs.
bool SignSignature(const SigningProvider& provider, const CTransaction& txFrom, CMutableTransaction& txTo,
                   unsigned int nIn, int nHashType)
{
    if (nIn >= txTo.vin.size()) AssertionFail(__FILE__, __LINE__, __func__, "nIn < txTo.vin.size()");
    const CTxIn& txin = txTo.vin[nIn];
    if (txin.prevout.n >= txFrom.vout.size()) AssertionFail(__FILE__, __LINE__, __func__, "txin.prevout.n < txFrom.vout.size()");
    const CTxOut& txout = txFrom.vout[txin.prevout.n];

    return SignSignature(provider, txout.scriptPubKey, txTo, nIn, txout.nValue, nHashType);
}

// Signs what it can and goes on after a failed input, leaving one message per input index. Entries
// the caller passes in count as well: an input that verifies erases its own, and the result is
// true when none are left.
bool SignAllInputs(CMutableTransaction& mtx, const SigningProvider* keystore, const std::map<COutPoint, Coin>& coins,
                   int nHashType, std::map<int, std::string>& input_errors)
{
    // The ANYONECANPAY bit is masked off first, so 0x83 is recognised as SINGLE (0x03) just as
    // 0x03 is.
    const bool fHashSingle = ((nHashType & ~SIGHASH_ANYONECANPAY) == SIGHASH_SINGLE);

    // Every input is verified against the transaction as it was before signing.
    const CTransaction txConst(mtx);
    for (unsigned int i = 0; i < mtx.vin.size(); i++) {
        CTxIn& txin = mtx.vin[i];
        auto coin = coins.find(txin.prevout);
        if (coin == coins.end() || coin->second.IsSpent()) {
            input_errors[i] = "Input not found or already spent";
            continue;
        }
        const CScript& prevPubKey = coin->second.out.scriptPubKey;
        const CAmount& amount = coin->second.out.nValue;

        // Starting from the input's present contents keeps signatures added by others, and if
        // signing is skipped below the same scripts are written back.
        SignatureData sigdata = DataFromTransaction(mtx, i, coin->second.out);
        // Under SINGLE an input without a matching output is left alone.
        if (!fHashSingle || (i < mtx.vout.size())) {
            ProduceScriptSignature(*keystore, MutableTransactionSignatureCreator(&mtx, i, amount, nHashType), prevPubKey, sigdata);
        }

        ApplySignatureToInput(mtx.vin.at(i), sigdata);

        // A witness signature commits to the amount, so a stand-in amount cannot verify.
        if (amount == UNKNOWN_AMOUNT && !txin.scriptWitness.IsEmpty()) {
            input_errors[i] = "Missing amount";
            continue;
        }

        // Complete means the very scripts now in the input verified under the standard flags: a signature commits
        // to no input script, so the transaction before signing verifies them alike.
        if (sigdata.complete) {
            input_errors.erase(i);
            continue;
        }
        ScriptError serror = SCRIPT_ERR_OK;
        // Run for inputs that are not complete, mainly to learn the script error that the messages
        // below are chosen from.
        if (!VerifyScript(txin.scriptSig, prevPubKey, &txin.scriptWitness, STANDARD_VERIFY_FLAG_SET,
                          TransactionSignatureChecker(&txConst, i, amount), &serror)) {
            if (serror == SCRIPT_ERR_STACK_OPERATION) {
                input_errors[i] = "Unable to sign input, invalid stack size (possibly missing key)";
            } else if (serror == SCRIPT_ERR_NONZERO_FAILED_SIG) {
                input_errors[i] = "CHECK(MULTI)SIG failing with non-zero signature (possibly need more signatures)";
            } else {
                input_errors[i] = ScriptErrorText(serror);
            }
        } else {
            input_errors.erase(i);
        }
    }
    return input_errors.empty();
}

bool IsSolvable(const SigningProvider& provider, const DestinationAddr& script)
{
    if (script.IsMWEB()) {
        // An MWEB address is not solved through a script; the provider must hold the key whose ID
        // is the hash of the spend public key.
        const CKeyID spend_id(Hash160(script.GetMWEBAddress().GetSpendPubKey().vec()));
        return provider.HasKey(spend_id);
    }

    // Solvable means a dummy solution can be built and verifies under the
    // standard flags; it cannot fail to verify here since producing it ran
    // the same check.
    SignatureData sigs;
    // The dummy creator never asks for a private key, so this branch depends on the scripts and
    // public keys the provider knows, not on its ability to sign.
    if (ProduceScriptSignature(provider, g_dummy_signature_creator, script.GetScript(), sigs)) {
        Assert(VerifyScript(sigs.script_sig, script.GetScript(), &sigs.script_witness, STANDARD_VERIFY_FLAG_SET, g_dummy_checker));
        return true;
    }
    return false;
}

// Judges by script type alone and does not look for keys or the witness script. For P2SH the
// redeem script must be known, and it is its type that counts.
bool IsSegwitSpendable(const SigningProvider& provider, const CScript& script)
{
    std::vector<valtype> solutions;
    TxoutType whichtype = ClassifyScript(script, solutions);
    if (whichtype == TxoutType::SCRIPTHASH) {
        CScript subscript;
        if (!provider.LookupScript(ScriptId(uint160(solutions[0])), subscript)) return false;
        whichtype = ClassifyScript(subscript, solutions);
    }
    return whichtype == TxoutType::WITNESS_V0_KEYHASH ||
           whichtype == TxoutType::WITNESS_V0_SCRIPTHASH ||
           whichtype == TxoutType::WITNESS_UNKNOWN;
}
