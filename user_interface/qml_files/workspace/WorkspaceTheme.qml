import QtQuick

// The colour roles of the pages, dark or light.
QtObject {
    property bool dark: true
    readonly property color background: dark ? "#16191d" : "#f5f5f5"
    readonly property color surface: dark ? "#20252b" : "#ffffff"
    readonly property color text: dark ? "#f0f0f0" : "#1f1f1f"
    readonly property color mutedText: dark ? "#a6a6a6" : "#595959"
    readonly property color border: dark ? "#434343" : "#d9d9d9"
    readonly property color success: dark ? "#52c41a" : "#389e0d"
    readonly property color danger: dark ? "#f5222d" : "#cf1322"
    readonly property color warning: dark ? "#faad14" : "#d48806"
    readonly property color accent: dark ? "#40a9ff" : "#1677ff"
    // Over the page behind a modal dialog, so the dialog is what reads.
    readonly property color shade: dark ? "#b0000000" : "#80000000"
}
