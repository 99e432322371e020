#pragma once

#include <QString>
#include <QUrl>

// The pages a window test may open for a named protocol before the page or
// dialog that will host them exists (the hook's "open" command): a page name
// and the QML document that shows it. A page that declares the property
// protocolName receives the protocol's name. Test-hook builds only.
QUrl UiTestPage(const QString& name);
