// Contexts, instances, the job builders and batch slots of the audio codec library.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ajm.h"
#include "runtime/imports.h"
#include "tests/runtime/ajm/ajm_test_support.h"

namespace {

// Drives the audio codec library through its public calls and compares return codes, encoded job
// words and looked-up addresses with literal values. Tests that need a ready context and instance
// take them from ajm_test::Session, which finalises the context when it goes out of scope. Batch
// tests build jobs in a local byte buffer: a builder returns the end of what it wrote, which gives
// the batch size and the place for the next job, and ajm_batch_start runs the result. Context ids
// and instance indexes are handed out lowest free first, so the exact ids expected rely on earlier
// ones having been released.
constexpr int32_t BAD_CONTEXT = static_cast<int32_t>(0x80930002u);
constexpr int32_t BAD_INSTANCE = static_cast<int32_t>(0x80930003u);
constexpr int32_t BAD_BATCH = static_cast<int32_t>(0x80930004u);
constexpr int32_t INVALID = static_cast<int32_t>(0x80930005u);
constexpr int32_t ALREADY = static_cast<int32_t>(0x80930009u);
constexpr int32_t NOT_REGISTERED = static_cast<int32_t>(0x8093000Au);
constexpr int32_t NO_CHANNELS = static_cast<int32_t>(0x8093000Bu);
constexpr int32_t MALFORMED = static_cast<int32_t>(0x80930011u);

// Copies a job's bytes into 32-bit words so that the whole encoding is compared as one vector. A
// tail shorter than 4 bytes is dropped by the division.
std::vector<uint32_t> Words(const uint8_t* begin, const uint8_t* end) {
    std::vector<uint32_t> words((end - begin) / 4);
    std::memcpy(words.data(), begin, words.size() * 4);
    return words;
}

// Jobs store a 64-bit address as two words, low half first: 0x100002000 gives Lo 0x2000 and Hi 1.
uint32_t Lo(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uint64_t>(p)); }
uint32_t Hi(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uint64_t>(p) >> 32); }

TEST(Ajm, ContextsCodecsAndInstances) {
    uint32_t context = 0;
    EXPECT_EQ(ajm_initialize(1, &context), INVALID);
    EXPECT_EQ(ajm_initialize(0, nullptr), INVALID);
    ASSERT_EQ(ajm_initialize(0, &context), 0);
    uint32_t instance = 0;
    // Codec 1 is a valid number that this context has not registered yet, hence NOT_REGISTERED;
    // codec 24 further down is out of range and gets INVALID.
    EXPECT_EQ(ajm_instance_create(context, 1, 0x1, &instance), NOT_REGISTERED);
    EXPECT_EQ(ajm_module_register(context, 24, 0), INVALID);
    EXPECT_EQ(ajm_module_register(context, 1, 5), INVALID);
    EXPECT_EQ(ajm_module_register(9, 1, 0), BAD_CONTEXT);
    ASSERT_EQ(ajm_module_register(context, 0, 0), 0);
    ASSERT_EQ(ajm_module_register(context, 1, 0), 0);
    EXPECT_EQ(ajm_module_register(context, 1, 0), ALREADY);
    EXPECT_EQ(ajm_module_register(context, 23, 0), 0);  // accepted by registration, refused by creation
    // The low flag bits, 1 or 2 in the calls that succeed, are zero in 0x80, which has an error
    // code of its own. 0x181 does have them set and is still refused, with INVALID.
    EXPECT_EQ(ajm_instance_create(context, 0, 0x80, &instance), NO_CHANNELS);
    EXPECT_EQ(ajm_instance_create(context, 0, 0x181, &instance), INVALID);
    EXPECT_EQ(ajm_instance_create(context, 0, 0x1, nullptr), INVALID);
    EXPECT_EQ(ajm_instance_create(context, 24, 0x1, &instance), INVALID);
    EXPECT_EQ(ajm_instance_create(0, 0, 0x1, &instance), BAD_CONTEXT);

    uint32_t mp3 = 0, atrac9 = 0;
    ASSERT_EQ(ajm_instance_create(context, 0, 0x1, &mp3), 0);
    ASSERT_EQ(ajm_instance_create(context, 1, 0x2, &atrac9), 0);
    EXPECT_EQ(mp3, 1u);
    // The handle holds the codec from bit 14 up and the index below it: (1 << 14) | 2 = 0x4002.
    // With codec 0 the handle is the bare index, so the first one is 1.
    EXPECT_EQ(atrac9, 0x4002u) << "the lowest free index, whatever the codec";
    EXPECT_EQ(ajm_instance_codec(mp3), 0u);
    EXPECT_EQ(ajm_instance_codec(atrac9), 1u);
    EXPECT_EQ(ajm_instance_destroy(context, mp3), 0);
    EXPECT_EQ(ajm_instance_destroy(context, mp3), BAD_INSTANCE);
    EXPECT_EQ(ajm_instance_destroy(context, 0), BAD_INSTANCE);
    // Index 1 was freed by the destroy above while 0x4002 is still in use, so the new handle is (1
    // << 14) | 1 = 0x4001.
    ASSERT_EQ(ajm_instance_create(context, 1, 0x2, &atrac9), 0);
    EXPECT_EQ(atrac9, 0x4001u);
    // Unregistering succeeds although instances 0x4001 and 0x4002 of this codec were not
    // destroyed.
    EXPECT_EQ(ajm_module_unregister(context, 1), 0);
    EXPECT_EQ(ajm_module_unregister(context, 1), NOT_REGISTERED);
    EXPECT_EQ(ajm_memory_register(context), 0);
    EXPECT_EQ(ajm_memory_register(9), BAD_CONTEXT);
    EXPECT_EQ(ajm_error_dump(), 0);
    EXPECT_EQ(ajm_finalize(context), 0);
    EXPECT_EQ(ajm_finalize(context), BAD_CONTEXT);
}

// Both sessions are alive at once, each with its own context, so indexes are counted per context:
// the second instance also gets index 1 and differs just by its codec bits.
TEST(Ajm, AFreshContextHandsOutIndexOneForEitherCodec) {
    ajm_test::Session mp3(0, 0x1), atrac9(1, 0x1);
    EXPECT_EQ(mp3.instance, 1u);
    EXPECT_EQ(atrac9.instance, 0x4001u);
}

TEST(Ajm, CodecTwoStopsTheProgram) {
    uint32_t context = 0;
    ASSERT_EQ(ajm_initialize(0, &context), 0);
    uint32_t instance = 0;
    // EXPECT_EXIT runs the call in a child process, so the stop does not end the test run and the
    // parent still has its context to finalise. Codec 2 was not registered, yet the result is the
    // stop and not NOT_REGISTERED.
    EXPECT_EXIT(ajm_instance_create(context, 2, 0x1, &instance), ::testing::ExitedWithCode(21),
                "^STOP: Ajm codec 2 \\(2=AAC\\) is not implemented\n$");
    ajm_finalize(context);
}

TEST(Ajm, ControlJobBuilderKeepsItsFlagsAndTheContextMask) {
    uint8_t buffer[128];
    uint8_t sb_in[8] = {}, sb_out[8] = {}, ra[1] = {};
    const uint64_t flags = 0xFFFFFFFFFFFFFFFFull;
    uint8_t* end = job_control(buffer, 0x4001, flags, sb_in, 8, sb_out, 24, ra);
    // The body is 14 words, 56 bytes: three 16-byte chunks and the 8-byte control word. With all
    // flag bits set, the mask 0x60000000E7FF decides what survives: bits 45 and 46 move down by 26
    // to bits 19 and 20, making the first control word 0x180003, and the low part stays as 0xE7FF.
    const std::vector<uint32_t> expected = {
        (0x4001u << 6) & 0x3FFFFC0u, 56,                      // header: instance, body bytes
        6, 0, Lo(ra), Hi(ra),                                 // return address
        2, 8, Lo(sb_in), Hi(sb_in),                           // sideband input
        3 | static_cast<uint32_t>((0x60000000E7FFull >> 26) & 0x180000), 0xE7FF,  // control word
        18, 24, Lo(sb_out), Hi(sb_out),                       // sideband output
    };
    EXPECT_EQ(Words(buffer, end), expected);

    // Id 0x80000 addresses the context instead of an instance, and its flags go through another
    // mask: all ones leave 0xC0018007 and add nothing to the tag 3. A null return address drops
    // that 16-byte chunk, so the body shrinks from 56 to 40 bytes.
    end = job_control(buffer, 0x80000, flags, sb_in, 8, sb_out, 24, nullptr);
    const std::vector<uint32_t> context_job = {
        (0x80000u << 6) & 0x3FFFFC0u, 40, 2, 8, Lo(sb_in), Hi(sb_in), 3, 0xC0018007, 18, 24, Lo(sb_out), Hi(sb_out)};
    EXPECT_EQ(Words(buffer, end), context_job);
}

TEST(Ajm, RunBuildersWriteOneChunkPerBuffer) {
    uint8_t buffer[512];
    uint8_t in[4] = {}, out[4] = {}, sb[4] = {};
    // Bit 44 and 0x2000 lie outside the run mask 0xE00000001FFF and must vanish. Bits 47 and 45
    // land on bits 21 and 19, so word0 is 0x280004, and the low word keeps 0x1000 | 0x800 =
    // 0x1800.
    const uint64_t flags = (1ull << 47) | (1ull << 45) | 0x1000 | 0x800 | 0x2000 | (1ull << 44);
    uint8_t* end = job_run(buffer, 7, flags, in, 100, out, 200, sb, 40, nullptr);
    const uint32_t word0 = 4 | static_cast<uint32_t>((flags & 0xE00000001FFFull) >> 26);
    const std::vector<uint32_t> run = {7u << 6, 56,       1,  100, Lo(in), Hi(in), word0,   0x1800,
                                       17,      200,      Lo(out), Hi(out), 18, 40, Lo(sb), Hi(sb)};
    EXPECT_EQ(Words(buffer, end), run);

    // Three input descriptors are filled in both rounds, so with two inputs the third must be left
    // out. The body grows by 16 bytes per input: 32 + 8 + 32 + 16 = 88 bytes for two, 104 for
    // three. Descriptors hold the address first and then the size, while the chunks hold the size
    // first.
    for (uint32_t inputs : {2u, 3u}) {
        uint64_t in_desc[6], out_desc[4];
        for (uint32_t i = 0; i < 3; ++i) {
            in_desc[2 * i] = 0x1000 + i;
            in_desc[2 * i + 1] = 0x100000010ull + i;  // only the low 32 bits count
        }
        out_desc[0] = 0x2000;
        out_desc[1] = 64;
        out_desc[2] = 0x3000;
        out_desc[3] = 32;
        end = job_run_split(buffer, 3, 0x1000, in_desc, inputs, out_desc, 2, sb, 16, nullptr);
        std::vector<uint32_t> split = {3u << 6, 16 * inputs + 8 + 16 * 2 + 16};
        for (uint32_t i = 0; i < inputs; ++i) split.insert(split.end(), {1, 0x10 + i, 0x1000 + i, 0});
        split.insert(split.end(), {4, 0x1000, 17, 64, 0x2000, 0, 17, 32, 0x3000, 0, 18, 16, Lo(sb), Hi(sb)});
        EXPECT_EQ(Words(buffer, end), split) << inputs << " inputs";
    }
}

TEST(Ajm, InlineBlocksRoundTheirSizeAndSayWhereTheDataLies) {
    uint8_t buffer[64];
    std::memset(buffer, 0xEE, sizeof buffer);
    void* at = nullptr;
    uint8_t* end = job_inline(buffer, "abcde", 5, &at);
    // The 5 data bytes round up to 8, and the 8-byte header (tag 7, rounded size) comes before
    // them, so the block ends at 16. A length of 8 is already a multiple and ends there too.
    EXPECT_EQ(end, buffer + 16);
    EXPECT_EQ(at, buffer + 8);
    EXPECT_EQ(ajm_test::Read<uint32_t>(buffer), 7u);
    EXPECT_EQ(ajm_test::Read<uint32_t>(buffer + 4), 8u);
    EXPECT_EQ(std::memcmp(buffer + 8, "abcde", 5), 0);
    EXPECT_EQ(job_inline(buffer, "12345678", 8, nullptr), buffer + 16);
}

TEST(Ajm, BatchSlotsWaitOnceAndCancelChangesNothing) {
    ajm_test::Session session(0, 0x1);
    uint8_t batch[64];
    uint8_t sideband[8];
    uint8_t* end = job_control(batch, session.instance, 0, nullptr, 0, sideband, 8, nullptr);
    uint32_t id = 0;
    ASSERT_EQ(ajm_batch_start(session.context, batch, end - batch, 0, nullptr, &id), 0);
    EXPECT_EQ(id, 1u);
    // Cancel succeeds but leaves the slot taken, so the wait after it still works. That wait
    // releases the slot, and from then on both calls refuse the id.
    EXPECT_EQ(ajm_batch_cancel(session.context, id), 0);
    EXPECT_EQ(ajm_batch_wait(session.context, id), 0);
    EXPECT_EQ(ajm_batch_wait(session.context, id), BAD_BATCH);
    EXPECT_EQ(ajm_batch_cancel(session.context, id), BAD_BATCH);
    EXPECT_EQ(ajm_batch_wait(session.context, 0), BAD_BATCH);
    EXPECT_EQ(ajm_batch_wait(session.context, 257), BAD_BATCH);
    // Batch 1 has already been released here, so BAD_CONTEXT and not BAD_BATCH shows that the
    // context is checked first.
    EXPECT_EQ(ajm_batch_wait(0, 1), BAD_CONTEXT);
}

TEST(Ajm, FinalisingAContextFreesTheBatchSlotsItNeverWaitedFor) {
    ajm_test::Session kept(0, 0x1), finalised(0, 0x1);
    uint8_t batch[64], sideband[8];
    uint32_t kept_id = 0, finalised_id = 0;
    uint8_t* end = job_control(batch, kept.instance, 0, nullptr, 0, sideband, 8, nullptr);
    ASSERT_EQ(ajm_batch_start(kept.context, batch, end - batch, 0, nullptr, &kept_id), 0);
    end = job_control(batch, finalised.instance, 0, nullptr, 0, sideband, 8, nullptr);
    ASSERT_EQ(ajm_batch_start(finalised.context, batch, end - batch, 0, nullptr, &finalised_id), 0);
    const uint32_t old_context = finalised.context;
    ASSERT_EQ(ajm_finalize(finalised.context), 0);
    // The Session destructor will finalise whatever id is stored here. Zero is refused as a
    // context, whereas the old id is about to belong to the next session.
    finalised.context = 0;

    ajm_test::Session reused(0, 0x1);
    ASSERT_EQ(reused.context, old_context) << "the lowest free context id comes back";
    EXPECT_EQ(ajm_batch_wait(reused.context, finalised_id), BAD_BATCH) << "not the old context's batch";
    end = job_control(batch, reused.instance, 0, nullptr, 0, sideband, 8, nullptr);
    uint32_t id = 0;
    ASSERT_EQ(ajm_batch_start(reused.context, batch, end - batch, 0, nullptr, &id), 0);
    EXPECT_EQ(id, finalised_id) << "the freed slot is the lowest free one again";
    EXPECT_EQ(ajm_batch_wait(reused.context, id), 0);
    EXPECT_EQ(ajm_batch_wait(kept.context, kept_id), 0) << "another context's batch stays";
}

TEST(Ajm, MalformedBatchesRunTheJobsBeforeTheFault) {
    ajm_test::Session session(0, 0x1);
    EXPECT_EQ(ajm_batch_start(session.context, nullptr, 12, 0, nullptr, nullptr), MALFORMED);

    uint8_t batch[256];
    uint8_t first[16], second[16];
    std::memset(first, 0xAA, sizeof first);
    uint8_t* at = job_control(batch, 0x80000, 0, nullptr, 0, first, sizeof first, nullptr);
    uint8_t* second_job = at;
    at = job_control(at, session.instance, 0, nullptr, 0, second, sizeof second, nullptr);
    // The second job has an 8-byte header and, having no return address, starts its body with the
    // 16-byte sideband input chunk, which is written even for a null input. Byte 24 is therefore
    // the low byte of the control word, which was 3.
    second_job[8 + 16] = 5;  // the control word's tag becomes 5
    uint8_t record[32];
    std::memset(record, 0xCC, sizeof record);
    uint32_t id = 77;
    EXPECT_EQ(ajm_batch_start(session.context, batch, at - batch, 0, record, &id), MALFORMED);
    EXPECT_EQ(id, 77u) << "no batch id";
    EXPECT_EQ(ajm_test::Read<int32_t>(record), MALFORMED);
    // The record names the start of the faulty job, not the bad word inside it: its address at
    // byte 8 and its offset in the batch at byte 16. The first job takes 8 + 16 + 8 + 16 = 48
    // bytes, so the offset is 48. The 0xCC fill shows that the zero at byte 24 was really written.
    EXPECT_EQ(ajm_test::Read<uint64_t>(record + 8), reinterpret_cast<uint64_t>(second_job));
    EXPECT_EQ(ajm_test::Read<uint32_t>(record + 16), static_cast<uint32_t>(second_job - batch));
    EXPECT_EQ(ajm_test::Read<uint64_t>(record + 24), 0u);
    EXPECT_EQ(first[0], 0) << "the context job before the fault ran and cleared its sideband";
    EXPECT_EQ(first[15], 0);

    // Headers and bodies that cannot be walked.
    struct Case {
        uint32_t word, body;
    } cases[] = {{0, 0}, {3, 8}, {0, 0xFFFFFFF8u}, {7, 0xFFFFFFF8u}};
    // A body of 0xFFFFFFF8 plus the 8-byte header wraps to 0 in 32 bits, so a check on such a sum
    // would accept it and the walk would not advance. It is tried on a job header and on an inline
    // block (tag 7). The other two cases are an empty body and a tag 3 where a job should start.
    for (const Case& c : cases) {
        uint8_t b[16] = {};
        std::memcpy(b, &c.word, 4);
        std::memcpy(b + 4, &c.body, 4);
        EXPECT_EQ(ajm_batch_start(session.context, b, 16, 0, nullptr, nullptr), MALFORMED) << c.word << " " << c.body;
    }
}

TEST(Ajm, JobsForNoInstanceReportItInTheirResult) {
    ajm_test::Session session(0, 0x1);
    uint8_t batch[64];
    uint8_t sideband[16];
    // The session's one instance is 1, so 0x55 names none. The batch still starts and gets an id;
    // the error belongs to the job and goes into its sideband.
    uint8_t* end = job_run(batch, 0x55, 0, nullptr, 0, nullptr, 0, sideband, sizeof sideband, nullptr);
    uint32_t id = 0;
    ASSERT_EQ(ajm_batch_start(session.context, batch, end - batch, 0, nullptr, &id), 0);
    // The sideband is read without a wait, so the job's result has to be in place when
    // ajm_batch_start returns.
    EXPECT_EQ(ajm_test::Read<uint32_t>(sideband), 0x80000004u);
}

// Comparing addresses catches two rows that were swapped even when their functions have the same
// signature. An unknown key must give null and not some default function.
TEST(Ajm, EveryNamedRowResolvesToItsFunction) {
    const std::pair<const char*, void*> rows[] = {
        {"dl+4eHSzUu4#libSceAjm", reinterpret_cast<void*>(&ajm_initialize)},
        {"Q3dyFuwGn64#libSceAjm", reinterpret_cast<void*>(&ajm_module_register)},
        {"-qLsfDAywIY#libSceAjm", reinterpret_cast<void*>(&ajm_batch_wait)},
        {"Wi7DtlLV+KI#libSceAjm", reinterpret_cast<void*>(&ajm_module_unregister)},
        {"MHur6qCsUus#libSceAjm", reinterpret_cast<void*>(&ajm_finalize)},
        {"AxoDrINp4J8#libSceAjm", reinterpret_cast<void*>(&ajm_instance_create)},
        {"NVDXiUesSbA#libSceAjm", reinterpret_cast<void*>(&ajm_batch_cancel)},
        {"RbLbuKv8zho#libSceAjm", reinterpret_cast<void*>(&ajm_instance_destroy)},
        {"dmDybN--Fn8#libSceAjm", reinterpret_cast<void*>(&job_control)},
        {"ElslOCpOIns#libSceAjm", reinterpret_cast<void*>(&job_run)},
        {"fFFkk0xfGWs#libSceAjm", reinterpret_cast<void*>(&ajm_batch_start)},
        {"WfAiBW8Wcek#libSceAjm", reinterpret_cast<void*>(&ajm_error_dump)},
        {"eDFeTyi+G3Y#libSceAjm", reinterpret_cast<void*>(&ajm_mp3_parse_frame)},
        {"7jdAXK+2fMo#libSceAjm", reinterpret_cast<void*>(&job_run_split)},
    };
    for (const auto& [key, function] : rows) {
        EXPECT_EQ(runtime_ajm_resolve(key), function) << key;
    }
    EXPECT_EQ(runtime_ajm_resolve("nothing#libSceAjm"), nullptr);
}

} // namespace
