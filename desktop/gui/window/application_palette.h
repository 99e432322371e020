#pragma once

class QApplication;

// The application's one dark look, for the QML pages and for the boxes and
// dialogs built from widgets alike: the colour roles of the pages' theme
// (user_interface/qml_files/workspace/WorkspaceTheme.qml) as a palette, with
// frames on inputs and a focus ring that can be seen on the dark ground.
// Quick controls read their window's palette rather than the application's:
// every QML window gets the same one when it is first shown.
void ApplyApplicationPalette(QApplication& app);
