#include <util/bip32.h>

#include <util/strencodings.h>

#include <sstream>
#include <string>

bool ParseDerivationPath(const std::string& keypath_str, std::vector<uint32_t>& keypath)
{
    std::stringstream ss(keypath_str);
    std::string item;
    bool first = true;
    while (std::getline(ss, item, '/')) {
        if (item.compare("m") == 0) {
            if (first) {
                first = false;
                continue;
            }
            return false;
        }
        // The hardened mark may only end the item.
        uint32_t path = 0;
        size_t pos = item.find('\'');
        if (pos != std::string::npos) {
            if (pos != item.size() - 1) return false;
            path |= 0x80000000;
            item = item.substr(0, item.size() - 1);
        }

        if (item.find_first_not_of("0123456789") != std::string::npos) return false;
        uint32_t number;
        if (!ReadDecimalUInt32(item, &number)) return false;
        // The top bit is the hardened flag; a number that sets it would be
        // read as a different (hardened) step.
        if (number & 0x80000000) return false;
        path |= number;

        keypath.push_back(path);
        first = false;
    }
    return true;
}

std::string FormatKeyPathSteps(const std::vector<uint32_t>& path)
{
    std::string ret;
    for (auto i : path) {
        ret += '/';
        ret += std::to_string(i & 0x7fffffffU);
        if (i >> 31) ret += '\'';
    }
    return ret;
}

std::string FormatKeyPath(const std::vector<uint32_t>& path)
{
    return "m" + FormatKeyPathSteps(path);
}
