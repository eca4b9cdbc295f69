// Writes the demo's intro movie: 2 s of 640x360 H.264 at 30 pictures a second showing eight
// vertical colour bars that move one bar to the left each second, with a 440 Hz tone in 48 kHz
// stereo AAC.
//   orvex-demo-intro <output.mp4>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "tests/support/movie_file.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 360;
constexpr int FPS = 30;
constexpr int BARS = 8;

struct Rgb {
    double r, g, b;
};
// White, yellow, cyan, green, magenta, red, blue, black.
constexpr Rgb BAR_COLOURS[BARS] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                   {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};

std::uint8_t Byte(double value) {
    return static_cast<std::uint8_t>(std::lround(value));
}

// Video-range BT.601, as the demo's shader reads it back.
void PaintBars(int index, const orvex::movie::PicturePlanes& picture) {
    const int first = index / FPS;
    const int bar_width = picture.width / BARS;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const Rgb& c = BAR_COLOURS[(x / bar_width + first) % BARS];
            picture.planes[0][y * picture.strides[0] + x] = Byte(16 + 65.481 * c.r + 128.553 * c.g + 24.966 * c.b);
            if (x % 2 == 0 && y % 2 == 0) {
                picture.planes[1][y / 2 * picture.strides[1] + x / 2] =
                    Byte(128 - 37.797 * c.r - 74.203 * c.g + 112.0 * c.b);
                picture.planes[2][y / 2 * picture.strides[2] + x / 2] =
                    Byte(128 + 112.0 * c.r - 93.786 * c.g - 18.214 * c.b);
            }
        }
    }
}

double Tone(int /*channel*/, double seconds) {
    return 0.4 * std::sin(2 * M_PI * 440.0 * seconds);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s output.mp4\n", argv[0]);
        return 2;
    }
    orvex::movie::MovieSpec spec;
    spec.frames = 2 * FPS;
    spec.fps = FPS;
    orvex::movie::VideoTrack video;
    video.width = WIDTH;
    video.height = HEIGHT;
    spec.tracks = {video, orvex::movie::AudioTrack{}};
    spec.paint = PaintBars;
    spec.sound = Tone;
    try {
        orvex::movie::WriteMovie(argv[1], spec);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvex-demo-intro: %s\n", error.what());
        return 1;
    }
    return 0;
}
