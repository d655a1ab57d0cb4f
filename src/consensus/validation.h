// Outcome of a consensus or policy check.
#ifndef VORN_CONSENSUS_VALIDATION_H
#define VORN_CONSENSUS_VALIDATION_H

#include <cstdint>
#include <string>

/** Kinds of transaction failures; callers and the peer logic act on them. */
enum class TxValidationResult : uint32_t {
    TX_RESULT_NONE = 0,
    TX_CONSENSUS = 1,
    TX_CONSENSUS_NO_PENALTY = 2,
    TX_INPUTS_NONSTANDARD = 3,
    TX_NONSTANDARD = 4,
    TX_INPUTS_MISSING = 5,
    TX_SPENDS_TOO_EARLY = 6,
    TX_WITNESS_MISMATCH = 7,
    TX_WITNESS_MISSING = 8,
    TX_ALREADY_KNOWN = 9,
    TX_POOL_POLICY = 10,
};

/** Kinds of block failures (value 2 is unassigned). */
enum class BlockValidationResult : uint32_t {
    BLOCK_RESULT_NONE = 0,
    BLOCK_CONSENSUS_RULE = 1,
    BLOCK_KNOWN_INVALID = 3,
    BLOCK_HEADER_INVALID = 4,
    BLOCK_CONTENT_MISMATCH = 5,
    BLOCK_PARENT_MISSING = 6,
    BLOCK_PARENT_INVALID = 7,
    BLOCK_TOO_FAR_AHEAD = 8,
    BLOCK_BELOW_CHECKPOINT = 9,
};

/** Mode, result kind, reject reason and debug message of one check. */
template <typename Result>
class ValidationState
{
public:
    enum class ValidationMode : int32_t {
        VALID = 0,
        INVALID = 1,
        ERROR = 2,
    };

    /** Records a rule violation; keeps ERROR mode. Always returns false. */
    bool MarkInvalid(Result result, const std::string& reject_reason, const std::string& debug_message = "")
    {
        m_result = result;
        m_reject_reason = reject_reason;
        m_debug_message = debug_message;
        if (m_mode != ValidationMode::ERROR) m_mode = ValidationMode::INVALID;
        return false;
    }

    /** Records that validation could not be completed. Always returns false. */
    bool Error(const std::string& reject_reason)
    {
        if (m_mode == ValidationMode::VALID) m_reject_reason = reject_reason;
        m_mode = ValidationMode::ERROR;
        return false;
    }

    bool IsValid() const { return m_mode == ValidationMode::VALID; }
    bool IsInvalid() const { return m_mode == ValidationMode::INVALID; }
    bool IsError() const { return m_mode == ValidationMode::ERROR; }
    Result GetResult() const { return m_result; }
    const std::string& GetRejectReason() const { return m_reject_reason; }
    const std::string& GetDebugMessage() const { return m_debug_message; }

    std::string ToString() const
    {
        if (IsValid()) return "Valid";
        if (m_debug_message.empty()) return m_reject_reason;
        return m_reject_reason + ", " + m_debug_message;
    }

private:
    ValidationMode m_mode{ValidationMode::VALID};
    Result m_result{};
    std::string m_reject_reason;
    std::string m_debug_message;
};

class TxValidationState : public ValidationState<TxValidationResult> {};
class BlockValidationState : public ValidationState<BlockValidationResult> {};

#endif // VORN_CONSENSUS_VALIDATION_H
