// The fixture app: prints console lines, echoes the environment it was launched with, and ends as
// FIXTURE_MODE says: "exit" (default), "stay" (ticks until terminated), "crash" (abort after a
// last line without a line feed), "partial" (exit after such a line). FIXTURE_FILL="r,g,b" paints
// the device framebuffer first.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static volatile sig_atomic_t stop = 0;

static void fill(const char* pattern) {
    unsigned r = 0, g = 0, b = 0;
    const char* path = std::getenv("SIMULATOR_FRAMEBUFFER");
    if (!path || std::sscanf(pattern, "%u,%u,%u", &r, &g, &b) != 3) return;
    int fd = ::open(path, O_RDWR);
    if (fd < 0) return;
    struct stat st {};
    ::fstat(fd, &st);
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return;
    auto* base = static_cast<uint8_t*>(map);
    uint32_t header[5];
    std::memcpy(header, base + 4, sizeof header);  // version, width, height, stride, format
    uint32_t width = header[1], height = header[2], stride = header[3];
    bool bgra = header[4] == 1;  // B G R A in memory; 0 is R G B A
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = base + 32 + static_cast<size_t>(y) * stride;
        for (uint32_t x = 0; x < width; ++x) {
            row[x * 4] = static_cast<uint8_t>(bgra ? b : r);
            row[x * 4 + 1] = static_cast<uint8_t>(g);
            row[x * 4 + 2] = static_cast<uint8_t>(bgra ? r : b);
            row[x * 4 + 3] = 255;
        }
    }
    uint64_t frame;
    std::memcpy(&frame, base + 24, sizeof frame);
    ++frame;
    std::memcpy(base + 24, &frame, sizeof frame);
    ::munmap(map, static_cast<size_t>(st.st_size));
    std::printf("framebuffer filled\n");
}

int main() {
    std::signal(SIGTERM, [](int) { stop = 1; });
    std::printf("fixture started\n");
    if (const char* names = std::getenv("FIXTURE_ECHO")) {
        std::string list = names;
        size_t start = 0;
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            if (comma == std::string::npos) comma = list.size();
            std::string name = list.substr(start, comma - start);
            if (!name.empty()) {
                const char* v = std::getenv(name.c_str());
                std::printf("%s%s%s\n", name.c_str(), v ? "=" : " unset", v ? v : "");
            }
            start = comma + 1;
        }
    }
    if (const char* pattern = std::getenv("FIXTURE_FILL")) fill(pattern);
    std::fflush(stdout);
    std::string mode = std::getenv("FIXTURE_MODE") ? std::getenv("FIXTURE_MODE") : "exit";
    if (mode == "crash") {
        std::printf("about to crash");
        std::fflush(stdout);
        std::abort();
    }
    if (mode == "partial") {
        std::printf("last words");
        return 0;
    }
    if (mode == "stay") {
        // A deleted device takes its apps with it: the app's home goes with the device.
        const char* home = std::getenv("HOME");
        struct stat st {};
        for (int n = 1; !stop; ++n) {
            std::printf("tick %d\n", n);
            std::fflush(stdout);
            ::usleep(100 * 1000);
            if (n % 10 == 0 && home && ::stat(home, &st) != 0) return 0;
        }
        std::printf("terminated\n");
        return 0;
    }
    std::printf("bye\n");
    return 0;
}
