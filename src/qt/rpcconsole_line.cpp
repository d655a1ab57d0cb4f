/*
 * Parses a console line one character at a time and, when asked, runs the calls found in it.
 * RPCParseCommandLine feeds a LineReader, whose Step picks a handler by the current state; words
 * gather in a stack with one list per open call. A closing parenthesis or the line's end runs the
 * top list, and the next character hands the result to the list below as one argument. The same
 * pass records the byte ranges to mask, so Masked and Finish come after the last Step.
 */
#include <qt/rpcconsole_line.h>

#include <interfaces/node.h>
#include <rpc/client.h>
#include <util/rpctexts.h>

#include <univalue.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

/** A string result as its contents, anything else as JSON indented by 2. */
std::string ResultText(const UniValue& value)
{
    return value.isStr() ? value.get_str() : value.write(2);
}

/** Selects the element or member named by query from value. */
void ApplyResultQuery(UniValue& value, const std::string& query)
{
    if (value.isArray()) {
        int64_t index = 0;
        for (char c : query) {
            if (c < '0' || c > '9') throw std::runtime_error("Invalid result query");
            index = index * 10 + (c - '0');
            // Checking after each digit keeps index at or below INT_MAX before the next
            // multiplication, so the 64-bit product cannot overflow however long the query is:
            // 2147483647 passes, 2147483648 throws.
            if (index > INT_MAX) throw std::runtime_error("Invalid result query");
        }
        // The element lives inside value, so it is copied out before value is overwritten. An
        // index past the end yields null, as an absent key does with find_value, rather than an
        // error.
        const UniValue selected = value[static_cast<size_t>(index)];
        value = selected;
    } else if (value.isObject()) {
        const UniValue selected = find_value(value, query);
        value = selected;
    } else {
        throw std::runtime_error("Invalid result query");
    }
}

/** One pass over a command line: the calls being read (innermost last), the
 *  word being read, the last result and the parts of the line to mask. */
class LineReader
{
public:
    using ParseState = RPCConsoleLine::ParseState;

    LineReader(interfaces::Node* node, std::string& result, bool execute, const std::string& wallet_uri)
        : m_node(node), m_result(result), m_execute(execute), m_wallet_uri(wallet_uri)
    {
        m_stack.emplace_back();
    }

    /** Takes ch at pos; true when ch is to be taken again in the new state. */
    bool Step(char ch, size_t pos)
    {
        switch (m_state) {
        case ParseState::BetweenWords:
        case ParseState::AfterComma:
        case ParseState::AfterOpenParen:
        case ParseState::InWord:
            ReadPlain(ch, pos);
            return false;
        case ParseState::InSingleQuotes:
        case ParseState::InDoubleQuotes:
        case ParseState::AfterBackslashInDoubleQuotes:
        case ParseState::AfterBackslash:
            ReadQuotedOrEscaped(ch);
            return false;
        case ParseState::AfterCall:
        case ParseState::InResultQuery:
            return ReadAfterCall(ch, pos);
        }
        return false;
    }

    /** line with the arguments of masked commands replaced by "(…)"; end is where the line read ends. */
    std::string Masked(const std::string& line, size_t end)
    {
        // In the plain form nothing follows the closing newline, so the call is still open here
        // and its masked range has not been recorded yet.
        if (m_state == ParseState::AfterCall) CloseCall(end);
        std::string masked = line;
        // Replaces from the last range to the first, because the mask differs in length from what
        // it replaces and would shift later offsets. For a masked name cmd, "cmd x 60" gives the
        // range 3 to 9 with the added newline, cut to 8 here, and becomes "cmd(…)".
        for (auto it = m_filter_ranges.rbegin(); it != m_filter_ranges.rend(); ++it) {
            const size_t begin = std::min(it->first, masked.size());
            const size_t stop = std::min(it->second, masked.size());
            masked.replace(begin, stop - begin, "(\xE2\x80\xA6)");
        }
        return masked;
    }

    /** Whether the line ended complete; after a call, leaves its result in result. */
    bool Finish()
    {
        switch (m_state) {
        case ParseState::AfterCall:
            // The line's end closed this call, so its result has not been handed on and is still
            // in m_last_result.
            m_result = ResultText(m_last_result);
            return true;
        // An outermost parenthesised call has already stored its text through HandOn.
        case ParseState::BetweenWords:
        case ParseState::InWord:
            return true;
        default:
            return false;
        }
    }

private:
    void AddWord(const std::string& w, size_t pos)
    {
        if (m_stack.empty()) m_stack.emplace_back();
        // Only the first word of a list is a command name. While a masked call is open, nested
        // names start no range of their own, as the outer range covers them.
        if (m_stack.back().empty() && m_masked_depth == 0 && RPCConsoleLine::isHistoryMasked(w)) {
            m_masked_depth = 1;
            m_filter_begin = pos;
        }
        m_stack.back().push_back(w);
    }

    void CloseCall(size_t pos)
    {
        // The depth counts the masked call and the calls nested in it, so the range is stored when
        // the masked call itself closes. After a parenthesised call, pos lies behind its result
        // queries, which are masked too.
        if (m_masked_depth > 0 && --m_masked_depth == 0) {
            m_filter_ranges.emplace_back(m_filter_begin, pos);
            m_filter_begin = 0;
        }
        if (!m_stack.empty()) m_stack.pop_back();
    }

    /** Runs the innermost call. */
    void ExecuteTop()
    {
        const std::vector<std::string>& call = m_stack.back();
        if (call.empty()) throw std::runtime_error("No command name given");
        if (!m_node) throw std::runtime_error("No node to run the command on");
        const std::vector<std::string> args(call.begin() + 1, call.end());
        m_last_result = m_node->runRpc(call.front(), ConvertPositionalArgs(call.front(), args), m_wallet_uri);
    }

    /** Closes the call just read and hands its result to the enclosing call as
     *  a word, or to result at the outermost level. */
    void HandOn(size_t pos)
    {
        // The list is popped first, so the top of the stack is now the enclosing call. The text
        // goes in as one word, blanks included, without being parsed again; an empty text adds no
        // word.
        CloseCall(pos);
        const std::string value_text = ResultText(m_last_result);
        if (!value_text.empty()) {
            if (!m_stack.empty()) {
                AddWord(value_text, pos);
            } else {
                m_result = value_text;
            }
        }
        m_word.clear();
        m_state = ParseState::BetweenWords;
    }

    /** Outside quotes: quotes and backslashes, words, separators and calls. */
    void ReadPlain(char ch, size_t pos)
    {
        switch (ch) {
        case '"':
            m_state = ParseState::InDoubleQuotes;
            break;
        case '\'':
            m_state = ParseState::InSingleQuotes;
            break;
        case '\\':
            m_state = ParseState::AfterBackslash;
            break;
        case '(':
        case ')':
        case '\n':
            ReadCallBoundary(ch, pos);
            break;
        case ' ':
        case ',':
        case '\t':
            ReadSeparator(ch, pos);
            break;
        default:
            m_word += ch;
            m_state = ParseState::InWord;
            break;
        }
    }

    /** '(' opens a call named by the word before it; ')' and the line's end close one. */
    void ReadCallBoundary(char ch, size_t pos)
    {
        if (m_state == ParseState::AfterComma) throw std::runtime_error("Invalid Syntax");
        if (m_state == ParseState::InWord) {
            // The top list is still empty when the word names the outermost call, as in
            // "getblock("; a list that already has words means a nested call, as with the second
            // name in "getblock(getblockhash(0) 1)".
            if (ch == '(' && !m_stack.empty() && !m_stack.back().empty()) {
                if (m_masked_depth > 0) ++m_masked_depth;
                m_stack.emplace_back();
            }
            if (m_stack.empty()) throw std::runtime_error("Invalid Syntax");
            AddWord(m_word, pos);
            m_word.clear();
            m_state = ParseState::AfterOpenParen;
        }
        // The list stays on the stack after it runs, as result queries may follow; HandOn pops it
        // at the next other character. If that is the final newline of an outermost call, the
        // stack is empty by now and nothing runs twice.
        if ((ch == ')' || ch == '\n') && !m_stack.empty()) {
            if (m_execute) ExecuteTop();
            m_state = ParseState::AfterCall;
            m_word.clear();
        }
    }

    /** A blank or comma ends the word; two commas in a row are an error. */
    void ReadSeparator(char ch, size_t pos)
    {
        if (m_state == ParseState::AfterComma && ch == ',') throw std::runtime_error("Invalid Syntax");
        if (m_state == ParseState::InWord) {
            AddWord(m_word, pos);
            m_word.clear();
        }
        // m_state still holds the state before this separator. A comma directly after a word or an
        // opening parenthesis is remembered as AfterComma; after a blank or a finished call it
        // counts as a blank.
        m_state = (ch == ',' && (m_state == ParseState::InWord || m_state == ParseState::AfterOpenParen))
                      ? ParseState::AfterComma
                      : ParseState::BetweenWords;
    }

    /** Inside quotes or after a backslash. */
    void ReadQuotedOrEscaped(char ch)
    {
        switch (m_state) {
        case ParseState::InSingleQuotes:
            if (ch == '\'') {
                // A closing quote leaves the reader inside the word, so quoted and bare parts
                // join, as in 'ab'cd for abcd, and '' gives an empty argument.
                m_state = ParseState::InWord;
            } else {
                m_word += ch;
            }
            break;
        case ParseState::InDoubleQuotes:
            if (ch == '"') {
                m_state = ParseState::InWord;
            } else if (ch == '\\') {
                m_state = ParseState::AfterBackslashInDoubleQuotes;
            } else {
                m_word += ch;
            }
            break;
        case ParseState::AfterBackslashInDoubleQuotes:
            // Within double quotes a backslash escapes just a quote or another backslash; before
            // other characters it is kept, so "\n" stays two characters.
            if (ch != '"' && ch != '\\') m_word += '\\';
            m_word += ch;
            m_state = ParseState::InDoubleQuotes;
            break;
        default: // AfterBackslash
            m_word += ch;
            m_state = ParseState::InWord;
            break;
        }
    }

    /** After a call: result queries in brackets, or the end of the call. True
     *  when the call ended and ch is to be read again. */
    bool ReadAfterCall(char ch, size_t pos)
    {
        if (ch == '[') {
            m_word.clear();
            m_state = ParseState::InResultQuery;
        } else if (m_state == ParseState::InResultQuery) {
            if (ch == ']') {
                // Empty brackets leave the result as it is, and a line that is merely checked has
                // no result to query.
                if (!m_word.empty() && m_execute) ApplyResultQuery(m_last_result, m_word);
                m_state = ParseState::AfterCall;
            } else {
                m_word += ch;
            }
        } else {
            HandOn(pos);
            return true;
        }
        return false;
    }

    interfaces::Node* const m_node;
    std::string& m_result;
    const bool m_execute;
    const std::string& m_wallet_uri;
    std::vector<std::vector<std::string>> m_stack;
    std::string m_word;
    UniValue m_last_result;
    ParseState m_state = ParseState::BetweenWords;
    unsigned int m_masked_depth = 0;
    size_t m_filter_begin = 0;
    std::vector<std::pair<size_t, size_t>> m_filter_ranges;
};

} // namespace

bool RPCConsoleLine::isHistoryMasked(const std::string& word)
{
    for (const std::string& name : SENSITIVE_CONSOLE_COMMANDS) {
        if (EqualsIgnoringCase(word, name)) return true;
    }
    return false;
}

std::string RPCConsoleLine::walletUri(const std::string& wallet_name)
{
    static const char* const HEX = "0123456789ABCDEF";
    std::string uri = WALLET_URI_PREFIX;
    // The unsigned byte keeps the index c >> 4 within 0 to 15 for bytes above 0x7F. A blank
    // becomes %20, a slash %2F and the two bytes of é %C3%A9, so the name stays one path segment.
    for (unsigned char c : wallet_name) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 0xF];
        }
    }
    return uri;
}

bool RPCConsoleLine::RPCParseCommandLine(interfaces::Node* node, std::string& result, const std::string& command,
                                         bool execute, std::string* filtered, const std::string& wallet_uri)
{
    std::string text = command;
    // The newline is what ends the last word and runs a plain call; without it the line would be
    // read but not run.
    if (text.empty() || text.back() != '\n') text += '\n';
    LineReader reader(node, result, execute, wallet_uri);
    for (size_t pos = 0; pos < text.size(); ++pos) {
        while (reader.Step(text[pos], pos)) {
        }
    }
    // Masks the caller's own text, so an added newline does not reach filtered. If parsing throws,
    // filtered is left untouched.
    if (filtered) *filtered = reader.Masked(command, text.size());
    return reader.Finish();
}
