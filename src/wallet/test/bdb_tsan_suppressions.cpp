// Berkeley DB takes its internal latches in orders of its own and resolves
// its own lock conflicts; ThreadSanitizer, which sees them as pthread locks,
// reports those orders as potential deadlocks inside the library, and
// symbolizes each report before suppressing it (tens of milliseconds for
// every key a new wallet writes). The library's lock and memory calls are
// left to it; no code of ours runs inside it. Only the wallet test programs
// link this; every other report stays on.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libdb_cxx-5.3.so\n";
}
