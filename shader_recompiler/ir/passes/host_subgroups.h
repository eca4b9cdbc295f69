// How a console compute workgroup maps onto the host's subgroups. GCN runs a workgroup in waves of
// 64 lanes whose shared-memory accesses and lane operations see the whole wave; a host whose
// subgroups are narrower runs one wave as several subgroups.
#pragma once

#include "common/types.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

inline constexpr u32 WaveSize = 64;

inline u32 WorkgroupInvocations(const RuntimeInfo& runtime_info) {
    const auto& size = runtime_info.hw_info.cs.workgroup_size;
    return size[0] * size[1] * size[2];
}

// The host runs a 64-lane wave as more than one subgroup, so workgroup memory between its lanes
// needs explicit barriers. A profile without a known subgroup size asks for none.
inline bool NeedsExplicitWorkgroupBarriers(const Profile& profile) {
    return profile.subgroup_size != 0 && profile.subgroup_size < WaveSize;
}

// A compute shader whose workgroup more than one host subgroup runs, on a host narrower than a
// wave.
inline bool SpansHostSubgroups(HwStage stage, const RuntimeInfo& runtime_info,
                               const Profile& profile) {
    return stage == HwStage::Cs && NeedsExplicitWorkgroupBarriers(profile) &&
           WorkgroupInvocations(runtime_info) > profile.subgroup_size;
}

} // namespace Shader::Optimization
