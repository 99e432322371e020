// Runs the fuzz target over its seed corpus and over truncated and bit-flipped copies of every seed, so
// the sanitizer build catches a decoder fault without libFuzzer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void run(const QByteArray &input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.constData()), static_cast<size_t>(input.size()));
}

TEST(FuzzSmoke, SeedCorpusAndItsMutationsRunClean)
{
    const QDir corpus(QStringLiteral(UASTACK_FUZZ_CORPUS_DIR));
    const QStringList seeds = corpus.entryList(QDir::Files);
    ASSERT_FALSE(seeds.isEmpty());
    for (const QString &name : seeds) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray seed = file.readAll();
        run(seed);
        for (qsizetype cut = 1; cut < seed.size(); cut += std::max<qsizetype>(1, seed.size() / 64))
            run(seed.left(cut));
        for (qsizetype at = 1; at < seed.size(); at += std::max<qsizetype>(1, seed.size() / 128)) {
            for (const char flip : {'\x01', '\x80', '\xff'}) {
                QByteArray mutated = seed;
                mutated[at] = static_cast<char>(mutated[at] ^ flip);
                run(mutated);
            }
        }
    }
}

}  // namespace
