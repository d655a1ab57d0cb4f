#ifndef VORN_SCRIPT_SCRIPT_H
#define VORN_SCRIPT_SCRIPT_H

#include <prevector.h>
#include <serialize.h>
#include <util/check.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

/** Largest push, in bytes. */
static const unsigned int MAX_ELEMENT_SIZE = 520;
/** Most counted (non-push) opcodes in one base or witness v0 script. */
static const int MAX_SCRIPT_OPS = 201;
/** Most keys of one OP_CHECKMULTISIG. */
static const int MAX_MULTISIG_KEYS = 20;
/** Most elements on stack plus alt stack. */
static const int MAX_STACK_ITEMS = 1000;
/** Longest base or witness v0 script, in bytes. */
static const int MAX_SCRIPT_BYTES = 10000;

/** Lock times below this are block heights, at or above it are UNIX times. */
static const unsigned int LOCKTIME_THRESHOLD = 500000000;

/** Script opcodes */
enum opcodetype {
    // push value
    OP_0 = 0x00,
    OP_FALSE = OP_0,
    OP_PUSHDATA1 = 0x4c,
    OP_PUSHDATA2 = 0x4d,
    OP_PUSHDATA4 = 0x4e,
    OP_1NEGATE = 0x4f,
    OP_RESERVED = 0x50,
    OP_1 = 0x51,
    OP_TRUE = OP_1,
    OP_2 = 0x52,
    OP_3 = 0x53,
    OP_4 = 0x54,
    OP_5 = 0x55,
    OP_6 = 0x56,
    OP_7 = 0x57,
    OP_8 = 0x58,
    OP_9 = 0x59,
    OP_10 = 0x5a,
    OP_11 = 0x5b,
    OP_12 = 0x5c,
    OP_13 = 0x5d,
    OP_14 = 0x5e,
    OP_15 = 0x5f,
    OP_16 = 0x60,

    // control
    OP_NOP = 0x61,
    OP_VER = 0x62,
    OP_IF = 0x63,
    OP_NOTIF = 0x64,
    OP_VERIF = 0x65,
    OP_VERNOTIF = 0x66,
    OP_ELSE = 0x67,
    OP_ENDIF = 0x68,
    OP_VERIFY = 0x69,
    OP_RETURN = 0x6a,

    // stack ops
    OP_TOALTSTACK = 0x6b,
    OP_FROMALTSTACK = 0x6c,
    OP_2DROP = 0x6d,
    OP_2DUP = 0x6e,
    OP_3DUP = 0x6f,
    OP_2OVER = 0x70,
    OP_2ROT = 0x71,
    OP_2SWAP = 0x72,
    OP_IFDUP = 0x73,
    OP_DEPTH = 0x74,
    OP_DROP = 0x75,
    OP_DUP = 0x76,
    OP_NIP = 0x77,
    OP_OVER = 0x78,
    OP_PICK = 0x79,
    OP_ROLL = 0x7a,
    OP_ROT = 0x7b,
    OP_SWAP = 0x7c,
    OP_TUCK = 0x7d,

    // splice ops
    OP_CAT = 0x7e,
    OP_SUBSTR = 0x7f,
    OP_LEFT = 0x80,
    OP_RIGHT = 0x81,
    OP_SIZE = 0x82,

    // bit logic
    OP_INVERT = 0x83,
    OP_AND = 0x84,
    OP_OR = 0x85,
    OP_XOR = 0x86,
    OP_EQUAL = 0x87,
    OP_EQUALVERIFY = 0x88,
    OP_RESERVED1 = 0x89,
    OP_RESERVED2 = 0x8a,

    // numeric
    OP_1ADD = 0x8b,
    OP_1SUB = 0x8c,
    OP_2MUL = 0x8d,
    OP_2DIV = 0x8e,
    OP_NEGATE = 0x8f,
    OP_ABS = 0x90,
    OP_NOT = 0x91,
    OP_0NOTEQUAL = 0x92,

    OP_ADD = 0x93,
    OP_SUB = 0x94,
    OP_MUL = 0x95,
    OP_DIV = 0x96,
    OP_MOD = 0x97,
    OP_LSHIFT = 0x98,
    OP_RSHIFT = 0x99,

    OP_BOOLAND = 0x9a,
    OP_BOOLOR = 0x9b,
    OP_NUMEQUAL = 0x9c,
    OP_NUMEQUALVERIFY = 0x9d,
    OP_NUMNOTEQUAL = 0x9e,
    OP_LESSTHAN = 0x9f,
    OP_GREATERTHAN = 0xa0,
    OP_LESSTHANOREQUAL = 0xa1,
    OP_GREATERTHANOREQUAL = 0xa2,
    OP_MIN = 0xa3,
    OP_MAX = 0xa4,

    OP_WITHIN = 0xa5,

    // crypto
    OP_RIPEMD160 = 0xa6,
    OP_SHA1 = 0xa7,
    OP_SHA256 = 0xa8,
    OP_HASH160 = 0xa9,
    OP_HASH256 = 0xaa,
    OP_CODESEPARATOR = 0xab,
    OP_CHECKSIG = 0xac,
    OP_CHECKSIGVERIFY = 0xad,
    OP_CHECKMULTISIG = 0xae,
    OP_CHECKMULTISIGVERIFY = 0xaf,

    // expansion
    OP_NOP1 = 0xb0,
    OP_CHECKLOCKTIMEVERIFY = 0xb1,
    OP_CHECKSEQUENCEVERIFY = 0xb2,
    OP_NOP4 = 0xb3,
    OP_NOP5 = 0xb4,
    OP_NOP6 = 0xb5,
    OP_NOP7 = 0xb6,
    OP_NOP8 = 0xb7,
    OP_NOP9 = 0xb8,
    OP_NOP10 = 0xb9,

    // tapscript
    OP_CHECKSIGADD = 0xba,

    OP_INVALIDOPCODE = 0xff,
};

/** Highest opcode that counts as known. */
static const unsigned int MAX_OPCODE = OP_NOP10;

/** Printed name of an opcode ("OP_UNKNOWN" for unnamed values). */
std::string OpcodeName(opcodetype opcode);

/** Error of a bad script number. */
class scriptnum_error : public std::runtime_error
{
public:
    explicit scriptnum_error(const std::string& str) : std::runtime_error(str) {}
};

/** Script number: a signed 64-bit value carried in scripts as
 * little-endian sign-and-magnitude bytes. */
class CScriptNum
{
public:
    static const size_t DEFAULT_MAX_NUM_SIZE = 4;

    explicit CScriptNum(const int64_t& n) : m_value(n) {}

    /** Decode; throws scriptnum_error for an over-long or (with require_minimal)
     * non-minimal encoding. */
    explicit CScriptNum(const std::vector<unsigned char>& vch, bool require_minimal,
                        const size_t max_num_size = DEFAULT_MAX_NUM_SIZE)
    {
        if (vch.size() > max_num_size) {
            throw scriptnum_error("script number overflow");
        }
        if (require_minimal && vch.size() > 0) {
            // The last byte without its sign bit must be non-zero, unless the
            // byte before it needs that extra byte for its own 0x80 bit.
            if ((vch.back() & 0x7f) == 0) {
                if (vch.size() <= 1 || (vch[vch.size() - 2] & 0x80) == 0) {
                    throw scriptnum_error("non-minimally encoded script number");
                }
            }
        }
        m_value = FromBytes(vch);
    }

    inline bool operator==(const int64_t& rhs) const { return m_value == rhs; }
    inline bool operator!=(const int64_t& rhs) const { return m_value != rhs; }
    inline bool operator<=(const int64_t& rhs) const { return m_value <= rhs; }
    inline bool operator<(const int64_t& rhs) const { return m_value < rhs; }
    inline bool operator>=(const int64_t& rhs) const { return m_value >= rhs; }
    inline bool operator>(const int64_t& rhs) const { return m_value > rhs; }

    inline bool operator==(const CScriptNum& rhs) const { return operator==(rhs.m_value); }
    inline bool operator!=(const CScriptNum& rhs) const { return operator!=(rhs.m_value); }
    inline bool operator<=(const CScriptNum& rhs) const { return operator<=(rhs.m_value); }
    inline bool operator<(const CScriptNum& rhs) const { return operator<(rhs.m_value); }
    inline bool operator>=(const CScriptNum& rhs) const { return operator>=(rhs.m_value); }
    inline bool operator>(const CScriptNum& rhs) const { return operator>(rhs.m_value); }

    inline CScriptNum operator+(const int64_t& rhs) const { return CScriptNum(m_value + rhs); }
    inline CScriptNum operator-(const int64_t& rhs) const { return CScriptNum(m_value - rhs); }
    inline CScriptNum operator+(const CScriptNum& rhs) const { return operator+(rhs.m_value); }
    inline CScriptNum operator-(const CScriptNum& rhs) const { return operator-(rhs.m_value); }

    inline CScriptNum& operator+=(const CScriptNum& rhs) { return operator+=(rhs.m_value); }
    inline CScriptNum& operator-=(const CScriptNum& rhs) { return operator-=(rhs.m_value); }

    inline CScriptNum operator&(const int64_t& rhs) const { return CScriptNum(m_value & rhs); }
    inline CScriptNum operator&(const CScriptNum& rhs) const { return operator&(rhs.m_value); }

    // REQUIRES: the value is not INT64_MIN.
    inline CScriptNum operator-() const
    {
        Assert(m_value != std::numeric_limits<int64_t>::min());
        return CScriptNum(-m_value);
    }

    inline CScriptNum& operator=(const int64_t& rhs)
    {
        m_value = rhs;
        return *this;
    }

    // REQUIRES: the sum fits in int64_t.
    inline CScriptNum& operator+=(const int64_t& rhs)
    {
        Assert(rhs == 0 || (rhs > 0 && m_value <= std::numeric_limits<int64_t>::max() - rhs) ||
               (rhs < 0 && m_value >= std::numeric_limits<int64_t>::min() - rhs));
        m_value += rhs;
        return *this;
    }

    // REQUIRES: the difference fits in int64_t.
    inline CScriptNum& operator-=(const int64_t& rhs)
    {
        Assert(rhs == 0 || (rhs > 0 && m_value >= std::numeric_limits<int64_t>::min() + rhs) ||
               (rhs < 0 && m_value <= std::numeric_limits<int64_t>::max() + rhs));
        m_value -= rhs;
        return *this;
    }

    /** The value clamped to the 32-bit range. */
    int GetInt32Clamped() const
    {
        if (m_value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        if (m_value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        return static_cast<int>(m_value);
    }

    int64_t GetInt64() const { return m_value; }

    std::vector<unsigned char> ToBytes() const { return ToBytes(m_value); }

    static std::vector<unsigned char> ToBytes(const int64_t& value)
    {
        if (value == 0) return std::vector<unsigned char>();

        std::vector<unsigned char> result;
        const bool neg = value < 0;
        uint64_t absvalue = neg ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);

        while (absvalue) {
            result.push_back(absvalue & 0xff);
            absvalue >>= 8;
        }

        // If the top byte already has its 0x80 bit set, add a byte for the
        // sign; otherwise a negative number sets the bit in the top byte.
        if (result.back() & 0x80) {
            result.push_back(neg ? 0x80 : 0);
        } else if (neg) {
            result.back() |= 0x80;
        }
        return result;
    }

private:
    static int64_t FromBytes(const std::vector<unsigned char>& vch)
    {
        if (vch.empty()) return 0;

        int64_t result = 0;
        for (size_t i = 0; i != vch.size(); ++i) {
            result |= static_cast<int64_t>(vch[i]) << 8 * i;
        }

        // A set sign bit on the last byte means negative: clear it and negate.
        if (vch.back() & 0x80) {
            return -((int64_t)(result & ~(0x80ULL << (8 * (vch.size() - 1)))));
        }
        return result;
    }

    int64_t m_value;
};

/** Script bytes with 28 bytes of inline storage. */
typedef prevector<28, unsigned char> CScriptBase;

bool ReadScriptOp(CScriptBase::const_iterator& pc, CScriptBase::const_iterator end, opcodetype& opcodeRet, std::vector<unsigned char>* pvchRet);

/** Serialized script, used inside transaction inputs and outputs */
class CScript : public CScriptBase
{
protected:
    CScript& push_int64(int64_t n)
    {
        if (n == -1 || (n >= 1 && n <= 16)) {
            push_back(n + (OP_1 - 1));
        } else if (n == 0) {
            push_back(OP_0);
        } else {
            AppendPushData(CScriptNum::ToBytes(n));
        }
        return *this;
    }

public:
    CScript() = default;
    CScript(const_iterator pbegin, const_iterator pend) : CScriptBase(pbegin, pend) {}
    CScript(std::vector<unsigned char>::const_iterator pbegin, std::vector<unsigned char>::const_iterator pend) : CScriptBase(pbegin, pend) {}
    CScript(const unsigned char* pbegin, const unsigned char* pend) : CScriptBase(pbegin, pend) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        PutCompactSize(s, size());
        if (!empty()) s.write(reinterpret_cast<const char*>(data()), size());
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        clear(); // before the length, so a bad length leaves it empty
        UnserializeBytesChunked(s, *this, ReadCompactSize(s));
    }

    explicit CScript(int64_t b) { operator<<(b); }
    explicit CScript(opcodetype b) { operator<<(b); }
    explicit CScript(const CScriptNum& b) { operator<<(b); }
    explicit CScript(const std::vector<unsigned char>& b) = delete;

    /** Append a number in its shortest form (small-number opcode or push). */
    CScript& AppendNumber(int64_t n) { return push_int64(n); }

    /** Append one opcode byte; values outside 0..255 throw. */
    CScript& AppendOpcode(opcodetype opcode)
    {
        if (opcode < 0 || opcode > 0xff) throw std::runtime_error("CScript::operator<<(): invalid opcode");
        insert(end(), (unsigned char)opcode);
        return *this;
    }

    /** Append a push of the bytes in its shortest length form. */
    CScript& AppendPushData(const std::vector<unsigned char>& b) { return AppendPushData(b.data(), b.size()); }
    CScript& AppendPushData(const unsigned char* p, size_t n)
    {
        if (n < OP_PUSHDATA1) {
            insert(end(), (unsigned char)n);
        } else if (n <= 0xff) {
            insert(end(), OP_PUSHDATA1);
            insert(end(), (unsigned char)n);
        } else if (n <= 0xffff) {
            insert(end(), OP_PUSHDATA2);
            const unsigned char len[2] = {(unsigned char)(n & 0xff), (unsigned char)((n >> 8) & 0xff)};
            insert(end(), len, len + 2);
        } else {
            insert(end(), OP_PUSHDATA4);
            const unsigned char len[4] = {(unsigned char)(n & 0xff), (unsigned char)((n >> 8) & 0xff),
                                          (unsigned char)((n >> 16) & 0xff), (unsigned char)((n >> 24) & 0xff)};
            insert(end(), len, len + 4);
        }
        insert(end(), p, p + n);
        return *this;
    }

    CScript& operator<<(int64_t b) { return push_int64(b); }
    CScript& operator<<(opcodetype opcode) { return AppendOpcode(opcode); }
    CScript& operator<<(const CScriptNum& b) { return AppendPushData(b.ToBytes()); }
    CScript& operator<<(const std::vector<unsigned char>& b) { return AppendPushData(b); }

    /** Delete non-existent operator to defend against future introduction */
    CScript& operator<<(const CScript& b) = delete;

    bool GetOp(const_iterator& pc, opcodetype& opcodeRet, std::vector<unsigned char>& vchRet) const
    {
        return ReadScriptOp(pc, end(), opcodeRet, &vchRet);
    }

    bool GetOp(const_iterator& pc, opcodetype& opcodeRet) const
    {
        return ReadScriptOp(pc, end(), opcodeRet, nullptr);
    }

    /** Encode/decode small integers: */
    // REQUIRES: opcode is OP_0 or one of OP_1 .. OP_16.
    static int DecodeOP_N(opcodetype opcode)
    {
        Assert(opcode >= OP_1 && opcode <= OP_16);
        return (int)opcode - (int)(OP_1 - 1);
    }
    // REQUIRES: 0 <= n <= 16.
    static opcodetype EncodeOP_N(int n)
    {
        Assert(n >= 0 && n <= 16);
        if (n == 0) return OP_0;
        return (opcodetype)(OP_1 + n - 1);
    }

    /** Signature operations of this script: CHECKMULTISIG counts its key
     * count when accurate and preceded by OP_1..OP_16, else 20. */
    unsigned int CountSigOps(bool fAccurate) const;

    /** On a script-hash output: the count of the redeem script the script
     * signature reveals; on any other output its own accurate count. */
    unsigned int CountP2SHSigOps(const CScript& scriptSig) const;

    bool IsP2SHScript() const;
    bool IsP2WSHScript() const;
    [[nodiscard]] bool ParseWitnessProgram(int& version, std::vector<unsigned char>& program) const;

    /** Every operation from pc (or the start) reads and is at most OP_16. */
    bool IsOnlyPushes(const_iterator pc) const;
    bool IsOnlyPushes() const;

    /** Every operation reads, is at most OP_NOP10 and pushes at most 520 bytes. */
    bool HasOnlyKnownOps() const;

    /** Starts with OP_RETURN or is longer than MAX_SCRIPT_BYTES. */
    bool IsProvablyUnspendable() const
    {
        return (size() > 0 && *begin() == OP_RETURN) || (size() > MAX_SCRIPT_BYTES);
    }

    void clear()
    {
        // The default prevector::clear() does not release memory
        CScriptBase::clear();
        shrink_to_fit();
    }
};

/** The witness stack of one input. */
struct CScriptWitness {
    std::vector<std::vector<unsigned char>> stack;

    CScriptWitness() = default;

    bool IsEmpty() const { return stack.empty(); }
    void SetNull()
    {
        stack.clear();
        stack.shrink_to_fit();
    }

    std::string ToDebugString() const;
};

/** Tapscript upgrade opcodes (OP_SUCCESSx). */
bool IsSuccessOpcode(const opcodetype& opcode);

/** Whether `data` is pushed in its shortest form by `opcode`. */
// REQUIRES: opcode is a push opcode (at most OP_PUSHDATA4).
bool IsMinimalPush(const std::vector<unsigned char>& data, opcodetype opcode);

#endif // VORN_SCRIPT_SCRIPT_H
