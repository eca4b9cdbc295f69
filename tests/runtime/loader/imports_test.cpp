// The import lookups: the "#libScePosix" rule, the data and direct tables, unit lookups, names for
// messages, and the console name table itself.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "runtime/imports.h"
#include "runtime/start.h"

namespace {

// The rewrite applies only when the text from '#' on is exactly "#libScePosix". A longer library
// name such as "libScePosixExtra" passes through unchanged, and an empty name before the '#' is
// still rewritten.
TEST(ImportKey, PosixKeysAreLookedUpAsKernelKeys) {
    // A name of up to 100 characters is rewritten: 100 plus "#libkernel" makes 110, which fits the
    // 128-byte buffer with its terminator. A name of 101 comes back as it was given.
    const std::string hundred(100, 'p');
    struct Case {
        std::string key;
        std::string used;
    } cases[] = {
        {"Ou3iL1abvng#libScePosix", "Ou3iL1abvng#libkernel"},
        {hundred + "#libScePosix", hundred + "#libkernel"},
        {hundred + "p#libScePosix", hundred + "p#libScePosix"},
        {"Ou3iL1abvng#libScePosixExtra", "Ou3iL1abvng#libScePosixExtra"},
        {"#libScePosix", "#libkernel"},
        {"Ou3iL1abvng#libkernel", "Ou3iL1abvng#libkernel"},
    };
    for (const Case& c : cases) {
        char buffer[128];
        // The comparison with a std::string is by text, so the result may point into the buffer or
        // back at the key.
        EXPECT_EQ(runtime_import_key(c.key.c_str(), buffer), c.used) << c.key;
    }
}

TEST(Resolve, NothingIsBoundWithoutCapabilityBit0) {
    runtime_start(0);
    EXPECT_EQ(runtime_resolve("uMei1W9uyNo#libc", false), nullptr);
    EXPECT_EQ(runtime_resolve("f7uOxY9mM1U#libkernel", true), nullptr);
    // Starting again in the same process makes the key that just gave null resolve, so the latest
    // capability word decides. This is why the other Resolve tests call runtime_start first.
    runtime_start(1);
    EXPECT_EQ(runtime_resolve("uMei1W9uyNo#libc", false), reinterpret_cast<void*>(guest_libc_exit));
}

TEST(Resolve, DataImportsComeOnlyFromTheDataTable) {
    runtime_start(1);
    EXPECT_EQ(runtime_resolve("f7uOxY9mM1U#libkernel", true), runtime_stack_canary());
    auto* marker = static_cast<const uint64_t*>(runtime_resolve("ZT4ODD2Ts9o#libSceLibcInternal", true));
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(*marker, 1u);
    // The symbol is itself a char* variable, so the lookup returns the variable's address and one
    // dereference gives the string.
    auto* progname = static_cast<const char* const*>(runtime_resolve("djxxOmW6-aw#libkernel", true));
    ASSERT_NE(progname, nullptr);
    EXPECT_STREQ(*progname, "eboot.bin");
    EXPECT_EQ(runtime_resolve("j4ViWNHEgww#libc", true), nullptr) << "a function key asked as data";
    EXPECT_EQ(runtime_resolve("f7uOxY9mM1U#libkernel", false), nullptr) << "a data key asked as a function";
}

TEST(Resolve, DirectFunctionsAndThePosixRule) {
    runtime_start(1);
    EXPECT_EQ(runtime_resolve("j4ViWNHEgww#libc", false), reinterpret_cast<void*>(guest_strlen));
    EXPECT_EQ(runtime_resolve("smbQukfxYJM#libc", false), reinterpret_cast<void*>(guest_getenv));
    // The key is looked up as Ou3iL1abvng#libkernel, so one binding serves both libraries.
    EXPECT_EQ(runtime_resolve("Ou3iL1abvng#libScePosix", false), reinterpret_cast<void*>(stack_fail));
    EXPECT_EQ(runtime_resolve("NWtTN10cJzE#libSceLibcInternalExt", false),
              reinterpret_cast<void*>(guest_heap_trace_info));
    EXPECT_EQ(runtime_resolve("XKRegsFpEpk#libc", false), nullptr) << "catchReturnFromMain has no host side";
    EXPECT_EQ(runtime_resolve("not a key", false), nullptr);
}

// Only the addresses are used, to tell the exports apart; the values are never read.
int markers[3];

// The key is turned into its console name, which is matched against the exports. With "strlen"
// listed twice, entry 1 is returned and entry 2 is not.
TEST(Lookup, FindsTheConsoleNameInAUnitsExports) {
    const runtime_export exports[] = {
        {"strcmp", &markers[0]},
        {"strlen", &markers[1]},
        {"strlen", &markers[2]},
    };
    EXPECT_EQ(runtime_lookup(exports, 3, "j4ViWNHEgww#libc"), &markers[1]) << "first match";
    EXPECT_EQ(runtime_lookup(exports, 3, "Ovb2dSJOAuE#libc"), &markers[0]);
    EXPECT_EQ(runtime_lookup(exports, 3, "Q3VBxCXhUHs#libc"), nullptr) << "memcpy is not exported here";
    EXPECT_EQ(runtime_lookup(exports, 3, "strlen"), nullptr) << "a console name is not a key";
}

TEST(Names, SymbolAndMessageNames) {
    EXPECT_STREQ(runtime_symbol("bzQExy189ZI#libc"), "_init_env");
    // runtime_symbol takes the key as written and the table has no "#libScePosix" rows, so it
    // gives null; runtime_import_name applies the library rewrite first and finds the name.
    EXPECT_EQ(runtime_symbol("k+AXqu2-eBc#libScePosix"), nullptr);
    EXPECT_STREQ(runtime_import_name("k+AXqu2-eBc#libScePosix"), "getpagesize");
    EXPECT_STREQ(runtime_import_name("n88vx3C5nW8#libkernel"), "gettimeofday");
    EXPECT_STREQ(runtime_import_name("AAAAAAAAAAA#libc"), "name not resolved; see quorth.json import_name_hints");
}

TEST(Names, TheTableHoldsDistinctWellFormedKeys) {
    std::set<std::string> keys;
    for (size_t i = 0; i < import_name_count; ++i) {
        const std::string key = import_names[i].key;
        EXPECT_EQ(key.find('#'), 11u) << key;
        EXPECT_EQ(key.find("#libScePosix"), std::string::npos) << key;
        EXPECT_FALSE(std::string(import_names[i].name).empty()) << key;
        keys.insert(key);
    }
    // The set drops repeats, so one duplicated key would leave 807 entries against 808 rows.
    EXPECT_EQ(keys.size(), import_name_count);
    // The row count is pinned, so adding or removing a name means changing this number too.
    EXPECT_EQ(import_name_count, 808u);
    // The keys the runtime binds itself are all named.
    for (const char* key : {"f7uOxY9mM1U#libkernel", "ZT4ODD2Ts9o#libSceLibcInternal", "djxxOmW6-aw#libkernel",
                            "8G2LB+A3rzg#libc", "3GPpjQdAMTw#libc", "vNe1w4diLCs#libkernel",
                            "p5EcQeEeJAE#libkernel", "NWtTN10cJzE#libSceLibcInternalExt"}) {
        EXPECT_NE(runtime_symbol(key), nullptr) << key;
    }
}

} // namespace
