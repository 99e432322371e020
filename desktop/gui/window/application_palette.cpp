#include "window/application_palette.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QMetaEnum>
#include <QPalette>
#include <QQuickWindow>
#include <QSet>

#include <utility>

namespace {

// The dark colour roles of WorkspaceTheme.qml.
const QColor kBackground(0x16, 0x19, 0x1d);
const QColor kSurface(0x20, 0x25, 0x2b);
// An input a shade lighter than any surface it sits on, so it reads as a field.
const QColor kInput(0x27, 0x2d, 0x35);
const QColor kText(0xf0, 0xf0, 0xf0);
const QColor kMutedText(0xa6, 0xa6, 0xa6);
const QColor kBorder(0x43, 0x43, 0x43);
const QColor kAccent(0x40, 0xa9, 0xff);
// A raised control stands out from the surface it sits on.
const QColor kButton(0x2b, 0x31, 0x38);
const QColor kSelection(0x1d, 0x3a, 0x5c);
const QColor kDisabledText(0x6e, 0x6e, 0x6e);

QString PropertyName(const char* enumName)
{
    QString name = QString::fromLatin1(enumName);
    name[0] = name[0].toLower();
    return name;
}

// Every role of every colour group, by the names a window's palette gives
// them ("disabled.buttonText").
void ApplyToQuickWindow(QQuickWindow* window, const QPalette& palette)
{
    auto* target = window->property("palette").value<QObject*>();
    if (!target)
        return;
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    const std::pair<const char*, QPalette::ColorGroup> groups[] = {
        {"active", QPalette::Active}, {"inactive", QPalette::Inactive}, {"disabled", QPalette::Disabled}};
    for (const auto& [groupName, group] : groups) {
        auto* colours = target->property(groupName).value<QObject*>();
        for (int i = 0; colours && i < roles.keyCount(); ++i) {
            const auto role = static_cast<QPalette::ColorRole>(roles.value(i));
            if (role != QPalette::NColorRoles && role != QPalette::NoRole)
                colours->setProperty(PropertyName(roles.key(i)).toLatin1().constData(), palette.color(group, role));
        }
    }
}

class QuickWindowPalette : public QObject {
public:
    explicit QuickWindowPalette(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = event->type() == QEvent::Show ? qobject_cast<QQuickWindow*>(watched) : nullptr;
        if (window && !themed.contains(window)) {
            themed.insert(window);
            connect(window, &QObject::destroyed, this, [this, window] { themed.remove(window); });
            ApplyToQuickWindow(window, QGuiApplication::palette());
        }
        return false;
    }

private:
    QSet<QObject*> themed;
};

}  // namespace

void ApplyApplicationPalette(QApplication& app)
{
    // The shades frames and bevels are drawn with (Light to Shadow) keep a
    // frame lighter than the ground it sits on, so an input's edge shows.
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, kBackground},      {QPalette::WindowText, kText},
        {QPalette::Base, kInput},             {QPalette::AlternateBase, kBackground},
        {QPalette::Text, kText},              {QPalette::PlaceholderText, kMutedText},
        {QPalette::Button, kButton},          {QPalette::ButtonText, kText},
        {QPalette::BrightText, Qt::white},    {QPalette::ToolTipBase, kSurface},
        {QPalette::ToolTipText, kText},       {QPalette::Highlight, kAccent},
        {QPalette::HighlightedText, kBackground}, {QPalette::Link, kAccent},
        {QPalette::LinkVisited, kAccent},     {QPalette::Light, kBorder.lighter(130)},
        {QPalette::Midlight, kBorder},        {QPalette::Mid, kBorder},
        {QPalette::Dark, kBackground.darker(130)}, {QPalette::Shadow, Qt::black},
    };
    QPalette palette;
    for (const auto& [role, colour] : roles)
        palette.setColor(role, colour);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, kDisabledText);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, kSelection);
    app.setPalette(palette);
    app.installEventFilter(new QuickWindowPalette(&app));
}
