#ifndef VORN_UTIL_STRENCODINGS_H
#define VORN_UTIL_STRENCODINGS_H

#include <span.h>
#include <util/string.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/** Character sets that untrusted text is filtered to before it is logged or used. */
enum class SafeCharRule {
    Default = 0,          //!< peer- and user-supplied text in logs
    UserAgentComment = 1, //!< -uacomment values
    FileName = 2,
    Uri = 3,              //!< HTTP request URIs
};

/** The text with every character outside the rule's set removed. */
std::string FilterSafeChars(const std::string& str, SafeCharRule rule = SafeCharRule::Default);

/** Value of a hex digit (either case), or -1. */
signed char HexDigitValue(char c);

/** Two lower-case hex digits per byte, in order. */
std::string BytesToHex(Span<const uint8_t> s);
/** Non-empty, even length, hex digits only. */
bool IsHexString(const std::string& str);
/** URL decoding of a URI part: "%" and two hex digits become that byte; everything else, "+" included, is kept. */
std::string DecodeURIText(const std::string& text);
/**
 * Whether text is well-formed UTF-8 (RFC 3629): no stray continuation byte, no
 * sequence cut short, no overlong form, no surrogate, nothing above U+10FFFF.
 */
bool IsUtf8Text(std::string_view text);
/**
 * Replaces each ill-formed part of text by U+FFFD, one for each maximal part
 * that starts a sequence and one for each other byte (the Unicode standard's
 * practice); well-formed text is left as it is. True when something was replaced.
 */
bool ReplaceNonUtf8(std::string& text);
/** Hex digits only after an optional "0x" (which is stripped only from texts longer than two characters). */
bool LooksLikeHexNumber(const std::string& str);
/** Pairs of hex digits, white space allowed between pairs; stops at the first incomplete or non-hex pair. */
std::vector<unsigned char> DecodeHexChars(const char* psz);
std::vector<unsigned char> DecodeHexString(const std::string& str);

/* Base64 (RFC 4648 alphabet, '=' padding) and base32 (lower-case output, either case accepted). */
std::string Base64FromBytes(Span<const unsigned char> input);
std::string Base64FromString(const std::string& str);
std::vector<unsigned char> Base64ToBytes(const char* p, bool* pf_invalid = nullptr);
std::string Base64ToString(const std::string& str, bool* pf_invalid = nullptr);
std::string Base32FromBytes(Span<const unsigned char> input, bool pad = true);
std::vector<unsigned char> Base32ToBytes(const char* p, bool* pf_invalid = nullptr);
std::string Base32ToString(const std::string& str, bool* pf_invalid = nullptr);

/** True when the text is non-empty, has no white space at either end and no NUL. */
bool NumberTextPrechecks(const std::string& str);

/* Strict decimal integers: the whole text, no surrounding white space, range-checked. */
[[nodiscard]] bool ReadDecimalInt32(const std::string& str, int32_t* out);
[[nodiscard]] bool ReadDecimalInt64(const std::string& str, int64_t* out);
[[nodiscard]] bool ReadDecimalUInt8(const std::string& str, uint8_t* out);
[[nodiscard]] bool ReadDecimalUInt32(const std::string& str, uint32_t* out);
[[nodiscard]] bool ReadDecimalUInt64(const std::string& str, uint64_t* out);

/** Strict decimal floating point (classic locale, no hex). */
[[nodiscard]] bool ReadDecimalDouble(const std::string& str, double* out);

/** Lenient base-10 conversions with strtol/strtoll rules; 0 when there are no digits. */
int TextToInt(const std::string& str);
int64_t TextToInt64(const std::string& str);

/**
 * Parse a JSON-style decimal number into an integer scaled by 10^decimals.
 * Fails when the text is malformed or the result needs more than 18 digits.
 */
[[nodiscard]] bool ParseDecimalFixed(const std::string& val, int decimals, int64_t* amount_out);

/**
 * Split "host:port", "[host]:port", "[host]" or "host"; port is set only for a valid 1..65535 port.
 * Returns false when a port is written but is not one (the text then stays in the host).
 */
bool SeparateHostPort(const std::string& in, int& portOut, std::string& hostOut);

#endif // VORN_UTIL_STRENCODINGS_H
