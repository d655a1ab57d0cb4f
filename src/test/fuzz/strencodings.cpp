// Hex, base64, base32, strict and lenient number parsing, safe-character
// filtering and host:port splitting.
#include <test/fuzz/fuzz.h>

#include <util/strencodings.h>
#include <util/string.h>

#include <string>

// Uses the same input both as text and as raw bytes. The text goes to decoders and parsers, which
// may refuse it; the bytes go through encoders, whose output must decode back to them. Whatever a
// strict integer parser accepts must survive being printed and parsed again. Calls with a
// discarded result only have to return normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = FuzzText(data, size);
    const std::vector<unsigned char> bytes = FuzzBytes(data, size);

    // Hex.
    const std::vector<unsigned char> hex_decoded = DecodeHexString(text);
    // Two digits make one byte, so "4a6f" can give at most 2 bytes.
    FUZZ_ASSERT(hex_decoded.size() <= text.size() / 2);
    // The comparison needs lowered text because case is lost in decoding: "4A" becomes the byte
    // 0x4a, which is written as "4a".
    if (IsHexString(text)) FUZZ_ASSERT(BytesToHex(hex_decoded) == AsciiLowercase(text));
    FUZZ_ASSERT(DecodeHexString(BytesToHex(bytes)) == bytes);
    (void)LooksLikeHexNumber(text);

    // Base64 and base32: valid text is exactly the encoding of its bytes.
    bool invalid = true;
    const std::string b64 = Base64ToString(text, &invalid);
    // This also demands zero padding bits: "Zh==" would decode to "f", which encodes as "Zg==", so
    // such text has to be flagged invalid.
    if (!invalid) FUZZ_ASSERT(Base64FromString(b64) == text);
    FUZZ_ASSERT(Base64ToString(Base64FromBytes(bytes), &invalid) == text && !invalid);
    const std::string b32 = Base32ToString(text, &invalid);
    if (!invalid) FUZZ_ASSERT(Base32FromBytes(MakeUCharSpan(b32)) == AsciiLowercase(text));
    FUZZ_ASSERT(Base32ToString(Base32FromBytes(bytes), &invalid) == text && !invalid);
    (void)Base32FromBytes(bytes, false);

    // Strict numbers read back from their decimal text; the lenient readers agree.
    int32_t i32;
    if (ReadDecimalInt32(text, &i32)) {
        FUZZ_ASSERT(NumberTextPrechecks(text));
        int32_t again;
        // Values are compared, not texts, so an accepted spelling need not be the one
        // std::to_string writes.
        FUZZ_ASSERT(ReadDecimalInt32(std::to_string(i32), &again) && again == i32);
        FUZZ_ASSERT(TextToInt(text) == i32);
    }
    int64_t i64;
    if (ReadDecimalInt64(text, &i64)) {
        int64_t again;
        FUZZ_ASSERT(ReadDecimalInt64(std::to_string(i64), &again) && again == i64);
        FUZZ_ASSERT(TextToInt64(text) == i64);
    }
    uint8_t u8;
    if (ReadDecimalUInt8(text, &u8)) {
        uint8_t again;
        // std::to_string takes the byte as an int, so 65 becomes "65" and not the letter A.
        FUZZ_ASSERT(ReadDecimalUInt8(std::to_string(u8), &again) && again == u8);
    }
    uint32_t u32;
    if (ReadDecimalUInt32(text, &u32)) {
        uint32_t again;
        FUZZ_ASSERT(ReadDecimalUInt32(std::to_string(u32), &again) && again == u32);
    }
    uint64_t u64;
    if (ReadDecimalUInt64(text, &u64)) {
        uint64_t again;
        FUZZ_ASSERT(ReadDecimalUInt64(std::to_string(u64), &again) && again == u64);
    }
    double d;
    (void)ReadDecimalDouble(text, &d);
    (void)TextToInt(text);
    (void)TextToInt64(text);
    for (const int decimals : {0, 8, 18}) {
        int64_t fixed;
        (void)ParseDecimalFixed(text, decimals, &fixed);
    }

    // Filtering keeps a subset and is idempotent.
    for (const SafeCharRule rule : {SafeCharRule::Default, SafeCharRule::UserAgentComment, SafeCharRule::FileName, SafeCharRule::Uri}) {
        const std::string filtered = FilterSafeChars(text, rule);
        FUZZ_ASSERT(filtered.size() <= text.size());
        FUZZ_ASSERT(FilterSafeChars(filtered, rule) == filtered);
    }

    // Starting at -1 shows whether a port was stored: a stored one must lie in 1 to 65535, and a
    // refused text must leave the -1 in place.
    int port = -1;
    std::string host;
    const bool valid_port = SeparateHostPort(text, port, host);
    FUZZ_ASSERT(port == -1 || (port > 0 && port < 0x10000));
    FUZZ_ASSERT(valid_port || port == -1);
    FUZZ_ASSERT(host.size() <= text.size());
    return 0;
}
