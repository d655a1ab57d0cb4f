/*
 * Converts between text and bytes or numbers, and filters or checks text. Base64 and base32 share
 * one pair of bit regroupers that differ only in bits per character, alphabet and padding quantum.
 * The strict integer readers go through one template around the strto* functions, after prechecks
 * that catch what those functions would let pass. The UTF-8 check and repair rely on the same
 * sequence scanner, so they agree on what is well-formed. Apart from errno, the functions share
 * only constant tables.
 */
#include <util/strencodings.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

namespace {

// Must stay above SAFE_CHARS, which is built from it: objects in one translation unit are
// initialised in the order of their definitions.
const std::string CHARS_ALPHA_NUM = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Indexed by the numeric value of SafeCharRule, so the order here must follow the enumerators.
const std::string SAFE_CHARS[] = {
    CHARS_ALPHA_NUM + " .,;-_/:?@()",          // SafeCharRule::Default
    CHARS_ALPHA_NUM + " .,;-_?@",              // SafeCharRule::UserAgentComment
    CHARS_ALPHA_NUM + ".-_",                   // SafeCharRule::FileName
    CHARS_ALPHA_NUM + "!*'();:@&=+$,/?#[]-_.~%", // SafeCharRule::Uri
};

constexpr std::array<signed char, 256> MakeHexTable()
{
    std::array<signed char, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = -1;
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        t['a' + i] = static_cast<signed char>(10 + i);
        t['A' + i] = static_cast<signed char>(10 + i);
    }
    return t;
}

constexpr std::array<signed char, 256> HEX_TABLE = MakeHexTable();

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char BASE32_ALPHABET[] = "abcdefghijklmnopqrstuvwxyz234567";

// Inverse of BASE64_ALPHABET: the value is the character's position there, so 'b' gives 1 + 26 =
// 27. The two must change together.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int Base32Value(char c)
{
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

/** Emit groups of `bits` bits, most significant first; the last group padded with zero bits. */
std::string EncodeBits(Span<const unsigned char> input, int bits, const char* alphabet)
{
    std::string out;
    uint32_t acc = 0;
    int nbits = 0;
    const uint32_t mask = (1u << bits) - 1;
    for (unsigned char byte : input) {
        // acc holds the bits not yet emitted and nbits their number. For the byte "f" (01100110)
        // with 6 bits, 011001 = 25 gives 'Z' and 10 is left over; the last step pads it to 100000
        // = 32, which gives 'g'.
        acc = (acc << 8) | byte;
        nbits += 8;
        while (nbits >= bits) {
            nbits -= bits;
            out += alphabet[(acc >> nbits) & mask];
        }
        acc &= (1u << nbits) - 1;
    }
    if (nbits > 0) out += alphabet[(acc << (bits - nbits)) & mask];
    return out;
}

/** Decode data characters, then '=' padding; see Base64ToBytes. */
std::vector<unsigned char> DecodeBits(const char* p, int bits, size_t quantum, int (*value)(char), bool* pf_invalid)
{
    std::vector<unsigned char> ret;
    uint32_t acc = 0;
    int nbits = 0;
    size_t len = 0;
    while (*p != '\0') {
        // Any character outside the alphabet ends the data, '=' as well as garbage; the checks
        // after the loop tell the two apart.
        const int v = value(*p);
        if (v < 0) break;
        acc = (acc << bits) | uint32_t(v);
        nbits += bits;
        // At most 7 bits were waiting and at most 6 are added, so one character completes no more
        // than one byte.
        if (nbits >= 8) {
            nbits -= 8;
            ret.push_back(uint8_t(acc >> nbits));
        }
        acc &= (1u << nbits) - 1;
        ++p;
        ++len;
    }
    // The bits left over must be fewer than one character holds, and all zero. In base64 "Zg"
    // leaves 0000 and passes, "Zh" leaves 0001 and fails, and a lone "Z" leaves 6 bits and fails.
    // This relies on acc having been masked in the loop.
    bool valid = nbits < bits && acc == 0;
    size_t npad = 0;
    while (*p == '=') {
        ++p;
        ++npad;
    }
    // Nothing may follow the padding, and data plus padding must fill whole quanta: "Zg==" passes,
    // "Zg" does not. The last test refuses a quantum made of '=' alone.
    valid = valid && *p == '\0' && (len + npad) % quantum == 0 && npad < quantum;
    // The flag may be null. Bytes decoded before a fault are returned all the same, so callers
    // that care must look at the flag.
    if (pf_invalid) *pf_invalid = !valid;
    return ret;
}

bool ContainsNul(const std::string& str) { return str.find('\0') != std::string::npos; }

/** Decodes str with decode into text; a NUL inside str makes it invalid. */
std::string DecodeToString(const std::string& str, bool* pf_invalid, std::vector<unsigned char> (*decode)(const char*, bool*))
{
    // The decoder takes a C string and would stop at the NUL, accepting the text before it and
    // ignoring the rest.
    if (ContainsNul(str)) {
        if (pf_invalid) *pf_invalid = true;
        return {};
    }
    const std::vector<unsigned char> v = decode(str.c_str(), pf_invalid);
    return std::string(v.begin(), v.end());
}

} // namespace

std::string FilterSafeChars(const std::string& str, SafeCharRule rule)
{
    const std::string& safe = SAFE_CHARS[static_cast<int>(rule)];
    std::string out;
    for (char c : str) {
        if (safe.find(c) != std::string::npos) out.push_back(c);
    }
    return out;
}

signed char HexDigitValue(char c)
{
    // The cast keeps the index in 0..255; where char is signed, a byte such as 0xE9 would
    // otherwise be a negative index.
    return HEX_TABLE[static_cast<unsigned char>(c)];
}

std::string BytesToHex(Span<const uint8_t> s)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string rv(s.size() * 2, '\0');
    size_t i = 0;
    for (uint8_t v : s) {
        rv[i++] = digits[v >> 4];
        rv[i++] = digits[v & 15];
    }
    return rv;
}

bool IsHexString(const std::string& str)
{
    for (char c : str) {
        if (HexDigitValue(c) < 0) return false;
    }
    return !str.empty() && str.size() % 2 == 0;
}

bool LooksLikeHexNumber(const std::string& str)
{
    size_t start = 0;
    // A bare "0x" keeps its prefix and then fails on the 'x', so the next test catches only the
    // empty text. An odd number of digits is fine here, unlike in IsHexString.
    if (str.size() > 2 && str[0] == '0' && str[1] == 'x') start = 2;
    if (str.size() == start) return false;
    for (size_t i = start; i < str.size(); ++i) {
        if (HexDigitValue(str[i]) < 0) return false;
    }
    return true;
}

std::vector<unsigned char> DecodeHexChars(const char* psz)
{
    std::vector<unsigned char> vch;
    while (true) {
        while (IsSpace(*psz)) psz++;
        // The terminating NUL has value -1, so the loop ends there and psz never moves beyond it.
        // "12 3z" gives the single byte 0x12, as the half pair is dropped.
        const signed char hi = HexDigitValue(*psz);
        if (hi < 0) break;
        psz++;
        const signed char lo = HexDigitValue(*psz);
        if (lo < 0) break;
        psz++;
        vch.push_back(uint8_t((hi << 4) | lo));
    }
    return vch;
}

std::vector<unsigned char> DecodeHexString(const std::string& str)
{
    return DecodeHexChars(str.c_str());
}

std::string Base64FromBytes(Span<const unsigned char> input)
{
    std::string str;
    // Exactly the padded length: 4 bytes give (6 / 3) * 4 = 8, which is six characters and two
    // '='.
    str.reserve(((input.size() + 2) / 3) * 4);
    str += EncodeBits(input, 6, BASE64_ALPHABET);
    while (str.size() % 4) str += '=';
    return str;
}

std::string Base64FromString(const std::string& str)
{
    return Base64FromBytes(MakeUCharSpan(str));
}

std::vector<unsigned char> Base64ToBytes(const char* p, bool* pf_invalid)
{
    return DecodeBits(p, 6, 4, Base64Value, pf_invalid);
}

std::string Base64ToString(const std::string& str, bool* pf_invalid)
{
    return DecodeToString(str, pf_invalid, Base64ToBytes);
}

// Five bytes fill eight characters. Without pad, a result whose length is not a multiple of eight
// is reported as invalid by Base32ToBytes, which insists on the padding.
std::string Base32FromBytes(Span<const unsigned char> input, bool pad)
{
    std::string str = EncodeBits(input, 5, BASE32_ALPHABET);
    if (pad) {
        while (str.size() % 8) str += '=';
    }
    return str;
}

std::vector<unsigned char> Base32ToBytes(const char* p, bool* pf_invalid)
{
    return DecodeBits(p, 5, 8, Base32Value, pf_invalid);
}

std::string Base32ToString(const std::string& str, bool* pf_invalid)
{
    return DecodeToString(str, pf_invalid, Base32ToBytes);
}

bool NumberTextPrechecks(const std::string& str)
{
    if (str.empty()) return false;
    // The strto* functions skip leading white space on their own, so it has to be refused
    // beforehand. The empty text is ruled out first because both indexes need a character.
    if (IsSpace(str[0]) || IsSpace(str[str.size() - 1])) return false;
    if (ContainsNul(str)) return false;
    return true;
}

namespace {

/** Reads all of str as a base-10 T through parse (a std::strto* function
 *  returning Wide). Unsigned types refuse a sign; values outside T fail. */
template <typename T, typename Wide>
bool ReadDecimalInteger(const std::string& str, T* out, Wide (*parse)(const char*, char**, int))
{
    if (!NumberTextPrechecks(str)) return false;
    // strtoul and strtoull turn "-1" into a huge value instead of failing. A leading '+' is let
    // through.
    if (std::is_unsigned<T>::value && str[0] == '-') return false;
    char* endp = nullptr;
    // The strto* functions set errno on overflow but never clear it, so a stale value would look
    // like a failure.
    errno = 0;
    const Wide n = parse(str.c_str(), &endp, 10);
    // For "12x" endp stops at the 'x', and for "+" it stays at the start, so both are refused.
    if (endp == nullptr || *endp != '\0' || errno != 0) return false;
    // Needed only where Wide is wider than T, as with a 64-bit long read into an int32_t; at equal
    // width the errno test already covers the range.
    if constexpr (sizeof(T) < sizeof(Wide)) {
        if constexpr (std::is_signed<T>::value) {
            if (n < std::numeric_limits<T>::min()) return false;
        }
        if (n > std::numeric_limits<T>::max()) return false;
    }
    if (out) *out = T(n);
    return true;
}

} // namespace

bool ReadDecimalInt32(const std::string& str, int32_t* out)
{
    return ReadDecimalInteger<int32_t, long>(str, out, [](const char* p, char** e, int b) { return std::strtol(p, e, b); });
}

bool ReadDecimalInt64(const std::string& str, int64_t* out)
{
    return ReadDecimalInteger<int64_t, long long>(str, out, [](const char* p, char** e, int b) { return std::strtoll(p, e, b); });
}

bool ReadDecimalUInt8(const std::string& str, uint8_t* out)
{
    uint32_t u32;
    // The order matters: u32 is set only if the read succeeds. "256" passes the read and fails the
    // comparison.
    if (!ReadDecimalUInt32(str, &u32) || u32 > std::numeric_limits<uint8_t>::max()) return false;
    if (out) *out = uint8_t(u32);
    return true;
}

bool ReadDecimalUInt32(const std::string& str, uint32_t* out)
{
    return ReadDecimalInteger<uint32_t, unsigned long>(str, out, [](const char* p, char** e, int b) { return std::strtoul(p, e, b); });
}

bool ReadDecimalUInt64(const std::string& str, uint64_t* out)
{
    return ReadDecimalInteger<uint64_t, unsigned long long>(str, out, [](const char* p, char** e, int b) { return std::strtoull(p, e, b); });
}

bool ReadDecimalDouble(const std::string& str, double* out)
{
    if (!NumberTextPrechecks(str)) return false;
    if (str.size() >= 2 && str[0] == '0' && str[1] == 'x') return false;
    std::istringstream text(str);
    // A new stream takes the global locale, which may use another decimal point than '.'.
    text.imbue(std::locale::classic());
    double result;
    text >> result;
    // Reaching the end shows that nothing follows the number: "1.5x" stops before the 'x' and
    // fails.
    if (!text.eof() || text.fail()) return false;
    if (out) *out = result;
    return true;
}

int TextToInt(const std::string& str)
{
    return int(std::strtol(str.c_str(), nullptr, 10));
}

int64_t TextToInt64(const std::string& str)
{
    return int64_t(std::strtoll(str.c_str(), nullptr, 10));
}

namespace {

/** Largest mantissa ParseDecimalFixed accepts: 18 digits. */
constexpr int64_t UPPER_BOUND = 1000000000000000000LL - 1LL;

/** Add one digit to the mantissa; zeros are held back until a non-zero digit follows. */
bool ProcessMantissaDigit(char ch, int64_t& mantissa, int& mantissa_tzeros)
{
    if (ch == '0') {
        ++mantissa_tzeros;
    } else {
        // Multiplies once for the digit and once for each zero held back. "1005" goes 1, two zeros
        // held, then 1 * 1000 + 5; in "1.500" the final zeros stay in mantissa_tzeros and use up
        // none of the 18 digits.
        for (int i = 0; i <= mantissa_tzeros; ++i) {
            // Testing before the multiplication keeps the product plus a digit within UPPER_BOUND.
            if (mantissa > (UPPER_BOUND / 10LL)) return false;
            mantissa *= 10;
        }
        mantissa += ch - '0';
        mantissa_tzeros = 0;
    }
    return true;
}

} // namespace

bool ParseDecimalFixed(const std::string& val, int decimals, int64_t* amount_out)
{
    int64_t mantissa = 0;
    int64_t exponent = 0;
    int mantissa_tzeros = 0;
    bool mantissa_sign = false;
    bool exponent_sign = false;
    size_t ptr = 0;
    const size_t end = val.size();
    int point_ofs = 0;

    if (ptr < end && val[ptr] == '-') {
        mantissa_sign = true;
        ++ptr;
    }
    if (ptr < end) {
        if (val[ptr] == '0') {
            // In "01" the '1' is left unread, and the test for the end of the text refuses it.
            ++ptr; // a single leading zero
        } else if (val[ptr] >= '1' && val[ptr] <= '9') {
            while (ptr < end && IsDigit(val[ptr])) {
                if (!ProcessMantissaDigit(val[ptr], mantissa, mantissa_tzeros)) return false;
                ++ptr;
            }
        } else {
            return false;
        }
    } else {
        return false;
    }
    if (ptr < end && val[ptr] == '.') {
        ++ptr;
        if (ptr < end && IsDigit(val[ptr])) {
            while (ptr < end && IsDigit(val[ptr])) {
                if (!ProcessMantissaDigit(val[ptr], mantissa, mantissa_tzeros)) return false;
                ++ptr;
                ++point_ofs;
            }
        } else {
            return false;
        }
    }
    if (ptr < end && (val[ptr] == 'e' || val[ptr] == 'E')) {
        ++ptr;
        if (ptr < end && val[ptr] == '+') {
            ++ptr;
        } else if (ptr < end && val[ptr] == '-') {
            exponent_sign = true;
            ++ptr;
        }
        if (ptr < end && IsDigit(val[ptr])) {
            while (ptr < end && IsDigit(val[ptr])) {
                // Bounds the exponent well inside int64_t, so neither this loop nor the sum below
                // can overflow.
                if (exponent > (UPPER_BOUND / 10LL)) return false;
                exponent = exponent * 10 + val[ptr] - '0';
                ++ptr;
            }
        } else {
            return false;
        }
    }
    if (ptr != end) return false;

    if (exponent_sign) exponent = -exponent;
    // Afterwards the result is mantissa * 10^exponent. "1.50" with 8 decimals has mantissa 15, one
    // held zero and two places, so the exponent is 0 - 2 + 1 + 8 = 7 and the result 150000000.
    exponent = exponent - point_ofs + mantissa_tzeros + decimals;
    if (mantissa_sign) mantissa = -mantissa;
    // A negative exponent means digits finer than the scale: "0.001" with 2 decimals gives -1.
    // From 18 on, any non-zero mantissa would exceed the bound; a zero is refused there too.
    if (exponent < 0 || exponent >= 18) return false;

    for (int i = 0; i < exponent; ++i) {
        if (mantissa > (UPPER_BOUND / 10LL) || mantissa < -(UPPER_BOUND / 10LL)) return false;
        mantissa *= 10;
    }
    if (mantissa > UPPER_BOUND || mantissa < -UPPER_BOUND) return false;

    if (amount_out) *amount_out = mantissa;
    return true;
}

bool SeparateHostPort(const std::string& in, int& portOut, std::string& hostOut)
{
    bool valid = true;
    std::string text = in;
    const size_t colon = text.find_last_of(':');
    if (colon != std::string::npos) {
        const bool bracketed = colon > 0 && text[0] == '[' && text[colon - 1] == ']';
        const bool multi_colon = colon > 0 && text.find_last_of(':', colon - 1) != std::string::npos;
        // The last colon starts a port in ":80", "[::1]:80" and "host:80". Unbracketed text with
        // several colons, such as "::1", is taken whole as the host.
        if (colon == 0 || bracketed || !multi_colon) {
            int32_t n;
            // portOut is written only here, so a caller's default survives when the text has no
            // valid port.
            if (ReadDecimalInt32(text.substr(colon + 1), &n) && n > 0 && n < 0x10000) {
                text = text.substr(0, colon);
                portOut = n;
            } else {
                valid = false;
            }
        }
    }
    if (text.size() >= 2 && text[0] == '[' && text[text.size() - 1] == ']') {
        hostOut = text.substr(1, text.size() - 2);
    } else {
        hostOut = text;
    }
    return valid;
}

namespace {

/**
 * The well-formed UTF-8 sequence at pos: its length, or 0 when it is not one,
 * with valid_prefix set to how many of its bytes begin one (at least 1).
 */
size_t Utf8SequenceAt(std::string_view text, size_t pos, size_t& valid_prefix)
{
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    // At least 1 even for a bad lead byte, so ReplaceNonUtf8 moves forward on every pass.
    valid_prefix = 1;
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong below U+0800
        if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong below U+10000
        if (lead == 0xF4) high = 0x8F; // above U+10FFFF
    } else {
        return 0; // a continuation byte, an overlong two-byte lead (C0, C1), or F5..FF
    }
    for (size_t i = 1; i < length; ++i) {
        if (pos + i >= text.size()) return 0;
        const unsigned char byte = static_cast<unsigned char>(text[pos + i]);
        // The offending byte is not counted in valid_prefix: E2 28 gives 1, and the caller looks
        // at 28 again as a possible start.
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
        valid_prefix = i + 1;
    }
    return length;
}

// Needs eight readable bytes at p. memcpy allows any alignment, and byte order is irrelevant
// because the mask tests the top bit of each byte.
bool IsAscii8(const char* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    return (word & 0x8080808080808080ULL) == 0;
}

} // namespace

bool IsUtf8Text(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        // pos is at the start of a sequence on each pass, so eight ASCII bytes can be skipped
        // without splitting one.
        if (pos + 8 <= text.size() && IsAscii8(text.data() + pos)) {
            pos += 8;
            continue;
        }
        size_t prefix;
        const size_t length = Utf8SequenceAt(text, pos, prefix);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

bool ReplaceNonUtf8(std::string& text)
{
    if (IsUtf8Text(text)) return false;
    static constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size() + 16);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t prefix;
        const size_t length = Utf8SequenceAt(text, pos, prefix);
        if (length > 0) {
            out.append(text, pos, length);
            pos += length;
        } else {
            out += REPLACEMENT;
            // E2 82 41 becomes one U+FFFD and 'A', since E2 82 begins a valid sequence; C0 80
            // becomes two, as neither byte does.
            pos += prefix;
        }
    }
    text.swap(out);
    return true;
}

std::string DecodeURIText(const std::string& text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape cut short or with a non-hex digit is copied as it stands. Output is not
        // decoded again, so "%2541" becomes "%41", and "%00" puts a NUL into the result.
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>((HexDigitValue(text[i + 1]) << 4) | HexDigitValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}
