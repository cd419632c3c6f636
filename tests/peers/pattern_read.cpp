// Reads the frame number of a test picture from raw 32-bit BGRA pixels, for scripts that take the
// picture off a screen (ImageMagick: `convert shot.png -crop ... -resize WxH! BGRA:-`).
//   cvr_pattern_read WIDTH HEIGHT [FILE]   (standard input without FILE)
// Prints the number and exits 0; exits 1 when the pixels hold no readable test picture, 2 on a
// usage or input error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/peers/test_pattern.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s WIDTH HEIGHT [FILE]\n", argv[0]);
        return 2;
    }
    const int width = atoi(argv[1]);
    const int height = atoi(argv[2]);
    if (width < 32 || height < 32 || width > 8192 || height > 8192) {
        fprintf(stderr, "cvr_pattern_read: a size from 32x32 to 8192x8192, not %sx%s\n", argv[1],
                argv[2]);
        return 2;
    }
    FILE* in = argc == 4 ? fopen(argv[3], "rb") : stdin;
    if (!in) {
        perror(argv[3]);
        return 2;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    const size_t read = fread(pixels.data(), 1, pixels.size(), in);
    if (in != stdin) {
        fclose(in);
    }
    if (read != pixels.size()) {
        fprintf(stderr, "cvr_pattern_read: %zu bytes, not %zu\n", read, pixels.size());
        return 2;
    }
    uint32_t number = 0;
    const cvr::peers::TestPattern pattern(width, height);
    if (!pattern.ReadFromBgra(pixels.data(), width * 4, &number)) {
        fprintf(stderr, "cvr_pattern_read: no test picture in these pixels\n");
        return 1;
    }
    printf("%u\n", number);
    return 0;
}
