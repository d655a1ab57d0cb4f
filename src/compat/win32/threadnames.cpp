// Windows bodies of util/threadnames.h: threads get no system name and keep
// no log name, so log lines carry an empty thread name.
#include <util/threadnames.h>

void RenameCurrentThread(std::string&&) {}

void StoreThreadLogName(std::string&&) {}

const std::string& GetThreadLogName()
{
    static const std::string empty;
    return empty;
}
