// One-time set-up shared by the fuzz targets. Every target links setup.cpp,
// which also stops the process logger from buffering lines that nothing
// would ever print.
#ifndef VORN_TEST_FUZZ_SETUP_H
#define VORN_TEST_FUZZ_SETUP_H

/** Main-network parameters and the signing and verification contexts. */
void SetupMainChainAndKeys();

#endif // VORN_TEST_FUZZ_SETUP_H
