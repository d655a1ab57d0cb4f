/*
 * Converts amounts between integer units and decimal coin text. FormatCoinAmount can produce a
 * leading minus, which ParseCoinAmount rejects, so negative amounts do not round-trip.
 */
#include <util/moneystr.h>

#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <cstdlib>

std::string FormatCoinAmount(const CAmount n)
{
    // Work on the magnitude as unsigned so that the most negative amount formats correctly.
    static_assert(COIN > 1);
    const uint64_t n_abs = n > 0 ? uint64_t(n) : uint64_t(0) - uint64_t(n);
    const uint64_t quotient = n_abs / uint64_t(COIN);
    const uint64_t remainder = n_abs % uint64_t(COIN);
    std::string str = strprintf("%d.%08d", quotient, remainder);

    // Trim trailing zeros, keeping at least two decimals.
    int nTrim = 0;
    // The look two places back stops the trimming at two decimals: 1.50000000 loses six zeros and
    // stays 1.50, because the character two before the last zero is then the point.
    for (int i = int(str.size()) - 1; str[i] == '0' && IsDigit(str[i - 2]); --i) ++nTrim;
    if (nTrim) str.erase(str.size() - nTrim, nTrim);

    if (n < 0) str.insert(0u, 1, '-');
    return str;
}

bool ParseCoinAmount(const std::string& money_string, CAmount& nRet)
{
    // The loop below stops at the first NUL and would silently ignore whatever follows it.
    if (money_string.find('\0') != std::string::npos) return false;
    const std::string str = TrimText(money_string);
    if (str.empty()) return false;

    std::string strWhole;
    int64_t nUnits = 0;
    const char* p = str.c_str();
    for (; *p; p++) {
        if (*p == '.') {
            p++;
            int64_t nMult = COIN / 10;
            // Ends after eight decimals; a ninth digit stays unread and makes the check after the
            // loop fail.
            while (IsDigit(*p) && (nMult > 0)) {
                nUnits += nMult * (*p++ - '0');
                nMult /= 10;
            }
            break;
        }
        if (IsSpace(*p)) return false;
        if (!IsDigit(*p)) return false;
        strWhole.insert(strWhole.end(), *p);
    }
    if (*p) return false;
    if (strWhole.size() > 10) return false; // guard against 63-bit overflow
    if (nUnits < 0 || nUnits > COIN) return false;
    const int64_t nWhole = TextToInt64(strWhole);
    nRet = nWhole * COIN + nUnits;
    return true;
}
