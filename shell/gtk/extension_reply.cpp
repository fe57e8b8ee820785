#include "shell/gtk/extension_reply.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/base/logging.hpp"
#include "shell/core/platform/file_io_platform.hpp"
#include "shell/gtk/application.hpp"
#include "shell/gtk/bridge_call.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/web_extension/protocol.hpp"

namespace shell::gtk {
namespace {

auto log() { return logging::logger("shell::gtk::schemes"); }

using bridge_extension::kCallMessage;
// Replies from this size up, and every raw-bytes reply, go to the web process as a file
// descriptor; smaller ones travel inside the message.
constexpr std::size_t kInlineReply = 64 * 1024;

// A sealed memory file holding `body`; -1 when one cannot be made.
int sealed_memfd(const std::string& body) {
    const int fd = memfd_create("tevrasol-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (file_io::platform::write_all(fd, body) ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the reply (status, content type, inline body), with `fd` (taken over) as the one
// descriptor of the message's list when the body goes that way.
void send_reply(WebKitUserMessage* message, int status, const char* content_type, std::string_view inline_body,
                int fd = -1) {
    GUnixFDList* fds = fd >= 0 ? g_unix_fd_list_new_from_array(&fd, 1) : nullptr;
    GVariant* body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, inline_body.data(), inline_body.size(), 1);
    GVariant* params = g_variant_new("(us@ay)", static_cast<guint32>(status), content_type, body);
    webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(kCallMessage, params, fds));
    if (fds != nullptr) g_object_unref(fds);
}

// The reply to a user message; raw bytes and large bodies go as a sealed memory file.
void reply_message(WebKitUserMessage* message, int status, const char* content_type, std::string body) {
    if (body.size() >= kInlineReply || g_str_has_prefix(content_type, "application/octet-stream")) {
        const int fd = sealed_memfd(body);
        if (fd >= 0) return send_reply(message, status, content_type, {}, fd);
        log()->warn("a reply of {} bytes goes inline: no memory file ({})", body.size(), std::strerror(errno));
    }
    send_reply(message, status, content_type, body);
}

}  // namespace

bool handle_bridge_message(Application& app, WebKitWebView* view, WebKitUserMessage* message) {
    if (g_strcmp0(webkit_user_message_get_name(message), kCallMessage) != 0) return false;
    auto held = GObjectPtr<WebKitUserMessage>::ref(message);
    CallAnswer answer = [held](int status, const char* content_type, std::string body) {
        reply_message(held.get(), status, content_type, std::move(body));
    };
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) {
        answer_json(answer, 400, "the call is malformed");
        return true;
    }
    const char* token = nullptr;
    const char* name = nullptr;
    const char* args = nullptr;
    g_variant_get(params, "(&s&s&s)", &token, &name, &args);
    auto call = std::make_unique<PendingCall>();
    call->app = &app;
    call->view = GObjectPtr<WebKitWebView>::ref(view);
    call->token = token;
    call->answer = std::move(answer);
    call->answer_file = [held](file_io::NativeFile fd) {
        send_reply(held.get(), 200, "application/octet-stream", {}, static_cast<int>(fd));
    };
    call->head.name = name;
    call->cap = app.context().config.max_call_body;
    if (caller(*call) == nullptr) {
        log()->warn("refused a bridge call from outside the app page");
        answer_json(call->answer, 403, kNotFromAppPage);
        return true;
    }
    if (call->head.name.empty()) {
        answer_json(call->answer, 404, "no call name");
        return true;
    }
    // A GVariant string holds no NUL: its length is where the first one is.
    const std::size_t args_size = std::strlen(args);
    if (refuse_too_large(*call, args_size)) return true;
    call->body.assign(args, args_size);
    body_read(std::move(call));
    return true;
}

}  // namespace shell::gtk
