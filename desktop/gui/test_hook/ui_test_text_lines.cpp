#include "test_hook/ui_test_text_lines.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <limits>

namespace {

QJsonObject Rect(const QRectF& rect)
{
    const QRect whole = rect.toAlignedRect();
    return {{"x", whole.x()}, {"y", whole.y()}, {"w", whole.width()}, {"h", whole.height()}};
}

bool Shown(const QQuickItem* item)
{
    for (const QQuickItem* up = item; up; up = up->parentItem()) {
        if (!up->isVisible() || up->opacity() <= 0)
            return false;
    }
    return true;
}

// Where the item can be seen: the window, narrowed by every item around it
// that clips what it holds.
QRectF SeenArea(const QQuickItem* item)
{
    QRectF area = QRectF(item->window()->geometry());
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip())
            area &= QRectF(up->mapToGlobal(QPointF(0, 0)), up->size());
    }
    return area;
}

QJsonObject Line(const QString& text, const QRectF& where)
{
    QJsonObject line = Rect(where);
    line["text"] = text;
    return line;
}

// A text edit shows a document: its blocks (table cells too) and their lines.
QJsonArray DocumentLines(const QQuickItem* item, QTextDocument* document)
{
    QJsonArray lines;
    const QPointF origin = item->mapToGlobal(QPointF(item->property("leftPadding").toReal(),
                                                     item->property("topPadding").toReal()));
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* laid = block.layout();
        if (!laid || laid->lineCount() == 0)
            continue;
        const QPointF blockOrigin = origin + layout->blockBoundingRect(block).topLeft()
                                    - laid->boundingRect().topLeft();
        QJsonArray blockLines;
        for (int i = 0; i < laid->lineCount(); ++i) {
            const QTextLine line = laid->lineAt(i);
            blockLines.append(Line(block.text().mid(line.textStart(), line.textLength()),
                                   line.naturalTextRect().translated(blockOrigin)));
        }
        lines.append(QJsonObject{{"lines", blockLines}});
    }
    return lines;
}

// A plain text item is laid out again as it lays itself out: its font, its
// wrapping and its width.
QJsonArray PlainLines(const QQuickItem* item)
{
    const QString text = item->property("text").toString();
    const int wrap = item->property("wrapMode").toInt();
    const qreal left = item->property("leftPadding").toReal();
    const qreal width = item->width() - left - item->property("rightPadding").toReal();
    QTextLayout layout(text, item->property("font").value<QFont>());
    QTextOption option;
    option.setWrapMode(static_cast<QTextOption::WrapMode>(wrap));
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(wrap == QTextOption::NoWrap ? std::numeric_limits<int>::max() / 4 : width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    const int alignment = item->property("horizontalAlignment").toInt();
    const QPointF origin = item->mapToGlobal(QPointF(left, item->property("topPadding").toReal()));
    QJsonArray blockLines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        QRectF where = line.naturalTextRect().translated(origin);
        const qreal room = width - line.naturalTextWidth();
        if (alignment & Qt::AlignHCenter)
            where.translate(room / 2, 0);
        else if (alignment & Qt::AlignRight)
            where.translate(room, 0);
        blockLines.append(Line(text.mid(line.textStart(), line.textLength()), where));
    }
    return {QJsonObject{{"lines", blockLines}}};
}

// Marked-up text is laid out from its document, not from the letters of
// its source: only plain text is laid out again here.
bool IsPlain(const QQuickItem* item)
{
    const QString text = item->property("text").toString();
    const int format = item->property("textFormat").toInt();
    return !text.isEmpty() && (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)));
}

void Collect(QQuickItem* item, QJsonArray& items)
{
    if (!Shown(item))
        return;
    QJsonArray blocks;
    if (item->inherits("QQuickTextEdit")) {
        if (auto* document = item->property("textDocument").value<QQuickTextDocument*>())
            blocks = DocumentLines(item, document->textDocument());
    } else if (item->inherits("QQuickText") && IsPlain(item)) {
        blocks = PlainLines(item);
    }
    if (!blocks.isEmpty()) {
        items.append(QJsonObject{{"name", item->objectName()},
                                 {"seen", Rect(SeenArea(item))},
                                 {"truncated", item->property("truncated").toBool()},
                                 {"blocks", blocks}});
    }
    for (QQuickItem* child : item->childItems())
        Collect(child, items);
}

}  // namespace

QJsonArray UiTestTextLines(QWindow* window)
{
    QJsonArray items;
    if (auto* quick = qobject_cast<QQuickWindow*>(window))
        Collect(quick->contentItem(), items);
    return items;
}
