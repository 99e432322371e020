import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// New connection: connection type, protocol, then its form; Edit opens the
// same form with the protocol's stored settings. The view model answers
// each Save with protocolConfigurationFinished for the request it started.
Popup {
    id: wizard
    objectName: "createProtocolWizard"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 16
    background: Rectangle { color: "#1f2329"; border.color: "#434343"; radius: 6 }

    property string step: "type"
    property string connectionType: ""
    property string protocolType: ""
    property string editingName: ""
    property string pendingRequest: ""
    property string errorText: ""
    readonly property bool editing: editingName !== ""

    signal finished(string protocolName)

    function startNew() {
        editingName = ""
        errorText = ""
        pendingRequest = ""
        connectionType = ""
        protocolType = ""
        step = "type"
        open()
    }

    function startEdit(name, type) {
        editingName = name
        errorText = ""
        pendingRequest = ""
        protocolType = type
        step = "form"
        form.protocolType = type
        open()
        manager.requestProtocolFormData(name)
    }

    function chooseProtocol(type) {
        protocolType = type
        errorText = ""
        step = "form"
        form.protocolType = type
        form.load({})
    }

    function submit(values) {
        errorText = ""
        pendingRequest = editing ? manager.requestUpdateProtocol(editingName, protocolType, values)
                                 : manager.requestCreateProtocol(protocolType, values)
    }

    onClosed: { form.protocolType = ""; pendingRequest = "" }

    Connections {
        target: manager
        function onProtocolConfigurationFinished(requestId, accepted, protocolName, error) {
            if (requestId !== wizard.pendingRequest)
                return
            wizard.pendingRequest = ""
            if (!accepted) {
                wizard.errorText = error
                return
            }
            wizard.close()
            wizard.finished(protocolName)
        }
        function onProtocolFormDataReady(protocolName, protocolType, values) {
            if (protocolName === wizard.editingName && wizard.step === "form")
                form.load(values)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            objectName: "wizardTitle"
            text: wizard.step === "type" ? qsTr("Select Connection Type")
                  : wizard.step === "protocol" ? qsTr("Select Protocol")
                  : wizard.editing ? qsTr("Edit %1").arg(wizard.editingName) : wizard.protocolType
            textFormat: Text.PlainText
            font.pixelSize: 20
            color: "white"
        }

        RowLayout {
            visible: wizard.step === "type"
            spacing: 16
            Repeater {
                model: [{ kind: "Industrial", label: qsTr("Industrial protocols"),
                          image: "qrc:/images/images/industrial_protocols.png" },
                        { kind: "Iot", label: qsTr("Internet of Things protocols"),
                          image: "qrc:/images/images/iot_protocols.png" }]
                delegate: Button {
                    objectName: "connectionType_" + modelData.kind
                    text: modelData.label
                    Layout.preferredWidth: 260
                    Layout.preferredHeight: 120
                    onClicked: { wizard.connectionType = modelData.kind; wizard.step = "protocol" }
                }
            }
        }

        GridLayout {
            visible: wizard.step === "protocol"
            columns: 3
            columnSpacing: 8
            rowSpacing: 8
            Repeater {
                model: wizard.step === "protocol" ? manager.getProtocolsForConnectionType(wizard.connectionType) : []
                delegate: Button {
                    objectName: "protocolType_" + modelData
                    text: modelData
                    Layout.preferredWidth: 220
                    onClicked: wizard.chooseProtocol(modelData)
                }
            }
        }

        Item {
            visible: wizard.step !== "form"
            Layout.fillHeight: true
        }

        ProtocolConfigForm {
            id: form
            visible: wizard.step === "form"
            protocolName: wizard.editingName
            Layout.fillWidth: true
            Layout.fillHeight: true
            onSaveRequested: values => wizard.submit(values)
        }

        Label {
            objectName: "wizardError"
            visible: wizard.errorText !== ""
            text: wizard.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#ff7875"
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                objectName: "wizardBackButton"
                visible: wizard.step !== "form" && !wizard.editing
                enabled: wizard.step !== "type"
                text: qsTr("Back")
                onClicked: wizard.step = "type"
            }
            Button {
                objectName: "formBackButton"
                visible: wizard.step === "form" && !wizard.editing
                text: qsTr("Back")
                onClicked: wizard.step = "protocol"
            }
            Button {
                objectName: "wizardCancelButton"
                text: qsTr("Cancel")
                onClicked: wizard.close()
            }
            Button {
                objectName: "formSaveButton"
                visible: wizard.step === "form"
                enabled: form.saveAllowed && wizard.pendingRequest === ""
                text: qsTr("Save")
                onClicked: form.save()
            }
        }
    }
}
