#include <util/string.h>

#include <algorithm>

std::string TrimText(const std::string& str, const std::string& pattern)
{
    const std::string::size_type front = str.find_first_not_of(pattern);
    if (front == std::string::npos) return std::string();
    const std::string::size_type end = str.find_last_not_of(pattern);
    return str.substr(front, end - front + 1);
}

std::string AsciiLowercase(const std::string& str)
{
    std::string r(str);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return r;
}

std::string AsciiUppercase(const std::string& str)
{
    std::string r(str);
    for (char& c : r) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return r;
}

std::string UppercaseInitial(const std::string& str)
{
    if (str.empty()) return str;
    std::string r(str);
    if (r[0] >= 'a' && r[0] <= 'z') r[0] = char(r[0] - 'a' + 'A');
    return r;
}

std::string WrapParagraph(const std::string& in, size_t width, size_t indent)
{
    std::string out;
    size_t ptr = 0;
    size_t indented = 0;
    while (ptr < in.size()) {
        size_t lineend = in.find_first_of('\n', ptr);
        if (lineend == std::string::npos) lineend = in.size();
        const size_t linelen = lineend - ptr;
        const size_t rem_width = width > indented ? width - indented : 0;
        if (linelen <= rem_width) {
            out += in.substr(ptr, linelen + 1);
            ptr = lineend + 1;
            indented = 0;
        } else {
            size_t finalspace = in.find_last_of(" \n", ptr + rem_width);
            if (finalspace == std::string::npos || finalspace < ptr) {
                // No space within the width: break at the first one after it.
                finalspace = in.find_first_of("\n ", ptr);
                if (finalspace == std::string::npos) {
                    out += in.substr(ptr);
                    break;
                }
            }
            out += in.substr(ptr, finalspace - ptr) + "\n";
            if (in[finalspace] == '\n') {
                indented = 0;
            } else if (indent) {
                out += std::string(indent, ' ');
                indented = indent;
            }
            ptr = finalspace + 1;
        }
    }
    return out;
}

bool ConsumeLiteral(const std::string& str, Span<const char>& sp)
{
    if (sp.size() < str.size()) return false;
    if (!std::equal(str.begin(), str.end(), sp.begin())) return false;
    sp = sp.subspan(str.size());
    return true;
}

bool ConsumeCall(const std::string& str, Span<const char>& sp)
{
    if (sp.size() >= str.size() + 2 && sp[str.size()] == '(' && sp[sp.size() - 1] == ')' &&
        std::equal(str.begin(), str.end(), sp.begin())) {
        sp = sp.subspan(str.size() + 1, sp.size() - str.size() - 2);
        return true;
    }
    return false;
}

Span<const char> TakeExpression(Span<const char>& sp)
{
    int level = 0;
    auto it = sp.begin();
    while (it != sp.end()) {
        if (*it == '(') {
            ++level;
        } else if (level && *it == ')') {
            --level;
        } else if (level == 0 && (*it == ')' || *it == ',')) {
            break;
        }
        ++it;
    }
    Span<const char> ret = sp.first(it - sp.begin());
    sp = sp.subspan(it - sp.begin());
    return ret;
}

std::vector<Span<const char>> SplitOnChar(const Span<const char>& sp, char sep)
{
    std::vector<Span<const char>> ret;
    auto it = sp.begin();
    auto start = it;
    while (it != sp.end()) {
        if (*it == sep) {
            ret.emplace_back(start, it);
            start = it + 1;
        }
        ++it;
    }
    ret.emplace_back(start, it);
    return ret;
}

std::vector<std::string> SplitAtAny(const std::string& str, const std::string& separators)
{
    std::vector<std::string> pieces;
    size_t begin = 0;
    while (true) {
        const size_t end = str.find_first_of(separators, begin);
        if (end == std::string::npos) {
            pieces.push_back(str.substr(begin));
            return pieces;
        }
        pieces.push_back(str.substr(begin, end - begin));
        begin = end + 1;
    }
}
