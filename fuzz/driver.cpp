// A small, bounded stand-in for libFuzzer's driver, so that every fuzz target
// runs briefly inside the test suite under the sanitizers: it feeds the seed
// files, then a fixed number of mutations of them (bit flips, byte changes,
// truncations, insertions, splices) from a fixed random seed.
//
// Usage: target [-runs=N] [-seed=S] [SEED_FILE_OR_FOLDER ...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void add_seed(std::vector<Bytes>& seeds, const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes mutate(const std::vector<Bytes>& seeds, std::mt19937& rng)
{
    Bytes data = seeds[rng() % seeds.size()];
    int steps = 1 + int(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 7) {
        case 0: // flip a bit
            if (!data.empty())
                data[rng() % data.size()] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1: // set a byte to an interesting value
            if (!data.empty()) {
                static const uint8_t values[] = { 0, 1, 0x7F, 0x80, 0xFF, 0xFE, 0x10, 0x20 };
                data[rng() % data.size()] = values[rng() % sizeof values];
            }
            break;
        case 2: // truncate
            if (!data.empty())
                data.resize(rng() % data.size());
            break;
        case 3: // insert random bytes
        {
            size_t at = data.empty() ? 0 : rng() % (data.size() + 1);
            size_t n = 1 + rng() % 8;
            for (size_t i = 0; i < n; ++i)
                data.insert(data.begin() + long(at), uint8_t(rng()));
            break;
        }
        case 4: // splice with another seed
        {
            const Bytes& other = seeds[rng() % seeds.size()];
            if (!other.empty()) {
                size_t from = rng() % other.size();
                size_t at = data.empty() ? 0 : rng() % data.size();
                data.resize(at);
                data.insert(data.end(), other.begin() + long(from), other.end());
            }
            break;
        }
        case 5: // overwrite a little-endian 16- or 32-bit field with an extreme
            if (data.size() >= 4) {
                size_t at = rng() % (data.size() - 3);
                static const uint32_t values[] = { 0, 1, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 65535, 1000000 };
                uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
                std::memcpy(&data[at], &v, (rng() & 1) ? 2 : 4);
            }
            break;
        default: // random bytes
            for (auto& b : data)
                if (rng() % 16 == 0)
                    b = uint8_t(rng());
            break;
        }
    }
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    long runs = 10000;
    unsigned seed = 12345;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("-runs=", 0) == 0) {
            runs = std::atol(arg.c_str() + 6);
        } else if (arg.rfind("-seed=", 0) == 0) {
            seed = unsigned(std::strtoul(arg.c_str() + 6, nullptr, 10));
        } else if (arg.rfind("-", 0) == 0) {
            continue; // libFuzzer flags this driver does not know
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    add_seed(seeds, entry.path());
        } else if (std::filesystem::exists(arg)) {
            add_seed(seeds, arg);
        }
    }
    if (seeds.empty())
        seeds.push_back(Bytes());
    for (const Bytes& s : seeds)
        LLVMFuzzerTestOneInput(s.data(), s.size());
    std::mt19937 rng(seed);
    for (long i = 0; i < runs; ++i) {
        Bytes data = mutate(seeds, rng);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    std::printf("fuzz: %zu seeds, %ld mutations, no fault\n", seeds.size(), runs);
    return 0;
}
