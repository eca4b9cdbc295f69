// A DLSS bridge for tests: it writes every call and its arguments to the file FAKE_DLSS_LOG names
// (characters of paths beyond ASCII as <code>),
// and answers as its FAKE_DLSS_* variables say. Built three times: with its entry, without it, and
// with an entry of that name that is data rather than code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "video_core/renderer_vulkan/vk_dlss_bridge.h"

namespace {

// The file is opened for appending and closed again for each line, so lines keep the order of the
// calls and those already written survive a crash of the probe. Without FAKE_DLSS_LOG nothing is
// written.
void Log(const std::string& line) {
    const char* path = std::getenv("FAKE_DLSS_LOG");
    if (path == nullptr) {
        return;
    }
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    // Only the first character counts, so an unset variable and "0" both mean no.
    return value != nullptr && value[0] == '1';
}

std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (; text != nullptr && *text != 0; ++text) {
        // ASCII is copied, and anything from 0x80 up is written as its decimal code, so é becomes
        // <233>. This shows whether a character arrived whole or as separate bytes.
        if (*text < 0x80) {
            narrow.push_back(static_cast<char>(*text));
        } else {
            narrow += "<" + std::to_string(static_cast<unsigned long>(*text)) + ">";
        }
    }
    return narrow;
}

// "name:spec,name:spec" from a variable, as the extension list a query answers with; a list named
// "UNTERMINATED" is one name that fills its whole field.
std::vector<VkExtensionProperties> ExtensionsOf(const char* variable) {
    std::vector<VkExtensionProperties> list;
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0') {
        return list;
    }
    if (std::strcmp(value, "UNTERMINATED") == 0) {
        VkExtensionProperties unterminated{};
        // The name takes up the whole field and leaves no room for a terminator.
        std::memset(unterminated.extensionName, 'X', VK_MAX_EXTENSION_NAME_SIZE);
        unterminated.specVersion = 1;
        list.push_back(unterminated);
        return list;
    }
    std::string all = value;
    size_t start = 0;
    // Each pass takes the text up to the next comma. For "A:1,B:2" the first entry is "A:1",
    // `start` moves to 4, and "B:2" ends the loop because no comma follows it.
    while (start <= all.size()) {
        const size_t comma = all.find(',', start);
        const std::string entry = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t colon = entry.find(':');
        VkExtensionProperties extension{};
        std::snprintf(extension.extensionName, sizeof extension.extensionName, "%s",
                      entry.substr(0, colon).c_str());
        // An entry without a colon gets spec version 1, and its whole text is the name.
        extension.specVersion = colon == std::string::npos ? 1 : std::atoi(entry.c_str() + colon + 1);
        list.push_back(extension);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return list;
}

// The queries hand out pointers into these lists, which therefore have to outlive the call. The
// device has its own list, so its query leaves the instance's answer intact.
std::vector<VkExtensionProperties> instance_list;
std::vector<VkExtensionProperties> device_list;

// The list of `variable`, with the count `count_variable` gives when it is set (which may claim
// more names than the list holds).
int Answer(const char* variable, const char* count_variable, uint32_t* count, const VkExtensionProperties** list,
           std::vector<VkExtensionProperties>& kept) {
    // Refilling the list ends the life of the pointer handed out by the previous query of the same
    // kind.
    kept = ExtensionsOf(variable);
    const char* claimed = std::getenv(count_variable);
    *count = claimed != nullptr ? static_cast<uint32_t>(std::strtoul(claimed, nullptr, 10))
                                : static_cast<uint32_t>(kept.size());
    *list = kept.empty() ? nullptr : kept.data();
    return 1;
}

int Configure(const wchar_t* application_dir, const wchar_t* data_dir, OrvexDlssLogFunction log) {
    Log("configure app=" + Narrow(application_dir) + " data=" + Narrow(data_dir));
    if (Set("FAKE_DLSS_LOG_MESSAGES")) {
        log(0, "bridge says hello");
        log(2, "bridge is careful");
        // A null text is sent on purpose, to see that the provider's log function copes with it.
        log(0, nullptr);
    }
    if (Set("FAKE_DLSS_LOG_CONTROLS")) {
        // The literal is split after \x9b because the digits of "31m" would otherwise be read as
        // part of the hex escape.
        log(0, "clear\x1b[2J\rforged line\nDLSS: ready\x07\x7f \xc2\x9b""31m caf\xc3\xa9");
    }
    return Set("FAKE_DLSS_CONFIGURE_FAILS") ? 0 : 1;
}

int InstanceExtensions(uint32_t* count, const VkExtensionProperties** list) {
    Log("instance extensions");
    if (Set("FAKE_DLSS_INSTANCE_QUERY_FAILS")) {
        return 0;
    }
    if (Set("FAKE_DLSS_INSTANCE_NULL_LIST")) {
        *count = 2;
        *list = nullptr;
        return 1;
    }
    return Answer("FAKE_DLSS_INSTANCE_EXTENSIONS", "FAKE_DLSS_INSTANCE_COUNT", count, list, instance_list);
}

int DeviceExtensions(VkInstance instance, VkPhysicalDevice physical_device, uint32_t* count,
                     const VkExtensionProperties** list) {
    // Handle values change from run to run, so only set or null is logged, which the test can
    // compare as fixed text.
    Log(std::string("device extensions instance=") + (instance ? "set" : "null") +
        " physical=" + (physical_device ? "set" : "null"));
    if (Set("FAKE_DLSS_DEVICE_QUERY_FAILS")) {
        return 0;
    }
    return Answer("FAKE_DLSS_DEVICE_EXTENSIONS", "FAKE_DLSS_DEVICE_COUNT", count, list, device_list);
}

int Initialize(VkInstance instance, VkPhysicalDevice physical_device, VkDevice device,
               PFN_vkGetInstanceProcAddr get_instance_proc_addr, PFN_vkGetDeviceProcAddr get_device_proc_addr) {
    // The loader's own entries: they find the device's functions.
    const bool finds = get_device_proc_addr != nullptr && device != nullptr &&
                       get_device_proc_addr(device, "vkCreateImage") != nullptr;
    // "works" means more than a pointer that is not null: looking up vkCreateImage through it for
    // this device has to succeed.
    Log(std::string("initialize instance=") + (instance ? "set" : "null") + " physical=" +
        (physical_device ? "set" : "null") + " device=" + (device ? "set" : "null") +
        " instance_proc=" + (get_instance_proc_addr ? "set" : "null") + " device_proc=" + (finds ? "works" : "null"));
    return Set("FAKE_DLSS_INIT_FAILS") ? 0 : 1;
}

int CreateFeature(VkCommandBuffer command_buffer, const OrvexDlssCreateFeature* feature) {
    uint32_t words[8];
    // The first 32 bytes are read as eight plain words, so the log shows the layout in memory and
    // a reordered field would change the line.
    std::memcpy(words, feature, sizeof words);
    std::string line = std::string("create feature cmd=") + (command_buffer ? "set" : "null");
    for (const uint32_t word : words) {
        line += " " + std::to_string(word);
    }
    Log(line);
    return Set("FAKE_DLSS_CREATE_FAILS") ? 0 : 1;
}

int Evaluate(VkCommandBuffer command_buffer, const OrvexDlssEvaluate* evaluate) {
    // The same size that dlss_test.cpp asserts for its expected bytes. If the structure changes,
    // both places have to follow.
    unsigned char bytes[212];
    std::memcpy(bytes, evaluate, sizeof bytes);
    std::string line = std::string("evaluate cmd=") + (command_buffer ? "set" : "null") + " ";
    char hex[3];
    for (const unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        line += hex;
    }
    Log(line);
    return Set("FAKE_DLSS_EVALUATE_FAILS") ? 0 : 1;
}

void ReleaseFeature() {
    Log("release feature");
}

void Shutdown() {
    Log("shutdown");
}

// The table is not const because OrvexDlssGetApi may overwrite its version. In the two builds
// without that function nothing refers to it, hence the attribute.
[[maybe_unused]] OrvexDlssBridgeApi api{ORVEX_DLSS_BRIDGE_VERSION, &Configure,     &InstanceExtensions, &DeviceExtensions,
                       &Initialize,               &CreateFeature, &Evaluate,           &ReleaseFeature,
                       &Shutdown};

} // namespace

#if defined(FAKE_DLSS_DATA_ENTRY)
// Bytes of writable data under the entry's name.
extern "C" {
// A lookup by name finds this symbol although it is no function, so the provider has to notice
// that before it makes a call.
__attribute__((visibility("default"))) unsigned char OrvexDlssGetApi[64] = {0xc3};
}
#elif !defined(FAKE_DLSS_WITHOUT_ENTRY)
// C linkage keeps the name unmangled, and default visibility keeps it exported even in a build
// that hides symbols, so that it can be looked up by name.
extern "C" __attribute__((visibility("default"))) const OrvexDlssBridgeApi* OrvexDlssGetApi() {
    // This is logged before any answer is chosen, so an empty log shows that the entry was not
    // called at all.
    Log("get api");
    if (Set("FAKE_DLSS_NULL_TABLE")) {
        return nullptr;
    }
    if (const char* version = std::getenv("FAKE_DLSS_VERSION")) {
        api.version = static_cast<uint32_t>(std::atoi(version));
    }
    return &api;
}
#endif
