#include "ai_report_document.h"
#include "html_style.h"

#include "test_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using AiReport::RenderHtml;
using AiReportTest::Parse;

namespace {

const QString kBoxStart = QStringLiteral("<tr><td class=\"card\" bgcolor=\"#ffffff\" style=\"background:#ffffff;border:1px "
                                         "solid #d1d9e0;border-radius:6px;padding:16px;");
const QString kSpacer =
    QStringLiteral("<tr><td style=\"height:12px;font-size:0;line-height:0;\">&nbsp;</td></tr>");

TEST(HtmlRendering, EmptyDocumentPage)
{
    const QString expected =
        QStringLiteral("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                       "content=\"width=device-width, initial-scale=1\"><meta name=\"color-scheme\" content=\"light "
                       "dark\"><meta name=\"supported-color-schemes\" content=\"light dark\"><title></title><style>"
                       "*{-webkit-print-color-adjust:exact;print-color-adjust:exact;color-adjust:exact}"
                       "@media (max-width:620px){.container{width:100%!important}}"
                       "@media (prefers-color-scheme:dark){.outer{background:#0d1117!important}.card{background:"
                       "#161b22!important;color:#e6edf3!important;border-color:#30363d!important}.muted{color:#9da7b3!"
                       "important}}</style></head><body style=\"margin:0;padding:0;background:#f4f6f8;\">"
                       "<div style=\"display:none;max-height:0;overflow:hidden;mso-hide:all;font-size:1px;"
                       "line-height:1px;color:#f4f6f8;opacity:0;\">")
        + QStringLiteral("&nbsp;&zwnj;").repeated(60)
        + QStringLiteral("</div><table role=\"presentation\" class=\"outer\" width=\"100%\" cellpadding=\"0\" "
                         "cellspacing=\"0\" bgcolor=\"#f4f6f8\" style=\"background:#f4f6f8;\"><tr><td align=\"center\" "
                         "style=\"padding:16px 8px;\"><table role=\"presentation\" class=\"container\" width=\"600\" "
                         "cellpadding=\"0\" cellspacing=\"0\" style=\"width:600px;max-width:100%;font-family:Arial,"
                         "Helvetica,sans-serif;font-size:15px;color:#1f2328;\">"
                         "<tr><td style=\"padding:0 2px 10px;\"><div style=\"font-size:20px;font-weight:bold;\"></div>"
                         "<div class=\"muted\" style=\"font-size:13px;color:#59636e;\"></div></td></tr>"
                         "<tr><td bgcolor=\"#ffffff\" style=\"background:#ffffff;color:;border:3px solid ;"
                         "border-radius:6px;padding:12px 14px;font-size:22px;font-weight:bold;\">&nbsp;&nbsp;</td></tr>")
        + kSpacer + kBoxStart
        + QStringLiteral("\"><div style=\"font-size:17px;font-weight:bold;line-height:1.4;margin:0 0 10px;\"></div>"
                         "<div style=\"font-size:16px;line-height:1.4;margin:0 0 10px;\"></div><div class=\"muted\" "
                         "style=\"font-size:13px;line-height:1.4;color:#59636e;\"></div></td></tr>")
        + kSpacer + kBoxStart
        + QStringLiteral("border-top:3px solid #d1d9e0;\"><div style=\"font-size:18px;font-weight:bold;margin:0 0 4px;"
                         "\"></div></td></tr>")
        + kSpacer
        + QStringLiteral("<tr><td class=\"muted\" style=\"font-size:12px;color:#59636e;padding:4px 2px;\"></td></tr>"
                         "</table></td></tr></table></body></html>");
    EXPECT_EQ(RenderHtml({}, {}, "  \n "), expected);
}

TEST(HtmlRendering, OutsideTextIsEscapedEverywhere)
{
    const QJsonObject document = Parse(R"({"title":"Line <2> & \"B\"","sentence":"a<b","language":"Spanish",
        "verdict":{"word":"W&","icon":"<","color":"#cf222e","tint":""},
        "cards":[{"heading":"","title":"Tank <A> | \"x\"","icon":"●","color":"#9a6700","lines":["l<1>",5],
                  "chartId":"chart0","chartCaption":"cap \"q\" & <c>",
                  "others":[{"name":"P&Q","label":"went <up>"}]}],
        "labels":{"movedWith":"Moved <with>","engineering":"Eng & co","attached":"Att: %1."},
        "attachments":["a<b>.png"],
        "detail":[{"heading":"H<1>","paragraphs":["p&"],"table":{"columns":["c<"],"rows":[["v\"1","x|y"]]}},
                  {"heading":"N","paragraphs":[],"table":null}],
        "explanations":"Because <b>x</b>","footer":"F&"})");
    const QString html = RenderHtml(document, {"chart0"}, "Hi <you>\nline 2 & more");
    EXPECT_TRUE(html.contains("<html lang=\"es\">"));
    EXPECT_TRUE(html.contains("<title>Line &lt;2&gt; &amp; &quot;B&quot;</title>"));
    EXPECT_TRUE(html.contains("<div style=\"font-size:20px;font-weight:bold;\">Line &lt;2&gt; &amp; &quot;B&quot;</div>"));
    EXPECT_TRUE(html.contains(kBoxStart + "\">Hi &lt;you&gt;<br>line 2 &amp; more</td></tr>" + kSpacer));
    EXPECT_TRUE(html.contains("<td bgcolor=\"#ffffff\" style=\"background:#ffffff;color:#cf222e;border:3px solid "
                              "#cf222e;border-radius:6px;padding:12px 14px;font-size:22px;font-weight:bold;\">&lt;"
                              "&nbsp;&nbsp;W&amp;</td>"));
    EXPECT_TRUE(html.contains("<span style=\"color:#9a6700;\">●</span> Tank &lt;A&gt; | &quot;x&quot;</div>"));
    EXPECT_TRUE(html.contains("<div style=\"margin:0 0 4px;\">l&lt;1&gt;</div><div style=\"margin:0 0 4px;\"></div>"));
    EXPECT_TRUE(html.contains("<img src=\"cid:chart0\" width=\"560\" alt=\"cap &quot;q&quot; &amp; &lt;c&gt;\" "
                              "style=\"display:block;width:100%;max-width:560px;height:auto;border:0;margin:8px 0 4px;\">"
                              "<div class=\"muted\" style=\"font-size:12px;color:#59636e;\">cap &quot;q&quot; &amp; "
                              "&lt;c&gt;</div>"));
    EXPECT_TRUE(html.contains("<div style=\"font-size:13px;margin:10px 0 0;\"><span class=\"muted\" "
                              "style=\"color:#59636e;\">Moved &lt;with&gt;:</span> P&amp;Q went &lt;up&gt;</div>"));
    EXPECT_TRUE(html.contains("<div>Because &lt;b&gt;x&lt;/b&gt;</div>"));
    EXPECT_TRUE(html.contains("<div class=\"muted\" style=\"font-size:13px;color:#59636e;margin:0 0 10px;\">Att: "
                              "a&lt;b&gt;.png.</div>"));
    EXPECT_TRUE(html.contains("<th align=\"left\" style=\"border-bottom:1px solid #d1d9e0;\">c&lt;</th></tr><tr><td "
                              "valign=\"top\" style=\"border-bottom:1px solid #eef1f4;\">v&quot;1</td><td valign=\"top\" "
                              "style=\"border-bottom:1px solid #eef1f4;\">x|y</td></tr></table></div>"));
    // A null table still draws an empty header row.
    EXPECT_TRUE(html.contains(">N</div><div style=\"overflow-x:auto;\"><table cellpadding=\"4\" cellspacing=\"0\" "
                              "style=\"border-collapse:collapse;font-size:12px;width:100%;\"><tr></tr></table></div>"));
    EXPECT_TRUE(html.contains(">F&amp;</td></tr></table>"));
    EXPECT_FALSE(html.contains("<b>") || html.contains("<you>") || html.contains("<with>") || html.contains("<A>"));
}

TEST(HtmlRendering, ChartsOnlyWhenAttachedAndCardHeadingFallback)
{
    const QJsonObject document =
        Parse(R"({"cards":[{"heading":"","title":"Pump","chartId":"chart2","chartCaption":"cap","others":[]}]})");
    EXPECT_FALSE(RenderHtml(document, {}, {}).contains("<img"));
    EXPECT_FALSE(RenderHtml(document, {"chart1"}, {}).contains("cap"));
    EXPECT_TRUE(RenderHtml(document, {"chart2"}, {}).contains("src=\"cid:chart2\""));
    EXPECT_TRUE(RenderHtml(document, {}, {}).contains("</span> Pump</div>"));
    EXPECT_FALSE(RenderHtml(document, {}, {}).contains("margin:10px 0 0;"));
}

TEST(HtmlRendering, LanguageCodeAndOptionalBoxes)
{
    EXPECT_TRUE(RenderHtml(Parse(R"({"language":"portuguese"})"), {}, {}).contains("lang=\"en\""));
    EXPECT_TRUE(RenderHtml(Parse(R"({"language":"Portuguese"})"), {}, {}).contains("lang=\"pt\""));
    // No attached caption: no attached line even with attachments.
    EXPECT_FALSE(RenderHtml(Parse(R"({"attachments":["a.png"]})"), {}, {}).contains("a.png"));
    // No period length: no timeline box and no timeline text.
    const QString flat = RenderHtml(Parse(R"({"timeline":{"fromMs":-1,"toMs":-1},"timelineText":"SECRET TEXT"})"), {}, {});
    EXPECT_FALSE(flat.contains("SECRET TEXT"));
    const QString spikesOnly = RenderHtml(Parse(R"({"spikes":"Also 2 spikes."})"), {}, {});
    EXPECT_TRUE(spikesOnly.contains(kBoxStart + "\"><div style=\"margin:0 0 10px;\">Also 2 spikes.</div></td></tr>"));
}

// The 48 cells of timeline row 0 (numbers), 1 (ticks) or 2 (bars), as "attributes|content".
QStringList RowCells(const QString& html, int row)
{
    const QStringList rows = html.split("<tr>");
    const QString cells = rows.value(row + 1);
    QStringList result;
    static const QRegularExpression cell(QStringLiteral("<td([^>]*)>([^<]*)</td>"));
    for (QRegularExpressionMatchIterator it = cell.globalMatch(cells); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result.append(match.captured(1) + "|" + match.captured(2));
    }
    return result;
}

QString Bar(const QString& cell)
{
    if (cell.contains("border-bottom:4px solid "))
        return "thin " + cell.section("border-bottom:4px solid ", 1).section(';', 0, 0);
    if (cell.contains("border-bottom:14px solid "))
        return "bar " + cell.section("border-bottom:14px solid ", 1).section(';', 0, 0);
    return "empty";
}

QString Timeline(const char* json)
{
    const QJsonObject labels{{"timeline", "T"}, {"timelineLegend", "Legend"}, {"timelineLegendDepartures", "Thin legend"}};
    return AiReport::HtmlStyle::HtmlTimeline(Parse(json), "text <x>", labels);
}

TEST(HtmlTimeline, CellsOfIncidentsDeparturesAndSpikes)
{
    const QString html = Timeline(R"({"fromMs":0,"toMs":48000,"startLabel":"S<","endLabel":"E","spikesMs":[48000,-7],
        "incidents":[{"startMs":1000,"endMs":3000,"color":"#a","number":1,"departures":[]},
                     {"startMs":10000,"endMs":5000,"color":"#b","number":2,"departures":[]},
                     {"startMs":20000,"endMs":30000,"color":"#c","number":3,
                      "departures":[{"startMs":22000,"endMs":24000}]},
                     {"startMs":29000,"endMs":31000,"color":"#d","number":4,"departures":[]},
                     {"startMs":1500,"endMs":1600,"color":"#a","number":5,"departures":[]}]})");
    const QStringList numbers = RowCells(html, 0);
    const QStringList ticks = RowCells(html, 1);
    const QStringList bars = RowCells(html, 2);
    ASSERT_EQ(numbers.size(), 48);
    ASSERT_EQ(bars.size(), 48);
    EXPECT_EQ(Bar(bars[0]), "empty");
    EXPECT_EQ(Bar(bars[1]), "bar #a");
    EXPECT_EQ(Bar(bars[2]), "bar #a");
    EXPECT_EQ(Bar(bars[3]), "empty");
    EXPECT_EQ(Bar(bars[10]), "bar #b");
    EXPECT_EQ(Bar(bars[11]), "empty");
    EXPECT_EQ(Bar(bars[20]), "thin #c");
    EXPECT_EQ(Bar(bars[22]), "bar #c");
    EXPECT_EQ(Bar(bars[23]), "bar #c");
    EXPECT_EQ(Bar(bars[24]), "thin #c");
    EXPECT_EQ(Bar(bars[28]), "thin #c");
    // A later plain incident over a thin cell keeps it thin, in its own colour.
    EXPECT_EQ(Bar(bars[29]), "thin #d");
    EXPECT_EQ(Bar(bars[30]), "bar #d");
    EXPECT_TRUE(numbers[1].endsWith("|1"));
    EXPECT_TRUE(numbers[20].endsWith("|3"));
    EXPECT_TRUE(numbers[2].endsWith("|&nbsp;"));
    EXPECT_TRUE(ticks[47].contains("border-left:2px solid #1f2328;"));
    EXPECT_TRUE(ticks[0].contains("border-left:2px solid #1f2328;"));
    EXPECT_FALSE(ticks[1].contains("border-left"));
    EXPECT_TRUE(html.contains(">Thin legend</div>"));
    EXPECT_TRUE(html.contains(">S&lt;</td><td class=\"muted\" style=\"font-size:12px;color:#59636e;\" "
                              "align=\"right\">E</td>"));
    EXPECT_TRUE(html.endsWith("<div style=\"font-size:13px;line-height:1.4;margin-top:6px;\">text &lt;x&gt;</div>"));
}

TEST(HtmlTimeline, WholeSpanNumbersAndEmptyPeriod)
{
    const QString wide = Timeline(R"({"fromMs":0,"toMs":48000,
        "incidents":[{"startMs":-5000,"endMs":100000,"color":"#e","number":7,"departures":[]}]})");
    for (const QString& bar : RowCells(wide, 2))
        EXPECT_EQ(Bar(bar), "bar #e");
    EXPECT_TRUE(wide.contains(">Legend</div>"));

    QJsonArray many;
    for (int k = 0; k < 10; ++k)
        many.append(QJsonObject{{"startMs", k * 1000}, {"endMs", k * 1000 + 1}, {"color", "#f"}, {"number", k + 1}});
    const QString crowded = AiReport::HtmlStyle::HtmlTimeline(
        QJsonObject{{"fromMs", 0}, {"toMs", 48000}, {"incidents", many}}, {}, {});
    for (const QString& number : RowCells(crowded, 0))
        EXPECT_TRUE(number.endsWith("|&nbsp;"));

    EXPECT_EQ(Timeline(R"({"fromMs":5,"toMs":5})"), "");
    EXPECT_EQ(Timeline(R"({"fromMs":-9223372036854775807,"toMs":9223372036854775807,
        "incidents":[{"startMs":-9223372036854775807,"endMs":0,"color":"#a"}]})").isEmpty(), false);
}

}  // namespace
