// Runs the fuzz target's entry point over the seed streams, every prefix of
// them and every single-byte change to 0xFF, so that each build (not only
// clang builds with libFuzzer) pushes malformed streams through the
// translation under the sanitizers.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(EthernetIpFuzzSmoke, SeedStreamsAndTheirDamagedCopiesAreHandled)
{
    const QDir corpus(QStringLiteral(KORVANE_FUZZ_CORPUS_DIR));
    const QStringList seeds = corpus.entryList(QDir::Files);
    ASSERT_FALSE(seeds.isEmpty());
    for (const QString& name : seeds) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray seed = file.readAll();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(seed.constData());
        for (qsizetype cut = 0; cut <= seed.size(); ++cut)
            LLVMFuzzerTestOneInput(bytes, static_cast<std::size_t>(cut));
        for (qsizetype at = 0; at < seed.size(); ++at) {
            QByteArray damaged = seed;
            damaged[at] = char(0xFF);
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(damaged.constData()),
                                   static_cast<std::size_t>(damaged.size()));
        }
    }
}

}  // namespace
