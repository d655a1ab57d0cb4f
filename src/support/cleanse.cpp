#include <support/cleanse.h>

#include <cstring>

void memory_cleanse(void* ptr, size_t len)
{
    if (len == 0) return;
    std::memset(ptr, 0, len);
    // Tell the compiler the memory is read, so the stores stay.
    __asm__ __volatile__("" : : "r"(ptr) : "memory");
}
