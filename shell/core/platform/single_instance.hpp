#pragma once
// One running instance per user. The first start holds an exclusive lock on
// "<dir>/instance.lock" for its whole run and listens on the Unix socket "<dir>/instance.sock";
// a later start finds the lock taken, sends its argument list and working folder over the
// socket, waits for the acknowledgement and ends (exit code 0 is the caller's).
//
// The folder is "$XDG_RUNTIME_DIR/<app id>", or, without a runtime folder, a private folder
// "<temp>/<app id>-<uid>" that must belong to the user and be closed to others. A crashed
// instance leaves its socket file behind but not its lock, so the next start replaces the
// socket. Connections from another user are refused; malformed messages are logged and
// dropped. The listener serves all its connections at once, each with its own deadline, so
// silent or slow peers never hold up a real second start.
//
// Message: "TVSI" 0x01, u32 count, count x (u32 length, bytes), u32 length, working-folder
// bytes; all lengths little-endian; at most 1 MiB and 4096 arguments. The listener answers a
// good message with one byte 0x06.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/core/base/result.hpp"
#include "shell/core/platform/handle.hpp"

namespace shell {

struct InstanceArgs {
    std::vector<std::string> args;  // the program path first
    std::string cwd;
    bool operator==(const InstanceArgs&) const = default;
};

// The largest message; the codec is portable, the transport is the platform's
// (posix/single_instance.cpp).
inline constexpr std::size_t kMaxInstanceMessage = 1 << 20;
std::string encode_instance_args(const InstanceArgs& message);
std::optional<InstanceArgs> decode_instance_args(std::string_view bytes);

// The folder of the lock and the socket, created (mode 0700) when missing.
Result<std::filesystem::path> instance_dir(std::string_view app_id);

class SingleInstance {
public:
    // Called on the listener thread for every second start; marshal to the main thread there.
    using Callback = std::function<void(InstanceArgs)>;

    // Becomes the running instance (an object that listens until destroyed), or hands `self`
    // to the running one and answers nullptr. Errors are display texts.
    static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& dir, const InstanceArgs& self,
                                                         Callback on_second_start);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::filesystem::path& socket_path() const { return socket_path_; }

private:
    SingleInstance(std::filesystem::path socket_path, file_io::Handle lock, file_io::Handle listener,
                   file_io::Handle wake, Callback callback);
    void listen_loop();
    // Hands a complete message to the callback and acknowledges it.
    void finish(int fd, std::string_view message);

    std::filesystem::path socket_path_;
    file_io::Handle lock_;
    file_io::Handle listener_;
    file_io::Handle wake_;
    Callback callback_;
    std::thread thread_;
};

}  // namespace shell
