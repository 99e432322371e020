// Runs the fuzz entry over the seed frames and mutations of them, so every build (not only clang
// builds with libFuzzer) pushes malformed input through the parsers under the sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(S7FuzzSmoke, MutatedSeedFramesAreHandled)
{
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(S7_FUZZ_CORPUS_DIR)) {
        std::ifstream file(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ASSERT_GE(seeds.size(), 6U);
    std::mt19937 random(2718);
    for (const auto& seed : seeds) {
        for (std::size_t cut = 0; cut <= seed.size(); ++cut)
            LLVMFuzzerTestOneInput(seed.data(), cut);
        for (int round = 0; round < 3000; ++round) {
            std::vector<std::uint8_t> frame = seed;
            for (int edit = 1 + static_cast<int>(random() % 4); edit > 0; --edit) {
                switch (random() % 4) {
                case 0:
                    if (frame.size() > 1)
                        frame[1 + random() % (frame.size() - 1)] = static_cast<std::uint8_t>(random());
                    break;
                case 1:  // a length-like field at an extreme
                    if (frame.size() > 2)
                        frame[1 + random() % (frame.size() - 2)] = random() % 2 == 0 ? 0xFF : 0x00;
                    break;
                case 2: frame.resize(random() % (frame.size() + 1)); break;
                default:
                    for (int i = static_cast<int>(random() % 16); i > 0; --i)
                        frame.push_back(static_cast<std::uint8_t>(random()));
                }
            }
            LLVMFuzzerTestOneInput(frame.data(), frame.size());
        }
    }
}

} // namespace
