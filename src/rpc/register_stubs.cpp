// Command groups whose commands are not built yet register nothing.
#include <rpc/register.h>
