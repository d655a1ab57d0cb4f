// Berkeley DB takes its internal latches in orders of its own and resolves
// its own lock conflicts; ThreadSanitizer, which sees them as pthread locks,
// reports those orders as potential deadlocks inside the library. Only the
// wallet test programs link this; every other report stays on.
extern "C" const char* __tsan_default_suppressions()
{
    return "deadlock:libdb_cxx-5.3.so\n";
}
