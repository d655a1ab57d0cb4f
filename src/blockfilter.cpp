#include <blockfilter.h>

const std::map<BlockFilterType, std::string> BLOCK_FILTER_TYPE_NAMES{
    {BlockFilterType::BASIC, "basic"},
};

const std::string& BlockFilterTypeToName(BlockFilterType filter_type)
{
    static const std::string unknown;
    const auto it = BLOCK_FILTER_TYPE_NAMES.find(filter_type);
    return it != BLOCK_FILTER_TYPE_NAMES.end() ? it->second : unknown;
}

bool BlockFilterTypeFromName(const std::string& name, BlockFilterType& filter_type)
{
    for (const auto& [type, type_name] : BLOCK_FILTER_TYPE_NAMES) {
        if (type_name == name) {
            filter_type = type;
            return true;
        }
    }
    return false;
}

const std::set<BlockFilterType>& KnownBlockFilterTypes()
{
    static const std::set<BlockFilterType> types = [] {
        std::set<BlockFilterType> out;
        for (const auto& entry : BLOCK_FILTER_TYPE_NAMES) out.insert(entry.first);
        return out;
    }();
    return types;
}

const std::string& BlockFilterTypeListText()
{
    static const std::string text = [] {
        std::string out;
        for (const auto& entry : BLOCK_FILTER_TYPE_NAMES) {
            if (!out.empty()) out += ", ";
            out += entry.second;
        }
        return out;
    }();
    return text;
}
