#pragma once
// Native file dialogs (GtkFileChooserNative: the desktop portal's chooser where there is one,
// GTK's own otherwise): open one or more files, open a folder, save a file. The dialog is
// modal to the parent window and answers once, on the main thread, when the user has chosen
// or cancelled. Main thread only.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/base/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace shell {
class ServiceRegistry;
}

namespace shell::gtk {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct OpenDialogOptions {
    std::string title;
    bool directory = false;
    bool multiple = false;
    std::optional<std::filesystem::path> default_path;  // a folder to start in, or a file to select
    std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
    std::string title;
    std::optional<std::filesystem::path> default_path;  // a file name, or a path with its folder
    std::vector<FileFilter> filters;
};

// The dialog arguments of the page bridge ({title?, directory?, multiple?, defaultPath?,
// filters?: [{name, extensions}]}); errors name the bad argument.
Result<OpenDialogOptions> read_open_options(const nlohmann::json& args);
Result<SaveDialogOptions> read_save_options(const nlohmann::json& args);

class FileDialogs {
public:
    using Paths = std::vector<std::filesystem::path>;

    // `parent` answers the window the dialogs belong to (may answer nullptr).
    explicit FileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

    // Answers the chosen paths, or nothing when the dialog was cancelled.
    void open(const OpenDialogOptions& options, std::function<void(std::optional<Paths>)> done) const;
    void save(const SaveDialogOptions& options, std::function<void(std::optional<std::filesystem::path>)> done) const;

private:
    std::function<GtkWindow*()> parent_;
};

// "dialog.open" (a path, a list of paths with `multiple`, or null) and "dialog.save".
void register_dialog_service(ServiceRegistry& registry, const FileDialogs& dialogs);

}  // namespace shell::gtk
