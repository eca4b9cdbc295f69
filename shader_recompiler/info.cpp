/*
 * Keeps the descriptor data of one translated shader stage usable at draw time and carries it
 * through the shader cache. RefreshFlatBuf lays out the user data and lets the walker fill in the
 * rest. PushUd and ReadTessConstantBuffer then take their registers through Source, which prefers
 * the calling thread's snapshot to the Info's own fields. WriteInfo and ReadInfo are a pair with
 * one fixed byte order, and ReadInfo passes the record through IsValidPersistent before it changes
 * its target.
 */
#include "shader_recompiler/info.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "common/assert.h"
#include "common/serdes.h"
#include "runtime/core_services.h"
#include "shader_recompiler/ir/type.h"

namespace Shader {

// Being per thread, the table needs no lock, but a snapshot installed on one thread is not seen by
// another. Entries hold plain pointers, so the words they point at must outlive the reads made
// through Source.
thread_local std::array<UserDataSnapshot, Info::MaxUdSnapshots> Info::ud_snapshots{};
thread_local u32 Info::num_ud_snapshots = 0;

void PushData::AddOffset(u32 binding, u32 offset) {
    // Offsets are stored as bytes: 255 still fits, while 256 would be stored as 0.
    ASSERT(binding < NumBufOffsets && offset < 256);
    buf_offsets[binding] = static_cast<u8>(offset);
}

namespace {

// Copies before clearing, so `to` and `from` must be different lists; with the same list the clear
// would wipe the copy too.
template <typename List>
void TakeList(List& to, List& from) {
    to = from;
    from.clear();
}

} // namespace

InfoPersistent::InfoPersistent(InfoPersistent&& other) noexcept : InfoPersistent{} {
    *this = std::move(other);
}

InfoPersistent& InfoPersistent::operator=(InfoPersistent&& other) noexcept {
    // Without this test a self-move would empty all four lists through TakeList.
    if (this == &other) {
        return *this;
    }
    TakeList(buffers, other.buffers);
    TakeList(images, other.images);
    TakeList(samplers, other.samplers);
    TakeList(fmasks, other.fmasks);
    // The scalars from ud_mask to reads_dynamic_constants and the reserved words around them.
    constexpr size_t first = offsetof(InfoPersistent, ud_mask);
    // One block copy takes everything from ud_mask to the end of the struct, so a scalar declared
    // ahead of ud_mask would be missed. The source keeps its scalars; its lists are what is
    // emptied.
    std::memcpy(reinterpret_cast<u8*>(this) + first, reinterpret_cast<const u8*>(&other) + first,
                sizeof(InfoPersistent) - first);
    return *this;
}

// The returned spans own nothing. Those over the Info's own fields stop being valid once
// RefreshFlatBuf resizes the flat buffer.
DescriptorSource Info::Source() const {
    const u32 count = std::min(num_ud_snapshots, MaxUdSnapshots);
    for (u32 i = 0; i < count; ++i) {
        const UserDataSnapshot& snap = ud_snapshots[i];
        // Matches by address, so a copy of an Info does not find the snapshot installed for the
        // original.
        if (snap.key == this) {
            return {{snap.user_data, snap.user_data_count},
                    {snap.flat_buffer, snap.flat_buffer_count},
                    snap.code_base};
        }
    }
    return {user_data, flat_buffer, code_base};
}

void PersistentSrtInfo::Walk(std::span<const u32> user_data, u32* flat_buffer) const {
    if (const auto walker = GetWalker()) {
        // The walker receives a bare pointer with no length, hence the full-size zeroed array.
        // With 12 registers given, 12 to 15 read 0; entries past the sixteenth are dropped.
        std::array<u32, NumUserDataRegs> registers{};
        std::copy_n(user_data.begin(), std::min<size_t>(user_data.size(), registers.size()),
                    registers.begin());
        walker(registers.data(), flat_buffer);
    }
}

void Info::RefreshFlatBuf() {
    ASSERT(user_data.size() <= NumUserDataRegs);
    // Never shorter than the user data it starts with, whatever the recorded size says. Registers
    // the stage was not given read 0 there too, as offsets the walker computes read them.
    flat_buffer.resize(std::max<size_t>(srt_info.flat_buf_size_dw, user_data.size()));
    // resize zeroes just the elements it adds, so a buffer kept from an earlier call still holds
    // old values here. Dwords past the first 16 are not cleared and keep their contents until the
    // walker writes them.
    std::fill_n(flat_buffer.begin(), std::min<size_t>(flat_buffer.size(), NumUserDataRegs), 0);
    std::copy(user_data.begin(), user_data.end(), flat_buffer.begin());
    // Must come last: resize may move the storage, and the walker writes into the same buffer that
    // already holds the user data.
    srt_info.Walk(user_data, flat_buffer.data());
}

void Info::PushUd(Backend::Bindings& bindings, PushData& push) const {
    const auto ud = Source().user_data;
    // Each round clears the lowest set bit, so values are packed in register order without gaps.
    // With ud_mask 0b1010 and user_data_slot 4, register 1 goes to slot 4 and register 3 to slot
    // 5; the slot is left at 6, where the next call with these bindings continues.
    for (u32 mask = ud_mask; mask != 0; mask &= mask - 1) {
        const u32 reg = static_cast<u32>(std::countr_zero(mask));
        ASSERT(reg < NumUserDataRegs && reg < ud.size() &&
               bindings.user_data_slot < PushData::NumUdRegs);
        push.ud_regs[bindings.user_data_slot++] = ud[reg];
    }
}

u32 Info::SharedMemoryInWorkgroup(u32 shared_memory_size) const {
    // A single SharedMemory buffer is enough to move the whole size out; it is never split.
    for (const BufferResource& buffer : buffers) {
        if (buffer.buffer_type == BufferType::SharedMemory) {
            return 0;
        }
    }
    return shared_memory_size;
}

namespace {

bool InConsoleRange(u64 address, u64 size) {
    // Subtracting the size from the end, rather than adding it to the address, keeps a huge
    // address from wrapping round to a small one. For 8 bytes the last accepted address is
    // CONSOLE_RANGE_END - 8.
    return address >= CONSOLE_RANGE_START && address <= CONSOLE_RANGE_END - size;
}

} // namespace

bool Info::ReadTessConstantBuffer(TessellationDataConstantBuffer& out) const {
    out = {};
    // Callers must first make sure the stage has tessellation constants, since the default offset
    // of -1 stops here.
    ASSERT(tess_consts_dword_offset >= 0);
    const auto ud = Source().user_data;
    const auto offset = static_cast<size_t>(tess_consts_dword_offset);
    u64 sharp;
    if (tess_consts_ptr_base == UserDataInline) {
        ASSERT(offset + 1 < ud.size());
        // Copied bytewise because a dword offset may be odd, which leaves the 64-bit word
        // unaligned.
        std::memcpy(&sharp, ud.data() + offset, sizeof(sharp));
    } else {
        const u32 reg = tess_consts_ptr_base;
        ASSERT(reg + 1 < ud.size());
        // Two registers form the table address, low half first, and bits 48 and up are dropped:
        // 0x1000 and 0xABCD0002 give 0x200001000.
        const u64 table = (ud[reg] | u64{ud[reg + 1]} << 32) & ((u64{1} << 48) - 1);
        const u64 entry = table + offset * sizeof(u32);
        // The entry is about to be dereferenced as a host pointer, so its range has to be tested
        // before the copy. The address found inside it gets the same test below.
        if (!InConsoleRange(entry, sizeof(sharp))) {
            return false;
        }
        std::memcpy(&sharp, reinterpret_cast<const void*>(entry), sizeof(sharp));
    }
    const u64 words = sharp & ((u64{1} << 40) - 1);
    if (!InConsoleRange(words, sizeof(out.words))) {
        return false;
    }
    std::memcpy(out.words.data(), reinterpret_cast<const void*>(words), sizeof(out.words));
    return true;
}

namespace {

bool IsZero(std::span<const u8> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](u8 b) { return b == 0; });
}

template <typename T, size_t N>
bool IsZero(const std::array<T, N>& a) {
    return std::all_of(a.begin(), a.end(), [](T v) { return v == T{}; });
}

// Offsets that are available must lie inside the flat buffer.
template <size_t N>
bool OffsetsInside(const std::array<u16, N>& offsets, u32 flat_dwords) {
    // The bound is exclusive: with 16 flat dwords, offset 15 passes and 16 fails.
    return std::all_of(offsets.begin(), offsets.end(),
                       [&](u16 o) { return o == NoDwordOffset || o < flat_dwords; });
}

template <typename List>
bool CountInside(const List& list) {
    return list.count <= List::capacity();
}

// Every flag byte this program writes is 0 or 1.
template <typename... Flags>
bool AreFlags(Flags... flags) {
    return ((flags <= 1) && ...);
}

// The types a buffer access can have.
constexpr u32 BufferAccessTypes = static_cast<u32>(IR::Type::U8 | IR::Type::U16 | IR::Type::U32 |
                                                   IR::Type::U64 | IR::Type::F32);

bool IsValidBuffer(const BufferResource& b, u32 flat) {
    return OffsetsInside(b.dword_offsets, flat) && b.dword_source <= 0xF && IsZero(b.reserved0) &&
           (b.used_types & ~BufferAccessTypes) == 0 &&
           static_cast<u8>(b.buffer_type) <= MaxBufferType &&
           AreFlags(b.is_written, b.is_formatted) &&
           static_cast<u8>(b.sharp_fix) <= static_cast<u8>(SharpFix::AddCodeBase);
}

bool IsValidImage(const ImageResource& i, u32 flat) {
    return OffsetsInside(i.dword_offsets, flat) && IsZero(i.reserved0) && i.reserved1 == 0 &&
           i.reserved2 == 0 &&
           AreFlags(i.is_depth, i.is_atomic, i.is_array, i.is_written, i.is_128bit,
                    i.is_texel_access) &&
           static_cast<u16>(i.mip_mode) <= static_cast<u16>(MipMode::Fixed) && i.fixed_mip < 16;
}

bool IsValidSampler(const SamplerResource& s, u32 flat) {
    const auto edit = static_cast<u8>(s.forced_edit);
    const bool edit_known = edit == 0 || (edit >= 4 && edit <= 7);
    // lod_probe_dword is checked for this one edit; under the others its value does not matter.
    const bool probe_inside =
        s.forced_edit != SamplerEdit::AnisoOffWithoutLodProbe || s.lod_probe_dword < flat;
    return OffsetsInside(s.dword_offsets, flat) && s.dword_source <= 0xF && edit_known &&
           probe_inside && AreFlags(s.is_depth_compare) && IsZero(s.reserved0) &&
           s.reserved1 == 0 && IsZero(s.reserved2);
}

} // namespace

bool IsValidPersistent(const InfoPersistent& r, u32 flat) {
    // Counts go first because the later checks walk each list up to its count.
    if (!CountInside(r.buffers) || !CountInside(r.images) || !CountInside(r.samplers) ||
        !CountInside(r.fmasks)) {
        return false;
    }
    // Unused slots are zero in every image this program writes.
    const auto unused_zero = [](const auto& list) {
        using T = std::remove_cvref_t<decltype(list.items[0])>;
        // For a full list the length is 0, and IsZero accepts an empty range.
        const auto* first = reinterpret_cast<const u8*>(list.items.data() + list.count);
        return IsZero({first, (list.capacity() - list.count) * sizeof(T)});
    };
    if (!unused_zero(r.buffers) || !unused_zero(r.images) || !unused_zero(r.samplers) ||
        !unused_zero(r.fmasks)) {
        return false;
    }
    const auto all = [](const auto& list, auto&& valid) {
        return std::all_of(list.begin(), list.end(), valid);
    };
    // An FMask descriptor takes four consecutive dwords, so with 16 flat dwords the highest
    // accepted offset is 12.
    if (!all(r.buffers, [&](const BufferResource& b) { return IsValidBuffer(b, flat); }) ||
        !all(r.images, [&](const ImageResource& i) { return IsValidImage(i, flat); }) ||
        !all(r.samplers, [&](const SamplerResource& s) { return IsValidSampler(s, flat); }) ||
        !all(r.fmasks, [&](FMaskResource f) { return u32{f.dword_offset} + 4 <= flat; })) {
        return false;
    }
    if (r.reserved0 != 0 || r.reserved1 != 0 || static_cast<u32>(r.stage) >= NumHwStages ||
        static_cast<u32>(r.sw_stage) >= NumSwStages ||
        !AreFlags(r.has_fetch_shader, r.uses_bitwise_xor, r.reads_dynamic_constants)) {
        return false;
    }
    // Only the 16 user-data registers can be pushed: PushUd stops on any other.
    if ((r.ud_mask >> NumUserDataRegs) != 0) {
        return false;
    }
    // The fetch sub-shader's address takes two user-data registers.
    if (r.has_fetch_shader && r.fetch_shader_sgpr_base + 1 >= NumUserDataRegs) {
        return false;
    }
    if (r.tess_consts_dword_offset < -1) {
        return false;
    }
    if (r.tess_consts_dword_offset >= 0) {
        // Inline, the word spans two registers: offset 14 passes, 15 does not. In the table form
        // the offset has no upper limit here; ReadTessConstantBuffer tests the resulting address
        // when it reads.
        if (r.tess_consts_ptr_base == UserDataInline) {
            // The 64-bit V# word is read from the user data itself.
            if (static_cast<u32>(r.tess_consts_dword_offset) + 1 >= NumUserDataRegs) {
                return false;
            }
        } else if (r.tess_consts_ptr_base + 1 >= NumUserDataRegs) {
            return false;
        }
    }
    return true;
}

void WriteInfo(const Info& info, Serialization::Writer& w) {
    w.Raw(static_cast<const InfoPersistent*>(&info), sizeof(InfoPersistent));
    w.List(info.flat_buffer);
    w.Pod(info.srt_info);
    // The address written just before is meaningful in this process alone. On reading, it tells
    // whether code follows and is then replaced by the registrar's result.
    if (info.srt_info.walker_address != 0) {
        w.Raw(reinterpret_cast<const void*>(info.srt_info.walker_address),
              info.srt_info.walker_size);
    }
}

bool ReadInfo(Serialization::Reader& r, Info& info, WalkerRegistrar registrar, void* context) {
    const u32 start = r.Offset();
    const auto fail = [&] {
        r.Rewind(start);
        return false;
    };
    // Read into an aligned temporary first: every field type accepts any bit pattern.
    auto record = std::make_unique<InfoPersistent>();
    std::vector<u32> flat;
    PersistentSrtInfo srt;
    if (!r.Raw(static_cast<void*>(record.get()), sizeof(InfoPersistent)) ||
        !r.List(flat, MaxFlatBufferDwords) || !r.Pod(srt)) {
        return fail();
    }
    // Address and size must be both zero or both nonzero, and the size must fit what remains
    // before Take uses it.
    if (srt.reserved != 0 || srt.flat_buf_size_dw > MaxFlatBufferDwords ||
        srt.flat_buf_size_dw < NumUserDataRegs ||
        (srt.walker_address == 0) != (srt.walker_size == 0) || srt.walker_size > r.Remaining()) {
        return fail();
    }
    // Indices must lie inside the flat buffer that RefreshFlatBuf will build.
    if (!IsValidPersistent(*record, srt.flat_buf_size_dw)) {
        return fail();
    }
    const auto code = r.Take(srt.walker_size);
    if (!code.empty()) {
        if (registrar == nullptr) {
            return fail();
        }
        // Registration is the last step that can fail, so no rejected record leaves registered
        // code behind. Without a walker the registrar is not called and may be null.
        srt.walker_address = registrar(code, context);
        if (srt.walker_address == 0) {
            return fail();
        }
    }
    // Assigns the persistent base part alone; user_data, code_base and the other fields of Info
    // keep their values.
    static_cast<InfoPersistent&>(info) = *record;
    info.flat_buffer = std::move(flat);
    info.srt_info = srt;
    return true;
}

} // namespace Shader
