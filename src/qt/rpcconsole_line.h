// The console's command-line reader. A line holds RPC calls in the plain form
// ("getblockhash 0", words split by blanks or commas) or the parenthesised
// form ("getblock(getblockhash(0) 1)[tx][0]"), which nests calls and selects
// parts of a result; both may be mixed. The same reader checks a line and
// masks its sensitive arguments on the GUI thread, and executes it on the
// console's worker thread.
#ifndef VORN_QT_RPCCONSOLE_LINE_H
#define VORN_QT_RPCCONSOLE_LINE_H

#include <string>

namespace interfaces {
class Node;
}

/** The static parsing half of the debug window; the window derives from it. */
class RPCConsoleLine
{
public:
    enum class ParseState {
        BetweenWords,
        AfterComma,
        AfterOpenParen,
        InWord,
        InSingleQuotes,
        InDoubleQuotes,
        AfterBackslash,
        AfterBackslashInDoubleQuotes,
        AfterCall,
        InResultQuery,
    };

    /**
     * Reads one command line (UTF-8). With execute set, runs every call
     * through node (innermost first) against wallet_uri and leaves the final
     * result in result; without it no call runs and results are null.
     * filtered, when given, receives the line with the arguments of masked
     * commands replaced by "(…)". False for a line that ends inside quotes or
     * result brackets; throws std::runtime_error "Invalid Syntax" or "Invalid
     * result query"; errors of an executed call pass through unchanged.
     */
    static bool RPCParseCommandLine(interfaces::Node* node, std::string& result, const std::string& command,
                                    bool execute, std::string* filtered = nullptr,
                                    const std::string& wallet_uri = {});

    /** "/wallet/" and the wallet name with every byte but A-Z a-z 0-9 - . _ ~ percent-encoded. */
    static std::string walletUri(const std::string& wallet_name);

    /** Whether word names a command whose arguments the history masks (letter case ignored). */
    static bool isHistoryMasked(const std::string& word);
};

#endif // VORN_QT_RPCCONSOLE_LINE_H
