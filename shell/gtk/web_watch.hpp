#pragma once
// A watch over the web process while the page runs something it does not trust (the page
// starts and stops it): a page that stops answering gets a native dialog that offers to wait
// or to end the web process, and a web process above the memory ceiling is ended. How the
// last watched run ended is kept for the page that loads next.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

// The dialog's texts; the page gives them in its language.
struct WatchTexts {
    std::string title;
    std::string message;
    std::string wait;
    std::string leave;
};

// How a watched run ended: "unresponsive" (the user left it from the dialog), "memory" (above
// the memory ceiling) or "crash"; `label` is the page's name for what it ran.
struct WatchEnd {
    std::string reason;
    std::string label;
};

class WebWatch {
public:
    explicit WebWatch(WebKitWebView* view);
    ~WebWatch();
    WebWatch(const WebWatch&) = delete;
    WebWatch& operator=(const WebWatch&) = delete;

    // Starts (or restarts with new texts) watching the run named `label`.
    void start(std::string label, WatchTexts texts);
    // Stops watching; closes the dialog.
    void stop();
    // The web process ended; a watched run records how, and the watch stops.
    void process_ended(WebKitWebProcessTerminationReason reason);
    // How the last watched run ended, once.
    std::optional<WatchEnd> take_end();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The reason recorded for a watched run whose web process ended.
std::string_view end_reason(WebKitWebProcessTerminationReason reason, bool left_by_user, bool over_ceiling);

// Resident anonymous memory in KiB from a /proc/<pid>/status text.
std::optional<long long> anon_kib_of_status(std::string_view status);

// The id of a child process of `parent` named `name` (the kernel's 15-character command name),
// read from the process folders under `proc`.
std::optional<int> child_process_named(const std::filesystem::path& proc, int parent, std::string_view name);

}  // namespace shell::gtk
