// Runs the fuzz target's entry point over mutations of the seed frames, so every build (not
// only clang builds with libFuzzer) pushes malformed input through the decoders under the
// sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> seeds()
{
    std::vector<std::vector<uint8_t>> frames;
    for (const auto &entry : std::filesystem::directory_iterator(VORN_FUZZ_CORPUS_DIR)) {
        std::ifstream file(entry.path(), std::ios::binary);
        frames.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return frames;
}

TEST(FuzzSmoke, MutatedSeedFramesAreHandled)
{
    const auto frames = seeds();
    ASSERT_FALSE(frames.empty());
    std::mt19937 random(12345);
    for (const auto &seed : frames) {
        for (size_t cut = 0; cut <= seed.size(); ++cut)
            LLVMFuzzerTestOneInput(seed.data(), cut);
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> frame = seed;
            const int edits = 1 + static_cast<int>(random() % 4);
            for (int edit = 0; edit < edits; ++edit) {
                switch (random() % 4) {
                case 0:  // overwrite a byte
                    if (!frame.empty())
                        frame[random() % frame.size()] = static_cast<uint8_t>(random());
                    break;
                case 1:  // a length-like field set to an extreme
                    if (frame.size() >= 2)
                        frame[random() % (frame.size() - 1)] = 0xFF;
                    break;
                case 2:  // cut
                    frame.resize(random() % (frame.size() + 1));
                    break;
                default:  // grow with random bytes
                    for (int i = static_cast<int>(random() % 16); i > 0; --i)
                        frame.push_back(static_cast<uint8_t>(random()));
                }
            }
            LLVMFuzzerTestOneInput(frame.data(), frame.size());
        }
    }
}

}  // namespace
