#include "ai_report_document.h"

#include "test_support.h"

#include <gtest/gtest.h>

using AiReport::RenderMarkdown;
using AiReport::RenderPlainText;
using AiReportTest::Parse;

namespace {

const char* const kDocument = R"({"title":"Plant | 2","periodLabel":"Period: a | b","language":"English",
    "verdict":{"icon":"!","word":"Keep watching"},"sentence":"S.","action":"A.","trust":"",
    "timelineText":"Incident 1 (p): x.","comparison":"C.","spikes":"Sp.","explanations":"E.",
    "cards":[{"icon":"●","heading":"","title":"Tank | B","lines":["L1","L2"],"others":[]},
             {"icon":"▲","heading":"Incident 2: Pump","lines":[],"others":[{"name":"Valve","label":"went below"},
                                                                        {"name":"Fan","label":"went above"}]}],
    "labels":{"timeline":"Timeline","whatHappened":"What happened","movedWith":"Moved with","comparison":"Compared",
              "explanations":"Possible","engineering":"Detalhe técnico","attached":"Attached: %1."},
    "attachments":["a.png","b.md"],
    "detail":[{"heading":"Sec","paragraphs":["P1"],"table":{"columns":["C1","C2"],"rows":[["V1","V2","V3"],["V|1"],[]]}},
              {"heading":"Plain","paragraphs":[]}],
    "footer":"Korvane - generated now"})";

TEST(PlainText, WholeDocument)
{
    const QString expected = QStringLiteral(
        "Plant / 2\nPeriod: a / b\n\nHello / there\n\n! KEEP WATCHING\n\nS.\n\nA.\n\nTimeline: Incident 1 (p): x.\n\n"
        "What happened:\n● Tank / B\n   L1\n   L2\n\n▲ Incident 2: Pump\n   Moved with: Valve went below; Fan went above\n\n"
        "Compared: C.\n\nSp.\n\nPossible:\nE.\n\n")
        + QString(60, '-')
        + QStringLiteral("\nDETALHE TÉCNICO\nAttached: a.png, b.md.\n\nSec:\n  P1\n  - C1: V1; C2: V2\n  - C1: V/1\n  - \n\n"
                         "Plain:\n\nKorvane - generated now");
    EXPECT_EQ(RenderPlainText(Parse(kDocument), "  Hello | there \n"), expected);
}

TEST(PlainText, EmptyDocumentIsTheRuleAlone)
{
    EXPECT_EQ(RenderPlainText({}, {}), QString(60, '-'));
    EXPECT_EQ(RenderPlainText(Parse(R"({"title":"T"})"), {}).left(3), "T\n\n");
}

TEST(Markdown, WholeDocument)
{
    const QString expected = QStringLiteral(
        "# Plant | 2\n\n_Period: a | b_\n\n**! Keep watching**\n\nS.\n\nA.\n\n\n\n## Timeline\n\nIncident 1 (p): x.\n\n"
        "## What happened\n\n### ● Tank | B\n\n- L1\n- L2\n\n### ▲ Incident 2: Pump\n\n"
        "- Moved with: Valve went below; Fan went above\n\n## Compared\n\nC.\n\nSp.\n\n## Possible\n\nE.\n\n"
        "---\n\n## Detalhe técnico\n\n### Sec\n\n- P1\n\n| C1 | C2 |\n| --- | --- |\n| V1 | V2 | V3 |\n| V\\|1 |\n|  |\n\n"
        "### Plain\n\n\n_Korvane - generated now_\n");
    EXPECT_EQ(RenderMarkdown(Parse(kDocument)), expected);
}

TEST(Markdown, EmptyDocumentKeepsUnconditionalBlocks)
{
    EXPECT_EQ(RenderMarkdown({}), "# \n\n** **\n\n\n\n\n\n\n\n---\n\n## \n\n__\n");
}

TEST(Markdown, TableCellsCannotBreakTheTable)
{
    const QJsonObject document = Parse(R"({"detail":[{"heading":"H","paragraphs":["a|b"],
        "table":{"columns":["Tag | name","x\ny"],"rows":[["<b>&amp;\"q\"","pipe|and\nbreak"]]}},
        {"heading":"No columns","paragraphs":[],"table":{"columns":[],"rows":[]}}]})");
    const QString markdown = RenderMarkdown(document);
    EXPECT_TRUE(markdown.contains("- a|b\n\n| Tag \\| name | x y |\n| --- | --- |\n| <b>&amp;\"q\" | pipe\\|and break |\n"));
    EXPECT_TRUE(markdown.contains("### No columns\n\n\n|  |\n|\n\n"));
}

}  // namespace
