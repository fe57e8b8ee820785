/*
 * Runs `fn` on a pthread created with the requested stack size and joins it before returning, so
 * `fn` is only borrowed by pointer and outlives the thread. The answer says whether the thread was
 * made.
 */
#include "shell/core/platform/stack_thread.hpp"

#include <pthread.h>

namespace shell {

bool run_on_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    // The && chain skips pthread_create when the stack size is refused. The attributes are
    // destroyed in either case, since a created thread no longer needs them.
    const bool made = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                      pthread_create(
                          &thread, &attr,
                          [](void* data) -> void* {
                              (*static_cast<const std::function<void()>*>(data))();
                              return nullptr;
                          },
                          const_cast<std::function<void()>*>(&fn)) == 0;
    pthread_attr_destroy(&attr);
    if (made) pthread_join(thread, nullptr);
    return made;
}

}  // namespace shell
