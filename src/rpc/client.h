// Turns the text arguments of the command-line client and the RPC console
// into JSON: the arguments listed in one fixed table are parsed as JSON, all
// others stay strings.
#ifndef VORN_RPC_CLIENT_H
#define VORN_RPC_CLIENT_H

#include <univalue.h>

#include <string>
#include <vector>

/** One JSON value from a text; throws std::runtime_error "Error parsing JSON: <text>". */
UniValue ParseJsonScalar(const std::string& text);
/** Positional arguments as a JSON array. */
UniValue ConvertPositionalArgs(const std::string& command, const std::vector<std::string>& args);
/** "name=value" arguments as a JSON object; a repeated name keeps its first place and its last value. */
UniValue ConvertNamedArgs(const std::string& command, const std::vector<std::string>& args);

/** Whether argument position (counted from 0) of command is parsed as JSON. */
bool ConvertsParamPosition(const std::string& command, int position);
/** Whether the argument name of command is parsed as JSON. */
bool ConvertsParamName(const std::string& command, const std::string& name);

#endif // VORN_RPC_CLIENT_H
