// The application context: identity, the one window, the shell operations the page may call and
// the default window icon. Fixed data compiled into the program, built once at start-up and
// read-only afterwards, so any thread may read it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zorva::shell {

inline constexpr std::string_view PRODUCT_TITLE = "Zorva Manager";
inline constexpr std::string_view APP_VERSION = "0.3.2";
inline constexpr std::string_view PACKAGE_NAME = "zorva-manager";
inline constexpr std::string_view APP_IDENTIFIER = "com.zorva.manager";
inline constexpr std::string_view DESCRIPTION =
    "A remote-access operations manager for agencies and managed-service providers that keeps "
    "their SSH, RDP, VNC and SFTP machines, credentials, monitoring and database backups in one "
    "place.";

// The origin the page is served from; navigation anywhere else is refused.
inline constexpr std::string_view PAGE_SCHEME = "zorva";
inline constexpr std::string_view PAGE_ORIGIN = "zorva://localhost";

struct WindowConfig {
    std::string_view label = "main";
    std::string_view title = PRODUCT_TITLE;
    std::string_view content = "index.html";
    double width = 1280, height = 800;         // logical pixels
    double min_width = 960, min_height = 600;  // logical pixels
};

inline constexpr int ICON_SIZE = 32;
using IconPixels = std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4>;  // RGBA, rows top down

struct AppContext {
    WindowConfig window;
    IconPixels icon{};
};

AppContext build_app_context();

}  // namespace zorva::shell
