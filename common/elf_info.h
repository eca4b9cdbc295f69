// The process-wide record of the running game, filled once at GPU start-up and read afterwards.
#pragma once

#include <string>
#include <string_view>

#include "common/singleton.h"
#include "common/types.h"

namespace Common {

class ElfInfo {
public:
    // The readers require a filled record; reading before that is an assertion stop.
    std::string_view GameSerial() const;
    std::string_view Title() const;
    std::string_view AppVer() const;
    u32 GetPSFAttributes() const;

    // Serial "UNKNOWN" and an empty title stand for null texts.
    static void Fill(const char* title, const char* title_id, u32 sdk_version, u32 attribute);

private:
    bool initialized = false;
    std::string game_serial;
    std::string title;
    std::string app_ver;
    u32 sdk_ver = 0;
    u32 psf_attributes = 0;
};

} // namespace Common

namespace Core::Emulator {

// From the start-up record of the GPU side (fields title, title_id, sdk_version, attribute).
template <typename Config>
void FillElfInfo(const Config& config) {
    Common::ElfInfo::Fill(config.title, config.title_id, config.sdk_version, config.attribute);
}

} // namespace Core::Emulator
