#pragma once
// The process's heap. A call that builds large short-lived structures on several threads
// leaves their freed memory in the allocator's per-thread pools, where it counts against the
// process until those threads allocate again; give_back() hands such free memory back to the
// system. The Linux side is shell/core/heap_posix.cpp.

namespace shell::heap {

// Returns the allocator's free memory to the system, where the allocator can. Takes a few
// milliseconds after a large call; not for hot paths.
void give_back();

}  // namespace shell::heap
