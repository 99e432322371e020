import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Sign-in: e-mail and password to the account session; the answer comes
// back as authResponseChanged.
Rectangle {
    id: page
    objectName: "loginPage"
    color: "#1b1f24"

    property bool busy: false
    property string failure: ""

    function failureText(code) {
        switch (code) {
        case "USER_AUTENTICATED": return ""
        case "USER_EMPTY_FIELDS": return qsTr("Enter your e-mail and password.")
        case "invalid-email-password": return qsTr("Wrong e-mail or password.")
        default: return qsTr("Sign-in failed: %1").arg(code)
        }
    }

    function signIn() {
        if (email.text.trim() === "" || password.text === "") {
            page.failure = page.failureText("USER_EMPTY_FIELDS")
            return
        }
        page.busy = true
        page.failure = ""
        manager.logUserIn(email.text.trim(), password.text)
    }

    Connections {
        target: manager
        function onAuthResponseChanged(response) {
            page.busy = false
            page.failure = page.failureText(response)
            if (response === "USER_AUTENTICATED")
                password.text = ""
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 360)
        spacing: 12

        Image {
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/images/images/logo.png"
            sourceSize.width: 64
            sourceSize.height: 64
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Sign in to Korvane")
            color: "white"
            font.pixelSize: 22
        }
        TextField {
            id: email
            objectName: "emailField"
            Layout.fillWidth: true
            placeholderText: qsTr("E-mail")
            enabled: !page.busy
            onAccepted: password.forceActiveFocus()
        }
        TextField {
            id: password
            objectName: "passwordField"
            Layout.fillWidth: true
            placeholderText: qsTr("Password")
            echoMode: TextInput.Password
            enabled: !page.busy
            onAccepted: page.signIn()
        }
        Button {
            objectName: "signInButton"
            Layout.fillWidth: true
            text: page.busy ? qsTr("Signing in…") : qsTr("Sign in")
            enabled: !page.busy
            onClicked: page.signIn()
        }
        Label {
            objectName: "signInFailure"
            Layout.fillWidth: true
            visible: page.failure !== ""
            text: page.failure
            textFormat: Text.PlainText
            color: "#ff7875"
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "restoreState"
            Layout.fillWidth: true
            visible: manager.sessionRestoreState === "restoring" || manager.sessionRestoreState === "retrying"
            text: qsTr("Restoring your saved session…")
            color: "#bfbfbf"
        }
    }
}
