// Runs the fuzz entry over the seed frames and mutations of them, so builds
// without libFuzzer still push malformed frames through the decoder and parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> Seeds()
{
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& entry : std::filesystem::directory_iterator(IPC_FUZZ_CORPUS_DIR)) {
        std::ifstream file(entry.path(), std::ios::binary);
        frames.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return frames;
}

TEST(IpcFuzzSmoke, MutatedSeedFramesAreHandled)
{
    const auto frames = Seeds();
    ASSERT_FALSE(frames.empty());
    std::mt19937 random(4242);
    for (const auto& seed : frames) {
        for (size_t cut = 0; cut <= seed.size(); ++cut)
            LLVMFuzzerTestOneInput(seed.data(), cut);
        for (int round = 0; round < 2000; ++round) {
            std::vector<uint8_t> frame = seed;
            for (int edit = 1 + static_cast<int>(random() % 4); edit > 0; --edit) {
                switch (random() % 3) {
                case 0:
                    if (!frame.empty())
                        frame[random() % frame.size()] = static_cast<uint8_t>(random());
                    break;
                case 1:
                    frame.resize(random() % (frame.size() + 1));
                    break;
                default:
                    frame.insert(frame.begin() + static_cast<long>(random() % (frame.size() + 1)),
                                 static_cast<uint8_t>(random()));
                }
            }
            LLVMFuzzerTestOneInput(frame.data(), frame.size());
        }
    }
}

}  // namespace
