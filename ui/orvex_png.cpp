#include "ui/orvex_png.h"

#include <cstdio>
#include <cstring>

#include <stb/stb_image.h>

namespace OrvexPng {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

} // namespace

bool LoadRgba(const char* path, Image& image) {
    image = Image{};
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char signature[sizeof kSignature];
    const bool is_png = std::fread(signature, 1, sizeof signature, file) == sizeof signature &&
                        std::memcmp(signature, kSignature, sizeof kSignature) == 0;
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = nullptr;
    if (is_png && std::fseek(file, 0, SEEK_SET) == 0) {
        pixels = stbi_load_from_file(file, &width, &height, &channels, 4);
    }
    std::fclose(file);
    if (pixels == nullptr) {
        return false;
    }
    image.width = width;
    image.height = height;
    image.rgba.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    stbi_image_free(pixels);
    return true;
}

} // namespace OrvexPng
