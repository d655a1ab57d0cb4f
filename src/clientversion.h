// Version of the build and the user agent sent to peers.
#ifndef VORN_CLIENTVERSION_H
#define VORN_CLIENTVERSION_H

#include <string>
#include <vector>

static constexpr int CLIENT_VERSION_MAJOR = 0;
static constexpr int CLIENT_VERSION_MINOR = 1;
static constexpr int CLIENT_VERSION_REVISION = 0;
static constexpr int CLIENT_VERSION_BUILD = 0;

/** major * 1000000 + minor * 10000 + revision * 100 + build. */
static constexpr int CLIENT_VERSION = 1000000 * CLIENT_VERSION_MAJOR + 10000 * CLIENT_VERSION_MINOR +
                                      100 * CLIENT_VERSION_REVISION + CLIENT_VERSION_BUILD;

/**
 * Version written into stored formats (wallet records, peer and block files)
 * and reported as the client version of those formats.
 */
static constexpr int STORED_FORMAT_VERSION = 210400;

/** The name part of the user agent. */
extern const std::string g_client_name;
/** "v" major.minor.revision.build "-" marker letter and source revision. */
extern const std::string g_client_build;

std::string FullVersionText();
/** The licence and credits notice of "-version" and the about box; web addresses stand in angle brackets. */
std::string AboutNoticeText();
std::string FormatUserAgent(const std::string& name, int version, const std::vector<std::string>& comments);

[[nodiscard]] bool CheckMemoryCopySanity();
[[nodiscard]] bool CheckStandardLibrarySanity();

#endif // VORN_CLIENTVERSION_H
