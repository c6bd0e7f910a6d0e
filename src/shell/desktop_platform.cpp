#include "shell/desktop_platform.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <mutex>

#include "common/text.hpp"
#include "shell/app_context.hpp"

namespace zorva::shell {

namespace {

constexpr const char* TEXT_TYPE = "text/plain";

std::string valid_utf8(std::string_view text) {
    return is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
}

class DesktopNotifier final : public Notifier {
  public:
    void notify(std::string_view title, std::string_view body) override {
        std::call_once(init_, [] { notify_init(std::string(PRODUCT_TITLE).c_str()); });
        std::string summary = valid_utf8(title);
        std::string markup = notification_body(body);
        NotifyNotification* n = notify_notification_new(summary.c_str(), markup.c_str(), nullptr);
        // A missing notification daemon is not the caller's failure; the event is stored anyway.
        notify_notification_show(n, nullptr);
        g_object_unref(n);
    }

  private:
    std::once_flag init_;
};

// Opens with the default application of the file's content type (sniffed from its data when the
// name does not tell), except for types that application would run: those go to the default
// text editor, so that "open" never executes a file that came from a remote server.
class DesktopOpener final : public Opener {
  public:
    std::expected<void, std::string> open_path(const std::string& path) override {
        if (!g_path_is_absolute(path.c_str()))
            return std::unexpected(valid_utf8(path) + " is not an absolute path");
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        GAppInfo* app = nullptr;
        GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                            G_FILE_QUERY_INFO_NONE, nullptr, &error);
        std::string type;
        if (info) {
            const char* t = g_file_info_get_content_type(info);
            type = t ? t : "";
            g_object_unref(info);
            std::string target = opened_as_text(type) ? TEXT_TYPE : type;
            app = g_app_info_get_default_for_type(target.c_str(), FALSE);
            if (!app)
                g_set_error(&error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                            "no application is set to open files of type %s", target.c_str());
        }
        if (app) {
            GList files{file, nullptr, nullptr};
            g_app_info_launch(app, &files, nullptr, &error);
            g_object_unref(app);
        }
        g_object_unref(file);
        if (!error) return {};
        std::string text = valid_utf8(error->message);
        g_error_free(error);
        return std::unexpected(std::move(text));
    }
};

}  // namespace

bool opened_as_text(const std::string& content_type) {
    // Programs and their kin: what a desktop hands to an interpreter, a loader or a launcher.
    // GIO counts every text type as possibly executable (a script is text), so text goes to the
    // editor too.
    static constexpr const char* RUNNABLE[] = {
        "application/x-sharedlib",
        "application/x-pie-executable",
        "application/x-java-archive",
        "application/x-java-jnlp-file",
        "application/x-ms-dos-executable",
        "application/x-msdownload",
        "application/vnd.microsoft.portable-executable",
        "application/x-msi",
        "application/x-ms-shortcut",
        "application/vnd.appimage",
        "application/x-iso9660-appimage",
        "application/vnd.flatpak.ref",
        "application/vnd.flatpak.repo",
        "application/x-desktop",
    };
    if (content_type.empty()) return true;
    const char* t = content_type.c_str();
    if (g_content_type_can_be_executable(t)) return true;
    for (const char* r : RUNNABLE)
        if (g_content_type_is_a(t, r)) return true;
    return false;
}

std::string notification_body(std::string_view text) {
    std::string clean = valid_utf8(text);
    char* escaped = g_markup_escape_text(clean.data(), static_cast<gssize>(clean.size()));
    std::string out = escaped;
    g_free(escaped);
    return out;
}

std::shared_ptr<Notifier> make_desktop_notifier() {
    return std::make_shared<DesktopNotifier>();
}
std::shared_ptr<Opener> make_desktop_opener() {
    return std::make_shared<DesktopOpener>();
}

}  // namespace zorva::shell
