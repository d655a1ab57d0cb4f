/*
 * Converts between byte strings and base58 text by treating the input as one big number and
 * changing its base digit by digit. Leading zero bytes add nothing to that number, so they are
 * counted apart and written as leading '1' characters. The checksum functions wrap the plain ones:
 * encoding appends four hash bytes before converting, and decoding converts first, then verifies
 * and strips them.
 */
#include <base58.h>

#include <hash.h>
#include <uint256.h>
#include <util/check.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

const char* const BASE58_DIGITS = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Maps a character to its digit value, or to -1 outside the alphabet. With 256 entries an unsigned
// char needs no range check.
struct Base58Table {
    int8_t value[256];
    Base58Table()
    {
        std::memset(value, -1, sizeof(value));
        for (int i = 0; i < 58; ++i) value[static_cast<unsigned char>(BASE58_DIGITS[i])] = static_cast<int8_t>(i);
    }
};

const Base58Table& Table()
{
    static const Base58Table table;
    return table;
}

bool IsBase58Space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strlen stops at the first NUL, so a length below size() reveals one inside the string. Without
// this test the text after it would be ignored.
bool ContainsNul(const std::string& str)
{
    return std::strlen(str.c_str()) != str.size();
}

} // namespace

bool DecodeBase58(const char* psz, std::vector<unsigned char>& vch, int max_ret_len)
{
    const Base58Table& table = Table();
    while (*psz && IsBase58Space(*psz)) ++psz;
    int zeroes = 0;
    while (*psz == '1') {
        ++zeroes;
        if (zeroes > max_ret_len) return false;
        ++psz;
    }
    // log(58) / log(256) is about 0.7322, so 733/1000 with one byte added is enough room.
    const size_t size = std::strlen(psz) * 733 / 1000 + 1;
    std::vector<unsigned char> b256(size);
    int length = 0;
    while (*psz && !IsBase58Space(*psz)) {
        int carry = table.value[static_cast<unsigned char>(*psz)];
        if (carry == -1) return false;
        int i = 0;
        // Multiplies the number so far by 58 and adds the new digit, lowest byte first. For "2g",
        // '2' leaves 1 and 'g' (39) makes 1 * 58 + 39 = 97, the single byte 0x61. Bytes below
        // length are visited even at zero carry, since they still need multiplying.
        for (auto it = b256.rbegin(); (carry != 0 || i < length) && it != b256.rend(); ++it, ++i) {
            carry += 58 * (*it);
            *it = static_cast<unsigned char>(carry % 256);
            carry /= 256;
        }
        Assert(carry == 0);
        length = i;
        if (length + zeroes > max_ret_len) return false;
        ++psz;
    }
    while (IsBase58Space(*psz)) ++psz;
    if (*psz != 0) return false;
    auto it = b256.begin() + (size - length);
    std::vector<unsigned char> out;
    out.reserve(zeroes + (b256.end() - it));
    out.assign(zeroes, 0x00);
    out.insert(out.end(), it, b256.end());
    vch = std::move(out);
    return true;
}

bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet, int max_ret_len)
{
    if (ContainsNul(str)) return false;
    return DecodeBase58(str.c_str(), vchRet, max_ret_len);
}

std::string EncodeBase58(Span<const unsigned char> input)
{
    int zeroes = 0;
    while (!input.empty() && input[0] == 0) {
        input = input.subspan(1);
        ++zeroes;
    }
    // log(256) / log(58) is about 1.366, so 138/100 plus one is enough: one byte gets two digits.
    const size_t size = input.size() * 138 / 100 + 1;
    std::vector<unsigned char> b58(size);
    int length = 0;
    for (const unsigned char byte : input) {
        int carry = byte;
        int i = 0;
        for (auto it = b58.rbegin(); (carry != 0 || i < length) && it != b58.rend(); ++it, ++i) {
            carry += 256 * (*it);
            *it = static_cast<unsigned char>(carry % 58);
            carry /= 58;
        }
        Assert(carry == 0);
        length = i;
    }
    auto it = b58.begin() + (size - length);
    while (it != b58.end() && *it == 0) ++it;
    std::string str;
    str.reserve(zeroes + (b58.end() - it));
    str.assign(zeroes, '1');
    while (it != b58.end()) str += BASE58_DIGITS[*(it++)];
    return str;
}

std::string EncodeBase58WithChecksum(Span<const unsigned char> input)
{
    std::vector<unsigned char> vch(input.begin(), input.end());
    const uint256 hash = Hash(vch);
    vch.insert(vch.end(), hash.begin(), hash.begin() + 4);
    return EncodeBase58(vch);
}

bool DecodeBase58WithChecksum(const std::string& str, std::vector<unsigned char>& vchRet, int max_ret_len)
{
    // The raw limit includes the four checksum bytes and saturates where adding them would
    // overflow int.
    const int limit = max_ret_len > std::numeric_limits<int>::max() - 4 ? std::numeric_limits<int>::max() : max_ret_len + 4;
    if (!DecodeBase58(str, vchRet, limit) || vchRet.size() < 4) {
        vchRet.clear();
        return false;
    }
    const uint256 hash = Hash(Span<const unsigned char>(vchRet.data(), vchRet.size() - 4));
    if (std::memcmp(hash.begin(), vchRet.data() + vchRet.size() - 4, 4) != 0) {
        vchRet.clear();
        return false;
    }
    vchRet.resize(vchRet.size() - 4);
    return true;
}
