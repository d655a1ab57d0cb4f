/*
 * Checks the conversions between text and values: derivation paths to index lists and back, fee
 * mode names, fee reasons and error messages. The parsing tests are tables whose rows check both
 * the return value and the output argument, so what a failed parse leaves behind is fixed too.
 * Messages are compared whole, so a change of wording or quoting fails here.
 */
#include <util/bip32.h>
#include <util/error.h>
#include <util/fees.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Top bit of a 32-bit index, written as ' in text. The low 31 bits hold the number, so 2' is
// 0x80000002.
constexpr uint32_t H = 0x80000000;

TEST(KeyPathTest, ParseAndFormat)
{
    struct Case {
        std::string text;
        bool ok;
        std::vector<uint32_t> path;
    };
    // A failed parse keeps the steps read before the bad one: "1/m" leaves {1}. Callers must check
    // the result before using the path. A trailing slash is accepted, but an empty step in the
    // middle is not.
    const std::vector<Case> cases = {
        {"", true, {}},
        {"m", true, {}},
        {"m/", true, {}},
        {"m/0'/1/2'", true, {H | 0, 1, H | 2}},
        {"0/1", true, {0, 1}},
        {"m/2147483647'", true, {H | 2147483647}},
        {"m/2147483647", true, {2147483647}},
        {"1/m", false, {1}},
        {"m/m", false, {}},
        {"m/0''", false, {}},
        {"m/'", false, {}},
        {"m//1", false, {}},
        {"m/-1", false, {}},
        {"m/1a", false, {}},
        {"m/ 1", false, {}},
        {"m/4294967296", false, {}},
        // Indexes that would set the hardened bit are refused.
        {"m/2147483648", false, {}},
        {"m/2147483648'", false, {}},
        {"m/4294967295", false, {}},
        {"m/1/2147483648", false, {1}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> path;
        EXPECT_EQ(ParseDerivationPath(c.text, path), c.ok) << c.text;
        EXPECT_EQ(path, c.path) << c.text;
    }
    std::vector<uint32_t> path;
    ASSERT_TRUE(ParseDerivationPath("m/0'/1/2'", path));
    EXPECT_EQ(FormatKeyPath(path), "m/0'/1/2'");
    EXPECT_EQ(FormatKeyPathSteps(path), "/0'/1/2'");
    EXPECT_EQ(FormatKeyPath({}), "m");
    EXPECT_EQ(FormatKeyPathSteps({}), "");
    // The largest number in both forms: 0xFFFFFFFF prints as 2147483647', 0x7FFFFFFF without the
    // mark.
    EXPECT_EQ(FormatKeyPath({H | 2147483647, 2147483647}), "m/2147483647'/2147483647");
}

TEST(FeeModeTest, NamesAndParsing)
{
    EXPECT_EQ(ListFeeEstimateModes(", "), "unset, economical, conservative");
    EXPECT_EQ(FeeModeChoicesMessage(), "Invalid estimate_mode parameter, must be one of: \"unset\", \"economical\", \"conservative\"");
    const struct {
        std::string text;
        bool ok;
        FeeEstimateMode mode;
    } cases[] = {
        {"ECONOMICAL", true, FeeEstimateMode::ECONOMICAL},
        {"Conservative", true, FeeEstimateMode::CONSERVATIVE},
        {"unset", true, FeeEstimateMode::UNSET},
        {"economic", false, FeeEstimateMode::ECONOMICAL},
        {"", false, FeeEstimateMode::ECONOMICAL},
    };
    for (const auto& c : cases) {
        FeeEstimateMode mode = FeeEstimateMode::ECONOMICAL;
        // Failing rows start from a value other than the one in their table row, which shows that
        // a refused name leaves the output untouched.
        if (!c.ok) mode = FeeEstimateMode::CONSERVATIVE;
        EXPECT_EQ(ParseFeeEstimateMode(c.text, mode), c.ok) << c.text;
        EXPECT_EQ(mode, c.ok ? c.mode : FeeEstimateMode::CONSERVATIVE) << c.text;
    }
    EXPECT_EQ(FeeReasonText(FeeReason::NONE), "None");
    EXPECT_EQ(FeeReasonText(FeeReason::CONSERVATIVE), "Conservative Double Target longer horizon");
    EXPECT_EQ(FeeReasonText(FeeReason::REQUIRED), "Minimum Required Fee");
    EXPECT_EQ(FeeReasonText(static_cast<FeeReason>(9)), "Unknown");
}

TEST(ErrorTextTest, TransactionAndOptionTexts)
{
    const bilingual_str fee = TransactionErrorString(TransactionError::MAX_FEE_EXCEEDED);
    EXPECT_EQ(fee.original, "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    EXPECT_EQ(fee.translated, fee.original);
    // The number is fixed as well as the text, so inserting an enumerator ahead of this one fails.
    EXPECT_EQ(static_cast<int>(TransactionError::MAX_FEE_EXCEEDED), 9);
    EXPECT_EQ(TransactionErrorString(TransactionError::OK).original, "No error");
    EXPECT_EQ(TransactionErrorString(TransactionError::PSBT_MISMATCH).original, "PSBTs not compatible (different transactions)");

    // This helper and the next add the dash to the option name themselves; OptionTooHighWarning
    // expects it in its argument.
    EXPECT_EQ(ResolveFailureMessage("bind", "1.2.3.4:x").original, "Cannot resolve -bind address: '1.2.3.4:x'");
    EXPECT_EQ(InvalidAmountMessage("mintxfee", "abc").original, "Invalid amount for -mintxfee=<amount>: 'abc'");
    EXPECT_EQ(OptionTooHighWarning("-mintxfee").original, "-mintxfee is set very high!");
}

} // namespace
