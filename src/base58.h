// Base58 text form of byte strings, plain and with a 4-byte checksum.
#ifndef VORN_BASE58_H
#define VORN_BASE58_H

#include <span.h>

#include <string>
#include <vector>

/** Base58 text of the bytes. */
std::string EncodeBase58(Span<const unsigned char> input);

/**
 * Decodes base58 text (leading and trailing whitespace allowed) into vchRet.
 * Fails when the result would exceed max_ret_len bytes; vchRet is written
 * only on success.
 */
[[nodiscard]] bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet, int max_ret_len);
[[nodiscard]] bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet, int max_ret_len);

/** Base58 text of the payload followed by the first 4 bytes of its double SHA-256. */
std::string EncodeBase58WithChecksum(Span<const unsigned char> input);

/**
 * Decodes checksummed base58 text; on success vchRet holds the payload
 * (at most max_ret_len bytes) without the checksum, on failure it is empty.
 */
[[nodiscard]] bool DecodeBase58WithChecksum(const std::string& str, std::vector<unsigned char>& vchRet, int max_ret_len);

#endif // VORN_BASE58_H
