// Building JSON trees without copying subtrees, and JSON written ahead of
// the tree that carries it.
//
// The JSON library copies every value it is given (push_back, pushKV take
// constant references). The helpers below insert a null in its place and
// move the value into the new slot: the slot belongs to a non-constant tree,
// which the library only hands out through constant references.
#ifndef VORN_UTIL_JSON_MOVE_H
#define VORN_UTIL_JSON_MOVE_H

#include <univalue.h>

#include <cstdint>
#include <string>
#include <utility>

/** Appends value to the array arr (no effect when arr is not an array). */
inline void PushBackMoved(UniValue& arr, UniValue&& value)
{
    if (!arr.push_back(NullUniValue)) return;
    const_cast<UniValue&>(arr[arr.size() - 1]) = std::move(value);
}

/** Adds a key known to be new at the end of obj, as __pushKV does, without searching the keys and without copying the value. */
inline void AppendKVMoved(UniValue& obj, const std::string& key, UniValue&& value)
{
    obj.__pushKV(key, NullUniValue);
    const_cast<UniValue&>(obj[obj.size() - 1]) = std::move(value);
}

/** As pushKV: adds the key at the end, or replaces the value of the key already there (no effect when obj is not an object). */
inline void PushKVMoved(UniValue& obj, const std::string& key, UniValue&& value)
{
    const size_t before = obj.size();
    if (!obj.pushKV(key, NullUniValue)) return;
    size_t index = obj.size() - 1;
    if (obj.size() == before) {
        const std::vector<std::string>& keys = obj.getKeys();
        for (index = 0; keys[index] != key; ++index) {
        }
    }
    const_cast<UniValue&>(obj[index]) = std::move(value);
}

/** The number value UniValue(n) makes, formatted without the string stream the library builds for it. */
inline UniValue JsonInt(int64_t n)
{
    return UniValue(UniValue::VNUM, std::to_string(n));
}

/**
 * A value that writes the given compact JSON text as it is. Only for trees
 * that are written compactly (write() without indentation) and not read:
 * the text stands where the value it was written from would stand.
 */
inline UniValue WrittenJson(std::string text)
{
    UniValue value(UniValue::VNUM);
    const_cast<std::string&>(value.getValStr()) = std::move(text);
    return value;
}

#endif // VORN_UTIL_JSON_MOVE_H
