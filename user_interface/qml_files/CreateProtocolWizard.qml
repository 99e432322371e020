import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "theme"
import "DialogKeys.js" as DialogKeys

// New connection: connection type, protocol, then its form; Edit opens the
// same form with the protocol's stored settings. The view model answers
// each Save with protocolConfigurationFinished for the request it started.
Popup {
    id: wizard
    objectName: "createProtocolWizard"
    modal: true
    Overlay.modal: Rectangle { color: AppTheme.shade }
    focus: true
    // Not closed while a Save waits for the service's answer.
    closePolicy: pendingRequest === "" ? Popup.CloseOnEscape : Popup.NoAutoClose
    padding: 16
    background: Rectangle { color: AppTheme.surface; border.color: AppTheme.border; radius: 6 }

    property string step: "type"
    property string connectionType: ""
    property string protocolType: ""
    property string editingName: ""
    property string pendingRequest: ""
    property string errorText: ""
    // The protocol the last refusal was about, and what the service did
    // with the change after all, once it answered late.
    property string refusedName: ""
    property string outcomeText: ""
    property bool scanning: false
    property int scanPercent: 0
    property string scanPhrase: ""
    readonly property bool editing: editingName !== ""

    signal finished(string protocolName)

    // Each step opens with the keyboard on its first choice, or on the
    // form's first field.
    function focusStep() {
        if (step === "type")
            typeChoices.itemAt(0).forceActiveFocus(Qt.TabFocusReason)
        else if (step === "protocol" && protocolChoices.count > 0)
            protocolChoices.itemAt(0).forceActiveFocus(Qt.TabFocusReason)
        else if (step === "form")
            form.focusFirstField()
    }

    onOpened: focusStep()
    onStepChanged: if (opened) Qt.callLater(() => {
        if (DialogKeys.onNoControl(contentItem.Window.activeFocusItem))
            focusStep()
    })

    function startNew() {
        scanPhrase = qsTr("Warming up scanners...")
        scanPercent = 0
        scanMode.currentIndex = 1
        editingName = ""
        errorText = ""
        outcomeText = ""
        pendingRequest = ""
        connectionType = ""
        protocolType = ""
        step = "type"
        open()
    }

    function startEdit(name, type) {
        editingName = name
        errorText = ""
        outcomeText = ""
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
        outcomeText = ""
        pendingRequest = editing ? manager.requestUpdateProtocol(editingName, protocolType, values)
                                 : manager.requestCreateProtocol(protocolType, values)
    }

    onClosed: {
        form.protocolType = ""
        pendingRequest = ""
        if (scanning)
            manager.cancelProtocolDiscoveryScan()
    }

    Connections {
        target: manager
        function onProtocolConfigurationFinished(requestId, accepted, protocolName, error) {
            if (requestId !== wizard.pendingRequest)
                return
            wizard.pendingRequest = ""
            if (!accepted) {
                wizard.errorText = error
                wizard.refusedName = protocolName
                return
            }
            wizard.close()
            wizard.finished(protocolName)
        }
        // A refusal that was the window giving up waiting is made true by
        // the service's late answer about the same protocol.
        function onChangeAnsweredAfterAll(text, made, protocol) {
            if (!wizard.visible || wizard.errorText === "" || protocol === "" || protocol !== wizard.refusedName)
                return
            wizard.errorText = made ? "" : text
            wizard.outcomeText = made ? text : ""
        }
        function onProtocolDiscoveryRunningChanged(running) {
            wizard.scanning = running
            if (!running && wizard.scanPercent < 100)
                wizard.scanPercent = 100
        }
        function onProtocolDiscoveryProgressChanged(percent, phrase) {
            wizard.scanPercent = percent
            wizard.scanPhrase = phrase
        }
        function onProtocolDiscoveryError(message) {
            if (message !== "Discovery cancelled")
                manager.showMessage(qsTr("Discovery"), message)
        }
        function onProtocolDiscoveryResultsReady(found) {
            if (wizard.opened)
                resultsDialog.show(found)
        }
        function onProtocolFormDataReady(protocolName, protocolType, values) {
            if (protocolName === wizard.editingName && wizard.step === "form") {
                form.load(values)
                Qt.callLater(wizard.focusStep)
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        Keys.onPressed: event => DialogKeys.enter(event, Window.activeFocusItem,
                                                  wizard.step === "form" ? saveButton : null)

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
            spacing: 8
            Button {
                objectName: "scanButton"
                text: qsTr("Scan Local Network for Protocols")
                Accessible.name: text
                enabled: !wizard.scanning
                onClicked: {
                    wizard.scanPercent = 0
                    wizard.scanPhrase = qsTr("Packing the explorer backpack...")
                    manager.startProtocolDiscoveryScan(scanMode.currentText)
                }
            }
            Label { text: qsTr("Mode"); color: "#d9d9d9"; enabled: !wizard.scanning }
            ComboBox {
                id: scanMode
                objectName: "scanModeBox"
                Accessible.name: qsTr("Scan mode")
                model: ["safe", "standard", "deep"]
                currentIndex: 1
                enabled: !wizard.scanning
            }
        }

        RowLayout {
            visible: wizard.step === "type"
            spacing: 16
            Repeater {
                id: typeChoices
                model: [{ kind: "Industrial", label: qsTr("Industrial protocols"),
                          image: "qrc:/images/images/industrial_protocols.png" },
                        { kind: "Iot", label: qsTr("Internet of Things protocols"),
                          image: "qrc:/images/images/iot_protocols.png" }]
                delegate: Button {
                    objectName: "connectionType_" + modelData.kind
                    enabled: !wizard.scanning
                    opacity: wizard.scanning ? 0.35 : 1
                    text: modelData.label
                    Accessible.name: text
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
                id: protocolChoices
                model: wizard.step === "protocol" ? manager.getProtocolsForConnectionType(wizard.connectionType) : []
                delegate: Button {
                    objectName: "protocolType_" + modelData
                    text: modelData
                    Accessible.name: text
                    Layout.preferredWidth: 220
                    onClicked: wizard.chooseProtocol(modelData)
                }
            }
        }

        ColumnLayout {
            objectName: "scanOverlay"
            visible: wizard.step === "type" && wizard.scanning
            BusyIndicator { running: wizard.scanning }
            Label { objectName: "scanPhrase"; text: wizard.scanPhrase; color: "white" }
            Label { text: qsTr("%1% complete").arg(wizard.scanPercent); color: "#bfbfbf" }
            Button {
                objectName: "cancelScanButton"
                text: qsTr("Cancel Scan")
                Accessible.name: text
                onClicked: manager.cancelProtocolDiscoveryScan()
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
            enabled: wizard.pendingRequest === ""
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
        Label {
            objectName: "wizardOutcome"
            visible: wizard.outcomeText !== ""
            text: wizard.outcomeText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#95de64"
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            Label {
                objectName: "wizardSavingMessage"
                visible: wizard.pendingRequest !== ""
                text: qsTr("Saving…")
            }
            Button {
                objectName: "wizardBackButton"
                visible: wizard.step !== "form" && !wizard.editing
                enabled: wizard.step !== "type" && !wizard.scanning
                text: qsTr("Back")
                Accessible.name: text
                onClicked: wizard.step = "type"
            }
            Button {
                objectName: "formBackButton"
                visible: wizard.step === "form" && !wizard.editing
                enabled: wizard.pendingRequest === ""
                text: qsTr("Back")
                Accessible.name: text
                onClicked: wizard.step = "protocol"
            }
            Button {
                objectName: "wizardCancelButton"
                enabled: !wizard.scanning && wizard.pendingRequest === ""
                text: qsTr("Cancel")
                Accessible.name: text
                onClicked: wizard.close()
            }
            Button {
                id: saveButton
                objectName: "formSaveButton"
                visible: wizard.step === "form"
                enabled: form.saveAllowed && wizard.pendingRequest === ""
                text: qsTr("Save")
                Accessible.name: text
                onClicked: form.save()
            }
        }
    }

    DiscoveryResultsDialog {
        id: resultsDialog
        parent: Overlay.overlay
        width: Math.min(760, wizard.width * 0.95)
        height: Math.min(520, wizard.height * 0.92)
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
        onSaved: wizard.close()
    }
}
