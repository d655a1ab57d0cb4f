/*
 * Converts hex and text into byte vectors and bytes back into lower-case hex, so that tests can
 * state inputs and digests as strings.
 */
#ifndef VORN_TEST_CRYPTO_TEST_HELPERS_H
#define VORN_TEST_CRYPTO_TEST_HELPERS_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace crypto_test {

// Accepts both letter cases and gives an empty vector for empty text. Odd lengths and other
// characters throw, so a mistyped vector cannot pass unnoticed. For "4a" the byte is 4 * 16 + 10 =
// 74.
inline std::vector<unsigned char> FromHex(const std::string& hex)
{
    if (hex.size() % 2) throw std::invalid_argument("odd hex length");
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex digit");
    };
    std::vector<unsigned char> out;
    for (size_t i = 0; i < hex.size(); i += 2) out.push_back(uint8_t(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    return out;
}

// Writes the high half of a byte first, so 74 gives "4a". With len 0, data is not read.
inline std::string ToHex(const unsigned char* data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string ToHex(const std::vector<unsigned char>& v) { return ToHex(v.data(), v.size()); }

inline std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

/** len bytes with byte i = i % 251 (a pattern that does not repeat on block sizes). */
inline std::vector<unsigned char> Pattern(size_t len)
{
    std::vector<unsigned char> v(len);
    for (size_t i = 0; i < len; ++i) v[i] = uint8_t(i % 251);
    return v;
}

} // namespace crypto_test

#endif // VORN_TEST_CRYPTO_TEST_HELPERS_H
