import QtQuick

// The report wizard opened for a protocol as its host will open it.
Item {
    property string protocolName
    anchors.fill: parent

    function open() {
        wizard.item.openForProtocol(protocolName)
    }

    Loader {
        id: wizard
        anchors.fill: parent
        source: "qrc:/user_interface/qml_files/AiReportConfigWizardDialog.qml"
    }
}
