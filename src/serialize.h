/*
 * Turns values into bytes and back over a Stream type that supplies write() and read(). The free
 * Serialize and Unserialize overloads handle integers, strings and standard containers, and pass
 * other types on to their own member functions. A class normally gets those members from
 * SERIALIZE_METHODS, whose one list of fields runs in both directions, with an action tag choosing
 * the direction. Using() swaps in a formatter for a field that needs a different encoding.
 * Malformed counts and values end in std::ios_base::failure, and storage for strings and vectors
 * grows in step with the data read. Sizes come from running the same writing code into a counting
 * stream.
 */
#ifndef VORN_SERIALIZE_H
#define VORN_SERIALIZE_H

#include <crypto/common.h>
#include <span.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

/** Largest count or length ReadCompactSize accepts when range-checking. */
static constexpr uint64_t MAX_SERIALIZED_SIZE = 0x02000000;

/** No reader reserves more than this many bytes ahead of the data it has consumed. */
static constexpr unsigned int MAX_VECTOR_CHUNK = 5000000;

/** Stream types: what the bytes are for. */
static constexpr int STREAM_TYPE_NETWORK = (1 << 0);
// Each type is a single bit, so types can be combined with | and tested with &.
static constexpr int STREAM_TYPE_DISK = (1 << 1);
static constexpr int STREAM_TYPE_HASH = (1 << 2);

/** Stream version flags (high bits of the version). */
static constexpr int STREAM_FLAG_NO_WITNESS = 0x40000000;
static constexpr int STREAM_FLAG_NO_MWEB = 0x20000000;
static constexpr int STREAM_FLAG_ADDRV2 = 0x20000000;

/**
 * Tag for constructors that read the object from a stream, e.g.
 * CTransaction(deserialize, stream).
 */
struct deserialize_type {};
// Passed as the first constructor argument. The pointer readers below use it, so a type read
// through a pointer needs a constructor taking (deserialize_type, Stream&).
constexpr deserialize_type deserialize{};

/*
 * Lowest-level integer writers and readers. Multi-byte values are
 * little-endian unless the name says BE.
 */
template <typename Stream> inline void ser_writedata8(Stream& s, uint8_t obj)
{
    s.write(reinterpret_cast<const char*>(&obj), 1);
}
// The value is laid out in a local buffer first, so the stream bytes do not depend on the host's
// byte order: 0x0102 is written as 02 01.
template <typename Stream> inline void ser_writedata16(Stream& s, uint16_t obj)
{
    unsigned char b[2];
    WriteLE16(b, obj);
    s.write(reinterpret_cast<const char*>(b), 2);
}
// The most significant byte goes first: 0x0102 is written as 01 02.
template <typename Stream> inline void ser_writedata16be(Stream& s, uint16_t obj)
{
    unsigned char b[2];
    WriteBE16(b, obj);
    s.write(reinterpret_cast<const char*>(b), 2);
}
template <typename Stream> inline void ser_writedata32(Stream& s, uint32_t obj)
{
    unsigned char b[4];
    WriteLE32(b, obj);
    s.write(reinterpret_cast<const char*>(b), 4);
}
template <typename Stream> inline void ser_writedata32be(Stream& s, uint32_t obj)
{
    unsigned char b[4];
    WriteBE32(b, obj);
    s.write(reinterpret_cast<const char*>(b), 4);
}
template <typename Stream> inline void ser_writedata64(Stream& s, uint64_t obj)
{
    unsigned char b[8];
    WriteLE64(b, obj);
    s.write(reinterpret_cast<const char*>(b), 8);
}
// The readers hand an uninitialised buffer to s.read, so a stream must either fill every requested
// byte or throw. A short read that returned normally would yield an undefined value.
template <typename Stream> inline uint8_t ser_readdata8(Stream& s)
{
    unsigned char b;
    s.read(reinterpret_cast<char*>(&b), 1);
    return b;
}
template <typename Stream> inline uint16_t ser_readdata16(Stream& s)
{
    unsigned char b[2];
    s.read(reinterpret_cast<char*>(b), 2);
    return ReadLE16(b);
}
template <typename Stream> inline uint16_t ser_readdata16be(Stream& s)
{
    unsigned char b[2];
    s.read(reinterpret_cast<char*>(b), 2);
    return ReadBE16(b);
}
template <typename Stream> inline uint32_t ser_readdata32(Stream& s)
{
    unsigned char b[4];
    s.read(reinterpret_cast<char*>(b), 4);
    return ReadLE32(b);
}
template <typename Stream> inline uint32_t ser_readdata32be(Stream& s)
{
    unsigned char b[4];
    s.read(reinterpret_cast<char*>(b), 4);
    return ReadBE32(b);
}
template <typename Stream> inline uint64_t ser_readdata64(Stream& s)
{
    unsigned char b[8];
    s.read(reinterpret_cast<char*>(b), 8);
    return ReadLE64(b);
}

// Copies the bit pattern instead of converting the number, so negative zero and NaN payloads
// survive a round trip. memcpy is the well-defined way to do this; a pointer cast would break the
// aliasing rules.
inline uint64_t ser_double_to_uint64(double x)
{
    uint64_t tmp;
    static_assert(sizeof(tmp) == sizeof(x), "double must be 64 bits");
    std::memcpy(&tmp, &x, sizeof(x));
    return tmp;
}
// The exact inverse of ser_double_to_uint64: the 64 bits are reinterpreted, not converted as a
// number.
inline double ser_uint64_to_double(uint64_t y)
{
    double tmp;
    std::memcpy(&tmp, &y, sizeof(y));
    return tmp;
}

class SerializedSizeCounter;

/*
 * Action tags passed to SerializationOps by SERIALIZE_METHODS.
 */
struct CSerActionSerialize {
    // The two tags are separate types, so overload resolution picks the direction at compile time.
    // ForRead() lets the body of a SerializationOps branch on it as well.
    constexpr bool ForRead() const { return false; }
};
struct CSerActionUnserialize {
    constexpr bool ForRead() const { return true; }
};

/**
 * Declare Ser/Unser for a formatter or a class: one field description used in
 * both directions. Inside, READWRITE(...) names the fields.
 */
#define FORMATTER_METHODS(cls, obj)                                                                                   \
    template <typename Stream>                                                                                        \
    static void Ser(Stream& s, const cls& obj) { SerializationOps(obj, s, CSerActionSerialize()); }                   \
    template <typename Stream>                                                                                        \
    static void Unser(Stream& s, cls& obj) { SerializationOps(obj, s, CSerActionUnserialize()); }                     \
    template <typename Stream, typename Type, typename Operation>                                                      \
    static inline void SerializationOps(Type& obj, Stream& s, Operation ser_action)

// Serialize calls Ser, which calls the shared SerializationOps body with the writing tag;
// Unserialize takes the same path through Unser with the reading tag. The assertions require cls
// to be the very class that holds the macro, so a wrong name fails to compile instead of handling
// the object as some other type.
#define SERIALIZE_METHODS(cls, obj)                                                                                   \
    template <typename Stream>                                                                                        \
    void Serialize(Stream& s) const                                                                                   \
    {                                                                                                                 \
        static_assert(std::is_same<const cls&, decltype(*this)>::value, "Serialize type mismatch");                   \
        Ser(s, *this);                                                                                                \
    }                                                                                                                 \
    template <typename Stream>                                                                                        \
    void Unserialize(Stream& s)                                                                                       \
    {                                                                                                                 \
        static_assert(std::is_same<cls&, decltype(*this)>::value, "Unserialize type mismatch");                       \
        Unser(s, *this);                                                                                              \
    }                                                                                                                 \
    FORMATTER_METHODS(cls, obj)

// Works only where a stream named s and a tag named ser_action are in scope, as in a
// SerializationOps body. Fields are handled in argument order, so reordering them changes the byte
// format. The leading :: keeps members of the enclosing class from hiding the global function.
#define READWRITE(...) (::SerReadWriteMany(s, ser_action, __VA_ARGS__))
// Handles only the part of obj that belongs to the named base type, typically so that a derived
// class can process its base before its own fields.
#define READWRITEAS(type, obj) (::SerReadWriteMany(s, ser_action, ReadWriteAsHelper<type>(obj)))

/** Run code only when reading (obj is non-const) or only when writing (obj is const). */
#define SER_READ(obj, code) ::SerRead(s, ser_action, obj, [&]([[maybe_unused]] Stream& s, typename std::remove_const<Type>::type& obj) { code; })
// The lambda takes a const object, so the code may compute and write but not assign to fields. The
// code is compiled for both directions and merely not called when reading, so it must be valid in
// both.
#define SER_WRITE(obj, code) ::SerWrite(s, ser_action, obj, [&]([[maybe_unused]] Stream& s, const Type& obj) { code; })

/** View an object as one of its base classes for serialization. */
template <typename X> X& ReadWriteAsHelper(X& x) { return x; }
// With X given explicitly, a const object can bind only to this overload, so the one macro serves
// both writing (const) and reading (non-const).
template <typename X> const X& ReadWriteAsHelper(const X& x) { return x; }

/*
 * Primitive types.
 */
template <typename Stream> inline void Serialize(Stream& s, char a) { ser_writedata8(s, uint8_t(a)); }
// char, int8_t and uint8_t are three distinct types in C++, so each has its own overload; without
// them a call could be ambiguous or fall to the generic version, which expects a member function.
template <typename Stream> inline void Serialize(Stream& s, int8_t a) { ser_writedata8(s, uint8_t(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint8_t a) { ser_writedata8(s, a); }
template <typename Stream> inline void Serialize(Stream& s, int16_t a) { ser_writedata16(s, uint16_t(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint16_t a) { ser_writedata16(s, a); }
// Casting to the unsigned type of the same width keeps the two's complement bits, so -1 is written
// as FF FF FF FF and the matching reader casts it back.
template <typename Stream> inline void Serialize(Stream& s, int32_t a) { ser_writedata32(s, uint32_t(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint32_t a) { ser_writedata32(s, a); }
template <typename Stream> inline void Serialize(Stream& s, int64_t a) { ser_writedata64(s, uint64_t(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint64_t a) { ser_writedata64(s, a); }
template <typename Stream> inline void Serialize(Stream& s, double a) { ser_writedata64(s, ser_double_to_uint64(a)); }
template <typename Stream> inline void Serialize(Stream& s, bool a) { ser_writedata8(s, a ? 1 : 0); }
// A fixed array is written without a count, since N is part of the type and the reader knows it
// too.
template <typename Stream, std::size_t N> inline void Serialize(Stream& s, const unsigned char (&a)[N]) { s.write(reinterpret_cast<const char*>(a), N); }
// All N characters are written, including a terminating zero: the literal "abc" gives four bytes.
template <typename Stream, std::size_t N> inline void Serialize(Stream& s, const char (&a)[N]) { s.write(a, N); }
// Only the viewed bytes are written, with no length. The reader must already know the size.
template <typename Stream> inline void Serialize(Stream& s, const Span<const unsigned char>& span) { s.write(reinterpret_cast<const char*>(span.data()), span.size()); }
template <typename Stream> inline void Serialize(Stream& s, const Span<unsigned char>& span) { s.write(reinterpret_cast<const char*>(span.data()), span.size()); }

template <typename Stream> inline void Unserialize(Stream& s, char& a) { a = char(ser_readdata8(s)); }
template <typename Stream> inline void Unserialize(Stream& s, int8_t& a) { a = int8_t(ser_readdata8(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint8_t& a) { a = ser_readdata8(s); }
template <typename Stream> inline void Unserialize(Stream& s, int16_t& a) { a = int16_t(ser_readdata16(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint16_t& a) { a = ser_readdata16(s); }
template <typename Stream> inline void Unserialize(Stream& s, int32_t& a) { a = int32_t(ser_readdata32(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint32_t& a) { a = ser_readdata32(s); }
template <typename Stream> inline void Unserialize(Stream& s, int64_t& a) { a = int64_t(ser_readdata64(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint64_t& a) { a = ser_readdata64(s); }
template <typename Stream> inline void Unserialize(Stream& s, double& a) { a = ser_uint64_to_double(ser_readdata64(s)); }
// Any non-zero byte reads as true, while writing produces only 0 or 1. A byte 02 therefore comes
// back out as 01.
template <typename Stream> inline void Unserialize(Stream& s, bool& a) { a = ser_readdata8(s) != 0; }
template <typename Stream, std::size_t N> inline void Unserialize(Stream& s, unsigned char (&a)[N]) { s.read(reinterpret_cast<char*>(a), N); }
template <typename Stream, std::size_t N> inline void Unserialize(Stream& s, char (&a)[N]) { s.read(a, N); }
// The span must already have the wanted size: exactly span.size() bytes are read into the memory
// it views, and nothing is allocated.
template <typename Stream> inline void Unserialize(Stream& s, Span<unsigned char>& span) { s.read(reinterpret_cast<char*>(span.data()), span.size()); }
// Takes a temporary span, so a caller can pass a freshly made view without naming it first.
template <typename Stream> inline void Unserialize(Stream& s, Span<unsigned char>&& span) { s.read(reinterpret_cast<char*>(span.data()), span.size()); }

/*
 * Forward declarations of the container serializers, so that nested
 * containers find each other.
 */
template <unsigned int N, typename T, typename Size, typename Diff> class prevector;

template <typename Stream, typename C> void Serialize(Stream& os, const std::basic_string<C>& str);
template <typename Stream, typename C> void Unserialize(Stream& is, std::basic_string<C>& str);

template <typename Stream, unsigned int N, typename T, typename Size, typename Diff> void Serialize(Stream& os, const prevector<N, T, Size, Diff>& v);
template <typename Stream, unsigned int N, typename T, typename Size, typename Diff> void Unserialize(Stream& is, prevector<N, T, Size, Diff>& v);

template <typename Stream, typename T, typename A> void Serialize(Stream& os, const std::vector<T, A>& v);
template <typename Stream, typename T, typename A> void Unserialize(Stream& is, std::vector<T, A>& v);

template <typename Stream, typename T, std::size_t N> void Serialize(Stream& os, const std::array<T, N>& a);
template <typename Stream, typename T, std::size_t N> void Unserialize(Stream& is, std::array<T, N>& a);

template <typename Stream, typename K, typename T> void Serialize(Stream& os, const std::pair<K, T>& item);
template <typename Stream, typename K, typename T> void Unserialize(Stream& is, std::pair<K, T>& item);

template <typename Stream, typename K, typename T, typename Pred, typename A> void Serialize(Stream& os, const std::map<K, T, Pred, A>& m);
template <typename Stream, typename K, typename T, typename Pred, typename A> void Unserialize(Stream& is, std::map<K, T, Pred, A>& m);

template <typename Stream, typename K, typename Pred, typename A> void Serialize(Stream& os, const std::set<K, Pred, A>& m);
template <typename Stream, typename K, typename Pred, typename A> void Unserialize(Stream& is, std::set<K, Pred, A>& m);

template <typename Stream, typename T> void Serialize(Stream& os, const std::shared_ptr<const T>& p);
template <typename Stream, typename T> void Unserialize(Stream& os, std::shared_ptr<const T>& p);

template <typename Stream, typename T> void Serialize(Stream& os, const std::unique_ptr<const T>& p);
template <typename Stream, typename T> void Unserialize(Stream& os, std::unique_ptr<const T>& p);

/** Anything else: the object's own Serialize/Unserialize members. */
template <typename Stream, typename T>
inline void Serialize(Stream& os, const T& a)
{
    a.Serialize(os);
}

// T&& binds to temporaries as well as to named objects, which lets a wrapper returned by Using()
// be read into directly. The overloads for particular types are more specialized and win over this
// one where they match.
template <typename Stream, typename T>
inline void Unserialize(Stream& is, T&& a)
{
    a.Unserialize(is);
}

/*
 * CompactSize
 *  v < 253          -- 1 byte
 *  v <= 0xFFFF      -- 0xFD + 2 bytes
 *  v <= 0xFFFFFFFF  -- 0xFE + 4 bytes
 *  otherwise        -- 0xFF + 8 bytes
 */
inline unsigned int GetSizeOfCompactSize(uint64_t v)
{
    if (v < 253) return 1;
    if (v <= 0xFFFF) return 3;
    if (v <= 0xFFFFFFFFULL) return 5;
    return 9;
}

// Takes the shortest form that holds v, the only one ReadCompactSize accepts. 252 is written as
// FC, 253 as FD FD 00, and 65536 as FE 00 00 01 00.
template <typename Stream>
void PutCompactSize(Stream& os, uint64_t v)
{
    if (v < 253) {
        ser_writedata8(os, uint8_t(v));
    } else if (v <= 0xFFFF) {
        ser_writedata8(os, 253);
        ser_writedata16(os, uint16_t(v));
    } else if (v <= 0xFFFFFFFFULL) {
        ser_writedata8(os, 254);
        ser_writedata32(os, uint32_t(v));
    } else {
        ser_writedata8(os, 255);
        ser_writedata64(os, v);
    }
}

template <typename Stream>
void WriteCompactSize(Stream& os, uint64_t v) { PutCompactSize(os, v); }

/** A byte string: CompactSize length, then the bytes. */
template <typename Stream>
void PutSizedString(Stream& os, const std::string& str)
{
    PutCompactSize(os, str.size());
    // An empty string is complete after its zero length byte, so write is not called for it.
    if (!str.empty()) os.write(str.data(), str.size());
}

/** Read a CompactSize. Only the shortest form is accepted; with range_check, values above MAX_SERIALIZED_SIZE are refused. */
template <typename Stream>
uint64_t ReadCompactSize(Stream& is, bool range_check = true)
{
    uint8_t ch = ser_readdata8(is);
    uint64_t v;
    if (ch < 253) {
        v = ch;
    } else if (ch == 253) {
        v = ser_readdata16(is);
        // The long form is refused for a value that fits a shorter one: FD 0A 00 would mean 10,
        // which must be written as 0A. This keeps one encoding per value, so data that was read is
        // written back with identical length prefixes.
        if (v < 253) throw std::ios_base::failure("non-canonical ReadCompactSize()");
    } else if (ch == 254) {
        v = ser_readdata32(is);
        if (v < 0x10000u) throw std::ios_base::failure("non-canonical ReadCompactSize()");
    } else {
        v = ser_readdata64(is);
        if (v < 0x100000000ULL) throw std::ios_base::failure("non-canonical ReadCompactSize()");
    }
    // Counts and lengths use this check, so they never exceed 33,554,432. Pass range_check as
    // false when the number is a plain value and not a size.
    if (range_check && v > MAX_SERIALIZED_SIZE) {
        throw std::ios_base::failure("ReadCompactSize(): size too large");
    }
    return v;
}

/*
 * VarInt: base-128 groups, most significant first, 0x80 on every byte but
 * the last, each continuation group stored one less than its value, so
 * every value has exactly one encoding.
 *
 *  0:  [0x00]  256:        [0x81 0x00]
 *  1:  [0x01]  16383:      [0xFE 0x7F]
 *  127:[0x7F]  16384:      [0xFF 0x00]
 *  128:[0x80 0x00]  65535: [0x82 0xFE 0x7F]
 */
enum class VarIntMode { DEFAULT, NONNEGATIVE_SIGNED };

// The checks sit in the constructor, so creating a temporary of this type is enough to run them at
// compile time. They tie the mode to the signedness of I, so a signed type has to be chosen
// deliberately.
template <VarIntMode Mode, typename I>
struct CheckVarIntMode {
    constexpr CheckVarIntMode()
    {
        static_assert(Mode != VarIntMode::DEFAULT || std::is_unsigned<I>::value, "Unsigned type required with mode DEFAULT.");
        static_assert(Mode != VarIntMode::NONNEGATIVE_SIGNED || std::is_signed<I>::value, "Signed type required with mode NONNEGATIVE_SIGNED.");
    }
};

template <VarIntMode Mode, typename I>
inline unsigned int GetSizeOfVarInt(I n)
{
    CheckVarIntMode<Mode, I>();
    unsigned int ret = 0;
    while (true) {
        ret++;
        if (n <= 0x7F) break;
        // The subtraction mirrors the encoder, where a continuation group stores one less than its
        // value. Two bytes therefore reach up to 16511: 16511 >> 7 is 128, less one is 127, which
        // fits the last group. 16512 needs three bytes.
        n = (n >> 7) - 1;
    }
    return ret;
}

// Groups are produced from the least significant end and then sent in reverse. For 16384, tmp[0]
// is 00, n becomes 128 - 1 = 127, and tmp[1] is FF, so the output is FF 00. With
// NONNEGATIVE_SIGNED the caller must pass no negative value: -1 would stop at the first test and
// be written as 7F, which reads back as 127.
template <typename Stream, VarIntMode Mode = VarIntMode::DEFAULT, typename I>
void PutVarInt(Stream& os, I n)
{
    CheckVarIntMode<Mode, I>();
    // Seven bits fit in each byte, rounded up: 5 bytes for a 32-bit type and 10 for a 64-bit one.
    unsigned char tmp[(sizeof(n) * 8 + 6) / 7];
    int len = 0;
    while (true) {
        // The group at index 0 is sent last, so it alone lacks the continuation bit.
        tmp[len] = (n & 0x7F) | (len ? 0x80 : 0x00);
        if (n <= 0x7F) break;
        n = (n >> 7) - 1;
        len++;
    }
    // len is the index of the last group stored, not a count, so the loop runs from it down to and
    // including 0.
    do {
        ser_writedata8(os, tmp[len]);
    } while (len--);
}

template <typename Stream, VarIntMode Mode = VarIntMode::DEFAULT, typename I>
void WriteVarInt(Stream& os, I n) { PutVarInt<Stream, Mode, I>(os, n); }

template <typename Stream, VarIntMode Mode = VarIntMode::DEFAULT, typename I>
void WriteVarIntTo(Stream& os, I n) { PutVarInt<Stream, Mode, I>(os, n); }

// Rebuilds the value one group at a time, adding back the one that the encoder took off each
// continuation group. For 80 00, the first byte gives 0 and then 1 after the increment, and the
// second gives 1 << 7 = 128.
template <typename Stream, VarIntMode Mode = VarIntMode::DEFAULT, typename I>
I ReadVarInt(Stream& is)
{
    CheckVarIntMode<Mode, I>();
    I n = 0;
    while (true) {
        unsigned char ch = ser_readdata8(is);
        // Tested before the shift, since a larger n would lose its top bits when moved left by
        // seven.
        if (n > (std::numeric_limits<I>::max() >> 7)) {
            throw std::ios_base::failure("ReadVarInt(): size too large");
        }
        n = (n << 7) | (ch & 0x7F);
        if (ch & 0x80) {
            // The increment below could otherwise pass the maximum of I: an unsigned value would
            // wrap to zero, and a signed one would overflow.
            if (n == std::numeric_limits<I>::max()) {
                throw std::ios_base::failure("ReadVarInt(): size too large");
            }
            n++;
        } else {
            return n;
        }
    }
}

/*
 * Formatters and wrappers. A formatter is a class with
 *   template<typename Stream, typename T> void Ser(Stream&, const T&);
 *   template<typename Stream, typename T> void Unser(Stream&, T&);
 * Using<Formatter>(obj) makes obj serialize through it.
 */
template <typename Formatter, typename T>
class Wrapper
{
    // Holding a reference is what makes reading work: a wrapper holding a copy would fill the copy
    // and leave the caller's field unchanged.
    static_assert(std::is_lvalue_reference<T>::value, "Wrapper needs an lvalue reference type T");

protected:
    T m_object;

public:
    explicit Wrapper(T obj) : m_object(obj) {}
    // Creates a new formatter for each call, so nothing a formatter remembers carries over from
    // one wrapped object to the next.
    template <typename Stream> void Serialize(Stream& s) const { Formatter().Ser(s, m_object); }
    template <typename Stream> void Unserialize(Stream& s) { Formatter().Unser(s, m_object); }
};

// T& collapses to an lvalue reference for named objects and temporaries alike, and a const object
// gives a const reference. The wrapper does not own or extend the life of what it refers to, so
// use it within the same expression when the object is a temporary.
template <typename Formatter, typename T>
static inline Wrapper<Formatter, T&> Using(T&& t) { return Wrapper<Formatter, T&>(t); }

#define VARINT_MODE(obj, mode) Using<VarIntFormatter<mode>>(obj)
#define VARINT(obj) Using<VarIntFormatter<VarIntMode::DEFAULT>>(obj)
// Range-checked on reading only. A value above MAX_SERIALIZED_SIZE can be written through this but
// is refused when read back; such fields need CompactSizeFormatter<false>.
#define COMPACTSIZE(obj) Using<CompactSizeFormatter<true>>(obj)
#define LIMITED_STRING(obj, n) Using<LimitedStringFormatter<n>>(obj)
#define OPTIONAL_PTR(obj) Using<OptionalPtrFormatter>(obj)

/** VarInt of any integer type. */
template <VarIntMode Mode>
struct VarIntFormatter {
    template <typename Stream, typename I> void Ser(Stream& s, I v)
    {
        PutVarInt<Stream, Mode, typename std::remove_cv<I>::type>(s, v);
    }
    template <typename Stream, typename I> void Unser(Stream& s, I& v)
    {
        v = ReadVarInt<Stream, Mode, typename std::remove_cv<I>::type>(s);
    }
};

/**
 * Fixed-width unsigned integer of Bytes bytes (1 to 8), little-endian by
 * default or big-endian.
 */
template <int Bytes, bool BigEndian = false>
struct CustomUintFormatter {
    // Both directions use an 8-byte buffer and 64-bit arithmetic, and Bytes of 0 would make the
    // shift in MAX as wide as the type.
    static_assert(Bytes > 0 && Bytes <= 8, "CustomUintFormatter Bytes out of range");
    // The largest value that fits in Bytes bytes. For 6 bytes the shift is 16, which leaves 48 one
    // bits.
    static constexpr uint64_t MAX = 0xffffffffffffffffULL >> (8 * (8 - Bytes));

    // Enums are handled through their underlying type and other types as themselves. A value that
    // does not fit is refused before any byte is written, so it is never silently cut short.
    template <typename Stream, typename I> void Ser(Stream& s, I v)
    {
        using U = typename std::conditional<std::is_enum<I>::value, std::underlying_type<I>, std::common_type<I>>::type::type;
        const U raw = static_cast<U>(v);
        if constexpr (std::is_signed<U>::value) {
            // Checked before the cast to uint64_t, because with Bytes equal to 8 a negative number
            // would become a large value that still passes the MAX test.
            if (raw < 0) throw std::ios_base::failure("CustomUintFormatter value out of range");
        }
        if (uint64_t(raw) > MAX) throw std::ios_base::failure("CustomUintFormatter value out of range");
        const uint64_t u = uint64_t(raw);
        unsigned char b[8];
        for (int i = 0; i < Bytes; ++i) {
            // Gives the weight of byte i. With three bytes the shifts are 16, 8, 0 in big-endian
            // order and 0, 8, 16 in little-endian order.
            const int shift = BigEndian ? 8 * (Bytes - 1 - i) : 8 * i;
            b[i] = uint8_t(u >> shift);
        }
        s.write(reinterpret_cast<const char*>(b), Bytes);
    }

    template <typename Stream, typename I> void Unser(Stream& s, I& v)
    {
        using U = typename std::conditional<std::is_enum<I>::value, std::underlying_type<I>, std::common_type<I>>::type::type;
        // The destination must be able to hold every value of Bytes bytes, so the final cast
        // cannot lose bits. An int64_t with 8 bytes therefore does not compile for reading.
        static_assert(std::numeric_limits<U>::max() >= MAX && std::numeric_limits<U>::min() <= 0, "Assigned type too small");
        unsigned char b[8];
        s.read(reinterpret_cast<char*>(b), Bytes);
        uint64_t u = 0;
        for (int i = 0; i < Bytes; ++i) {
            const int shift = BigEndian ? 8 * (Bytes - 1 - i) : 8 * i;
            u |= uint64_t(b[i]) << shift;
        }
        v = I(u);
    }
};

template <int Bytes> using BigEndianFormatter = CustomUintFormatter<Bytes, true>;

/** An integer stored as a CompactSize. */
template <bool RangeCheck>
struct CompactSizeFormatter {
    template <typename Stream, typename I> void Unser(Stream& s, I& v)
    {
        const uint64_t n = ReadCompactSize<Stream>(s, RangeCheck);
        // The format can carry 64 bits, so a narrower field needs its own limit: 300 read into a
        // uint8_t throws instead of becoming 44.
        if (n > uint64_t(std::numeric_limits<I>::max())) {
            throw std::ios_base::failure("CompactSize exceeds limit of type");
        }
        v = I(n);
    }
    template <typename Stream, typename I> void Ser(Stream& s, I v)
    {
        static_assert(std::is_unsigned<I>::value, "CompactSize only supported for unsigned integers");
        static_assert(std::numeric_limits<I>::max() <= std::numeric_limits<uint64_t>::max(), "CompactSize only supports 64-bit integers and below");
        // Naming the template argument selects the template even for a SerializedSizeCounter. The
        // bytes then go through its write(), and the count comes out the same.
        PutCompactSize<Stream>(s, v);
    }
};

/**
 * Bounded readers for a size read from the stream, which may lie: the storage
 * grows by at most MAX_VECTOR_CHUNK bytes ahead of the data actually read, so a
 * false size fails at the end of the stream before it can allocate much.
 */

/** Clears v and reads size bytes into it (string, byte vector, script). */
template <typename Stream, typename V>
void UnserializeBytesChunked(Stream& is, V& v, uint64_t size)
{
    v.clear();
    uint64_t done = 0;
    while (done < size) {
        // A size of 12,000,000 is read as blocks of 5,000,000, 5,000,000 and 2,000,000, so each
        // block must arrive before room for the next is made.
        const size_t blk = size_t(std::min<uint64_t>(size - done, MAX_VECTOR_CHUNK));
        // Growing comes before reading because the bytes go straight into v. If the read throws, v
        // keeps this enlarged size, so its contents must not be used after a failure.
        v.resize(size_t(done + blk));
        is.read(reinterpret_cast<char*>(&v[size_t(done)]), blk);
        done += blk;
    }
}

/**
 * Clears v and appends count elements, each default-constructed and then
 * filled by read_one(element). When read_one throws, v keeps only the
 * elements read whole.
 */
template <typename V, typename ReadOne>
void UnserializeElementsChunked(V& v, uint64_t count, ReadOne&& read_one)
{
    v.clear();
    // The chunk limit expressed in elements: 40-byte elements give 125,000 per batch. An element
    // larger than the whole chunk would give 0 and the outer loop would make no progress, hence
    // the minimum of 1.
    constexpr size_t batch = std::max<size_t>(1, MAX_VECTOR_CHUNK / sizeof(typename V::value_type));
    while (v.size() < count) {
        // Reserves one batch beyond what has been read, never more than count.
        v.reserve(size_t(std::min<uint64_t>(count, v.size() + batch)));
        // Filling up to the capacity avoids a reallocation inside the batch. The second test is
        // needed because reserve may provide more room than was asked for.
        while (v.size() < v.capacity() && v.size() < count) {
            v.emplace_back();
            try {
                read_one(v.back());
            } catch (...) {
                // Drops the element that was only partly filled and then passes the error on
                // unchanged.
                v.pop_back();
                throw;
            }
        }
    }
}

/** A byte string whose length on reading must not exceed Limit. */
template <size_t Limit>
struct LimitedStringFormatter {
    template <typename Stream> void Unser(Stream& s, std::string& v)
    {
        size_t size = ReadCompactSize(s);
        // Checked before any storage is made. The general limit in ReadCompactSize applies first,
        // so a Limit above MAX_SERIALIZED_SIZE has no further effect.
        if (size > Limit) throw std::ios_base::failure("String length limit exceeded");
        UnserializeBytesChunked(s, v, size);
    }
    // Writing applies no limit, so the caller must keep the string within Limit if it is to be
    // read back.
    template <typename Stream> void Ser(Stream& s, const std::string& v) { Serialize(s, v); }
};

/** Default formatter: the type's own Serialize/Unserialize. */
struct DefaultFormatter {
    template <typename Stream, typename T> static void Ser(Stream& s, const T& t) { Serialize(s, t); }
    template <typename Stream, typename T> static void Unser(Stream& s, T& t) { Unserialize(s, t); }
};

/**
 * A vector whose elements are written with Formatter: CompactSize count,
 * then each element; read with UnserializeElementsChunked.
 */
template <class Formatter>
struct VectorFormatter {
    template <typename Stream, typename V> void Ser(Stream& s, const V& v)
    {
        // One formatter serves the whole vector, so a formatter may keep state from element to
        // element, such as the previous value for a difference encoding. The reader does the same,
        // in the same order.
        Formatter formatter;
        PutCompactSize(s, v.size());
        for (const typename V::value_type& elem : v) formatter.Ser(s, elem);
    }

    template <typename Stream, typename V> void Unser(Stream& s, V& v)
    {
        Formatter formatter;
        v.clear(); // before the count, so a bad count leaves it empty
        UnserializeElementsChunked(v, ReadCompactSize(s), [&](typename V::value_type& elem) { formatter.Unser(s, elem); });
    }
};

/**
 * A shared pointer that may be absent: one byte 0 (absent) or 1 (present),
 * then the object. Reading creates a new object.
 */
struct OptionalPtrFormatter {
    template <typename Stream, typename T> void Ser(Stream& s, const std::shared_ptr<T>& p)
    {
        if (p) {
            ser_writedata8(s, 1);
            Serialize(s, *p);
        } else {
            ser_writedata8(s, 0);
        }
    }
    template <typename Stream, typename T> void Unser(Stream& s, std::shared_ptr<T>& p)
    {
        // Any non-zero marker counts as present, although writing uses only 1. The new object is
        // built completely before p is assigned, so p keeps its old value if the constructor
        // throws.
        if (ser_readdata8(s) != 0) {
            p = std::make_shared<T>(deserialize, s);
        } else {
            p.reset();
        }
    }
};

// Selects the element types whose storage can be copied to or from the stream in one call. bool is
// left out, as it goes through its own one-byte encoding.
template <typename T>
struct IsByteType : std::integral_constant<bool, std::is_same<T, unsigned char>::value || std::is_same<T, char>::value ||
                                                     std::is_same<T, signed char>::value || std::is_same<T, std::byte>::value> {
};

/* string */
template <typename Stream, typename C>
void Serialize(Stream& os, const std::basic_string<C>& str)
{
    PutCompactSize(os, str.size());
    if (!str.empty()) os.write(reinterpret_cast<const char*>(str.data()), str.size() * sizeof(C));
}

template <typename Stream, typename C>
void Unserialize(Stream& is, std::basic_string<C>& str)
{
    static_assert(sizeof(C) == 1, "only byte strings are serializable");
    // The count is read before the string is touched, so a refused count leaves the old contents
    // in place.
    const uint64_t size = ReadCompactSize(is);
    UnserializeBytesChunked(is, str, size);
}

/* prevector (the inline-storage vector behind scripts) */
template <typename Stream, unsigned int N, typename T, typename Size, typename Diff>
void Serialize(Stream& os, const prevector<N, T, Size, Diff>& v)
{
    if constexpr (IsByteType<T>::value) {
        PutCompactSize(os, v.size());
        if (!v.empty()) os.write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    } else {
        // The wrapper reaches the generic Serialize, whose member call leads to VectorFormatter
        // and from there back to Serialize for each element.
        Serialize(os, Using<VectorFormatter<DefaultFormatter>>(v));
    }
}

template <typename Stream, unsigned int N, typename T, typename Size, typename Diff>
void Unserialize(Stream& is, prevector<N, T, Size, Diff>& v)
{
    if constexpr (IsByteType<T>::value) {
        const uint64_t size = ReadCompactSize(is);
        UnserializeBytesChunked(is, v, size);
    } else {
        // Uses the same element format as the vector reader, so a prevector and a vector with
        // equal elements are interchangeable in the stream.
        Unserialize(is, Using<VectorFormatter<DefaultFormatter>>(v));
    }
}

/* vector */
template <typename Stream, typename T, typename A>
void Serialize(Stream& os, const std::vector<T, A>& v)
{
    // Byte elements go out in one write and other types one by one, but the layout is the same in
    // both cases: a count of elements, then the elements. A vector of vectors of int32_t holding
    // {1} and {2, 3} takes 1 + (1 + 4) + (1 + 8) = 15 bytes.
    if constexpr (IsByteType<T>::value) {
        PutCompactSize(os, v.size());
        if (!v.empty()) os.write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    } else if constexpr (std::is_same<T, bool>::value) {
        // vector<bool> has no data(); write each element as one byte.
        PutCompactSize(os, v.size());
        // Naming the type bool turns the vector's proxy reference into a real bool, so the
        // one-byte overload is chosen.
        for (bool elem : v) ::Serialize(os, elem);
    } else {
        Serialize(os, Using<VectorFormatter<DefaultFormatter>>(v));
    }
}

template <typename Stream, typename T, typename A>
void Unserialize(Stream& is, std::vector<T, A>& v)
{
    if constexpr (IsByteType<T>::value) {
        const uint64_t size = ReadCompactSize(is);
        UnserializeBytesChunked(is, v, size);
    } else if constexpr (std::is_same<T, bool>::value) {
        v.clear();
        const uint64_t size = ReadCompactSize(is);
        // Grows one element at a time with no reservation based on size, so a false count costs
        // little before the stream runs out.
        for (uint64_t i = 0; i < size; ++i) v.push_back(ser_readdata8(is) != 0);
    } else {
        Unserialize(is, Using<VectorFormatter<DefaultFormatter>>(v));
    }
}

/* array: the elements without a count */
template <typename Stream, typename T, std::size_t N>
void Serialize(Stream& os, const std::array<T, N>& a)
{
    // Without a count, changing N changes the format. An array of four uint32_t is always 16
    // bytes.
    if constexpr (IsByteType<T>::value) {
        os.write(reinterpret_cast<const char*>(a.data()), N);
    } else {
        for (const T& elem : a) Serialize(os, elem);
    }
}

template <typename Stream, typename T, std::size_t N>
void Unserialize(Stream& is, std::array<T, N>& a)
{
    if constexpr (IsByteType<T>::value) {
        is.read(reinterpret_cast<char*>(a.data()), N);
    } else {
        for (T& elem : a) Unserialize(is, elem);
    }
}

/* pair */
template <typename Stream, typename K, typename T>
void Serialize(Stream& os, const std::pair<K, T>& item)
{
    // first goes before second with nothing between them; the reader depends on this order.
    Serialize(os, item.first);
    Serialize(os, item.second);
}

template <typename Stream, typename K, typename T>
void Unserialize(Stream& is, std::pair<K, T>& item)
{
    Unserialize(is, item.first);
    Unserialize(is, item.second);
}

/* map: count, then key and value of each entry in key order; a repeated key keeps its first value */
template <typename Stream, typename K, typename T, typename Pred, typename A>
void Serialize(Stream& os, const std::map<K, T, Pred, A>& m)
{
    PutCompactSize(os, m.size());
    for (const auto& entry : m) Serialize(os, entry);
}

template <typename Stream, typename K, typename T, typename Pred, typename A>
void Unserialize(Stream& is, std::map<K, T, Pred, A>& m)
{
    // Emptied before the count is read, so a refused count leaves an empty map and no old entries
    // mix with the new ones.
    m.clear();
    const uint64_t size = ReadCompactSize(is);
    auto hint = m.begin();
    for (uint64_t i = 0; i < size; ++i) {
        // The map's own value type has a const key, which could not be read into, so each entry is
        // built in a pair with a plain key and then moved in.
        std::pair<K, T> item;
        Unserialize(is, item);
        // The hint only helps speed when keys arrive in order; entries given in another order are
        // still placed correctly. Because repeated keys are skipped, the result can be smaller
        // than the count: keys 1, 1, 2 leave two entries.
        hint = m.insert(hint, std::move(item));
    }
}

/* set */
template <typename Stream, typename K, typename Pred, typename A>
void Serialize(Stream& os, const std::set<K, Pred, A>& m)
{
    // Keys are written in the set's own order, so equal sets with the same ordering give the same
    // bytes.
    PutCompactSize(os, m.size());
    for (const K& key : m) Serialize(os, key);
}

template <typename Stream, typename K, typename Pred, typename A>
void Unserialize(Stream& is, std::set<K, Pred, A>& m)
{
    m.clear();
    const uint64_t size = ReadCompactSize(is);
    auto hint = m.begin();
    for (uint64_t i = 0; i < size; ++i) {
        K key;
        Unserialize(is, key);
        // A repeated key is dropped without an error, and insert then returns the position of the
        // one already present.
        hint = m.insert(hint, std::move(key));
    }
}

/* shared pointer to an immutable object: the object itself, no marker */
template <typename Stream, typename T>
void Serialize(Stream& os, const std::shared_ptr<const T>& p)
{
    // p must not be null, as the format has no way to say that the object is absent.
    // OptionalPtrFormatter is the form for a pointer that may be empty.
    Serialize(os, *p);
}

template <typename Stream, typename T>
void Unserialize(Stream& is, std::shared_ptr<const T>& p)
{
    // T is built as a const object directly from the stream, so its fields can be set in the
    // constructor alone. If that throws, p still holds its earlier object.
    p = std::make_shared<const T>(deserialize, is);
}

template <typename Stream, typename T>
void Serialize(Stream& os, const std::unique_ptr<const T>& p)
{
    Serialize(os, *p);
}

template <typename Stream, typename T>
void Unserialize(Stream& is, std::unique_ptr<const T>& p)
{
    // The new object is fully read before reset releases the old one, so a failed read leaves p as
    // it was.
    p.reset(new T(deserialize, is));
}

/*
 * Many values at once, and the glue behind READWRITE.
 */
template <typename Stream>
void SerializeMany(Stream&) {}

// Handles the first argument and then calls itself with the rest, which fixes the order from left
// to right. The empty version above ends the recursion and has to be declared first, since a name
// qualified with :: is looked up only among earlier declarations.
template <typename Stream, typename Arg, typename... Args>
void SerializeMany(Stream& s, const Arg& arg, const Args&... args)
{
    ::Serialize(s, arg);
    ::SerializeMany(s, args...);
}

template <typename Stream>
inline void UnserializeMany(Stream&) {}

// Arguments may be temporaries, such as the wrapper made by VARINT(x). Inside, arg has a name and
// so is passed on as an lvalue; the wrapper's reference still leads to the caller's field.
template <typename Stream, typename Arg, typename... Args>
inline void UnserializeMany(Stream& s, Arg&& arg, Args&&... args)
{
    ::Unserialize(s, arg);
    ::UnserializeMany(s, args...);
}

// Const references accept both const fields and temporary wrappers, which is all that writing
// needs.
template <typename Stream, typename... Args>
inline void SerReadWriteMany(Stream& s, CSerActionSerialize, const Args&... args)
{
    ::SerializeMany(s, args...);
}

template <typename Stream, typename... Args>
inline void SerReadWriteMany(Stream& s, CSerActionUnserialize, Args&&... args)
{
    ::UnserializeMany(s, args...);
}

// When writing, the SER_READ code is dropped here without being called. It is still compiled,
// which is why that macro strips const from the object type: assignments in the code would
// otherwise not compile.
template <typename Stream, typename Type, typename Fn>
inline void SerRead(Stream&, CSerActionSerialize, Type&&, Fn&&) {}

template <typename Stream, typename Type, typename Fn>
inline void SerRead(Stream& s, CSerActionUnserialize, Type&& obj, Fn&& fn)
{
    fn(s, std::forward<Type>(obj));
}

// Runs the code at the point where SER_WRITE stands among the READWRITE lines, so values it
// derives can be written by the lines that follow.
template <typename Stream, typename Type, typename Fn>
inline void SerWrite(Stream& s, CSerActionSerialize, Type&& obj, Fn&& fn)
{
    fn(s, std::forward<Type>(obj));
}

template <typename Stream, typename Type, typename Fn>
inline void SerWrite(Stream&, CSerActionUnserialize, Type&&, Fn&&) {}

/**
 * Write-only stream that stores nothing and counts the bytes written; the
 * size of a value is computed by serializing it into one of these.
 */
class SerializedSizeCounter
{
protected:
    size_t m_size{0};
    // Passed through to objects that ask for it, since flags in the version can change what they
    // write and so their size.
    const int m_version;

public:
    explicit SerializedSizeCounter(int version) : m_version(version) {}

    // The data pointer is ignored, so only the lengths matter.
    void write(const char*, size_t n) { m_size += n; }

    /** Account for bytes without writing them. */
    void seek(size_t n) { m_size += n; }

    // Runs the ordinary writing code, so a computed size follows the real format without a second
    // description to maintain. Returning the counter allows calls to be chained.
    template <typename T>
    SerializedSizeCounter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }

    size_t size() const { return m_size; }
    int GetVersion() const { return m_version; }
    // No stream type bit is set, so code that tests for network, disk or hash finds none of them.
    int GetType() const { return 0; }
};

// Being an exact non-template match, this is preferred over the general version in unqualified
// calls. It adds the length directly instead of encoding the number.
inline void PutCompactSize(SerializedSizeCounter& s, uint64_t v)
{
    s.seek(GetSizeOfCompactSize(v));
}

template <typename T>
size_t GetSerializeSize(const T& t, int version = 0)
{
    // The reference returned by << points to a temporary, which lives until the end of this
    // expression, so size() is read in time. A vector of 300 bytes gives 3 + 300 = 303.
    return (SerializedSizeCounter(version) << t).size();
}

template <typename... T>
size_t GetSerializeSizeMany(int version, const T&... t)
{
    // One counter takes all the values, so the result is the sum of their sizes, and 0 when none
    // are given.
    SerializedSizeCounter sc(version);
    SerializeMany(sc, t...);
    return sc.size();
}

#endif // VORN_SERIALIZE_H
