import QtQuick
import QtQuick.Controls

// What the window test hook opens to show that "open" reaches the window: a
// dialog over the main window that names its protocol and reads the context
// properties every page reads.
Dialog {
    objectName: "probePage"
    property string protocolName
    title: qsTr("Probe page")
    anchors.centerIn: parent
    modal: true
    standardButtons: Dialog.Close
    Label {
        objectName: "probeText"
        text: qsTr("Page for %1 among %2 protocol(s)").arg(protocolName).arg(protocolModel.count)
        textFormat: Text.PlainText
    }
}
