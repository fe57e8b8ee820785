// The shell's web-process extension: a carrier for bridge calls whose replies are large.
//
// In the app page's main frame (and nowhere else) it puts one function on the window, under a
// property that cannot be enumerated, replaced or deleted:
//
//   __tevrasolCall(token, name, argsJson, callback)
//
// It sends the call to the UI process as a user message, which checks and runs it exactly as
// it does a call over the ipc scheme, and calls back once with (status, contentType, body).
// The body is a string, or an ArrayBuffer when it is raw bytes or large: the UI process then
// hands it over as a file descriptor, read here straight into the buffer, so the bytes reach
// the page in one copy instead of through a socket in small pieces. Status 0 means the call could not
// be delivered; the body then says why.
//
// Every decision about the call (its token, its caller, its arguments) is made in the UI
// process: this extension only carries bytes.
//
// A second function, __tevrasolCollect(), asks for a full garbage collection once the page's
// call has returned (see `collect`).
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "shell/gtk/web_extension/protocol.hpp"

namespace {

constexpr char kFunction[] = "__tevrasolCall";
constexpr char kCollectFunction[] = "__tevrasolCollect";
// The shortest time between two collections the page asks for.
constexpr gint64 kCollectSpacingUs = 2 * G_USEC_PER_SEC;

WebKitWebExtension* g_extension = nullptr;

bool is_app_uri(const char* uri) {
    if (uri == nullptr) return false;
    constexpr std::string_view prefix = "app://localhost/";
    return std::strncmp(uri, prefix.data(), prefix.size()) == 0 || std::strcmp(uri, "app://localhost") == 0;
}

// A call waiting for its reply: the page's callback, held until it is called.
struct Pending {
    JSCValue* callback;
};

// A new ArrayBuffer of `size` bytes and where its bytes are; nothing when it cannot be made.
// The web process keeps the memory of ArrayBuffers inside a reserved region (WebKit's gigacage)
// and ends the process when it is handed memory from elsewhere, so the buffer is made by the
// engine and the bytes are read into it, never mapped or adopted.
JSCValue* new_buffer(JSCContext* context, gsize size, guint8** data) {
    JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    if (array == nullptr || !jsc_value_is_typed_array(array) || jsc_value_typed_array_get_length(array) != size) {
        if (array != nullptr) g_object_unref(array);
        jsc_context_clear_exception(context);
        return nullptr;
    }
    gsize length = 0;
    *data = static_cast<guint8*>(jsc_value_typed_array_get_data(array, &length));
    JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
    g_object_unref(array);
    return buffer;
}

// The body of a reply as an ArrayBuffer holding the descriptor's bytes, or nothing (with
// `error` set) when they cannot be read.
JSCValue* buffer_from_fd(JSCContext* context, int fd, const char** error) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        *error = "the reply could not be read";
        return nullptr;
    }
    const auto size = static_cast<gsize>(st.st_size);
    guint8* data = nullptr;
    JSCValue* buffer = new_buffer(context, size, &data);
    if (buffer == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    gsize at = 0;
    while (at < size) {
        const ssize_t got = pread(fd, data + at, size - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            g_object_unref(buffer);
            *error = "the reply could not be read";
            return nullptr;
        }
        at += static_cast<gsize>(got);
    }
    return buffer;
}

void finish(Pending* pending, guint status, const char* content_type, JSCValue* body) {
    JSCContext* context = jsc_value_get_context(pending->callback);
    JSCValue* result = jsc_value_function_call(pending->callback, G_TYPE_UINT, status, G_TYPE_STRING, content_type,
                                               JSC_TYPE_VALUE, body, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
    jsc_context_clear_exception(context);
    g_object_unref(pending->callback);
    delete pending;
}

void fail(Pending* pending, const char* why) {
    JSCValue* text = jsc_value_new_string(jsc_value_get_context(pending->callback), why);
    finish(pending, 0, "", text);
    g_object_unref(text);
}

// The UI process's answer: parameters (status, content type, inline body), and the body as
// the one descriptor of the message's list when it was sent that way.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (reply == nullptr) {
        fail(pending, error != nullptr ? error->message : "the call was not answered");
        g_clear_error(&error);
        return;
    }
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(usay)"))) {
        g_object_unref(reply);
        return fail(pending, "the reply is malformed");
    }
    guint32 status = 0;
    const char* content_type = nullptr;
    GVariant* inline_body = nullptr;
    g_variant_get(params, "(u&s@ay)", &status, &content_type, &inline_body);
    JSCContext* context = jsc_value_get_context(pending->callback);
    JSCValue* body = nullptr;
    const char* problem = nullptr;
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    if (fds != nullptr && g_unix_fd_list_get_length(fds) == 1) {
        const int fd = g_unix_fd_list_get(fds, 0, nullptr);
        if (fd < 0) {
            problem = "the reply could not be read";
        } else {
            body = buffer_from_fd(context, fd, &problem);
            close(fd);
        }
    } else {
        gsize size = 0;
        const void* bytes = g_variant_get_fixed_array(inline_body, &size, 1);
        if (g_str_has_prefix(content_type, "application/octet-stream")) {
            guint8* data = nullptr;
            body = new_buffer(context, size, &data);
            if (body == nullptr) problem = "out of memory";
            else if (size > 0) std::memcpy(data, bytes, size);
        } else {
            GBytes* text = g_bytes_new(bytes, size);
            body = jsc_value_new_string_from_bytes(context, text);
            g_bytes_unref(text);
        }
    }
    if (body != nullptr) {
        finish(pending, status, content_type, body);
        g_object_unref(body);
    } else {
        fail(pending, problem);
    }
    g_variant_unref(inline_body);
    g_object_unref(reply);
}

// __tevrasolCall(token, name, argsJson, callback)
void call(const char* token, const char* name, const char* args, JSCValue* callback, gpointer page_id) {
    JSCContext* context = jsc_context_get_current();
    if (callback == nullptr || !jsc_value_is_function(callback)) {
        jsc_context_throw(context, "the callback must be a function");
        return;
    }
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
    auto* pending = new Pending{JSC_VALUE(g_object_ref(callback))};
    if (page == nullptr) return fail(pending, "the page is gone");
    WebKitUserMessage* message = webkit_user_message_new(
        shell::bridge_extension::kCallMessage, g_variant_new("(sss)", token != nullptr ? token : "", name != nullptr ? name : "",
                                args != nullptr ? args : ""));
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
}

// A full, synchronous collection of the page's JavaScript heap. JavaScriptCore collects on its
// own schedule, which can leave a left game's realm, or an engine module the page has let go,
// alive for minutes: tens of megabytes the page knows are garbage. The public JSGarbageCollect
// only hints; the library's exported synchronous collection is looked up when the program
// runs, so a WebKit without it leaves the hint alone.
using CollectFn = void (*)(JSContextRef);

CollectFn synchronous_collection() {
    static const auto fn = reinterpret_cast<CollectFn>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
    return fn;
}

gint64 g_last_collection = 0;
guint g_collection_source = 0;

gboolean run_collection(gpointer page_id) {
    g_collection_source = 0;
    g_last_collection = g_get_monotonic_time();
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
    if (page == nullptr) return G_SOURCE_REMOVE;
    // Any context of the web process's one JavaScript machine names the heap; these two calls
    // are the only way from a page to one.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context == nullptr) return G_SOURCE_REMOVE;
    if (CollectFn fn = synchronous_collection(); fn != nullptr) fn(context);
    else JSGarbageCollect(context);
    return G_SOURCE_REMOVE;
}

// __tevrasolCollect(): the collection runs from the main loop once the caller's script has
// returned, so nothing on the script's stack keeps garbage alive; calls closer together than
// `kCollectSpacingUs` share one collection.
void collect(gpointer page_id) {
    if (g_collection_source != 0) return;
    const gint64 since = g_get_monotonic_time() - g_last_collection;
    const guint delay_ms = since >= kCollectSpacingUs ? 0 : static_cast<guint>((kCollectSpacingUs - since) / 1000);
    g_collection_source = g_timeout_add_full(G_PRIORITY_LOW, delay_ms, run_collection, page_id, nullptr);
}

// Puts `function` (taken over) on the window as `name`: not enumerable, writable or
// configurable, so no script can replace it or take it away.
void define_hidden(JSCContext* context, const char* name, JSCValue* function) {
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, name, static_cast<JSCValuePropertyFlags>(0), function);
    g_object_unref(global);
    g_object_unref(function);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame) || !is_app_uri(webkit_frame_get_uri(frame))) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function = jsc_value_new_function(context, kFunction, G_CALLBACK(call),
                                                GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE,
                                                4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE);
    define_hidden(context, kFunction, function);
    define_hidden(context, kCollectFunction,
                  jsc_value_new_function(context, kCollectFunction, G_CALLBACK(collect),
                                         GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE, 0));
    g_object_unref(context);
}

}  // namespace

// The UI process passes the protocol it speaks; an extension left from another version stays
// out of the way, and the page then uses the ipc scheme for every call.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                             const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE_UINT32) ||
        g_variant_get_uint32(data) != shell::bridge_extension::kProtocol) {
        g_warning("bridge extension: the program speaks another protocol; large replies go over the ipc scheme");
        return;
    }
    g_extension = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
