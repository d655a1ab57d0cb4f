/*
 * Builds the version texts for users and peers, and tests at run time that basic C and C++ library
 * pieces give right results. The version numbers come from the header's constants; a packed
 * version integer is split into its decimal fields again for the user agent. The functions change
 * no shared state, so they need no order of calls among themselves.
 */
#include <clientversion.h>

#include <tinyformat.h>
#include <util/system.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <locale>
#include <stdexcept>

// The build may name its source revision; the marker letter stays even without one.
#if __has_include(<build_revision.h>)
#include <build_revision.h>
#endif
#ifndef VORN_BUILD_REVISION
#define VORN_BUILD_REVISION ""
#endif

const std::string g_client_name = "VornCore";

const std::string g_client_build = strprintf("v%d.%d.%d.%d-g%s", CLIENT_VERSION_MAJOR, CLIENT_VERSION_MINOR,
                                             CLIENT_VERSION_REVISION, CLIENT_VERSION_BUILD, VORN_BUILD_REVISION);

std::string FullVersionText() { return g_client_build; }

static std::string FormatVersion(int version)
{
    const int major = version / 1000000;
    const int minor = (version / 10000) % 100;
    const int revision = (version / 100) % 100;
    const int build = version % 100;
    if (build == 0) return strprintf("%d.%d.%d", major, minor, revision);
    return strprintf("%d.%d.%d.%d", major, minor, revision, build);
}

// Name "VornCore", version 10000 and comments "a" and "b" give "/VornCore:0.1.0(a; b)/". Comments
// go in as given, with no escaping or length limit.
std::string FormatUserAgent(const std::string& name, int version, const std::vector<std::string>& comments)
{
    std::string ua = "/" + name + ":" + FormatVersion(version);
    if (!comments.empty()) {
        ua += "(";
        for (size_t i = 0; i < comments.size(); ++i) {
            if (i) ua += "; ";
            ua += comments[i];
        }
        ua += ")";
    }
    ua += "/";
    return ua;
}

// Kept out of line so that the copy really runs.
__attribute__((noinline)) static void* CopyMemory(void* dest, const void* src, size_t n)
{
    return std::memcpy(dest, src, n);
}

bool CheckMemoryCopySanity()
{
    // 4100 bytes: not a multiple of 16, so a copy done in wide blocks also has to get its tail
    // right.
    static constexpr size_t COUNT = 1025;
    uint32_t in[COUNT];
    uint32_t out[COUNT];
    for (uint32_t i = 0; i < COUNT; ++i) in[i] = i;
    CopyMemory(out, in, sizeof(in));
    for (uint32_t i = 0; i < COUNT; ++i) {
        if (out[i] != i) return false;
    }
    return true;
}

bool CheckStandardLibrarySanity()
{
    // Character classification
    const std::ctype<char>& ct = std::use_facet<std::ctype<char>>(std::locale());
    if (ct.narrow(ct.widen('a'), 'b') != 'a') return false;

    // List container
    std::list<unsigned int> list;
    for (unsigned int i = 1; i <= 100; ++i) list.push_back(i);
    if (list.size() != 100) return false;
    while (!list.empty()) {
        // Values 1 to 100 went in, so the last one must equal the size after every pop.
        if (list.back() != list.size()) return false;
        list.pop_back();
    }

    // Checked string access
    try {
        // Index 1 is past the end of an empty string; only std::out_of_range, caught by its type,
        // passes.
        std::string().at(1);
        return false;
    } catch (const std::out_of_range&) {
    } catch (...) {
        return false;
    }
    return true;
}

std::string AboutNoticeText()
{
    return FormatCopyrightLines("") + "\n" +
           "Please contribute if you find Vorn Core useful.\n"
           "\n"
           "The source code is available from the Vorn Core project.\n"
           "\n"
           "This is experimental software.\n"
           "Distributed under the MIT software license, see the accompanying file COPYING or <https://opensource.org/licenses/MIT>\n";
}
