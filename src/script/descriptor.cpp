#include <script/descriptor.h>

#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <string>

// Descriptor cache

void DescriptorCache::StoreParentXpub(uint32_t key_index, const CExtPubKey& xpub)
{
    m_parents[key_index] = xpub;
}

bool DescriptorCache::LookupParentXpub(uint32_t key_index, CExtPubKey& xpub) const
{
    const auto it = m_parents.find(key_index);
    if (it == m_parents.end()) return false;
    xpub = it->second;
    return true;
}

void DescriptorCache::StoreDerivedXpub(uint32_t key_index, uint32_t pos, const CExtPubKey& xpub)
{
    m_derived[key_index][pos] = xpub;
}

bool DescriptorCache::LookupDerivedXpub(uint32_t key_index, uint32_t pos, CExtPubKey& xpub) const
{
    const auto key_it = m_derived.find(key_index);
    if (key_it == m_derived.end()) return false;
    const auto pos_it = key_it->second.find(pos);
    if (pos_it == key_it->second.end()) return false;
    xpub = pos_it->second;
    return true;
}

ExtPubKeyMap DescriptorCache::ParentXpubs() const
{
    return m_parents;
}

std::unordered_map<uint32_t, ExtPubKeyMap> DescriptorCache::DerivedXpubs() const
{
    return m_derived;
}

// Checksum

namespace {

// The 95 characters that may appear in a descriptor; a character's position
// gives its symbol (low 5 bits) and group (high bits).
const std::string& InputCharset()
{
    static const std::string charset =
        "0123456789()[],'/*abcdefgh@:$%{}"
        "IJKLMNOPQRSTUVWXYZ&+-.;<=>?!^_|~"
        "ijklmnopqrstuvwxyzABCDEFGH`#\"\\ ";
    return charset;
}

const char* const CHECKSUM_CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

} // namespace

uint64_t DescriptorPolyMod(uint64_t c, int val)
{
    const uint8_t c0 = c >> 35;
    c = ((c & 0x7ffffffff) << 5) ^ static_cast<uint64_t>(val);
    if (c0 & 1) c ^= 0xf5dee51989;
    if (c0 & 2) c ^= 0xa9fdca3312;
    if (c0 & 4) c ^= 0x1bab10e32d;
    if (c0 & 8) c ^= 0x3706b1677a;
    if (c0 & 16) c ^= 0x644d626ffd;
    return c;
}

std::string ComputeDescriptorChecksum(Span<const char> span)
{
    const std::string& charset = InputCharset();
    uint64_t c = 1;
    int cls = 0;
    int clscount = 0;
    for (const char ch : span) {
        const auto pos = charset.find(ch);
        if (pos == std::string::npos) return "";
        c = DescriptorPolyMod(c, pos & 31);
        cls = cls * 3 + static_cast<int>(pos >> 5);
        if (++clscount == 3) {
            c = DescriptorPolyMod(c, cls);
            cls = 0;
            clscount = 0;
        }
    }
    if (clscount > 0) c = DescriptorPolyMod(c, cls);
    for (int j = 0; j < 8; ++j) c = DescriptorPolyMod(c, 0);
    c ^= 1;
    std::string ret(8, ' ');
    for (int j = 0; j < 8; ++j) ret[j] = CHECKSUM_CHARSET[(c >> (5 * (7 - j))) & 31];
    return ret;
}

bool VerifyDescriptorChecksum(Span<const char>& sp, bool require_checksum, std::string& error, std::string* checksum_out)
{
    const auto check_split = SplitOnChar(sp, '#');
    if (check_split.size() > 2) {
        error = "Multiple '#' symbols";
        return false;
    }
    if (check_split.size() == 1 && require_checksum) {
        error = "Missing checksum";
        return false;
    }
    if (check_split.size() == 2 && check_split[1].size() != 8) {
        error = strprintf("Expected 8 character checksum, not %u characters", check_split[1].size());
        return false;
    }
    const std::string checksum = ComputeDescriptorChecksum(check_split[0]);
    if (checksum.empty()) {
        error = "Invalid characters in payload";
        return false;
    }
    if (check_split.size() == 2) {
        const std::string provided(check_split[1].begin(), check_split[1].end());
        if (provided != checksum) {
            error = strprintf("Provided checksum '%s' does not match computed checksum '%s'", provided, checksum);
            return false;
        }
    }
    if (checksum_out) *checksum_out = checksum;
    sp = check_split[0];
    return true;
}

std::string DescriptorChecksumOf(const std::string& descriptor)
{
    std::string ret;
    std::string error;
    Span<const char> sp(descriptor.data(), descriptor.size());
    if (!VerifyDescriptorChecksum(sp, false, error, &ret)) return "";
    return ret;
}

// Key paths

bool ParseDescriptorKeyPath(const std::vector<Span<const char>>& split, std::vector<uint32_t>& out, std::string& error)
{
    for (size_t i = 1; i < split.size(); ++i) {
        Span<const char> elem = split[i];
        bool hardened = false;
        if (!elem.empty() && (elem.back() == '\'' || elem.back() == 'h')) {
            elem = elem.first(elem.size() - 1);
            hardened = true;
        }
        uint32_t p;
        const std::string text(elem.begin(), elem.end());
        if (!ReadDecimalUInt32(text, &p)) {
            error = strprintf("Key path value '%s' is not a valid uint32", text);
            return false;
        }
        if (p > 0x7FFFFFFFUL) {
            error = strprintf("Key path value %u is out of range", p);
            return false;
        }
        out.push_back(p | (static_cast<uint32_t>(hardened) << 31));
    }
    return true;
}
