// Expectation on the std::ios_base::failure thrown by streams and serialization.
#ifndef VORN_TEST_UTIL_IOFAILURE_H
#define VORN_TEST_UTIL_IOFAILURE_H

#include <gtest/gtest.h>

#include <ios>
#include <string>

/** Expect fn to throw std::ios_base::failure whose text starts with msg. */
template <typename Fn>
void ExpectIosFailure(Fn&& fn, const std::string& msg)
{
    try {
        fn();
        ADD_FAILURE() << "no exception, expected: " << msg;
    } catch (const std::ios_base::failure& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, msg.size()), msg) << e.what();
    }
}

#endif // VORN_TEST_UTIL_IOFAILURE_H
