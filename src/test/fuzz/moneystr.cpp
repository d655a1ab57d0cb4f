// Coin amount texts: parsing and formatting in both directions.
#include <test/fuzz/fuzz.h>

#include <amount.h>
#include <util/moneystr.h>
#include <util/strencodings.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    // FuzzedDataProvider takes integers from the end of the input, so the last eight bytes become
    // the amount and everything before them the text.
    const CAmount amount = provider.ConsumeIntegral<CAmount>();
    const std::string text = provider.ConsumeRemainingBytesAsString();

    CAmount parsed = -1;
    if (ParseCoinAmount(text, parsed)) {
        FUZZ_ASSERT(parsed >= 0);
        CAmount again = -1;
        FUZZ_ASSERT(ParseCoinAmount(FormatCoinAmount(parsed), again));
        FUZZ_ASSERT(again == parsed);
    }
    int64_t fixed = 0;
    if (ParseDecimalFixed(text, 8, &fixed)) {
        CAmount from_money = -1;
        // Eight decimals match COIN, so "1.5" gives 150000000 in both parsers. Negative values are
        // skipped because the coin parser refuses a sign.
        if (fixed >= 0 && ParseCoinAmount(FormatCoinAmount(fixed), from_money)) FUZZ_ASSERT(from_money == fixed);
    }

    // Every amount formats; the non-negative ones with at most ten whole digits read back.
    const std::string formatted = FormatCoinAmount(amount);
    CAmount back = -1;
    const bool read_back = ParseCoinAmount(formatted, back);
    if (amount < 0) {
        FUZZ_ASSERT(!read_back);
    } else if (amount / COIN < 10000000000LL) {
        // The largest amount held to this is 9999999999.99999999; above it either outcome of the
        // parse is accepted.
        FUZZ_ASSERT(read_back && back == amount);
    }
    int64_t fixed_back = 0;
    // Runs for negative amounts as well. The parser may refuse a text, but a value it does return
    // must be exact.
    if (ParseDecimalFixed(formatted, 8, &fixed_back)) FUZZ_ASSERT(fixed_back == amount);
    return 0;
}
