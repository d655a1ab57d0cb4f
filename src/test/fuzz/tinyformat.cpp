// printf-style formatting: a format text from the input applied to arguments
// of several types, also taken from the input.
#include <test/fuzz/fuzz.h>

#include <tinyformat.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

// Applies an arbitrary format text to one of sixteen argument lists, with the values drawn before
// the list is picked. Format discards the result and swallows format_error, which is raised for
// instance by "%d %d" with a single argument. Another exception type would escape and end the run
// as a failure.
template <typename... Args>
static void Format(const std::string& fmt, const Args&... args)
{
    try {
        (void)tfm::format(fmt, args...);
    } catch (const tinyformat::format_error&) {
        // Misuse is refused with this error type alone.
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const std::string fmt = provider.ConsumeRandomLengthString(256);
    const int i = provider.ConsumeIntegral<int>();
    const int j = provider.ConsumeIntegral<int>();
    const int64_t i64 = provider.ConsumeIntegral<int64_t>();
    const uint64_t u64 = provider.ConsumeIntegral<uint64_t>();
    const double d = provider.ConsumeFloatingPoint<double>();
    const float f = provider.ConsumeFloatingPoint<float>();
    const char c = provider.ConsumeIntegral<char>();
    const unsigned char uc = provider.ConsumeIntegral<unsigned char>();
    const bool b = provider.ConsumeBool();
    const std::string s = provider.ConsumeRandomLengthString(64);
    // Points into s, which is const and outlives the switch, so the pointer stays valid.
    const char* cs = s.c_str();
    const char fixed_array[] = "array";

    // The range matches the case labels, so a new case is reached only if the upper bound grows
    // too. Leading int arguments let "*" take its numbers from the input: "%*.*f" in case 12 uses
    // i as width, j as precision and d as the value.
    switch (provider.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: Format(fmt); break;
    case 1: Format(fmt, i); break;
    case 2: Format(fmt, s); break;
    case 3: Format(fmt, d); break;
    case 4: Format(fmt, i, j); break;
    case 5: Format(fmt, i, d); break;
    case 6: Format(fmt, d, i); break;
    case 7: Format(fmt, i, j, s); break;
    case 8: Format(fmt, i64, u64); break;
    case 9: Format(fmt, f, c); break;
    case 10: Format(fmt, c, uc, b); break;
    case 11: Format(fmt, cs, i); break;
    case 12: Format(fmt, i, j, d); break;
    case 13: Format(fmt, fixed_array, i64); break;
    case 14: Format(fmt, u64, i, j, s); break;
    case 15: Format(fmt, b, s, i, d); break;
    }
    return 0;
}
