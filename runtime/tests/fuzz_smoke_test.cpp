// Pushes mutations of the seed files through the fuzz entry on every build,
// not only clang builds with libFuzzer.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(FuzzSmoke, MutatedSeedFilesAreHandled)
{
    const QDir corpus(RUNTIME_FUZZ_CORPUS_DIR);
    const QStringList names = corpus.entryList(QDir::Files);
    ASSERT_FALSE(names.isEmpty());
    std::mt19937 random(4242);
    for (const QString& name : names) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray seed = file.readAll();
        for (qsizetype cut = 0; cut <= seed.size(); ++cut)
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.constData()), static_cast<size_t>(cut));
        for (int round = 0; round < 2000; ++round) {
            QByteArray mutated = seed;
            for (int edit = 1 + static_cast<int>(random() % 4); edit > 0; --edit) {
                const qsizetype at = mutated.isEmpty() ? 0 : static_cast<qsizetype>(random() % mutated.size());
                switch (random() % 3) {
                case 0:
                    if (!mutated.isEmpty())
                        mutated[at] = static_cast<char>(random());
                    break;
                case 1:
                    mutated.truncate(at);
                    break;
                default:
                    mutated.insert(at, "{[\"0-1e99:,}]"[random() % 13]);
                }
            }
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(mutated.constData()),
                                   static_cast<size_t>(mutated.size()));
        }
    }
}
