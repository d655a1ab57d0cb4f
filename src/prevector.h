/*
 * Stores a sequence either inside the object or in one heap block, with `_size` and `_union`
 * together describing which. Element access goes through item_ptr, which picks the storage on each
 * call, and change_capacity is the one place that moves elements between the two modes. Growing
 * methods therefore make room first, then compute addresses, and then add to `_size`, which works
 * in both modes because the offset is already in it. Removing elements keeps the current storage;
 * only shrink_to_fit gives heap memory back before destruction.
 */
#ifndef VORN_PREVECTOR_H
#define VORN_PREVECTOR_H

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

/** Vector with N elements of inline storage before it moves to the heap.
 *
 * The element count field (_size) also tells the storage mode: up to N it is
 * the size of an inline vector; above N it is size + N + 1 and the elements
 * live in one heap block whose pointer and capacity overlay the inline bytes.
 * Only trivially copyable element types are supported.
 */
template <unsigned int N, typename T, typename Size = uint32_t, typename Diff = int32_t>
class prevector
{
    // Elements are moved with memcpy, memmove and realloc and dropped without a destructor call,
    // which is valid only for such types.
    static_assert(std::is_trivially_copyable<T>::value, "prevector only holds trivially copyable types");

public:
    typedef Size size_type;
    typedef Diff difference_type;
    typedef T value_type;
    typedef value_type& reference;
    typedef const value_type& const_reference;
    typedef value_type* pointer;
    typedef const value_type* const_pointer;

    // A bare pointer wrapper with no bounds checks. It becomes invalid when the vector changes
    // storage, including the step from inline to heap. Swapping vectors that are inline leaves it
    // pointing at the same object, which then holds the other contents.
    class iterator
    {
        T* ptr{nullptr};

    public:
        typedef Diff difference_type;
        typedef T value_type;
        typedef T* pointer;
        typedef T& reference;
        typedef std::random_access_iterator_tag iterator_category;
        iterator() = default;
        iterator(T* ptr_) : ptr(ptr_) {}
        T& operator*() const { return *ptr; }
        T* operator->() const { return ptr; }
        T& operator[](size_type pos) const { return ptr[pos]; }
        iterator& operator++() { ptr++; return *this; }
        iterator& operator--() { ptr--; return *this; }
        iterator operator++(int) { iterator copy(*this); ++(*this); return copy; }
        iterator operator--(int) { iterator copy(*this); --(*this); return copy; }
        difference_type friend operator-(iterator a, iterator b) { return (&(*a) - &(*b)); }
        iterator operator+(size_type n) const { return iterator(ptr + n); }
        iterator friend operator+(size_type n, iterator x) { return x + n; }
        iterator& operator+=(size_type n) { ptr += n; return *this; }
        iterator operator-(size_type n) const { return iterator(ptr - n); }
        iterator& operator-=(size_type n) { ptr -= n; return *this; }
        bool operator==(iterator x) const { return ptr == x.ptr; }
        bool operator!=(iterator x) const { return ptr != x.ptr; }
        bool operator>=(iterator x) const { return ptr >= x.ptr; }
        bool operator<=(iterator x) const { return ptr <= x.ptr; }
        bool operator>(iterator x) const { return ptr > x.ptr; }
        bool operator<(iterator x) const { return ptr < x.ptr; }
    };

    class const_iterator
    {
        const T* ptr{nullptr};

    public:
        typedef Diff difference_type;
        typedef const T value_type;
        typedef const T* pointer;
        typedef const T& reference;
        typedef std::random_access_iterator_tag iterator_category;
        const_iterator() = default;
        const_iterator(const T* ptr_) : ptr(ptr_) {}
        // Implicit, so that a mutable iterator can be passed or compared where a const one is
        // expected.
        const_iterator(iterator x) : ptr(&(*x)) {}
        const T& operator*() const { return *ptr; }
        const T* operator->() const { return ptr; }
        const T& operator[](size_type pos) const { return ptr[pos]; }
        const_iterator& operator++() { ptr++; return *this; }
        const_iterator& operator--() { ptr--; return *this; }
        const_iterator operator++(int) { const_iterator copy(*this); ++(*this); return copy; }
        const_iterator operator--(int) { const_iterator copy(*this); --(*this); return copy; }
        difference_type friend operator-(const_iterator a, const_iterator b) { return (&(*a) - &(*b)); }
        const_iterator operator+(size_type n) const { return const_iterator(ptr + n); }
        const_iterator friend operator+(size_type n, const_iterator x) { return x + n; }
        const_iterator& operator+=(size_type n) { ptr += n; return *this; }
        const_iterator operator-(size_type n) const { return const_iterator(ptr - n); }
        const_iterator& operator-=(size_type n) { ptr -= n; return *this; }
        bool operator==(const_iterator x) const { return ptr == x.ptr; }
        bool operator!=(const_iterator x) const { return ptr != x.ptr; }
        bool operator>=(const_iterator x) const { return ptr >= x.ptr; }
        bool operator<=(const_iterator x) const { return ptr <= x.ptr; }
        bool operator>(const_iterator x) const { return ptr > x.ptr; }
        bool operator<(const_iterator x) const { return ptr < x.ptr; }
    };

private:
#pragma pack(push, 1)
    // Packing removes tail padding, so the count can follow directly. With one-byte elements, N =
    // 28, 8-byte pointers and a 4-byte count, the union takes 28 bytes and `_size` sits at offset
    // 28, for 32 bytes in all.
    union direct_or_indirect {
        char direct[sizeof(T) * N];
        struct {
            char* indirect;
            size_type capacity;
        } indirect_contents;
    };
#pragma pack(pop)
    // The heap block's address lies at a pointer-aligned offset, where leak
    // checkers (which scan aligned words) see it; the count follows the buffer.
    alignas(char*) direct_or_indirect _union = {};
    // With N = 28, 30 elements on the heap are stored as 30 + 29 = 59. An empty heap vector stores
    // 29, still above N, so the mode survives removing every element.
    size_type _size = 0;

    // The capacity lies right behind the pointer inside the packed union, so the pointer's size
    // must also be a multiple of the count's alignment.
    static_assert(alignof(char*) % alignof(size_type) == 0 && sizeof(char*) % alignof(size_type) == 0,
                  "the count may not need a stricter alignment than a pointer");
    // Inline elements start at the union's own address, which is aligned for a pointer and no
    // more.
    static_assert(alignof(char*) % alignof(T) == 0, "elements may not need a stricter alignment than a pointer");

    T* direct_ptr(difference_type pos) { return reinterpret_cast<T*>(_union.direct) + pos; }
    const T* direct_ptr(difference_type pos) const { return reinterpret_cast<const T*>(_union.direct) + pos; }
    // Valid only in heap mode; inline, the same bytes are element data and not an address.
    T* indirect_ptr(difference_type pos) { return reinterpret_cast<T*>(_union.indirect_contents.indirect) + pos; }
    const T* indirect_ptr(difference_type pos) const { return reinterpret_cast<const T*>(_union.indirect_contents.indirect) + pos; }
    bool is_direct() const { return _size <= N; }

    // Sets the capacity and switches mode if needed, leaving size() unchanged. The new capacity
    // must be at least size(), since that many elements are copied. An inline vector asked for N
    // or less stays as it is.
    void change_capacity(size_type new_capacity)
    {
        if (new_capacity <= N) {
            if (!is_direct()) {
                // The address has to be saved first, because the copy into the inline bytes
                // overwrites the pointer stored there.
                T* indirect = indirect_ptr(0);
                T* src = indirect;
                T* dst = direct_ptr(0);
                memcpy(dst, src, size() * sizeof(T));
                free(indirect);
                // Taken off only after the copy, as size() still relies on the heap encoding until
                // then.
                _size -= N + 1;
            }
        } else {
            if (!is_direct()) {
                // realloc keeps the contents; an allocation failure is fatal.
                _union.indirect_contents.indirect = static_cast<char*>(realloc(_union.indirect_contents.indirect, ((size_t)sizeof(T)) * new_capacity));
                if (!_union.indirect_contents.indirect) std::abort();
                _union.indirect_contents.capacity = new_capacity;
            } else {
                char* new_indirect = static_cast<char*>(malloc(((size_t)sizeof(T)) * new_capacity));
                if (!new_indirect) std::abort();
                T* src = direct_ptr(0);
                T* dst = reinterpret_cast<T*>(new_indirect);
                // The elements must leave the inline bytes before the pointer and capacity are
                // written over them.
                memcpy(dst, src, size() * sizeof(T));
                _union.indirect_contents.indirect = new_indirect;
                _union.indirect_contents.capacity = new_capacity;
                _size += N + 1;
            }
        }
    }

    T* item_ptr(difference_type pos) { return is_direct() ? direct_ptr(pos) : indirect_ptr(pos); }
    const T* item_ptr(difference_type pos) const { return is_direct() ? direct_ptr(pos) : indirect_ptr(pos); }

    // The default value is what resize gives new elements: T{}, which is zero for arithmetic
    // types.
    void fill(T* dst, ptrdiff_t count, const T& value = T{})
    {
        std::fill_n(dst, count, value);
    }

    template <typename InputIterator>
    void fill(T* dst, InputIterator first, InputIterator last)
    {
        while (first != last) {
            new (static_cast<void*>(dst)) T(*first);
            ++dst;
            ++first;
        }
    }

public:
    // After clear, `_size` is 0 inline or N + 1 on the heap, so adding n gives the right encoding
    // either way. A heap block that is large enough is reused.
    void assign(size_type n, const T& val)
    {
        clear();
        if (capacity() < n) change_capacity(n);
        _size += n;
        fill(item_ptr(0), n, val);
    }

    template <typename InputIterator>
    void assign(InputIterator first, InputIterator last)
    {
        // The length comes from subtraction, so the iterators must support it; a single-pass input
        // iterator does not.
        size_type n = last - first;
        clear();
        if (capacity() < n) change_capacity(n);
        _size += n;
        fill(item_ptr(0), first, last);
    }

    prevector() = default;

    explicit prevector(size_type n) { resize(n); }

    // A new object is inline with size 0. Up to N elements change_capacity does nothing; above N
    // it allocates exactly n and sets the offset that the addition builds on.
    explicit prevector(size_type n, const T& val)
    {
        change_capacity(n);
        _size += n;
        fill(item_ptr(0), n, val);
    }

    template <typename InputIterator>
    prevector(InputIterator first, InputIterator last)
    {
        size_type n = last - first;
        change_capacity(n);
        _size += n;
        fill(item_ptr(0), first, last);
    }

    prevector(const prevector<N, T, Size, Diff>& other)
    {
        if (other.is_direct()) {
            // Inline contents: one fixed-size copy (elements are trivially copyable).
            _union = other._union;
            _size = other._size;
            return;
        }
        // The source may be on the heap yet hold N elements or fewer after removals. The copy is
        // then made inline, so a copy does not inherit spare capacity.
        size_type n = other.size();
        change_capacity(n);
        _size += n;
        memcpy(item_ptr(0), other.item_ptr(0), n * sizeof(T));
    }

    prevector(prevector<N, T, Size, Diff>&& other) noexcept
    {
        // The members' default initialisers have already made this object an empty inline vector,
        // so the swap leaves the source empty and owning no heap block.
        swap(other);
    }

    prevector& operator=(const prevector<N, T, Size, Diff>& other)
    {
        if (&other == this) return *this;
        // With both sides inline there is no block to free or allocate, so the raw bytes can be
        // copied whole.
        if (is_direct() && other.is_direct()) {
            _union = other._union;
            _size = other._size;
            return *this;
        }
        // Reached when either side is on the heap. If this one is, it stays there even for a short
        // source.
        assign(other.begin(), other.end());
        return *this;
    }

    prevector& operator=(prevector<N, T, Size, Diff>&& other) noexcept
    {
        // The source receives this vector's former contents, and any heap block among them is
        // freed when the source is destroyed or reuses it.
        swap(other);
        return *this;
    }

    // Undoes the heap offset: with N = 28, a stored 59 gives 59 - 28 - 1 = 30.
    size_type size() const { return is_direct() ? _size : _size - N - 1; }
    bool empty() const { return size() == 0; }

    iterator begin() { return iterator(item_ptr(0)); }
    const_iterator begin() const { return const_iterator(item_ptr(0)); }
    iterator end() { return iterator(item_ptr(size())); }
    const_iterator end() const { return const_iterator(item_ptr(size())); }

    size_t capacity() const
    {
        if (is_direct()) return N;
        return _union.indirect_contents.capacity;
    }

    T& operator[](size_type pos) { return *item_ptr(pos); }
    const T& operator[](size_type pos) const { return *item_ptr(pos); }

    // Shrinking goes through erase and keeps the capacity. Growing allocates just the requested
    // size, without the extra half that insert and emplace_back add.
    void resize(size_type new_size)
    {
        size_type cur_size = size();
        if (cur_size == new_size) return;
        if (cur_size > new_size) {
            // Passing end() keeps the erased range reaching to the last element, so no tail has to
            // be moved.
            erase(item_ptr(new_size), end());
            return;
        }
        if (new_size > capacity()) change_capacity(new_size);
        ptrdiff_t increase = new_size - cur_size;
        fill(item_ptr(cur_size), increase);
        _size += increase;
    }

    // Only ever grows; a smaller request leaves both capacity and mode alone.
    void reserve(size_type new_capacity)
    {
        if (new_capacity > capacity()) change_capacity(new_capacity);
    }

    // On the heap, N elements or fewer move back inline and the block is freed; more are
    // reallocated to the exact size. An inline vector is unchanged.
    void shrink_to_fit() { change_capacity(size()); }

    // Keeps a heap block for reuse, so capacity() stays the same.
    void clear() { resize(0); }

    iterator insert(iterator pos, const T& value)
    {
        // The position is kept as an index because change_capacity may move the elements and leave
        // the iterator dangling.
        size_type p = pos - begin();
        size_type new_size = size() + 1;
        // Adding half again spreads the cost of copying over many insertions. With N = 28, adding
        // a 29th element allocates room for 29 + 14 = 43.
        if (capacity() < new_size) change_capacity(new_size + (new_size >> 1));
        T* ptr = item_ptr(p);
        // The tail overlaps its new place, so memmove is needed rather than memcpy. Its length
        // uses the old size, hence `_size` is raised afterwards.
        memmove(ptr + 1, ptr, (size() - p) * sizeof(T));
        _size++;
        new (static_cast<void*>(ptr)) T(value);
        return iterator(ptr);
    }

    void insert(iterator pos, size_type count, const T& value)
    {
        size_type p = pos - begin();
        size_type new_size = size() + count;
        if (capacity() < new_size) change_capacity(new_size + (new_size >> 1));
        T* ptr = item_ptr(p);
        memmove(ptr + count, ptr, (size() - p) * sizeof(T));
        _size += count;
        fill(item_ptr(p), count, value);
    }

    // The source range is read after the tail has moved and perhaps after a reallocation, so it
    // must not lie in this vector.
    template <typename InputIterator>
    void insert(iterator pos, InputIterator first, InputIterator last)
    {
        size_type p = pos - begin();
        difference_type count = last - first;
        size_type new_size = size() + count;
        if (capacity() < new_size) change_capacity(new_size + (new_size >> 1));
        T* ptr = item_ptr(p);
        memmove(ptr + count, ptr, (size() - p) * sizeof(T));
        _size += count;
        fill(ptr, first, last);
    }

    /** Grow by n elements without initialising them (the caller fills them). */
    inline void resize_uninitialized(size_type new_size)
    {
        if (new_size > capacity()) change_capacity(new_size);
        _size += new_size - size();
    }

    iterator erase(iterator pos) { return erase(pos, pos + 1); }

    // Closes the gap by moving the tail down, and returns the same position, which now holds the
    // element after the erased ones or is the end. An empty range changes nothing.
    iterator erase(iterator first, iterator last)
    {
        iterator p = first;
        // The old end must be taken before `_size` drops, because the tail length is measured from
        // it.
        char* endp = (char*)&(*end());
        _size -= last - p;
        memmove(&(*first), &(*last), endp - ((char*)(&(*last))));
        return first;
    }

    template <typename... Args>
    void emplace_back(Args&&... args)
    {
        size_type new_size = size() + 1;
        if (capacity() < new_size) change_capacity(new_size + (new_size >> 1));
        // The address is computed after any growth, since the earlier storage may be gone by then.
        new (item_ptr(size())) T(std::forward<Args>(args)...);
        _size++;
    }

    void push_back(const T& value) { emplace_back(value); }

    // Needs a non-empty vector, as do front and back; none of them checks.
    void pop_back() { erase(end() - 1, end()); }

    T& front() { return *item_ptr(0); }
    const T& front() const { return *item_ptr(0); }
    T& back() { return *item_ptr(size() - 1); }
    const T& back() const { return *item_ptr(size() - 1); }

    void swap(prevector<N, T, Size, Diff>& other) noexcept
    {
        // Exchanges the raw bytes, so heap blocks change owner without copying while inline
        // elements are really moved. Both counts must follow, as they say how each union is to be
        // read.
        std::swap(_union, other._union);
        // The class is packed, so _size may sit at any address: copy it
        // instead of binding a reference to it, as std::swap would.
        const size_type size = _size;
        _size = other._size;
        other._size = size;
    }

    ~prevector()
    {
        // Only heap mode owns memory; in inline mode the pointer bytes are elements and must not
        // be freed.
        if (!is_direct()) {
            free(_union.indirect_contents.indirect);
            _union.indirect_contents.indirect = nullptr;
        }
    }

    bool operator==(const prevector<N, T, Size, Diff>& other) const
    {
        if (other.size() != size()) return false;
        const_iterator b1 = begin();
        const_iterator b2 = other.begin();
        const_iterator e1 = end();
        while (b1 != e1) {
            if ((*b1) != (*b2)) return false;
            ++b1;
            ++b2;
        }
        return true;
    }

    bool operator!=(const prevector<N, T, Size, Diff>& other) const { return !(*this == other); }

    // Length decides first and elements only break ties, so this is not dictionary order: {9}
    // sorts before {1, 1}.
    bool operator<(const prevector<N, T, Size, Diff>& other) const
    {
        if (size() < other.size()) return true;
        if (size() > other.size()) return false;
        const_iterator b1 = begin();
        const_iterator b2 = other.begin();
        const_iterator e1 = end();
        while (b1 != e1) {
            if ((*b1) < (*b2)) return true;
            if ((*b2) < (*b1)) return false;
            ++b1;
            ++b2;
        }
        return false;
    }

    // Counts the whole reserved block, not just the used part: 43 four-byte elements of capacity
    // give 172 even if 29 are in use.
    size_t allocated_memory() const
    {
        if (is_direct()) return 0;
        return ((size_t)(sizeof(T))) * _union.indirect_contents.capacity;
    }

    // The pointer refers to inline or heap storage as the mode stands now, so it must be fetched
    // again after a call that may change the capacity.
    value_type* data() { return item_ptr(0); }
    const value_type* data() const { return item_ptr(0); }
};

#endif // VORN_PREVECTOR_H
