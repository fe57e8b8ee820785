#pragma once
// What the UI process and its web-process extension agree on. The extension is a file of its
// own beside the executable, so an update that replaces only the executable can meet an older
// one: the UI process hands the extension the protocol it speaks when the web process starts,
// and an extension that speaks another defines nothing, which leaves every call on the ipc
// scheme. Raise `kProtocol` whenever the message's name or the shape of its parameters or
// reply changes.
#include <cstdint>

namespace shell::bridge_extension {

inline constexpr char kCallMessage[] = "tevrasol.call";
inline constexpr std::uint32_t kProtocol = 1;

}  // namespace shell::bridge_extension
