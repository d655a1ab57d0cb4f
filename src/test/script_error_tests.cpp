/*
 * Pins script error texts to plain code numbers, so that shifting the enumerators fails the test
 * just as rewording a listed text does.
 */
#include <script/script_error.h>

#include <gtest/gtest.h>

TEST(ScriptErrorTest, Texts)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0, "No error"},
        {1, "unknown error"},
        {2, "Script evaluated without error but finished with a false/empty top stack element"},
        {31, "Signature must be zero for failed CHECK(MULTI)SIG operation"},
        {44, "Invalid Schnorr signature size"},
        {49, "OP_CHECKMULTISIG(VERIFY) is not available in tapscript"},
        {52, "Signature is found in scriptCode"},
        {53, "unknown error"}, // SCRIPT_ERR_COUNT; larger values are not valid enumerators
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScriptErrorText(static_cast<ScriptError>(c.code)), c.text) << c.code;
    }
    EXPECT_EQ(ScriptErrorText(SCRIPT_ERR_FALSE_RESULT).size(), 80u);
    EXPECT_EQ(static_cast<int>(SCRIPT_ERR_COUNT), 53);
    // Every real code has its own text.
    for (int i = 2; i < SCRIPT_ERR_COUNT; ++i) {
        // Starts at 2 because code 0 means success and code 1 has the unknown text as its own; a
        // later code without a text of its own would be caught here.
        EXPECT_NE(ScriptErrorText(static_cast<ScriptError>(i)), "unknown error") << i;
    }
}
