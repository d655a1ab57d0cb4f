// Bech32 (BIP 173) and bech32m (BIP 350) codec over 5-bit values.
#ifndef VORN_BECH32_H
#define VORN_BECH32_H

#include <cstdint>
#include <string>
#include <vector>

namespace bech32 {

enum class Encoding {
    NONE,    //!< Failed decoding
    BECH32,  //!< BIP 173 checksum
    BECH32M, //!< BIP 350 checksum
};

/** Values 0..31, one per byte. */
using data = std::vector<uint8_t>;

/** The constant mixed into the checksum of a valid variant. */
uint32_t EncodingConstant(Encoding encoding);

/** The BCH checksum state over a sequence of 5-bit values. */
uint32_t ChecksumPolymod(const data& values);

/** The HRP as checksum input: high bits of each character, 0, low bits of each character. */
data ExpandHrpValues(const std::string& hrp);

/** HRP, "1", the data values and the checksum, all lower case. The HRP must be lower case. */
// REQUIRES: encoding is BECH32 or BECH32M; hrp holds no upper-case letter.
std::string Encode(Encoding encoding, const std::string& hrp, const data& values);

struct DecodedString {
    Encoding encoding;
    std::string hrp;
    std::vector<uint8_t> data;

    DecodedString() : encoding(Encoding::NONE) {}
    DecodedString(Encoding enc, std::string&& h, std::vector<uint8_t>&& d) : encoding(enc), hrp(std::move(h)), data(std::move(d)) {}
};

/**
 * Decodes a bech32 or bech32m string. Texts over 90 characters are refused
 * unless lift_length_limit is set. Failure gives Encoding::NONE, an empty HRP
 * and empty data.
 */
DecodedString DecodeString(const std::string& str, bool lift_length_limit = false);

} // namespace bech32

#endif // VORN_BECH32_H
