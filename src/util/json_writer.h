// Two writers with one interface, so that a reply's layout is written once:
// JsonTextWriter appends compact JSON text straight to a string, the bytes
// UniValue::write() gives for the same tree; JsonTreeWriter builds that tree
// for callers that read it. Keys are written as given (plain ASCII names).
#ifndef VORN_UTIL_JSON_WRITER_H
#define VORN_UTIL_JSON_WRITER_H

#include <span.h>
#include <util/json_move.h>

#include <univalue.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class JsonTextWriter
{
public:
    explicit JsonTextWriter(std::string& out) : m_out(out) {}

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }

    JsonTextWriter& Key(std::string_view key)
    {
        Separate();
        m_out += '"';
        m_out.append(key.data(), key.size());
        m_out += "\":";
        m_comma = false;
        return *this;
    }

    void String(std::string_view s)
    {
        Separate();
        if (IsPlain(s)) {
            m_out += '"';
            m_out.append(s.data(), s.size());
            m_out += '"';
        } else {
            m_out += UniValue(std::string(s)).write();
        }
        m_comma = true;
    }
    /** Bytes as lower-case hex, a JSON string. */
    void Hex(Span<const unsigned char> bytes) { HexString(bytes.data(), bytes.size(), false); }
    /** Bytes as hex from the last to the first (a hash's display order). */
    void ReversedHex(Span<const unsigned char> bytes) { HexString(bytes.data(), bytes.size(), true); }
    /** A JSON number given as its text. */
    void Number(std::string_view text) { Raw(text); }
    void Int(int64_t n) { Raw(std::to_string(n)); }
    void UInt(uint64_t n) { Raw(std::to_string(n)); }
    void Bool(bool b) { Raw(b ? "true" : "false"); }
    /** Formatted exactly as UniValue formats the double. */
    void Real(double d) { Raw(UniValue(d).write()); }
    void Value(const UniValue& v) { Raw(v.write()); }

    /** True when UniValue writes s between quotes unchanged. */
    static bool IsPlain(std::string_view s)
    {
        for (const char c : s) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') return false;
        }
        return true;
    }

private:
    void Separate()
    {
        if (m_comma) m_out += ',';
    }
    void Open(char c)
    {
        Separate();
        m_out += c;
        m_comma = false;
    }
    void Close(char c)
    {
        m_out += c;
        m_comma = true;
    }
    void Raw(std::string_view text)
    {
        Separate();
        m_out.append(text.data(), text.size());
        m_comma = true;
    }
    /** The two hex digits of every byte value, in order. */
    static const char* HexPairs()
    {
        static const std::array<char, 512> pairs = [] {
            static constexpr char DIGITS[] = "0123456789abcdef";
            std::array<char, 512> t{};
            for (int b = 0; b < 256; ++b) {
                t[2 * b] = DIGITS[b >> 4];
                t[2 * b + 1] = DIGITS[b & 15];
            }
            return t;
        }();
        return pairs.data();
    }
    void HexString(const unsigned char* data, size_t size, bool reversed)
    {
        const char* const pairs = HexPairs();
        Separate();
        const size_t start = m_out.size();
        m_out.resize(start + 2 * size + 2);
        char* p = &m_out[start];
        *p++ = '"';
        if (reversed) {
            for (size_t i = size; i-- > 0; p += 2) std::memcpy(p, pairs + 2 * data[i], 2);
        } else {
            for (size_t i = 0; i < size; ++i, p += 2) std::memcpy(p, pairs + 2 * data[i], 2);
        }
        *p = '"';
        m_comma = true;
    }

    std::string& m_out;
    bool m_comma{false};
};

class JsonTreeWriter
{
public:
    /** Writes into root: the fields of an object, or the elements of an array; root may be null for a single value. */
    explicit JsonTreeWriter(UniValue& root) : m_stack{&root} {}

    void BeginObject() { m_stack.push_back(Place(UniValue(UniValue::VOBJ))); }
    void EndObject() { m_stack.pop_back(); }
    void BeginArray() { m_stack.push_back(Place(UniValue(UniValue::VARR))); }
    void EndArray() { m_stack.pop_back(); }

    JsonTreeWriter& Key(std::string_view key)
    {
        m_key.assign(key.data(), key.size());
        return *this;
    }

    void String(std::string_view s) { Place(UniValue(std::string(s))); }
    void Hex(Span<const unsigned char> bytes) { Place(UniValue(HexText(bytes, false))); }
    void ReversedHex(Span<const unsigned char> bytes) { Place(UniValue(HexText(bytes, true))); }
    void Number(std::string_view text) { Place(UniValue(UniValue::VNUM, std::string(text))); }
    void Int(int64_t n) { Place(JsonInt(n)); }
    void UInt(uint64_t n) { Place(UniValue(UniValue::VNUM, std::to_string(n))); }
    void Bool(bool b) { Place(UniValue(b)); }
    void Real(double d) { Place(UniValue(d)); }
    void Value(const UniValue& v) { Place(UniValue(v)); }

private:
    static std::string HexText(Span<const unsigned char> bytes, bool reversed)
    {
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string s(2 * bytes.size(), '0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            const unsigned char b = reversed ? bytes[bytes.size() - 1 - i] : bytes[i];
            s[2 * i] = DIGITS[b >> 4];
            s[2 * i + 1] = DIGITS[b & 15];
        }
        return s;
    }

    /** Puts the value where the writer stands and returns its slot (stable while nothing is added to its parent). */
    UniValue* Place(UniValue&& value)
    {
        UniValue& top = *m_stack.back();
        if (top.isObject()) {
            PushKVMoved(top, m_key, std::move(value));
            const std::vector<std::string>& keys = top.getKeys();
            size_t index = keys.size() - 1;
            while (keys[index] != m_key) --index;
            return const_cast<UniValue*>(&top[index]);
        }
        if (top.isArray()) {
            PushBackMoved(top, std::move(value));
            return const_cast<UniValue*>(&top[top.size() - 1]);
        }
        top = std::move(value);
        return &top;
    }

    std::vector<UniValue*> m_stack;
    std::string m_key;
};

#endif // VORN_UTIL_JSON_WRITER_H
