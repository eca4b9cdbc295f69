// The demo game run as a player runs it: its app0 tree with the intro movie in a folder of the
// test's own, the save data in a user folder beside it, and its sound through SDL's disk driver
// into a file the test reads. The fixture its tests share.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/guest_frame_test.h"

namespace orvex::test {

class DemoGame : public GuestFrameTest {
protected:
    void SetUp() override {
        GuestFrameTest::SetUp();
        options.timeout_seconds = 1000;
        options.env["SDL_AUDIODRIVER"] = "disk";
        options.env["SDL_DISKAUDIOFILE"] = audio.string();
        // The game's port alone writes the audio file: the overlay's sounds would open a second
        // device onto it.
        options.env["ORVEX_MENU_SOUNDS"] = "0";
        // The presenter's sharpening is compute the software driver spends most of a frame on:
        // without it the game runs at many times the frame rate, which the replay's path needs.
        options.env["ORVEX_RCAS"] = "0";
        options.on_output = [this](const std::string& out) {
            if (out.find("Demo: intro ") != std::string::npos) intro_over = true;
        };
        for (const char* name : {"message.txt", "intro.mp4"}) {
            std::filesystem::copy_file(std::filesystem::path{ORVEX_DEMO_APP0} / name,
                                       std::filesystem::path{app.path()} / name);
        }
        app.Write("frames.txt", "2\n");
    }

    // Starts the game on the test's app0 and user folders.
    void StartGame() {
        Start("demo", {"--app0", app.path(), "--user", user.string()});
    }

    // Runs the game to its end; with `dump_intro`, dumping a frame whenever the last dump was
    // taken until the intro is over.
    void Play(bool dump_intro) {
        intro_over = false;
        if (dump_intro) std::ofstream{trigger} << "";
        StartGame();
        if (dump_intro) {
            WaitFor(900, [&] {
                if (!intro_over && !std::filesystem::exists(trigger)) std::ofstream{trigger} << "";
                return intro_over.load();
            });
        }
        game.join();
    }

    const TempDir app;
    const std::filesystem::path user = std::filesystem::path{dir.path()} / "user";
    const std::filesystem::path audio = std::filesystem::path{dir.path()} / "audio.raw";
    std::atomic<bool> intro_over{false};
};

} // namespace orvex::test
