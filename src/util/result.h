// The outcome of an operation that can fail with a message for the user:
// either its value or that message.
#ifndef VORN_UTIL_RESULT_H
#define VORN_UTIL_RESULT_H

#include <util/translation.h>

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace util {

/** The failure side of a Result: the message shown to the user. */
struct Error {
    bilingual_str message;
};

/** A value of T, or the message of the failure that kept it from being made. */
template <typename T>
class [[nodiscard]] Result
{
public:
    Result(T value) : m_variant{std::in_place_index<1>, std::move(value)} {}
    Result(Error error) : m_variant{std::in_place_index<0>, std::move(error.message)} {}

    bool has_value() const { return m_variant.index() == 1; }
    explicit operator bool() const { return has_value(); }

    const T& value() const
    {
        assert(has_value());
        return std::get<1>(m_variant);
    }
    T& value()
    {
        assert(has_value());
        return std::get<1>(m_variant);
    }
    const T& operator*() const { return value(); }
    T& operator*() { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    /** The failure's message; empty for a success. */
    bilingual_str error() const { return has_value() ? bilingual_str{} : std::get<0>(m_variant); }

private:
    std::variant<bilingual_str, T> m_variant;
};

/** A success that carries no value, or the message of a failure. */
template <>
class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Error error) : m_error{std::move(error.message)} {}

    bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }

    /** The failure's message; empty for a success. */
    bilingual_str error() const { return m_error.value_or(bilingual_str{}); }

private:
    std::optional<bilingual_str> m_error;
};

/** The message of a failed result (empty for a success). */
template <typename T>
bilingual_str ErrorString(const Result<T>& result)
{
    return result.error();
}

/**
 * Drops a result on purpose. Callers use it where the outcome does not decide
 * theirs, and say why beside the call.
 */
template <typename T>
void IgnoreResult(const Result<T>&)
{
}

} // namespace util

#endif // VORN_UTIL_RESULT_H
