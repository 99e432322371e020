#include "window/ui_test_hook.h"

#include "test_hook/ui_test_pages.h"
#include "test_hook/ui_test_text_lines.h"
#include "window/view_model.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QWidget>

#include <atomic>

namespace {

constexpr qsizetype kMaxLineBytes = 64 * 1024;
// Signals kept for a test that never asks: the oldest go first.
constexpr qsizetype kMaxNoted = 1000;

QString Compact(const QVariantMap& map)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

QJsonObject Rect(const QRect& rect)
{
    return {{"x", rect.x()}, {"y", rect.y()}, {"w", rect.width()}, {"h", rect.height()}};
}

QRect ScreenRect(const QQuickItem* item)
{
    const QPointF topLeft = item->mapToGlobal(QPointF(0, 0));
    return QRect(topLeft.toPoint(), QSize(qRound(item->width()), qRound(item->height())));
}

bool ReallyVisible(const QQuickItem* item)
{
    return item->isVisible() && item->window() && item->window()->isVisible() && item->opacity() > 0;
}

// The visual tree, as a person sees it: QML items need not be QObject
// children of what shows them.
void CollectItems(QQuickItem* item, QList<QQuickItem*>& items)
{
    items.append(item);
    for (QQuickItem* child : item->childItems())
        CollectItems(child, items);
}

QList<QQuickItem*> AllItems()
{
    QList<QQuickItem*> items;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window))
            CollectItems(quick->contentItem(), items);
    }
    return items;
}

// The item's Accessible attached object, made when the page set one of its
// properties.
const QObject* AccessibleOf(const QQuickItem* item)
{
    for (const QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    }
    return nullptr;
}

QJsonObject DescribeItem(const QQuickItem* item)
{
    QJsonObject answer = Rect(ScreenRect(item));
    answer["found"] = true;
    answer["visible"] = ReallyVisible(item);
    answer["enabled"] = item->isEnabled();
    answer["text"] = item->property("text").toString();
    // What a person reads in a field (dots for a hidden password), whether
    // a box is ticked, whether a text lost its end, and how far a view or its
    // scroll bar is scrolled, where the item has them.
    for (const char* key : {"displayText", "checked", "truncated", "contentY", "contentHeight", "size", "position"}) {
        const QVariant value = item->property(key);
        if (value.isValid())
            answer[QString::fromLatin1(key)] = QJsonValue::fromVariant(value);
    }
    // What the page gives a screen reader to read out for the item, and
    // whether it tells the item (a list's row) as selected.
    const QObject* accessible = AccessibleOf(item);
    answer["accessibleName"] = accessible ? accessible->property("name").toString() : QString();
    if (accessible)
        answer["selected"] = accessible->property("selected").toBool();
    return answer;
}

QJsonObject Item(const QString& name)
{
    // A visible item wins over a hidden one of the same name (delegates).
    QQuickItem* found = nullptr;
    for (QQuickItem* item : AllItems()) {
        if (item->objectName() != name)
            continue;
        if (ReallyVisible(item))
            return DescribeItem(item);
        found = found ? found : item;
    }
    if (found)
        return DescribeItem(found);
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == name) {
            QJsonObject answer = Rect(window->geometry());
            answer["found"] = true;
            answer["visible"] = window->isVisible();
            answer["enabled"] = true;
            answer["text"] = window->title();
            return answer;
        }
    }
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == name && widget->isVisible()) {
            QJsonObject answer = Rect(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
            answer["found"] = true;
            answer["visible"] = true;
            answer["enabled"] = widget->isEnabled();
            // The look it was given: a dialog shown before the program set
            // its own font would tell here.
            answer["fontFamily"] = widget->font().family();
            answer["fontPointSize"] = widget->font().pointSizeF();
            return answer;
        }
    }
    return {{"found", false}};
}

// Sets a property of the named item or window, so a test can take a timer of
// the window out of the way and see that what it waits for comes from
// elsewhere.
QJsonObject SetProperty(const QString& name, const QString& property, const QVariant& value)
{
    QObject* target = nullptr;
    for (QQuickItem* item : AllItems()) {
        if (item->objectName() == name) {
            target = item;
            break;
        }
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!target && window->objectName() == name)
            target = window;
    }
    if (!target)
        return {{"error", "no such item"}};
    const QByteArray key = property.toUtf8();
    if (target->metaObject()->indexOfProperty(key.constData()) < 0)
        return {{"error", "no such property"}};
    return {{"set", target->setProperty(key.constData(), value)}};
}

QJsonArray Texts()
{
    QJsonArray texts;
    for (QQuickItem* item : AllItems()) {
        const QVariant text = item->property("text");
        if (!text.isValid() || text.toString().isEmpty() || !ReallyVisible(item))
            continue;
        QJsonObject entry = Rect(ScreenRect(item));
        entry["text"] = text.toString();
        entry["name"] = item->objectName();
        texts.append(entry);
    }
    for (QWidget* widget : QApplication::allWidgets()) {
        if (!widget->isVisible())
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            text = button->text();
        else if (widget->isWindow())
            text = widget->windowTitle();
        if (text.isEmpty())
            continue;
        QJsonObject entry = Rect(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
        entry["text"] = text;
        entry["name"] = widget->objectName();
        entry["button"] = qobject_cast<QAbstractButton*>(widget) != nullptr;
        texts.append(entry);
    }
    return texts;
}

QString AccessibleName(QWidget* widget)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// Where the keyboard is now, as a person at it finds out by typing: the item
// (or widget) with active focus in the window that has it, and the name a
// screen reader reads for it.
QJsonObject Focus()
{
    QWindow* window = QGuiApplication::focusWindow();
    if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
        QQuickItem* item = quick->activeFocusItem();
        if (!item || item == quick->contentItem())
            return {{"found", false}, {"window", window->objectName()}};
        QJsonObject answer = DescribeItem(item);
        answer["name"] = item->objectName();
        answer["window"] = window->objectName();
        return answer;
    }
    QWidget* widget = QApplication::focusWidget();
    if (!widget)
        return {{"found", false}};
    QJsonObject answer = Rect(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    answer["found"] = true;
    answer["name"] = widget->objectName();
    answer["accessibleName"] = AccessibleName(widget);
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        answer["text"] = button->text();
    answer["window"] = widget->window()->objectName();
    return answer;
}

QJsonArray Windows()
{
    QJsonArray windows;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible())
            continue;
        QJsonObject entry = Rect(window->geometry());
        entry["title"] = window->title();
        entry["name"] = window->objectName();
        windows.append(entry);
    }
    return windows;
}

class Hook : public QObject, public UiTestHook {
public:
    explicit Hook(const QString& path)
    {
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(path);
        server.listen(path);
        connect(&server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Serve(socket); });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        sinceFrames.start();
    }

    void Watch(ViewModel* watched, QQmlEngine* qmlEngine) override
    {
        model = watched;
        engine = qmlEngine;
        connect(model, &ViewModel::authResponseChanged, this,
                [this](const QString& response) { Note("authResponseChanged", response); });
        connect(model, &ViewModel::signOutUser, this, [this] { Note("signOutUser"); });
        connect(model, &ViewModel::quitApp, this, [this] { Note("quitApp"); });
        connect(model, &ViewModel::exportConfigAllowedChanged, this, [this] { Note("exportConfigAllowedChanged"); });
        connect(model, &ViewModel::sessionRestoreStateChanged, this, [this] { Note("sessionRestoreStateChanged"); });
        connect(model, &ViewModel::mqttDashboardSaveFinished, this,
                [this](const QVariantMap& result) { Note("mqttDashboardSaveFinished", Compact(result)); });
        connect(model, &ViewModel::reportSettingsSaveFinished, this,
                [this](const QString&, const QVariantMap& result) { Note("reportSettingsSaveFinished", Compact(result)); });
    }

private:
    void Note(const char* name, const QString& argument = QString())
    {
        if (noted.size() >= kMaxNoted)
            noted.removeFirst();
        noted.append(QJsonObject{{"signal", QString::fromLatin1(name)}, {"argument", argument}});
    }

    void CountFrames()
    {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            auto* quick = qobject_cast<QQuickWindow*>(window);
            if (quick && !counted.contains(quick)) {
                counted.append(quick);
                // Counted where the frame is swapped, which may be a render thread.
                connect(quick, &QQuickWindow::frameSwapped, this, [this] { ++frames; }, Qt::DirectConnection);
            }
        }
    }

    void Serve(QLocalSocket* socket)
    {
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine(kMaxLineBytes);
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            const QJsonObject answer = Answer(request);
            socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
            socket->flush();
        }
        if (socket->bytesAvailable() > kMaxLineBytes)
            socket->abort();
    }

    QJsonObject Answer(const QJsonObject& request)
    {
        const QString command = request.value("cmd").toString();
        CountFrames();
        if (command == "item")
            return Item(request.value("name").toString());
        if (command == "texts")
            return {{"texts", Texts()}};
        if (command == "set")
            return SetProperty(request.value("name").toString(), request.value("property").toString(),
                               request.value("value").toVariant());
        if (command == "focus")
            return Focus();
        if (command == "windows")
            return {{"windows", Windows()}};
        if (command == "lines")
            return TextLines(request.value("window").toString());
        if (command == "signals") {
            QJsonObject answer{{"signals", noted}};
            noted = {};
            return answer;
        }
        if (command == "frames") {
            QJsonObject answer{{"frames", frames.exchange(0)}, {"ms", sinceFrames.restart()}};
            return answer;
        }
        if (command == "invoke")
            return Invoke(request.value("method").toString(), request.value("args").toArray());
        if (command == "open")
            return Open(request.value("page").toString(), request.value("protocol").toString());
        return {{"error", "unknown command"}};
    }

    // Invokes a view-model invokable later, on a clean stack: one that opens
    // a box must not hold the test's connection.
    QJsonObject Invoke(const QString& name, const QJsonArray& args)
    {
        if (!model)
            return {{"error", "no view model"}};
        const QMetaObject* meta = model->metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (QString::fromLatin1(method.name()) != name || method.parameterCount() != args.size())
                continue;
            QList<QVariant> values;
            for (int p = 0; p < args.size(); ++p) {
                QVariant value = args.at(p).toVariant();
                value.convert(method.parameterMetaType(p));
                values.append(value);
            }
            QPointer<ViewModel> target = model;
            QTimer::singleShot(0, this, [this, target, method, values] {
                if (!target)
                    return;
                QGenericArgument a[3];
                for (int p = 0; p < values.size() && p < 3; ++p)
                    a[p] = QGenericArgument(values[p].typeName(), values[p].constData());
                // A map a call answers is noted, so the test can read it.
                if (method.returnMetaType() != QMetaType::fromType<QVariantMap>()) {
                    method.invoke(target, Qt::DirectConnection, a[0], a[1], a[2]);
                    return;
                }
                QVariantMap answer;
                method.invoke(target, Qt::DirectConnection, Q_RETURN_ARG(QVariantMap, answer), a[0], a[1], a[2]);
                Note("returned", QString::fromLatin1(method.name()) + QLatin1Char(' ') + Compact(answer));
            });
            return {{"queued", true}};
        }
        return {{"error", "no such invokable"}};
    }

    // Opens a registered page for a protocol, over the main window, as its
    // future host would; a page opened again replaces the earlier one.
    QJsonObject Open(const QString& page, const QString& protocol)
    {
        const QUrl url = UiTestPage(page);
        if (url.isEmpty())
            return {{"error", "no such page"}};
        if (!engine)
            return {{"error", "no engine"}};
        QQuickWindow* host = MainWindow();
        if (!host)
            return {{"error", "no main window"}};
        QQmlComponent component(engine, url);
        QObject* object = component.beginCreate(engine->rootContext());
        if (!object)
            return {{"error", component.errorString()}};
        if (object->metaObject()->indexOfProperty("protocolName") >= 0)
            object->setProperty("protocolName", protocol);
        if (auto* item = qobject_cast<QQuickItem*>(object))
            item->setParentItem(host->contentItem());
        else if (object->metaObject()->indexOfProperty("parent") >= 0 && !qobject_cast<QWindow*>(object))
            object->setProperty("parent", QVariant::fromValue(host->contentItem()));
        component.completeCreate();
        delete opened.value(page);
        opened.insert(page, object);
        if (auto* window = qobject_cast<QWindow*>(object))
            window->show();
        else if (object->metaObject()->indexOfMethod("open()") >= 0)
            QMetaObject::invokeMethod(object, "open");
        return {{"opened", page}};
    }

    static QJsonObject TextLines(const QString& name)
    {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->objectName() == name && window->isVisible())
                return {{"items", UiTestTextLines(window)}};
        }
        return {{"error", "no such window"}};
    }

    static QQuickWindow* MainWindow()
    {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->objectName() == QLatin1String("mainWindow"))
                return qobject_cast<QQuickWindow*>(window);
        }
        return nullptr;
    }

    QLocalServer server;
    QPointer<ViewModel> model;
    QPointer<QQmlEngine> engine;
    QHash<QString, QPointer<QObject>> opened;
    QJsonArray noted;
    QList<QQuickWindow*> counted;
    std::atomic<int> frames{0};
    QElapsedTimer sinceFrames;
};

}  // namespace

std::unique_ptr<UiTestHook> UiTestHook::FromEnvironment()
{
    const QString path = qEnvironmentVariable("KORVANE_UI_TEST_HOOK");
    if (path.isEmpty())
        return nullptr;
    return std::make_unique<Hook>(path);
}
