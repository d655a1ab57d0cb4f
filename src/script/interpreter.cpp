#include <script/interpreter.h>

#include <crypto/ripemd160.h>
#include <crypto/sha1.h>
#include <crypto/sha256.h>
#include <pubkey.h>
#include <script/script.h>
#include <uint256.h>
#include <util/check.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

const CHashWriter TAGGED_WRITER_LEAF = MakeTaggedHashWriter("TapLeaf");
const CHashWriter TAGGED_WRITER_BRANCH = MakeTaggedHashWriter("TapBranch");
const CHashWriter TAGGED_WRITER_TWEAK = MakeTaggedHashWriter("TapTweak");

namespace {

/** Sequence fields (relative lock times). */
constexpr uint32_t SEQUENCE_FINAL_VALUE = 0xffffffff;
constexpr uint32_t SEQUENCE_DISABLE_FLAG = (1U << 31);
constexpr uint32_t SEQUENCE_TYPE_FLAG = (1U << 22);
constexpr uint32_t SEQUENCE_VALUE_MASK = 0x0000ffff;

inline bool set_success(ScriptError* ret)
{
    if (ret) *ret = SCRIPT_ERR_OK;
    return true;
}

inline bool set_error(ScriptError* ret, const ScriptError serror)
{
    if (ret) *ret = serror;
    return false;
}

bool IsCompressedOrUncompressedPubKey(const valtype& vchPubKey)
{
    if (vchPubKey.size() < 33) {
        //  Non-canonical public key: too short
        return false;
    }
    if (vchPubKey[0] == 0x04) {
        if (vchPubKey.size() != 65) {
            //  Non-canonical public key: invalid length for uncompressed key
            return false;
        }
    } else if (vchPubKey[0] == 0x02 || vchPubKey[0] == 0x03) {
        if (vchPubKey.size() != 33) {
            //  Non-canonical public key: invalid length for compressed key
            return false;
        }
    } else {
        //  Non-canonical public key: neither compressed nor uncompressed
        return false;
    }
    return true;
}

bool IsCompressedPubKey(const valtype& vchPubKey)
{
    if (vchPubKey.size() != 33) return false;
    return vchPubKey[0] == 0x02 || vchPubKey[0] == 0x03;
}

bool IsLowDERSignature(const valtype& vchSig, ScriptError* serror)
{
    if (!IsStrictDerSignature(vchSig)) {
        return set_error(serror, SCRIPT_ERR_SIG_NOT_DER);
    }
    // The hash type byte is not part of the DER signature.
    std::vector<unsigned char> vchSigCopy(vchSig.begin(), vchSig.begin() + vchSig.size() - 1);
    if (!CPubKey::CheckLowS(vchSigCopy)) {
        return set_error(serror, SCRIPT_ERR_SIG_HIGH_S);
    }
    return true;
}

bool IsDefinedHashtypeSignature(const valtype& vchSig)
{
    if (vchSig.size() == 0) return false;
    unsigned char nHashType = vchSig[vchSig.size() - 1] & (~(SIGHASH_ANYONECANPAY));
    if (nHashType < SIGHASH_ALL || nHashType > SIGHASH_SINGLE) return false;
    return true;
}

/** State of nested IF blocks as two integers: the depth and the position of
 * the outermost block whose current branch is not executed. */
class ConditionState
{
private:
    static constexpr uint32_t NO_FALSE = std::numeric_limits<uint32_t>::max();
    uint32_t m_stack_size = 0;
    uint32_t m_first_false_pos = NO_FALSE;

public:
    bool empty() const { return m_stack_size == 0; }
    bool all_true() const { return m_first_false_pos == NO_FALSE; }
    void push_back(bool f)
    {
        if (m_first_false_pos == NO_FALSE && !f) {
            m_first_false_pos = m_stack_size;
        }
        ++m_stack_size;
    }
    void pop_back()
    {
        Assert(m_stack_size > 0);
        --m_stack_size;
        if (m_first_false_pos == m_stack_size) {
            m_first_false_pos = NO_FALSE;
        }
    }
    void toggle_top()
    {
        Assert(m_stack_size > 0);
        if (m_first_false_pos == NO_FALSE) {
            m_first_false_pos = m_stack_size - 1;
        } else if (m_first_false_pos == m_stack_size - 1) {
            m_first_false_pos = NO_FALSE;
        } else {
            // An outer block is already off; this one stays off.
        }
    }
};

#define stacktop(i) (stack.at(stack.size() + (i)))
#define altstacktop(i) (altstack.at(altstack.size() + (i)))

const valtype& ValFalse()
{
    static const valtype v(0);
    return v;
}
const valtype& ValTrue()
{
    static const valtype v(1, 1);
    return v;
}
const CScriptNum& BnZero()
{
    static const CScriptNum n(0);
    return n;
}
const CScriptNum& BnOne()
{
    static const CScriptNum n(1);
    return n;
}

} // namespace

bool IsTrueValue(const valtype& vch)
{
    for (unsigned int i = 0; i < vch.size(); i++) {
        if (vch[i] != 0) {
            // Can be negative zero
            if (i == vch.size() - 1 && vch[i] == 0x80) return false;
            return true;
        }
    }
    return false;
}

void popstack(std::vector<valtype>& stack)
{
    if (stack.empty()) throw std::runtime_error("popstack(): stack empty");
    stack.pop_back();
}

bool IsStrictDerSignature(const std::vector<unsigned char>& sig)
{
    // Format: 0x30 [total-length] 0x02 [R-length] [R] 0x02 [S-length] [S] [sighash]
    // * total-length: 1-byte length descriptor of everything that follows,
    //   excluding the sighash byte.
    // * R-length, S-length: 1-byte length descriptors.
    // * R, S: arbitrary-length big-endian encoded integers, minimally encoded
    //   and not negative.
    // * sighash: 1-byte value indicating what data is hashed (not part of the DER
    //   signature)

    // Minimum and maximum size constraints.
    if (sig.size() < 9) return false;
    if (sig.size() > 73) return false;

    // A signature is of type 0x30 (compound).
    if (sig[0] != 0x30) return false;

    // Make sure the length covers the entire signature.
    if (sig[1] != sig.size() - 3) return false;

    // Extract the length of the R element.
    unsigned int lenR = sig[3];

    // Make sure the length of the S element is still inside the signature.
    if (5 + lenR >= sig.size()) return false;

    // Extract the length of the S element.
    unsigned int lenS = sig[5 + lenR];

    // Verify that the length of the signature matches the sum of the length
    // of the elements.
    if ((size_t)(lenR + lenS + 7) != sig.size()) return false;

    // Check whether the R element is an integer.
    if (sig[2] != 0x02) return false;

    // Zero-length integers are not allowed for R.
    if (lenR == 0) return false;

    // Negative numbers are not allowed for R.
    if (sig[4] & 0x80) return false;

    // Null bytes at the start of R are not allowed, unless R would
    // otherwise be interpreted as a negative number.
    if (lenR > 1 && (sig[4] == 0x00) && !(sig[5] & 0x80)) return false;

    // Check whether the S element is an integer.
    if (sig[lenR + 4] != 0x02) return false;

    // Zero-length integers are not allowed for S.
    if (lenS == 0) return false;

    // Negative numbers are not allowed for S.
    if (sig[lenR + 6] & 0x80) return false;

    // Null bytes at the start of S are not allowed, unless S would otherwise be
    // interpreted as a negative number.
    if (lenS > 1 && (sig[lenR + 6] == 0x00) && !(sig[lenR + 7] & 0x80)) return false;

    return true;
}

bool CheckSigEncoding(const std::vector<unsigned char>& vchSig, unsigned int flags, ScriptError* serror)
{
    // Empty signature. Not strictly DER encoded, but allowed to provide a
    // compact way to provide an invalid signature for use with CHECK(MULTI)SIG
    if (vchSig.size() == 0) {
        return true;
    }
    if ((flags & (SCRIPT_VERIFY_DER_SIGNATURES | SCRIPT_VERIFY_LOW_S_SIGNATURES | SCRIPT_VERIFY_STRICT_ENCODING)) != 0 && !IsStrictDerSignature(vchSig)) {
        return set_error(serror, SCRIPT_ERR_SIG_NOT_DER);
    } else if ((flags & SCRIPT_VERIFY_LOW_S_SIGNATURES) != 0 && !IsLowDERSignature(vchSig, serror)) {
        // serror is set
        return false;
    } else if ((flags & SCRIPT_VERIFY_STRICT_ENCODING) != 0 && !IsDefinedHashtypeSignature(vchSig)) {
        return set_error(serror, SCRIPT_ERR_SIG_HASH_TYPE);
    }
    return true;
}

bool CheckKeyEncoding(const std::vector<unsigned char>& vchPubKey, unsigned int flags, SigVersion sigversion, ScriptError* serror)
{
    if ((flags & SCRIPT_VERIFY_STRICT_ENCODING) != 0 && !IsCompressedOrUncompressedPubKey(vchPubKey)) {
        return set_error(serror, SCRIPT_ERR_PUBKEY_FORMAT);
    }
    // Only compressed keys are accepted in segwit
    if ((flags & SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS) != 0 && sigversion == SigVersion::WITNESS_V0 && !IsCompressedPubKey(vchPubKey)) {
        return set_error(serror, SCRIPT_ERR_WITNESS_UNCOMPRESSED_KEY);
    }
    return true;
}

int RemoveScriptPattern(CScript& script, const CScript& b)
{
    int nFound = 0;
    if (b.empty()) return nFound;
    CScript result;
    CScript::const_iterator pc = script.begin(), pc2 = script.begin(), end = script.end();
    opcodetype opcode;
    do {
        result.insert(result.end(), pc2, pc);
        while (static_cast<size_t>(end - pc) >= b.size() && std::equal(b.begin(), b.end(), pc)) {
            pc = pc + b.size();
            ++nFound;
        }
        pc2 = pc;
    } while (script.GetOp(pc, opcode));

    if (nFound > 0) {
        result.insert(result.end(), pc2, end);
        script = std::move(result);
    }
    return nFound;
}

bool EvalChecksigPreTapscript(const valtype& vchSig, const valtype& vchPubKey, CScript::const_iterator pbegincodehash, CScript::const_iterator pend, unsigned int flags, const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* serror, bool& fSuccess)
{
    Assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0);

    // Subset of script starting at the most recent codeseparator
    CScript scriptCode(pbegincodehash, pend);

    // Drop the signature in pre-segwit scripts but not segwit scripts
    if (sigversion == SigVersion::BASE) {
        CScript sigpush;
        sigpush.AppendPushData(vchSig);
        int found = RemoveScriptPattern(scriptCode, sigpush);
        if (found > 0 && (flags & SCRIPT_VERIFY_CONSTANT_SCRIPTCODE)) {
            return set_error(serror, SCRIPT_ERR_SIG_IN_SCRIPTCODE);
        }
    }

    if (!CheckSigEncoding(vchSig, flags, serror) || !CheckKeyEncoding(vchPubKey, flags, sigversion, serror)) {
        // serror is set
        return false;
    }
    fSuccess = checker.CheckECDSASig(vchSig, vchPubKey, scriptCode, sigversion);

    if (!fSuccess && (flags & SCRIPT_VERIFY_EMPTY_FAILED_SIGS) && vchSig.size()) {
        return set_error(serror, SCRIPT_ERR_NONZERO_FAILED_SIG);
    }

    return true;
}

bool EvalChecksigTapscript(const valtype& sig, const valtype& pubkey, ScriptExecutionData& execdata, unsigned int flags, const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* serror, bool& success)
{
    Assert(sigversion == SigVersion::TAPSCRIPT);

    // The order of the checks below is consensus: key versions come before
    // the other rules.
    success = !sig.empty();
    if (success) {
        // Implement the sigops/witnesssize ratio test.
        // Passing with an upgradable public key version is also counted.
        Assert(execdata.m_validation_weight_left_init);
        execdata.m_validation_weight_left -= TAPSCRIPT_SIGOP_WEIGHT;
        if (execdata.m_validation_weight_left < 0) {
            return set_error(serror, SCRIPT_ERR_TAPSCRIPT_SIG_WEIGHT);
        }
    }
    if (pubkey.size() == 0) {
        return set_error(serror, SCRIPT_ERR_PUBKEY_FORMAT);
    } else if (pubkey.size() == 32) {
        if (success && !checker.CheckSchnorrSignature(sig, pubkey, sigversion, execdata, serror)) {
            return false; // serror is set
        }
    } else {
        // New public key version softforks are defined as public keys of
        // size different from 32 bytes.
        if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_PUBKEY_VERSION) {
            return set_error(serror, SCRIPT_ERR_UPGRADABLE_PUBKEY_VERSION);
        }
    }

    return true;
}

namespace {

/** Dispatch to the pre-tapscript or tapscript single-signature step. */
bool EvalChecksig(const valtype& sig, const valtype& pubkey, CScript::const_iterator pbegincodehash, CScript::const_iterator pend, ScriptExecutionData& execdata, unsigned int flags, const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* serror, bool& success)
{
    switch (sigversion) {
    case SigVersion::BASE:
    case SigVersion::WITNESS_V0:
        return EvalChecksigPreTapscript(sig, pubkey, pbegincodehash, pend, flags, checker, sigversion, serror, success);
    case SigVersion::TAPSCRIPT:
        return EvalChecksigTapscript(sig, pubkey, execdata, flags, checker, sigversion, serror, success);
    case SigVersion::TAPROOT:
        // Key path spending in Taproot has no script, so this is unreachable.
        break;
    }
    Assert(false);
    return false;
}

template <typename Hasher, size_t N>
valtype DigestOf(const valtype& in)
{
    valtype out(N);
    Hasher h;
    h.Write(in.data(), in.size());
    h.Finish(out.data());
    return out;
}

valtype Hash160Of(const valtype& in)
{
    unsigned char sha[32];
    CDigestSHA256().Write(in.data(), in.size()).Finish(sha);
    valtype out(20);
    CDigestRIPEMD160().Write(sha, 32).Finish(out.data());
    return out;
}

valtype Hash256Of(const valtype& in)
{
    unsigned char sha[32];
    CDigestSHA256().Write(in.data(), in.size()).Finish(sha);
    valtype out(32);
    CDigestSHA256().Write(sha, 32).Finish(out.data());
    return out;
}

} // namespace

bool EvalScript(std::vector<std::vector<unsigned char>>& stack, const CScript& script, unsigned int flags, const BaseSignatureChecker& checker, SigVersion sigversion, ScriptExecutionData& execdata, ScriptError* serror)
{
    // sigversion cannot be TAPROOT here, as it admits no script execution.
    Assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0 || sigversion == SigVersion::TAPSCRIPT);

    CScript::const_iterator pc = script.begin();
    CScript::const_iterator pend = script.end();
    CScript::const_iterator pbegincodehash = script.begin();
    opcodetype opcode;
    valtype vchPushValue;
    ConditionState vfExec;
    std::vector<valtype> altstack;
    if ((sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0) && script.size() > (size_t)MAX_SCRIPT_BYTES) {
        return set_error(serror, SCRIPT_ERR_SCRIPT_TOO_BIG);
    }
    set_error(serror, SCRIPT_ERR_UNKNOWN);
    int nOpCount = 0;
    bool fRequireMinimal = (flags & SCRIPT_VERIFY_MINIMAL_PUSHES) != 0;
    uint32_t opcode_pos = 0;
    execdata.m_codeseparator_pos = 0xFFFFFFFFUL;
    execdata.m_codeseparator_pos_init = true;

    try {
        for (; pc < pend; ++opcode_pos) {
            bool fExec = vfExec.all_true();

            //
            // Read instruction
            //
            if (!script.GetOp(pc, opcode, vchPushValue)) {
                return set_error(serror, SCRIPT_ERR_BAD_OPCODE);
            }
            if (vchPushValue.size() > MAX_ELEMENT_SIZE) {
                return set_error(serror, SCRIPT_ERR_PUSH_SIZE_LIMIT);
            }

            if (sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0) {
                // Note how OP_RESERVED does not count towards the opcode limit.
                if (opcode > OP_16 && ++nOpCount > MAX_SCRIPT_OPS) {
                    return set_error(serror, SCRIPT_ERR_OP_LIMIT);
                }
            }

            if (opcode == OP_CAT ||
                opcode == OP_SUBSTR ||
                opcode == OP_LEFT ||
                opcode == OP_RIGHT ||
                opcode == OP_INVERT ||
                opcode == OP_AND ||
                opcode == OP_OR ||
                opcode == OP_XOR ||
                opcode == OP_2MUL ||
                opcode == OP_2DIV ||
                opcode == OP_MUL ||
                opcode == OP_DIV ||
                opcode == OP_MOD ||
                opcode == OP_LSHIFT ||
                opcode == OP_RSHIFT) {
                return set_error(serror, SCRIPT_ERR_DISABLED_OPCODE); // Disabled opcodes (CVE-2010-5137).
            }

            // With SCRIPT_VERIFY_CONSTANT_SCRIPTCODE, OP_CODESEPARATOR in non-segwit script is rejected even in an unexecuted branch
            if (opcode == OP_CODESEPARATOR && sigversion == SigVersion::BASE && (flags & SCRIPT_VERIFY_CONSTANT_SCRIPTCODE)) {
                return set_error(serror, SCRIPT_ERR_LEGACY_CODESEPARATOR);
            }

            if (fExec && 0 <= opcode && opcode <= OP_PUSHDATA4) {
                if (fRequireMinimal && !IsMinimalPush(vchPushValue, opcode)) {
                    return set_error(serror, SCRIPT_ERR_NON_MINIMAL_PUSH);
                }
                stack.push_back(vchPushValue);
            } else if (fExec || (OP_IF <= opcode && opcode <= OP_ENDIF)) {
                switch (opcode) {
                //
                // Push value
                //
                case OP_1NEGATE:
                case OP_1:
                case OP_2:
                case OP_3:
                case OP_4:
                case OP_5:
                case OP_6:
                case OP_7:
                case OP_8:
                case OP_9:
                case OP_10:
                case OP_11:
                case OP_12:
                case OP_13:
                case OP_14:
                case OP_15:
                case OP_16: {
                    // ( -- value)
                    CScriptNum bn((int)opcode - (int)(OP_1 - 1));
                    stack.push_back(bn.ToBytes());
                    // The result of these opcodes should always be the minimal way to push the data
                    // they push, so no need for a IsMinimalPush here.
                } break;

                //
                // Control
                //
                case OP_NOP:
                    break;

                case OP_CHECKLOCKTIMEVERIFY: {
                    if (!(flags & SCRIPT_VERIFY_ABSOLUTE_LOCKTIME)) {
                        // not enabled; a no-op
                        break;
                    }

                    if (stack.size() < 1) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }

                    // Lock times need 5-byte operands: 4-byte arithmetic
                    // would stop at 2^31-1 (year 2038).
                    const CScriptNum nLockTime(stacktop(-1), fRequireMinimal, 5);

                    if (nLockTime < 0) {
                        return set_error(serror, SCRIPT_ERR_NEGATIVE_LOCKTIME);
                    }

                    if (!checker.CheckAbsoluteLockTime(nLockTime)) {
                        return set_error(serror, SCRIPT_ERR_LOCKTIME_NOT_SATISFIED);
                    }

                    break;
                }

                case OP_CHECKSEQUENCEVERIFY: {
                    if (!(flags & SCRIPT_VERIFY_RELATIVE_LOCKTIME)) {
                        // not enabled; a no-op
                        break;
                    }

                    if (stack.size() < 1) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }

                    // nSequence, like nLockTime, is a 32-bit unsigned integer
                    // field; the operand is read with 5 bytes like CLTV's.
                    const CScriptNum nSequence(stacktop(-1), fRequireMinimal, 5);

                    if (nSequence < 0) {
                        return set_error(serror, SCRIPT_ERR_NEGATIVE_LOCKTIME);
                    }

                    // The disable flag turns the opcode into a no-op.
                    if ((nSequence & SEQUENCE_DISABLE_FLAG) != 0) {
                        break;
                    }

                    if (!checker.CheckRelativeLockTime(nSequence)) {
                        return set_error(serror, SCRIPT_ERR_LOCKTIME_NOT_SATISFIED);
                    }

                    break;
                }

                case OP_NOP1:
                case OP_NOP4:
                case OP_NOP5:
                case OP_NOP6:
                case OP_NOP7:
                case OP_NOP8:
                case OP_NOP9:
                case OP_NOP10: {
                    if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS) {
                        return set_error(serror, SCRIPT_ERR_UPGRADABLE_NOP);
                    }
                } break;

                case OP_IF:
                case OP_NOTIF: {
                    // <expression> if [statements] [else [statements]] endif
                    bool fValue = false;
                    if (fExec) {
                        if (stack.size() < 1) {
                            return set_error(serror, SCRIPT_ERR_BAD_IF_CONSTRUCTION);
                        }
                        valtype& vch = stacktop(-1);
                        // Tapscript requires minimal IF/NOTIF inputs as a consensus rule.
                        if (sigversion == SigVersion::TAPSCRIPT) {
                            // The input argument to the OP_IF and OP_NOTIF opcodes must be either
                            // exactly 0 (the empty vector) or exactly 1 (the one-byte vector with value 1).
                            if (vch.size() > 1 || (vch.size() == 1 && vch[0] != 1)) {
                                return set_error(serror, SCRIPT_ERR_TAPSCRIPT_NON_MINIMAL_IF);
                            }
                        }
                        // Under witness v0 rules it is only a policy rule, enabled through SCRIPT_VERIFY_MINIMAL_IF.
                        if (sigversion == SigVersion::WITNESS_V0 && (flags & SCRIPT_VERIFY_MINIMAL_IF)) {
                            if (vch.size() > 1) {
                                return set_error(serror, SCRIPT_ERR_NON_MINIMAL_IF);
                            }
                            if (vch.size() == 1 && vch[0] != 1) {
                                return set_error(serror, SCRIPT_ERR_NON_MINIMAL_IF);
                            }
                        }
                        fValue = IsTrueValue(vch);
                        if (opcode == OP_NOTIF) {
                            fValue = !fValue;
                        }
                        popstack(stack);
                    }
                    vfExec.push_back(fValue);
                } break;

                case OP_ELSE: {
                    if (vfExec.empty()) {
                        return set_error(serror, SCRIPT_ERR_BAD_IF_CONSTRUCTION);
                    }
                    vfExec.toggle_top();
                } break;

                case OP_ENDIF: {
                    if (vfExec.empty()) {
                        return set_error(serror, SCRIPT_ERR_BAD_IF_CONSTRUCTION);
                    }
                    vfExec.pop_back();
                } break;

                case OP_VERIFY: {
                    // (true -- ) or
                    // (false -- false) and return
                    if (stack.size() < 1) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    bool fValue = IsTrueValue(stacktop(-1));
                    if (fValue) {
                        popstack(stack);
                    } else {
                        return set_error(serror, SCRIPT_ERR_VERIFY_FAILED);
                    }
                } break;

                case OP_RETURN: {
                    return set_error(serror, SCRIPT_ERR_OP_RETURN);
                } break;

                //
                // Stack ops
                //
                case OP_TOALTSTACK: {
                    if (stack.size() < 1) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    altstack.push_back(stacktop(-1));
                    popstack(stack);
                } break;

                case OP_FROMALTSTACK: {
                    if (altstack.size() < 1) {
                        return set_error(serror, SCRIPT_ERR_ALTSTACK_OPERATION);
                    }
                    stack.push_back(altstacktop(-1));
                    popstack(altstack);
                } break;

                case OP_2DROP: {
                    // (x1 x2 -- )
                    if (stack.size() < 2) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    popstack(stack);
                    popstack(stack);
                } break;

                case OP_2DUP: {
                    // (x1 x2 -- x1 x2 x1 x2)
                    if (stack.size() < 2) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    valtype vch1 = stacktop(-2);
                    valtype vch2 = stacktop(-1);
                    stack.push_back(vch1);
                    stack.push_back(vch2);
                } break;

                case OP_3DUP: {
                    // (x1 x2 x3 -- x1 x2 x3 x1 x2 x3)
                    if (stack.size() < 3) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    valtype vch1 = stacktop(-3);
                    valtype vch2 = stacktop(-2);
                    valtype vch3 = stacktop(-1);
                    stack.push_back(vch1);
                    stack.push_back(vch2);
                    stack.push_back(vch3);
                } break;

                case OP_2OVER: {
                    // (x1 x2 x3 x4 -- x1 x2 x3 x4 x1 x2)
                    if (stack.size() < 4) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    valtype vch1 = stacktop(-4);
                    valtype vch2 = stacktop(-3);
                    stack.push_back(vch1);
                    stack.push_back(vch2);
                } break;

                case OP_2ROT: {
                    // (x1 x2 x3 x4 x5 x6 -- x3 x4 x5 x6 x1 x2)
                    if (stack.size() < 6) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    valtype vch1 = stacktop(-6);
                    valtype vch2 = stacktop(-5);
                    stack.erase(stack.end() - 6, stack.end() - 4);
                    stack.push_back(vch1);
                    stack.push_back(vch2);
                } break;

                case OP_2SWAP: {
                    // (x1 x2 x3 x4 -- x3 x4 x1 x2)
                    if (stack.size() < 4) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    swap(stacktop(-4), stacktop(-2));
                    swap(stacktop(-3), stacktop(-1));
                } break;

                case OP_IFDUP: {
                    // (x - 0 | x x)
                    if (stack.size() < 1) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    valtype vch = stacktop(-1);
                    if (IsTrueValue(vch)) {
                        stack.push_back(vch);
                    }
                } break;

                case OP_DEPTH: {
                    // -- stacksize
                    CScriptNum bn(static_cast<int64_t>(stack.size()));
                    stack.push_back(bn.ToBytes());
                } break;

                case OP_DROP: {
                    // (x -- )
                    if (stack.size() < 1) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    popstack(stack);
                } break;

                case OP_DUP: {
                    // (x -- x x)
                    if (stack.size() < 1) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    valtype vch = stacktop(-1);
                    stack.push_back(vch);
                } break;

                case OP_NIP: {
                    // (x1 x2 -- x2)
                    if (stack.size() < 2) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    stack.erase(stack.end() - 2);
                } break;

                case OP_OVER: {
                    // (x1 x2 -- x1 x2 x1)
                    if (stack.size() < 2) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    valtype vch = stacktop(-2);
                    stack.push_back(vch);
                } break;

                case OP_PICK:
                case OP_ROLL: {
                    // (xn ... x2 x1 x0 n - xn ... x2 x1 x0 xn)
                    // (xn ... x2 x1 x0 n - ... x2 x1 x0 xn)
                    if (stack.size() < 2) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    int n = CScriptNum(stacktop(-1), fRequireMinimal).GetInt32Clamped();
                    popstack(stack);
                    if (n < 0 || n >= (int)stack.size()) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    valtype vch = stacktop(-n - 1);
                    if (opcode == OP_ROLL) {
                        stack.erase(stack.end() - n - 1);
                    }
                    stack.push_back(vch);
                } break;

                case OP_ROT: {
                    // (x1 x2 x3 -- x2 x3 x1)
                    //  x2 x1 x3  after first swap
                    //  x2 x3 x1  after second swap
                    if (stack.size() < 3) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    swap(stacktop(-3), stacktop(-2));
                    swap(stacktop(-2), stacktop(-1));
                } break;

                case OP_SWAP: {
                    // (x1 x2 -- x2 x1)
                    if (stack.size() < 2) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    swap(stacktop(-2), stacktop(-1));
                } break;

                case OP_TUCK: {
                    // (x1 x2 -- x2 x1 x2)
                    if (stack.size() < 2) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    valtype vch = stacktop(-1);
                    stack.insert(stack.end() - 2, vch);
                } break;

                case OP_SIZE: {
                    // (in -- in size)
                    if (stack.size() < 1) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    CScriptNum bn(static_cast<int64_t>(stacktop(-1).size()));
                    stack.push_back(bn.ToBytes());
                } break;

                //
                // Bitwise logic
                //
                case OP_EQUAL:
                case OP_EQUALVERIFY:
                    // case OP_NOTEQUAL: // use OP_NUMNOTEQUAL
                    {
                        // (x1 x2 - bool)
                        if (stack.size() < 2) {
                            return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                        }
                        valtype& vch1 = stacktop(-2);
                        valtype& vch2 = stacktop(-1);
                        bool fEqual = (vch1 == vch2);
                        popstack(stack);
                        popstack(stack);
                        stack.push_back(fEqual ? ValTrue() : ValFalse());
                        if (opcode == OP_EQUALVERIFY) {
                            if (fEqual) {
                                popstack(stack);
                            } else {
                                return set_error(serror, SCRIPT_ERR_EQUALVERIFY_FAILED);
                            }
                        }
                    }
                    break;

                //
                // Numeric
                //
                case OP_1ADD:
                case OP_1SUB:
                case OP_NEGATE:
                case OP_ABS:
                case OP_NOT:
                case OP_0NOTEQUAL: {
                    // (in -- out)
                    if (stack.size() < 1) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    CScriptNum bn(stacktop(-1), fRequireMinimal);
                    switch (opcode) {
                    case OP_1ADD: bn += BnOne(); break;
                    case OP_1SUB: bn -= BnOne(); break;
                    case OP_NEGATE: bn = -bn; break;
                    case OP_ABS:
                        if (bn < BnZero()) bn = -bn;
                        break;
                    case OP_NOT: bn = (bn == BnZero()); break;
                    case OP_0NOTEQUAL: bn = (bn != BnZero()); break;
                    default: Assert(!"invalid opcode"); break;
                    }
                    popstack(stack);
                    stack.push_back(bn.ToBytes());
                } break;

                case OP_ADD:
                case OP_SUB:
                case OP_BOOLAND:
                case OP_BOOLOR:
                case OP_NUMEQUAL:
                case OP_NUMEQUALVERIFY:
                case OP_NUMNOTEQUAL:
                case OP_LESSTHAN:
                case OP_GREATERTHAN:
                case OP_LESSTHANOREQUAL:
                case OP_GREATERTHANOREQUAL:
                case OP_MIN:
                case OP_MAX: {
                    // (x1 x2 -- out)
                    if (stack.size() < 2) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    CScriptNum bn1(stacktop(-2), fRequireMinimal);
                    CScriptNum bn2(stacktop(-1), fRequireMinimal);
                    CScriptNum bn(0);
                    switch (opcode) {
                    case OP_ADD:
                        bn = bn1 + bn2;
                        break;

                    case OP_SUB:
                        bn = bn1 - bn2;
                        break;

                    case OP_BOOLAND: bn = (bn1 != BnZero() && bn2 != BnZero()); break;
                    case OP_BOOLOR: bn = (bn1 != BnZero() || bn2 != BnZero()); break;
                    case OP_NUMEQUAL: bn = (bn1 == bn2); break;
                    case OP_NUMEQUALVERIFY: bn = (bn1 == bn2); break;
                    case OP_NUMNOTEQUAL: bn = (bn1 != bn2); break;
                    case OP_LESSTHAN: bn = (bn1 < bn2); break;
                    case OP_GREATERTHAN: bn = (bn1 > bn2); break;
                    case OP_LESSTHANOREQUAL: bn = (bn1 <= bn2); break;
                    case OP_GREATERTHANOREQUAL: bn = (bn1 >= bn2); break;
                    case OP_MIN: bn = (bn1 < bn2 ? bn1 : bn2); break;
                    case OP_MAX: bn = (bn1 > bn2 ? bn1 : bn2); break;
                    default: Assert(!"invalid opcode"); break;
                    }
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(bn.ToBytes());

                    if (opcode == OP_NUMEQUALVERIFY) {
                        if (IsTrueValue(stacktop(-1))) {
                            popstack(stack);
                        } else {
                            return set_error(serror, SCRIPT_ERR_NUMEQUALVERIFY_FAILED);
                        }
                    }
                } break;

                case OP_WITHIN: {
                    // (x min max -- out)
                    if (stack.size() < 3) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    CScriptNum bn1(stacktop(-3), fRequireMinimal);
                    CScriptNum bn2(stacktop(-2), fRequireMinimal);
                    CScriptNum bn3(stacktop(-1), fRequireMinimal);
                    bool fValue = (bn2 <= bn1 && bn1 < bn3);
                    popstack(stack);
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(fValue ? ValTrue() : ValFalse());
                } break;

                //
                // Crypto
                //
                case OP_RIPEMD160:
                case OP_SHA1:
                case OP_SHA256:
                case OP_HASH160:
                case OP_HASH256: {
                    // (in -- hash)
                    if (stack.size() < 1) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    valtype& vch = stacktop(-1);
                    valtype vchHash;
                    if (opcode == OP_RIPEMD160) {
                        vchHash = DigestOf<CDigestRIPEMD160, 20>(vch);
                    } else if (opcode == OP_SHA1) {
                        vchHash = DigestOf<CDigestSHA1, 20>(vch);
                    } else if (opcode == OP_SHA256) {
                        vchHash = DigestOf<CDigestSHA256, 32>(vch);
                    } else if (opcode == OP_HASH160) {
                        vchHash = Hash160Of(vch);
                    } else {
                        vchHash = Hash256Of(vch);
                    }
                    popstack(stack);
                    stack.push_back(std::move(vchHash));
                } break;

                case OP_CODESEPARATOR: {
                    // Hash starts after the code separator
                    pbegincodehash = pc;
                    execdata.m_codeseparator_pos = opcode_pos;
                } break;

                case OP_CHECKSIG:
                case OP_CHECKSIGVERIFY: {
                    // (sig pubkey -- bool)
                    if (stack.size() < 2) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }

                    valtype& vchSig = stacktop(-2);
                    valtype& vchPubKey = stacktop(-1);

                    bool fSuccess = true;
                    if (!EvalChecksig(vchSig, vchPubKey, pbegincodehash, pend, execdata, flags, checker, sigversion, serror, fSuccess)) return false;
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(fSuccess ? ValTrue() : ValFalse());
                    if (opcode == OP_CHECKSIGVERIFY) {
                        if (fSuccess) {
                            popstack(stack);
                        } else {
                            return set_error(serror, SCRIPT_ERR_CHECKSIGVERIFY_FAILED);
                        }
                    }
                } break;

                case OP_CHECKSIGADD: {
                    // OP_CHECKSIGADD is only available in Tapscript
                    if (sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0) return set_error(serror, SCRIPT_ERR_BAD_OPCODE);

                    // (sig num pubkey -- num)
                    if (stack.size() < 3) return set_error(serror, SCRIPT_ERR_STACK_OPERATION);

                    const valtype& sig = stacktop(-3);
                    const CScriptNum num(stacktop(-2), fRequireMinimal);
                    const valtype& pubkey = stacktop(-1);

                    bool success = true;
                    if (!EvalChecksig(sig, pubkey, pbegincodehash, pend, execdata, flags, checker, sigversion, serror, success)) return false;
                    popstack(stack);
                    popstack(stack);
                    popstack(stack);
                    stack.push_back((num + (success ? 1 : 0)).ToBytes());
                } break;

                case OP_CHECKMULTISIG:
                case OP_CHECKMULTISIGVERIFY: {
                    if (sigversion == SigVersion::TAPSCRIPT) return set_error(serror, SCRIPT_ERR_TAPSCRIPT_CHECKMULTISIG);

                    // ([sig ...] num_of_signatures [pubkey ...] num_of_pubkeys -- bool)

                    int i = 1;
                    if ((int)stack.size() < i) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }

                    int nKeysCount = CScriptNum(stacktop(-i), fRequireMinimal).GetInt32Clamped();
                    if (nKeysCount < 0 || nKeysCount > MAX_MULTISIG_KEYS) {
                        return set_error(serror, SCRIPT_ERR_PUBKEY_COUNT);
                    }
                    nOpCount += nKeysCount;
                    if (nOpCount > MAX_SCRIPT_OPS) {
                        return set_error(serror, SCRIPT_ERR_OP_LIMIT);
                    }
                    int ikey = ++i;
                    // ikey2 is the position of last non-signature item in the stack. Top stack item = 1.
                    // With SCRIPT_VERIFY_EMPTY_FAILED_SIGS, this is used for cleanup if operation fails.
                    int ikey2 = nKeysCount + 2;
                    i += nKeysCount;
                    if ((int)stack.size() < i) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }

                    int nSigsCount = CScriptNum(stacktop(-i), fRequireMinimal).GetInt32Clamped();
                    if (nSigsCount < 0 || nSigsCount > nKeysCount) {
                        return set_error(serror, SCRIPT_ERR_SIG_COUNT);
                    }
                    int isig = ++i;
                    i += nSigsCount;
                    if ((int)stack.size() < i) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }

                    // Subset of script starting at the most recent codeseparator
                    CScript scriptCode(pbegincodehash, pend);

                    // Drop the signature in pre-segwit scripts but not segwit scripts
                    for (int k = 0; k < nSigsCount; k++) {
                        valtype& vchSig = stacktop(-isig - k);
                        if (sigversion == SigVersion::BASE) {
                            CScript sigpush;
                            sigpush.AppendPushData(vchSig);
                            int found = RemoveScriptPattern(scriptCode, sigpush);
                            if (found > 0 && (flags & SCRIPT_VERIFY_CONSTANT_SCRIPTCODE)) {
                                return set_error(serror, SCRIPT_ERR_SIG_IN_SCRIPTCODE);
                            }
                        }
                    }

                    bool fSuccess = true;
                    while (fSuccess && nSigsCount > 0) {
                        valtype& vchSig = stacktop(-isig);
                        valtype& vchPubKey = stacktop(-ikey);

                        // Note how this makes the exact order of pubkey/signature evaluation
                        // distinguishable by CHECKMULTISIG NOT if the STRICT_ENCODING flag is set.
                        // See the script_(in)valid tests for details.
                        if (!CheckSigEncoding(vchSig, flags, serror) || !CheckKeyEncoding(vchPubKey, flags, sigversion, serror)) {
                            // serror is set
                            return false;
                        }

                        // Check signature
                        bool fOk = checker.CheckECDSASig(vchSig, vchPubKey, scriptCode, sigversion);

                        if (fOk) {
                            isig++;
                            nSigsCount--;
                        }
                        ikey++;
                        nKeysCount--;

                        // If there are more signatures left than keys left,
                        // then too many signatures have failed. Exit early,
                        // without checking any further signatures.
                        if (nSigsCount > nKeysCount) fSuccess = false;
                    }

                    // Clean up stack of actual arguments
                    while (i-- > 1) {
                        // If the operation failed, we require that all signatures must be empty vector
                        if (!fSuccess && (flags & SCRIPT_VERIFY_EMPTY_FAILED_SIGS) && !ikey2 && stacktop(-1).size()) {
                            return set_error(serror, SCRIPT_ERR_NONZERO_FAILED_SIG);
                        }
                        if (ikey2 > 0) ikey2--;
                        popstack(stack);
                    }

                    // A bug causes CHECKMULTISIG to consume one extra argument
                    // whose contents were not checked in any way.
                    //
                    // Unfortunately this is a potential source of mutability,
                    // so optionally verify it is exactly equal to zero prior
                    // to removing it from the stack.
                    if (stack.size() < 1) {
                        return set_error(serror, SCRIPT_ERR_STACK_OPERATION);
                    }
                    if ((flags & SCRIPT_VERIFY_EMPTY_DUMMY) && stacktop(-1).size()) {
                        return set_error(serror, SCRIPT_ERR_NONZERO_DUMMY);
                    }
                    popstack(stack);

                    stack.push_back(fSuccess ? ValTrue() : ValFalse());

                    if (opcode == OP_CHECKMULTISIGVERIFY) {
                        if (fSuccess) {
                            popstack(stack);
                        } else {
                            return set_error(serror, SCRIPT_ERR_CHECKMULTISIGVERIFY_FAILED);
                        }
                    }
                } break;

                default:
                    return set_error(serror, SCRIPT_ERR_BAD_OPCODE);
                }
            }

            // Size limits
            if (stack.size() + altstack.size() > (size_t)MAX_STACK_ITEMS) {
                return set_error(serror, SCRIPT_ERR_STACK_SIZE_LIMIT);
            }
        }
    } catch (...) {
        return set_error(serror, SCRIPT_ERR_UNKNOWN);
    }

    if (!vfExec.empty()) {
        return set_error(serror, SCRIPT_ERR_BAD_IF_CONSTRUCTION);
    }

    return set_success(serror);
}

bool EvalScript(std::vector<std::vector<unsigned char>>& stack, const CScript& script, unsigned int flags, const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* serror)
{
    ScriptExecutionData execdata;
    return EvalScript(stack, script, flags, checker, sigversion, execdata, serror);
}

void WitnessStackSerializedSize(size_t& size, const std::vector<std::vector<unsigned char>>& stack)
{
    size += GetSizeOfCompactSize(stack.size());
    for (const auto& item : stack) {
        size += GetSizeOfCompactSize(item.size()) + item.size();
    }
}

//
// Checkers
//

template <class T>
bool GenericTransactionSignatureChecker<T>::VerifyECDSASig(const std::vector<unsigned char>& vchSig, const CPubKey& pubkey, const uint256& sighash) const
{
    return pubkey.Verify(sighash, vchSig);
}

template <class T>
bool GenericTransactionSignatureChecker<T>::VerifySchnorrSig(const std::vector<unsigned char>& sig, const XOnlyPubKey& pubkey, const uint256& sighash) const
{
    return pubkey.VerifySchnorr(sighash, sig);
}

template <class T>
bool GenericTransactionSignatureChecker<T>::CheckECDSASig(const std::vector<unsigned char>& vchSigIn, const std::vector<unsigned char>& vchPubKey, const CScript& scriptCode, SigVersion sigversion) const
{
    CPubKey pubkey(vchPubKey);
    if (!pubkey.IsValid()) return false;

    // Hash type is one byte tacked on to the end of the signature
    std::vector<unsigned char> vchSig(vchSigIn);
    if (vchSig.empty()) return false;
    int nHashType = vchSig.back();
    vchSig.pop_back();

    // Witness sighashes need the amount.
    uint256 sighash = SignatureHash(scriptCode, *txTo, nIn, nHashType, amount, sigversion, this->txdata);

    if (!VerifyECDSASig(vchSig, pubkey, sighash)) return false;

    return true;
}

template <class T>
bool GenericTransactionSignatureChecker<T>::CheckSchnorrSignature(const std::vector<unsigned char>& sig_in, const std::vector<unsigned char>& pubkey_in, SigVersion sigversion, ScriptExecutionData& execdata, ScriptError* serror) const
{
    Assert(sigversion == SigVersion::TAPROOT || sigversion == SigVersion::TAPSCRIPT);
    // Schnorr signatures have 32-byte public keys. The caller is responsible for enforcing this.
    Assert(pubkey_in.size() == 32);
    // Note that in Tapscript evaluation, empty signatures are treated specially (invalid signature that does not
    // abort script execution). This is implemented in EvalChecksigTapscript, which won't invoke
    // CheckSchnorrSignature in that case. In other contexts, they are invalid like every other signature with
    // size different from 64 or 65.
    if (sig_in.size() != 64 && sig_in.size() != 65) return set_error(serror, SCRIPT_ERR_SCHNORR_SIG_SIZE);

    std::vector<unsigned char> sig(sig_in);
    uint8_t hashtype = SIGHASH_DEFAULT;
    if (sig.size() == 65) {
        hashtype = sig.back();
        if (hashtype == SIGHASH_DEFAULT) return set_error(serror, SCRIPT_ERR_SCHNORR_HASH_TYPE);
        sig.pop_back();
    }
    // Without the transaction's taproot pieces and spent outputs no digest
    // can be made (signing or analysing with unknown spent outputs): the
    // signature fails rather than the process.
    if (!this->txdata || !this->txdata->m_bip341_taproot_ready || !this->txdata->m_spent_outputs_ready) {
        return set_error(serror, SCRIPT_ERR_SCHNORR_SIG);
    }
    uint256 sighash;
    if (!SignatureHashSchnorr(sighash, execdata, *txTo, nIn, hashtype, sigversion, *this->txdata)) {
        return set_error(serror, SCRIPT_ERR_SCHNORR_HASH_TYPE);
    }
    if (!VerifySchnorrSig(sig, XOnlyPubKey(pubkey_in), sighash)) return set_error(serror, SCRIPT_ERR_SCHNORR_SIG);
    return true;
}

template <class T>
bool GenericTransactionSignatureChecker<T>::CheckAbsoluteLockTime(const CScriptNum& nLockTime) const
{
    // There are two kinds of nLockTime: lock-by-blockheight
    // and lock-by-blocktime, distinguished by whether
    // nLockTime < LOCKTIME_THRESHOLD.
    //
    // We want to compare apples to apples, so fail the script
    // unless the type of nLockTime being tested is the same as
    // the nLockTime in the transaction.
    if (!(
            (txTo->nLockTime < LOCKTIME_THRESHOLD && nLockTime < LOCKTIME_THRESHOLD) ||
            (txTo->nLockTime >= LOCKTIME_THRESHOLD && nLockTime >= LOCKTIME_THRESHOLD))) {
        return false;
    }

    // Now that we know we're comparing apples-to-apples, the
    // comparison is a simple numeric one.
    if (nLockTime > (int64_t)txTo->nLockTime) return false;

    // Finally the nLockTime feature can be disabled in IsFinalTx()
    // and thus CHECKLOCKTIMEVERIFY bypassed if every txin has
    // been finalized by setting nSequence to maxint. The
    // transaction would be allowed into the blockchain, making
    // the opcode ineffective.
    //
    // Testing if this vin is not final is sufficient to
    // prevent this condition. Alternatively we could test all
    // inputs, but testing just this input minimizes the data
    // required to prove correct CHECKLOCKTIMEVERIFY execution.
    if (SEQUENCE_FINAL_VALUE == txTo->vin[nIn].nSequence) return false;

    return true;
}

template <class T>
bool GenericTransactionSignatureChecker<T>::CheckRelativeLockTime(const CScriptNum& nSequence) const
{
    // Relative lock times are supported by comparing the passed
    // in operand to the sequence number of the input.
    const int64_t txToSequence = (int64_t)txTo->vin[nIn].nSequence;

    // Fail if the transaction's version number is not set high
    // enough to trigger BIP 68 rules.
    if (static_cast<uint32_t>(txTo->nVersion) < 2) return false;

    // Sequence numbers with their most significant bit set are not
    // consensus constrained. Testing that the transaction's sequence
    // number do not have this bit set prevents using this property
    // to get around a CHECKSEQUENCEVERIFY check.
    if (txToSequence & SEQUENCE_DISABLE_FLAG) return false;

    // Mask off any bits that do not have consensus-enforced meaning
    // before doing the integer comparisons
    const uint32_t nLockTimeMask = SEQUENCE_TYPE_FLAG | SEQUENCE_VALUE_MASK;
    const int64_t txToSequenceMasked = txToSequence & nLockTimeMask;
    const CScriptNum nSequenceMasked = nSequence & nLockTimeMask;

    // There are two kinds of nSequence: lock-by-blockheight
    // and lock-by-blocktime, distinguished by whether
    // nSequenceMasked < SEQUENCE_TYPE_FLAG.
    //
    // We want to compare apples to apples, so fail the script
    // unless the type of nSequenceMasked being tested is the same as
    // the nSequenceMasked in the transaction.
    if (!(
            (txToSequenceMasked < SEQUENCE_TYPE_FLAG && nSequenceMasked < SEQUENCE_TYPE_FLAG) ||
            (txToSequenceMasked >= SEQUENCE_TYPE_FLAG && nSequenceMasked >= SEQUENCE_TYPE_FLAG))) {
        return false;
    }

    // Now that we know we're comparing apples-to-apples, the
    // comparison is a simple numeric one.
    if (nSequenceMasked > txToSequenceMasked) return false;

    return true;
}

// explicit instantiation
template class GenericTransactionSignatureChecker<CTransaction>;
template class GenericTransactionSignatureChecker<CMutableTransaction>;

//
// Verification
//

namespace {

uint256 ComputeTapbranchHash(const unsigned char* a, const unsigned char* b)
{
    CHashWriter ss = TAGGED_WRITER_BRANCH;
    ss.write(reinterpret_cast<const char*>(a), 32);
    ss.write(reinterpret_cast<const char*>(b), 32);
    return ss.GetSingleHash();
}

} // namespace

uint256 TapLeafHashOf(uint8_t leaf_version, const CScript& script)
{
    CHashWriter ss = TAGGED_WRITER_LEAF;
    ser_writedata8(ss, leaf_version);
    script.Serialize(ss);
    return ss.GetSingleHash();
}

bool CheckTaprootCommitment(const std::vector<unsigned char>& control, const std::vector<unsigned char>& program, const uint256& tapleaf_hash)
{
    Assert(control.size() >= CONTROL_BLOCK_BASE_SIZE);
    Assert(program.size() >= 32);
    //! The internal key (x-only, so no Y coordinate parity).
    const XOnlyPubKey p{Span<const unsigned char>(control.data() + 1, 32)};
    //! The output key (the program).
    const XOnlyPubKey q{Span<const unsigned char>(program.data(), 32)};
    // Compute the Merkle root from the leaf and the provided path.
    const int path_len = (control.size() - CONTROL_BLOCK_BASE_SIZE) / CONTROL_BLOCK_NODE_SIZE;
    uint256 k = tapleaf_hash;
    for (int i = 0; i < path_len; ++i) {
        const unsigned char* node = control.data() + CONTROL_BLOCK_BASE_SIZE + CONTROL_BLOCK_NODE_SIZE * i;
        if (std::memcmp(k.begin(), node, 32) < 0) {
            k = ComputeTapbranchHash(k.begin(), node);
        } else {
            k = ComputeTapbranchHash(node, k.begin());
        }
    }
    // The tweak commits to the internal key and the Merkle root.
    CHashWriter tw = TAGGED_WRITER_TWEAK;
    tw.write(reinterpret_cast<const char*>(control.data() + 1), 32);
    tw.write(reinterpret_cast<const char*>(k.begin()), 32);
    const uint256 tweak = tw.GetSingleHash();
    // Verify that the output pubkey matches the tweaked internal pubkey, after correcting for parity.
    return q.VerifyTweak(p, tweak, control[0] & 1);
}

bool RunWitnessScript(const std::vector<valtype>& elements, const CScript& exec_script, unsigned int flags, SigVersion sigversion, const BaseSignatureChecker& checker, ScriptExecutionData& execdata, ScriptError* serror)
{
    std::vector<valtype> stack{elements.begin(), elements.end()};

    if (sigversion == SigVersion::TAPSCRIPT) {
        // OP_SUCCESSx processing overrides everything, including stack element size limits
        CScript::const_iterator pc = exec_script.begin();
        while (pc < exec_script.end()) {
            opcodetype opcode;
            if (!exec_script.GetOp(pc, opcode)) {
                // Note how this condition would not be reached if an unknown OP_SUCCESSx was found
                return set_error(serror, SCRIPT_ERR_BAD_OPCODE);
            }
            // New opcodes will be listed here. May use a different sigversion to modify existing opcodes.
            if (IsSuccessOpcode(opcode)) {
                if (flags & SCRIPT_VERIFY_REJECT_OP_SUCCESS) {
                    return set_error(serror, SCRIPT_ERR_UPGRADABLE_OP_SUCCESS);
                }
                return set_success(serror);
            }
        }

        // Tapscript enforces initial stack size limits (altstack is empty here)
        if (stack.size() > (size_t)MAX_STACK_ITEMS) return set_error(serror, SCRIPT_ERR_STACK_SIZE_LIMIT);
    }

    // Disallow stack item size > MAX_ELEMENT_SIZE in witness stack
    for (const valtype& elem : stack) {
        if (elem.size() > MAX_ELEMENT_SIZE) return set_error(serror, SCRIPT_ERR_PUSH_SIZE_LIMIT);
    }

    // Run the script interpreter.
    if (!EvalScript(stack, exec_script, flags, checker, sigversion, execdata, serror)) return false;

    // Scripts inside witness implicitly require cleanstack behaviour
    if (stack.size() != 1) return set_error(serror, SCRIPT_ERR_UNCLEAN_STACK);
    if (!IsTrueValue(stack.back())) return set_error(serror, SCRIPT_ERR_FALSE_RESULT);
    return true;
}

bool CheckWitnessProgram(const CScriptWitness& witness, int witversion, const std::vector<unsigned char>& program, unsigned int flags, const BaseSignatureChecker& checker, ScriptError* serror, bool is_p2sh)
{
    CScript exec_script; //!< Actually executed script (last stack item in P2WSH; implied P2PKH script in P2WPKH; leaf script in P2TR)
    std::vector<valtype> stack{witness.stack.begin(), witness.stack.end()};
    ScriptExecutionData execdata;

    if (witversion == 0) {
        if (program.size() == WITNESS_V0_SCRIPTHASH_SIZE) {
            // BIP141 P2WSH: 32-byte witness v0 program (which encodes SHA256(script))
            if (stack.size() == 0) {
                return set_error(serror, SCRIPT_ERR_WITNESS_EMPTY);
            }
            const valtype& script_bytes = stack.back();
            exec_script = CScript(script_bytes.begin(), script_bytes.end());
            uint256 hash_exec_script;
            CDigestSHA256().Write(exec_script.data(), exec_script.size()).Finish(hash_exec_script.begin());
            if (memcmp(hash_exec_script.begin(), program.data(), 32)) {
                return set_error(serror, SCRIPT_ERR_WITNESS_HASH_MISMATCH);
            }
            stack.pop_back();
            return RunWitnessScript(stack, exec_script, flags, SigVersion::WITNESS_V0, checker, execdata, serror);
        } else if (program.size() == WITNESS_V0_KEYHASH_SIZE) {
            // BIP141 P2WPKH: 20-byte witness v0 program (which encodes Hash160(pubkey))
            if (stack.size() != 2) {
                return set_error(serror, SCRIPT_ERR_WITNESS_HASH_MISMATCH); // 2 items in witness
            }
            exec_script << OP_DUP << OP_HASH160 << program << OP_EQUALVERIFY << OP_CHECKSIG;
            return RunWitnessScript(stack, exec_script, flags, SigVersion::WITNESS_V0, checker, execdata, serror);
        } else {
            return set_error(serror, SCRIPT_ERR_WITNESS_PROGRAM_LENGTH);
        }
    } else if (witversion == 1 && program.size() == WITNESS_V1_TAPROOT_SIZE && !is_p2sh) {
        // BIP341 Taproot: 32-byte non-P2SH witness v1 program (which encodes a P2C-tweaked pubkey)
        if (!(flags & SCRIPT_VERIFY_TAPROOT)) return set_success(serror);
        if (stack.size() == 0) return set_error(serror, SCRIPT_ERR_WITNESS_EMPTY);
        if (stack.size() >= 2 && !stack.back().empty() && stack.back()[0] == TAPROOT_ANNEX_TAG) {
            // Drop annex (this is non-standard; see IsWitnessStandard)
            const valtype& annex = stack.back();
            CHashWriter ss(STREAM_TYPE_HASH, 0);
            PutCompactSize(ss, annex.size());
            ss.write(reinterpret_cast<const char*>(annex.data()), annex.size());
            execdata.m_annex_hash = ss.GetSingleHash();
            execdata.m_annex_present = true;
            stack.pop_back();
        } else {
            execdata.m_annex_present = false;
        }
        execdata.m_annex_init = true;
        if (stack.size() == 1) {
            // Key path spending (stack size is 1 after removing optional annex)
            if (!checker.CheckSchnorrSignature(stack.front(), program, SigVersion::TAPROOT, execdata, serror)) {
                return false; // serror is set
            }
            return set_success(serror);
        } else {
            // Script path spending (stack size is >1 after removing optional annex)
            const valtype& control = stack.back();
            const valtype& script_bytes = stack[stack.size() - 2];
            exec_script = CScript(script_bytes.begin(), script_bytes.end());
            if (control.size() < CONTROL_BLOCK_BASE_SIZE || control.size() > CONTROL_BLOCK_MAX_SIZE || ((control.size() - CONTROL_BLOCK_BASE_SIZE) % CONTROL_BLOCK_NODE_SIZE) != 0) {
                return set_error(serror, SCRIPT_ERR_TAPROOT_CONTROL_SIZE);
            }
            execdata.m_tapleaf_hash = TapLeafHashOf(control[0] & TAPROOT_LEAF_VERSION_MASK, exec_script);
            if (!CheckTaprootCommitment(control, program, execdata.m_tapleaf_hash)) {
                return set_error(serror, SCRIPT_ERR_WITNESS_HASH_MISMATCH);
            }
            execdata.m_tapleaf_hash_init = true;
            if ((control[0] & TAPROOT_LEAF_VERSION_MASK) == TAPSCRIPT_LEAF_VERSION) {
                // Tapscript (leaf version 0xc0)
                size_t witness_size = 0;
                WitnessStackSerializedSize(witness_size, witness.stack);
                execdata.m_validation_weight_left = static_cast<int64_t>(witness_size) + TAPSCRIPT_WEIGHT_OFFSET;
                execdata.m_validation_weight_left_init = true;
                stack.pop_back();
                stack.pop_back();
                return RunWitnessScript(stack, exec_script, flags, SigVersion::TAPSCRIPT, checker, execdata, serror);
            }
            if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_TAPROOT_VERSION) {
                return set_error(serror, SCRIPT_ERR_UPGRADABLE_TAPROOT_VERSION);
            }
            return set_success(serror);
        }
    } else {
        if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS) {
            return set_error(serror, SCRIPT_ERR_UPGRADABLE_WITNESS_VERSION);
        }
        // Other version/size/p2sh combinations return true for future softfork compatibility
        return true;
    }
    // There is intentionally no return statement here, to be able to use "control reaches end of non-void function" warnings to detect gaps in the logic above.
}

bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CScriptWitness* witness, unsigned int flags, const BaseSignatureChecker& checker, ScriptError* serror)
{
    static const CScriptWitness emptyWitness;
    if (witness == nullptr) {
        witness = &emptyWitness;
    }
    bool hadWitness = false;

    set_error(serror, SCRIPT_ERR_UNKNOWN);

    if ((flags & SCRIPT_VERIFY_PUSH_ONLY_SCRIPTSIG) != 0 && !scriptSig.IsOnlyPushes()) {
        return set_error(serror, SCRIPT_ERR_SIG_NOT_PUSH_ONLY);
    }

    // scriptSig and scriptPubKey must be evaluated sequentially on the same stack
    // rather than being simply concatenated (see CVE-2010-5141)
    std::vector<std::vector<unsigned char>> stack, stackCopy;
    if (!EvalScript(stack, scriptSig, flags, checker, SigVersion::BASE, serror)) {
        // serror is set
        return false;
    }
    if (flags & SCRIPT_VERIFY_P2SH) {
        stackCopy = stack;
    }
    if (!EvalScript(stack, scriptPubKey, flags, checker, SigVersion::BASE, serror)) {
        // serror is set
        return false;
    }
    if (stack.empty()) {
        return set_error(serror, SCRIPT_ERR_FALSE_RESULT);
    }
    if (IsTrueValue(stack.back()) == false) {
        return set_error(serror, SCRIPT_ERR_FALSE_RESULT);
    }

    // Bare witness programs
    int witnessversion;
    std::vector<unsigned char> witnessprogram;
    if (flags & SCRIPT_VERIFY_WITNESS) {
        if (scriptPubKey.ParseWitnessProgram(witnessversion, witnessprogram)) {
            hadWitness = true;
            if (scriptSig.size() != 0) {
                // The scriptSig must be _exactly_ CScript(), otherwise we reintroduce malleability.
                return set_error(serror, SCRIPT_ERR_WITNESS_NONEMPTY_SCRIPTSIG);
            }
            if (!CheckWitnessProgram(*witness, witnessversion, witnessprogram, flags, checker, serror, /*is_p2sh=*/false)) {
                return false;
            }
            // Bypass the cleanstack check at the end. The actual stack is obviously not clean
            // for witness programs.
            stack.resize(1);
        }
    }

    // Additional validation for spend-to-script-hash transactions:
    if ((flags & SCRIPT_VERIFY_P2SH) && scriptPubKey.IsP2SHScript()) {
        // scriptSig must be literals-only or validation fails
        if (!scriptSig.IsOnlyPushes()) {
            return set_error(serror, SCRIPT_ERR_SIG_NOT_PUSH_ONLY);
        }

        // Restore stack.
        swap(stack, stackCopy);

        // stack cannot be empty here, because if it was the
        // P2SH  HASH <> EQUAL  scriptPubKey would be evaluated with
        // an empty stack and the EvalScript above would return false.
        Assert(!stack.empty());

        const valtype& pubKeySerialized = stack.back();
        CScript pubKey2(pubKeySerialized.begin(), pubKeySerialized.end());
        popstack(stack);

        if (!EvalScript(stack, pubKey2, flags, checker, SigVersion::BASE, serror)) {
            // serror is set
            return false;
        }
        if (stack.empty()) {
            return set_error(serror, SCRIPT_ERR_FALSE_RESULT);
        }
        if (!IsTrueValue(stack.back())) {
            return set_error(serror, SCRIPT_ERR_FALSE_RESULT);
        }

        // P2SH witness program
        if (flags & SCRIPT_VERIFY_WITNESS) {
            if (pubKey2.ParseWitnessProgram(witnessversion, witnessprogram)) {
                hadWitness = true;
                CScript redeemPush;
                redeemPush.AppendPushData(std::vector<unsigned char>(pubKey2.begin(), pubKey2.end()));
                if (scriptSig != redeemPush) {
                    // The scriptSig must be _exactly_ a single push of the redeemScript. Otherwise we
                    // reintroduce malleability.
                    return set_error(serror, SCRIPT_ERR_WITNESS_P2SH_SCRIPTSIG);
                }
                if (!CheckWitnessProgram(*witness, witnessversion, witnessprogram, flags, checker, serror, /*is_p2sh=*/true)) {
                    return false;
                }
                // Bypass the cleanstack check at the end. The actual stack is obviously not clean
                // for witness programs.
                stack.resize(1);
            }
        }
    }

    // The CLEANSTACK check is only performed after potential P2SH evaluation,
    // as the non-P2SH evaluation of a P2SH script will obviously not result in
    // a clean stack (the P2SH inputs remain). The same holds for witness evaluation.
    if ((flags & SCRIPT_VERIFY_CLEAN_STACK) != 0) {
        // Disallow CLEANSTACK without P2SH, as otherwise a switch CLEANSTACK->P2SH+CLEANSTACK
        // would be possible, which is not a softfork (and P2SH should be one).
        Assert((flags & SCRIPT_VERIFY_P2SH) != 0);
        Assert((flags & SCRIPT_VERIFY_WITNESS) != 0);
        if (stack.size() != 1) {
            return set_error(serror, SCRIPT_ERR_UNCLEAN_STACK);
        }
    }

    if (flags & SCRIPT_VERIFY_WITNESS) {
        // We can't check for correct unexpected witness data if P2SH was off, so require
        // that WITNESS implies P2SH. Otherwise, going from WITNESS->P2SH+WITNESS would be
        // possible, which is not a softfork.
        Assert((flags & SCRIPT_VERIFY_P2SH) != 0);
        if (!hadWitness && !witness->IsEmpty()) {
            return set_error(serror, SCRIPT_ERR_WITNESS_UNEXPECTED);
        }
    }

    return set_success(serror);
}

size_t WitnessProgramSigOps(int witversion, const std::vector<unsigned char>& witprogram, const CScriptWitness& witness)
{
    if (witversion == 0) {
        if (witprogram.size() == WITNESS_V0_KEYHASH_SIZE) return 1;

        if (witprogram.size() == WITNESS_V0_SCRIPTHASH_SIZE && witness.stack.size() > 0) {
            CScript subscript(witness.stack.back().begin(), witness.stack.back().end());
            return subscript.CountSigOps(true);
        }
    }

    // Future flags may be implemented here.
    return 0;
}

size_t CountWitnessSigOps(const CScript& scriptSig, const CScript& scriptPubKey, const CScriptWitness* witness, unsigned int flags)
{
    static const CScriptWitness witnessEmpty;

    if ((flags & SCRIPT_VERIFY_WITNESS) == 0) {
        return 0;
    }
    Assert((flags & SCRIPT_VERIFY_P2SH) != 0);

    int witnessversion;
    std::vector<unsigned char> witnessprogram;
    if (scriptPubKey.ParseWitnessProgram(witnessversion, witnessprogram)) {
        return WitnessProgramSigOps(witnessversion, witnessprogram, witness ? *witness : witnessEmpty);
    }

    if (scriptPubKey.IsP2SHScript() && scriptSig.IsOnlyPushes()) {
        CScript::const_iterator pc = scriptSig.begin();
        std::vector<unsigned char> data;
        while (pc < scriptSig.end()) {
            opcodetype opcode;
            scriptSig.GetOp(pc, opcode, data);
        }
        CScript subscript(data.begin(), data.end());
        if (subscript.ParseWitnessProgram(witnessversion, witnessprogram)) {
            return WitnessProgramSigOps(witnessversion, witnessprogram, witness ? *witness : witnessEmpty);
        }
    }

    return 0;
}
