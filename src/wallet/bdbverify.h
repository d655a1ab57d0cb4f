// The load-time check of a Berkeley DB data file: the library's verifier
// walks the file in a copy of the program started for that one purpose, so
// that a crash or a loop on a crafted file ends the copy, never the node.
//
// Verifier entry: a program that loads wallets calls RunDataFileCheckEntry
// first thing in its main. Started by the node with the single argument
// DATA_FILE_CHECK_ARGUMENT, the data file open read-only on standard input
// and a pipe on standard output and error, the copy walks the file, writes
// the library's findings to the pipe and exits with the verdict. Nothing in
// the environment selects this mode, and no path is taken from outside.
#ifndef VORN_WALLET_BDBVERIFY_H
#define VORN_WALLET_BDBVERIFY_H

#include <fs.h>

#include <cstdio>
#include <optional>
#include <string>

namespace wallet {

/** What a check of a data file found. Unchecked: the check could not run to its end, which says nothing of the file. */
enum class DataFileVerdict { Sound, Damaged, Unchecked };
struct DataFileCheck {
    DataFileVerdict verdict;
    std::string reason; //!< why the file is not Sound, for the log and the error
};

/**
 * Runs the library's verifier over a data file in a fresh copy of the program:
 * it walks damaged pages unguarded (on some files it divides by a zero page
 * size or frees a buffer twice), and its crash must not end the node. A crash, a
 * finding or a walk past the time limit mark the file damaged; a child ended
 * from outside or short of memory or file handles leaves it unchecked, after
 * two more tries. A stop of the node (SetDataFileCheckInterrupt) ends the walk
 * at once and leaves the file unchecked. Of what the library writes, each try
 * appends at most MAX_CHECK_LOG_LINES lines to error_log, then one line with
 * the count of the lines left out.
 */
DataFileCheck CheckDataFile(const fs::path& file_path, const fs::path& error_log);

/** Lines of the verifier's output one try appends to the log; each cut at MAX_CHECK_LOG_LINE_BYTES. */
constexpr int MAX_CHECK_LOG_LINES = 200;
constexpr size_t MAX_CHECK_LOG_LINE_BYTES = 1000;

/** What the check runs, in a fork of this process, instead of the library's verifier (nullptr: the library's): returns 0, a library code or an error number. */
using DataFileVerifier = int (*)(const std::string& path, std::FILE* log);
void SetDataFileVerifierForTesting(DataFileVerifier verifier);

/** Polled while a check runs; true ends it (the node's stop request). nullptr: never. */
void SetDataFileCheckInterrupt(bool (*interrupted)());

/** The only argument of a copy of the program started as a verifier. */
constexpr const char* DATA_FILE_CHECK_ARGUMENT = "-walletfilecheck-child";

/**
 * The verifier entry of a program's main. With argv exactly {program,
 * DATA_FILE_CHECK_ARGUMENT}: verifies the regular file open on standard input,
 * writes the findings to standard output and returns the exit status (0
 * sound, 1 damaged, 64 + an error number when the machine lacked what the
 * walk needed, 2 when standard input is no regular file). Otherwise returns
 * nothing and notes that this program may be started as a verifier; a
 * program whose main does not call it is never started so (a fork of the
 * process does the walk).
 */
std::optional<int> RunDataFileCheckEntry(int argc, char* argv[]);


} // namespace wallet

#endif // VORN_WALLET_BDBVERIFY_H
