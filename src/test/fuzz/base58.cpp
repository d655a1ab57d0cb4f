// Base58 with and without checksum: decoding text and encoding bytes.
#include <test/fuzz/fuzz.h>

#include <base58.h>
#include <util/string.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const int max_len = provider.ConsumeIntegralInRange<int>(0, 1000);
    const std::string text = provider.ConsumeRemainingBytesAsString();

    // Decoded text is the encoding of its bytes, apart from white space around it.
    std::vector<unsigned char> decoded;
    if (DecodeBase58(text, decoded, max_len)) {
        FUZZ_ASSERT(decoded.size() <= size_t(max_len));
        FUZZ_ASSERT(EncodeBase58(decoded) == TrimText(text));
    }
    std::vector<unsigned char> payload;
    if (DecodeBase58WithChecksum(text, payload, max_len)) {
        FUZZ_ASSERT(payload.size() <= size_t(max_len));
        FUZZ_ASSERT(EncodeBase58WithChecksum(payload) == TrimText(text));
    } else {
        FUZZ_ASSERT(payload.empty());
    }

    // Any bytes survive encoding and decoding (the codec is quadratic: keep them short).
    const std::vector<unsigned char> bytes(text.begin(), text.begin() + std::min<size_t>(text.size(), 256));
    std::vector<unsigned char> back;
    FUZZ_ASSERT(DecodeBase58(EncodeBase58(bytes), back, bytes.size()));
    FUZZ_ASSERT(back == bytes);
    FUZZ_ASSERT(DecodeBase58WithChecksum(EncodeBase58WithChecksum(bytes), back, bytes.size()));
    FUZZ_ASSERT(back == bytes);
    return 0;
}
