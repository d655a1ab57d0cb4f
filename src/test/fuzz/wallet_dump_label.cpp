// Labels of wallet dump lines: the "label=" fields of the input, split on
// blanks and line ends as a dump reader splits a key line, are unescaped,
// and any text escapes into a blank-free field that unescapes to itself.
#include <test/fuzz/fuzz.h>

#include <wallet/rpc_dump.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = FuzzText(data, size);

    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(" \n", start);
        if (end == std::string::npos) end = text.size();
        const std::string field = text.substr(start, end - start);
        if (field.rfind("label=", 0) == 0) {
            const std::string label = wallet::UnescapeDumpLabel(field.substr(6));
            FUZZ_ASSERT(label.size() <= field.size() - 6);
        }
        start = end + 1;
    }

    const std::string unescaped = wallet::UnescapeDumpLabel(text);
    FUZZ_ASSERT(unescaped.size() <= text.size());
    const std::string escaped = wallet::EscapeDumpLabel(text);
    FUZZ_ASSERT(escaped.find_first_of(" \n") == std::string::npos);
    FUZZ_ASSERT(wallet::UnescapeDumpLabel(escaped) == text);
    return 0;
}
