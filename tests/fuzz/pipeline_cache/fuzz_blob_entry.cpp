// Feeds arbitrary names to the blob store's entry matcher and its plain-name rule: a name that
// passes as plain can never leave the directory it is joined to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "video_core/cache_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    for (const auto type : {Storage::BlobType::ShaderMeta, Storage::BlobType::ShaderBinary,
                            Storage::BlobType::PipelineKey, Storage::BlobType::Profile}) {
        Storage::IsBlobEntry(std::filesystem::path{name}, type);
    }
    if (Storage::IsPlainName(name)) {
        const std::filesystem::path joined = std::filesystem::path{"/cache"} / name;
        if (joined.parent_path() != "/cache" || joined.filename() != name) {
            std::abort();
        }
    }
    const std::string plain = Storage::PlainNameOr(name);
    if (!Storage::IsPlainName(plain)) {
        std::abort();
    }
    return 0;
}
