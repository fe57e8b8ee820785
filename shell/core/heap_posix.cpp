#include "shell/core/heap.hpp"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace shell::heap {

void give_back() {
#if defined(__GLIBC__)
    // Every arena, not only the main one, and the free pages inside them.
    (void)::malloc_trim(0);
#endif
}

}  // namespace shell::heap
