/*
 * Copies raw bytes into a fixed array and converts it to and from hex text in reverse byte order,
 * so that byte 0 is the last pair of digits.
 */
#include <uint256.h>

#include <util/check.h>
#include <util/strencodings.h>

template <unsigned int BITS>
base_blob<BITS>::base_blob(const std::vector<unsigned char>& vch)
{
    // The copy takes sizeof(m_data) bytes whatever the vector holds, so a shorter one would be
    // read past its end.
    Assert(vch.size() == sizeof(m_data));
    std::memcpy(m_data, vch.data(), sizeof(m_data));
}

template <unsigned int BITS>
std::string base_blob<BITS>::ToHexText() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(2 * WIDTH, '0');
    for (int i = 0; i < WIDTH; ++i) {
        const uint8_t b = m_data[WIDTH - 1 - i];
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    return out;
}

template <unsigned int BITS>
std::string base_blob<BITS>::ToText() const
{
    return ToHexText();
}

template <unsigned int BITS>
void base_blob<BITS>::FromHexText(const char* psz)
{
    std::memset(m_data, 0, sizeof(m_data));

    while (IsSpace(*psz)) psz++;
    if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X')) psz += 2;

    size_t digits = 0;
    while (HexDigitValue(psz[digits]) != -1) digits++;

    unsigned char* p1 = m_data;
    unsigned char* pend = p1 + WIDTH;
    // Digits are taken from the right, so short text fills the low bytes and surplus digits on the
    // left are dropped: "abc" gives the bytes bc, 0a, then zeros.
    while (digits > 0 && p1 < pend) {
        *p1 = uint8_t(HexDigitValue(psz[--digits]));
        if (digits > 0) {
            *p1 |= uint8_t(HexDigitValue(psz[--digits]) << 4);
        }
        p1++;
    }
}

template <unsigned int BITS>
void base_blob<BITS>::FromHexText(const std::string& str)
{
    FromHexText(str.c_str());
}

// The member templates are defined in this source file, so another width needs its own line to
// link.
template class base_blob<160>;
template class base_blob<256>;

const uint256 uint256::ZERO{};
const uint256 uint256::ONE{std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
