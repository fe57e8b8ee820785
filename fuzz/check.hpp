#pragma once
// A property of a fuzz target that failed: prints what broke and aborts, which libFuzzer
// reports as a crash together with the input that caused it.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* cond, std::string_view detail) {
    std::fprintf(stderr, "%s:%d: property failed: %s [%.*s]\n", file, line, cond, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

inline std::string_view bytes(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz

#define FUZZ_CHECK(cond, detail)                                    \
    do {                                                            \
        if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond, detail); \
    } while (0)
