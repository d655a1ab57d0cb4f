/*
 * Converts bytes to hex text and back. Encoding cannot reject its input, while decoding gives
 * either the whole byte string or nothing, never a partial result.
 */
#ifndef VORN_MW_COMMON_HEX_H
#define VORN_MW_COMMON_HEX_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mw {

// Lower-case hex of the bytes, first byte first.
inline std::string ToHexString(const uint8_t* data, size_t len)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (size_t i = 0; i < len; ++i) {
        out[2 * i] = DIGITS[data[i] >> 4];
        out[2 * i + 1] = DIGITS[data[i] & 0x0f];
    }
    return out;
}

// Passes size() as the byte count, so the container must be contiguous with one-byte elements.
template <typename Container>
std::string ToHexString(const Container& bytes)
{
    return ToHexString(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Strict decode: even length, hex digits only. Returns nothing otherwise.
inline std::optional<std::vector<uint8_t>> FromHexString(const std::string& hex)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Zero-length text passes this check and decodes to an empty vector, which is distinct from
    // nullopt.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = nibble(hex[2 * i]);
        const int lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Both digits are known to be 0 to 15 here; "2f" gives (2 << 4) | 15 = 47.
        out[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    return out;
}

} // namespace mw

#endif // VORN_MW_COMMON_HEX_H
