#pragma once
// What the POSIX sides share about Unix stream sockets: the address of a socket path, and who
// runs at the other end. Used by the local stream (the client) and the single-instance
// listener (the server).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>

namespace shell::posix {

// The address of the socket at `path`; nothing when the path is too long for one.
inline std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(addr.sun_path)) return std::nullopt;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

// Whether the process at the other end of the connected socket `fd` runs as this user.
inline bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace shell::posix
