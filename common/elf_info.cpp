/*
 * Keeps one shared record that Fill writes through the singleton; the getters here assert that it
 * is initialized, so Fill must run before them.
 */
#include "common/elf_info.h"

#include "common/assert.h"

namespace Common {

std::string_view ElfInfo::GameSerial() const {
    ASSERT(initialized);
    return game_serial;
}

std::string_view ElfInfo::Title() const {
    ASSERT(initialized);
    return title;
}

std::string_view ElfInfo::AppVer() const {
    ASSERT(initialized);
    return app_ver;
}

u32 ElfInfo::GetPSFAttributes() const {
    ASSERT(initialized);
    return psf_attributes;
}

void ElfInfo::Fill(const char* title, const char* title_id, u32 sdk_version, u32 attribute) {
    ElfInfo& info = *Singleton<ElfInfo>::Instance();
    info.initialized = true;
    // A null title_id becomes "UNKNOWN", while a null title becomes an empty string.
    info.game_serial = title_id ? title_id : "UNKNOWN";
    info.title = title ? title : "";
    info.sdk_ver = sdk_version;
    info.psf_attributes = attribute;
}

} // namespace Common
