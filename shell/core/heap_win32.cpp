// The Windows side of shell/core/heap.hpp. Not built by this Linux build and not tested here:
// a thin first version that compacts the process heap.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "shell/core/heap.hpp"

namespace shell::heap {

void give_back() {
    (void)::HeapCompact(::GetProcessHeap(), 0);
}

}  // namespace shell::heap
