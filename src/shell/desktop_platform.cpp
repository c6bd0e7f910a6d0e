#include "shell/desktop_platform.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <mutex>

#include "common/text.hpp"
#include "shell/app_context.hpp"

namespace zorva::shell {

namespace {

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

class DesktopOpener final : public Opener {
  public:
    std::expected<void, std::string> open_path(const std::string& path) override {
        GError* error = nullptr;
        char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
        if (uri) {
            g_app_info_launch_default_for_uri(uri, nullptr, &error);
            g_free(uri);
        }
        if (!error) return {};
        std::string text = valid_utf8(error->message);
        g_error_free(error);
        return std::unexpected(std::move(text));
    }
};

}  // namespace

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
