#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using namespace zorva::shell;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(EmbeddedAssets, EveryBuiltFileIsServedByteForByte) {
    const fs::path dist = ZORVA_UI_DIST;
    ASSERT_TRUE(fs::is_directory(dist)) << dist;
    std::set<std::string> built;
    for (const auto& e : fs::recursive_directory_iterator(dist))
        if (e.is_regular_file()) built.insert("/" + fs::relative(e.path(), dist).generic_string());

    std::set<std::string> embedded;
    for (const auto& a : interface_assets()) embedded.insert(std::string(a.path));
    EXPECT_EQ(embedded, built);
    EXPECT_TRUE(embedded.contains("/index.html"));

    for (const auto& path : built) {
        auto served = asset_bytes(path);
        ASSERT_TRUE(served.has_value()) << path;
        EXPECT_EQ(*served, read_file(dist / path.substr(1))) << path;
    }
}

// The page's start-up script loads the rest (other languages, the workspace, the tab views) as
// scripts of their own: each one a script names must be embedded and served as a script, or the
// screen that needs it never appears.
TEST(EmbeddedAssets, EveryScriptAScriptLoadsIsServedAsAScript) {
    std::set<std::string> embedded;
    for (const auto& a : interface_assets()) embedded.insert(std::string(a.path));
    const std::regex named(R"re((?:import\(|from)\s*["'`]\./([\w.-]+\.js)["'`])re");
    std::set<std::string> loaded;
    for (const auto& path : embedded) {
        if (!path.starts_with("/assets/") || !path.ends_with(".js")) continue;
        EXPECT_EQ(content_type_for(path), "text/javascript") << path;
        const std::string text = *asset_bytes(path);
        for (std::sregex_iterator m(text.begin(), text.end(), named), end; m != end; ++m)
            loaded.insert("/assets/" + (*m)[1].str());
    }
    EXPECT_TRUE(loaded.contains("/assets/index.js")) << "no script loads another: is the page split?";
    for (const auto& path : loaded) EXPECT_TRUE(embedded.contains(path)) << path;
}

// The web engine keeps a script holding any character beyond ASCII as 16-bit text, twice the
// memory; the build writes such text as escapes, so every script the page runs is ASCII.
TEST(EmbeddedAssets, ScriptsAreAscii) {
    for (const auto& a : interface_assets()) {
        if (!a.path.ends_with(".js")) continue;
        const std::string text = *asset_bytes(a.path);
        const auto wide = std::find_if(text.begin(), text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) > 0x7f; });
        EXPECT_EQ(wide, text.end()) << a.path << " has a byte beyond ASCII at offset "
                                    << (wide - text.begin());
    }
}

TEST(EmbeddedAssets, UnknownPathsAreNotServed) {
    for (const char* path : {"/", "", "/index.htm", "index.html", "/assets/", "/../index.html",
                             "/INDEX.HTML", "/index.html/", "/assets/../assets/index.js",
                             "/assets/index.js.map", "/src/main.tsx", "/locales/fr/app.json"})
        EXPECT_FALSE(asset_bytes(path).has_value()) << path;
}

TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-CkvkcQp0.css", "text/css"},
        {"/assets/index-LJIOp6Rq.js", "text/javascript"},
        {"/assets/font.woff2", "font/woff2"},
        {"/assets/logo.svg", "image/svg+xml"},
        {"/assets.js/readme", "application/octet-stream"},
        {"/noextension", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(EmbeddedAssets, DamagedDataIsRefusedNotServedShort) {
    ASSERT_FALSE(interface_assets().empty());
    const auto& first = interface_assets().front();
    ASSERT_GT(first.gz_size, 20u);
    // Wrong stated size, in both directions.
    EXPECT_FALSE(detail::gunzip(first.gz, first.gz_size, first.plain_size + 1));
    if (first.plain_size > 0) {
        EXPECT_FALSE(detail::gunzip(first.gz, first.gz_size, first.plain_size - 1));
    }
    // A cut-off stream.
    EXPECT_FALSE(detail::gunzip(first.gz, first.gz_size / 2, first.plain_size));
    EXPECT_TRUE(detail::gunzip(first.gz, first.gz_size, first.plain_size));
}
