// A type-checked, non-owning reference to one object of any type.
#ifndef VORN_UTIL_REF_H
#define VORN_UTIL_REF_H

#include <util/check.h>

#include <type_traits>
#include <typeindex>

namespace util {

/**
 * Refers to one object, remembering its type, or to nothing. Get<T>() hands
 * the object back only as the type it was set with; asking for another type
 * (or an empty reference) throws NonFatalCheckError naming "Has<T>()".
 */
class Ref
{
public:
    Ref() = default;
    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, Ref>>>
    Ref(T& value)
    {
        Set(value);
    }

    template <typename T>
    T& Get() const
    {
        CHECK_NONFATAL(Has<T>());
        return *static_cast<T*>(m_value);
    }
    template <typename T>
    void Set(T& value)
    {
        m_value = &value;
        m_type = std::type_index(typeid(T));
    }
    template <typename T>
    bool Has() const
    {
        return m_value != nullptr && m_type == std::type_index(typeid(T));
    }
    void Clear()
    {
        m_value = nullptr;
        m_type = std::type_index(typeid(void));
    }

private:
    void* m_value{nullptr};
    std::type_index m_type{typeid(void)};
};

} // namespace util

#endif // VORN_UTIL_REF_H
