// Process-wide warning state shown in the GUI status area and RPC replies.
#ifndef VORN_WARNINGS_H
#define VORN_WARNINGS_H

#include <util/translation.h>

void SetGeneralWarning(const bilingual_str& warning);
void SetForkWarningFlag(bool flag);
void SetInvalidChainWarningFlag(bool flag);
bool GetForkWarningFlag();

/** The short form (last warning that applies) or, verbose, every warning joined by "<hr />". */
bilingual_str CollectWarnings(bool verbose);

#endif // VORN_WARNINGS_H
