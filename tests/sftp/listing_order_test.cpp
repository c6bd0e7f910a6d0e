#include "sftp/listing_order.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string>
#include <vector>

namespace zorva::sftp {
namespace {

FileEntry entry(std::string name, bool is_dir = false) {
    FileEntry e;
    e.name = std::move(name);
    e.is_dir = is_dir;
    return e;
}

std::vector<std::string> names_after_sort(std::vector<FileEntry> entries) {
    sort_listing(entries);
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name + (e.is_dir ? "/" : ""));
    return out;
}

TEST(ListingOrder, FoldersFirstThenLowerCasedNamesKeepingTiesInOrder) {
    EXPECT_EQ(
        names_after_sort({entry("b.txt"), entry("Zeta", true), entry("A.txt"), entry("sub", true)}),
        (std::vector<std::string>{"sub/", "Zeta/", "A.txt", "b.txt"}));
    // Equal after lower-casing: the incoming order stays, whichever it was.
    EXPECT_EQ(
        names_after_sort({entry("readme"), entry("README"), entry("Éclair"), entry("éclair")}),
        (std::vector<std::string>{"readme", "README", "Éclair", "éclair"}));
    EXPECT_EQ(names_after_sort({entry("README"), entry("readme")}),
              (std::vector<std::string>{"README", "readme"}));
}

TEST(ListingOrder, ComparesLowerCasedUtf8BytesWithTheFullMapping) {
    struct Case {
        const char* a;
        const char* b;
        bool a_first;
        bool b_first;
    } cases[] = {
        {"Ab", "abc", true, false},  // a common prefix: the shorter first
        {"_x", "a", true, false},    // '_' (0x5F) before 'a' (0x61)
        {"a", "Z", true, false},     // 'Z' is compared as 'z'
        {"Éclair", "éclair", false, false},
        {"ΟΔΟΣ", "οδος", false, false},   // final sigma
        {"ÄRGER", "zebra", false, true},  // non-ASCII bytes sort after ASCII letters
        // The full mapping of İ is "i" plus a combining dot (CC 87), which sorts after "x";
        // a simple mapping would make the two names equal.
        {"ix", "İx", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(compare_listing_entries(entry(c.a), entry(c.b)), c.a_first);
        EXPECT_EQ(compare_listing_entries(entry(c.b), entry(c.a)), c.b_first);
    }
    EXPECT_TRUE(compare_listing_entries(entry("zz", true), entry("a")));
    EXPECT_FALSE(compare_listing_entries(entry("a"), entry("zz", true)));
}

TEST(ListingOrder, LowerCasingDoesNotDependOnTheLocale) {
    // A Turkish locale maps I to a dotless ı; the listing order must not follow it.
    icu::Locale before = icu::Locale::getDefault();
    UErrorCode err = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), err);
    ASSERT_TRUE(U_SUCCESS(err));
    EXPECT_EQ(unicode_lower("INFO ÎLE"), "info île");
    EXPECT_EQ(unicode_lower("İNFO"), "i\xcc\x87nfo");
    EXPECT_EQ(unicode_lower("ΣΑΣ"), "σας");
    icu::Locale::setDefault(before, err);
}

}  // namespace
}  // namespace zorva::sftp
