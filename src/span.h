/*
 * Lets functions take arrays, vectors and strings through one parameter type, passing just a
 * pointer and a length. The constructors convert implicitly, MakeSpan deduces the element type
 * from its argument, and MakeUCharSpan chains MakeSpan with UCharCast to view byte-sized elements
 * as unsigned chars without copying. A span does not keep its memory alive, and one over a vector
 * dangles once the vector reallocates. Constness sits in the element type: a const Span<int> still
 * gives writable ints.
 */
#ifndef VORN_SPAN_H
#define VORN_SPAN_H

#include <cassert>
#include <cstddef>
#include <string>
#include <type_traits>

/** A non-owning view of a contiguous range of objects (pointer and length). */
template <typename C>
class Span
{
    C* m_data{nullptr};
    // Counts elements, not bytes.
    std::size_t m_size{0};

public:
    using element_type = C;
    using value_type = typename std::remove_cv<C>::type;
    using size_type = std::size_t;
    using iterator = C*;

    // A default span is null with size 0, so begin() equals end() and loops over it do nothing.
    constexpr Span() noexcept = default;
    constexpr Span(C* data, std::size_t size) noexcept : m_data(data), m_size(size) {}
    // Requires begin <= end within one range; a negative difference would turn into a huge size.
    constexpr Span(C* begin, C* end) noexcept : m_data(begin), m_size(end - begin) {}

    /** Conversion from a span of a compatible type (adding const). */
    template <typename O, typename std::enable_if<std::is_convertible<O (*)[], C (*)[]>::value, int>::type = 0>
    constexpr Span(const Span<O>& other) noexcept : m_data(other.data()), m_size(other.size()) {}

    /** Fixed-size arrays. */
    template <std::size_t N>
    constexpr Span(C (&a)[N]) noexcept : m_data(a), m_size(N) {}

    /** Containers with data() and size() whose element pointer converts to C*. */
    template <typename V, typename std::enable_if<!std::is_same<typename std::decay<V>::type, Span>::value &&
                                                      std::is_convertible<typename std::remove_pointer<decltype(std::declval<V&>().data())>::type (*)[], C (*)[]>::value &&
                                                      std::is_convertible<decltype(std::declval<V&>().size()), std::size_t>::value,
                                                  int>::type = 0>
    constexpr Span(V& other) noexcept : m_data(other.data()), m_size(other.size()) {}

    constexpr C* data() const noexcept { return m_data; }
    constexpr C* begin() const noexcept { return m_data; }
    constexpr C* end() const noexcept { return m_data + m_size; }
    constexpr std::size_t size() const noexcept { return m_size; }
    constexpr bool empty() const noexcept { return m_size == 0; }
    // REQUIRES: !empty() for front and back; pos < size() for [].
    C& front() const noexcept { assert(m_size > 0); return m_data[0]; }
    // The assert comes first because with size 0 the index m_size - 1 would wrap round.
    C& back() const noexcept { assert(m_size > 0); return m_data[m_size - 1]; }
    C& operator[](std::size_t pos) const noexcept { assert(pos < m_size); return m_data[pos]; }

    // REQUIRES: the requested range lies within the span.
    Span subspan(std::size_t offset) const noexcept { assert(offset <= m_size); return Span(m_data + offset, m_size - offset); }
    Span subspan(std::size_t offset, std::size_t count) const noexcept { assert(offset + count <= m_size); return Span(m_data + offset, count); }
    Span first(std::size_t count) const noexcept { assert(count <= m_size); return Span(m_data, count); }
    // With 5 elements, last(2) starts at index 3, last(5) is the whole span and last(0) is empty.
    Span last(std::size_t count) const noexcept { assert(count <= m_size); return Span(m_data + m_size - count, count); }
};

// Compares contents, not addresses, so equal data in different buffers matches and two empty spans
// are equal. The size check keeps b[i] in range.
template <typename A, typename B>
bool operator==(const Span<A>& a, const Span<B>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

// Takes every array element, so a string literal includes its terminating zero: MakeSpan("abc")
// has size 4.
template <typename T, std::size_t N>
constexpr Span<T> MakeSpan(T (&a)[N]) { return Span<T>(a, N); }
// The element type follows data(): a std::vector<int> gives Span<int>, a const one Span<const
// int>.
template <typename V>
constexpr auto MakeSpan(V& v) -> Span<typename std::remove_pointer<decltype(v.data())>::type> { return {v.data(), v.size()}; }
// Also binds temporaries; such a span must not be used after the full expression ends.
template <typename V>
constexpr auto MakeSpan(const V& v) -> Span<typename std::remove_pointer<decltype(v.data())>::type> { return {v.data(), v.size()}; }

/** View any contiguous range of byte-sized objects as unsigned chars. */
inline const unsigned char* UCharCast(const char* c) { return reinterpret_cast<const unsigned char*>(c); }
inline unsigned char* UCharCast(char* c) { return reinterpret_cast<unsigned char*>(c); }
inline const unsigned char* UCharCast(const signed char* c) { return reinterpret_cast<const unsigned char*>(c); }
inline unsigned char* UCharCast(signed char* c) { return reinterpret_cast<unsigned char*>(c); }
inline const unsigned char* UCharCast(const unsigned char* c) { return c; }
inline unsigned char* UCharCast(unsigned char* c) { return c; }
inline const unsigned char* UCharCast(const std::byte* c) { return reinterpret_cast<const unsigned char*>(c); }
inline unsigned char* UCharCast(std::byte* c) { return reinterpret_cast<unsigned char*>(c); }

// Element types without a UCharCast overload do not compile here, so a vector of int cannot be
// viewed as raw bytes by accident.
template <typename V>
auto MakeUCharSpan(V&& v) -> Span<typename std::remove_pointer<decltype(UCharCast(MakeSpan(v).data()))>::type>
{
    auto s = MakeSpan(v);
    // The element count carries over unchanged because both element types are one byte wide.
    return {UCharCast(s.data()), s.size()};
}

#endif // VORN_SPAN_H
