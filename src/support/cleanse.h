#ifndef VORN_SUPPORT_CLEANSE_H
#define VORN_SUPPORT_CLEANSE_H

#include <cstddef>

/** Overwrites len bytes at ptr with zeros in a way the compiler cannot elide. */
void memory_cleanse(void* ptr, size_t len);

#endif // VORN_SUPPORT_CLEANSE_H
