// Bech32 and bech32m: decoding text and encoding values.
#include <test/fuzz/fuzz.h>

#include <bech32.h>
#include <util/string.h>

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool lift_limit = provider.ConsumeBool();
    const bool bech32m = provider.ConsumeBool();
    const std::string text = provider.ConsumeRandomLengthString(200);

    // A decoded text is the lower-case encoding of what it holds.
    const bech32::DecodedString decoded = bech32::DecodeString(text, lift_limit);
    if (decoded.encoding == bech32::Encoding::NONE) {
        FUZZ_ASSERT(decoded.hrp.empty() && decoded.data.empty());
    } else {
        FUZZ_ASSERT(lift_limit || text.size() <= 90);
        FUZZ_ASSERT(bech32::Encode(decoded.encoding, decoded.hrp, decoded.data) == AsciiLowercase(text));
    }

    // Any HRP of printable lower-case-or-other characters and any values survive a round trip.
    std::string hrp = AsciiLowercase(provider.ConsumeRandomLengthString(83));
    for (char& c : hrp) {
        if (c < 33 || c > 126) c = 'q';
    }
    if (hrp.empty()) return 0;
    bech32::data values = provider.ConsumeRemainingBytes<uint8_t>();
    for (uint8_t& v : values) v &= 31;
    const bech32::Encoding encoding = bech32m ? bech32::Encoding::BECH32M : bech32::Encoding::BECH32;
    const std::string encoded = bech32::Encode(encoding, hrp, values);
    const bech32::DecodedString back = bech32::DecodeString(encoded, true);
    FUZZ_ASSERT(back.encoding == encoding);
    FUZZ_ASSERT(back.hrp == hrp);
    FUZZ_ASSERT(back.data == values);
    return 0;
}
