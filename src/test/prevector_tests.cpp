#include <prevector.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace {

using Vec = prevector<28, unsigned char>;

void ExpectSame(const Vec& p, const std::vector<unsigned char>& v)
{
    ASSERT_EQ(p.size(), v.size());
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(p[i], v[i]) << "at " << i;
    ASSERT_EQ(std::vector<unsigned char>(p.begin(), p.end()), v);
}

} // namespace

TEST(PrevectorTest, LayoutIsInlineBufferPlusCount)
{
    EXPECT_EQ(sizeof(Vec), 32u);
}

namespace {

/** Whether one of the object's pointer-aligned words holds the address of its heap block. */
template <typename V>
bool HeapAddressInAlignedWord(const V& v)
{
    std::uintptr_t words[sizeof(V) / sizeof(std::uintptr_t)];
    std::memcpy(words, &v, sizeof(words));
    const auto block = reinterpret_cast<std::uintptr_t>(v.data());
    return std::find(std::begin(words), std::end(words), block) != std::end(words);
}

} // namespace

// A leak checker scans memory word by word at pointer alignment: the address
// of a heap-backed prevector's block must sit in such a word, or every live
// long script (a chain's genesis output, say) is reported as leaked.
TEST(PrevectorTest, HeapAddressIsPointerAligned)
{
    EXPECT_EQ(alignof(Vec) % alignof(char*), 0u);
    EXPECT_EQ(alignof(prevector<16, uint8_t>) % alignof(char*), 0u);
    for (const size_t n : {29, 67, 1000}) {
        const auto v = std::make_unique<Vec>(n, 0x5a);
        ASSERT_GT(v->allocated_memory(), 0u);
        EXPECT_TRUE(HeapAddressInAlignedWord(*v)) << n;
        const auto w = std::make_unique<prevector<16, uint8_t>>(n, 0x5a);
        EXPECT_TRUE(HeapAddressInAlignedWord(*w)) << n;
    }
}

TEST(PrevectorTest, InlineUpTo28ThenHeap)
{
    Vec p;
    for (int i = 0; i < 28; ++i) p.push_back(i);
    EXPECT_EQ(p.allocated_memory(), 0u);
    EXPECT_EQ(p.capacity(), 28u);
    p.push_back(28);
    // Growth: new size plus half the new size.
    EXPECT_EQ(p.capacity(), 29u + 29u / 2);
    EXPECT_GT(p.allocated_memory(), 0u);
    // Shrinking back below 29 keeps heap storage but must still read correctly.
    p.resize(3);
    EXPECT_GT(p.allocated_memory(), 0u);
    std::vector<unsigned char> want{0, 1, 2};
    ExpectSame(p, want);
    Vec copy(p);
    ExpectSame(copy, want);
    EXPECT_EQ(copy.allocated_memory(), 0u);
    p.shrink_to_fit();
    EXPECT_EQ(p.allocated_memory(), 0u);
    ExpectSame(p, want);
}

TEST(PrevectorTest, SwapAndMoveBetweenInlineAndHeapStorage)
{
    // The heap pointer sits at a pointer-aligned offset, so leak checkers see
    // the block; the class therefore needs pointer alignment, no more.
    static_assert(alignof(Vec) == alignof(char*));
    const std::vector<unsigned char> small{1, 2, 3};
    const std::vector<unsigned char> large(40, 7);
    // Placed at an offset inside the buffers, not at their start.
    alignas(Vec) unsigned char buffer_a[alignof(Vec) + sizeof(Vec)];
    alignas(Vec) unsigned char buffer_b[alignof(Vec) + sizeof(Vec)];
    Vec* a = new (buffer_a + alignof(Vec)) Vec(small.begin(), small.end());
    Vec* b = new (buffer_b + alignof(Vec)) Vec(large.begin(), large.end());

    a->swap(*b);
    ExpectSame(*a, large);
    ExpectSame(*b, small);
    *a = std::move(*b);
    ExpectSame(*a, small);
    Vec moved(std::move(*a));
    ExpectSame(moved, small);
    *b = std::move(moved);
    ExpectSame(*b, small);

    a->~Vec();
    b->~Vec();
}

TEST(PrevectorTest, RandomOperationsMatchStdVector)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        Vec p;
        std::vector<unsigned char> v;
        for (int op = 0; op < 300; ++op) {
            const unsigned r = rng() % 9;
            const unsigned char val = rng();
            switch (r) {
            case 0: p.push_back(val); v.push_back(val); break;
            case 1: if (!v.empty()) { p.pop_back(); v.pop_back(); } break;
            case 2: { size_t n = rng() % 70; p.resize(n); v.resize(n); break; }
            case 3: { size_t pos = v.empty() ? 0 : rng() % (v.size() + 1); p.insert(p.begin() + pos, val); v.insert(v.begin() + pos, val); break; }
            case 4: { size_t pos = v.empty() ? 0 : rng() % (v.size() + 1); size_t n = rng() % 40; p.insert(p.begin() + pos, n, val); v.insert(v.begin() + pos, n, val); break; }
            case 5: if (!v.empty()) { size_t a = rng() % v.size(); size_t b = a + rng() % (v.size() - a + 1); p.erase(p.begin() + a, p.begin() + b); v.erase(v.begin() + a, v.begin() + b); } break;
            case 6: { std::vector<unsigned char> src(rng() % 50, val); size_t pos = v.empty() ? 0 : rng() % (v.size() + 1); p.insert(p.begin() + pos, src.begin(), src.end()); v.insert(v.begin() + pos, src.begin(), src.end()); break; }
            case 7: { Vec moved(std::move(p)); p = Vec(); p = moved; break; }
            case 8: p.shrink_to_fit(); break;
            }
            ExpectSame(p, v);
        }
        Vec other(v.begin(), v.end());
        EXPECT_TRUE(other == p);
        EXPECT_FALSE(other < p);
    }
}
