// The settings of the process's allocator (jemalloc), read at its first allocation, before main.
//
// Memory a request frees is kept for reuse for about ten seconds and then handed back to the
// system, by the allocator's own background thread, from every thread's arena, whether or not
// the process does anything meanwhile. So an idle server returns to its resting size after any
// answer, however large and whichever thread made it, while requests that come seconds apart
// (a dashboard's queries) find their pages still there instead of faulting each one in again.
// - background_thread: the hand-back runs on the allocator's thread, also in an idle process;
// - dirty_decay_ms: freed pages are handed back gradually over this time after they were freed;
// - muzzy_decay_ms 0: handed-back pages leave the resident set at once, not only once the system
//   runs short of memory;
// - oversize_threshold 64 MiB: blocks up to that size (the event lists and answers of queries up
//   to several hundred thousand events) are kept for reuse like the rest; larger ones (a whole
//   bucket read at once) are unmapped as soon as they are freed, as keeping them would add to
//   the peak of the next such read what it cannot reuse.
// - lg_extent_max_active_fit 30: a freed block of any size may be split to serve a smaller one,
//   rather than only one up to 64 times its size, so a query's blocks of many sizes reuse what
//   the last query freed (a quarter fewer page faults and about half the peak of back-to-back
//   queries) instead of mapping fresh pages.
// MALLOC_CONF in the environment still overrides these.
extern "C" {
__attribute__((used)) const char* malloc_conf =
    "background_thread:true,dirty_decay_ms:10000,muzzy_decay_ms:0,oversize_threshold:67108864,"
    "lg_extent_max_active_fit:30";
}
