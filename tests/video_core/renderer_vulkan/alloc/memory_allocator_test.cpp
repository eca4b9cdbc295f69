// The device memory allocator on the software driver, with the validation layer on: every test
// ends with no validation message and nothing left allocated.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "tests/video_core/renderer_vulkan/validation_messages.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"

namespace {

using Vulkan::Allocation;
using Vulkan::AllocationCreateInfo;
using Vulkan::AllocationFlags;
using Vulkan::AllocationInfo;
using Vulkan::MemoryUsage;

// Real buffers and images are created through the allocator, filled with recognisable data and
// read back, so that shared or misplaced memory shows as wrong contents. The fixture builds an
// instance, borrows its allocator and device, and installs a validation messenger. Tests get
// buffers from MakeBuffer, run GPU work through Submit, which waits for completion, and return
// everything before they end. TearDown then reads the allocator's statistics and the collected
// messages, so a forgotten free or a misuse of the API fails the test that caused it.
constexpr uint64_t MiB = 1ull << 20;

// The included file supplies the array's initialiser, and sizeof of the array later gives the code
// size in bytes that Vulkan asks for.
constexpr uint32_t write_through_address_spirv[] = {
#include "write_through_address.comp.inc"
};

// The placements the buffer wrappers ask for.
const AllocationCreateInfo device_local{AllocationFlags::WithinBudget, MemoryUsage::AutoPreferDevice};
const AllocationCreateInfo upload{AllocationFlags::WithinBudget | AllocationFlags::Mapped |
                                      AllocationFlags::HostAccessSequentialWrite,
                                  MemoryUsage::AutoPreferHost, {}, vk::MemoryPropertyFlagBits::eHostCoherent};
const AllocationCreateInfo download{AllocationFlags::WithinBudget | AllocationFlags::Mapped |
                                        AllocationFlags::HostAccessRandom,
                                    MemoryUsage::AutoPreferHost, {}, vk::MemoryPropertyFlagBits::eHostCoherent};
const AllocationCreateInfo stream_cached{
    AllocationFlags::WithinBudget | AllocationFlags::Mapped | AllocationFlags::HostAccessRandom,
    MemoryUsage::AutoPreferHost, {},
    vk::MemoryPropertyFlagBits::eHostCoherent | vk::MemoryPropertyFlagBits::eHostCached};

// A buffer with the device address usage must be bound to memory that was allocated with the
// matching flag, so the tests using this default put that demand on shared blocks and dedicated
// memory alike.
constexpr vk::BufferUsageFlags buffer_usage =
    vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
    vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress;

// A buffer or image of the allocator with what the test knows of it.
struct TestBuffer {
    vk::Buffer buffer;
    Allocation* allocation = nullptr;
    AllocationInfo info;
    // The size asked for. info.size may be larger, so contents are written and compared up to this
    // one.
    uint64_t size = 0;
};

// Bytes that depend on the buffer and on the position. i * 7 alone repeats every 256 bytes, and i
// >> 8 shifts each such run against the one before. For tag 2 and i 300 the sum is 262 + 2100 + 1
// = 2363, whose low byte is 59. As 131 is odd, tags below 256 differ from one another at the same
// position.
uint8_t PatternByte(uint32_t tag, uint64_t i) {
    return static_cast<uint8_t>((tag * 131 + i * 7 + (i >> 8)) & 0xFF);
}

class MemoryAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown,
        // which therefore has to cope with a fixture that is only partly built.
        ASSERT_TRUE(VulkanTest::SoftwareDriverPresent());
        ASSERT_TRUE(VulkanTest::ValidationLayerPresent());
        instance = std::make_unique<Vulkan::Instance>(-1, true);
        // Borrowed from the instance: the fixture does not delete it and may use it only while the
        // instance lives.
        allocator = instance->GetAllocator();
        ASSERT_NE(allocator, nullptr) << "the instance made no allocator";
        device = instance->GetDevice();
        // The messenger needs the instance's handle, so it can only follow its creation.
        // Performance messages are collected as well and fail a test like any other.
        const vk::Result result = validation.Install(instance->GetInstance(),
                                                     vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral |
                                                         vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation |
                                                         vk::DebugUtilsMessageTypeFlagBitsEXT::ePerformance);
        ASSERT_EQ(result, vk::Result::eSuccess) << "no debug messenger: " << vk::to_string(result);
        // The pool's queue family must be that of the queue Submit uses, as Vulkan requires for
        // its command buffers.
        const vk::CommandPoolCreateInfo pool_info{vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                                  instance->GetQueueFamilyIndex()};
        auto [pool_result, pool] = device.createCommandPool(pool_info);
        ASSERT_EQ(pool_result, vk::Result::eSuccess);
        // Stored only after success, so that TearDown finds a null handle when no pool was made.
        command_pool = pool;
    }

    void TearDown() override {
        // SetUp stopped before the instance existed, so there is nothing to release or count.
        if (!instance) {
            return;
        }
        if (command_pool) {
            device.destroyCommandPool(command_pool);
        }
        const Vulkan::AllocatorStatistics statistics = allocator->GetStatistics();
        // The counts are read while the allocator still exists. This is what obliges each test to
        // free all it created.
        EXPECT_EQ(statistics.total.allocation_count, 0u) << "allocations left behind";
        EXPECT_EQ(statistics.total.dedicated_count, 0u);
        EXPECT_EQ(statistics.total.allocation_bytes, 0u);
        // The messenger goes before its instance does, and before the messages are taken, so none
        // can arrive after the check.
        validation.Remove(instance->GetInstance());
        const auto messages = validation.Take();
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(messages.empty()) << messages.size() << " validation messages, the first:\n"
                                      << messages.front();
    }

    TestBuffer MakeBuffer(uint64_t size, const AllocationCreateInfo& create_info,
                          vk::BufferUsageFlags usage = buffer_usage) {
        TestBuffer made{.size = size};
        const vk::BufferCreateInfo buffer_info{{}, size, usage, vk::SharingMode::eExclusive};
        const vk::Result result = allocator->CreateBuffer(buffer_info, create_info, &made.buffer,
                                                          &made.allocation, &made.info);
        // An ASSERT cannot be used in a function that returns a value. On failure the caller gets
        // a TestBuffer anyway and has to test its allocation before using the mapping.
        EXPECT_EQ(result, vk::Result::eSuccess) << "buffer of " << size << " bytes";
        return made;
    }

    void FreeBuffer(TestBuffer& b) {
        allocator->Free(b.buffer, b.allocation);
        // Clears the handles of this one object. Other copies of the TestBuffer still hold the old
        // ones and must not be freed again.
        b = {};
    }

    // Records commands into a one-time command buffer, submits it and waits for it.
    template <typename Record>
    void Submit(Record&& record) {
        const vk::CommandBufferAllocateInfo info{command_pool, vk::CommandBufferLevel::ePrimary, 1};
        auto [result, buffers] = device.allocateCommandBuffers(info);
        // The fatal checks in here leave only Submit; the calling test continues after them.
        ASSERT_EQ(result, vk::Result::eSuccess);
        const vk::CommandBuffer cmd = buffers[0];
        ASSERT_EQ(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}), vk::Result::eSuccess);
        record(cmd);
        ASSERT_EQ(cmd.end(), vk::Result::eSuccess);
        const vk::SubmitInfo submit{0, nullptr, nullptr, 1, &cmd};
        ASSERT_EQ(instance->GetGraphicsQueue().submit(submit), vk::Result::eSuccess);
        // Once the queue is idle the GPU no longer uses the command buffer or the resources it
        // names. That is why the command buffer can be freed below, and why callers may read
        // results and free buffers as soon as Submit returns.
        ASSERT_EQ(instance->GetGraphicsQueue().waitIdle(), vk::Result::eSuccess);
        device.freeCommandBuffers(command_pool, cmd);
    }

    // Declared first and so destroyed last, after the members that hold handles obtained from it.
    std::unique_ptr<Vulkan::Instance> instance;
    Vulkan::MemoryAllocator* allocator = nullptr;
    vk::Device device;
    VulkanTest::ValidationMessages validation;
    vk::CommandPool command_pool;
};

// Every size, written through its mapping by the CPU, copied by the GPU into a readback buffer and
// read there: all buffers are live at once, so overlapping memory would show as wrong bytes.
TEST_F(MemoryAllocatorTest, BuffersOfManySizesMapWriteAndReadBack) {
    struct Placement {
        const char* name;
        AllocationCreateInfo info;
    };
    const Placement placements[] = {
        {"device local", device_local},
        {"upload", upload},
        {"download", download},
        {"stream cached", stream_cached},
        {"dedicated upload", {upload.flags | AllocationFlags::DedicatedMemory, upload.usage, {}, upload.preferred_flags}},
    };
    // Sizes below, at and just past round boundaries. Five placements by eight sizes give 40
    // sources and as many readback buffers.
    const uint64_t sizes[] = {1, 3, 64, 255, 4096, 65537, 1 * MiB, 3 * MiB + 5};
    std::vector<TestBuffer> sources;
    std::vector<TestBuffer> readbacks;
    std::vector<uint8_t*> pointers;
    uint32_t tag = 0;
    for (const Placement& placement : placements) {
        for (const uint64_t size : sizes) {
            TestBuffer b = MakeBuffer(size, placement.info);
            // Must stop the test here, as the lines below use the allocation and its mapping.
            ASSERT_TRUE(b.allocation) << placement.name << " " << size;
            EXPECT_GE(b.info.size, size);
            const vk::MemoryRequirements requirements = device.getBufferMemoryRequirements(b.buffer);
            EXPECT_EQ(b.info.offset % requirements.alignment, 0u);
            uint8_t* data = nullptr;
            // Placements with the Mapped flag deliver a pointer with the buffer. The plain
            // device-local one must not, and is mapped by hand, which works because its memory on
            // this driver is host-visible too.
            if (HasFlag(placement.info.flags, AllocationFlags::Mapped)) {
                ASSERT_NE(b.info.mapped_data, nullptr) << placement.name;
                data = static_cast<uint8_t*>(b.info.mapped_data);
            } else {
                EXPECT_EQ(b.info.mapped_data, nullptr);
                void* mapped = nullptr;
                // This Map stays open during the GPU copy and is matched by the Unmap at the end
                // of the test.
                ASSERT_EQ(allocator->Map(b.allocation, &mapped), vk::Result::eSuccess);
                data = static_cast<uint8_t*>(mapped);
            }
            for (uint64_t i = 0; i < size; ++i) {
                data[i] = PatternByte(tag, i);
            }
            // Coherent memory is only preferred, so the writes are flushed for the case that the
            // chosen type lacks it.
            EXPECT_EQ(allocator->Flush(b.allocation, 0, VK_WHOLE_SIZE), vk::Result::eSuccess);
            // Kept separately because info.mapped_data remains null for a buffer mapped by hand.
            pointers.push_back(data);
            sources.push_back(b);
            // The tag grows by one with each pair, so the tag is also the index into sources,
            // readbacks and pointers.
            readbacks.push_back(MakeBuffer(size, download));
            ++tag;
        }
    }
    // The CPU view first: every buffer still holds its own bytes.
    for (uint32_t t = 0; t < sources.size(); ++t) {
        EXPECT_EQ(allocator->Invalidate(sources[t].allocation, 0, VK_WHOLE_SIZE), vk::Result::eSuccess);
        for (uint64_t i = 0; i < sources[t].size; ++i) {
            ASSERT_EQ(pointers[t][i], PatternByte(t, i)) << "buffer " << t << " byte " << i;
        }
    }
    // The sources need no barrier of their own before the copy, since a queue submission makes
    // earlier host writes visible to the device.
    Submit([&](vk::CommandBuffer cmd) {
        for (uint32_t t = 0; t < sources.size(); ++t) {
            cmd.copyBuffer(sources[t].buffer, readbacks[t].buffer, vk::BufferCopy{0, 0, sources[t].size});
        }
        // Waiting for the queue does not by itself make the copied bytes visible to the CPU; this
        // barrier from transfer writes to host reads does.
        const vk::MemoryBarrier to_host{vk::AccessFlagBits::eTransferWrite, vk::AccessFlagBits::eHostRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost, {},
                            to_host, {}, {});
    });
    for (uint32_t t = 0; t < readbacks.size(); ++t) {
        EXPECT_EQ(allocator->Invalidate(readbacks[t].allocation, 0, VK_WHOLE_SIZE), vk::Result::eSuccess);
        const auto* read = static_cast<const uint8_t*>(readbacks[t].info.mapped_data);
        for (uint64_t i = 0; i < readbacks[t].size; ++i) {
            ASSERT_EQ(read[i], PatternByte(t, i)) << "copy of buffer " << t << " byte " << i;
        }
    }
    for (uint32_t t = 0; t < sources.size(); ++t) {
        // A null pointer marks the buffers that were mapped by hand. It has to be looked at before
        // FreeBuffer clears the struct.
        if (!sources[t].info.mapped_data) {
            allocator->Unmap(sources[t].allocation);
        }
        FreeBuffer(sources[t]);
        FreeBuffer(readbacks[t]);
    }
}

// Buffers come and go at random; the ranges of live ones never overlap in their device memory.
TEST_F(MemoryAllocatorTest, LiveSubAllocationsNeverOverlap) {
    std::mt19937 rng{20261218};
    struct Live {
        TestBuffer buffer;
        uint32_t tag;
    };
    std::vector<Live> live;
    uint32_t next_tag = 0;
    // Compares half-open ranges within the same device memory, using the allocated sizes. Ranges
    // that touch do not overlap: with one at 0 of 256 bytes and another at 256, the test 256 < 256
    // fails.
    const auto overlaps = [&](const TestBuffer& b) {
        for (const Live& other : live) {
            const AllocationInfo& o = other.buffer.info;
            if (o.device_memory == b.info.device_memory && b.info.offset < o.offset + o.size &&
                o.offset < b.info.offset + b.info.size) {
                return true;
            }
        }
        return false;
    };
    // Looks at the first and last word only, the places a neighbour on either side would hit
    // first. The last holds the complement, so the two ends cannot be mistaken for each other.
    const auto check_tags = [&]() {
        for (const Live& l : live) {
            const auto* data = static_cast<const uint32_t*>(l.buffer.info.mapped_data);
            ASSERT_EQ(data[0], l.tag);
            ASSERT_EQ(data[(l.buffer.size / 4) - 1], ~l.tag);
        }
    };
    for (int step = 0; step < 3000; ++step) {
        if (live.empty() || rng() % 100 < 65) {
            // Most buffers have 8 to 2052 bytes, about one in sixteen up to 262148. The minimum of
            // two words keeps the tag and its complement in separate places.
            const uint64_t size = 4 * (2 + rng() % (rng() % 16 == 0 ? 65536 : 512)); // two words at least
            // Alternating between two placements mixes requests that may be ranked to different
            // memory types.
            TestBuffer b = MakeBuffer(size, step % 3 == 0 ? download : upload);
            ASSERT_TRUE(b.allocation);
            // Checked before the new buffer joins the list, or it would be found to overlap
            // itself.
            ASSERT_FALSE(overlaps(b)) << "buffer of " << size << " bytes at " << b.info.offset;
            auto* data = static_cast<uint32_t*>(b.info.mapped_data);
            data[0] = next_tag;
            data[(size / 4) - 1] = ~next_tag;
            live.push_back({b, next_tag++});
        } else {
            const std::size_t victim = rng() % live.size();
            FreeBuffer(live[victim].buffer);
            // The last entry fills the hole, which avoids shifting the others. If the victim is
            // the last one, it is assigned to itself and then dropped.
            live[victim] = live.back();
            live.pop_back();
        }
        if (step % 500 == 0) {
            check_tags();
        }
    }
    check_tags();
    const Vulkan::AllocatorStatistics statistics = allocator->GetStatistics();
    EXPECT_EQ(statistics.total.allocation_count, live.size());
    // The largest request is about 256 KiB, far below the size at which a buffer gets memory of
    // its own.
    EXPECT_EQ(statistics.total.dedicated_count, 0u) << "small buffers share blocks";
    for (Live& l : live) {
        FreeBuffer(l.buffer);
    }
}

// Threads creating and freeing buffers at once each keep their own bytes, and the counts end at
// zero.
TEST_F(MemoryAllocatorTest, ThreadsCreateAndFreeAtOnce) {
    constexpr uint32_t thread_count = 4;
    std::vector<std::thread> threads;
    // One string per thread, created before the threads start. Each thread writes only its own
    // element, so no lock is needed, and the expectations on them wait until after the joins.
    std::vector<std::string> failures(thread_count);
    for (uint32_t t = 0; t < thread_count; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // vectors outside are shared by reference.
        threads.emplace_back([&, t] {
            std::mt19937 rng{t + 1};
            std::vector<std::pair<TestBuffer, uint32_t>> own;
            const vk::BufferCreateInfo base{{}, 0, buffer_usage, vk::SharingMode::eExclusive};
            for (uint32_t step = 0; step < 600 && failures[t].empty(); ++step) {
                if (own.empty() || rng() % 100 < 60) {
                    // A multiple of 8 from 8 to 4096 bytes, so dividing by 4 gives the exact
                    // number of words.
                    TestBuffer b{.size = 8 + 8 * (rng() % 512)};
                    vk::BufferCreateInfo info = base;
                    info.size = b.size;
                    if (allocator->CreateBuffer(info, upload, &b.buffer, &b.allocation, &b.info) !=
                        vk::Result::eSuccess) {
                        failures[t] = "creation failed";
                        // Leaves the loop only; the buffers made so far are still freed below.
                        break;
                    }
                    // The thread number fills the top byte and the step, below 600, fits in the
                    // rest, so no two buffers share a tag. Thread 2 at step 5 writes 0x02000005.
                    const uint32_t tag = (t << 24) | step;
                    std::fill_n(static_cast<uint32_t*>(b.info.mapped_data), b.size / 4, tag);
                    own.emplace_back(b, tag);
                } else {
                    const std::size_t victim = rng() % own.size();
                    // These names refer to the vector's element, so the buffer must be checked and
                    // freed before the element is overwritten below.
                    const auto& [b, tag] = own[victim];
                    const auto* words = static_cast<const uint32_t*>(b.info.mapped_data);
                    // Counts the whole buffer, so a single foreign word is enough to fail.
                    // std::count returns a signed number, hence the cast.
                    if (std::count(words, words + b.size / 4, tag) != static_cast<long>(b.size / 4)) {
                        failures[t] = "a buffer's words were overwritten";
                    }
                    allocator->Free(b.buffer, b.allocation);
                    own[victim] = own.back();
                    own.pop_back();
                }
            }
            // Runs after a failure too, so that TearDown reports the real cause and not leftover
            // allocations as well.
            for (auto& [b, tag] : own) {
                allocator->Free(b.buffer, b.allocation);
            }
        });
    }
    // All threads must have ended before their strings are read and before the fixture counts what
    // is left.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (uint32_t t = 0; t < thread_count; ++t) {
        EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t];
    }
}

struct ImageCase {
    vk::Format format;
    // Must agree with the format, as it alone determines how large the staging and readback
    // buffers are.
    uint32_t texel_bytes;
    uint32_t width, height, layers;
};

// Images get memory of their own; data uploaded into them comes back unchanged.
TEST_F(MemoryAllocatorTest, ImagesOfManySizesRoundTripThroughTheGpu) {
    // From a single texel to 2048 x 2048 texels, which is 16 MiB. 333 x 77 with one byte per texel
    // gives rows of odd length, and the case with four layers takes 1024 * 512 * 4 * 4 bytes, 8
    // MiB.
    const ImageCase cases[] = {
        {vk::Format::eR8G8B8A8Unorm, 4, 1, 1, 1},     {vk::Format::eR8G8B8A8Unorm, 4, 17, 5, 1},
        {vk::Format::eR8Unorm, 1, 333, 77, 1},        {vk::Format::eR32G32B32A32Sfloat, 16, 256, 256, 1},
        {vk::Format::eR16G16Sfloat, 4, 1024, 512, 4}, {vk::Format::eR8G8B8A8Unorm, 4, 2048, 2048, 1},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(vk::to_string(c.format) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + "x" + std::to_string(c.layers));
        // The first factor is widened so that the whole product is computed in 64 bits.
        const uint64_t bytes = uint64_t{c.width} * c.height * c.layers * c.texel_bytes;
        TestBuffer staging = MakeBuffer(bytes, upload);
        TestBuffer readback = MakeBuffer(bytes, download);
        auto* up = static_cast<uint8_t*>(staging.info.mapped_data);
        for (uint64_t i = 0; i < bytes; ++i) {
            up[i] = PatternByte(c.width, i);
        }
        vk::ImageCreateInfo image_info{};
        image_info.imageType = vk::ImageType::e2D;
        image_info.format = c.format;
        image_info.extent = vk::Extent3D{c.width, c.height, 1};
        image_info.mipLevels = 1;
        image_info.arrayLayers = c.layers;
        image_info.samples = vk::SampleCountFlagBits::e1;
        image_info.tiling = vk::ImageTiling::eOptimal;
        image_info.usage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                           vk::ImageUsageFlagBits::eSampled;
        image_info.initialLayout = vk::ImageLayout::eUndefined;
        vk::Image image;
        Allocation* allocation = nullptr;
        AllocationInfo info;
        ASSERT_EQ(allocator->CreateImage(image_info, device_local, &image, &allocation, &info),
                  vk::Result::eSuccess);
        // An image with memory of its own starts at its beginning.
        EXPECT_EQ(info.offset, 0u);
        EXPECT_GE(info.size, bytes);
        // Only this image counts: both buffers are small enough for shared blocks, and the
        // previous round has freed its image.
        EXPECT_EQ(allocator->GetStatistics().total.dedicated_count, 1u);
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, c.layers};
        // Row length and image height of zero mean tightly packed data, with the layers one after
        // another, which is what the byte count above assumes. The same region serves both
        // directions.
        const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, c.layers},
                                       {0, 0, 0}, image_info.extent};
        Submit([&](vk::CommandBuffer cmd) {
            // A new image has no contents worth keeping, so the transition starts from the
            // undefined layout and waits for no earlier access.
            const vk::ImageMemoryBarrier to_dst{{}, vk::AccessFlagBits::eTransferWrite,
                                                vk::ImageLayout::eUndefined,
                                                vk::ImageLayout::eTransferDstOptimal,
                                                VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                                image, range};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                                vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_dst);
            cmd.copyBufferToImage(staging.buffer, image, vk::ImageLayout::eTransferDstOptimal, copy);
            // Makes the upload finish before the read-back starts, and changes the layout to the
            // one the second copy names. Without it the two copies could overlap in time.
            const vk::ImageMemoryBarrier to_src{vk::AccessFlagBits::eTransferWrite,
                                                vk::AccessFlagBits::eTransferRead,
                                                vk::ImageLayout::eTransferDstOptimal,
                                                vk::ImageLayout::eTransferSrcOptimal,
                                                VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                                image, range};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_src);
            cmd.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, readback.buffer, copy);
            // Hands the copied bytes over to the CPU, which compares them once Submit has
            // returned.
            const vk::MemoryBarrier to_host{vk::AccessFlagBits::eTransferWrite,
                                            vk::AccessFlagBits::eHostRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
        });
        const auto* down = static_cast<const uint8_t*>(readback.info.mapped_data);
        // The staging buffer still holds the uploaded bytes and serves as the expected data.
        EXPECT_EQ(std::memcmp(up, down, bytes), 0);
        allocator->Free(image, allocation);
        FreeBuffer(staging);
        FreeBuffer(readback);
    }
}

// A compute shader writes through the device address of buffers that asked for one, whether they
// share a block or have memory of their own.
TEST_F(MemoryAllocatorTest, DeviceAddressesReachTheBuffers) {
    const vk::ShaderModuleCreateInfo module_info{{}, sizeof(write_through_address_spirv),
                                                 write_through_address_spirv};
    auto [module_result, module] = device.createShaderModule(module_info);
    ASSERT_EQ(module_result, vk::Result::eSuccess);
    // 16 bytes: an 8-byte address followed by two 4-byte numbers, matching the struct pushed below
    // without padding.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0, 16};
    auto [layout_result, layout] = device.createPipelineLayout({{}, 0, nullptr, 1, &push_range});
    ASSERT_EQ(layout_result, vk::Result::eSuccess);
    const vk::ComputePipelineCreateInfo pipeline_info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout};
    auto [pipeline_result, pipeline] = device.createComputePipeline({}, pipeline_info);
    ASSERT_EQ(pipeline_result, vk::Result::eSuccess);

    constexpr uint32_t words = 256;
    std::vector<TestBuffer> buffers;
    buffers.push_back(MakeBuffer(words * 4, download));
    buffers.push_back(MakeBuffer(words * 4, download));
    // Asks for dedicated memory, so its address comes from another memory object than that of the
    // two before it.
    buffers.push_back(MakeBuffer(words * 4, {download.flags | AllocationFlags::DedicatedMemory,
                                             download.usage, {}, download.preferred_flags}));
    std::vector<vk::DeviceAddress> addresses;
    for (const TestBuffer& b : buffers) {
        const vk::DeviceAddress address = device.getBufferAddress({b.buffer});
        ASSERT_NE(address, 0u);
        for (const vk::DeviceAddress other : addresses) {
            // Two ranges are apart if either one ends at or before the start of the other. The
            // dispatches below rely on it, as they write without barriers in between.
            EXPECT_TRUE(address + words * 4 <= other || other + words * 4 <= address)
                << "address ranges overlap";
        }
        addresses.push_back(address);
        // Zeroed so that old contents cannot pass for the shader's output; the expected values
        // start at 1000.
        std::memset(b.info.mapped_data, 0, words * 4);
    }
    EXPECT_EQ(buffers[0].info.device_memory, buffers[1].info.device_memory) << "small buffers share a block";
    Submit([&](vk::CommandBuffer cmd) {
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        for (uint32_t i = 0; i < buffers.size(); ++i) {
            // Pushed anew for each buffer. The values are recorded into the command buffer by
            // pushConstants, so the struct may go out of scope before the submission.
            struct {
                vk::DeviceAddress address;
                uint32_t count;
                uint32_t seed;
            } push{addresses[i], words, 1000u * (i + 1)};
            cmd.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
            // 256 / 64 gives four workgroups, and together they have to write all 256 words.
            cmd.dispatch(words / 64, 1, 1);
        }
        // Shader writes need their own barrier to the host stage before the mapped memory is read.
        const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite, vk::AccessFlagBits::eHostRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader, vk::PipelineStageFlagBits::eHost,
                            {}, to_host, {}, {});
    });
    for (uint32_t i = 0; i < buffers.size(); ++i) {
        const auto* read = static_cast<const uint32_t*>(buffers[i].info.mapped_data);
        for (uint32_t w = 0; w < words; ++w) {
            // The seed of the buffer plus the word's index: word 5 of the second buffer must be
            // 2005. A write through the wrong address would show another buffer's thousands or a
            // zero.
            ASSERT_EQ(read[w], 1000u * (i + 1) + w) << "buffer " << i << " word " << w;
        }
        FreeBuffer(buffers[i]);
    }
    // Submit has waited for the queue, so the pipeline is no longer in use.
    device.destroyPipeline(pipeline);
    device.destroyPipelineLayout(layout);
    device.destroyShaderModule(module);
}

// The counts follow every creation and free, per type, per heap and in total, and the instance's
// usage figure is the allocator's own when the device reports no budget.
TEST_F(MemoryAllocatorTest, StatisticsMatchTheLiveAllocations) {
    std::vector<TestBuffer> live;
    // Recomputes the expected figures from the live list each time, then returns the statistics so
    // the caller can check block counts. It uses EXPECT throughout because it returns a value.
    const auto expect_matches = [&](const char* when) -> Vulkan::AllocatorStatistics {
        SCOPED_TRACE(when);
        const Vulkan::AllocatorStatistics statistics = allocator->GetStatistics();
        uint64_t bytes = 0;
        uint32_t dedicated = 0;
        for (const TestBuffer& b : live) {
            bytes += b.info.size;
            // Counts buffers above 128 MiB, half of a 256 MiB block. Of the sizes used here only
            // the one of 200 MiB qualifies.
            dedicated += b.info.offset == 0 && b.size > 128 * MiB ? 1 : 0;
        }
        EXPECT_EQ(statistics.total.allocation_count, live.size());
        EXPECT_EQ(statistics.total.allocation_bytes, bytes);
        EXPECT_EQ(statistics.total.dedicated_count, dedicated);
        // Blocks also contain unused room, so their bytes may exceed those of the allocations.
        EXPECT_GE(statistics.total.block_bytes, bytes);
        // The sums over the heaps must give the totals, which shows a count that was booked on one
        // side only.
        Vulkan::MemoryStatistics heap_sum{};
        const auto& memory = allocator->GetMemoryProperties();
        for (uint32_t heap = 0; heap < memory.memoryHeapCount; ++heap) {
            heap_sum.block_bytes += statistics.memory_heap[heap].block_bytes;
            heap_sum.allocation_count += statistics.memory_heap[heap].allocation_count;
            EXPECT_EQ(allocator->AllocatedHeapBytes(heap), statistics.memory_heap[heap].block_bytes);
        }
        EXPECT_EQ(heap_sum.block_bytes, statistics.total.block_bytes);
        EXPECT_EQ(heap_sum.allocation_count, statistics.total.allocation_count);
        const std::vector<Vulkan::HeapBudget> budgets = allocator->GetHeapBudgets();
        EXPECT_EQ(budgets.size(), memory.memoryHeapCount);
        for (uint32_t heap = 0; heap < budgets.size(); ++heap) {
            EXPECT_EQ(budgets[heap].usage, statistics.memory_heap[heap].block_bytes);
            // The budget is four fifths of the heap. The division comes first, so the expected
            // value is rounded in that order.
            EXPECT_EQ(budgets[heap].budget, memory.memoryHeaps[heap].size / 5 * 4);
        }
        // Only without a reported budget is the instance's figure made up of the allocator's own
        // counts, and then over the instance's valid heaps alone.
        if (!instance->IsMemoryBudgetSupported()) {
            uint64_t counted = 0;
            for (const uint32_t heap : instance->GetValidHeaps()) {
                counted += statistics.memory_heap[heap].block_bytes;
            }
            EXPECT_EQ(instance->GetDeviceMemoryUsage(), counted);
        }
        return statistics;
    };
    const Vulkan::AllocatorStatistics empty = expect_matches("before any allocation");
    EXPECT_EQ(empty.total.block_count, 0u);
    // The literals share one type because the initializer list needs a single element type.
    for (const uint64_t size : {256ull, 1000ull, 4096ull, 100'000ull}) {
        live.push_back(MakeBuffer(size, upload));
    }
    const Vulkan::AllocatorStatistics small = expect_matches("after small buffers");
    EXPECT_EQ(small.total.block_count, 1u) << "small buffers share one block";
    live.push_back(MakeBuffer(200 * MiB, device_local));
    const Vulkan::AllocatorStatistics large = expect_matches("after a large buffer");
    EXPECT_EQ(large.total.block_count, 2u);
    // The large buffer has its own memory, so the block bytes grow by exactly its allocated size
    // and no spare room.
    EXPECT_EQ(large.total.block_bytes, small.total.block_bytes + live.back().info.size);
    while (!live.empty()) {
        // The newest goes first: the large buffer's memory disappears at once, then the small ones
        // leave the shared block one by one.
        FreeBuffer(live.back());
        live.pop_back();
        expect_matches("after a free");
    }
    // One empty block stays for the next small buffer.
    EXPECT_LE(allocator->GetStatistics().total.block_count, 1u);
}

// Refusals leave nothing behind: over the budget, or no memory type with the required flags.
TEST_F(MemoryAllocatorTest, RefusalsLeaveNothingBehind) {
    const auto& memory = allocator->GetMemoryProperties();
    const uint64_t heap_size = memory.memoryHeaps[memory.memoryTypes[0].heapIndex].size;
    // One MiB over the budget is enough to be refused. The cap at the device's largest buffer size
    // keeps the creation itself valid, as the validation layer would report a larger one.
    const uint64_t over_budget = std::min<uint64_t>(heap_size / 5 * 4 + MiB,
                                                    instance->GetVk13Properties().maxBufferSize);
    // If the cap brought the size down to the budget, the refusal below would no longer be due to
    // it.
    ASSERT_GT(over_budget, heap_size / 5 * 4) << "the device's largest buffer fits in the budget";
    const vk::BufferCreateInfo huge{{}, over_budget, buffer_usage, vk::SharingMode::eExclusive};
    vk::Buffer buffer;
    Allocation* allocation = nullptr;
    // A null pointer for the info is accepted, as the caller does not have to want it.
    EXPECT_EQ(allocator->CreateBuffer(huge, device_local, &buffer, &allocation, nullptr),
              vk::Result::eErrorOutOfDeviceMemory);
    // A refused creation must leave both results null, so a caller cannot use or free something
    // half made.
    EXPECT_FALSE(buffer);
    EXPECT_EQ(allocation, nullptr);

    AllocationCreateInfo lazy = device_local;
    // Both flags are required at once, and no memory type is expected to have the pair. The error
    // differs from the one for exhausted memory, so callers can tell the two cases apart.
    lazy.required_flags = vk::MemoryPropertyFlagBits::eLazilyAllocated | vk::MemoryPropertyFlagBits::eProtected;
    const vk::BufferCreateInfo small{{}, 256, buffer_usage, vk::SharingMode::eExclusive};
    EXPECT_EQ(allocator->CreateBuffer(small, lazy, &buffer, &allocation, nullptr),
              vk::Result::eErrorFeatureNotPresent);
    EXPECT_FALSE(buffer);
    // TearDown checks allocations but not blocks, so a block that was made and then left behind by
    // a refusal would show only here.
    EXPECT_EQ(allocator->GetStatistics().total.block_count, 0u);
}

// Map is counted: buffers of one block share its mapping, and a free with a mapping outstanding
// still releases everything.
TEST_F(MemoryAllocatorTest, MappingsAreCountedPerBlock) {
    TestBuffer persistent = MakeBuffer(4096, upload);
    TestBuffer plain = MakeBuffer(4096, device_local);
    // The pointer arithmetic below has a meaning only if both buffers are in the same device
    // memory, hence a fatal check.
    ASSERT_EQ(persistent.info.device_memory, plain.info.device_memory);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(allocator->Map(plain.allocation, &first), vk::Result::eSuccess);
    // Vulkan forbids mapping memory that is already mapped, so a second Map has to hand out the
    // existing pointer.
    ASSERT_EQ(allocator->Map(plain.allocation, &second), vk::Result::eSuccess);
    EXPECT_EQ(first, second);
    const auto distance = static_cast<uint8_t*>(first) - static_cast<uint8_t*>(persistent.info.mapped_data);
    // One mapping covers the block, so the pointers lie as far apart as the offsets. The casts to
    // signed types allow for either buffer coming first.
    EXPECT_EQ(distance, static_cast<std::ptrdiff_t>(plain.info.offset) -
                            static_cast<std::ptrdiff_t>(persistent.info.offset));
    // Two Maps were made and one is given back, so the pointer must remain usable for the write
    // that follows.
    allocator->Unmap(plain.allocation);
    static_cast<uint8_t*>(first)[10] = 42; // still mapped once
    FreeBuffer(plain);                      // with one Map outstanding
    static_cast<uint8_t*>(persistent.info.mapped_data)[0] = 7; // the block's mapping stays
    // Freeing the neighbour with its mapping open must neither unmap the block nor move it while
    // this buffer depends on it.
    EXPECT_EQ(allocator->GetAllocationInfo(persistent.allocation).mapped_data, persistent.info.mapped_data);
    FreeBuffer(persistent);
}

} // namespace
