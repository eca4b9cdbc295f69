/*
 * Loads the bridge library beside the executable and carries it through Vulkan start-up to
 * per-frame evaluation. Control moves through a chain of flags in Impl: the constructor binds the
 * function table, then the instance hook, the device hook and Initialize each run only if the step
 * before them succeeded, and the last one sets `ready`. Creating and evaluating a feature need
 * `ready`. A failed start-up step goes through Disable, which stores and prints a problem text and
 * makes the remaining start-up steps return early. What the bridge returns (entry address,
 * version, list sizes, name lengths) is checked before it is used.
 */
#include "video_core/renderer_vulkan/vk_dlss.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "video_core/renderer_vulkan/vk_dlss_bridge.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

namespace {

// Both names are joined to the executable's directory, so the load goes by full path and not
// through the loader's search path.
constexpr const char* BRIDGE_LIBRARY = "liborvex_dlss.so";
constexpr const char* RUNTIME_LIBRARY = "libnvngx_dlss.so";
constexpr uint32_t NVIDIA_VENDOR_ID = 0x10DE;
// The most extension names a bridge list may hold: the device's whole list holds no more.
constexpr uint32_t MAX_BRIDGE_EXTENSIONS = 64;

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// gives false.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The bridge takes wide paths: each UTF-8 sequence becomes one character (a stray byte stands
// for itself).
std::wstring Widen(const std::string& text) {
    // Example: the bytes C3 A9 give length 2 and code 0x03, then (0x03 << 6) | 0x29 = 0xE9, one
    // wide character. This relies on the 32-bit wchar_t of Linux, where a four-byte sequence also
    // fits in one element.
    std::wstring wide;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence and the first bits of the character.
        int length = 0;
        uint32_t code = 0;
        if (byte < 0x80) {
            length = 1, code = byte;
        } else if ((byte >> 5) == 0x6) {
            length = 2, code = byte & 0x1F;
        } else if ((byte >> 4) == 0xE) {
            length = 3, code = byte & 0x0F;
        } else if ((byte >> 3) == 0x1E) {
            length = 4, code = byte & 0x07;
        }
        // A length of 0 marks a byte that cannot lead a sequence. The size test comes before the
        // loop, so text that ends in the middle of a sequence is not read past its end.
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            // Only one byte is consumed here, so decoding picks up again at the very next byte,
            // which may start a valid sequence.
            wide.push_back(static_cast<wchar_t>(byte));
            ++i;
            continue;
        }
        wide.push_back(static_cast<wchar_t>(code));
        i += length;
    }
    return wide;
}

// The bridge's text as it goes to the terminal: control characters (C0, DEL, and C1 as UTF-8)
// are shown as \xNN instead of acting on it.
std::string Printable(const char* text) {
    std::string out;
    // Exactly room for the backslash, the x, two hex digits and the terminator.
    char escaped[5];
    const auto escape = [&](unsigned char byte) {
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        out += escaped;
    };
    // Unsigned bytes keep the range tests right for values from 0x80 up, which a signed char would
    // make negative.
    for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at != 0; ++at) {
        if (*at < 0x20 || *at == 0x7f) {
            // Newlines and tabs are escaped too, so one bridge message stays on one terminal line.
            escape(*at);
        } else if (*at == 0xc2 && at[1] >= 0x80 && at[1] <= 0x9f) {
            // Looking at at[1] stays inside the string, because at worst it is the terminator,
            // which fails the range test. Example: C2 85 is written as \xc2\x85. Other multi-byte
            // UTF-8 passes through unchanged.
            escape(at[0]);
            escape(at[1]);
            ++at;
        } else {
            out.push_back(static_cast<char>(*at));
        }
    }
    return out;
}

// Handed to the bridge as its log callback in the constructor. A null message prints as an empty
// one, and the flush brings the line out at once even when stdout is buffered.
void PrintBridgeLog(int level, const char* message) {
    std::printf("DLSS: %s%s\n", level == 0 ? "" : "warning: ", Printable(message != nullptr ? message : "").c_str());
    std::fflush(stdout);
}

// Whether `address` lies in an executable segment of the loaded library `module`: an entry the
// bridge exports as data, or one that resolves into another library, is not called.
bool InLibraryCode(void* module, const void* address) {
    link_map* library = nullptr;
    Dl_info info{};
    link_map* owner = nullptr;
    // dladdr1 reports the object that holds the address. Comparing link maps instead of file names
    // ties the answer to this very load of the library.
    if (dlinfo(module, RTLD_DI_LINKMAP, &library) != 0 || library == nullptr ||
        dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != library) {
        return false;
    }
    struct Search {
        const link_map* library;
        uintptr_t address;
        bool found;
    } search{library, reinterpret_cast<uintptr_t>(address), false};
    dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* data) {
            Search& s = *static_cast<Search*>(data);
            // Load address and name together pick out the entry for `module`; returning 0 goes on
            // to the next loaded object, returning 1 ends the walk.
            if (object->dlpi_addr != s.library->l_addr || std::strcmp(object->dlpi_name, s.library->l_name) != 0) {
                return 0;
            }
            for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = object->dlpi_phdr[i];
                const uintptr_t start = object->dlpi_addr + segment.p_vaddr;
                // Only a loaded segment with the execute flag counts. The upper bound is tested as
                // a difference, after start is known not to exceed the address, so the sum of
                // start and size cannot wrap.
                s.found = s.found || (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0 &&
                                      s.address >= start && s.address - start < segment.p_memsz);
            }
            return 1;
        },
        &search);
    return search.found;
}

// The length of a name of the bridge's list, or nothing when it has no terminator within the field.
std::optional<size_t> NameLength(const VkExtensionProperties& extension) {
    const void* end = std::memchr(extension.extensionName, '\0', VK_MAX_EXTENSION_NAME_SIZE);
    if (end == nullptr) {
        return std::nullopt;
    }
    return static_cast<size_t>(static_cast<const char*>(end) - extension.extensionName);
}

// Checks the bridge's required extensions against what Vulkan offers; prints each missing one.
// On success the names are appended to `kept`.
bool RequiredExtensionsOffered(uint32_t count, const VkExtensionProperties* required,
                               const std::vector<VkExtensionProperties>& offered,
                               std::vector<std::string>& kept) {
    // The loop does not stop at the first miss, so the user sees the whole list of missing
    // extensions in one run. A count of 0 succeeds and adds nothing.
    bool all = true;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        const std::optional<size_t> length = NameLength(required[i]);
        // A name without a terminator is cut at the field size, so it can still be printed, but it
        // is never looked up and therefore counts as missing.
        const std::string name(required[i].extensionName, length.value_or(VK_MAX_EXTENSION_NAME_SIZE));
        bool found = false;
        if (length) {
            for (const VkExtensionProperties& candidate : offered) {
                // An offered extension must also be at least the revision the bridge asks for; the
                // right name with a lower specVersion is reported as missing.
                if (std::strncmp(candidate.extensionName, name.c_str(), VK_MAX_EXTENSION_NAME_SIZE) == 0 &&
                    candidate.specVersion >= required[i].specVersion) {
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            std::printf("DLSS: missing Vulkan extension %s\n", name.c_str());
            all = false;
        }
        names.push_back(name);
    }
    // `kept` is left untouched on failure, so it never holds part of a list.
    if (all) {
        kept.insert(kept.end(), names.begin(), names.end());
    }
    return all;
}

// Compares the text and not the pointers, since the callers' names and the bridge's come from
// different storage. Null entries are skipped.
bool Contains(const std::vector<const char*>& list, const std::string& name) {
    for (const char* entry : list) {
        if (entry != nullptr && name == entry) {
            return true;
        }
    }
    return false;
}

// Callers must go by `ok`, because an empty list is also a valid answer. It stays false when the
// entry point is not loaded or a query fails.
std::vector<VkExtensionProperties> LoaderInstanceExtensions(bool& ok) {
    auto& dispatch = VULKAN_HPP_DEFAULT_DISPATCHER;
    std::vector<VkExtensionProperties> extensions;
    ok = false;
    if (dispatch.vkEnumerateInstanceExtensionProperties == nullptr) {
        return extensions;
    }
    // VK_INCOMPLETE means the list grew between the count query and the fetch, so both are
    // repeated. The second resize trims the vector to the number actually written.
    VkResult result = VK_INCOMPLETE;
    while (result == VK_INCOMPLETE) {
        uint32_t count = 0;
        result = dispatch.vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
        if (result != VK_SUCCESS) {
            return {};
        }
        extensions.resize(count);
        result = dispatch.vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data());
        extensions.resize(count);
    }
    ok = result == VK_SUCCESS;
    return extensions;
}

} // namespace

// State behind the provider. `api` stays null when the constructor rejects the library, and
// `enabled` is false from then on, which is why the hooks test `enabled` before touching `api`.
// The two string vectors own the names whose pointers go into the extension lists.
struct Dlss::Impl {
    void* module = nullptr;
    const OrvexDlssBridgeApi* api = nullptr;
    std::vector<std::string> instance_extensions;
    std::vector<std::string> device_extensions;
    FeatureDesc feature{};
    bool feature_created = false;
    std::string problem;
    bool enabled = true;
    bool instance_extensions_added = false;
    bool device_extensions_added = false;
    // Means that the bridge's initialize was attempted, not that it succeeded; success is `ready`.
    // Shutdown goes by this flag.
    bool initialised = false;
    bool ready = false;
};

std::optional<std::string> DlssExecutableDirectory(std::size_t buffer_size) {
    std::vector<char> buffer(buffer_size);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink neither adds a terminator nor reports a cut, so a result that fills the buffer may
    // be truncated and is refused. With 16 bytes, a path of 15 is accepted and one of 16 is not.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    const std::string path(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    // For an executable directly under the root the slash is at 0, and the root itself is returned
    // instead of an empty string.
    return path.substr(0, slash == 0 ? 1 : slash);
}

Dlss* Dlss::Get() {
    // The static initialiser runs once, also with several threads calling, so a null result is
    // never retried. A provider whose loading failed is still returned; callers learn of that
    // through Available and Problem.
    static Dlss* provider = [] () -> Dlss* {
        const char* switch_value = std::getenv("ORVEX_DLSS");
        if (switch_value != nullptr && switch_value[0] == '0') {
            return nullptr;
        }
        const std::optional<std::string> directory = DlssExecutableDirectory(PATH_MAX);
        if (!directory || !IsRegularFile(*directory + "/" + BRIDGE_LIBRARY) ||
            !IsRegularFile(*directory + "/" + RUNTIME_LIBRARY)) {
            return nullptr;
        }
        // Kept for the whole run: the exit handler still reaches it.
        Dlss* made = new Dlss(*directory);
        // atexit takes a plain function pointer, so the lambda cannot capture `made` and asks Get
        // instead, which has long finished by then. Exit handlers run in reverse order, so
        // registering after the constructor makes Shutdown run before handlers that loading the
        // bridge registered.
        std::atexit([] { Get()->Shutdown(); });
        return made;
    }();
    return provider;
}

// The thresholds are tested from the largest down, and the first one reached decides. Examples:
// 3840/1280 = 3.0 gives 4, 3840/1920 = 2.0 gives 3, 1.7 gives 2, 1.5 gives 1. The limits lie a
// little under such ratios, so a rounded render width does not drop to the next value. 1.0 and
// anything lower give 0.
uint32_t Dlss::QualityForScale(float scale) {
    if (scale >= 2.9f) {
        return 4;
    }
    if (scale >= 1.95f) {
        return 3;
    }
    if (scale >= 1.65f) {
        return 2;
    }
    if (scale > 1.01f) {
        return 1;
    }
    return 0;
}

Dlss::Dlss(const std::string& executable_dir) : impl{std::make_unique<Impl>()} {
    const std::string bridge_path = executable_dir + "/" + BRIDGE_LIBRARY;
    // RTLD_NOW makes an unresolved function symbol fail here instead of at a later call, and
    // RTLD_LOCAL keeps the bridge's symbols from serving libraries loaded afterwards.
    impl->module = dlopen(bridge_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = impl->module != nullptr ? dlsym(impl->module, ORVEX_DLSS_BRIDGE_ENTRY) : nullptr;
    if (entry != nullptr && !InLibraryCode(impl->module, entry)) {
        entry = nullptr;
    }
    const auto get_api = reinterpret_cast<OrvexDlssGetApiFunction>(entry);
    const OrvexDlssBridgeApi* api = get_api != nullptr ? get_api() : nullptr;
    // The version is read before any function slot, because the layout of the rest of the table is
    // only known for this version. A failed load, a missing entry and a rejected entry all end
    // here as a null table.
    if (api == nullptr || api->version != ORVEX_DLSS_BRIDGE_VERSION) {
        Disable("liborvex_dlss.so is missing or from another version");
        return;
    }
    impl->api = api;

    const char* user_dir = std::getenv("ORVEX_GPU_USER_DIR");
    const std::filesystem::path data_dir = user_dir != nullptr && user_dir[0] != '\0'
                                               ? std::filesystem::path{user_dir} / "dlss"
                                               : std::filesystem::path{executable_dir} / "dlss";
    std::error_code ignored;
    // A directory that cannot be created does not end start-up by itself; the error is dropped and
    // configure still receives the path.
    std::filesystem::create_directories(data_dir, ignored);
    const std::wstring wide_application = Widen(executable_dir);
    const std::wstring wide_data = Widen(data_dir.string());
    if (api->configure == nullptr ||
        api->configure(wide_application.c_str(), wide_data.c_str(), &PrintBridgeLog) == 0) {
        Disable("bridge configuration failed");
    }
}

Dlss::~Dlss() = default;

// Leaves `initialised` and `api` as they are, so Shutdown can still end a bridge whose initialize
// failed.
void Dlss::Disable(const char* problem) {
    impl->enabled = false;
    impl->ready = false;
    impl->problem = problem;
    std::printf("DLSS: unavailable (%.*s)\n", static_cast<int>(impl->problem.size()), impl->problem.c_str());
    std::fflush(stdout);
}

void Dlss::AppendInstanceExtensions(std::vector<const char*>& extensions) {
    if (!impl->enabled) {
        return;
    }
    uint32_t count = 0;
    const VkExtensionProperties* list = nullptr;
    // A null list is accepted only with a count of 0, and the limit is checked before the entries
    // are read.
    if (impl->api->instance_extensions == nullptr || impl->api->instance_extensions(&count, &list) == 0 ||
        (count != 0 && list == nullptr) || count > MAX_BRIDGE_EXTENSIONS) {
        Disable("instance extension query failed");
        return;
    }
    bool enumerated = false;
    const std::vector<VkExtensionProperties> offered = LoaderInstanceExtensions(enumerated);
    if (!enumerated || !RequiredExtensionsOffered(count, list, offered, impl->instance_extensions)) {
        Disable("required Vulkan instance extensions are missing");
        return;
    }
    // All names are in the vector before the first pointer is taken. Growing it later could move
    // the strings, short ones with their characters, and leave the pointers dangling.
    for (const std::string& name : impl->instance_extensions) {
        if (!Contains(extensions, name)) {
            extensions.push_back(name.c_str());
        }
    }
    impl->instance_extensions_added = true;
}

void Dlss::AppendDeviceExtensions(VkInstance instance, VkPhysicalDevice physical_device,
                                  std::vector<const char*>& extensions) {
    // The instance hook must have succeeded first: without its extensions in the instance, the
    // device step is skipped quietly, with no problem text.
    if (!impl->enabled || !impl->instance_extensions_added) {
        return;
    }
    const DeviceCreationSeam& seam = CurrentDeviceCreationSeam();
    // The vendor is checked before the bridge is asked, so on other GPUs the bridge's device query
    // is not run and the message names the real cause.
    if (seam.vendor_id(physical_device) != NVIDIA_VENDOR_ID) {
        Disable("not an NVIDIA GPU");
        return;
    }
    uint32_t count = 0;
    const VkExtensionProperties* list = nullptr;
    if (impl->api->device_extensions == nullptr ||
        impl->api->device_extensions(instance, physical_device, &count, &list) == 0 ||
        (count != 0 && list == nullptr) || count > MAX_BRIDGE_EXTENSIONS) {
        Disable("this GPU or driver does not support DLSS (GeForce RTX needed)");
        return;
    }
    std::vector<VkExtensionProperties> offered;
    if (seam.enumerate_extensions(physical_device, offered) != VK_SUCCESS ||
        !RequiredExtensionsOffered(count, list, offered, impl->device_extensions)) {
        Disable("required Vulkan device extensions are missing");
        return;
    }
    for (const std::string& name : impl->device_extensions) {
        if (!Contains(extensions, name)) {
            extensions.push_back(name.c_str());
        }
    }
    impl->device_extensions_added = true;
}

void Dlss::Initialize(VkInstance instance, VkPhysicalDevice physical_device, VkDevice device) {
    if (!impl->enabled || !impl->device_extensions_added || impl->initialised) {
        return;
    }
    // Set before the call, so a failed attempt is not repeated and the bridge's shutdown still
    // runs at exit.
    impl->initialised = true;
    auto& dispatch = VULKAN_HPP_DEFAULT_DISPATCHER;
    if (impl->api->initialize == nullptr ||
        impl->api->initialize(instance, physical_device, device, dispatch.vkGetInstanceProcAddr,
                              dispatch.vkGetDeviceProcAddr) == 0) {
        Disable("NVIDIA NGX initialization failed (update the GPU driver)");
        return;
    }
    impl->ready = true;
    std::printf("DLSS: ready\n");
    std::fflush(stdout);
}

bool Dlss::Available() const {
    return impl->ready;
}

const std::string& Dlss::Problem() const {
    return impl->problem;
}

// Every field must match, so a change of size, quality or HDR makes the caller see that a new
// feature is needed.
bool Dlss::HasFeature(const FeatureDesc& desc) const {
    return impl->feature_created && impl->feature == desc;
}

bool Dlss::CreateFeature(VkCommandBuffer command_buffer, const FeatureDesc& desc) {
    if (!impl->ready) {
        return false;
    }
    // Cleared first: if creation fails, the previous feature no longer counts as usable either,
    // and Evaluate refuses until a later creation succeeds.
    impl->feature_created = false;
    // The two zeros fill the reserved fields; the order follows the bridge's fixed record.
    const OrvexDlssCreateFeature record{desc.render_width, desc.render_height, desc.output_width,
                                        desc.output_height, desc.quality,       0,
                                        0,                  desc.hdr ? 1u : 0u};
    if (impl->api->create_feature == nullptr || impl->api->create_feature(command_buffer, &record) == 0) {
        return false;
    }
    impl->feature = desc;
    impl->feature_created = true;
    return true;
}

// False means that nothing was evaluated or that the bridge reported failure; the provider is not
// disabled, so the next frame may try again.
bool Dlss::Evaluate(VkCommandBuffer command_buffer, const Frame& frame) {
    if (!impl->ready || !impl->feature_created || impl->api->evaluate == nullptr) {
        return false;
    }
    const auto resource = [](const Resource& r) {
        OrvexDlssResource record{};
        record.image = r.image;
        record.view = r.view;
        // The range covers mip level 0 and array layer 0 only.
        record.range = {r.aspect_mask, 0, 1, 0, 1};
        record.format = r.format;
        record.width = r.width;
        record.height = r.height;
        return record;
    };
    OrvexDlssEvaluate record{};
    record.color = resource(frame.color);
    record.depth = resource(frame.depth);
    record.motion_vectors = resource(frame.motion_vectors);
    record.output = resource(frame.output);
    record.jitter_x = frame.jitter_x;
    record.jitter_y = frame.jitter_y;
    record.reset = frame.reset ? 1 : 0;
    record.frame_time = frame.frame_time;
    record.sharpness = frame.sharpness;
    return impl->api->evaluate(command_buffer, &record) != 0;
}

void Dlss::ReleaseFeature() {
    impl->feature_created = false;
    // `api` is tested because this may be called on a provider whose loading failed. The bridge is
    // called even when no feature is recorded as created.
    if (impl->api != nullptr && impl->api->release_feature != nullptr) {
        impl->api->release_feature();
    }
}

void Dlss::Shutdown() {
    // The flags drop first, so creation and evaluation are refused from here on.
    impl->ready = false;
    impl->feature_created = false;
    // `initialised` implies a non-null `api`, and clearing it makes a second call harmless.
    if (impl->initialised) {
        if (impl->api->shutdown != nullptr) {
            impl->api->shutdown();
        }
        impl->initialised = false;
    }
}

} // namespace Vulkan
