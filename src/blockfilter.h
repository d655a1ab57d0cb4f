// Compact block filters (BIP158): the filter types and their names.
#ifndef VORN_BLOCKFILTER_H
#define VORN_BLOCKFILTER_H

#include <cstdint>
#include <map>
#include <set>
#include <string>

enum class BlockFilterType : uint8_t {
    BASIC = 0,
    INVALID = 255,
};

/** Name of every filter type, in type order. */
extern const std::map<BlockFilterType, std::string> BLOCK_FILTER_TYPE_NAMES;

/** The type's name; the empty text for an unknown type. */
const std::string& BlockFilterTypeToName(BlockFilterType filter_type);
/** The type whose name equals name exactly; false (filter_type untouched) for none. */
[[nodiscard]] bool BlockFilterTypeFromName(const std::string& name, BlockFilterType& filter_type);
/** Every known filter type. */
const std::set<BlockFilterType>& KnownBlockFilterTypes();
/** The names of all types in type order, joined by ", " (for option help). */
const std::string& BlockFilterTypeListText();

#endif // VORN_BLOCKFILTER_H
