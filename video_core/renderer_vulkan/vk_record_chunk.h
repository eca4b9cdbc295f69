// Record chunks: fixed 128 KiB blocks in which the producer constructs commands in place, linked in
// recording order, for the recorder thread to replay into the open command buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

struct alignas(64) RecordChunk {
    static constexpr u64 STORAGE_SIZE = 0x20000;

    class CommandBase {
    public:
        virtual ~CommandBase() = default;
        // Commands receive the command buffer as an argument; they must never capture it, because
        // the scheduler replaces it at every submission.
        virtual void Execute(vk::CommandBuffer cmdbuf) = 0;

        CommandBase* next = nullptr;
    };

    template <typename F>
    class alignas(std::max<std::size_t>(8, alignof(F))) TypedCommand final : public CommandBase {
    public:
        template <typename G>
        explicit TypedCommand(G&& func_) : func{std::forward<G>(func_)} {}
        ~TypedCommand() override = default;

        TypedCommand(const TypedCommand&) = delete;
        TypedCommand& operator=(const TypedCommand&) = delete;

        void Execute(vk::CommandBuffer cmdbuf) override {
            func(cmdbuf);
        }

    private:
        F func;
    };

    static u64 AlignUp(u64 value, u64 alignment) {
        return (value + alignment - 1) & ~(alignment - 1);
    }

    bool Empty() const {
        return first == nullptr;
    }

    // Constructs the command at the next aligned place, or returns false when it does not fit.
    template <typename F>
    bool TryAppend(F&& func, u64& end_out) {
        using Command = TypedCommand<std::remove_cvref_t<F>>;
        // A command larger than a whole chunk never fits.
        if constexpr (sizeof(Command) > STORAGE_SIZE) {
            return false;
        } else {
            const u64 offset = AlignUp(used, alignof(Command));
            const u64 end = offset + sizeof(Command);
            if (end > STORAGE_SIZE) {
                return false;
            }
            Command* command = new (storage + offset) Command{std::forward<F>(func)};
            if (last) {
                last->next = command;
            } else {
                first = command;
            }
            last = command;
            used = end;
            end_out = end;
            return true;
        }
    }

    // Runs every command in order and destroys it in place; the chunk is empty afterwards.
    void ExecuteAll(vk::CommandBuffer cmdbuf) {
        for (CommandBase* command = first; command != nullptr;) {
            CommandBase* const next = command->next;
            command->Execute(cmdbuf);
            command->~CommandBase();
            command = next;
        }
        Reset();
    }

    // Destroys the commands without running them.
    void Discard() {
        for (CommandBase* command = first; command != nullptr;) {
            CommandBase* const next = command->next;
            command->~CommandBase();
            command = next;
        }
        Reset();
    }

    void Reset() {
        used = 0;
        first = nullptr;
        last = nullptr;
    }

    alignas(64) u8 storage[STORAGE_SIZE];
    u64 used = 0;
    CommandBase* first = nullptr;
    CommandBase* last = nullptr;
};

} // namespace Vulkan
