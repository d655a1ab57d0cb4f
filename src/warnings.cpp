/*
 * Keeps one general message and two chain flags behind a single lock and turns them into text on
 * request. Each setter overwrites its own value, which then stands until a later call replaces it.
 * CollectWarnings builds its result afresh from all three.
 */
#include <warnings.h>

#include <sync.h>

#include <vector>

static Mutex g_warnings_lock;
static bilingual_str g_general_warning GUARDED_BY(g_warnings_lock);
static bool g_fork_warning GUARDED_BY(g_warnings_lock) = false;
static bool g_invalid_chain_warning GUARDED_BY(g_warnings_lock) = false;

// An empty original text withdraws the message, since CollectWarnings tests only that half of the
// string.
void SetGeneralWarning(const bilingual_str& warning)
{
    LOCK(g_warnings_lock);
    g_general_warning = warning;
}

void SetForkWarningFlag(bool flag)
{
    LOCK(g_warnings_lock);
    g_fork_warning = flag;
}

void SetInvalidChainWarningFlag(bool flag)
{
    LOCK(g_warnings_lock);
    g_invalid_chain_warning = flag;
}

bool GetForkWarningFlag()
{
    LOCK(g_warnings_lock);
    return g_fork_warning;
}

bilingual_str CollectWarnings(bool verbose)
{
    bilingual_str warnings_concise;
    std::vector<bilingual_str> warnings_verbose;

    // Held to the end, so the message and both flags come from the same moment.
    LOCK(g_warnings_lock);

    if (!g_general_warning.original.empty()) {
        warnings_concise = g_general_warning;
        warnings_verbose.push_back(g_general_warning);
    }

    // The fork flag hides the invalid-chain flag, in the verbose form too, so at most two entries
    // are collected.
    if (g_fork_warning) {
        warnings_concise = TranslateText("Warning: The network does not appear to fully agree! Some miners appear to be experiencing issues.");
        warnings_verbose.push_back(warnings_concise);
    } else if (g_invalid_chain_warning) {
        warnings_concise = TranslateText("Warning: We do not appear to fully agree with our peers! You may need to upgrade, or other nodes may need to upgrade.");
        warnings_verbose.push_back(warnings_concise);
    }

    if (verbose) {
        bilingual_str joined;
        for (size_t i = 0; i < warnings_verbose.size(); ++i) {
            // Two entries give "a<hr />b"; one gets no separator, and none leaves both strings
            // empty.
            if (i) {
                joined.original += "<hr />";
                joined.translated += "<hr />";
            }
            joined.original += warnings_verbose[i].original;
            joined.translated += warnings_verbose[i].translated;
        }
        return joined;
    }
    return warnings_concise;
}
