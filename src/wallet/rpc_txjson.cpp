#include <wallet/rpc_txjson.h>
