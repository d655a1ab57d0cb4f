/*
 * Makes distinct identifiers; PASTE2 expands __COUNTER__ to its number before pasting.
 */
#ifndef VORN_UTIL_MACROS_H
#define VORN_UTIL_MACROS_H

#define PASTE(x, y) x ## y
#define PASTE2(x, y) PASTE(x, y)

#define UNIQUE_NAME(name) PASTE2(name, __COUNTER__)

#endif // VORN_UTIL_MACROS_H
