#pragma once
// Runs a function on a thread of its own with a stack of the given size and waits for it to
// end; std::thread cannot choose its stack size. The Linux side is
// shell/core/platform/posix/stack_thread.cpp.
#include <cstddef>
#include <functional>

namespace shell {

// Answers false, without calling `fn`, when no such thread can be made. `fn` must not throw.
bool run_on_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace shell
