// Expectation on the std::ios_base::failure thrown by streams and serialization.
#ifndef VORN_TEST_UTIL_IOFAILURE_H
#define VORN_TEST_UTIL_IOFAILURE_H

#include <gtest/gtest.h>

#include <functional>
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

/** Runs read and returns the text of the std::ios_base::failure it throws,
 *  without the description the standard library may append ("" if none). */
inline std::string FailureOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const std::ios_base::failure& e) {
        const std::string what = e.what();
        const size_t colon = what.find(": iostream error");
        return colon == std::string::npos ? what : what.substr(0, colon);
    }
    return "";
}

#endif // VORN_TEST_UTIL_IOFAILURE_H
