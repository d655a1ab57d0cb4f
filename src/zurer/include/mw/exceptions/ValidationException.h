/*
 * Reports broken consensus rules as exceptions that carry a typed error code. ThrowValidation
 * passes the code and the throwing function to ValidationException, which turns the code into text
 * through ConsensusErrorName and also keeps it for GetError.
 */
#ifndef VORN_MW_EXCEPTIONS_VALIDATIONEXCEPTION_H
#define VORN_MW_EXCEPTIONS_VALIDATIONEXCEPTION_H

#include <mw/exceptions/DVLException.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>

enum class ConsensusErrorType : int32_t {
    HASH_MISMATCH = 0,
    DUPLICATES = 1,
    BLOCK_WEIGHT = 2,
    BLOCK_SUMS = 3,
    STEALTH_SUMS = 4,
    INVALID_SIG = 5,
    BULLETPROOF = 6,
    PEGIN_MISMATCH = 7,
    PEGOUT_MISMATCH = 8,
    MMR_MISMATCH = 9,
    UTXO_MISSING = 10,
    UTXO_MISMATCH = 11,
    NOT_SORTED = 12,
    BAD_STATE = 13,
};

// Has to cover each enumerator by hand: a new one without a case here would be reported as
// "UNKNOWN".
inline std::string ConsensusErrorName(ConsensusErrorType type)
{
    switch (type) {
    case ConsensusErrorType::HASH_MISMATCH: return "HASH_MISMATCH";
    case ConsensusErrorType::DUPLICATES: return "DUPLICATES";
    case ConsensusErrorType::BLOCK_WEIGHT: return "BLOCK_WEIGHT";
    case ConsensusErrorType::BLOCK_SUMS: return "BLOCK_SUMS";
    case ConsensusErrorType::STEALTH_SUMS: return "STEALTH_SUMS";
    case ConsensusErrorType::INVALID_SIG: return "INVALID_SIG";
    case ConsensusErrorType::BULLETPROOF: return "BULLETPROOF";
    case ConsensusErrorType::PEGIN_MISMATCH: return "PEGIN_MISMATCH";
    case ConsensusErrorType::PEGOUT_MISMATCH: return "PEGOUT_MISMATCH";
    case ConsensusErrorType::MMR_MISMATCH: return "MMR_MISMATCH";
    case ConsensusErrorType::UTXO_MISSING: return "UTXO_MISSING";
    case ConsensusErrorType::UTXO_MISMATCH: return "UTXO_MISMATCH";
    case ConsensusErrorType::NOT_SORTED: return "NOT_SORTED";
    case ConsensusErrorType::BAD_STATE: return "BAD_STATE";
    }
    // Reached for a value outside the enumerators, such as 14 cast to the type.
    return "UNKNOWN";
}

// A broken MWEB consensus rule. The message is "Consensus Error: <type name>".
class ValidationException : public DVLException
{
public:
    // BLOCK_SUMS thrown from a function named Validate makes what() return "Validate: Consensus
    // Error: BLOCK_SUMS".
    ValidationException(ConsensusErrorType type, const std::string& function)
        : DVLException("ValidationException", fmt::format("Consensus Error: {}", ConsensusErrorName(type)), function),
          m_error(type)
    {
    }
    ~ValidationException() override = default;

    // Lets a handler branch on the rule that failed without parsing the message.
    ConsensusErrorType GetError() const noexcept { return m_error; }

private:
    ConsensusErrorType m_error;
};

// Takes only the error type, since the message text follows from it.
#define ThrowValidation(type) throw ValidationException(type, __func__)

#endif // VORN_MW_EXCEPTIONS_VALIDATIONEXCEPTION_H
