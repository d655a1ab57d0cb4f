/*
 * Checks that a salted hasher is stable within one object but keyed differently in another.
 */
#include <util/byteshasher.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SaltedBytesHasherTest, KeysDifferPerObject)
{
    const std::vector<unsigned char> a{1, 2, 3}, b{1, 2, 4};
    CSaltedBytesHasher h1, h2;
    EXPECT_EQ(h1(a), h1(a));
    EXPECT_NE(h1(a), h1(b));
    EXPECT_NE(h1(a), h2(a));
}

} // namespace
