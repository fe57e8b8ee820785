#pragma once
// Discord's local rich-presence IPC client (built in the Discord work).
namespace tevrasol::discord {
class IpcClient {
public:
    virtual ~IpcClient() = default;
};
}  // namespace tevrasol::discord
