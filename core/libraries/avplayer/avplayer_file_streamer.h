// The game's own file access as the demultiplexer's I/O: reads and seeks of a custom I/O context are
// served by the file callbacks of the game's file-replacement record.
#pragma once

#include <string_view>

#include "common/types.h"
#include "core/libraries/avplayer/avplayer.h"

struct AVIOContext;

namespace Libraries::AvPlayer {

class IDataStreamer {
public:
    virtual ~IDataStreamer() = default;

    // Opens the movie; false when it cannot be read.
    virtual bool Init(std::string_view path) = 0;
    // Back to the start of the movie.
    virtual void Reset() = 0;
    // The I/O context for the demultiplexer; null until Init succeeded.
    virtual AVIOContext* GetContext() = 0;
};

class AvPlayerFileStreamer : public IDataStreamer {
public:
    explicit AvPlayerFileStreamer(const AvPlayerFileReplacement& file_replacement);
    ~AvPlayerFileStreamer() override;
    AvPlayerFileStreamer(const AvPlayerFileStreamer&) = delete;
    AvPlayerFileStreamer& operator=(const AvPlayerFileStreamer&) = delete;

    // True when the game's open returned 0 or more.
    bool Init(std::string_view path) override;
    void Reset() override;
    AVIOContext* GetContext() override {
        return avio_context;
    }

    // The read and seek callbacks of the I/O context; `opaque` is the streamer.
    static int ReadPacket(void* opaque, u8* buffer, int size);
    static s64 Seek(void* opaque, s64 offset, int whence);

private:
    AvPlayerFileReplacement file_replacement;
    s32 fd = -1;
    u64 position = 0;
    u64 file_size = 0;
    AVIOContext* avio_context = nullptr;
};

} // namespace Libraries::AvPlayer
