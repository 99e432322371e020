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
    // A saved session this process could not restore is said at once, with
    // why; nothing restores it later.
    property string failure: manager.sessionRestoreFailure === ""
                             ? "" : qsTr("Your saved session could not be restored (%1). Sign in again.")
                                    .arg(manager.sessionRestoreFailure)
    property string notice: ""
    // While the window's welcome box is due or open, nothing here takes keys.
    property bool held: false

    // Later: the fields take focus once the change has enabled them.
    onHeldChanged: Qt.callLater(page.focusFirstField)
    Component.onCompleted: page.focusFirstField()

    function focusFirstField() {
        if (!page.held)
            email.forceActiveFocus()
    }

    function failureText(code) {
        switch (code) {
        case "USER_AUTENTICATED": return ""
        case "USER_EMPTY_FIELDS": return qsTr("Enter your e-mail and password.")
        case "invalid-email-password": return qsTr("Wrong e-mail or password.")
        default: return qsTr("Sign-in failed: %1").arg(code)
        }
    }

    function signIn() {
        page.notice = ""
        if (email.text.trim() === "" || password.text === "") {
            page.failure = page.failureText("USER_EMPTY_FIELDS")
            const missing = email.text.trim() === "" ? email : password
            missing.forceActiveFocus()
            return
        }
        page.busy = true
        page.failure = ""
        manager.logUserIn(email.text.trim(), password.text)
    }

    // The account service sends the reset link to the address typed above.
    function resetPassword() {
        page.failure = ""
        page.notice = ""
        if (email.text.trim() === "") {
            page.failure = qsTr("Enter your e-mail to reset your password.")
            email.forceActiveFocus()
            return
        }
        manager.resetUserPassword(email.text.trim())
        page.notice = qsTr("If an account uses %1, a link to reset its password is on its way.").arg(email.text.trim())
    }

    // After a refusal the keyboard goes where the fix is typed: a wrong
    // password is selected to be typed over.
    function focusFieldToFix(response) {
        if (response === "invalid-email-password") {
            password.forceActiveFocus()
            password.selectAll()
        } else {
            email.forceActiveFocus()
        }
    }

    Connections {
        target: manager
        function onAuthResponseChanged(response) {
            // Only the answer to this page's own sign-in moves the keyboard.
            const asked = page.busy
            page.busy = false
            page.failure = page.failureText(response)
            if (response === "USER_AUTENTICATED")
                password.text = ""
            else if (asked)
                page.focusFieldToFix(response)
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 360)
        spacing: 12
        enabled: !page.held

        Image {
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/images/images/logo.png"
            sourceSize.width: 64
            sourceSize.height: 64
            Accessible.ignored: true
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
            Accessible.name: qsTr("E-mail")
            onAccepted: page.signIn()
        }
        TextField {
            id: password
            objectName: "passwordField"
            Layout.fillWidth: true
            placeholderText: qsTr("Password")
            echoMode: TextInput.Password
            enabled: !page.busy
            Accessible.name: qsTr("Password")
            onAccepted: page.signIn()
        }
        Button {
            objectName: "signInButton"
            Layout.fillWidth: true
            text: page.busy ? qsTr("Signing in…") : qsTr("Sign in")
            enabled: !page.busy
            Accessible.name: text
            onClicked: page.signIn()
            Keys.onReturnPressed: page.signIn()
            Keys.onEnterPressed: page.signIn()
        }
        Button {
            id: resetLink
            objectName: "resetPasswordLink"
            Layout.alignment: Qt.AlignHCenter
            flat: true
            text: qsTr("Forgot your password?")
            enabled: !page.busy
            Accessible.name: text
            contentItem: Label {
                text: resetLink.text
                font.underline: true
                color: resetLink.palette.link
            }
            onClicked: page.resetPassword()
            Keys.onReturnPressed: page.resetPassword()
            Keys.onEnterPressed: page.resetPassword()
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
            objectName: "signInNotice"
            Layout.fillWidth: true
            visible: page.notice !== ""
            text: page.notice
            textFormat: Text.PlainText
            color: "#bfbfbf"
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "restoreState"
            Layout.fillWidth: true
            visible: manager.sessionRestoreFailure === ""
                     && (manager.sessionRestoreState === "restoring" || manager.sessionRestoreState === "retrying")
            text: qsTr("Restoring your saved session…")
            color: "#bfbfbf"
        }
    }
}
