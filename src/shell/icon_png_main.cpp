// Writes the window icon as PNG images for the desktop's icon theme, one per size given, to
// <out>/<n>x<n>/apps/<identifier>.png. Used by the build for the install step.
//   zorva_icon_png <out> <size>...
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/app_context.hpp"

int main(int argc, char** argv) {
    using namespace zorva::shell;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <out> <size>...\n", argv[0]);
        return 2;
    }
    AppContext ctx = build_app_context();
    GdkPixbuf* base =
        gdk_pixbuf_new_from_data(ctx.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIZE, ICON_SIZE,
                                 ICON_SIZE * 4, nullptr, nullptr);
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        int n = std::atoi(argv[i]);
        if (n <= 0) {
            std::fprintf(stderr, "bad size %s\n", argv[i]);
            status = 2;
            continue;
        }
        std::string dir =
            std::string(argv[1]) + "/" + std::to_string(n) + "x" + std::to_string(n) + "/apps";
        g_mkdir_with_parents(dir.c_str(), 0755);
        std::string path = dir + "/" + std::string(APP_IDENTIFIER) + ".png";
        // Whole pixels: the icon is drawn on a 32 px grid and stays sharp when scaled up.
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(base, n, n, GDK_INTERP_NEAREST);
        GError* error = nullptr;
        if (!gdk_pixbuf_save(scaled, path.c_str(), "png", &error, nullptr)) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(),
                         error ? error->message : "unknown error");
            if (error) g_error_free(error);
            status = 1;
        }
        g_object_unref(scaled);
    }
    g_object_unref(base);
    return status;
}
