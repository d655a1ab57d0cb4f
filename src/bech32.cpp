/*
 * Encodes and decodes text made of a readable prefix, the separator '1', 5-bit values and a
 * six-character checksum. Both directions run the expanded prefix followed by the values through
 * ChecksumPolymod: encoding derives the checksum from the final state, and decoding compares that
 * state with the constant of either variant. The decoder thus learns the variant from the checksum
 * instead of being told it.
 */
#include <bech32.h>

#include <util/check.h>

namespace bech32 {

namespace {

const char* const CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Upper-case letters share the values of their lower-case forms. 128 entries suffice because
// DecodeString refuses characters outside 33..126 before it looks one up.
struct ReverseTable {
    int8_t value[128];
    ReverseTable()
    {
        for (auto& v : value) v = -1;
        for (int i = 0; i < 32; ++i) {
            const char c = CHARSET[i];
            value[static_cast<unsigned char>(c)] = static_cast<int8_t>(i);
            if (c >= 'a' && c <= 'z') value[static_cast<unsigned char>(c - 'a' + 'A')] = static_cast<int8_t>(i);
        }
    }
};

const ReverseTable& Reverse()
{
    static const ReverseTable table;
    return table;
}

constexpr size_t CHECKSUM_SIZE = 6;
constexpr size_t MAX_PLAIN_LENGTH = 90;

} // namespace

uint32_t EncodingConstant(Encoding encoding)
{
    Assert(encoding == Encoding::BECH32 || encoding == Encoding::BECH32M);
    return encoding == Encoding::BECH32 ? 1 : 0x2bc830a3;
}

uint32_t ChecksumPolymod(const data& values)
{
    uint32_t c = 1;
    for (const uint8_t v : values) {
        // The state has 30 bits. Its top five leave with the shift, and those that are set fold
        // their generator constants back in.
        const uint8_t top = c >> 25;
        c = ((c & 0x1ffffff) << 5) ^ v;
        if (top & 1) c ^= 0x3b6a57b2;
        if (top & 2) c ^= 0x26508e6d;
        if (top & 4) c ^= 0x1ea119fa;
        if (top & 8) c ^= 0x3d4233dd;
        if (top & 16) c ^= 0x2a1462b3;
    }
    return c;
}

data ExpandHrpValues(const std::string& hrp)
{
    data ret;
    ret.reserve(hrp.size() * 2 + 1);
    // The prefix "a" (0x61) expands to 3, 0, 1.
    for (const char c : hrp) ret.push_back(static_cast<unsigned char>(c) >> 5);
    ret.push_back(0);
    for (const char c : hrp) ret.push_back(static_cast<unsigned char>(c) & 31);
    return ret;
}

std::string Encode(Encoding encoding, const std::string& hrp, const data& values)
{
    for (const char c : hrp) Assert(c < 'A' || c > 'Z');
    data enc = ExpandHrpValues(hrp);
    enc.insert(enc.end(), values.begin(), values.end());
    // Six zero values hold the checksum's place. XORing the resulting state with the constant
    // gives the checksum that makes the complete sequence end at that constant.
    enc.resize(enc.size() + CHECKSUM_SIZE);
    const uint32_t mod = ChecksumPolymod(enc) ^ EncodingConstant(encoding);
    std::string ret = hrp + '1';
    ret.reserve(ret.size() + values.size() + CHECKSUM_SIZE);
    // Values must be below 32, since they index CHARSET without a check.
    for (const uint8_t v : values) ret += CHARSET[v];
    for (size_t i = 0; i < CHECKSUM_SIZE; ++i) ret += CHARSET[(mod >> (5 * (5 - i))) & 31];
    return ret;
}

DecodedString DecodeString(const std::string& str, bool lift_length_limit)
{
    bool lower = false, upper = false;
    for (const char ch : str) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'a' && c <= 'z') {
            lower = true;
        } else if (c >= 'A' && c <= 'Z') {
            upper = true;
        } else if (c < 33 || c > 126) {
            return {};
        }
    }
    if (lower && upper) return {};
    // '1' is not in CHARSET, so the last one is the separator even when the prefix contains
    // others.
    const size_t pos = str.rfind('1');
    // At least six characters must follow the separator, which also keeps the final resize from
    // going below zero.
    if ((str.size() > MAX_PLAIN_LENGTH && !lift_length_limit) || pos == std::string::npos || pos == 0 ||
        pos + CHECKSUM_SIZE + 1 > str.size()) {
        return {};
    }
    data values(str.size() - 1 - pos);
    const ReverseTable& table = Reverse();
    for (size_t i = 0; i < values.size(); ++i) {
        const int8_t rev = table.value[static_cast<unsigned char>(str[i + pos + 1])];
        if (rev == -1) return {};
        values[i] = static_cast<uint8_t>(rev);
    }
    std::string hrp;
    hrp.reserve(pos);
    for (size_t i = 0; i < pos; ++i) {
        char c = str[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        hrp += c;
    }
    data check = ExpandHrpValues(hrp);
    check.insert(check.end(), values.begin(), values.end());
    const uint32_t c = ChecksumPolymod(check);
    Encoding result;
    if (c == EncodingConstant(Encoding::BECH32)) {
        result = Encoding::BECH32;
    } else if (c == EncodingConstant(Encoding::BECH32M)) {
        result = Encoding::BECH32M;
    } else {
        return {};
    }
    values.resize(values.size() - CHECKSUM_SIZE);
    return {result, std::move(hrp), std::move(values)};
}

} // namespace bech32
