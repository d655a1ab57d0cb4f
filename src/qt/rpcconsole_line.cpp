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
            if (index > INT_MAX) throw std::runtime_error("Invalid result query");
        }
        const UniValue selected = value[static_cast<size_t>(index)];
        value = selected;
    } else if (value.isObject()) {
        const UniValue selected = find_value(value, query);
        value = selected;
    } else {
        throw std::runtime_error("Invalid result query");
    }
}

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
    std::vector<std::vector<std::string>> stack;
    stack.emplace_back();
    std::string word;
    UniValue last_result;
    ParseState state = ParseState::BetweenWords;
    unsigned int masked_depth = 0;
    size_t filter_begin = 0;
    std::vector<std::pair<size_t, size_t>> filter_ranges;

    std::string text = command;
    if (text.empty() || text.back() != '\n') text += '\n';

    auto add_word = [&](const std::string& w, size_t pos) {
        if (stack.empty()) stack.emplace_back();
        if (stack.back().empty() && masked_depth == 0 && isHistoryMasked(w)) {
            masked_depth = 1;
            filter_begin = pos;
        }
        stack.back().push_back(w);
    };
    auto close_call = [&](size_t pos) {
        if (masked_depth > 0 && --masked_depth == 0) {
            filter_ranges.emplace_back(filter_begin, pos);
            filter_begin = 0;
        }
        if (!stack.empty()) stack.pop_back();
    };
    auto execute_top = [&]() {
        const std::vector<std::string>& call = stack.back();
        if (call.empty()) throw std::runtime_error("No command name given");
        if (!node) throw std::runtime_error("No node to run the command on");
        const std::vector<std::string> args(call.begin() + 1, call.end());
        last_result = node->runRpc(call.front(), ConvertPositionalArgs(call.front(), args), wallet_uri);
    };
    auto hand_on = [&](size_t pos) {
        close_call(pos);
        const std::string value_text = ResultText(last_result);
        if (!value_text.empty()) {
            if (!stack.empty()) {
                add_word(value_text, pos);
            } else {
                result = value_text;
            }
        }
        word.clear();
        state = ParseState::BetweenWords;
    };

    for (size_t pos = 0; pos < text.size(); ++pos) {
        const char ch = text[pos];
        bool again = true;
        while (again) {
            again = false;
            switch (state) {
            case ParseState::BetweenWords:
            case ParseState::AfterComma:
            case ParseState::AfterOpenParen:
            case ParseState::InWord:
                switch (ch) {
                case '"':
                    state = ParseState::InDoubleQuotes;
                    break;
                case '\'':
                    state = ParseState::InSingleQuotes;
                    break;
                case '\\':
                    state = ParseState::AfterBackslash;
                    break;
                case '(':
                case ')':
                case '\n':
                    if (state == ParseState::AfterComma) throw std::runtime_error("Invalid Syntax");
                    if (state == ParseState::InWord) {
                        if (ch == '(' && !stack.empty() && !stack.back().empty()) {
                            if (masked_depth > 0) ++masked_depth;
                            stack.emplace_back();
                        }
                        if (stack.empty()) throw std::runtime_error("Invalid Syntax");
                        add_word(word, pos);
                        word.clear();
                        state = ParseState::AfterOpenParen;
                    }
                    if ((ch == ')' || ch == '\n') && !stack.empty()) {
                        if (execute) execute_top();
                        state = ParseState::AfterCall;
                        word.clear();
                    }
                    break;
                case ' ':
                case ',':
                case '\t':
                    if (state == ParseState::AfterComma && ch == ',') throw std::runtime_error("Invalid Syntax");
                    if (state == ParseState::InWord) {
                        add_word(word, pos);
                        word.clear();
                    }
                    state = (ch == ',' && (state == ParseState::InWord || state == ParseState::AfterOpenParen))
                                ? ParseState::AfterComma
                                : ParseState::BetweenWords;
                    break;
                default:
                    word += ch;
                    state = ParseState::InWord;
                    break;
                }
                break;
            case ParseState::InSingleQuotes:
                if (ch == '\'') {
                    state = ParseState::InWord;
                } else {
                    word += ch;
                }
                break;
            case ParseState::InDoubleQuotes:
                if (ch == '"') {
                    state = ParseState::InWord;
                } else if (ch == '\\') {
                    state = ParseState::AfterBackslashInDoubleQuotes;
                } else {
                    word += ch;
                }
                break;
            case ParseState::AfterBackslashInDoubleQuotes:
                if (ch != '"' && ch != '\\') word += '\\';
                word += ch;
                state = ParseState::InDoubleQuotes;
                break;
            case ParseState::AfterBackslash:
                word += ch;
                state = ParseState::InWord;
                break;
            case ParseState::AfterCall:
            case ParseState::InResultQuery:
                if (ch == '[') {
                    word.clear();
                    state = ParseState::InResultQuery;
                } else if (state == ParseState::InResultQuery) {
                    if (ch == ']') {
                        if (!word.empty() && execute) ApplyResultQuery(last_result, word);
                        state = ParseState::AfterCall;
                    } else {
                        word += ch;
                    }
                } else {
                    hand_on(pos);
                    again = true;
                }
                break;
            }
        }
    }

    if (filtered) {
        if (state == ParseState::AfterCall) close_call(text.size());
        std::string masked = command;
        for (auto it = filter_ranges.rbegin(); it != filter_ranges.rend(); ++it) {
            const size_t begin = std::min(it->first, masked.size());
            const size_t end = std::min(it->second, masked.size());
            masked.replace(begin, end - begin, "(\xE2\x80\xA6)");
        }
        *filtered = std::move(masked);
    }

    switch (state) {
    case ParseState::AfterCall:
        result = ResultText(last_result);
        return true;
    case ParseState::BetweenWords:
    case ParseState::InWord:
        return true;
    default:
        return false;
    }
}
